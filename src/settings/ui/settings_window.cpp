// The settings window: a scrolling column of section cards that saves every change by itself.
#include <imgui.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/windows.h"
#include "autostart/autostart.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/version.h"
#include "config/hotkey.h"
#include "icon/icon.h"
#include "product_ui/theme_setting.h"
#include "service/connection.h"
#include "service/signin.h"
#include "settings/ui/folder_picker.h"
#include "settings/jobs.h"
#include "settings/prtsc.h"
#include "settings/ui/recorder_keys.h"
#include "settings/settings_model.h"
#include "settings/ui/settings_ui.h"
#include "settings/workers.h"
#include "ui_kit/theme.h"
#include "ui_kit/focus.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/wheel.h"
#include "ui_kit/widgets.h"
#include "update/update_install.h"
#include "update/update_note.h"
#include "update/update_system.h"
#include "base/thread.h"

namespace veltrane {

namespace {

using namespace ui;
using namespace settings;

// Counts on the steady clock, so changing the system time does not disturb the delays. Only the
// difference between two readings means anything.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The system's temporary folder.
fs::path temp_folder() {
    // An empty TMPDIR counts as unset.
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

// Rewrites the whole file on every call, so it holds the full trace up to the last recorded value
// even if the program ends abruptly. One decimal is used when decimals is 1 and two for any other
// value: 16.68 and 8.31 become "16.7 8.3". Write errors are ignored.
void write_trace(const char* name, const std::vector<float>& values, int decimals) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ' ';
        text += decimals == 1 ? fmt::format("{:.1f}", values[i]) : fmt::format("{:.2f}", values[i]);
    }
    std::ofstream(temp_folder() / name, std::ios::binary | std::ios::trunc) << text;
}

// Opens an existing folder with the system opener, as an absolute path, without waiting.
void open_folder(const fs::path& folder) {
    std::error_code ec;
    // A missing folder is created first, so Open also works before anything was saved there. The
    // error is not looked at here, because the next line decides by whether a directory exists.
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) return;
    (void)spawn_detached({"xdg-open", absolute.lexically_normal().native()});
}

ImU32 status_colour(StatusLine::Colour c) {
    switch (c) {
    case StatusLine::Colour::Green: return GREEN;
    case StatusLine::Colour::Red: return RED;
    // Grey leaves the switch and shares the return below, which also keeps the function returning
    // a value for anything outside the enum.
    case StatusLine::Colour::Grey: break;
    }
    return grey_text();
}

// The desktop whose Print key can be bound through its own settings. Nothing sets it.
struct DesktopShortcut {
    std::optional<std::string> error;
    bool done = false;
    bool gnome = false;
};

// Holds two copies of the settings. The widgets edit config_, while saved_ is what the window last
// read or wrote, and any difference between them makes save_step write the file. A setting that is
// written at once, such as the theme or a sign-out, must therefore be changed in both copies. Slow
// work runs on detached threads that get copies of what they need and never touch the window. They
// answer through a channel or slot that a frame empties, and use a copied repaint handle to wake
// the window.
class SettingsWindow final : public App {
public:
    explicit SettingsWindow(CreationContext& ctx) : host_(ctx.host), repaint_(ctx.host.repaint_handle()) {
        auto loaded = load_config();
        if (loaded) config_ = *loaded;
        else config_error_ = loaded.error().full();
        // Taken after loading, whether that worked or not, so both copies start equal and just
        // opening the window writes nothing, not even the defaults shown for an unreadable file.
        saved_ = config_;
        open_at_login_ = autostart_enabled();
        hotkey_status_ = read_hotkey_status();
        status_read_at_ = steady_seconds();
        if (std::getenv("VELTRANE_PERF") != nullptr) {
            frame_times_.emplace();
            scroll_offsets_.emplace();
            last_frame_at_ = steady_seconds();
        }
        // The path is kept as text, and updates_card hands it to install_update when the user
        // restarts.
        if (auto ready = ready_update()) update_.staged = std::make_pair(ready->first, ready->second.string());
        previous_version_ = previous_app_version();
    }

    void filter_input(std::vector<Event>& events) override {
        // The wheel goes through the shared smooth scrolling; the window applies the result to
        // its scroll area itself, in whole pixels.
        wheel_.take(events, 1.0f, pending_scroll_);
    }

    // The order matters. Recorder keys and the folder picker come before the body, so their
    // results show in this frame. save_step comes after the body to see the edits just made, and
    // the toast comes last so that a save in this frame is announced at once.
    void frame(Frame& frame) override {
        const double now = steady_seconds();
        // Read here because show_scroll clears pending_scroll_ further down.
        const bool scrolling = pending_scroll_.y != 0 || pending_scroll_.x != 0;
        trace_frame_time(now, scrolling);
        capture_recorder_keys(frame);
        if (now - status_read_at_ > 1.5) {
            hotkey_status_ = read_hotkey_status();
            status_read_at_ = now;
        }
        // Frames otherwise come from input. This one makes sure the hotkey status, which is read
        // again once it is older than 1.5 seconds, also stays fresh while the user does nothing.
        frame.request_frame_in(2.0);
        // The marker is renewed for as long as the recording lasts, and the frame requested below
        // makes that happen without any input.
        if (recording_ && now - marker_written_at_ >= MARKER_REFRESH) {
            write_recording_marker(true);
            marker_written_at_ = now;
        }
        if (recording_) frame.request_frame_in(MARKER_REFRESH);
        pump_folder_picker(frame);

        const Vec2 size = frame.window_size();
        ui::window_body("##settings", ImVec2(size.x, size.y), window_background(), ImVec2(0, 0), [&] { show_scroll(frame, ImVec2(size.x, size.y)); });

        save_step(frame, now);
        draw_toast(frame, now, size);
        if (close_requested_) frame.close();
    }

