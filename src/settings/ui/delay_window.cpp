// The capture-delay window: "Take a screenshot in…" with a seconds field, "−"/"+", presets, Start
// and Cancel. Its answer is one decimal line on standard output (nothing when cancelled).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <GLFW/glfw3.h>

#include "app/windows.h"
#include "product_ui/theme_setting.h"
#include "settings/delay_model.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/focus.h"
#include "ui_kit/widgets.h"

namespace veltrane {

namespace {

using namespace ui;

// ImGui drops the character when a filter callback returns non-zero, so 1 means refused.
int digits_only(ImGuiInputTextCallbackData* data) {
    return (data->EventChar >= '0' && data->EventChar <= '9') ? 0 : 1;
}

void muted(std::string_view text, float size, std::string_view label) {
    FontScope fs(FontFamily::Regular, size);
    ImGui::PushStyleColor(ImGuiCol_Text, muted_text());
    // The end is passed because a string_view need not end in a zero byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ui_log_last_item("text", label, text);
}

// ImGui has already added its item spacing below the last item, so that is taken off first: with a
// spacing of 8, asking for 14 moves the cursor 6 further.
void space(float points) {
    // A gap of exactly `points` between the previous item and the next.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + points);
}

// Draws the form first and judges the keys afterwards, so Enter acts on the text and the focus
// ring as this frame left them. A click on a preset or Start comes back from body() as a value,
// while Cancel leaves a flag; frame() brings them together with the keys and alone closes the
// window.
class DelayWindow final : public App {
public:
    explicit DelayWindow(DelayApp state, DelayEffects effects) : app_(std::move(state)), effects_(std::move(effects)) {}

    void frame(Frame& frame) override {
        const Vec2 size = frame.window_size();
        std::optional<std::uint32_t> start;
        window_body("##delay", ImVec2(size.x, size.y), themed(rgb(0xF4F4F5), rgb(0x0E0E10)), ImVec2(22.0f, 18.0f),
                    [&] { start = body(); });

        DelayKeys keys;
        for (const Event& e : frame.events()) {
            // Only releases are skipped, so a held key's repeats count like presses.
            if (e.kind != Event::Kind::Key || e.action == Event::Release) continue;
            // Enter on a focused button is that button's, not Start's.
            const bool button_has_ring = keyboard_focus_shown() && !field_has_ring_;
            if ((e.key == GLFW_KEY_ENTER || e.key == GLFW_KEY_KP_ENTER) && !button_has_ring) keys.enter = true;
            if (e.key == GLFW_KEY_ESCAPE) keys.escape = true;
        }
        const DelayStep step = delay_frame_step(app_, start, keys);
        // A start is looked at before a cancel, so it wins if both fall in one frame. The
        // cancelling branch closes without calling finish_delay.
        if (step.start) {
            finish_delay(*step.start, effects_);
            frame.close();
        } else if (step.close || cancelled_) {
            frame.close();
        }
    }

private:
    // Returns the seconds when a preset or a valid Start was clicked in this frame, otherwise
    // none; "−" and "+" only change `app_`.
    std::optional<std::uint32_t> body() {
        std::optional<std::uint32_t> start;
        {
            FontScope fs(FontFamily::SemiBold, 16.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, text_colour());
            ImGui::TextUnformatted("Take a screenshot in\u2026");
            ImGui::PopStyleColor();
            ui_log_last_item("title", "title", "Take a screenshot in\u2026");
        }
        muted("Time to open a menu or hover something first.", 12.5f, "subtitle");
        space(14.0f);

        // The value row.
        if (menu_row(IconKind::NoIcon, "\u2212", false, "1 second less").clicked) delay_minus(app_);
        ImGui::SameLine(0.0f, 6.0f);
        {
            FontScope fs(FontFamily::Medium, 16.0f);
            // The field is as tall as the buttons beside it.
            const float pad_y = std::max(0.0f, (32.0f - ImGui::GetFontSize()) * 0.5f);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, pad_y));
            ImGui::SetNextItemWidth(70.0f);
            // The focus call applies to the next item, so it has to stand before the field. It is
            // made once: repeated every frame, it would pull the keyboard back from the buttons.
            if (!app_.focused) {
                ImGui::SetKeyboardFocusHere();
                app_.focused = true;
            }
            ImGui::InputText("##seconds", &app_.seconds_text, ImGuiInputTextFlags_CallbackCharFilter, digits_only);
            bool tabbed_in = false;
            (void)focusable_item("seconds field", 6.0f, &tabbed_in);
            // An offset of -1 means the item before, here the field, so tabbing to it also puts
            // the caret in it.
            if (tabbed_in) ImGui::SetKeyboardFocusHere(-1);
            // Read while the field is still the last item; frame() needs it to tell a ring on the
            // field from one on a button.
            field_has_ring_ = last_item_has_keyboard_focus();
            ImGui::PopStyleVar();
            // The callback sees characters as they are entered; this goes over the whole text each
            // frame, whatever put it there.
            app_.seconds_text = keep_delay_digits(app_.seconds_text);
            // "text_field_active" once it takes the keys.
            ui_log_last_item(ImGui::IsItemActive() ? "text_field_active" : "text_field", "seconds", app_.seconds_text);
        }
        ImGui::SameLine(0.0f, 6.0f);
        if (menu_row(IconKind::NoIcon, "+", false, "1 second more").clicked) delay_plus(app_);
        ImGui::SameLine(0.0f, 6.0f);
        {
            // "seconds", centred on the 32-point row.
            ImFont* f = font(FontFamily::Regular, 13.5f);
            const ImVec2 ts = f->CalcTextSizeA(13.5f, FLT_MAX, 0, "seconds");
            // The dummy takes the row's full height in the layout but draws nothing, so the word
            // is painted over it. A word 14 high starts (32 - 14) / 2 = 9 below the top, and
            // rounding keeps it on a whole coordinate.
            ImGui::Dummy(ImVec2(ts.x, 32.0f));
            const ImVec2 mn = ImGui::GetItemRectMin();
            const ImVec2 at(mn.x, std::round(mn.y + (32.0f - ts.y) * 0.5f));
            ImGui::GetWindowDrawList()->AddText(f, 13.5f, at, muted_text(), "seconds");
            // The word's own rectangle is logged, since the last item is the taller dummy.
            ui_log_item("text", "seconds-unit", "seconds", at, ImVec2(at.x + ts.x, at.y + ts.y));
        }

