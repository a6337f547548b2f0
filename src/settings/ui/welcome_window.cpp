// The first-run welcome window: how to take a screenshot, signing in, open at login.
#include <imgui.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "app/windows.h"
#include "autostart/autostart.h"
#include "base/text.h"
#include "icon/icon.h"
#include "product_ui/signin_panel.h"
#include "product_ui/theme_setting.h"
#include "service/signin.h"
#include "settings/ui/settings_ui.h"
#include "settings/welcome_model.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/focus.h"
#include "ui_kit/widgets.h"
#include "base/thread.h"

namespace veltrane {

namespace {

using namespace ui;
using namespace settings;

// Records `onboarded` without writing over settings that could not be read: the welcome window
// then shows again next time, and the unreadable file stays for the user to mend.
void mark_onboarded() {
    // A failed read returns early, so `onboarded` is set only when a config could be loaded.
    if (!load_config()) return;
    (void)update_config([](Config& c) { c.onboarded = true; });
}

// One running sign-in as the window sees it: the receiving end of the worker's channel, the state
// to draw and the flag that stops the worker. `rx` is optional so that a job can be built empty
// before the receiver is moved in.
struct SignInJob {
    std::optional<Receiver<SignInProgress>> rx;
    ui::SignInStatus status;  // Opening until the worker reports
    // Shared because the worker thread is detached and can outlive the job: the flag stays valid
    // after the window has dropped its own pointer.
    std::shared_ptr<std::atomic<bool>> cancel;
};

class WelcomeWindow final : public App {
public:
    WelcomeWindow(CreationContext& ctx, std::shared_ptr<std::atomic<bool>> try_it)
        : host_(ctx.host), repaint_(ctx.host.repaint_handle()), try_it_(std::move(try_it)) {
        // Someone already signed in gets their email at step 1 instead of the offer to sign in.
        const Config config = config_or_default(load_config());
        if (is_signed_in(config)) signed_in_email_ = config.account.email;
    }

