#pragma once
// The window creators and the tray entry that `veltrane`'s process entry starts, one per flag.
// Each lives in the library of its window (see the comment at each).
#include <atomic>
#include <memory>
#include <string>

#include "base/error.h"
#include "capture/capture.h"
#include "ui_kit/host.h"

namespace veltrane {

// veltrane_viewer_ui
std::unique_ptr<ui::App> create_history_window(ui::CreationContext& ctx);
std::unique_ptr<ui::App> create_pin_window(ui::CreationContext& ctx, const std::string& png_path);
std::unique_ptr<ui::App> create_thumbnail_window(ui::CreationContext& ctx, const std::string& png_path);

// veltrane_settings_ui
std::unique_ptr<ui::App> create_settings_window(ui::CreationContext& ctx);
// On its last step "Take a screenshot" sets try_it; the launcher reads it after the window closed.
std::unique_ptr<ui::App> create_welcome_window(ui::CreationContext& ctx, std::shared_ptr<std::atomic<bool>> try_it);

// veltrane_delay_ui
std::unique_ptr<ui::App> create_delay_window(ui::CreationContext& ctx);

// veltrane_overlay_ui
std::unique_ptr<ui::App> create_standby_overlay(ui::CreationContext& ctx);
std::unique_ptr<ui::App> create_capture_overlay(ui::CreationContext& ctx, CaptureResult capture);
// Wraps either overlay for the host (input filter, frame order, clean-up).
std::unique_ptr<ui::App> create_overlay_window(ui::CreationContext& ctx, std::unique_ptr<ui::App> overlay);

// veltrane_tray_ui
Status run_tray_app();

}  // namespace veltrane
