/*
 * Draws shared interface pieces with Dear ImGui: text in a given font and colour, cards, rows with
 * a control at the right edge, and a button that can be greyed out. Each piece starts at the
 * current cursor and leaves the cursor below what it drew, so callers stack them by calling in
 * order. The text pieces also report what they drew to the UI log. card and control_row run the
 * callback they are given at once inside a group, then measure that group to size the frame or row
 * around it.
 */
#include "settings/ui/settings_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui_kit/ui_log.h"

namespace veltrane::settings {

using namespace ui;

// ImGui has already moved the cursor down by ItemSpacing.y after the last item, so that is taken
// back first: with a spacing of 8, gap(2) moves the cursor up by 6.
void gap(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + points); }

void text_line(std::string_view text, FontFamily family, float size, ImU32 colour, std::string_view kind) {
    FontScope fs(family, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // The end pointer is passed because a string_view need not end in a zero byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ui_log_last_item(kind, text, text);
}

namespace {

// Regular text wrapped at the window's edge.
void draw_wrapped(std::string_view text, float size, ImU32 colour) {
    FontScope fs(FontFamily::Regular, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

}  // namespace

void wrapped_text(std::string_view text, float size, ImU32 colour, std::string_view kind) {
    draw_wrapped(text, size, colour);
    ui_log_last_item(kind, text, text);
}

void report_text(std::string_view text, float size, ImU32 colour, std::string_view kind) {
    const std::size_t first_end = text.find('\n');
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    // Without a line break first_end is npos, and substr then yields the whole text.
    draw_wrapped(text.substr(0, first_end), size, colour);
    if (first_end != std::string_view::npos) {
        std::string_view rest = text.substr(first_end + 1);
        while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        FontScope fs(FontFamily::Monospace, size);
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1.0f));
        // Runs at least once: a text that has nothing but line breaks after its first line still
        // draws one empty report line.
        while (true) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // Tabs stay tabs: the caret line copies them, so both lines step alike.
            ImGui::TextUnformatted(line.data(), line.data() + line.size());
            ui_log_last_item("report_line", line, line);
            if (end == std::string_view::npos) break;
            rest = rest.substr(end + 1);
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    ui_log_item(kind, text, text, start, ImGui::GetItemRectMax());
}

void message_line(const Message& m, float size) {
    wrapped_text(m.text, size, m.kind == Message::Kind::Success ? GREEN : RED,
                 m.kind == Message::Kind::Success ? "success" : "error");
}

void card(const std::function<void()>& body) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* dl = w->DrawList;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    constexpr float margin = 16.0f;
    const float saved_work = w->WorkRect.Max.x;
    const float saved_region = w->ContentRegionRect.Max.x;
    // ImGui takes the right edge for wrapping and for the available width from these rects. Both
    // are pulled in while the body runs, and must be put back afterwards or later items would stay
    // narrow.
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = start.x + width - margin;

    // The frame's height is known only after the body has run, so the body goes to channel 1 and
    // the background to channel 0, which is merged underneath. ImGui does not nest such splits, so
    // a body must not call card itself.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + margin;
    w->WorkRect.Max.x = saved_work;
    w->ContentRegionRect.Max.x = saved_region;

    dl->ChannelsSetCurrent(0);
    const ImVec2 end(start.x + width, bottom);
    dl->AddRectFilled(start, end, card_fill(), 12.0f);
    dl->AddRect(start, end, card_stroke(), 12.0f, 0, 1.0f);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    // Submits the whole card as one item, so that the next item starts below the bottom margin.
    ImGui::Dummy(ImVec2(width, bottom - start.y));
}

void control_row(std::string_view label, std::string_view hint, float width, float height,
                 const std::function<void()>& controls) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The texts keep 12 points clear of the control.
    settings_row(label, hint, std::max(1.0f, avail - width - 12.0f));
    const float left_h = ImGui::GetItemRectSize().y;
    const float row_h = std::max(left_h, height);
    // With 400 points available and a control 100 wide and 32 high beside texts 40 high, the
    // control starts 300 to the right and 4 down.
    ImGui::SetCursorScreenPos(ImVec2(start.x + avail - width, start.y + std::round((row_h - height) * 0.5f)));
    ImGui::BeginGroup();
    controls();
    ImGui::EndGroup();
    // Controls that turn out taller than announced push the row's bottom down instead of
    // overlapping the next item.
    const float bottom = std::max(start.y + row_h, ImGui::GetItemRectMax().y);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(avail, bottom - start.y));
}

float menu_row_width(std::string_view label) {
    ImFont* f = font(FontFamily::Medium, 13.0f);
    return std::round(f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x + 26.0f);
}

Response enabled_button(bool enabled, std::string_view label, bool primary, std::string_view tooltip) {
    if (!enabled) ImGui::BeginDisabled();
    Response r = menu_row(IconKind::NoIcon, label, primary, tooltip);
    if (!enabled) {
        ImGui::EndDisabled();
        // Greyed out: the card's colour laid over the button at half strength.
        const ImU32 veil = (card_fill() & ~IM_COL32_A_MASK) | (static_cast<ImU32>(140) << IM_COL32_A_SHIFT);
        ImGui::GetWindowDrawList()->AddRectFilled(r.min, r.max, veil, 8.0f);
        ui_log_item("disabled", label, label, r.min, r.max);
        // Lets callers test clicked without looking at enabled again.
        r.clicked = false;
    }
    return r;
}

}  // namespace veltrane::settings
