// The tools column, the action bar, its two popups and the label field.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/paths.h"
#include "config/config.h"
#include "overlay/final_image.h"
#include "overlay/toolbar_layout.h"
#include "overlay/ui/editor_ui.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/widgets.h"

namespace veltrane::editor_ui {
namespace {

// Dot radii by size index: on the colour button, in the popup.
constexpr std::array<float, 3> BUTTON_DOT{5.0f, 6.5f, 8.0f};
// Indexed without a bound by the popup's loop over STROKE_SIZES, so it needs an entry for every
// size there.
constexpr std::array<float, 3> POPUP_DOT{2.2f, 3.4f, 5.0f};

// Indices past 6 fall back to entry 6, so an out-of-range colour index still gives a swatch.
ImU32 swatch(std::size_t index) { return ui::rgb(ANNOTATION_COLOURS[std::min<std::size_t>(index, 6)].swatch); }

// A dot for a colour; the automatic colour is a white disc whose left half is #18181B.
void colour_dot(ImDrawList* dl, ImVec2 c, float r, std::size_t colour_index) {
    if (colour_index == 0) {
        dl->AddCircleFilled(c, r, IM_COL32(255, 255, 255, 255), 32);
        // With y pointing down, the arc runs from the bottom (90 degrees) through the left to the
        // top (270 degrees). The fill closes it with a straight line, which makes the half disc.
        dl->PathArcTo(c, r, float(M_PI) * 0.5f, float(M_PI) * 1.5f, 24);
        dl->PathFillConvex(ui::rgb(0x18181B));
    } else {
        dl->AddCircleFilled(c, r, swatch(colour_index), 32);
    }
    // The faint rim keeps a dot visible on a background of nearly its own colour, such as the
    // white disc on a light bar.
    dl->AddCircle(c, r, ui::themed(IM_COL32(0, 0, 0, 22), IM_COL32(255, 255, 255, 18)), 32, 1.0f);
}

// Commits a label being typed before a control acts, so what the user sees is what is used.
void settle_label(OverlayApp& app) {
    if (app.editor.typing()) commit_text_mark(app.editor, app.map());
}

// Closes the menu if it is the one already open, otherwise opens it in place of any other. The
// button's rectangle is stored with it, because show_toolbar_menu places the popup by it and
// ignores presses on it.
void toggle_menu(EditorState& ed, ToolbarMenu menu, const ui::Response& r) {
    if (ed.shown.open_menu && ed.shown.open_menu->menu == menu)
        ed.shown.open_menu.reset();
    else
        ed.shown.open_menu = OpenMenu{menu, Rect{pt(r.min), pt(r.max)}};
}

// The Save button's tooltip names the folder the picture goes to, read from the settings once
// (not every frame).
const std::string& save_tooltip(OverlayApp& app) {
    // Lives as long as the process, so the returned reference stays valid and just the first call
    // loads the settings.
    static std::optional<std::string> text;
    if (!text) {
        const Config config = config_or_default(app.editor.services.load_config());
        text = fmt::format("Save to {}  (Ctrl+S)", home_shortened(default_save_folder(config.save.folder)));
    }
    return *text;
}

std::string capitalised(const char* name) {
    std::string s(name);
    // The cast matters because toupper is undefined for negative char values. An empty name is
    // returned unchanged.
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

void show_tool_buttons(OverlayApp& app) {
    EditorState& ed = app.editor;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    for (const ToolRow& row : TOOLS) {
        if (ui::icon_button(row.icon, ed.tools.tool == row.tool, true, row.tooltip, 34).clicked) {
            // The label is committed while the old tool is still set; only then does the tool
            // change.
            settle_label(app);
            // The picker is entered through its own function, while the other tools are simply
            // assigned.
            if (row.tool == Tool::ColourPicker)
                enter_colour_picker(ed.tools);
            else
                ed.tools.tool = row.tool;
        }
    }
    ui::toolbar_separator(false);
    // The button only records the action in this frame's state; nothing is undone here. It is
    // enabled only while the document has a step to undo.
    if (ui::icon_button(ui::IconKind::Undo, false, ed.document.can_undo(), "Undo  (Ctrl+Z)", 34).clicked)
        ed.this_frame.action = OverlayAction::Undo;
    if (ui::icon_button(ui::IconKind::Redo, false, ed.document.can_redo(), "Redo  (Ctrl+Y)", 34).clicked)
        ed.this_frame.action = OverlayAction::Redo;
    ImGui::PopStyleVar();
}

// Lays out the action bar on one line. Its buttons don't carry out their work: they leave an
// action in this frame's state or toggle a menu. If two controls set an action in the same frame,
// the later one wins.
void show_toolbar(OverlayApp& app) {
    EditorState& ed = app.editor;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));

    // The colour and line-size button.
    ImGui::InvisibleButton("##colour-size", ImVec2(44, 32));
    // A plain ImGui button is used because the face is drawn by hand, so the response is filled in
    // here for toggle_menu. The queries refer to the last item and must come before another one is
    // added. IsItemClicked reports the press, not the release.
    ui::Response r;
    r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    r.hovered = ImGui::IsItemHovered();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Read before the click is handled, so the highlight and the log show the state the frame
    // began with.
    const bool open = ed.shown.open_menu && ed.shown.open_menu->menu == ToolbarMenu::ColourAndSize;
    // The wash goes in first, so the dot and the chevron lie on top of it.
    if (r.hovered || open) dl->AddRectFilled(r.min, r.max, ui::hover_wash(), 8);
    const float cy = (r.min.y + r.max.y) / 2;
    colour_dot(dl, ImVec2(r.min.x + 16, cy), BUTTON_DOT[std::min<std::size_t>(ed.tools.size_index, 2)], ed.tools.colour_index);
    const ImVec2 chevron[3] = {{r.min.x + 33 - 3.5f, cy - 1.5f}, {r.min.x + 33, cy + 2.0f}, {r.min.x + 33 + 3.5f, cy - 1.5f}};
    dl->AddPolyline(chevron, 3, ui::muted_text(), ImDrawFlags_None, 1.4f);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::item_tooltip("Colour and line size");
    ui::ui_log_item("button", "Colour and line size", open ? "open" : "", r.min, r.max);
    if (r.clicked) toggle_menu(ed, ToolbarMenu::ColourAndSize, r);

    ImGui::SameLine();
    ui::toolbar_separator(true);
    ImGui::SameLine();
    if (ui::menu_row(ui::IconKind::Upload, "Upload", true, "Upload to Veltrane Cloud and copy the link  (Ctrl+D)").clicked)
        ed.this_frame.action = OverlayAction::Upload;
    ImGui::SameLine();
    if (ui::menu_row(ui::IconKind::Copy, "Copy", false, "Copy image  (Ctrl+C)").clicked) ed.this_frame.action = OverlayAction::Copy;
    ImGui::SameLine();
    if (ui::menu_row(ui::IconKind::Save, "Save", false, save_tooltip(app)).clicked)
        ed.this_frame.action = OverlayAction::Save;
    ImGui::SameLine();
    ui::toolbar_separator(true);
    ImGui::SameLine();
    const bool more_open = ed.shown.open_menu && ed.shown.open_menu->menu == ToolbarMenu::More;
    if (auto m = ui::icon_button(ui::IconKind::More, more_open, true, "More: copy text, pin, background…", 32); m.clicked) {
        // Settles the label before the menu opens, so an action picked there finds the text
        // already in the document.
        settle_label(app);
        toggle_menu(ed, ToolbarMenu::More, m);
    }
    ImGui::SameLine();
    if (ui::icon_button(ui::IconKind::Close, false, true, "Cancel  (Esc)", 32).clicked) ed.this_frame.action = OverlayAction::Cancel;
    ImGui::PopStyleVar();
}

// Choices here go straight into the tool state and set no action, so the popup stays open and the
// user can pick a colour and a size in turn.
void show_colour_size_popup(EditorState& ed) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 0));
    // Adds the left margin and also begins the line that the SameLine calls in the loop continue.
    ImGui::Dummy(ImVec2(4, 32));
    for (std::size_t i = 0; i < ANNOTATION_COLOURS.size(); ++i) {
        ImGui::SameLine();
        const std::string tip = i == 0 ? std::string("Auto colour — contrasts with the background")
                                       : capitalised(ANNOTATION_COLOURS[i].name);
        if (ui::colour_swatch(ImGui::ColorConvertU32ToFloat4(swatch(i)), i == 0, ed.tools.colour_index == i, tip).clicked)
            ed.tools.colour_index = i;
    }
    ImGui::SameLine();
    ImGui::Dummy(ImVec2(2, 32));
    ImGui::SameLine();
    ui::toolbar_separator(true);
    for (std::size_t i = 0; i < STROKE_SIZES.size(); ++i) {
        ImGui::SameLine();
        // The buttons share the label "##size", so the index has to make their IDs differ. The ID
        // is fixed when the button is submitted, so it can be popped at once.
        ImGui::PushID(int(i));
        ImGui::InvisibleButton("##size", ImVec2(22, 32));
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        const ImVec2 c((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Taken before the click below is applied, so the ring moves to the new size on the next
        // frame.
        const bool selected = ed.tools.size_index == i;
        if (selected) {
            dl->AddCircle(c, 9.5f, ui::text_colour(), 32, 1.5f);
            dl->AddCircleFilled(c, POPUP_DOT[i], ui::text_colour(), 24);
        } else {
            if (hovered) dl->AddCircle(c, 9.5f, ui::muted_text(), 32, 1.0f);
            dl->AddCircleFilled(c, POPUP_DOT[i], ui::themed(ui::rgb(0x3F3F46), ui::rgb(0xD4D4D8)), 24);
        }
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const std::string tip = fmt::format("{} lines  ([ and ] to change)", STROKE_SIZES[i].name);
        ui::item_tooltip(tip);
        ui::ui_log_item("size_button", tip, selected ? "selected" : "", mn, mx);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) ed.tools.size_index = i;
    }
    ImGui::SameLine();
    ImGui::Dummy(ImVec2(4, 32));
    ImGui::PopStyleVar();
}

