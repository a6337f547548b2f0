// The overlay's actions, workers, worker intake and panel choices.
#include "overlay/actions.h"

#include <unistd.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "base/process.h"
#include "base/text.h"
#include "capture/history.h"
#include "capture/screenshot.h"
#include "image/codec.h"
#include "platform/clipboard.h"
#include "service/connection.h"
#include "service/signin.h"
#include "service/upload.h"
#include "textread/textread.h"

namespace veltrane {
namespace {

constexpr std::chrono::seconds kQuickLinkLife{259200};
constexpr const char* kSignedOutPrompt = "You were signed out. Sign in again to upload.";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Starts this program again by its resolved path; test builds log the arguments.
void spawn_self_default(std::string_view flag, const std::optional<std::string>& path) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    std::vector<std::string> argv{exe.string(), std::string(flag)};
    if (path) argv.push_back(*path);
    if (const char* log = std::getenv("VELTRANE_TEST_SPAWN_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app);
        out << flag << (path ? " " + *path : std::string()) << "\n";
    }
    (void)spawn_detached(argv);
}

std::string join_lines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "\n";
        out += parts[i];
    }
    return out;
}

}  // namespace

OverlayServices OverlayServices::system() {
    OverlayServices s;
    s.load_config = [] { return veltrane::load_config(); };
    s.update_config = [](const std::function<void(Config&)>& change) -> Status {
        auto r = veltrane::update_config(change);
        if (!r) return fail(r.error());
        return {};
    };
    s.clipboard_png = [](std::string png) { return clipboard_set_png(std::move(png)); };
    s.clipboard_text = [](std::string text) { return clipboard_set_text(std::move(text)); };
    s.open_url = [](const std::string& url) -> Status {
        if (!is_web_link(url)) return failf("refusing to open {}: not a web address", url);
        return spawn_detached({"xdg-open", url});
    };
    s.open_config_file = [] { return veltrane::open_config_file(); };
    s.encode_png = [](const Image& image) { return veltrane::encode_png(image); };
    s.history_add = [](const Image& image) { return veltrane::history_add(image); };
    s.save_copy = [](const Image& image) { return save_screenshot_copy(image); };
    s.upload = [](std::string_view png, const Account& account, bool quick) { return upload_png(png, account, quick); };
    s.read_qr = [](const Image& image) { return read_qr_codes(image); };
    s.recognize_text = [](const Image& image) { return veltrane::recognize_text(image); };
    s.spawn_self = spawn_self_default;
    s.run_detached = [](std::function<void()> body) {
        try {
            std::thread(std::move(body)).detach();
        } catch (const std::system_error&) {
            panic("failed to spawn thread");
        }
    };
    s.start_sign_in = [](std::string_view server, std::string_view name) { return start_device_sign_in(server, name); };
    s.wait_for_sign_in = [](std::string_view server, const SignIn& sign_in, const std::atomic<bool>& cancel) {
        return veltrane::wait_for_sign_in(server, sign_in, cancel);
    };
    s.save_account = [](const std::string& server, const std::string& token, const std::string& email) {
        return veltrane::save_account(server, token, email);
    };
    s.now = [] { return std::chrono::system_clock::now(); };
    return s;
}

bool is_web_link(std::string_view text) { return starts_with(text, "http://") || starts_with(text, "https://"); }

bool is_storage_message(std::string_view message) {
    return contains(message, "used all") || contains(message, "plan's limit");
}

bool shows_storage_full_panel(const panel::Failed& failed) {
    return failed.source == FailureSource::Upload && contains(failed.message, "used all");
}

std::string failure_title(const panel::Failed& failed) {
    switch (failed.source) {
        case FailureSource::ReadText: return "Couldn't read text";
        case FailureSource::Save: return "Couldn't save the screenshot";
        case FailureSource::Pin: return "Couldn't pin the screenshot";
        case FailureSource::Upload: break;
    }
    return is_storage_message(failed.message) ? "Your storage is full" : "Upload failed";
}

void set_panel(EditorState& ed, OverlayPanel next) {
    if (auto* prompt = std::get_if<panel::SignInPrompt>(&ed.panel); prompt && prompt->running)
        prompt->running->cancel->store(true);
    ed.panel = std::move(next);
}

void close_overlay(ActionContext& ctx) {
    ctx.ed.write_gate->close();
    if (ctx.window.close) ctx.window.close();
}

std::optional<std::filesystem::path> spawn_thumbnail(const Image& image, OverlayServices& services) {
    auto path = services.history_add(image);
    if (!path) return std::nullopt;
    auto config = services.load_config();
    if (!config || config->upload.thumbnail) services.spawn_self("--thumb", path->string());
    return *path;
}

