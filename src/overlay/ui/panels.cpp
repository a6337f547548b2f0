// The panels in the middle of the overlay: reading, text result, quick-link note, sign-in
// prompt, uploading, uploaded, storage full and failures.
//
//   Pieces      text lines, the header with its badge, the card, the right-aligned buttons
//   The bodies  one function per panel
//   The panel   the floating area in the middle that shows the panel of the editor state
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <vector>

#include "overlay/ui/editor_ui.h"
#include "product_ui/signin_panel.h"
#include "service/connection.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/widgets.h"

namespace veltrane::editor_ui {
namespace {

// ---- Pieces -------------------------------------------------------------------------------------

constexpr float PANEL_WIDTH = 440;

ImFont* medium(float size) { return ui::font(ui::FontFamily::Medium, size); }

// The wrap width counts from the cursor, not from the window's edge. An empty log_label keeps the
// line out of the UI log.
void text_line(std::string_view text, ImFont* f, float size, ImU32 colour, std::string_view log_label,
               float wrap = PANEL_WIDTH) {
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
    const float x = ImGui::GetCursorPosX();
    // ImGui takes the wrap position in window coordinates, so the cursor's x is added: text
    // starting at x = 50 with a wrap of 406 breaks at 456.
    ImGui::PushTextWrapPos(x + wrap);
    // The scale turns the font's own point size into the size asked for. It belongs to the window
    // and has no push or pop, so it goes back to 1 right after the text; otherwise whatever is
    // drawn next would be scaled too.
    ImGui::SetWindowFontScale(size / ui::font_points(f));
    // The end pointer is needed because a string_view may lack a terminating zero. Unformatted
    // output also keeps a % in recognised text or a link from being read as a format.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (!log_label.empty()) ui::ui_log_last_item("text", log_label, text);
}

// ImGui adds its item spacing before and after the dummy, so the visible gap is larger than h.
void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Success is green and shows the check mark whatever icon the caller passes; Attention takes the
// accent colour and the caller's icon.
enum class Badge { Success, Attention };

// The header: a badge with its icon, then the title over the subtitle.
void header(Badge badge, ui::IconKind icon, std::string_view title, std::string_view subtitle) {
    const ImU32 colour = badge == Badge::Success ? ui::colours::CHECK_GREEN : ui::colours::ACCENT;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(30, 30));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c(at.x + 15, at.y + 15);
    // The disc is the badge colour with its alpha replaced by 46 of 255, about 18 %, so that the
    // icon in the full colour stands out on it.
    dl->AddCircleFilled(c, 15, (colour & ~IM_COL32_A_MASK) | (ImU32(46) << IM_COL32_A_SHIFT), 32);
    ui::paint_icon(dl, ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), badge == Badge::Success ? ui::IconKind::Check : icon,
                   colour);
    ImGui::SameLine(0, 4);
    // A title alone stands level with the badge.
    if (subtitle.empty()) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
    // The group fixes the left edge at the current x, so the subtitle starts under the title and
    // not under the badge.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 1));
    // The badge takes 30 and the gap 4, which leaves 440 - 34 = 406 for the text.
    text_line(title, ui::font(ui::FontFamily::SemiBold, 15), 15, ui::text_colour(), "title", PANEL_WIDTH - 34);
    if (!subtitle.empty()) text_line(subtitle, ui::font(ui::FontFamily::Regular, 12.5f), 12.5f, ui::muted_text(), "subtitle",
                                     PANEL_WIDTH - 34);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

// A card across the body: fill, border, corner radius 8, with inner margins.
class Card {
public:
    // The content is drawn before its background, because the card's height is known only once the
    // content is laid out. It goes to channel 1 here; the destructor puts the fill on channel 0
    // and merges, so the object's scope is the extent of the card. A draw list can't be split
    // twice at once, so cards must not be nested in one window.
    Card(float mx, float my) : mx_(mx), my_(my) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
        start_ = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(start_.x + mx, start_.y + my));
        ImGui::BeginGroup();
    }
    ~Card() {
        ImGui::EndGroup();
        // EndGroup makes the whole group the last item, so this has to be read before anything
        // else is submitted. Only the bottom edge is used; the width is always PANEL_WIDTH.
        const ImVec2 end = ImGui::GetItemRectMax();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->ChannelsSetCurrent(0);
        const ImVec2 max(start_.x + PANEL_WIDTH, end.y + my_);
        dl->AddRectFilled(start_, max, ui::themed(IM_COL32(0, 0, 0, 8), IM_COL32(255, 255, 255, 10)), 8);
        dl->AddRect(start_, max, ui::themed(IM_COL32(0, 0, 0, 22), IM_COL32(255, 255, 255, 18)), 8, 0, 1);
        dl->ChannelsMerge();
        // The cursor goes back to the corner and one dummy claims the full card, so the layout
        // continues below the bottom margin. Content 20 high with my = 8 gives a card of 8 + 20 +
        // 8 = 36.
        ImGui::SetCursorScreenPos(start_);
        ImGui::Dummy(ImVec2(PANEL_WIDTH, max.y - start_.y));
    }

