#pragma once
// What the overlay does with the capture: the pending action of a frame, the workers behind
// uploads, text reading and sign-in, the intake of their results, and the panel choices.
//
// Side effects go through OverlayServices (real by default) and WindowControl (given by the
// window), so the whole flow runs headless in tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "image/image.h"
#include "overlay/editor.h"
#include "scroll/scroll.h"

namespace veltrane {

// Side effects of the actions, the workers and the panel buttons.
struct OverlayServices {
    std::function<Result<Config>()> load_config;
    // Changes the settings file under its lock (only called when it could be read).
    std::function<Status(const std::function<void(Config&)>&)> update_config;
    std::function<Status(std::string png)> clipboard_png;
    std::function<Status(std::string text)> clipboard_text;
    // Opens an http:// or https:// link with the system opener (no shell); refuses the rest.
    std::function<Status(const std::string& url)> open_url;
    std::function<Status()> open_config_file;
    std::function<Result<std::string>(const Image&)> encode_png;
    std::function<Result<std::filesystem::path>(const Image&)> history_add;
    std::function<Result<std::filesystem::path>(const Image&)> save_copy;
    std::function<Result<UploadResult>(std::string_view png, const Account& account, bool quick)> upload;
    std::function<std::vector<std::string>(const Image&)> read_qr;
    std::function<Result<std::string>(const Image&)> recognize_text;
    // Starts this program with a flag ("--thumb", "--pin", "--settings") and an optional path.
    std::function<void(std::string_view flag, const std::optional<std::string>& path)> spawn_self;
    // Runs the body on a new detached thread; a thread that cannot start is a panic.
    std::function<void(std::function<void()>)> run_detached;
    // Device sign-in.
    std::function<Result<SignIn>(std::string_view server, std::string_view name)> start_sign_in;
    std::function<Result<SignInApproval>(std::string_view server, const SignIn&, const std::atomic<bool>& cancel)>
        wait_for_sign_in;
    std::function<Status(const std::string& server, const std::string& token, const std::string& email)>
        save_account;
    std::function<std::chrono::system_clock::time_point()> now;

    // The real ones.
    static OverlayServices system();
};

// Requests to the overlay window. `repaint` may be called from any thread.
struct WindowControl {
    std::function<void()> close;
    std::function<void()> hide;
    std::function<void(bool)> set_on_top;
    std::function<void()> focus;
    std::function<void()> repaint;
};

// What the overlay's picture gives the actions.
struct CaptureSource {
    std::function<std::optional<Image>()> compose;  // the final image (marks, background)
    std::function<std::optional<Image>()> crop;     // the selection without marks
    std::function<std::optional<ScreenRect>()> scroll_region;  // global pixels of the selection
    std::function<void(ScreenRect)> start_scroll;  // hands the region to the scrolling capture
};

// Only links that start with "http://" or "https://" are opened.
bool is_web_link(std::string_view text);

// The failure panel's title: by where the failure came from.
std::string failure_title(const panel::Failed& failed);
// Storage-full messages ("used all" or "plan's limit") of uploads.
bool is_storage_message(std::string_view message);
// "used all" from an upload: the storage-full panel rather than the failure panel.
bool shows_storage_full_panel(const panel::Failed& failed);

// Everything one frame's action needs.
struct ActionContext {
    EditorState& ed;
    const ImageMap& map;
    CaptureSource& source;
    OverlayServices& services;
    WindowControl& window;
    bool dragging = false;  // a selection drag or a mark move is in progress
};

// Closes the overlay: the write gate first, then the window.
void close_overlay(ActionContext& ctx);
// Replaces the panel; a sign-in running in the old one is cancelled.
void set_panel(EditorState& ed, OverlayPanel next);

// Runs the frame's pending action (and resets it to None). A label being typed is committed
// first, so what is copied is what the user sees.
void run_overlay_action(ActionContext& ctx);

// Takes in finished work of the workers, once per frame before the panel is drawn.
void take_worker_results(ActionContext& ctx);

// Applies the panel's choices of this frame (and resets them), in their order.
void apply_panel_outcome(ActionContext& ctx);

// The Upload action: with an account or once the quick-link note was seen the upload starts,
// otherwise the note is shown.
void start_upload(ActionContext& ctx);
// Composes the final image and starts the upload worker; the panel becomes Uploading.
void finish_capture(ActionContext& ctx, bool quick_link);

// The history entry of a copy or save; the thumbnail window when the settings ask for it.
std::optional<std::filesystem::path> spawn_thumbnail(const Image& image, OverlayServices& services);

// ---- Worker bodies (run on their own threads) --------------------------------------------------

struct UploadJob {
    Image image;
    SharedSlot<UploadOutcome> result;
    std::function<void()> repaint;
    bool quick_link = false;
    std::shared_ptr<WriteGate> gate;
};
// Settings, extra copy, history entry, PNG, upload, link files; then the link goes on the
// clipboard (copy_link) and to the browser (open_in_browser), and the outcome into the slot.
void upload_worker(UploadJob job, OverlayServices services);

struct OcrJob {
    Image image;
    SharedSlot<ReadingOutcome> result;
    std::function<void()> repaint;
};
// QR codes, then text; the text to copy goes on the clipboard, the outcome into the slot.
void recognize_text_worker(OcrJob job, OverlayServices services);

// The overlay's sign-in: one at a time (a new one waits for the one before to end), ended
// silently by the cancel flag, and a cancel that comes after the approval stores nothing.
void overlay_signin_worker(Sender<SignInProgress> sender, std::function<void()> repaint,
                           std::shared_ptr<std::atomic<bool>> cancel, OverlayServices services);

// The scrolling capture's thread in the overlay process: waits 250 ms, checks and captures the
// region; a complete image goes to the clipboard and the history (thumbnail window as the
// settings say), any failure is shown as "Scrolling capture didn't work: {}" in a message box.
// Then the process ends with status 0.
struct ScrollHandoff {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<Result<Image>(const ScreenRect&)> capture;  // scroll_capture with the stop flag cleared
    std::function<void(const std::string& text)> message_box;  // blocks until dismissed
    std::function<void(int status)> exit;
};
void scroll_capture_thread(ScreenRect region, ScrollHandoff handoff, OverlayServices services);

}  // namespace veltrane
