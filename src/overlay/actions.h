#pragma once
// What the overlay does with the capture: the pending action of a frame, the workers behind
// uploads, text reading and sign-in, the intake of their results, and the panel choices.
//
// Side effects go through EditorServices (real by default), the overlay's OverlayServices and
// WindowControl (given by the window), so the whole flow runs headless in tests.
//
//   The window, the picture  WindowControl and CaptureSource, what an action may ask of them
//   Panels                   links, storage messages, failure titles
//   The frame                ActionContext and the calls of each frame: action, results, choices
//   The overlay              the same calls made from the overlay's record
//   Worker bodies            the threads behind uploads, text reading, sign-in, scrolling capture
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
#include "overlay/overlay.h"
#include "scroll/scroll.h"

namespace veltrane {

// ---- The window, the picture --------------------------------------------------------------------

// Requests to the overlay window. `repaint` and `message_box` may be called from any thread.
struct WindowControl {
    std::function<void()> hide;   // off the screen at once (the process still runs)
    std::function<void()> show;   // back, when an action could not finish
    std::function<void()> close;  // ends the overlay after this frame
    std::function<void(bool)> set_on_top;
    std::function<void()> focus;
    std::function<void()> repaint;
    // A message box titled "Veltrane" with one OK button; returns once it was dismissed.
    std::function<void(const std::string& text)> message_box;
};

// What the overlay's picture gives the actions.
// Makes an image; safe to run on another thread (it owns copies of what it reads).
using ImageJob = std::function<std::optional<Image>()>;

struct CaptureSource {
    std::function<bool()> ready;  // the selection covers pixels of the image
    std::function<std::optional<Image>()> compose;  // the final image (marks, background)
    // The final image made later on a worker. None without a crop.
    std::function<std::optional<ImageJob>()> compose_job;
    std::function<std::optional<Image>()> crop;     // the selection without marks
    // The same made later on a worker. None without a crop.
    std::function<std::optional<ImageJob>()> crop_job;
    std::function<std::optional<ScreenRect>()> scroll_region;  // global pixels of the selection
    std::function<void(ScreenRect)> start_scroll;  // hands the region to the scrolling capture
};

// ---- Panels -------------------------------------------------------------------------------------

// Only links that start with "http://" or "https://" are opened.
bool is_web_link(std::string_view text);

// The failure panel's title: by where the failure came from.
std::string failure_title(const panel::Failed& failed);
// Storage-full messages ("used all" or "plan's limit") of uploads.
bool is_storage_message(std::string_view message);
// "used all" from an upload: the storage-full panel rather than the failure panel.
bool shows_storage_full_panel(const panel::Failed& failed);

// ---- The frame ----------------------------------------------------------------------------------

// Everything one frame's action needs. The editor's own side effects are ed.services.
struct ActionContext {
    EditorState& ed;
    const ImageMap& map;
    CaptureSource& source;
    OverlayServices& shell;  // the clipboard and starting copies of the program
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
// Starts the upload worker, which composes the final image first; the panel becomes Uploading.
void finish_capture(ActionContext& ctx, bool quick_link);

// The history entry of a copy or save; the thumbnail window when the settings ask for it.
std::optional<std::filesystem::path> spawn_thumbnail(const std::string& png, EditorServices& services,
                                                     OverlayServices& shell);
std::optional<std::filesystem::path> spawn_thumbnail(OverlayApp& app, const std::string& png);

// ---- The overlay --------------------------------------------------------------------------------

// The overlay's side of the frame: the source from its picture, then the functions above.
CaptureSource capture_source(OverlayApp& app, WindowControl& window);
void run_action(OverlayApp& app, WindowControl& window);
void take_worker_results(OverlayApp& app, WindowControl& window);
void apply_panel_outcome(OverlayApp& app, WindowControl& window);

// ---- Worker bodies (run on their own threads) --------------------------------------------------

struct UploadJob {
    ImageJob image;  // the final image, made on the worker
    SharedSlot<UploadOutcome> result;
    std::function<void()> repaint;
    bool quick_link = false;
    std::shared_ptr<WriteGate> gate;
};
// The image, settings, extra copy, PNG, history entry, upload, link files; then the link goes on the
// clipboard (copy_link) and to the browser (open_in_browser), and the outcome into the slot.
void upload_worker(UploadJob job, EditorServices services, OverlayServices shell);

struct OcrJob {
    ImageJob image;  // the selection, cut on the worker
    SharedSlot<ReadingOutcome> result;
    std::function<void()> repaint;
};
// QR codes, then text; the text to copy goes on the clipboard, the outcome into the slot.
void recognize_text_worker(OcrJob job, EditorServices services, OverlayServices shell);

// The overlay's sign-in: one at a time (a new one waits for the one before to end), ended
// silently by the cancel flag, and a cancel that comes after the approval stores nothing.
void overlay_signin_worker(Sender<SignInProgress> sender, std::function<void()> repaint,
                           std::shared_ptr<std::atomic<bool>> cancel, EditorServices services);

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
void scroll_capture_thread(ScreenRect region, ScrollHandoff handoff, EditorServices services, OverlayServices shell);

}  // namespace veltrane