private:
    float mx_, my_;
    // Top left corner in screen coordinates, kept so that the destructor can draw and claim the
    // card from there.
    ImVec2 start_;
};

// Labelled buttons: the width a menu_row takes.
float button_width(std::string_view label, bool icon) {
    ImFont* f = medium(13);
    // The constants have to follow menu_row's padding and icon space, or right-aligned rows miss
    // the edge. A label 40.4 wide with an icon gives 40.4 + 26 + 22 = 88.4, rounded to 88.
    const float w = f->CalcTextSizeA(13, FLT_MAX, 0, label.data(), label.data() + label.size()).x;
    return std::round(w + 26 + (icon ? 22 : 0));
}

// Describes a button apart from drawing it, so that align_right can measure the same label and
// icon that button() then draws.
struct Button {
    ui::IconKind icon;
    std::string label;
    bool primary;
    std::string hint;
};

// Moves the cursor so that the buttons, drawn in order, end at the body's right edge.
void align_right(const std::vector<Button>& buttons) {
    float total = 0;
    for (const auto& b : buttons) total += button_width(b.label, b.icon != ui::IconKind::NoIcon);
    // One gap fewer than there are buttons. The test for an empty list matters because size() is
    // unsigned and 0 - 1 would wrap round.
    total += ImGui::GetStyle().ItemSpacing.x * float(buttons.size() > 0 ? buttons.size() - 1 : 0);
    // SameLine goes back to the row of the previous item, so an item must already stand on that
    // row. Buttons 100 wide in total start 340 into the body. The max keeps a row wider than the
    // body from starting left of it.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMin().x + PANEL_WIDTH - total));
}

bool button(const Button& b) { return ui::menu_row(b.icon, b.label, b.primary, b.hint).clicked; }

const Button kBack{ui::IconKind::NoIcon, "Back", false, "Back to editing"};

// The config is loaded on each call, so the link follows the account server set at that moment.
// Both callers ask for it only on a click, not in each frame.
std::string dashboard_url(OverlayApp& app) {
    const Config config = config_or_default(app.editor.services.load_config());
    return service_base_url(config.account.server) + "/dashboard";
}

// ---- The bodies ---------------------------------------------------------------------------------

void busy_row(std::string_view text) {
    ui::spinner(22);
    ImGui::SameLine(0, 4);
    const float h = 15;
    // Centres the 15 point text on the 22 high spinner: (22 - 15) / 2 moves it down by 3.5.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (22 - h) / 2);
    text_line(text, medium(15), 15, ui::text_colour(), "busy");
}

