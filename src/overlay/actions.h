#pragma once
// Carrying out the frame's pending action.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltrane {

struct OverlayApp;

// What an action may ask of the window.
struct WindowControl {
    std::function<void()> hide;   // off the screen at once (the process still runs)
    std::function<void()> show;   // back, when an action could not finish
    std::function<void()> close;  // ends the overlay after this frame
};

// Runs editor.action and resets it to None. Copy: the final image as a PNG on the clipboard, the
// history entry and the thumbnail window, then the window closes. Save: the same after the PNG
// was written into the save folder. Cancel: the window closes. Others are left to their owners.
void run_action(OverlayApp& app, WindowControl& window);

// Adds the PNG to the history folder and, unless the settings turn the thumbnail off, starts
// the thumbnail window on it. The entry's path, nothing when it could not be written.
std::optional<std::filesystem::path> spawn_thumbnail(OverlayApp& app, const std::string& png);

}  // namespace veltrane
