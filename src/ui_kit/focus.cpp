#include "ui_kit/focus.h"

#include <algorithm>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include "ui_kit/host.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"

namespace veltrane::ui {

namespace {

// One window per process: the navigation state is the process's.
struct Navigation {
    bool enabled = false;
    std::function<bool()> paused;
    ImGuiID focused = 0;
    bool shown = false;     // the ring is drawn (the keyboard is in use)
    bool moved = false;     // the focus moved in this frame: bring it into view
    bool activate = false;  // Space or Enter for the focused widget in this frame
    std::vector<ImGuiID> drawn;    // focus stops of the last frame, in drawing order
    std::vector<ImGuiID> drawing;  // those of this frame
};

Navigation& nav() {
    static Navigation n;
    return n;
}

constexpr int kCommandMods = GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER;

void step(Navigation& n, int direction) {
    if (n.drawn.empty()) return;
    const auto it = std::find(n.drawn.begin(), n.drawn.end(), n.focused);
    const int count = static_cast<int>(n.drawn.size());
    int index;
    if (it == n.drawn.end()) index = direction > 0 ? 0 : count - 1;
    else index = (static_cast<int>(it - n.drawn.begin()) + direction + count) % count;
    n.focused = n.drawn[static_cast<std::size_t>(index)];
    n.shown = true;
    n.moved = true;
}

// Runs before each frame, on that frame's events.
void begin_frame(Host& host) {
    Navigation& n = nav();
    n.drawn.swap(n.drawing);
    n.drawing.clear();
    n.moved = false;
    n.activate = false;
    if (n.paused && n.paused()) return;
    Frame frame(host);
    for (const Event& e : frame.events()) {
        if (e.kind == Event::Kind::Button && e.action == Event::Press) n.shown = false;
        if (e.kind != Event::Kind::Key || e.action == Event::Release || (e.mods & kCommandMods) != 0) continue;
        if (e.key == GLFW_KEY_TAB) {
            step(n, (e.mods & GLFW_MOD_SHIFT) != 0 ? -1 : 1);
        } else if (e.key == GLFW_KEY_SPACE || e.key == GLFW_KEY_ENTER || e.key == GLFW_KEY_KP_ENTER) {
            if (n.shown && std::find(n.drawn.begin(), n.drawn.end(), n.focused) != n.drawn.end()) n.activate = true;
        }
    }
    if (n.moved) host.request_frame();  // the scroll that brings it into view shows a frame later
}

}  // namespace

void enable_keyboard_navigation(Host& host, std::function<bool()> paused) {
    Navigation& n = nav();
    n = Navigation{};
    n.enabled = true;
    n.paused = std::move(paused);
    // Tab is ours: ImGui's own Tab would hand the keys back to a text field behind the ring.
    ImGui::GetIO().KeyMap[ImGuiKey_Tab] = -1;
    host.add_frame_hook("keyboard-navigation", [&host] { begin_frame(host); });
}

bool focusable_item(std::string_view label, float rounding, bool* arrived) {
    Navigation& n = nav();
    if (!n.enabled) return false;
    ImGuiContext& g = *GImGui;
    if ((g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0) return false;
    const ImGuiID id = g.LastItemData.ID;
    if (id == 0) return false;
    n.drawing.push_back(id);
    if (id != n.focused || !n.shown) return false;
    ImRect r = g.LastItemData.Rect;
    if (arrived) *arrived = n.moved;
    if (n.moved) {
        // A text field that had the keys gives them up to the focused widget.
        if (g.ActiveId != 0 && g.ActiveId != id) ImGui::ClearActiveID();
        ImRect view = r;
        view.Expand(12.0f);
        ImGui::ScrollToRect(g.CurrentWindow, view);
    }
    r.Expand(4.0f);
    // The ring lies 4 points outside the widget, so the clip rect of a child region as tall or
    // as wide as its widgets (a row of buttons) would cut it: it is clipped by the top-level
    // window's visible rectangle instead.
    const ImRect visible = g.CurrentWindow->RootWindow->OuterRectClipped;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(visible.Min, visible.Max, false);
    dl->AddRect(r.Min, r.Max, colours::ACCENT, rounding + 4.0f, 0, 2.0f);
    dl->PopClipRect();
    ui_log_item("focus", label, "", g.LastItemData.Rect.Min, g.LastItemData.Rect.Max);
    const bool activated = n.activate;
    n.activate = false;
    return activated;
}

bool keyboard_focus_shown() {
    const Navigation& n = nav();
    return n.enabled && n.shown && std::find(n.drawn.begin(), n.drawn.end(), n.focused) != n.drawn.end();
}

bool last_item_has_keyboard_focus() {
    const Navigation& n = nav();
    return n.enabled && n.shown && n.focused != 0 && GImGui->LastItemData.ID == n.focused;
}

}  // namespace veltrane::ui