void run_overlay_action(ActionContext& ctx) {
    EditorState& ed = ctx.ed;
    const OverlayAction action = ed.action;
    ed.action = OverlayAction::None;
    if (action == OverlayAction::None) return;
    if (action != OverlayAction::Cancel && ed.typing()) commit_text_mark(ed, ctx.map);

    auto copy_image = [&](const Image& image) {
        if (auto png = ctx.services.encode_png(image)) (void)ctx.services.clipboard_png(std::move(*png));
    };
    switch (action) {
        case OverlayAction::None: break;
        case OverlayAction::Copy: {
            auto image = ctx.source.compose();
            if (!image) return;
            copy_image(*image);
            (void)spawn_thumbnail(*image, ctx.services);
            close_overlay(ctx);
            break;
        }
        case OverlayAction::Save: {
            auto image = ctx.source.compose();
            if (!image) return;
            auto saved = ctx.services.save_copy(*image);
            if (!saved) {
                set_panel(ed, panel::Failed{saved.error().full(), FailureSource::Save});
                return;
            }
            copy_image(*image);
            (void)spawn_thumbnail(*image, ctx.services);
            close_overlay(ctx);
            break;
        }
        case OverlayAction::Pin: {
            auto image = ctx.source.compose();
            if (!image) return;
            auto stored = ctx.services.history_add(*image);
            if (!stored) {
                set_panel(ed, panel::Failed{stored.error().full(), FailureSource::Pin});
                return;
            }
            ctx.services.spawn_self("--pin", stored->string());
            close_overlay(ctx);
            break;
        }
        case OverlayAction::Upload: start_upload(ctx); break;
        case OverlayAction::ReadText: {
            auto image = ctx.source.crop();
            if (!image) return;
            auto slot = make_slot<ReadingOutcome>();
            OcrJob job{std::move(*image), slot, ctx.window.repaint};
            ctx.services.run_detached(
                [job = std::move(job), services = ctx.services]() mutable { recognize_text_worker(std::move(job), services); });
            set_panel(ed, panel::ReadingText{slot});
            break;
        }
        case OverlayAction::ScrollCapture: {
            auto region = ctx.source.scroll_region ? ctx.source.scroll_region() : std::nullopt;
            if (!region || region->width == 0 || region->height == 0) return;
            if (ctx.window.hide) ctx.window.hide();
            ctx.source.start_scroll(*region);
            break;
        }
        case OverlayAction::Undo:
            if (!ctx.dragging) undo_marks(ed);
            break;
        case OverlayAction::Redo:
            if (!ctx.dragging) redo_marks(ed);
            break;
        case OverlayAction::Cancel: close_overlay(ctx); break;
    }
}

void start_upload(ActionContext& ctx) {
    const Config config = config_or_default(ctx.services.load_config());
    if (is_signed_in(config) || config.quick_note_seen)
        finish_capture(ctx, false);
    else
        set_panel(ctx.ed, panel::QuickLinkNote{});
}

void finish_capture(ActionContext& ctx, bool quick_link) {
    auto image = ctx.source.compose();
    if (!image) return;
    auto slot = make_slot<UploadOutcome>();
    UploadJob job{std::move(*image), slot, ctx.window.repaint, quick_link, ctx.ed.write_gate};
    ctx.services.run_detached(
        [job = std::move(job), services = ctx.services]() mutable { upload_worker(std::move(job), services); });
    set_panel(ctx.ed, panel::Uploading{slot});
}