// Draws the open menu next to its button and then decides whether it stays open. An open menu is
// required, since the optional is read unchecked.
void show_toolbar_menu(OverlayApp& app, const Rect& bar, ui::Frame& f) {
    EditorState& ed = app.editor;
    // A copy, because the event loop may reset the optional while the anchor is still needed for
    // further events.
    const OpenMenu menu = *ed.shown.open_menu;
    const PopupPlacement place = popup_placement(menu.menu, menu.anchor, bar, app.screen_rect);
    Rect popup;
    {
        // The inner scope ends the area before the closing test runs. Its rectangle is therefore
        // copied out while the area still exists.
        FloatingArea area("##popup", place.at, place.pivot, 6, true, f);
        if (menu.menu == ToolbarMenu::ColourAndSize) {
            show_colour_size_popup(ed);
        } else {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 2));
            ImGui::Dummy(ImVec2(250, 0));
            if (ui::detail_row(ui::IconKind::ReadText, "Copy text / read QR", "Ctrl+Shift+C").clicked)
                ed.this_frame.action = OverlayAction::ReadText;
            if (ui::detail_row(ui::IconKind::Pin, "Pin on screen", "Ctrl+P").clicked) ed.this_frame.action = OverlayAction::Pin;
            const std::string bg = ed.tools.background_preset
                                       ? fmt::format("Background: {}", background_preset_at(*ed.tools.background_preset).name)
                                       : std::string("Add a background");
            // Each click moves on to the next background. As no action is set, the menu stays open
            // and its text shows the new choice on the next frame.
            if (ui::detail_row(ui::IconKind::Background, bg, "G").clicked)
                ed.tools.background_preset = next_background(ed.tools.background_preset);
            ImGui::PopStyleVar();
        }
        popup = area.rect();
    }
    // A press outside the popup and its button, or an action chosen, closes it.
    for (const ui::Event& e : f.events()) {
        if (e.kind != ui::Event::Kind::Button || e.action != ui::Event::Press) continue;
        const Pt p{e.pos.x, e.pos.y};
        // Presses on the menu's own button are left to toggle_menu. If they closed the menu here
        // too, a press that has just opened it would shut it again in the same frame.
        if (!popup.contains(p) && !menu.anchor.contains(p)) ed.shown.open_menu.reset();
    }
    // This sees any action set earlier in the frame, not just those from the rows above.
    if (ed.this_frame.action != OverlayAction::None) ed.shown.open_menu.reset();
}

// Edits the caller's string in place and reports Enter and Escape. What to do with the text, even
// an empty one, is left to the caller.
FieldKeys show_text_entry_field(std::string& text, const ui::Frame& f) {
    FieldKeys keys;
    ui::FontScope font(ui::FontFamily::Medium, 14);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
    ImGui::SetNextItemWidth(230);
    // Focus goes to the next widget submitted, so this must come before the field. The check
    // avoids taking focus from a control in use and from the field itself once it is active.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    ImGui::InputTextWithHint("##label", "Short label, then Enter", &text);
    ui::ui_log_last_item("text_field", "label", text);
    ImGui::PopStyleVar();
    for (const ui::Event& e : f.events()) {
        // Only releases are skipped, so a held key that repeats counts as pressed again.
        if (e.kind != ui::Event::Kind::Key || e.action == ui::Event::Release) continue;
        if (e.key == GLFW_KEY_ENTER || e.key == GLFW_KEY_KP_ENTER) keys.enter = true;
        if (e.key == GLFW_KEY_ESCAPE) keys.escape = true;
    }
    return keys;
}

}  // namespace veltrane::editor_ui
