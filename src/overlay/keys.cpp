#include "overlay/keys.h"

#include <algorithm>

namespace veltrane {

KeyEffects overlay_keys(EditorState& ed, const std::vector<KeyPress>& presses, const KeyContext& ctx) {
    KeyEffects fx;
    if (ctx.typing) return fx;

    auto pressed = [&](int key, auto&& mods_ok) {
        return std::any_of(presses.begin(), presses.end(),
                           [&](const KeyPress& p) { return p.key == key && !p.repeat && mods_ok(p.mods); });
    };
    auto any_mods = [](int) { return true; };
    auto plain = [](int m) { return !has_cmd(m) && !has_alt(m); };

    const bool editing = ed.editing();
    const bool menu_open = ed.open_menu.has_value();
    const bool i_pressed = pressed('I', plain);
    bool esc = pressed(keys::ESCAPE, any_mods);

    // The colour picker's keys.
    if (editing && !menu_open) {
        if (i_pressed) {
            if (ed.tool == Tool::ColourPicker)
                leave_colour_picker(ed, ctx.has_selection);
            else
                enter_colour_picker(ed);
        } else if (ed.tool == Tool::ColourPicker) {
            if (pressed(keys::TAB, any_mods)) fx.flip_colour_format = true;
            if (esc) {
                leave_colour_picker(ed, ctx.has_selection);
                esc = false;
            }
        }
    }
    if (esc && menu_open) {
        ed.open_menu.reset();
        esc = false;
    }
    if (esc) ed.action = OverlayAction::Cancel;

    if (!editing || !ctx.has_selection) return fx;

    const bool any_cmd = std::any_of(presses.begin(), presses.end(),
                                     [](const KeyPress& p) { return !p.repeat && has_cmd(p.mods); });
    if (any_cmd) {
        auto cmd = [](int m) { return has_cmd(m); };
        auto cmd_shift = [](int m) { return has_cmd(m) && (m & keys::MOD_SHIFT); };
        auto cmd_noshift = [](int m) { return has_cmd(m) && !(m & keys::MOD_SHIFT); };
        if (pressed('C', cmd)) ed.action = OverlayAction::Copy;
        if (pressed('S', cmd)) ed.action = OverlayAction::Save;
        if (pressed('D', cmd)) ed.action = OverlayAction::Upload;
        if (!ctx.dragging) {
            if (pressed('Z', cmd_noshift)) ed.action = OverlayAction::Undo;
            if (pressed('Z', cmd_shift)) ed.action = OverlayAction::Redo;
            if (pressed('Y', cmd)) ed.action = OverlayAction::Redo;
        }
        if (pressed('P', cmd)) ed.action = OverlayAction::Pin;
        if (pressed('C', cmd_shift)) ed.action = OverlayAction::ReadText;
    }

    for (const auto& row : TOOLS)
        if (row.tool != Tool::ColourPicker && pressed(row.key, plain)) ed.tool = row.tool;
    if (pressed('G', plain)) ed.background_preset = next_background(ed.background_preset);
    for (const KeyPress& p : presses) {
        if (has_cmd(p.mods) || has_alt(p.mods)) continue;
        switch (p.key) {
            case keys::LEFT_BRACKET:
                if (ed.size_index > 0) --ed.size_index;
                break;
            case keys::RIGHT_BRACKET: ed.size_index = std::min<std::size_t>(ed.size_index + 1, 2); break;
            case keys::LEFT: --fx.nudge_dx; break;
            case keys::RIGHT: ++fx.nudge_dx; break;
            case keys::UP: --fx.nudge_dy; break;
            case keys::DOWN: ++fx.nudge_dy; break;
            default: continue;
        }
        if (p.key >= keys::RIGHT && p.key <= keys::UP && (p.mods & keys::MOD_SHIFT)) fx.nudge_resize = true;
    }
    return fx;
}

}  // namespace veltrane
