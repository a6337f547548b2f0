/*
 * Turns one frame's key presses into editor changes, one pending action and a set of effects. The
 * table works on the editor state alone; apply_keys builds its context from the overlay, runs it
 * and carries out the effects on the colour format and the selection. The pending action is a
 * single value, so a later match in the same frame replaces an earlier one.
 */
#include "overlay/keys.h"

#include <algorithm>

#include "overlay/overlay.h"
#include "overlay/selection.h"

namespace veltrane {

KeyEffects overlay_keys(EditorState& ed, const std::vector<KeyPress>& presses, const KeyContext& ctx) {
    KeyEffects fx;
    if (ctx.typing) return fx;

    // Ignores held-key repeats, so holding a key triggers its command once. Key and modifiers must
    // match on the same press.
    auto pressed = [&](int k, auto&& mods_ok) {
        return std::any_of(presses.begin(), presses.end(),
                           [&](const KeyPress& p) { return p.key == k && !p.repeat && mods_ok(p); });
    };
    auto any_mods = [](const KeyPress&) { return true; };
    auto plain = [](const KeyPress& p) { return p.plain(); };

    // Both are read before anything changes, so the popup that Esc closes below still counts as
    // open for the whole call.
    const bool editing = ed.editing();
    const bool menu_open = ed.shown.open_menu.has_value();
    const bool i_pressed = pressed('I', plain);
    bool esc = pressed(key::Escape, any_mods);

    // The colour picker's keys.
    if (editing && !menu_open) {
        if (i_pressed) {
            if (ed.tools.tool == Tool::ColourPicker)
                leave_colour_picker(ed.tools, ctx.has_selection);
            else
                enter_colour_picker(ed.tools);
        } else if (ed.tools.tool == Tool::ColourPicker) {
            if (pressed(key::Tab, any_mods)) fx.flip_colour_format = true;
            // Each use of Esc clears the flag, so one press does one thing: it leaves the picker,
            // closes the popup or cancels, never two of them.
            if (esc) {
                leave_colour_picker(ed.tools, ctx.has_selection);
                esc = false;
            }
        }
    }
    if (esc && menu_open) {
        ed.shown.open_menu.reset();
        esc = false;
    }
    if (esc) ed.this_frame.action = OverlayAction::Cancel;

    // Esc has been handled by now, so it can cancel even without a selection or with a panel open.
    if (!editing || !ctx.has_selection) return fx;

    auto cmd = [](const KeyPress& p) { return p.cmd(); };
    auto cmd_shift = [](const KeyPress& p) { return p.cmd() && p.shift; };
    auto cmd_noshift = [](const KeyPress& p) { return p.cmd() && !p.shift; };
    if (pressed('C', cmd)) ed.this_frame.action = OverlayAction::Copy;
    if (pressed('S', cmd)) ed.this_frame.action = OverlayAction::Save;
    if (pressed('D', cmd)) ed.this_frame.action = OverlayAction::Upload;
    if (!ctx.dragging) {
        if (pressed('Z', cmd_noshift)) ed.this_frame.action = OverlayAction::Undo;
        if (pressed('Z', cmd_shift)) ed.this_frame.action = OverlayAction::Redo;
        if (pressed('Y', cmd)) ed.this_frame.action = OverlayAction::Redo;
    }
    if (pressed('P', cmd)) ed.this_frame.action = OverlayAction::Pin;
    if (pressed('C', cmd_shift)) ed.this_frame.action = OverlayAction::ReadText;  // last: it wins over Copy

    // plain() does not look at Shift, so a tool's letter works with or without it.
    for (const auto& row : TOOLS)
        if (row.tool != Tool::ColourPicker && pressed(row.key, plain)) ed.tools.tool = row.tool;
    // Walks the presses themselves rather than asking `pressed`, so repeats and several presses in
    // a frame add up: Right, Right, Left gives a dx of 1.
    for (const KeyPress& p : presses) {
        if (!p.plain()) continue;
        int& dx = p.shift ? fx.resize_dx : fx.nudge_dx;
        int& dy = p.shift ? fx.resize_dy : fx.nudge_dy;
        switch (p.key) {
            case key::LeftBracket:
                // The index stays within 0 to 2; the test before the decrement keeps the unsigned
                // value from wrapping.
                if (ed.tools.size_index > 0) --ed.tools.size_index;
                break;
            case key::RightBracket: ed.tools.size_index = std::min<std::size_t>(ed.tools.size_index + 1, 2); break;
            case 'G':
                if (!p.repeat) ed.tools.background_preset = next_background(ed.tools.background_preset);
                break;
            case key::Left: --dx; break;
            case key::Right: ++dx; break;
            case key::Up: --dy; break;
            case key::Down: ++dy; break;
            default: break;
        }
    }
    return fx;
}

void apply_keys(OverlayApp& app, const std::vector<KeyPress>& presses) {
    auto& ed = app.editor;
    KeyContext ctx;
    ctx.has_selection = app.selection.has_value();
    ctx.dragging = !std::holds_alternative<drag::None>(app.drag);
    // Both are needed: a label that ended earlier in the frame no longer shows in typing(), but
    // the flag still tells of it. It is cleared once read, so the next frame's keys work.
    ctx.typing = ed.typing() || ed.this_frame.keyboard_taken;
    ed.this_frame.keyboard_taken = false;
    const KeyEffects fx = overlay_keys(ed, presses, ctx);
    if (fx.flip_colour_format) app.colour_as_rgb = !app.colour_as_rgb;
    // The last argument tells moving from resizing; a frame with both kinds of arrow press does
    // both, the move first.
    if (fx.nudge_dx || fx.nudge_dy) nudge_selection(app, fx.nudge_dx, fx.nudge_dy, false);
    if (fx.resize_dx || fx.resize_dy) nudge_selection(app, fx.resize_dx, fx.resize_dy, true);
}

}  // namespace veltrane
