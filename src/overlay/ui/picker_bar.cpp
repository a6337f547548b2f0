// The colour picker's bar: a floating row at the top of the screen.
#include <imgui.h>

#include <chrono>

#include <fmt/format.h>

#include "overlay/picker.h"
#include "overlay/ui/overlay_window.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/widgets.h"

namespace veltrane {

// Builds the bar anew on each call from the app's state. Clicks are only noted while the window is
// open; the copy and the exit run after End and the pops, so nothing they change in the app can
// disturb the swatch loop or the rows halfway.
void draw_colour_picker_bar(OverlayWindow& w, ui::Frame& f) {
    OverlayApp& app = w.app();
    const Rect& scr = app.screen_rect;
    // The pivot of (0.5, 0) makes this position the window's top centre, so the bar stays centred
    // whatever width it sizes itself to. A screen running from x 1920 to 3840 puts the centre at
    // 2880.
    ImGui::SetNextWindowPos(ImVec2((scr.min.x + scr.max.x) / 2, scr.min.y + 20), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::window_fill());
    ImGui::PushStyleColor(ImGuiCol_Border, ui::floating_border());
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    // Empty means that no swatch was clicked, so no colour value has to be reserved for that.
    std::optional<std::uint32_t> clicked;
    bool done = false;
    if (ImGui::Begin("##colour_picker_bar", nullptr, flags)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The pipette.
        ImVec2 c0 = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(32, 32));
        ui::paint_icon(dl, ImVec2(c0.x + 7, c0.y + 7), ImVec2(c0.x + 25, c0.y + 25), ui::IconKind::Pipette, ui::text_colour());
        // The status: the last copy for 1.6 s, else the invitation.
        ImGui::SameLine();
        ImVec2 s0 = ImGui::GetCursorScreenPos();
        // The fixed width keeps the self-sizing bar from growing or shrinking when the text
        // switches between the invitation and a copied colour.
        ImGui::Dummy(ImVec2(170, 32));
        ImFont* font = ui::font(ui::FontFamily::Medium, 13);
        const auto now = app.services.now ? app.services.now() : std::chrono::steady_clock::now();
        const bool fresh = app.picker_toast &&
                           std::chrono::duration<double>(now - app.picker_toast->at).count() < PICKER_TOAST_SECONDS;
        if (fresh) {
            const char* lead = "Copied ";
            ImVec2 ls = font->CalcTextSizeA(13, FLT_MAX, 0, lead);
            const float y = s0.y + (32 - ls.y) / 2;
            dl->AddText(font, 13, ImVec2(s0.x, y), ui::text_colour(), lead);
            // The green text starts where the lead ends. The lead's trailing space is part of its
            // measured width, so no gap is added.
            dl->AddText(font, 13, ImVec2(s0.x + ls.x, y), ui::rgb(0x22C55E), app.picker_toast->text.c_str());
            ui::ui_log_item("text", "picker_status", "Copied " + app.picker_toast->text, s0, ImVec2(s0.x + 170, s0.y + 32));
            // Asks for another frame while the message is fresh, so its expiry is noticed even if
            // the pointer rests.
            f.request_frame_in(0.2);
        } else {
            const char* invite = "Click to copy a colour";
            ImVec2 is = font->CalcTextSizeA(13, FLT_MAX, 0, invite);
            dl->AddText(font, 13, ImVec2(s0.x, s0.y + (32 - is.y) / 2), ui::text_colour(), invite);
        }
        ImGui::SameLine();
        ui::toolbar_separator(true);
        ImGui::SameLine();
        // Each row sets the flag to its own value instead of flipping it, so clicking the current
        // format changes nothing. The swatch tooltips below follow the new value in the same
        // frame.
        if (ui::menu_row(ui::IconKind::NoIcon, "HEX", !app.colour_as_rgb, "Copy as #1E88E5  (Tab)").clicked)
            app.colour_as_rgb = false;
        ImGui::SameLine();
        if (ui::menu_row(ui::IconKind::NoIcon, "RGB", app.colour_as_rgb, "Copy as rgb(30, 136, 229)  (Tab)").clicked)
            app.colour_as_rgb = true;
        if (!app.recent_colours.empty()) {
            ImGui::SameLine();
            ui::toolbar_separator(true);
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
            for (std::size_t i = 0; i < app.recent_colours.size(); ++i) {
                const std::uint32_t c = app.recent_colours[i];
                ImGui::SameLine();
                // The index as ID keeps the swatches apart even if two share a colour.
                ImGui::PushID(static_cast<int>(i));
                ImVec4 v(colour_red(c) / 255.0f, colour_green(c) / 255.0f, colour_blue(c) / 255.0f, 1.0f);
                if (ui::colour_swatch(v, false, false, "Copy " + colour_text(c, app.colour_as_rgb)).clicked) clicked = c;
                ImGui::PopID();
            }
            ImGui::PopStyleVar();
        }
        ImGui::SameLine();
        ui::toolbar_separator(true);
        ImGui::SameLine();
        if (ui::menu_row(ui::IconKind::NoIcon, "Done", false, "Stop picking colours  (Esc)").clicked) done = true;
    }
    // End is due even when Begin returns false, and the pops must match the two colours and four
    // variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    if (clicked) pick_colour(app, *clicked);
    if (done) leave_colour_picker(app.editor.tools, app.selection.has_value());
}

}  // namespace veltrane
