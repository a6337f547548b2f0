#pragma once
// The grab of the main display that freezes the screen, kept ready while the capture overlay
// waits: an X connection of its own and one shared-memory segment as large as the display,
// attached, touched and already used by the server once, so that a capture costs one
// XShmGetImage and no page faults. The pixels stay in the segment as B,G,R,X rows, which the
// overlay uploads as they are.
//
// A capture through ScreenSource::capture_area (platform/screen.h) would not do here: it converts
// every pixel into a new RGBA image, where the overlay needs the server's rows at once. Both are
// made with the same shared-memory images (platform/shm_segment.h) and the same main monitor.
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/geometry.h"
#include "image/image.h"
#include "platform/native_window.h"
#include "platform/screen.h"

namespace veltrane {

struct FrozenGrab {
    const std::uint8_t* bgrx = nullptr;  // rows top to bottom, `stride` bytes apart
    std::size_t stride = 0;
    ScreenRect monitor;                  // the main monitor in root coordinates (pixels), the grab's size
    PixelSize size() const { return {monitor.width, monitor.height}; }
};

class FrozenScreen {
public:
    // Opens the display named by DISPLAY and readies the segment for its main monitor. Without
    // shared memory (a remote server) grabs fall back to XGetImage.
    static Result<std::unique_ptr<FrozenScreen>> open();
    ~FrozenScreen();
    FrozenScreen(const FrozenScreen&) = delete;
    FrozenScreen& operator=(const FrozenScreen&) = delete;

    // The main monitor now, as B,G,R,X pixels valid until the next grab.
    Result<FrozenGrab> grab();
    // The last grab as RGBA, alpha 255.
    Image to_rgba(const FrozenGrab& g) const;
    // Puts the last grab on `window` (an X window of the monitor's size and the screen's depth,
    // mapped) with every channel scaled by keep / 255, through a small band segment also made
    // ready in standby: the picture the GL path draws tinted, with no GL buffer of the screen's
    // size touched. False (nothing shown) without shared memory or on an X error.
    bool put_dimmed(NativeWindow window, std::uint8_t keep);

    // The main monitor's rectangle as of open() (the size the window is made in standby).
    ScreenRect monitor() const;

    struct Impl;

private:
    explicit FrozenScreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrane
