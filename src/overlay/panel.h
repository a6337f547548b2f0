#pragma once
// The panels the editor shows in place of its toolbars (uploading, the link, failures, the
// sign-in, the text that was read), what the workers behind them hand back, and the choices a
// panel makes in a frame.
//
//   Worker outcomes  what the upload and the text reading deliver
//   Panels           one struct per panel, and OverlayPanel, the one shown
//   PanelOutcome     the choices of the panel shown in a frame
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/result_slot.h"
#include "service/signin.h"
#include "service/upload.h"

namespace veltrane {

// ---- Worker outcomes -----------------------------------------------------------------------------

// What the text reading found.
struct TextReading {
    std::string text;
    std::vector<std::string> qr_codes;
    bool operator==(const TextReading&) const = default;
};

// An error a worker hands back: its message without causes.
struct WorkerError {
    std::string message;
    bool operator==(const WorkerError&) const = default;
};

// The upload worker's outcome: the link (and whether the clipboard took it) or the error.
struct UploadDelivery {
    UploadResult result;
    bool link_copied = false;
    bool operator==(const UploadDelivery&) const = default;
};
using UploadOutcome = std::variant<UploadDelivery, WorkerError>;

// The text reading's outcome; `copied` says whether the clipboard took the text to copy.
struct ReadingDelivery {
    TextReading reading;
    bool copied = false;
    bool operator==(const ReadingDelivery&) const = default;
};
using ReadingOutcome = std::variant<ReadingDelivery, WorkerError>;

// ---- Panels --------------------------------------------------------------------------------------

// Where a failure came from; it decides the failure panel's title.
enum class FailureSource { Upload, ReadText, Save, Pin };

// A sign-in under way: its cancel flag and the worker's reports.
struct RunningSignIn {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<Receiver<SignInProgress>> progress;
    std::optional<SignInWaiting> waiting;  // the latest Waiting report; none while opening the page
};

namespace panel {
struct Editing {};
struct Uploading {
    SharedSlot<UploadOutcome> slot;
};
struct Uploaded {
    std::string url;
    bool quick = false;
    bool link_copied = false;
};
struct QuickLinkNote {};
struct Failed {
    std::string message;
    FailureSource source = FailureSource::Upload;
};
struct SignInPrompt {
    std::optional<RunningSignIn> running;
    std::optional<std::string> message;
};
struct ReadingText {
    SharedSlot<ReadingOutcome> slot;
};
struct TextResult {
    std::string text;  // edited in place by the panel
    std::vector<std::string> qr_codes;
    bool copied = false;  // the clipboard took the text to copy
};
}  // namespace panel

using OverlayPanel = std::variant<panel::Editing, panel::Uploading, panel::Uploaded, panel::QuickLinkNote, panel::Failed,
                                  panel::SignInPrompt, panel::ReadingText, panel::TextResult>;

// ---- PanelOutcome --------------------------------------------------------------------------------

// Set by the panel shown in a frame; applied after it was drawn, in this order.
struct PanelOutcome {
    bool close_panel = false;
    bool upload_quick_link = false;
    bool note_understood = false;
    bool show_sign_in = false;
    bool start_sign_in = false;
    bool back_to_prompt = false;
};

}  // namespace veltrane
