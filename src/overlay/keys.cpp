#include "overlay/keys.h"

#include "overlay/final_image.h"
#include "overlay/overlay.h"

namespace veltrane {

void apply_keys(OverlayApp& app, const std::vector<KeyPress>& presses) {
    auto& ed = app.editor;
    if (ed.typing()) return;  // the text field owns the keyboard
    bool i_pressed = false;
    for (const KeyPress& k : presses) i_pressed |= k.key == 'I' && !k.cmd() && !k.alt;
    int dx = 0, dy = 0, rdx = 0, rdy = 0;
    for (const KeyPress& k : presses) {
        const bool plain = !k.cmd() && !k.alt;
        // The colour picker's keys.
        if (ed.editing() && !ed.open_menu) {
            if (k.key == 'I' && plain) {
                if (ed.tool != Tool::ColourPicker) enter_colour_picker(ed);
                else leave_colour_picker(ed, app.selection.has_value());
                continue;
            }
            if (ed.tool == Tool::ColourPicker && !i_pressed) {
                if (k.key == key::Tab) {
                    app.colour_as_rgb = !app.colour_as_rgb;
                    continue;
                }
                if (k.key == key::Escape) {
                    leave_colour_picker(ed, app.selection.has_value());
                    continue;
                }
            }
        }
        if (k.key == key::Escape) {
            if (ed.open_menu) ed.open_menu.reset();
            else ed.action = OverlayAction::Cancel;
            continue;
        }
        const bool editing = ed.editing() && app.selection.has_value();
        if (!editing) continue;
        if (k.cmd()) {
            if (k.key == 'C') ed.action = OverlayAction::Copy;
            else if (k.key == 'S') ed.action = OverlayAction::Save;
            continue;
        }
        if (k.alt) continue;
        switch (k.key) {
        case 'G': ed.background_preset = next_background(ed.background_preset); break;
        case key::Left: (k.shift ? rdx : dx) -= 1; break;
        case key::Right: (k.shift ? rdx : dx) += 1; break;
        case key::Up: (k.shift ? rdy : dy) -= 1; break;
        case key::Down: (k.shift ? rdy : dy) += 1; break;
        default: break;
        }
    }
    nudge_selection(app, dx, dy, false);
    nudge_selection(app, rdx, rdy, true);
}

}  // namespace veltrane