// Works on the stored result itself: the editor writes into r.text, so copying again takes the
// user's corrections.
void show_text_result_panel(OverlayApp& app, panel::TextResult& r) {
    EditorState& ed = app.editor;
    // Read once, before the editor can change r.text, so the title, the editor and the copy button
    // agree within a frame. When both kinds were found, the title speaks of the text.
    const bool text = !r.text.empty(), codes = !r.qr_codes.empty();
    std::string title;
    if (text) title = r.copied ? "Text copied to clipboard" : "Text found";
    else if (codes) title = r.copied ? "QR code copied" : "QR code found";
    else title = "No text found";
    header(Badge::Success, ui::IconKind::Check, title,
           text || codes ? "Edit below if anything was misread, then copy again" : "Try selecting a tighter area around the text");
    for (std::size_t i = 0; i < r.qr_codes.size(); ++i) {
        const std::string& code = r.qr_codes[i];
        // The buttons have the same labels for each code, and two codes may even be equal. The
        // index in the ID stack keeps their ImGui IDs apart.
        ImGui::PushID(int(i));
        space(10);
        {
            Card card(12, 8);
            text_line("QR", ui::font(ui::FontFamily::SemiBold, 12), 12, ui::muted_text(), "");
            ImGui::SameLine();
            text_line(code, medium(13), 13, ui::text_colour(), "qr", PANEL_WIDTH - 60);
            if (button({ui::IconKind::Copy, "Copy", false, ""})) copy_text_soon(app, code);
            // Only a code that starts with lower-case "http", which includes "https", gets the
            // Open button; other codes can just be copied.
            if (code.size() > 3 && code.compare(0, 4, "http") == 0) {
                ImGui::SameLine();
                if (button({ui::IconKind::Open, "Open", false, ""})) open_link_soon(app, code);
            }
        }
        ImGui::PopID();
    }
    if (text) {
        space(12);
        // Stays in force to the end of the block, so the line height below is measured in the font
        // the editor uses.
        ui::FontScope font(ui::FontFamily::Regular, 13.5f);
        const float line = ImGui::GetTextLineHeight();
        const int lines = int(std::count(r.text.begin(), r.text.end(), '\n')) + 1;
        // One spare line, at least four lines, plus 8 of frame padding above and below, capped at
        // 260. With a line height of 16, three lines of text give 4 * 16 + 16 = 80; 21 lines would
        // need 368, so the box stays at 260 and scrolls.
        const float h = std::min(260.0f, std::max(4, lines + 1) * line + 16);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
        ImGui::InputTextMultiline("##text", &r.text, ImVec2(PANEL_WIDTH, h));
        ui::ui_log_last_item("text_editor", "text", r.text);
        ImGui::PopStyleVar();
    }
    space(14);
    if (text) {
        if (button({ui::IconKind::Copy, "Copy text", false, ""})) copy_text_soon(app, r.text);
        ImGui::SameLine();
    }
    if (button(kBack)) ed.this_frame.outcome.close_panel = true;
    const Button done{ui::IconKind::NoIcon, "Done", true, ""};
    align_right({done});
    if (button(done)) ed.this_frame.action = OverlayAction::Cancel;
}

void show_quick_link_note(OverlayApp& app) {
    EditorState& ed = app.editor;
    header(Badge::Attention, ui::IconKind::Upload, "Share a quick link",
           "No account needed. Anyone with the link can see it, and it's deleted after 3 days.");
    space(14);
    if (button(kBack)) ed.this_frame.outcome.close_panel = true;
    const Button sign_in{ui::IconKind::NoIcon, "Sign in instead", false, "Links that last until you delete them"};
    const Button get{ui::IconKind::NoIcon, "Get link", true, "Upload and copy the link"};
    // Both buttons are measured together and only the first is placed. The second must follow with
    // a plain SameLine, since its default gap is the one align_right counted.
    align_right({sign_in, get});
    if (button(sign_in)) ed.this_frame.outcome.show_sign_in = true;
    ImGui::SameLine();
    if (button(get)) ed.this_frame.outcome.note_understood = true;
}

// Has two forms: while a sign-in runs, its status and Cancel; otherwise the prompt, with the
// message if there is one.
void show_sign_in_prompt(OverlayApp& app, panel::SignInPrompt& p) {
    EditorState& ed = app.editor;
    header(Badge::Attention, ui::IconKind::Upload, "Sign in to keep your links",
           "With a free account, links last until you delete them. Your screenshot stays right here.");
    space(14);
    if (p.running) {
        ui::SignInStatus status;
        // Until `waiting` is filled there is no code or address to show, and the status keeps its
        // default state.
        if (p.running->waiting) {
            status.kind = ui::SignInStatus::Kind::Waiting;
            status.user_code = p.running->waiting->user_code;
            status.verify_url = p.running->waiting->verify_url;
        }
        ui::signin_panel(status, [&app](const std::string& url) { open_link_soon(app, url); });
        space(10);
        if (button({ui::IconKind::NoIcon, "Cancel", false, ""})) ed.this_frame.outcome.back_to_prompt = true;
        // Leaves out the prompt's own buttons, so a second sign-in can't be started from here
        // while one runs.
        return;
    }
    if (p.message) {
        text_line(*p.message, ui::font(ui::FontFamily::Regular, 12.5f), 12.5f, ui::colours::ACCENT, "message");
        space(10);
    }
    if (button(kBack)) ed.this_frame.outcome.close_panel = true;
    ImGui::SameLine();
    if (button({ui::IconKind::Copy, "Copy image", false, "Copy instead, no account needed"})) ed.this_frame.action = OverlayAction::Copy;
    const Button sign_in{ui::IconKind::NoIcon, "Sign in", true, "Opens your browser"};
    align_right({sign_in});
    if (button(sign_in)) ed.this_frame.outcome.start_sign_in = true;
}