        // Presets.
        space(10.0f);
        bool first = true;
        for (const DelayPreset& p : DELAY_PRESETS) {
            // Skipped for the first preset, which would otherwise join the row above.
            if (!first) ImGui::SameLine(0.0f, 6.0f);
            first = false;
            // A preset starts at once with its own seconds, and the text in the field plays no
            // part.
            if (menu_row(IconKind::NoIcon, p.label, false, "").clicked) start = p.seconds;
        }

        space(16.0f);
        if (app_.invalid) {
            FontScope fs(FontFamily::Regular, 12.5f);
            ImGui::PushStyleColor(ImGuiCol_Text, colours::ACCENT);
            const std::string msg = delay_range_message();
            ImGui::TextUnformatted(msg.c_str());
            ImGui::PopStyleColor();
            ui_log_last_item("error", "range", msg);
            space(6.0f);
        }

        // Cancel and Start, right-aligned.
        ImFont* f = font(FontFamily::Medium, 13.0f);
        // Both widths are needed before either button is drawn, because Cancel comes first and its
        // left edge depends on them. Texts 30 and 40 wide make buttons of 56 and 66, so Cancel
        // starts 130 left of the right edge; the 8 between them must match the SameLine gap below.
        const float start_w = std::round(f->CalcTextSizeA(13.0f, FLT_MAX, 0, "Start").x + 26.0f);
        const float cancel_w = std::round(f->CalcTextSizeA(13.0f, FLT_MAX, 0, "Cancel").x + 26.0f);
        const float right = ImGui::GetWindowContentRegionMax().x;
        ImGui::SetCursorPosX(right - start_w - 8.0f - cancel_w);
        if (menu_row(IconKind::NoIcon, "Cancel", false, "Esc").clicked) cancelled_ = true;
        ImGui::SameLine(0.0f, 8.0f);
        if (menu_row(IconKind::NoIcon, "Start", true, "Enter").clicked) {
            // When no value comes back, nothing starts and the window stays open.
            if (auto v = delay_start_request(app_)) start = v;
        }
        return start;
    }

    DelayApp app_;
    DelayEffects effects_;
    bool cancelled_ = false;
    // Set by body() and read by frame() later in the same frame.
    bool field_has_ring_ = false;
};

}  // namespace

std::unique_ptr<ui::App> create_delay_window(ui::CreationContext& ctx) {
    // Style and keyboard navigation are set up before the window object exists, so its first frame
    // has both.
    ui::setup_window_style(ctx, ui::chosen_theme());
    ui::enable_keyboard_navigation(ctx.host);
    DelayApp app;
    app.seconds_text = initial_delay_text(read_custom_delay(custom_delay_path()));
    return std::make_unique<DelayWindow>(std::move(app), default_delay_effects());
}

}  // namespace veltrane
