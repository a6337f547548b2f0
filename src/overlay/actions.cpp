// The overlay's actions, workers, worker intake and panel choices.
//
//   Panels          links, storage messages, failure titles, replacing the panel
//   Closing         the write gate and the window; the history entry and thumbnail window
//   The action      the frame's pending action: copy, save, pin, upload, read text, scroll, undo
//   Worker results  the text reading's, the upload's and the sign-in's outcomes to panels
//   Panel choices   the panel's buttons of the frame
//   Workers         the bodies of the upload, text reading, sign-in and scrolling threads
//   The overlay     the capture source from its picture, and the three calls of its frame
#include "overlay/actions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "capture/history.h"
#include "annotate/render.h"
#include "overlay/final_image.h"
#include "overlay/selection.h"
#include "service/connection.h"
#include "service/signin.h"
#include "service/upload.h"

namespace veltrane {
namespace {

// 259200 seconds are 72 hours of 3600 seconds, so three days. upload_worker adds them to the wall
// clock for the expiry it writes beside a quick link.
constexpr std::chrono::seconds kQuickLinkLife{259200};
constexpr const char* kSignedOutPrompt = "You were signed out. Sign in again to upload.";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

// ---- Panels -------------------------------------------------------------------------------------

bool is_web_link(std::string_view text) { return starts_with(text, "http://") || starts_with(text, "https://"); }

// Plain, case-sensitive substring tests: the wording of the message decides, so a reworded message
// changes both the title and the panel chosen.
bool is_storage_message(std::string_view message) {
    return contains(message, "used all") || contains(message, "plan's limit");
}

// Narrower than is_storage_message: an upload message with only "plan's limit" keeps the ordinary
// failure panel, though failure_title still calls it "Your storage is full".
bool shows_storage_full_panel(const panel::Failed& failed) {
    return failed.source == FailureSource::Upload && contains(failed.message, "used all");
}

std::string failure_title(const panel::Failed& failed) {
    switch (failed.source) {
        case FailureSource::ReadText: return "Couldn't read text";
        case FailureSource::Save: return "Couldn't save the screenshot";
        case FailureSource::Pin: return "Couldn't pin the screenshot";
        // Only uploads go on to the message test below; a failed save whose text happens to
        // contain "used all" keeps its own title.
        case FailureSource::Upload: break;
    }
    return is_storage_message(failed.message) ? "Your storage is full" : "Upload failed";
}

void set_panel(EditorState& ed, OverlayPanel next) {
    // The flag is shared with overlay_signin_worker, which can outlive the panel, so it has to be
    // raised before the assignment below drops the panel's hold on it. Pointers into the old panel
    // are invalid after this call.
    if (auto* prompt = std::get_if<panel::SignInPrompt>(&ed.shown.panel); prompt && prompt->running)
        prompt->running->cancel->store(true);
    ed.shown.panel = std::move(next);
}

// ---- Closing ------------------------------------------------------------------------------------

void close_overlay(ActionContext& ctx) {
    // Uploads still running hold this same gate and make their file writes through it, so it is
    // closed before the window begins to go away.
    ctx.ed.gates.files->close();
    if (ctx.window.close) ctx.window.close();
}

std::optional<std::filesystem::path> spawn_thumbnail(const std::string& png, EditorServices& services,
                                                     OverlayServices& shell) {
    auto path = services.history_add_png(png);
    // Without a history entry there is no file to show, so the thumbnail window is not started
    // either.
    if (!path) return std::nullopt;
    auto config = services.load_config();
    // Settings that cannot be read count as a yes to the thumbnail; only a readable file with the
    // option off suppresses it.
    if ((!config || config->upload.thumbnail) && shell.spawn_self) shell.spawn_self("--thumb", path->string());
    return *path;
}

std::optional<std::filesystem::path> spawn_thumbnail(OverlayApp& app, const std::string& png) {
    return spawn_thumbnail(png, app.editor.services, app.services);
}

// ---- The action ---------------------------------------------------------------------------------

void run_overlay_action(ActionContext& ctx) {
    EditorState& ed = ctx.ed;
    const OverlayAction action = ed.this_frame.action;
    // Cleared before anything runs, because many paths below return early and the action would
    // otherwise run again on the next frame.
    ed.this_frame.action = OverlayAction::None;
    if (action == OverlayAction::None) return;
    // Cancel skips this, since the overlay closes and the label is dropped with it. Undo and Redo
    // do not, so a half-typed label is committed before they run.
    if (action != OverlayAction::Cancel && ed.typing()) commit_text_mark(ed, ctx.map);

    EditorServices& services = ed.services;
    // Copy, Save and Pin take the overlay off the screen first (a large picture takes a while to
    // compose and encode) and bring it back when they cannot finish.
    auto final_png = [&]() -> std::optional<std::pair<Image, std::string>> {
        // Asked before hiding, so a missing selection leaves the window as it is, without a
        // flicker. A source with no ready function counts as ready.
        if (ctx.source.ready && !ctx.source.ready()) return std::nullopt;
        if (ctx.window.hide) ctx.window.hide();
        auto image = ctx.source.compose();
        std::optional<std::string> png;
        if (image) {
            if (auto encoded = services.encode_png(*image)) png = std::move(*encoded);
        }
        // Reached by a failed compose as well as a failed encode; the window comes back, but no
        // failure panel is set.
        if (!png) {
            if (ctx.window.show) ctx.window.show();
            return std::nullopt;
        }
        // Both forms are needed: Save hands the image to save_copy, while the clipboard and the
        // history take the PNG.
        return std::pair{std::move(*image), std::move(*png)};
    };
    auto fail_on_panel = [&](const Error& e, FailureSource where) {
        // final_png has already hidden the window by the time this runs, so it must be shown again
        // for the panel to be seen.
        if (ctx.window.show) ctx.window.show();
        set_panel(ed, panel::Failed{e.full(), where});
    };
    switch (action) {
        case OverlayAction::None: break;
        case OverlayAction::Copy:
        case OverlayAction::Save: {
            auto out = final_png();
            if (!out) return;
            if (action == OverlayAction::Save) {
                // The file comes first, so a failed save returns with the clipboard and the
                // history untouched and the overlay still open.
                if (auto saved = services.save_copy(out->first); !saved) return fail_on_panel(saved.error(), FailureSource::Save);
            }
            if (ctx.shell.set_clipboard_png) (void)ctx.shell.set_clipboard_png(out->second);
            (void)spawn_thumbnail(out->second, services, ctx.shell);
            close_overlay(ctx);
            break;
        }
        case OverlayAction::Pin: {
            auto out = final_png();
            if (!out) return;
            // The new process is given only a path, so the picture must be stored before it
            // starts; that makes a history failure fatal for Pin, unlike for Copy.
            auto stored = services.history_add_png(out->second);
            if (!stored) return fail_on_panel(stored.error(), FailureSource::Pin);
            if (ctx.shell.spawn_self) ctx.shell.spawn_self("--pin", stored->string());
            close_overlay(ctx);
            break;
        }
        case OverlayAction::Upload: start_upload(ctx); break;
        case OverlayAction::ReadText: {
            auto image = ctx.source.crop_job();
            if (!image) return;
            // The slot is shared by the worker, which puts one outcome in, and the panel, from
            // which take_worker_results takes it. If the panel is replaced meanwhile, nobody takes
            // the outcome.
            auto slot = make_slot<ReadingOutcome>();
            OcrJob job{std::move(*image), slot, ctx.window.repaint};
            // The thread can outlive this frame and its context, so it gets its own job, services
            // and shell instead of references into ctx. The lambda is mutable because the job is
            // moved out of it.
            services.run_detached([job = std::move(job), services, shell = ctx.shell]() mutable {
                recognize_text_worker(std::move(job), services, shell);
            });
            set_panel(ed, panel::ReadingText{slot});
            break;
        }
        case OverlayAction::ScrollCapture: {
            auto region = ctx.source.scroll_region ? ctx.source.scroll_region() : std::nullopt;
            // An empty region ends here, before the window is hidden, since nothing on the
            // scrolling path brings the window back.
            if (!region || region->width == 0 || region->height == 0) return;
            // The overlay must be off the screen or it would be part of what is captured.
            if (ctx.window.hide) ctx.window.hide();
            ctx.source.start_scroll(*region);
            break;
        }
        case OverlayAction::Undo:
            // During a drag the request is dropped, not postponed, as the pending action was
            // already reset above.
            if (!ctx.dragging) undo_marks(ed);
            break;
        case OverlayAction::Redo:
            if (!ctx.dragging) redo_marks(ed);
            break;
        case OverlayAction::Cancel: close_overlay(ctx); break;
    }
}

void start_upload(ActionContext& ctx) {
    // Read afresh on each call: after a sign-in, take_worker_results comes here and must see the
    // account that the worker has just saved.
    const Config config = config_or_default(ctx.ed.services.load_config());
    if (is_signed_in(config) || config.quick_note_seen)
        finish_capture(ctx, false);
    else
        set_panel(ctx.ed, panel::QuickLinkNote{});
}

void finish_capture(ActionContext& ctx, bool quick_link) {
    // Gathers the selection, marks and background on this thread; the pixels are worked on later
    // in upload_worker. Without a selection the current panel stays.
    auto image = ctx.source.compose_job();
    if (!image) return;
    auto slot = make_slot<UploadOutcome>();
    UploadJob job{std::move(*image), slot, ctx.window.repaint, quick_link, ctx.ed.gates.files};
    ctx.ed.services.run_detached([job = std::move(job), services = ctx.ed.services, shell = ctx.shell]() mutable {
        upload_worker(std::move(job), services, shell);
    });
    set_panel(ctx.ed, panel::Uploading{slot});
}

// ---- Worker results -----------------------------------------------------------------------------

void take_worker_results(ActionContext& ctx) {
    EditorState& ed = ctx.ed;
    if (auto* reading = std::get_if<panel::ReadingText>(&ed.shown.panel)) {
        auto outcome = reading->slot->take();
        // Nothing delivered yet: the panel stays and the slot is asked again on the next frame.
        if (!outcome) return;
        if (auto* err = std::get_if<WorkerError>(&*outcome)) {
            set_panel(ed, panel::Failed{err->message, FailureSource::ReadText});
        } else {
            auto& done = std::get<ReadingDelivery>(*outcome);
            // The texts are moved out of the local outcome, not out of the panel, so replacing the
            // panel here does not disturb them.
            set_panel(ed, panel::TextResult{std::move(done.reading.text), std::move(done.reading.qr_codes), done.copied});
        }
        return;
    }
    if (auto* uploading = std::get_if<panel::Uploading>(&ed.shown.panel)) {
        auto outcome = uploading->slot->take();
        if (!outcome) return;
        if (auto* err = std::get_if<WorkerError>(&*outcome)) {
            // A lost sign-in is recognised by its wording and leads to the sign-in prompt instead
            // of the failure panel.
            if (contains(err->message, "signed out"))
                set_panel(ed, panel::SignInPrompt{std::nullopt, std::string(kSignedOutPrompt)});
            else
                set_panel(ed, panel::Failed{err->message, FailureSource::Upload});
        } else {
            const auto& done = std::get<UploadDelivery>(*outcome);
            set_panel(ed, panel::Uploaded{done.result.url, done.result.quick, done.link_copied});
        }
        return;
    }
    if (auto* prompt = std::get_if<panel::SignInPrompt>(&ed.shown.panel); prompt && prompt->running) {
        // Drains what has arrived since the last frame, so a waiting report followed by a success
        // is handled in one pass. Both final reports replace the panel that prompt points into,
        // hence their immediate returns.
        while (auto report = prompt->running->progress->try_recv()) {
            if (auto* waiting = std::get_if<SignInWaiting>(&*report)) {
                prompt->running->waiting = *waiting;
            } else if (std::holds_alternative<SignInSignedIn>(*report)) {
                // start_sign_in took the window off the top; both endings put it back and focus
                // it.
                if (ctx.window.set_on_top) ctx.window.set_on_top(true);
                if (ctx.window.focus) ctx.window.focus();
                // Assigned directly because set_panel would raise the cancel flag of a sign-in
                // that succeeded. If start_upload then finds no selection, this fresh prompt is
                // what remains.
                ed.shown.panel = panel::SignInPrompt{};  // the worker has ended
                start_upload(ctx);
                return;
            } else {
                if (ctx.window.set_on_top) ctx.window.set_on_top(true);
                if (ctx.window.focus) ctx.window.focus();
                ed.shown.panel = panel::SignInPrompt{std::nullopt, std::get<SignInError>(*report).message};
                return;
            }
        }
    }
}

// ---- Panel choices ------------------------------------------------------------------------------

void apply_panel_outcome(ActionContext& ctx) {
    EditorState& ed = ctx.ed;
    const PanelOutcome o = ed.this_frame.outcome;
    // The choices are copied and cleared first, so each is applied once even though the calls
    // below change the panel.
    ed.this_frame.outcome = {};
    // The choices are separate tests, not alternatives: with several set, they run in this order
    // and the last panel set wins.
    if (o.close_panel) set_panel(ed, panel::Editing{});
    if (o.upload_quick_link) finish_capture(ctx, true);
    if (o.note_understood) {
        // An unreadable settings file is left alone rather than replaced by the defaults.
        if (ed.services.load_config())
            (void)ed.services.update_config([](Config& c) { c.quick_note_seen = true; });
        // The upload starts even when the settings could not be read or updated; only the record
        // of the note having been seen is lost.
        finish_capture(ctx, false);
    }
    if (o.show_sign_in) set_panel(ed, panel::SignInPrompt{});
    if (o.start_sign_in) {
        // An overlay kept on top would cover the browser page that the worker opens for the
        // sign-in.
        if (ctx.window.set_on_top) ctx.window.set_on_top(false);
        // One flag with two holders: set_panel raises it through the panel, and the worker polls
        // it between its steps.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto [sender, receiver] = make_channel<SignInProgress>(ctx.window.repaint);
        RunningSignIn running{cancel, std::make_shared<Receiver<SignInProgress>>(std::move(receiver)), std::nullopt};
        // Set before the worker starts, which also cancels a sign-in still running in the old
        // panel; the new worker waits for that one to end.
        set_panel(ed, panel::SignInPrompt{std::move(running), std::nullopt});
        ed.services.run_detached([sender = std::move(sender), repaint = ctx.window.repaint, cancel,
                                  services = ed.services]() mutable {
            overlay_signin_worker(std::move(sender), repaint, cancel, services);
        });
    }
    if (o.back_to_prompt) {
        if (ctx.window.set_on_top) ctx.window.set_on_top(true);
        if (ctx.window.focus) ctx.window.focus();
        // Leaving a running sign-in this way cancels it through set_panel.
        set_panel(ed, panel::SignInPrompt{});
    }
}

// ---- Workers ------------------------------------------------------------------------------------

void upload_worker(UploadJob job, EditorServices services, OverlayServices shell) {
    auto deliver = [&](UploadOutcome outcome) {
        // The outcome goes in before the repaint request, so the frame it wakes finds the slot
        // filled.
        job.result->put(std::move(outcome));
        if (job.repaint) job.repaint();
    };
    const std::optional<Image> image = job.image();
    if (!image) return deliver(WorkerError{"couldn't make the image to upload"});
    auto config = services.load_config();
    // Unreadable settings end the upload here, because the account to upload with comes from them.
    if (!config) return deliver(WorkerError{config.error().message()});

    WriteGate& gate = *job.gate;
    // The extra copy is a bonus: its failure is ignored and the upload goes on.
    if (config->upload.also_save) gate.run([&] { (void)services.save_copy(*image); });
    auto png = services.encode_png(*image);
    if (!png) return deliver(WorkerError{png.error().message()});
    // Stays empty when the history entry could not be made or the gate did not run the write; the
    // upload still proceeds, but no link is recorded below.
    std::optional<std::filesystem::path> entry;
    gate.run([&] {
        if (auto added = services.history_add_png(*png)) entry = *added;
    });
    // Runs outside the gate, so a slow network does not hold it.
    auto uploaded = services.upload(*png, config->account, job.quick_link);
    if (!uploaded) return deliver(WorkerError{uploaded.error().message()});
    if (entry) {
        std::optional<SystemTime> expiry;
        // Only quick links expire: one uploaded on the 1st at noon is recorded as ending on the
        // 4th at noon. Other links are written without an expiry.
        if (uploaded->quick) expiry = services.wall_now() + kQuickLinkLife;
        gate.run([&] { write_history_link(*entry, uploaded->url, expiry); });
    }

    // Read again because the settings may have changed during the upload. The link exists by now,
    // so a read failure falls back instead of turning success into an error.
    const Config now_config = config_or_default(services.load_config());
    bool copied = false;
    if (now_config.upload.copy_link && shell.set_clipboard_text)
        copied = shell.set_clipboard_text(uploaded->url).has_value();
    if (now_config.upload.open_in_browser) (void)services.open_url(uploaded->url);
    deliver(UploadDelivery{*uploaded, copied});
}

void recognize_text_worker(OcrJob job, EditorServices services, OverlayServices shell) {
    const std::optional<Image> image = job.image();
    if (!image) {
        job.result->put(WorkerError{"couldn't read the image"});
        if (job.repaint) job.repaint();
        return;
    }
    std::vector<std::string> codes = services.read_qr(*image);
    auto text = services.recognize_text(*image);
    ReadingOutcome outcome;
    // Failed recognition is an error only when no QR code was found either. Recognition that
    // succeeds with empty text is still delivered as a result.
    if (!text && codes.empty()) {
        outcome = WorkerError{text.error().message()};
    } else {
        ReadingDelivery done{TextReading{text ? *text : std::string(), std::move(codes)}, false};
        // Recognised text wins; the codes are copied only when it is empty, one per line, so "a"
        // and "b" become "a", a newline and "b".
        const std::string to_copy = !done.reading.text.empty() ? done.reading.text : join_text(done.reading.qr_codes, "\n");
        if (!to_copy.empty() && shell.set_clipboard_text) done.copied = shell.set_clipboard_text(to_copy).has_value();
        outcome = std::move(done);
    }
    job.result->put(std::move(outcome));
    if (job.repaint) job.repaint();
}

void overlay_signin_worker(Sender<SignInProgress> sender, std::function<void()> repaint,
                           std::shared_ptr<std::atomic<bool>> cancel, EditorServices services) {
    // Static, so every call in the process shares it and a second sign-in blocks on the next line
    // until the first returns.
    static std::mutex one_at_a_time;
    std::lock_guard running(one_at_a_time);
    auto report = [&](SignInProgress message) {
        // After a cancel the panel has moved on, so errors caused by the cancel itself are dropped
        // too.
        if (cancel->load()) return;
        (void)sender.send(std::move(message));
        if (repaint) repaint();
    };
    // The wait for the lock can be long; a sign-in cancelled in the meantime ends before it
    // contacts the server.
    if (cancel->load()) return;

    const Config config = config_or_default(services.load_config());
    // Kept for the whole run, so the token is saved with the server that issued it even if the
    // settings change during the wait.
    const std::string server = config.account.server;
    auto sign_in = services.start_sign_in(server, device_name());
    if (!sign_in) return report(SignInError{sign_in.error().full()});
    if (cancel->load()) return;
    (void)services.open_url(sign_in->verify_url);
    report(SignInWaiting{sign_in->user_code, sign_in->verify_url});

    // Gets the flag itself, not its value, so that a cancel can be noticed during the wait.
    auto approval = services.wait_for_sign_in(server, *sign_in, *cancel);
    if (!approval) return report(SignInError{approval.error().full()});
    if (cancel->load()) return;  // cancelled after the approval: nothing is stored
    // Stored before success is reported, since the report makes the overlay read the settings
    // again and upload with this account.
    if (auto saved = services.save_account(server, approval->token, approval->email); !saved)
        return report(SignInError{saved.error().context("couldn't save the sign-in").full()});
    report(SignInSignedIn{Account{server, approval->token, approval->email}});
}

void scroll_capture_thread(ScreenRect region, ScrollHandoff handoff, EditorServices services, OverlayServices shell) {
    // Gives the window hidden by the action time to leave the screen before the capture.
    handoff.sleep(std::chrono::milliseconds(250));
    auto image = handoff.capture(region);
    if (image) {
        if (auto png = services.encode_png(*image)) {
            if (shell.set_clipboard_png) (void)shell.set_clipboard_png(*png);
            (void)spawn_thumbnail(*png, services, shell);
        }
    } else {
        handoff.message_box(fmt::format("Scrolling capture didn't work: {}", image.error().message()));
    }
    // Ends the whole process, not just this thread, so the clipboard, history and message steps
    // must have finished by here.
    handoff.exit(0);
}

// ---- The overlay --------------------------------------------------------------------------------

CaptureSource capture_source(OverlayApp& app, WindowControl& window) {
    // The functions below refer to app, which must outlive the source; only message_box is copied
    // from the window.
    CaptureSource source;
    source.ready = [&app] { return selection_pixels(app).has_value(); };
    source.compose = [&app] { return compose_background(app); };
    source.crop = [&app] { return crop_selection(app); };
    // The workers cut the selection themselves, under the frozen image's gate.
    auto cut_later = [&app]() -> std::optional<std::function<std::optional<Image>()>> {
        // The selection is fixed now, on the calling thread; changing it afterwards does not
        // affect the job.
        auto pixels = selection_pixels(app);
        if (!pixels) return std::nullopt;
        // Holds a pointer to the screenshot, not a copy of its pixels, so the read below must stay
        // inside the gate, which is kept alive by its own shared pointer.
        return [shot = &*app.screenshot, c = *pixels, gate = app.editor.gates.frozen]() -> std::optional<Image> {
            // Remains empty if the gate does not run the function, and the worker then reports
            // that it has no image.
            std::optional<Image> out;
            gate->run([&] {
                Image crop(c.width, c.height);
                // Copies row by row at four bytes a pixel: a crop 300 wide at y 250 takes 1200
                // bytes from each row, starting with row 250.
                for (std::uint32_t j = 0; j < c.height; ++j)
                    std::memcpy(crop.pixel(0, j), shot->pixel(c.x, c.y + j), std::size_t(c.width) * 4);
                out = std::move(crop);
            });
            return out;
        };
    };
    source.crop_job = [cut_later]() -> std::optional<ImageJob> {
        auto cut = cut_later();
        if (!cut) return std::nullopt;
        return ImageJob(std::move(*cut));
    };
    source.compose_job = [&app, cut_later]() -> std::optional<ImageJob> {
        auto cut = cut_later();
        if (!cut) return std::nullopt;
        const auto pixels = selection_pixels(app);
        // Copied here so that the worker does not read the document while the user goes on editing
        // it.
        std::vector<Annotation> marks;
        marks.reserve(app.editor.document.size());
        // Marks are placed on the full picture, so they are shifted by the crop's corner: with a
        // crop at (400, 250), a point at (500, 300) lands at (100, 50). The selection is known to
        // exist, as cut_later has just found it.
        for (const auto& m : app.editor.document.marks()) marks.push_back(offset_annotation(m, -float(pixels->x), -float(pixels->y)));
        // The longer side of the whole screenshot, not of the crop: 1920 for 1920 by 1080, however
        // small the selection.
        const std::uint32_t reference = std::max(app.screenshot->width, app.screenshot->height);
        const auto preset = app.editor.tools.background_preset;
        return ImageJob([cut = std::move(*cut), marks = std::move(marks), reference, preset]() -> std::optional<Image> {
            // Crop first, then marks, then background: the shifted marks fit only the bare crop. A
            // failure at any stage gives no image at all.
            std::optional<Image> image = cut();
            if (!image) return std::nullopt;
            if (!marks.empty()) {
                auto drawn = render_annotations(*image, marks, reference);
                if (!drawn) return std::nullopt;
                image = std::move(*drawn);
            }
            if (!preset) return image;
            auto framed = compose_on_background(*image, background_preset_at(*preset));
            if (!framed) return std::nullopt;
            return std::move(*framed);
        });
    };
    source.scroll_region = [&app]() -> std::optional<ScreenRect> {
        if (!app.selection) return std::nullopt;
        const double s = app.pixels_per_point();
        const Rect& sel = *app.selection;
        // Clamped because converting a negative or too large double to an unsigned integer is
        // undefined. At scale 1.5, an offset of 100.5 points is 150.75 and becomes pixel 151; a
        // slightly negative offset becomes 0.
        auto px = [](double v) { return std::uint32_t(std::clamp<double>(std::round(v), 0, 4294967295.0)); };
        const std::uint32_t x = px((sel.min.x - app.screen_rect.min.x) * s);
        const std::uint32_t y = px((sel.min.y - app.screen_rect.min.y) * s);
        // Added in 64 bits because a display's origin can be negative: -1920 plus 151 must give
        // -1769, where mixing signed and unsigned 32-bit values would wrap.
        return ScreenRect{std::int32_t(std::int64_t(app.display_origin.x) + x),
                          std::int32_t(std::int64_t(app.display_origin.y) + y), px(sel.width() * s),
                          px(sel.height() * s)};
    };
    // Copies message_box, because the window object passed in is a local of with_context and is
    // gone while the capture thread still runs.
    source.start_scroll = [&app, message_box = window.message_box](ScreenRect region) {
        ScrollHandoff handoff{
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
            [](const ScreenRect& r) {
                // scroll_capture needs a stop flag; nothing raises this one, so the capture ends
                // by itself.
                std::atomic<bool> stop{false};
                return scroll_capture(r, stop);
            },
            [message_box](const std::string& text) {
                if (message_box) message_box(text);
            },
            [](int status) {
                // _exit skips the flushing of stdio and the destructors that a normal exit
                // performs, so buffered output is written out first.
                std::fflush(stdout);
                std::fflush(stderr);
                ::_exit(status);
            }};
        app.editor.services.run_detached([region, handoff, services = app.editor.services, shell = app.services] {
            scroll_capture_thread(region, handoff, services, shell);
        });
    };
    return source;
}

namespace {

template <class F>
void with_context(OverlayApp& app, WindowControl& given, F&& f) {
    // Works on a copy, so the fallbacks do not leak into the caller's object. hide, show and close
    // have no fallback and may stay empty, which is why the actions test them before calling.
    WindowControl window = given;
    const EditorWindowHooks& hooks = app.editor.window_hooks;
    if (!window.repaint) window.repaint = hooks.repaint;
    if (!window.set_on_top) window.set_on_top = hooks.set_on_top;
    if (!window.focus) window.focus = hooks.focus;
    if (!window.message_box) window.message_box = hooks.message_box;
    // Built after the fallbacks are filled in, since it copies message_box at this point.
    CaptureSource source = capture_source(app, window);
    const ImageMap map = app.map();
    // The context refers to the locals map, source and window, so f must not keep it or anything
    // that points into it.
    ActionContext ctx{app.editor, map, source, app.services, window,
                      !std::holds_alternative<drag::None>(app.drag)};
    f(ctx);
}

}  // namespace

void run_action(OverlayApp& app, WindowControl& window) {
    with_context(app, window, [](ActionContext& ctx) { run_overlay_action(ctx); });
}

void take_worker_results(OverlayApp& app, WindowControl& window) {
    // The argument is an ActionContext, so this picks the frame's overload and does not call
    // itself.
    with_context(app, window, [](ActionContext& ctx) { take_worker_results(ctx); });
}

void apply_panel_outcome(OverlayApp& app, WindowControl& window) {
    with_context(app, window, [](ActionContext& ctx) { apply_panel_outcome(ctx); });
}

}  // namespace veltrane