void take_worker_results(ActionContext& ctx) {
    EditorState& ed = ctx.ed;
    if (auto* reading = std::get_if<panel::ReadingText>(&ed.panel)) {
        auto outcome = reading->slot->take();
        if (!outcome) return;
        if (auto* err = std::get_if<WorkerError>(&*outcome)) {
            set_panel(ed, panel::Failed{err->message, FailureSource::ReadText});
        } else {
            auto& done = std::get<ReadingDelivery>(*outcome);
            set_panel(ed, panel::TextResult{std::move(done.reading.text), std::move(done.reading.qr_codes), done.copied});
        }
        return;
    }
    if (auto* uploading = std::get_if<panel::Uploading>(&ed.panel)) {
        auto outcome = uploading->slot->take();
        if (!outcome) return;
        if (auto* err = std::get_if<WorkerError>(&*outcome)) {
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
    if (auto* prompt = std::get_if<panel::SignInPrompt>(&ed.panel); prompt && prompt->running) {
        while (auto report = prompt->running->progress->try_recv()) {
            if (auto* waiting = std::get_if<SignInWaiting>(&*report)) {
                prompt->running->waiting = *waiting;
            } else if (std::holds_alternative<SignInSignedIn>(*report)) {
                if (ctx.window.set_on_top) ctx.window.set_on_top(true);
                if (ctx.window.focus) ctx.window.focus();
                ed.panel = panel::SignInPrompt{};  // the worker has ended
                start_upload(ctx);
                return;
            } else {
                if (ctx.window.set_on_top) ctx.window.set_on_top(true);
                if (ctx.window.focus) ctx.window.focus();
                ed.panel = panel::SignInPrompt{std::nullopt, std::get<SignInError>(*report).message};
                return;
            }
        }
    }
}

void apply_panel_outcome(ActionContext& ctx) {
    EditorState& ed = ctx.ed;
    const PanelOutcome o = ed.outcome;
    ed.outcome = {};
    if (o.close_panel) set_panel(ed, panel::Editing{});
    if (o.upload_quick_link) finish_capture(ctx, true);
    if (o.note_understood) {
        // An unreadable settings file is left alone rather than replaced by the defaults.
        if (ctx.services.load_config())
            (void)ctx.services.update_config([](Config& c) { c.quick_note_seen = true; });
        finish_capture(ctx, false);
    }
    if (o.show_sign_in) set_panel(ed, panel::SignInPrompt{});
    if (o.start_sign_in) {
        if (ctx.window.set_on_top) ctx.window.set_on_top(false);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto [sender, receiver] = make_channel<SignInProgress>(ctx.window.repaint);
        RunningSignIn running{cancel, std::make_shared<Receiver<SignInProgress>>(std::move(receiver)), std::nullopt};
        set_panel(ed, panel::SignInPrompt{std::move(running), std::nullopt});
        ctx.services.run_detached([sender = std::move(sender), repaint = ctx.window.repaint, cancel,
                                   services = ctx.services]() mutable {
            overlay_signin_worker(std::move(sender), repaint, cancel, services);
        });
    }
    if (o.back_to_prompt) {
        if (ctx.window.set_on_top) ctx.window.set_on_top(true);
        if (ctx.window.focus) ctx.window.focus();
        set_panel(ed, panel::SignInPrompt{});
    }
}

void upload_worker(UploadJob job, OverlayServices services) {
    auto deliver = [&](UploadOutcome outcome) {
        job.result->put(std::move(outcome));
        if (job.repaint) job.repaint();
    };
    auto config = services.load_config();
    if (!config) return deliver(WorkerError{config.error().message()});

    WriteGate& gate = *job.gate;
    if (config->upload.also_save) gate.run([&] { (void)services.save_copy(job.image); });
    std::optional<std::filesystem::path> entry;
    gate.run([&] {
        if (auto added = services.history_add(job.image)) entry = *added;
    });
    auto png = services.encode_png(job.image);
    if (!png) return deliver(WorkerError{png.error().message()});
    auto uploaded = services.upload(*png, config->account, job.quick_link);
    if (!uploaded) return deliver(WorkerError{uploaded.error().message()});
    if (entry) {
        std::optional<SystemTime> expiry;
        if (uploaded->quick) expiry = services.now() + kQuickLinkLife;
        gate.run([&] { write_history_link(*entry, uploaded->url, expiry); });
    }

    const Config now_config = config_or_default(services.load_config());
    bool copied = false;
    if (now_config.upload.copy_link) copied = services.clipboard_text(uploaded->url).has_value();
    if (now_config.upload.open_in_browser) (void)services.open_url(uploaded->url);
    deliver(UploadDelivery{*uploaded, copied});
}

void recognize_text_worker(OcrJob job, OverlayServices services) {
    std::vector<std::string> codes = services.read_qr(job.image);
    auto text = services.recognize_text(job.image);
    ReadingOutcome outcome;
    if (!text && codes.empty()) {
        outcome = WorkerError{text.error().message()};
    } else {
        ReadingDelivery done{TextReading{text ? *text : std::string(), std::move(codes)}, false};
        const std::string to_copy = !done.reading.text.empty() ? done.reading.text : join_lines(done.reading.qr_codes);
        if (!to_copy.empty()) done.copied = services.clipboard_text(to_copy).has_value();
        outcome = std::move(done);
    }
    job.result->put(std::move(outcome));
    if (job.repaint) job.repaint();
}

void overlay_signin_worker(Sender<SignInProgress> sender, std::function<void()> repaint,
                           std::shared_ptr<std::atomic<bool>> cancel, OverlayServices services) {
    static std::mutex one_at_a_time;
    std::lock_guard running(one_at_a_time);
    auto report = [&](SignInProgress message) {
        if (cancel->load()) return;
        (void)sender.send(std::move(message));
        if (repaint) repaint();
    };
    if (cancel->load()) return;

    const Config config = config_or_default(services.load_config());
    const std::string server = config.account.server;
    auto sign_in = services.start_sign_in(server, device_name());
    if (!sign_in) return report(SignInError{sign_in.error().full()});
    if (cancel->load()) return;
    (void)services.open_url(sign_in->verify_url);
    report(SignInWaiting{sign_in->user_code, sign_in->verify_url});

    auto approval = services.wait_for_sign_in(server, *sign_in, *cancel);
    if (!approval) return report(SignInError{approval.error().full()});
    if (cancel->load()) return;  // cancelled after the approval: nothing is stored
    if (auto saved = services.save_account(server, approval->token, approval->email); !saved)
        return report(SignInError{saved.error().context("couldn't save the sign-in").full()});
    report(SignInSignedIn{Account{server, approval->token, approval->email}});
}

void scroll_capture_thread(ScreenRect region, ScrollHandoff handoff, OverlayServices services) {
    handoff.sleep(std::chrono::milliseconds(250));
    auto image = handoff.capture(region);
    if (image) {
        if (auto png = services.encode_png(*image)) (void)services.clipboard_png(std::move(*png));
        (void)spawn_thumbnail(*image, services);
    } else {
        handoff.message_box(fmt::format("Scrolling capture didn't work: {}", image.error().message()));
    }
    handoff.exit(0);
}

}  // namespace veltrane