void show_uploaded_panel(OverlayApp& app, const panel::Uploaded& u) {
    EditorState& ed = app.editor;
    header(Badge::Success, ui::IconKind::Check, u.link_copied ? "Link copied to clipboard" : "Uploaded",
           u.quick ? "Anyone with the link can see it · Deleted in 3 days"
                   : "Your screenshot is live — anyone with the link can see it");
    space(14);
    {
        Card card(12, 9);
        // The card's margins of 12 on each side leave 440 - 24 = 416 before a long link wraps.
        text_line(u.url, medium(13.5f), 13.5f, ui::text_colour(), "link", PANEL_WIDTH - 24);
    }
    space(14);
    if (button({ui::IconKind::Copy, "Copy link", false, ""})) copy_text_soon(app, u.url);
    ImGui::SameLine();
    if (button({ui::IconKind::Open, "Open", false, "Open in your browser"})) open_link_soon(app, u.url);
    const Button done{ui::IconKind::NoIcon, "Done", true, ""};
    align_right({done});
    // Done raises the same action as Close in the error panel; there is no separate action for a
    // finished upload.
    if (button(done)) ed.this_frame.action = OverlayAction::Cancel;
    if (u.quick) {
        space(12);
        text_line("Want links that last?", ui::font(ui::FontFamily::Regular, 12.5f), 12.5f, ui::muted_text(), "");
        ImGui::SameLine();
        // spawn_self may be unset, and is tested before the call; the link is still shown then,
        // but a click does nothing.
        if (ui::link_text("Sign in, it's free").clicked && app.services.spawn_self) app.services.spawn_self("--settings", "");
    }
}

void show_storage_full_panel(OverlayApp& app) {
    EditorState& ed = app.editor;
    header(Badge::Attention, ui::IconKind::Upload, "You've used all your storage",
           "Your screenshot is still here. Pick how to share it.");
    space(12);
    {
        // The public-link card.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The same order as in Card, content on channel 1 and background on channel 0 afterwards,
        // written out here because this card has its own colours and corner radius.
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 12));
        ImGui::BeginGroup();
        text_line("⚠ Public quick link", ui::font(ui::FontFamily::SemiBold, 13.5f), 13.5f, ui::rgb(0xF59E0B), "");
        space(2);
        text_line("Goes to the shared public space, not your account. Anyone with the link can open it. You can't "
                  "delete it, change it, protect it or see who viewed it. It disappears after 3 days.",
                  ui::font(ui::FontFamily::Regular, 12.5f), 12.5f, ui::muted_text(), "", PANEL_WIDTH - 24);
        space(8);
        if (button({ui::IconKind::NoIcon, "Share publicly anyway", false, "Upload as a public 3-day link"}))
            ed.this_frame.outcome.upload_quick_link = true;
        ImGui::EndGroup();
        const ImVec2 end = ImGui::GetItemRectMax();
        dl->ChannelsSetCurrent(0);
        const ImVec2 max(start.x + PANEL_WIDTH, end.y + 12);
        dl->AddRectFilled(start, max, ui::rgb(0xF59E0B, 20), 10);
        dl->AddRect(start, max, ui::rgb(0xF59E0B, 153), 10, 0, 1);
        dl->ChannelsMerge();
        // As in Card, the dummy claims the whole card, so the row of buttons starts below its
        // border.
        ImGui::SetCursorScreenPos(start);
        ImGui::Dummy(ImVec2(PANEL_WIDTH, max.y - start.y));
    }
    space(12);
    if (button(kBack)) ed.this_frame.outcome.close_panel = true;
    ImGui::SameLine();
    if (button({ui::IconKind::Open, "Free up space", false, "Delete old screenshots in Veltrane Cloud"}))
        open_link_soon(app, dashboard_url(app));
}