    void frame(Frame& frame) override {
        // Goes before the drawing so that the body and the buttons of one frame see the same
        // `job_` and `signed_in_email_`.
        poll_sign_in();
        const Vec2 size = frame.window_size();
        ui::window_body("##welcome", ImVec2(size.x, size.y), window_background(), ImVec2(0, 0), [&] {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::SetCursorPos(ImVec2(32.0f, 32.0f));
            // In a window 520 high the body takes 520 - 32 - 80 = 408 and ends at 440; the buttons
            // start at 456 and end at 488, leaving 32 below. The minimum of 10 matters because
            // ImGui reads a zero or negative child size as relative to the space left.
            ImGui::BeginChild("##welcome-body", ImVec2(size.x - 64.0f, std::max(10.0f, size.y - 32.0f - 80.0f)), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            show_body();
            ImGui::EndChild();
            ImGui::SetCursorPos(ImVec2(32.0f, size.y - 64.0f));
            ImGui::BeginChild("##welcome-buttons", ImVec2(size.x - 64.0f, 32.0f), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            show_buttons(frame);
            ImGui::EndChild();
            ImGui::PopStyleVar();
        });
        // step_welcome() reads the hotkey status anew whenever it draws, so a timed frame is
        // enough to show a change without any input.
        if (step_ == 0) frame.request_frame_in(2.0);  // the shortcut status may change meanwhile
    }

    void on_exit() override {
        // The window can close in the middle of a sign-in, and the detached worker learns of it
        // only through its flag.
        stop_sign_in();
        // Closed with the window's close control: the welcome is done, launch at login untouched.
        if (!finished_) mark_onboarded();
    }

private:
    // ---- Sign-in -----------------------------------------------------------------------------------

    void start_sign_in() {
        stop_sign_in();
        signin_error_.reset();
        auto [tx, rx] = make_channel<SignInProgress>([r = repaint_] { r.request(); });
        SignInJob job;
        job.rx.emplace(std::move(rx));
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        start_detached("sign-in", [tx = std::move(tx), cancel = job.cancel]() mutable {
            signin_worker(std::move(tx), std::function<void()>{}, cancel, SignInWorkerHooks{});
        });
        job_ = std::move(job);
    }

    void stop_sign_in() {
        if (!job_) return;
        // The flag is raised before the reset, which gives up this side's pointer to it. The reset
        // also destroys the receiver, so anything the worker sends afterwards goes unread.
        job_->cancel->store(true);
        job_.reset();
    }

    void poll_sign_in() {
        if (!job_ || !job_->rx) return;
        while (auto m = job_->rx->try_recv()) {
            if (auto* w = std::get_if<SignInWaiting>(&*m)) {
                job_->status.kind = ui::SignInStatus::Kind::Waiting;
                job_->status.user_code = w->user_code;
                job_->status.verify_url = w->verify_url;
            } else if (auto* done = std::get_if<SignInSignedIn>(&*m)) {
                signed_in_email_ = done->account.email;
                stop_sign_in();
                host_.focus();
                return;
            } else if (auto* failed = std::get_if<SignInError>(&*m)) {
                signin_error_ = failed->message;
                stop_sign_in();
                return;
            }
        }
    }

    // ---- Body --------------------------------------------------------------------------------------

    void show_body() {
        show_header();
        gap(32.0f);
        switch (step_) {
        case 0: step_welcome(); break;
        case 1: step_links(); break;
        default: step_all_set(); break;
        }
    }

    void show_header() {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        if (!icon_tried_) {
            icon_tried_ = true;
            // Drawn 28 points wide: at least that many pixels.
            const auto side = std::max<std::uint32_t>(WINDOW_ICON_SIZE, static_cast<std::uint32_t>(std::lround(28.0f * ui::pixels_per_point())));
            if (auto icon = app_icon_rgba(side)) icon_.upload(*icon);
        }
        ImGui::Dummy(ImVec2(28.0f, 28.0f));
        if (!icon_.empty())
            ImGui::GetWindowDrawList()->AddImage(icon_.imgui_id(), start, ImVec2(start.x + 28.0f, start.y + 28.0f));
        ImGui::SameLine();
        {
            FontScope fs(FontFamily::SemiBold, 16.0f);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::round((28.0f - ImGui::GetFontSize()) * 0.5f));
            ImGui::PushStyleColor(ImGuiCol_Text, text_colour());
            ImGui::TextUnformatted("Veltrane");
            ImGui::PopStyleColor();
        }
        // The step indicator at the right end.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float total = 18.0f + 6.0f + 6.0f + 2.0f * 4.0f;
        float x = start.x + width - total;
        const float y = start.y + 11.0f;
        for (unsigned s = 0; s < 3; ++s) {
            const float w = s == step_ ? 18.0f : 6.0f;
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + 6.0f),
                              s <= step_ ? RED : themed(rgb(0xE4E4E7), rgb(0x27272A)), 3.0f);
            x += w + 4.0f;
        }
        ui_log_item("step", "step", std::to_string(step_), ImVec2(start.x + width - total, y),
                    ImVec2(start.x + width, y + 6.0f));
        ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + 28.0f));
        ImGui::Dummy(ImVec2(0, 0));
    }

    void keycaps(const std::vector<std::string>& caps) {
        ImFont* f = font(FontFamily::SemiBold, 15.0f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        bool first = true;
        for (const std::string& cap : caps) {
            if (!first) ImGui::SameLine();
            first = false;
            const ImVec2 ts = f->CalcTextSizeA(15.0f, FLT_MAX, 0.0f, cap.c_str());
            // Leaves 12 on each side of the text but never goes below 40: a letter 10 wide would
            // give 34 and gets 40.
            const float w = std::max(ts.x + 24.0f, 40.0f);
            ImGui::Dummy(ImVec2(w, 38.0f));
            const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
            // The layers are painted back to front: a lower edge shifted down by 2, the card fill,
            // a faint tint, the outline and the text. In another order the opaque fills would hide
            // what is under them.
            dl->AddRectFilled(ImVec2(mn.x, mn.y + 2.0f), ImVec2(mx.x, mx.y + 2.0f), themed(rgb(0xE4E4E7), rgb(0x27272A)),
                              8.0f);
            dl->AddRectFilled(mn, mx, card_fill(), 8.0f);
            dl->AddRectFilled(mn, mx, themed(rgb(0x000000, 8), rgb(0xFFFFFF, 10)), 8.0f);
            dl->AddRect(mn, mx, themed(rgb(0xA1A1AA), rgb(0x52525B)), 8.0f, 0, 1.0f);
            dl->AddText(f, 15.0f, ImVec2(std::round(mn.x + (w - ts.x) * 0.5f), std::round(mn.y + (38.0f - ts.y) * 0.5f)),
                        themed(rgb(0x18181B), rgb(0xF4F4F5)), cap.c_str());
            ui_log_item("keycap", cap, cap, mn, mx);
        }
    }

    void step_welcome() {
        title_with_subtitle("Welcome to Veltrane", "Capture, mark up and share your screen in seconds.");
        gap(24.0f);
        const Config config = config_or_default(load_config());
        // The choice is made anew in each frame, so a shortcut changed or taken while the window
        // is open is shown correctly.
        const ShortcutChoice choice = welcome_shortcut(config.hotkeys, read_hotkey_status());
        card([&] {
            text_line("To take a screenshot, press", FontFamily::Regular, 13.5f, grey_text());
            gap(10.0f);
            keycaps(shortcut_keycaps(choice.shown));
            gap(10.0f);
            text_line("Then drag over what you want, or click a window.", FontFamily::Regular, 13.5f, grey_text());
        });
        if (choice.note) {
            gap(8.0f);
            wrapped_text(*choice.note, 12.5f, grey_text(), "note");
        }
        gap(12.0f);
        wrapped_text(fmt::format("Veltrane waits quietly {}. Click its icon for more options.", "in the menu bar"), 12.5f,
                     grey_text());
    }

    void step_links() {
        title_with_subtitle("Keep your links", "Upload always works. Sign in so your links last until you delete them.");
        gap(20.0f);
        card([&] {
            for (const char* line : {"Delete them, or let them expire, any time", "Only people with the link can see them"}) {
                ImGui::Dummy(ImVec2(16.0f, 18.0f));
                const ImVec2 mn = ImGui::GetItemRectMin();
                paint_icon(ImGui::GetWindowDrawList(), ImVec2(mn.x + 1.0f, mn.y + 2.0f), ImVec2(mn.x + 15.0f, mn.y + 16.0f),
                           IconKind::Check, GREEN);
                ImGui::SameLine();
                text_line(line, FontFamily::Regular, 13.5f, text_colour());
            }
        });
        gap(14.0f);
        if (signed_in_email_) {
            text_line("✓", FontFamily::Medium, 13.5f, GREEN);
            ImGui::SameLine();
            text_line(fmt::format("Signed in as {}", *signed_in_email_), FontFamily::Medium, 13.5f, text_colour(),
                      "signed_in");
        } else if (!job_) {
            wrapped_text("Skip for now: you still get quick links, which are deleted after 3 days.", 12.5f, grey_text());
        } else {
            signin_panel(job_->status);
        }
        if (signin_error_) {
            gap(6.0f);
            wrapped_text(*signin_error_, 12.5f, RED, "error");
        }
    }

    void step_all_set() {
        title_with_subtitle("You're all set", "Here's one last thing, then try it out.");
        gap(20.0f);
        // The switch only changes the member; nothing is registered with the system until
        // finish().
        card([&] { labelled_row("Open at login", "So Veltrane is ready whenever you need it", open_at_login_); });
        gap(12.0f);
        wrapped_text("Change any of this later: click the Veltrane icon, then Settings.", 12.5f, grey_text());
    }

    // ---- Buttons -------------------------------------------------------------------------------

    void show_buttons(Frame& frame) {
        const WelcomeButtons buttons = welcome_buttons(step_, signed_in_email_.has_value(), job_.has_value());
        // Clicks are noted here and carried out after the whole row is drawn, so one row never
        // mixes two states.
        std::string clicked;
        const float width = ImGui::GetContentRegionAvail().x;
        if (buttons.left) {
            if (enabled_button(buttons.left->enabled, buttons.left->label, buttons.left->primary, "").clicked)
                clicked = buttons.left->label;
        }
        // Places buttons from the right edge inwards. With a width of 436 and a first button 100
        // wide, that one starts at 336 and the next ends at 328.
        float right = width;
        for (const WelcomeButton& b : buttons.right) {
            const float w = menu_row_width(b.label);
            right -= w;
            ImGui::SetCursorPos(ImVec2(right, 0.0f));
            const std::string_view tooltip = b.label == "Sign in" ? "Opens your browser" : "";
            if (enabled_button(b.enabled, b.label, b.primary, tooltip).clicked) clicked = b.label;
            right -= 8.0f;
        }
        if (clicked.empty()) return;
        // The labels double as commands: a label changed in welcome_buttons() must be changed here
        // too, or its button does nothing.
        if (clicked == "Continue") step_ = step_ == 0 ? 1 : 2;
        else if (clicked == "Skip for now") step_ = 2;
        else if (clicked == "Sign in") start_sign_in();
        else if (clicked == "Cancel") stop_sign_in();
        else if (clicked == "Back") {
            step_ = step_ == 2 ? 1 : 0;
            signin_error_.reset();
        } else if (clicked == "Take a screenshot" || clicked == "Close") {
            finish(clicked == "Take a screenshot", frame);
        }
    }

    void finish(bool try_it, Frame& frame) {
        // Calls set_autostart() only when the system's state differs from the choice. The result
        // is dropped, so the window closes either way.
        if (autostart_enabled() != open_at_login_) (void)set_autostart(open_at_login_);
        mark_onboarded();
        // Tells on_exit() that onboarding is already recorded, so it goes before the close.
        finished_ = true;
        // Stored before closing, so the answer is there for the other holders of the flag once the
        // window is gone.
        try_it_->store(try_it);
        frame.close();
    }

    Host& host_;
    RepaintHandle repaint_;
    // Written only by finish(); closing with the window's own control leaves the creator's value
    // in it.
    std::shared_ptr<std::atomic<bool>> try_it_;
    Texture icon_;
    bool icon_tried_ = false;
    // Has a value exactly while a sign-in is running, and the body and the buttons both go by
    // that.
    std::optional<SignInJob> job_;
    std::optional<std::string> signed_in_email_;
    std::optional<std::string> signin_error_;
    unsigned step_ = 0;
    // Starts switched on whatever the system's present state, and takes effect only through
    // finish().
    bool open_at_login_ = true;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<ui::App> create_welcome_window(ui::CreationContext& ctx, std::shared_ptr<std::atomic<bool>> try_it) {
    ui::setup_window_style(ctx, ui::chosen_theme());
    ui::enable_keyboard_navigation(ctx.host);
    return std::make_unique<WelcomeWindow>(ctx, std::move(try_it));
}

}  // namespace veltrane