    bool recording() const { return recording_.has_value(); }

    void on_exit() override {
        // Comes first so that the marker is withdrawn and the keyboard released even when there is
        // nothing to save.
        end_recording();
        // A change made just before closing is written now rather than lost to the delay.
        if (!(settings_to_write(saved_, config_) == saved_)) (void)save_now();
    }

private:
    // ---- Frame pieces ----------------------------------------------------------------------------

    void trace_frame_time(double now, bool scrolling) {
        if (!frame_times_) return;
        // Only scrolling frames are recorded, but the time below is updated on every frame, so
        // each value is the distance to the frame just before: frames at 1.000 and 1.016 seconds
        // give 16.0 milliseconds.
        if (scrolling) frame_times_->push_back(static_cast<float>(std::max(0.0, now - last_frame_at_) * 1000.0));
        last_frame_at_ = now;
        if (!frame_times_->empty() && scrolling) write_trace("veltrane-perf.txt", *frame_times_, 1);
    }

    void capture_recorder_keys(Frame& frame) {
        if (!recording_) return;
        // Losing the focus is looked for in the whole batch before any key is read, so it ends the
        // recording even if a key press came earlier in the same frame.
        for (const Event& e : frame.events()) {
            if (e.kind == Event::Kind::Focus && !e.focused) {
                end_recording();
                return;
            }
        }
        for (const Event& e : frame.events()) {
            if (e.kind != Event::Kind::Key) continue;
            RecorderKey key;
            key.name = recorder_key_name(e.key);
            key.pressed = e.action == Event::Press;
            key.ctrl = (e.mods & GLFW_MOD_CONTROL) != 0;
            key.alt = (e.mods & GLFW_MOD_ALT) != 0;
            key.shift = (e.mods & GLFW_MOD_SHIFT) != 0;
            key.cmd = (e.mods & GLFW_MOD_SUPER) != 0;
            // Events the recorder does not take are passed over and the recording goes on. The
            // first one it takes ends the recording, whatever the outcome is.
            if (!recorder_takes(key)) continue;
            // Copied because end_recording empties recording_, and the outcome still has to reach
            // the right field.
            const Which target = *recording_;
            end_recording();
            const RecorderOutcome outcome = recorder_outcome(key);
            switch (outcome.kind) {
            case RecorderOutcome::Kind::Cancel: break;
            // A refused key leaves the stored shortcut as it was, and only the message under that
            // field changes.
            case RecorderOutcome::Kind::Refused: recorder_message_ = std::make_pair(target, outcome.text); break;
            case RecorderOutcome::Kind::Store:
                recorder_message_.reset();
                (target == Which::Capture ? config_.hotkeys.capture : config_.hotkeys.alternate) = outcome.text;
                break;
            }
            // The recording is over, so the remaining events of this frame must not be read as
            // shortcut keys.
            return;
        }
    }

    // Also called while the other field is recording. The recording then moves over to this field,
    // with the marker renewed and the keyboard still held.
    void start_recording(Which which) {
        recording_ = which;
        write_recording_marker(true);
        marker_written_at_ = steady_seconds();
        // Keys the tray or the desktop have grabbed reach this window while it holds the keyboard.
        if (!keyboard_grabbed_) keyboard_grabbed_ = host_.grab_keyboard();
    }

    // May be called at any time, also when nothing is being recorded: the marker is withdrawn only
    // if there was a recording, and the keyboard is released only if it was grabbed.
    void end_recording() {
        if (recording_) write_recording_marker(false);
        recording_.reset();
        if (keyboard_grabbed_) {
            host_.release_keyboard();
            keyboard_grabbed_ = false;
        }
    }

