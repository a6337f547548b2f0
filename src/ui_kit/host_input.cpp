// The host's input (ui_kit/host_internal.h), as Dear ImGui's GLFW backend would feed it:
//   GLFW callbacks   every event appended, in arrival order, to the window's incoming list
//   Frame slices     take_frame_slice: what one frame hands ImGui and the App
//   ImGui's feed     feed_imgui, the key map and the clipboard
#include <cfloat>

#include "ui_kit/host_internal.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace veltrane::ui {

// ---- GLFW callbacks ------------------------------------------------------------------------------

namespace {
Host::Impl* impl_of(GLFWwindow* w) { return static_cast<Host::Impl*>(glfwGetWindowUserPointer(w)); }
}  // namespace

void install_callbacks(GLFWwindow* win) {
    glfwSetKeyCallback(win, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        Event e;
        e.kind = Event::Kind::Key;
        e.key = key, e.scancode = scancode, e.action = action, e.mods = mods;
        impl_of(w)->push(e);
    });
    glfwSetCharCallback(win, [](GLFWwindow* w, unsigned int cp) {
        Event e;
        e.kind = Event::Kind::Char;
        e.codepoint = cp;
        impl_of(w)->push(e);
    });
    glfwSetMouseButtonCallback(win, [](GLFWwindow* w, int button, int action, int mods) {
        Event e;
        e.kind = Event::Kind::Button;
        e.button = button, e.action = action, e.mods = mods;
        Host::Impl* im = impl_of(w);
        // After a focus loss GLFW lets go of every button it holds; a button the user still holds
        // down keeps its drag, and its real release comes to this window (X's pointer grab).
        if (action == GLFW_RELEASE && im->focus_just_lost && button_still_held(im->dpy, im->xwin, button)) return;
        // Where the pointer was when the button changed: the last motion received, not where it
        // is now (glfwGetCursorPos asks the server, which may already be further along).
        if (im->pointer_known) {
            e.pos = im->pointer;
        } else {
            double x = 0, y = 0;
            glfwGetCursorPos(w, &x, &y);
            e.pos = im->points(x, y);
        }
        im->push(e);
    });
    glfwSetCursorPosCallback(win, [](GLFWwindow* w, double x, double y) {
        Event e;
        e.kind = Event::Kind::Motion;
        e.pos = impl_of(w)->points(x, y);
        impl_of(w)->pointer = e.pos;
        impl_of(w)->pointer_known = true;
        impl_of(w)->push(e);
    });
    glfwSetCursorEnterCallback(win, [](GLFWwindow* w, int entered) {
        Event e;
        e.kind = Event::Kind::Motion;
        if (entered) {
            double x = 0, y = 0;
            glfwGetCursorPos(w, &x, &y);
            e.pos = impl_of(w)->points(x, y);
        } else {
            e.pos = Vec2{-FLT_MAX, -FLT_MAX};  // the pointer left the window
        }
        impl_of(w)->push(e);
    });
    glfwSetScrollCallback(win, [](GLFWwindow* w, double dx, double dy) {
        Event e;
        e.kind = Event::Kind::Wheel;
        e.wheel = Vec2{static_cast<float>(dx), static_cast<float>(dy)};
        // GLFW gives a wheel turn no modifiers: push() gives it the ones the key events hold.
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        e.pos = impl_of(w)->points(x, y);
        impl_of(w)->push(e);
    });
    glfwSetWindowFocusCallback(win, [](GLFWwindow* w, int focused) {
        Event e;
        e.kind = Event::Kind::Focus;
        e.focused = focused != 0;
        if (!e.focused) impl_of(w)->focus_just_lost = true;
        impl_of(w)->push(e);
    });
    glfwSetWindowCloseCallback(win, [](GLFWwindow* w) {
        glfwSetWindowShouldClose(w, GLFW_FALSE);
        Event e;
        e.kind = Event::Kind::CloseRequest;
        impl_of(w)->push(e);
    });
    glfwSetWindowSizeCallback(win, [](GLFWwindow* w, int width, int height) {
        Host::Impl* im = impl_of(w);
        im->px_w = width, im->px_h = height;
        im->size = Vec2{static_cast<float>(width) / im->scale, static_cast<float>(height) / im->scale};
        im->want_frame = true;
    });
    glfwSetWindowRefreshCallback(win, [](GLFWwindow* w) {
        impl_of(w)->want_frame = true;
        impl_of(w)->exposed = true;
    });
}

// ---- Frame slices --------------------------------------------------------------------------------

std::vector<Event> take_frame_slice(std::deque<Event>& queue) {
    std::vector<Event> out;
    std::vector<std::pair<int, int>> keys_changed;     // (key, action)
    std::vector<std::pair<int, int>> buttons_changed;  // (button, action)
    bool button_seen = false;
    auto changed = [](const std::vector<std::pair<int, int>>& v, int id) {
        for (auto [k, a] : v)
            if (k == id) return true;
        return false;
    };
    while (!queue.empty()) {
        const Event& e = queue.front();
        if (e.kind == Event::Kind::Key) {
            // A repeat is a press of its own: GLFW reports a second press that follows a release
            // within 20 ms (as XTest typing sends them) as a repeat and drops the release.
            if (changed(keys_changed, e.key)) break;
            keys_changed.emplace_back(e.key, e.action);
        } else if (e.kind == Event::Kind::Button) {
            if (changed(buttons_changed, e.button)) break;
            buttons_changed.emplace_back(e.button, e.action);
            button_seen = true;
        } else if (e.kind == Event::Kind::Motion) {
            if (button_seen) break;
        }
        out.push_back(e);
        queue.pop_front();
    }
    return out;
}

// ---- ImGui's feed --------------------------------------------------------------------------------

void feed_imgui(const std::vector<Event>& events) {
    ImGuiIO& io = ImGui::GetIO();
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Kind::Key:
            if (e.key >= 0 && e.key < 512) {
                io.KeysDown[e.key] = e.action != Event::Release;
                // ImGui sees a press when the key's held time starts again at 0.
                if (e.action == Event::Repeat) io.KeysDownDuration[e.key] = -1.0f;
            }
            break;
        case Event::Kind::Char:
            if (e.codepoint > 0 && e.codepoint < 0x10000) io.AddInputCharacter(e.codepoint);
            break;
        case Event::Kind::Button:
            if (e.button >= 0 && e.button < 5) io.MouseDown[e.button] = e.action == Event::Press;
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            break;
        case Event::Kind::Motion:
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            break;
        case Event::Kind::Wheel:
            io.MouseWheel += e.wheel.y;
            io.MouseWheelH += e.wheel.x;
            break;
        case Event::Kind::Focus:
            io.AddFocusEvent(e.focused);
            break;
        case Event::Kind::CloseRequest:
            break;
        }
    }
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void set_key_map(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

const char* clipboard_get(void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); }
void clipboard_set(void* user, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(user), text); }

}  // namespace veltrane::ui
