#pragma once
// The modifier keys held, as the host's key events tell them (never sampled key state).
#include "ui_kit/host.h"

namespace veltrane::ui {

// The modifier keys held, followed through the host's event stream: a modifier key's press (or
// repeat) holds it, its release lets it go, and losing the focus lets every one go.
class HeldModifiers {
public:
    void see(const Event& e);
    // GLFW_MOD_SHIFT / CONTROL / ALT / SUPER bits.
    int mods() const { return mods_; }

private:
    int mods_ = 0;
};

}  // namespace veltrane::ui