void show_error_panel(OverlayApp& app, const panel::Failed& failed) {
    EditorState& ed = app.editor;
    // A storage message counts only when the upload failed; the same words from another source
    // bring neither the quick link nor the dashboard button.
    const bool storage = failed.source == FailureSource::Upload && is_storage_message(failed.message);
    // Recognised by the wording alone: if the message changes where it is made, the "Open
    // settings" button disappears from this panel.
    const bool setup = failed.message.find("isn't set up") != std::string::npos;
    header(Badge::Attention, ui::IconKind::Close, failure_title(failed), "");
    space(10);
    text_line(failed.message, ui::font(ui::FontFamily::Regular, 13), 13, ui::muted_text(), "message");
    if (storage) {
        space(6);
        text_line("Or share this one as a quick link: anyone with the link can see it, and it's deleted after 3 days.",
                  ui::font(ui::FontFamily::Regular, 13), 13, ui::muted_text(), "");
    }
    space(14);
    if (setup) {
        if (button({ui::IconKind::NoIcon, "Open settings", false, ""})) (void)ed.services.open_config_file();
        ImGui::SameLine();
    }
    if (button(kBack)) ed.this_frame.outcome.close_panel = true;
    if (storage) {
        ImGui::SameLine();
        if (button({ui::IconKind::Open, "Dashboard", false, "Delete old screenshots to make room"}))
            open_link_soon(app, dashboard_url(app));
    }
    const Button close{ui::IconKind::NoIcon, "Close", true, ""};
    const Button quick{ui::IconKind::NoIcon, "Get a quick link", true, "Upload as a quick link (3 days)"};
    // With a storage failure the quick link takes the right end of the row and Close moves to its
    // left, so both have to be measured together.
    if (storage) {
        align_right({close, quick});
        if (button(close)) ed.this_frame.action = OverlayAction::Cancel;
        ImGui::SameLine();
        if (button(quick)) ed.this_frame.outcome.upload_quick_link = true;
    } else {
        align_right({close});
        if (button(close)) ed.this_frame.action = OverlayAction::Cancel;
    }
}

}  // namespace

// ---- The panel ----------------------------------------------------------------------------------

void show_panel(OverlayApp& app, ui::Frame& f) {
    EditorState& ed = app.editor;
    // The minimum matters on a display that doesn't start at 0: from x = 1920 to 3840 the centre
    // is 2880, not 960.
    const Pt centre{(app.screen_rect.min.x + app.screen_rect.max.x) / 2, (app.screen_rect.min.y + app.screen_rect.max.y) / 2};
    FloatingArea area("##panel", centre, {0.5f, 0.5f}, 20, false, f);
    // Has no height but sets the content width, so short panels such as the busy row come out as
    // wide as the others.
    ImGui::Dummy(ImVec2(PANEL_WIDTH, 0));
    // The panel functions get a reference into ed.shown.panel, so they must not replace the panel
    // while they draw; they record the user's choice in ed.this_frame instead. The branches are
    // `if constexpr` because each call compiles only for its own type. A type without a branch
    // draws nothing in the area.
    std::visit(
        [&](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, panel::ReadingText>) busy_row("Reading text…");
            else if constexpr (std::is_same_v<P, panel::Uploading>) busy_row("Uploading…");
            else if constexpr (std::is_same_v<P, panel::TextResult>) show_text_result_panel(app, p);
            else if constexpr (std::is_same_v<P, panel::QuickLinkNote>) show_quick_link_note(app);
            else if constexpr (std::is_same_v<P, panel::SignInPrompt>) show_sign_in_prompt(app, p);
            else if constexpr (std::is_same_v<P, panel::Uploaded>) show_uploaded_panel(app, p);
            else if constexpr (std::is_same_v<P, panel::Failed>) {
                // The storage-full panel takes no part of the failure and has fixed texts. Storage
                // failures that don't qualify for it go to the error panel, which shows their
                // message and offers the quick link as well.
                if (shows_storage_full_panel(p)) show_storage_full_panel(app);
                else show_error_panel(app, p);
            }
        },
        ed.shown.panel);
}

}  // namespace veltrane::editor_ui
