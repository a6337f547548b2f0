/*
 * Draws the progress of a browser sign-in as ImGui items in the current window, from a status the
 * caller passes in on each frame. The status kind selects the row, and the helpers send their text
 * through one function that draws it and logs it. No state is kept between calls.
 */
#include "product_ui/signin_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include "service/signin.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/widgets.h"

namespace veltrane::ui {

namespace {

void muted_line(std::string_view text, std::string_view kind) {
    FontScope fs(FontFamily::Regular, 13.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, muted_text());
    // The end pointer lets the view lack a terminating null, and percent signs are drawn as they
    // are.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ui_log_last_item(kind, text, text);
}

// SameLine keeps the cursor on the spinner's row, so the item drawn next lands beside it.
void spinner_row_start() {
    spinner(18.0f);
    ImGui::SameLine();
}

void signin_opening_browser_label() { muted_line("Opening your browser\u2026", "text"); }

void signin_code_label(std::string_view user_code) {
    muted_line(fmt::format("Approve in your browser. The page shows the code {}", user_code), "text");
}

}  // namespace

void signin_panel(const SignInStatus& status, const std::function<void(const std::string&)>& open_url) {
    switch (status.kind) {
    case SignInStatus::Kind::Opening:
        spinner_row_start();
        ImGui::AlignTextToFramePadding();
        signin_opening_browser_label();
        break;
    case SignInStatus::Kind::Waiting:
        spinner_row_start();
        signin_code_label(status.user_code);
        if (link_text("Open the page again").clicked) {
            // Calling an empty std::function would throw, so the default opener takes over when
            // none was given.
            if (open_url) open_url(status.verify_url);
            else (void)open_web_url(status.verify_url);
        }
        break;
    case SignInStatus::Kind::Done:
    case SignInStatus::Kind::Failed:
        break;
    }
}

}  // namespace veltrane::ui