    void show_scroll(Frame& frame, ImVec2 size) {
        if (pending_scroll_.y != 0 || pending_scroll_.x != 0) {
            // Must come before BeginChild, as it applies to the next window. The wheel distance is
            // subtracted from the offset read in the last frame: 120 with a pending -30 becomes
            // 150, and with a pending 200 it stops at 0. ImGui limits the lower end of the page
            // itself.
            ImGui::SetNextWindowScroll(ImVec2(std::max(0.0f, scroll_.x - pending_scroll_.x),
                                              std::max(0.0f, scroll_.y - pending_scroll_.y)));
            pending_scroll_ = {};
        }
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28.0f, 16.0f));
        // ImGui's own wheel handling is off, since the wheel is applied above and would otherwise
        // count twice. The padding flag is needed because a child without a border ignores
        // WindowPadding.
        ImGui::BeginChild("##settings-scroll", size, false,
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
        // Popped straight after BeginChild, so that the wide padding does not reach windows opened
        // from inside the body.
        ImGui::PopStyleVar();
        gap(8.0f);
        show_body(frame);
        // Has to be read before EndChild, because these calls answer for the current window.
        scroll_ = ImVec2(ImGui::GetScrollX(), ImGui::GetScrollY());
        const float offset = std::clamp(ImGui::GetScrollY(), 0.0f, ImGui::GetScrollMaxY());
        ImGui::EndChild();
        // An offset is added only when it differs from the last one, so frames that stand still
        // leave the trace alone.
        if (scroll_offsets_ && (scroll_offsets_->empty() || scroll_offsets_->back() != offset)) {
            scroll_offsets_->push_back(offset);
            write_trace("veltrane-offsets.txt", *scroll_offsets_, 2);
        }
    }

    // ---- Body ------------------------------------------------------------------------------------

    void show_body(Frame& frame) {
        show_header();
        if (config_error_) {
            gap(8.0f);
            // The error text may run over several lines. The sentence and the error's first line
            // are wrapped as prose, and the rest is drawn as a report.
            report_text("Your settings file couldn't be read, so defaults are shown: " + *config_error_, 13.5f, RED,
                        "banner");
        }
        gap(18.0f);
        // What the workers sent is taken in first, so that the refresh check and the account card
        // below both go by the newest state.
        drain_account_updates(account_, config_, saved_);
        if (account_refresh_due(account_, saved_)) start_account_refresh();

        section("Veltrane Cloud", "Upload screenshots and get short links you can share.", [&] { account_card(); });
        if (!desktop_shortcut_)
            section("Shortcuts", "Work anywhere, even when Veltrane is in the background.", [&] { shortcuts_card(); });
        else
            section("Shortcut", "Take a screenshot from anywhere with PrtSc.", [&] { prtsc_card(); });
        section("After uploading", "What happens when you press Upload.", [&] { after_upload_card(); });
        section("Saving", "Where Save (Ctrl+S) puts your screenshots.", [&] { saving_card(); });
        // Collects a finished job just before the card is drawn, so its result and the end of the
        // spinner show in the same frame.
        claude_job_step();
        section("Claude", "Let Claude take screenshots, annotate and upload them for you.", [&] { claude_card(); });
        section("General", "", [&] { general_card(); });
        update_job_step();
        section("Updates", "", [&] { updates_card(frame); });
    }

    void show_header() {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        // The place is reserved whether or not there is an icon, so the title does not shift when
        // loading it fails.
        ImGui::Dummy(ImVec2(40.0f, 40.0f));
        if (!icon_tried_) {
            // Set before the attempt, so a failed load is not repeated on every frame.
            icon_tried_ = true;
            // Drawn 40 points wide: at least that many pixels.
            const auto side = std::max<std::uint32_t>(WINDOW_ICON_SIZE, static_cast<std::uint32_t>(std::lround(40.0f * ui::pixels_per_point())));
            if (auto icon = app_icon_rgba(side)) icon_.upload(*icon);
        }
        if (!icon_.empty())
            ImGui::GetWindowDrawList()->AddImage(icon_.imgui_id(), start, ImVec2(start.x + 40.0f, start.y + 40.0f));
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
        text_line("Settings", FontFamily::SemiBold, 22.0f, text_colour(), "title");
        text_line(fmt::format("Veltrane {}", APP_VERSION), FontFamily::Regular, 12.5f, muted_text(), "version");
        ImGui::PopStyleVar();
        ImGui::EndGroup();
    }

    // Draws the title and hint above a card around the body. An empty hint takes up no line. The
    // title also serves as the id scope, so two sections must not share one.
    template <class F>
    void section(std::string_view title, std::string_view hint, F&& body) {
        text_line(title, FontFamily::SemiBold, 15.0f, text_colour(), "section");
        if (!hint.empty()) text_line(hint, FontFamily::Regular, 12.5f, muted_text(), "section_hint");
        gap(8.0f);
        // Widget ids come from labels: each section has its own id scope ("Open" is in two).
        ImGui::PushID(title.data(), title.data() + title.size());
        card(body);
        ImGui::PopID();
        gap(22.0f);
    }

    // ---- Account ---------------------------------------------------------------------------------

    void start_account_refresh() {
        auto [tx, rx] = make_channel<AccountUpdate>([r = repaint_] { r.request(); });
        // The window keeps the receiving end and the thread takes the sending end. Putting in a
        // new receiver drops the one before, so at most one account worker at a time can report
        // back.
        account_.rx.emplace(std::move(rx));
        start_detached("account-refresh", [tx = std::move(tx), account = saved_.account]() mutable {
            account_refresh_worker(std::move(tx), Redraw{}, std::move(account));
        });
    }

    void account_card() {
        // The settings:: prefix is needed: inside the class the plain name means this method,
        // while the free function picks the state to show.
        switch (settings::account_card(account_, saved_)) {
        case AccountCard::SignedIn: {
            const std::string title = fmt::format("Signed in as {}", saved_.account.email);
            const std::string hint = signed_in_hint(account_).value_or("");
            const char* label = "Open Veltrane Cloud";
            // menu_row_width counts a button without icon, so room for the icon is added here.
            const float w = std::round(menu_row_width(label) + 22.0f);
            control_row(title, hint, w, 32.0f, [&] {
                if (menu_row(IconKind::Open, label, false, "See, copy and delete your uploads").clicked)
                    (void)open_web_url(service_base_url(saved_.account.server) + "/dashboard");
            });
            gap(4.0f);
            if (link_text("Sign out").clicked) sign_out_clicked();
            break;
        }
        case AccountCard::Waiting: {
            // A copy, because Cancel empties account_.pending while this branch is still drawing,
            // and the page's address is read again further down.
            const PendingSignIn pending = *account_.pending;
            control_row("Approve in your browser", "Check that the page shows the code " + pending.user_code,
                        menu_row_width("Cancel"), 32.0f, [&] {
                            if (menu_row(IconKind::NoIcon, "Cancel", false, "").clicked) {
                                // The shared flag tells the worker to stop. Dropping the receiver
                                // as well means that nothing it still sends reaches the window,
                                // and it makes the Sign in button usable again.
                                if (pending.cancel) pending.cancel->store(true);
                                account_.pending.reset();
                                account_.rx.reset();
                            }
                        });
            gap(2.0f);
            spinner(16.0f);
            ImGui::SameLine();
            text_line("Waiting for you to approve…", FontFamily::Regular, 12.0f, grey_text());
            ImGui::SameLine();
            if (link_text("Open the page again").clicked) (void)open_web_url(pending.verify_url);
            break;
        }
        case AccountCard::SignedOut:
            control_row("Your Veltrane Cloud account", "Without one, links last 3 days.", menu_row_width("Sign in"),
                        32.0f, [&] {
                            // The refresh and the sign-in share one receiver, so the button is
                            // greyed out while either still holds it.
                            if (enabled_button(!account_.rx, "Sign in", true, "Opens your browser").clicked)
                                sign_in_clicked();
                        });
            break;
        }
        if (account_.message) message_line(*account_.message);
    }

    void sign_in_clicked() {
        auto [tx, rx] = make_channel<AccountUpdate>([r = repaint_] { r.request(); });
        account_.rx.emplace(std::move(rx));
        // The outcome of an earlier attempt would otherwise stand under the new one.
        account_.message.reset();
        start_detached("sign-in", [tx = std::move(tx), account = saved_.account]() mutable {
            settings_signin_worker(std::move(tx), Redraw{}, std::move(account), SignInHooks{});
        });
    }

    void sign_out_clicked() {
        // Copied because sign_out also gets a pointer to saved_, and the account in there is
        // overwritten below while its server is still needed.
        const Account account = saved_.account;
        // Dropped before signing out, so that an answer still under way from a refresh or sign-in
        // cannot bring the old account back.
        account_.rx.reset();
        account_.pending.reset();
        std::optional<Error> unreadable;
        if (auto done = sign_out(account, {}, &saved_, &unreadable); !done) {
            account_.message = error_line("Couldn't sign out: " + done.error().full());
            // Both copies of the settings keep the account, so the card goes on showing the user
            // as signed in, with the error below it.
            return;
        }
        if (unreadable) config_error_ = unreadable->full();
        // Both copies get the same account, so save_step does not take the sign-out for an unsaved
        // edit. The server is kept for the next sign-in.
        config_.account = saved_.account = Account{account.server, "", ""};
        account_.info.reset();
        account_.message = success("Signed out.");
    }

    // ---- Shortcuts -------------------------------------------------------------------------------

    void shortcuts_card() {
        shortcut_row(Which::Capture, "Take screenshot", "Main shortcut");
        divider();
        shortcut_row(Which::Alternate, "Alternate shortcut", "Optional — handy if another app takes the first one");
    }

    // Returns a reference into the settings it is given, so the same lookup serves the edited and
    // the saved copy.
    std::string& text_of(Config& c, Which w) { return w == Which::Capture ? c.hotkeys.capture : c.hotkeys.alternate; }

    void shortcut_row(Which which, std::string_view title, std::string_view hint) {
        // A copy, because the link in this row can change the setting while the row is drawn. The
        // row then shows one consistent value until the next frame.
        const std::string current = text_of(config_, which);
        const bool recording_this = recording_ == which;
        ImFont* f = font(FontFamily::Medium, 13.0f);
        // The field takes at most half the row: a hand-edited text of many words ends in "…".
        const float max_field = std::max(90.0f, std::round(ImGui::GetContentRegionAvail().x * 0.5f));
        // Must measure with the font and size that recorder_field draws with, or the words would
        // not fit the field laid out here.
        auto width_of = [&](const std::string& w) { return f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, w.c_str()).x; };
        const std::vector<std::string> words =
            fit_keycaps(recorder_words(hotkey_display_text(current), recording_this), width_of, max_field);
        const float field_w = std::max(std::round(keycap_field_width(words, width_of)), 90.0f);

        std::optional<std::string> link;
        if (!recording_this) {
            if (which == Which::Alternate && !current.empty()) link = "Clear";
            if (which == Which::Capture && offer_default_capture(current)) link = "Use " + hotkey_display_text(DEFAULT_CAPTURE);
        }
        // The field is 34 points high. A link adds a 4-point gap and a 16-point line, which makes
        // 54, so control_row centres the column as a whole.
        const float column_h = 34.0f + (link ? 4.0f + 16.0f : 0.0f);
        ImGui::PushID(which == Which::Capture ? "capture" : "alternate");
        control_row(title, hint, field_w, column_h, [&] {
            recorder_field(which, words, field_w, recording_this);
            if (link) {
                gap(4.0f);
                ImFont* lf = font(FontFamily::Medium, 12.5f);
                const float lw = lf->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, link->c_str()).x;
                // Shifts the link so that it ends at the field's right edge.
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + field_w - lw);
                if (link_text(*link).clicked) {
                    // Only the edited copy changes here. The file follows through save_step, as
                    // with a recorded shortcut.
                    if (which == Which::Alternate) config_.hotkeys.alternate.clear();
                    else config_.hotkeys.capture = std::string(DEFAULT_CAPTURE);
                }
            }
        });
        ImGui::PopID();

        StatusLineInput in;
        in.which = which;
        in.recorder_message = recorder_message_;
        in.recording_this = recording_this;
        in.current = current;
        in.saved = text_of(saved_, which);
        in.status = which == Which::Capture ? hotkey_status_.capture : hotkey_status_.alternate;
        const std::size_t slot = which == Which::Capture ? 0 : 1;
        // The status comes from a file written by another process. If it does not yet cover this
        // window's last save of the shortcut, it speaks of the earlier one and is dropped. For
        // TRAY_ANSWER_SECONDS after that save the line counts as waiting for an answer. The first
        // test compares file times, the second elapsed time on the steady clock.
        if (!status_is_current(hotkey_status_.written, shortcut_saved_at_[slot])) {
            in.status.reset();
            in.awaiting_tray = shortcut_saved_since_[slot] && steady_seconds() - *shortcut_saved_since_[slot] < TRAY_ANSWER_SECONDS;
        }
        const StatusLine line = shortcut_status_line(in);
        if (line.shown) {
            gap(2.0f);
            wrapped_text(line.text, 12.0f, status_colour(line.colour),
                         which == Which::Capture ? "capture_status" : "alternate_status");
        }
    }

    void recorder_field(Which which, const std::vector<std::string>& words, float width, bool recording_this) {
        const char* id = which == Which::Capture ? "recorder-capture" : "recorder-alternate";
        // A single | on purpose: both sides have to run on every frame. With || a mouse click
        // would skip focusable_item for that frame.
        const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, 34.0f)) | focusable_item(id, 8.0f);
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(mn, mx, themed(rgb(0x000000, 8), rgb(0xFFFFFF, 10)), 8.0f);
        const ImU32 outline = recording_this ? RED
                              : hovered      ? themed(rgb(0xA1A1AA), rgb(0x52525B))
                                             : themed(rgb(0xE4E4E7), rgb(0x27272A));
        dl->AddRect(mn, mx, outline, 8.0f, 0, 1.0f);
        ImFont* f = font(FontFamily::Medium, 13.0f);
        float group = 0;
        std::vector<float> widths;
        for (const auto& w : words) {
            widths.push_back(f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, w.c_str()).x);
            group += widths.back() + 16.0f;
        }
        // Adds the gaps between the boxes, one fewer than there are words, so words must not be
        // empty. Widths of 30 and 10 give boxes of 46 and 26 and a group of 76, which starts 7
        // points into a field 90 wide.
        group += 4.0f * static_cast<float>(words.size() - 1);
        float x = std::round(mn.x + (width - group) * 0.5f);
        const float cy = (mn.y + mx.y) * 0.5f;
        // Text shown while recording and the "Not set" placeholder are no keys, so they get no key
        // box behind them.
        const bool plain = recording_this || (words.size() == 1 && words[0] == "Not set");
        for (std::size_t i = 0; i < words.size(); ++i) {
            const float bw = widths[i] + 16.0f;
            const ImVec2 bmin(x, std::round(cy - 11.0f)), bmax(x + bw, std::round(cy + 11.0f));
            ImU32 colour = themed(rgb(0x18181B), rgb(0xF4F4F5));
            if (recording_this) colour = RED;
            else if (plain) colour = grey_text();
            else dl->AddRectFilled(bmin, bmax, themed(rgb(0xE4E4E7), rgb(0x27272A)), 5.0f);
            dl->AddText(f, 13.0f, ImVec2(std::round(x + 8.0f), std::round(cy - 13.0f * 0.6f)), colour, words[i].c_str());
            x += bw + 4.0f;
        }
        std::string shown;
        for (const auto& w : words) shown += (shown.empty() ? "" : "+") + w;
        ui_log_item("recorder", id, shown, mn, mx);
        if (hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            item_tooltip("Click, then press the new shortcut");
        }
        if (clicked) {
            // A refusal from an earlier try goes away as soon as either field is clicked.
            recorder_message_.reset();
            // A click on the field that is recording stops it and keeps the shortcut as it was. A
            // click on the other field moves the recording there.
            if (recording_this) {
                end_recording();
            } else {
                start_recording(which);
            }
        }
    }

    // ---- PrtSc -------------------------------------------------------------------------------------

    void prtsc_card() {
        DesktopShortcut& d = *desktop_shortcut_;
        if (prtsc_job_) {
            if (auto result = prtsc_job_->take()) {
                prtsc_job_.reset();
                d.error = *result;
                if (!*result) d.done = true;
            }
        }
        if (d.done) {
            text_line("✓", FontFamily::Regular, 12.5f, GREEN);
            ImGui::SameLine();
            text_line("PrtSc is set in your desktop's keyboard shortcuts.", FontFamily::Regular, 12.5f, grey_text());
        } else if (d.gnome) {
            text_line("On this desktop, PrtSc has to be added to its keyboard shortcuts first.", FontFamily::Regular,
                      12.5f, grey_text());
            gap(8.0f);
            if (enabled_button(!prtsc_job_, "Use PrtSc for Veltrane", false, "Adds it to your desktop's keyboard shortcuts")
                    .clicked) {
                // gsettings can hang without its daemon: it runs off the window's thread.
                prtsc_job_ = make_slot<std::optional<std::string>>();
                start_detached("print-key", [slot = prtsc_job_, r = repaint_] {
                    slot->put(set_up_gnome_print_key());
                    r.request();
                });
            }
            if (d.error) {
                gap(6.0f);
                text_line(*d.error, FontFamily::Regular, 12.5f, grey_text(), "error");
            }
        } else {
            const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
            const std::string place =
                manual_shortcut_place(desktop && is_valid_utf8(desktop) ? std::string_view(desktop) : "");
            wrapped_text(fmt::format("Add PrtSc in {}, with this command:", place), 12.5f, grey_text());
            gap(6.0f);
            const std::string command = capture_command_line();
            text_line(command, FontFamily::Regular, 12.5f, text_colour(), "command");
            ImGui::SameLine();
            if (menu_row(IconKind::NoIcon, "Copy", false, "Copy the command").clicked)
                ImGui::SetClipboardText(command.c_str());
        }
    }

    // ---- After uploading, Saving, General --------------------------------------------------------

    void after_upload_card() {
        // The rows get the settings by reference and switch them in config_. Nothing is written
        // here: save_step notices the difference at the end of the frame.
        labelled_row("Copy link to clipboard", "Ready to paste into Slack, email or a ticket", config_.upload.copy_link);
        divider();
        labelled_row("Open link in browser", "See the uploaded image right away", config_.upload.open_in_browser);
        divider();
        labelled_row("Also save a copy to disk", "Keeps a PNG in your screenshots folder too", config_.upload.also_save);
        divider();
        labelled_row("Show a thumbnail after each capture",
                     "A small preview in the corner: pin it, open it, or find it later in Recent screenshots",
                     config_.upload.thumbnail);
    }

    void saving_card() {
        // The folder in effect, whether chosen or default. The field, the picker and Open all use
        // this value, so they agree.
        const fs::path shown = default_save_folder(config_.save.folder);
        const float avail = ImGui::GetContentRegionAvail().x;
        const float open_w = menu_row_width("Open"), change_w = menu_row_width("Change…");
        // The field takes what the two buttons and the two spacings leave: of 500 points, buttons
        // of 60 and 90 with a spacing of 8 leave 334. It never goes below 40.
        const float field_w = std::max(40.0f, avail - open_w - change_w - 2.0f * ImGui::GetStyle().ItemSpacing.x);
        // The path field.
        {
            const ImVec2 mn = ImGui::GetCursorScreenPos();
            const ImVec2 mx(mn.x + field_w, mn.y + 32.0f);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(mn, mx, themed(rgb(0x000000, 8), rgb(0xFFFFFF, 10)), 8.0f);
            dl->AddRect(mn, mx, card_stroke(), 8.0f, 0, 1.0f);
            ImFont* f = font(FontFamily::Regular, 13.0f);
            // The text starts 10 points inside the frame, so 10 are kept free on either side.
            const std::string text = fit_text(f, 13.0f, shown.native(), field_w - 20.0f);
            const ImVec2 ts = f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, text.c_str());
            dl->AddText(f, 13.0f, ImVec2(mn.x + 10.0f, std::round(mn.y + (32.0f - ts.y) * 0.5f)), text_colour(),
                        text.c_str());
            ui_log_item("folder_path", "folder", text, mn, mx);
            // The field is painted straight to the draw list, which ImGui's layout does not
            // notice. This reserves its place so that the buttons land beside it.
            ImGui::Dummy(ImVec2(field_w, 32.0f));
        }
        ImGui::SameLine();
        if (menu_row(IconKind::NoIcon, "Change…", false, "").clicked) {
            if (!picker_.open(shown)) toast_ = {"Couldn't show the folder picker", steady_seconds()};
        }
        ImGui::SameLine();
        if (menu_row(IconKind::NoIcon, "Open", false, "Show in folder").clicked) open_folder(shown);
        // The link is offered only when a folder of the user's own is set. Clearing the setting
        // brings the default back, rather than storing the default's path.
        if (!config_.save.folder.empty()) {
            if (link_text("Reset to " + home_shortened(default_save_folder(""))).clicked) config_.save.folder.clear();
        }
    }

    void pump_folder_picker(Frame& frame) {
        if (!picker_.is_open()) return;
        // The picker is polled, not waited for, so the window keeps drawing. Frames are requested
        // 30 times a second because no input may arrive here while the picker has the focus.
        frame.request_frame_in(1.0 / 30.0);
        auto outcome = picker_.pump();
        // Still open, or closed without a choice: the folder stays as it is.
        if (!outcome || !outcome->picked) return;
        // A name that is not UTF-8 cannot be stored as it is; it is refused rather than changed.
        if (!is_valid_utf8(outcome->path)) {
            toast_ = {"Couldn't use that folder: its name isn't UTF-8 text", steady_seconds()};
            return;
        }
        config_.save.folder = outcome->path;
    }

    void general_card() {
        // Read from saved_, as choose_theme writes at once. The mark moves only when the theme is
        // really in the file.
        const std::string current = theme_choice_text(saved_.appearance.theme);
        // The 12 points are the two gaps of 6 between the three buttons and have to match the item
        // spacing set below.
        const float w = menu_row_width("Dark") + menu_row_width("Light") + menu_row_width("System") + 12.0f;
        std::optional<std::string> picked;
        control_row("Appearance", "For every Veltrane window", w, 32.0f, [&] {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, ImGui::GetStyle().ItemSpacing.y));
            const std::pair<const char*, const char*> choices[] = {{"Dark", "dark"}, {"Light", "light"}, {"System", "system"}};
            bool first = true;
            for (const auto& [label, value] : choices) {
                if (!first) ImGui::SameLine();
                first = false;
                if (menu_row(IconKind::NoIcon, label, current == value, "").clicked) picked = value;
                if (current == value) ui_log_last_item("selected", label, label);
            }
            ImGui::PopStyleVar();
        });
        // Applied after the row is finished, so that all three buttons are drawn in the same theme
        // and with the same selection.
        if (picked) choose_theme(*picked);
        divider();
        // The row switches a copy. open_at_login_ follows only if the system accepted the change,
        // so after a failure the switch goes back by itself in the next frame. This setting is not
        // part of the config and does not pass through save_step.
        bool login = open_at_login_;
        labelled_row("Open at login", "Keep Veltrane ready in the menu bar after you log in", login);
        if (login != open_at_login_) {
            if (auto set = set_autostart(login); set) {
                open_at_login_ = login;
                general_message_.reset();
            } else {
                general_message_ = set.error().full();
            }
        }
        if (general_message_) text_line(*general_message_, FontFamily::Regular, 12.0f, RED, "error");
        divider();
        control_row("Settings file", "For advanced edits", 40.0f, 16.0f, [&] {
            ImFont* lf = font(FontFamily::Medium, 12.5f);
            const float lw = lf->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, "Open").x;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 40.0f - lw);
            if (link_text("Open").clicked) {
                // The opener waits for xdg-open; it runs off the window's thread.
                start_detached("open-config", [] { (void)open_config_file(); });
            }
        });
    }

    void choose_theme(const std::string& choice) {
        // Applied before the file is written, so the windows change without waiting for the disk.
        // Any text other than "dark" or "light" means the system's theme.
        apply_theme_choice(choice == "dark" ? ThemeChoice::Dark : choice == "light" ? ThemeChoice::Light : ThemeChoice::System);
        // Over a file that cannot be read, the theme goes into what the window last saved rather
        // than into the defaults (which would sign the user out and drop the shortcuts).
        std::optional<Error> unreadable;
        // Only the theme is written. Other edits still waiting in config_ keep to their own delay
        // and are saved by save_step.
        auto written = update_config_over(saved_, [&](Config& c) { c.appearance.theme = choice; }, &unreadable);
        if (!written) {
            toast_ = {"Couldn't save: " + written.error().full(), steady_seconds()};
            return;
        }
        if (unreadable) config_error_ = unreadable->full();
        // Set in both copies, so the finished write does not show up as a change to save.
        saved_.appearance.theme = config_.appearance.theme = choice;
    }

    // ---- Claude Code -----------------------------------------------------------------------------

    void start_claude_job(bool connect) {
        // The slot is shared by the window and the thread, so the thread can finish even if the
        // window is gone by then. A slot that is not null also stands for a running job.
        claude_job_ = make_slot<ClaudeJobResult>();
        start_detached("claude-connect", [job = claude_job_, r = repaint_, connect] {
            claude_connect_worker(job, [r] { r.request(); }, connect);
        });
    }

    void claude_job_step() {
        // As long as no registration is known and no job is running, one is started with connect
        // false, which first happens when the window opens. The button starts the same job with
        // connect true.
        if (!claude_.registration && !claude_job_) start_claude_job(false);
        if (!claude_job_) return;
        if (auto result = claude_job_->take()) {
            // Let go before the result is applied, so the card drawn next already counts the job
            // as finished.
            claude_job_.reset();
            apply_claude_result(claude_, *result);
        }
    }

    void claude_card() {
        const ClaudeView v = claude_view(claude_, claude_job_ != nullptr);
        control_row("Claude Code", "Adds Veltrane's tools to every new Claude Code session", menu_row_width(v.button_label),
                    32.0f, [&] {
                        if (enabled_button(v.button_enabled, v.button_label, v.button_primary, "").clicked) {
                            // The last outcome is cleared, so it does not stand beside the spinner
                            // of the new attempt.
                            claude_.message.reset();
                            start_claude_job(true);
                        }
                    });
        gap(2.0f);
        if (claude_job_) {
            spinner(16.0f);
            ImGui::SameLine();
        }
        const ImU32 colour = v.colour == ClaudeView::Colour::Green ? GREEN : v.colour == ClaudeView::Colour::Red ? RED : grey_text();
        text_line(v.status_text, FontFamily::Regular, 12.0f, colour, "claude_status");
        if (v.other_location_note) wrapped_text(*v.other_location_note, 12.0f, grey_text());
        if (claude_.message) message_line(*claude_.message);
    }

    // ---- Updates ---------------------------------------------------------------------------------

    void update_job_step() {
        if (!update_job_) return;
        if (auto result = update_job_->take()) {
            update_job_.reset();
            apply_update_result(update_, *result);
        }
    }

    void updates_card(Frame& frame) {
        const bool checking = update_job_ != nullptr;
        const std::string hint = update_hint(update_, checking);
        const std::string label = fmt::format("Veltrane {}", APP_VERSION);
        if (update_.staged) {
            control_row(label, hint, menu_row_width("Restart to update"), 32.0f, [&] {
                if (menu_row(IconKind::NoIcon, "Restart to update", true, "").clicked) {
                    // The window closes only if the installation was started without error.
                    // Otherwise it stays open and shows the error below the rows.
                    if (auto done = install_update(update_.staged->second, true, app_update_system()); done) frame.close();
                    else update_.message = error_line(done.error().full());
                }
            });
        } else {
            const float bw = menu_row_width("Check for updates");
            // Room for the spinner, a little wider than its 16 points: 16 × 100 / 90 is about
            // 17.8, and with a spacing of 8 the row reserves 25.8 points more. When nothing is
            // running the button alone sits at the edge.
            const float sw = checking ? 16.0f * 100.0f / 90.0f + ImGui::GetStyle().ItemSpacing.x : 0.0f;
            // Laid out from the right edge: the spinner there while checking, the button to its left.
            control_row(label, hint, bw + sw, 32.0f, [&] {
                // Greyed out while a job runs, so a second click cannot replace the slot the
                // running job answers into.
                if (enabled_button(!checking, "Check for updates", false, "").clicked) {
                    update_.message.reset();
                    update_job_ = make_slot<UpdateJobResult>();
                    start_detached("update-install", [job = update_job_, r = repaint_] {
                        install_update_worker(job, [r] { r.request(); });
                    });
                }
                if (checking) {
                    // Centred in a column as tall as the button, so the row keeps its height.
                    ImGui::SameLine();
                    ImGui::BeginGroup();
                    // Without spacing the column adds up to 8 + 16 + 8 = 32 points, the button's
                    // height.
                    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
                    ImGui::Dummy(ImVec2(1.0f, 8.0f));
                    spinner(16.0f);
                    ImGui::Dummy(ImVec2(1.0f, 8.0f));
                    ImGui::PopStyleVar();
                    ImGui::EndGroup();
                }
            });
        }
        divider();
        labelled_row("Update automatically", "Downloads new versions quietly and installs them when Veltrane restarts",
                     config_.updates.automatic);
        if (previous_version_) {
            divider();
            control_row(fmt::format("Go back to {}", *previous_version_), "If something isn't working in this version",
                        menu_row_width("Go back"), 32.0f, [&] {
                            if (menu_row(IconKind::NoIcon, "Go back", false, "").clicked) {
                                if (auto done = go_back_to_previous(app_update_system()); done) frame.close();
                                else update_.message = error_line(done.error().full());
                            }
                        });
        }
        if (update_.message) message_line(*update_.message);
    }

    // ---- Saving and the toast ------------------------------------------------------------------

    // Writes the window's changes over the file as it is now; true on success.
    bool save_now() {
        // Worked out before saving, because it is compared below with the old saved_, which is
        // then overwritten.
        const Config writing = settings_to_write(saved_, config_);
        auto written = save_settings_changes(saved_, config_);
        if (!written) {
            toast_ = {"Couldn't save: " + written.error().full(), steady_seconds()};
            // config_ keeps the edits and saved_ stays as it was, so the difference remains and
            // save_step goes on seeing it.
            return false;
        }
        const auto stamp = config_modified_time();
        const double now = steady_seconds();
        // Only a shortcut that really changed gets a new stamp, so the status of the other one
        // stays valid. This has to happen before saved_ is replaced below.
        if (writing.hotkeys.capture != saved_.hotkeys.capture) shortcut_saved_at_[0] = stamp, shortcut_saved_since_[0] = now;
        if (writing.hotkeys.alternate != saved_.hotkeys.alternate)
            shortcut_saved_at_[1] = stamp, shortcut_saved_since_[1] = now;
        // Both copies take over what is now in the file, which can include changes made to it from
        // outside since the last read. With the copies equal, no further save is due.
        config_ = saved_ = written->written;
        // A file that broke while the window was open was replaced by the window's view; the
        // banner says why (its text is kept as ".bad"). A banner stays for the window's life.
        if (written->unreadable) config_error_ = written->unreadable->full();
        toast_ = {"Saved", steady_seconds()};
        return true;
    }

    void save_step(Frame& frame, double now) {
        // save_tick decides from the difference between the copies, a running recording and the
        // time. It moves on only when a frame calls it, so while it waits a frame is requested to
        // let the delay run out without input.
        switch (save_tick(save_timer_, !(config_ == saved_), recording_.has_value(), now)) {
        case SaveAction::None: break;
        case SaveAction::Wait: frame.request_frame_in(SAVE_POLL); break;
        case SaveAction::Save:
            (void)save_now();
            frame.request_frame_in(SAVE_POLL);
            break;
        }
    }

    void draw_toast(Frame& frame, double now, Vec2 size) {
        if (!toast_) return;
        // now was read at the start of the frame, but a toast may have been set later in the same
        // frame. Its age would then be slightly negative, so it is held at 0.
        const double age = std::max(0.0, now - toast_->second);
        if (age >= TOAST_SECONDS) return;
        // The wording decides the look: a text that starts with "Couldn't" is shown as a failure,
        // any other gets a check mark. New failure messages have to start the same way.
        const std::string text = starts_with(toast_->first, "Couldn't") ? toast_->first : "✓  " + toast_->first;
        hint_pill(ImGui::GetForegroundDrawList(), PillAlign{HAlign::Centre, VAlign::Bottom}, text,
                  font(FontFamily::Medium, 12.5f), ImVec2(size.x * 0.5f, size.y - 18.0f));
        // Asks for the next frame in 0.2 seconds, or sooner if the toast has less time left, so
        // that it disappears on time without input.
        frame.request_frame_in(std::min(0.2, TOAST_SECONDS - age));
    }

    // Only a reference, so the host has to outlive the window.
    Host& host_;
    RepaintHandle repaint_;
    Config config_, saved_;
    std::optional<std::string> config_error_;
    bool open_at_login_ = false;
    HotkeyStatus hotkey_status_;
    double status_read_at_ = 0;
    // The field being recorded, empty when none is. Change it through start_recording and
    // end_recording, which keep the marker and the keyboard grab in step with it.
    std::optional<Which> recording_;
    std::optional<std::pair<Which, std::string>> recorder_message_;
    double marker_written_at_ = 0;
    bool keyboard_grabbed_ = false;
    // Slot 0 belongs to the main shortcut and slot 1 to the alternate. These are the config file's
    // modification times, to be compared with the time in the status file. Empty until this window
    // has saved that shortcut.
    std::array<std::optional<FileTime>, 2> shortcut_saved_at_;
    std::array<std::optional<double>, 2> shortcut_saved_since_;  // steady clock
    AccountState account_;
    ClaudeState claude_;
    SharedSlot<ClaudeJobResult> claude_job_;
    UpdateState update_;
    SharedSlot<UpdateJobResult> update_job_;
    std::optional<std::string> previous_version_;
    std::optional<std::string> general_message_;
    std::optional<DesktopShortcut> desktop_shortcut_;
    SharedSlot<std::optional<std::string>> prtsc_job_;
    // The text and the steady time at which it was set. It is not cleared when it expires:
    // draw_toast simply stops drawing it, and a newer toast replaces it.
    std::optional<std::pair<std::string, double>> toast_;
    SaveTimer save_timer_;
    Texture icon_;
    bool icon_tried_ = false;
    WheelScroller wheel_;
    // Wheel distance gathered by filter_input and not applied yet. show_scroll uses it up and sets
    // it back to zero.
    Vec2 pending_scroll_;
    ImVec2 scroll_{0, 0};
    // Filled only when VELTRANE_PERF is set. While it is empty, no frame times are kept or
    // written.
    std::optional<std::vector<float>> frame_times_;
    double last_frame_at_ = 0;
    std::optional<std::vector<float>> scroll_offsets_;
    FolderPicker picker_;
    bool close_requested_ = false;
};

}  // namespace

std::unique_ptr<ui::App> create_settings_window(ui::CreationContext& ctx) {
    ui::setup_window_style(ctx, ui::chosen_theme());
    auto window = std::make_unique<SettingsWindow>(ctx);
    // While a shortcut is recorded every key is the recorder's.
    ui::enable_keyboard_navigation(ctx.host, [w = window.get()] { return w->recording(); });
    return window;
}

}  // namespace veltrane
