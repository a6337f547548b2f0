/*
 * Draws the shared widgets in ImGui's immediate mode. Most of them reserve a rectangle as an ImGui
 * item, read its state back into a Response, paint over that rectangle with the window's draw list
 * and report it to the UI log. Clickable ones go through one helper that merges mouse clicks with
 * keyboard activation. Much of this relies on ImGui's last item, so its state has to be read
 * before another item is submitted. The tooltip delay and the animations ask the current host for
 * a later frame, so that they advance without user input.
 */
#include "ui_kit/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "ui_kit/focus.h"
#include "ui_kit/host.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"

namespace veltrane::ui {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

ImVec2 text_size(ImFont* f, float size, std::string_view text) {
    // Without a font the text is measured in ImGui's current font at its current size, and `size`
    // is ignored.
    if (f == nullptr) return ImGui::CalcTextSize(text.data(), text.data() + text.size());
    return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* dl, ImFont* f, float size, ImVec2 at, ImU32 colour, std::string_view text) {
    // The position is rounded to whole points, so a centred label does not start at a fraction: a
    // y of 10.5 becomes 11.
    dl->AddText(f, size, ImVec2(std::round(at.x), std::round(at.y)), colour, text.data(), text.data() + text.size());
}

// The last item's rectangle and state.
Response last_item(bool clicked) {
    Response r;
    r.clicked = clicked;
    r.hovered = ImGui::IsItemHovered();
    r.active = ImGui::IsItemActive();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    return r;
}

void hand_cursor_when(bool hovered) {
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// A clickable area of `size` under `id` (keyboard activation counts as a click); a focus stop
// whose ring has corners of `rounding`.
Response clickable(std::string_view id, ImVec2 size, float rounding = 8.0f) {
    ImGui::PushID(id.data(), id.data() + id.size());
    // The button's own name is constant, so only the pushed `id` tells widgets apart. ImGui does
    // not accept a zero-sized invisible button, hence the minimum of 1 for something like an empty
    // label.
    bool pressed = ImGui::InvisibleButton("##w", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    ImGui::PopID();
    if (focusable_item(id, rounding)) pressed = true;
    return last_item(pressed);
}

// Time since the pointer came to rest over the current tooltip's item.
struct TooltipTimer {
    ImGuiID id = 0;
    double since = 0;
};
// One timer is shared by all tooltips: an area with a different id takes it over and starts its
// own wait.
TooltipTimer& tooltip_timer() {
    static TooltipTimer t;
    return t;
}

constexpr double kTooltipDelay = 0.2;

}  // namespace

void item_tooltip(std::string_view text) {
    if (text.empty()) return;
    // Items without an ID, such as the Dummy behind a disabled icon button, report 0. The ID is
    // then made from the text, so that the timer can still tell them apart.
    const ImGuiID id = ImGui::GetItemID() != 0 ? ImGui::GetItemID() : ImGui::GetID(text.data(), text.data() + text.size());
    area_tooltip(id, ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled), text);
}

void area_tooltip(ImGuiID id, bool hovered, std::string_view text) {
    if (text.empty()) return;
    TooltipTimer& t = tooltip_timer();
    if (!hovered) {
        // Only the area that owns the timer may reset it. The other areas report that they are not
        // hovered in the same frame and would otherwise restart the wait every time.
        if (t.id == id) t.id = 0;
        return;
    }
    const double now = ImGui::GetTime();
    if (t.id != id) {
        t.id = id;
        t.since = now;
    }
    if (now - t.since < kTooltipDelay) {
        // A resting pointer produces no input, so a frame is requested for the moment the delay
        // ends. The time left is measured on ImGui's clock and added to the host's: after 0.05 s
        // of rest the frame is due in 0.15 s.
        if (Host* h = current_host()) h->request_frame_at(h->now() + (kTooltipDelay - (now - t.since)));
        return;
    }
    // The text names the keys of this system as it stands ("Ctrl+Shift+C").
    const std::string shown(text);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 5.0f));
    ImGui::BeginTooltip();
    {
        FontScope fs(FontFamily::Regular, 12.5f);
        ImGui::TextUnformatted(shown.c_str());
        ui_log_last_item("tooltip", shown, shown);
    }
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

// ---- Buttons and rows --------------------------------------------------------------------------

Response menu_row(IconKind icon_kind, std::string_view label, bool primary, std::string_view hint) {
    constexpr float size = 13.0f;
    ImFont* f = font(FontFamily::Medium, size);
    const ImVec2 ts = text_size(f, size, label);
    const bool has_icon = icon_kind != IconKind::NoIcon;
    // 13 points of margin on each side, and with an icon 16 for it and a gap of 6. A label 60 wide
    // gives a row of 86, or 108 with an icon; the text offsets below have to match these numbers.
    const ImVec2 row(std::round(ts.x + 26.0f + (has_icon ? 22.0f : 0.0f)), 32.0f);
    Response r = clickable(label, row);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 bg;
    if (primary) bg = r.hovered ? colours::ACCENT_HOVERED : colours::ACCENT;
    else if (r.hovered) bg = themed(rgb(0x000000, 22), rgb(0xFFFFFF, 24));
    else bg = themed(rgb(0x000000, 12), rgb(0xFFFFFF, 12));
    dl->AddRectFilled(r.min, r.max, bg, 8.0f);
    const ImU32 fg = text_colour();
    if (has_icon) {
        const float y = r.min.y + (row.y - 16.0f) * 0.5f;
        paint_icon(dl, ImVec2(r.min.x + 13.0f, y), ImVec2(r.min.x + 29.0f, y + 16.0f), icon_kind, fg);
    }
    draw_text(dl, f, size, ImVec2(r.min.x + (has_icon ? 35.0f : 13.0f), r.min.y + (row.y - ts.y) * 0.5f), fg, label);
    hand_cursor_when(r.hovered);
    // Reads ImGui's last item, so no other item may be submitted between the row and this call.
    item_tooltip(hint);
    ui_log_item("menu_row", label, label, r.min, r.max);
    return r;
}

Response icon_button(IconKind icon_kind, bool selected, bool enabled, std::string_view tooltip, float side) {
    // The icon kind joins the tooltip in the ID, so buttons with different icons can share a
    // tooltip text. Two with the same icon and the same text still collide.
    ImGui::PushID(static_cast<int>(icon_kind));
    Response r;
    if (enabled) {
        r = clickable(tooltip, ImVec2(side, side));
    } else {
        ImGui::PushID(tooltip.data(), tooltip.data() + tooltip.size());
        // The Dummy takes up the same square but cannot be pressed and is no focus stop. It can
        // still be tested for hovering, which the tooltip relies on.
        ImGui::Dummy(ImVec2(side, side));
        ImGui::PopID();
        r = last_item(false);
        r.active = false;
    }
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected) dl->AddRectFilled(r.min, r.max, colours::ACCENT, 8.0f);
    else if (enabled && r.hovered) dl->AddRectFilled(r.min, r.max, hover_wash(), 8.0f);
    ImU32 fg;
    if (!enabled) fg = with_opacity(muted_text(), 0.45f);
    else if (selected || r.hovered) fg = text_colour();
    else fg = themed(rgb(0x3F3F46), rgb(0xD4D4D8));
    const ImVec2 c((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
    paint_icon(dl, ImVec2(c.x - 9.0f, c.y - 9.0f), ImVec2(c.x + 9.0f, c.y + 9.0f), icon_kind, fg);
    hand_cursor_when(enabled && r.hovered);
    item_tooltip(tooltip);
    ui_log_item(enabled ? "icon_button" : "icon_button_disabled", tooltip, selected ? "selected" : "", r.min, r.max);
    return r;
}

std::vector<ImVec2> arc_points(ImVec2 centre, float radius, float sign, int first, int last) {
    std::vector<ImVec2> out;
    // Checked before the reserve, where a negative count would turn into a huge unsigned one.
    if (last < first) return out;
    out.reserve(static_cast<std::size_t>(last - first + 1));
    for (int i = first; i <= last; ++i) {
        // Steps 0 to 24 cover half a turn. With sign 1 they run from the bottom of the circle (y
        // grows downwards) through centre.x + radius at step 12 to the top, the right half. With
        // sign -1 they run from the top through centre.x - radius to the bottom, the left half.
        const float a = (static_cast<float>(i) / 24.0f + 0.5f) * kPi * sign;
        out.emplace_back(centre.x - std::cos(a) * radius * sign, centre.y + std::sin(a) * radius);
    }
    return out;
}

Response colour_swatch(ImVec4 colour, bool automatic, bool selected, std::string_view tooltip) {
    Response r = clickable(tooltip, ImVec2(24.0f, 32.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
    if (selected) dl->AddCircle(c, 10.5f, text_colour(), 48, 1.5f);
    else if (r.hovered) dl->AddCircle(c, 10.5f, muted_text(), 48, 1.0f);
    if (automatic) {
        // The right half is filled white and the left half dark. Each half has to be filled before
        // the next begins, because PathFillConvex also empties the path.
        for (float sign : {1.0f, -1.0f}) {
            for (ImVec2 p : arc_points(c, 7.5f, sign, 0, 24)) dl->PathLineTo(p);
            dl->PathFillConvex(sign > 0 ? rgb(0xFFFFFF) : colours::DARK_TEXT);
        }
        dl->AddCircle(c, 7.5f, rgb(0xFFFFFF, 60), 48, 1.0f);
    } else {
        dl->AddCircleFilled(c, 7.5f, ImGui::ColorConvertFloat4ToU32(colour), 48);
        const float lo = std::min({colour.x, colour.y, colour.z}) * 255.0f;
        const float hi = std::max({colour.x, colour.y, colour.z}) * 255.0f;
        // A faint ring keeps nearly white and nearly black discs visible on a surface of the same
        // tone. Every channel has to be above 230 or every channel below 40, so (250, 250, 100)
        // gets no ring.
        if (lo > 230.0f) dl->AddCircle(c, 7.5f, rgb(0x000000, 80), 48, 1.0f);
        else if (hi < 40.0f) dl->AddCircle(c, 7.5f, rgb(0xFFFFFF, 60), 48, 1.0f);
    }
    hand_cursor_when(r.hovered);
    item_tooltip(tooltip);
    ui_log_item("colour_swatch", tooltip, selected ? "selected" : "", r.min, r.max);
    return r;
}

void toolbar_separator(bool vertical) {
    const ImVec2 area = vertical ? ImVec2(9.0f, 32.0f) : ImVec2(22.0f, 9.0f);
    ImGui::Dummy(area);
    const ImVec2 mn = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 colour = themed(rgb(0x000000, 26), rgb(0xFFFFFF, 22));
    if (vertical) dl->AddRectFilled(ImVec2(mn.x + 4.0f, mn.y + 6.0f), ImVec2(mn.x + 5.0f, mn.y + 26.0f), colour);
    else dl->AddRectFilled(ImVec2(mn.x, mn.y + 4.0f), ImVec2(mn.x + 22.0f, mn.y + 5.0f), colour);
}

// Submits no ImGui item, so the pill neither moves the layout nor reports hovering or clicks; only
// the rectangle of the Response is filled in. A null `dl` skips the painting but still computes
// and logs that rectangle.
Response hint_pill(ImDrawList* dl, PillAlign align, std::string_view text, ImFont* f, ImVec2 anchor) {
    if (f == nullptr) f = ImGui::GetFont();
    const float size = f != nullptr ? font_points(f) : ImGui::GetFontSize();
    const ImVec2 ts = text_size(f, size, text);
    const ImVec2 pill(ts.x + 18.0f, ts.y + 10.0f);
    ImVec2 mn = anchor;
    // The anchor is the point of the pill named by `align`. For a text of 60 × 14 the pill is 78 ×
    // 24; centred horizontally and aligned to the bottom at anchor (200, 100), its corner is (161,
    // 76).
    if (align.h == HAlign::Centre) mn.x -= pill.x * 0.5f;
    else if (align.h == HAlign::Right) mn.x -= pill.x;
    if (align.v == VAlign::Centre) mn.y -= pill.y * 0.5f;
    else if (align.v == VAlign::Bottom) mn.y -= pill.y;
    mn = ImVec2(std::round(mn.x), std::round(mn.y));
    const ImVec2 mx(mn.x + pill.x, mn.y + pill.y);
    const float radius = std::round(pill.y * 0.5f);
    if (dl != nullptr) {
        // The shadow, two points lower. It has to come first, since later shapes in a draw list
        // cover earlier ones.
        dl->AddRectFilled(ImVec2(mn.x, mn.y + 2.0f), ImVec2(mx.x, mx.y + 2.0f), rgb(0x000000, 60), radius);
        dl->AddRectFilled(mn, mx, floating_surface(), radius);
        dl->AddRect(mn, mx, floating_border(), radius, 0, 1.0f);
        draw_text(dl, f, size, ImVec2(mn.x + 9.0f, mn.y + 5.0f), text_colour(), text);
    }
    Response r;
    r.min = mn;
    r.max = mx;
    ui_log_item("hint_pill", text, text, mn, mx);
    return r;
}

Response detail_row(IconKind icon_kind, std::string_view title, std::string_view detail) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Only the title forms the ID, so a detail that changes between press and release does not
    // lose the click.
    Response r = clickable(title, ImVec2(width, 34.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (r.hovered) dl->AddRectFilled(r.min, r.max, hover_wash(), 8.0f);
    const float mid = (r.min.y + r.max.y) * 0.5f;
    if (icon_kind != IconKind::NoIcon)
        paint_icon(dl, ImVec2(r.min.x + 12.0f, mid - 8.0f), ImVec2(r.min.x + 28.0f, mid + 8.0f), icon_kind, text_colour());
    ImFont* tf = font(FontFamily::Medium, 13.0f);
    const ImVec2 tts = text_size(tf, 13.0f, title);
    draw_text(dl, tf, 13.0f, ImVec2(r.min.x + 40.0f, mid - tts.y * 0.5f), text_colour(), title);
    ImFont* df = font(FontFamily::Regular, 12.0f);
    const ImVec2 dts = text_size(df, 12.0f, detail);
    // Aligned to the right: the measured width places the text so that it ends 10 points before
    // the row's edge.
    draw_text(dl, df, 12.0f, ImVec2(r.max.x - 10.0f - dts.x, mid - dts.y * 0.5f), muted_text(), detail);
    hand_cursor_when(r.hovered);
    ui_log_item("detail_row", title, detail, r.min, r.max);
    return r;
}

Response link_text(std::string_view text) {
    constexpr float size = 12.5f;
    ImFont* f = font(FontFamily::Medium, size);
    const ImVec2 ts = text_size(f, size, text);
    // The clickable area is exactly the text's size, without padding, so the text is drawn from
    // its corner.
    Response r = clickable(text, ts, 2.0f);
    draw_text(ImGui::GetWindowDrawList(), f, size, r.min, link_colour(), text);
    hand_cursor_when(r.hovered);
    ui_log_item("link_text", text, text, r.min, r.max);
    return r;
}

// ---- Settings rows -----------------------------------------------------------------------------

std::string fit_text(ImFont* font, float size, std::string_view text, float width) {
    auto measure = [&](std::string_view t) { return text_size(font, size, t).x; };
    if (measure(text) <= width) return std::string(text);
    const std::string_view ellipsis = "\u2026";
    // The longest prefix (on a character boundary) that fits with the ellipsis.
    std::size_t lo = 0, hi = text.size();
    // Steps back over UTF-8 continuation bytes, so that a cut never splits a character: with a
    // three-byte character at bytes 2 to 4, a cut at 4 moves to 2. The end of the text counts as a
    // boundary and is not read.
    auto boundary = [&](std::size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    // Binary search over prefix lengths: `lo` is the longest found to fit so far, starting at 0
    // unmeasured, and `hi` the upper limit. Rounding the middle up lets the search advance when
    // only one step is left: with lo 3 and hi 4 it tries 4, not 3 again.
    while (lo < hi) {
        const std::size_t mid = boundary((lo + hi + 1) / 2);
        // Stepping back to a boundary can bring `mid` down to `lo`; without this exit the loop
        // could try the same length for ever.
        if (mid <= lo) break;
        if (measure(std::string(text.substr(0, mid)) + std::string(ellipsis)) <= width) lo = mid;
        else hi = mid - 1;
    }
    // With `lo` still at 0 the result is the ellipsis alone.
    return std::string(text.substr(0, boundary(lo))) + std::string(ellipsis);
}

void settings_row(std::string_view label, std::string_view hint, float max_width) {
    // The group turns label and hint into one item, so that a caller can ask ImGui for their joint
    // size, as labelled_row does.
    ImGui::BeginGroup();
    {
        FontScope fs(FontFamily::Medium, 14.0f);
        const std::string shown = max_width > 0 ? fit_text(ImGui::GetFont(), 14.0f, label, max_width) : std::string(label);
        ImGui::PushStyleColor(ImGuiCol_Text, text_colour());
        ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
        ImGui::PopStyleColor();
        // The full label is logged beside the shown text, so a test can find a row whose label was
        // cut.
        ui_log_last_item("label", label, shown);
    }
    if (!hint.empty()) {
        // ImGui has already added the item spacing below the label. Taking it back leaves exactly
        // 2 points: with a spacing of 8 the cursor moves up by 6.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 2.0f);
        FontScope fs(FontFamily::Regular, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, muted_text());
        // The wrap position is an x coordinate in the window, not a width, so the cursor's x is
        // added. The pop below has to keep the same condition.
        if (max_width > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + max_width);
        ImGui::TextUnformatted(hint.data(), hint.data() + hint.size());
        if (max_width > 0) ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ui_log_last_item("hint", hint, hint);
    }
    ImGui::EndGroup();
}

Response toggle_switch(bool& value, std::string_view id) {
    Response r = clickable(id, ImVec2(40.0f, 22.0f), 11.0f);
    // Flipped before the knob is moved and drawn, so the animation starts in the frame of the
    // click.
    if (r.clicked) {
        value = !value;
        r.changed = true;
    }
    // The knob's position t moves towards the value over 0.12 s.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetItemID();
    const ImGuiID time_key = key + 1;
    float* t = st->GetFloatRef(key, value ? 1.0f : 0.0f);
    float* last = st->GetFloatRef(time_key, static_cast<float>(ImGui::GetTime()));
    const float now = static_cast<float>(ImGui::GetTime());
    const float target = value ? 1.0f : 0.0f;
    // The share of the whole travel for the time since the last frame, about 0.14 at 60 frames a
    // second. After a long gap it exceeds 1, and the min and max below stop the knob at its
    // target.
    const float step = std::max(now - *last, 0.0f) / 0.12f;
    *last = now;
    if (*t < target) *t = std::min(target, *t + step);
    else if (*t > target) *t = std::max(target, *t - step);
    // Frames are requested only while the knob is moving, so a switch at rest causes no redraws.
    if (*t != target) {
        if (Host* h = current_host()) h->request_frame_at(h->now() + 1.0 / 60.0);
    }
    const ImU32 off = themed(rgb(0xD4D4D8), rgb(0x3F3F46));
    // Blends one colour channel from the off colour to the accent by the knob's position: a
    // channel going from 212 to 100 is 156 halfway.
    auto channel = [&](int shift) {
        const float a = static_cast<float>((off >> shift) & 0xFF);
        const float b = static_cast<float>((colours::ACCENT >> shift) & 0xFF);
        return static_cast<ImU32>(std::min(255.0f, std::floor(a + (b - a) * *t)));
    };
    const ImU32 track = IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), 255);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.min, r.max, track, 11.0f);
    // The centre stays 11 points from either end, so in a switch 40 wide it travels from 11 to 29.
    // The knob's radius of 8.5 leaves a rim of 2.5.
    const float cx = r.min.x + 11.0f + (r.max.x - r.min.x - 22.0f) * *t;
    const float cy = (r.min.y + r.max.y) * 0.5f;
    dl->AddCircleFilled(ImVec2(cx, cy + 0.5f), 8.5f, rgb(0x000000, 50), 32);
    dl->AddCircleFilled(ImVec2(cx, cy), 8.5f, rgb(0xFFFFFF), 32);
    hand_cursor_when(r.hovered);
    ui_log_item("toggle_switch", id, value ? "on" : "off", r.min, r.max);
    return r;
}

Response labelled_row(std::string_view label, std::string_view hint, bool& value) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Leaves room for the switch (40) and a gap (12): a row of 300 gives the text 248. The minimum
    // is 1 because settings_row takes 0 to mean no limit.
    settings_row(label, hint, std::max(1.0f, width - 40.0f - 12.0f));
    // Counting the text block as at least as tall as the switch keeps the centring offset from
    // going negative. A block of 46 puts the switch 12 below the top.
    const float row_h = std::max(ImGui::GetItemRectSize().y, 22.0f);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + width - 40.0f, start.y + (row_h - 22.0f) * 0.5f));
    ImGui::PushID(label.data(), label.data() + label.size());
    Response r = toggle_switch(value, label);
    ImGui::PopID();
    // Placing the switch moved the layout cursor, so it goes back to the row's left edge, below
    // whichever ends lower, the text or the switch.
    ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(after.y, r.max.y + ImGui::GetStyle().ItemSpacing.y)));
    // Moving the cursor does not by itself extend ImGui's content area; an empty item at the new
    // position does.
    ImGui::Dummy(ImVec2(0, 0));
    return r;
}

void divider() {
    // 10 points from the item above to the line, and from the line to the item below.
    const float extra = 10.0f - ImGui::GetStyle().ItemSpacing.y;
    // The item spacing already supplies part of the 10 points: with a spacing of 8 only 2 are
    // added on each side. A spacing above 10 makes `extra` negative and draws the items closer.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + extra);
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(width, 1.0f));
    const ImVec2 mn = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddRectFilled(mn, ImVec2(mn.x + width, mn.y + 1.0f), hairline());
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + extra);
}

void title_with_subtitle(std::string_view title, std::string_view subtitle) {
    const float width = ImGui::GetContentRegionAvail().x;
    // One wrap position serves both texts, so it is popped only after the subtitle.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    {
        FontScope fs(FontFamily::SemiBold, 24.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, text_colour());
        ImGui::TextUnformatted(title.data(), title.data() + title.size());
        ImGui::PopStyleColor();
        ui_log_last_item("title", title, title);
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 4.0f);
    {
        FontScope fs(FontFamily::Regular, 14.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, muted_text());
        ImGui::TextUnformatted(subtitle.data(), subtitle.data() + subtitle.size());
        ImGui::PopStyleColor();
        ui_log_last_item("subtitle", subtitle, subtitle);
    }
    ImGui::PopTextWrapPos();
}

// ---- Spinner -----------------------------------------------------------------------------------

SpinnerPose spinner_pose(double t) {
    SpinnerPose pose;
    // Goes from 0 to 1 and back every 0.7 s, with the peak at 0.35 s. It runs independently of the
    // 3.2 s gaze cycle below, and the two line up again only every 22.4 s.
    pose.bounce = static_cast<float>((1.0 - std::cos(2.0 * std::numbers::pi * t / 0.7)) / 2.0);
    // The position in the cycle, from 0 up to but not including 1. Negative times are held at 0,
    // where fmod would give a negative result and no key would match.
    const double p = std::fmod(std::max(t, 0.0), 3.2) / 3.2;
    struct Key {
        double from, to;
        float x0, y0, x1, y1;
    };
    // Each key moves the gaze from (x0, y0) to (x1, y1) during its share of the cycle; equal ends
    // hold it still. The ranges must join without gaps, since a position outside them leaves the
    // gaze at its default.
    static constexpr Key keys[] = {
        {0.00, 0.04, 0, 0, 0, 0},   {0.04, 0.10, 0, 0, -4, 0}, {0.10, 0.26, -4, 0, -4, 0},
        {0.26, 0.32, -4, 0, 4, 0},  {0.32, 0.48, 4, 0, 4, 0},  {0.48, 0.54, 4, 0, 0, -3},
        {0.54, 0.62, 0, -3, 0, -3}, {0.62, 0.66, 0, -3, 0, 0}, {0.66, 1.00, 0, 0, 0, 0},
    };
    for (const Key& k : keys) {
        if (p >= k.from && p < k.to) {
            const double u = (p - k.from) / (k.to - k.from);
            // Eases in and out: a quarter of the time covers about 0.16 of the way, half the time
            // exactly half. At p = 0.07, halfway through the second key, the gaze is at x = -2.
            const float s = static_cast<float>(3.0 * u * u - 2.0 * u * u * u);
            pose.gaze = {k.x0 + (k.x1 - k.x0) * s, k.y0 + (k.y1 - k.y0) * s};
            break;
        }
    }
    // A blink of 0.16 s: the eye narrows to 0.1, not quite shut, and opens again. At other times
    // eye_open keeps its default of 1.
    if (p >= 0.63 && p < 0.655) pose.eye_open = static_cast<float>(1.0 - 0.9 * (p - 0.63) / 0.025);
    else if (p >= 0.655 && p < 0.68) pose.eye_open = static_cast<float>(0.1 + 0.9 * (p - 0.655) / 0.025);
    return pose;
}

Response spinner(float size) {
    const ImVec2 area(size * 100.0f / 90.0f, size);
    ImGui::Dummy(area);
    Response r = last_item(false);
    // Leaves before the frame request at the end, so a spinner out of view does not keep the
    // window redrawing.
    if (!ImGui::IsItemVisible()) return r;
    const SpinnerPose pose = spinner_pose(ImGui::GetTime());
    const float s = size / 90.0f;
    const ImVec2 o = r.min;
    // The figure is laid out on a grid 100 wide and 90 tall; this maps grid coordinates to the
    // screen.
    auto P = [&](float x, float y) { return ImVec2(o.x + x * s, o.y + y * s); };
    // At b = 0 the body rests on the ground, 1.05 wide and 0.95 tall. At b = 1 it is 7 units up
    // and stretched to 0.97 by 1.03. Parts that move with the body must use L, W and H.
    const float b = pose.bounce, L = -7.0f * b, W = 1.05f - 0.08f * b, H = 0.95f + 0.08f * b;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto ellipse = [&](float cx, float cy, float rx, float ry, ImU32 c) {
        if (rx <= 0 || ry <= 0) return;
        const int n = 32;
        for (int i = 0; i < n; ++i) {
            const float a = static_cast<float>(i) / n * 2.0f * kPi;
            dl->PathLineTo(P(cx + std::cos(a) * rx, cy + std::sin(a) * ry));
        }
        dl->PathFillConvex(c);
    };
    const ImU32 text = text_colour();
    // The shadow leaves out L and so stays on the ground. As the body rises it shrinks from 30 to
    // 22.5 and fades from 0.12 to 0.07.
    ellipse(50, 86, 30.0f * (1.0f - 0.25f * b), 3.5f, with_opacity(text, 0.12f - 0.05f * b));
    dl->PathLineTo(P(50 - 40 * W, 86 + L));
    // The curve reaches only three quarters of its control points' height, so the body is 49.5 × H
    // tall, not 66 × H. The fill closes the flat base.
    dl->PathBezierCubicCurveTo(P(50 - 40 * W, 86 - 66 * H + L), P(50 + 40 * W, 86 - 66 * H + L), P(50 + 40 * W, 86 + L),
                               24);
    dl->PathFillConvex(colours::ACCENT);
    const float E = pose.eye_open;
    if (E > 0) {
        for (float sign : {-1.0f, 1.0f}) {
            const float ex = 50 + sign * 14 * W, ey = 86 - 30 * H + L;
            // White, pupil and highlight are painted in this order, each over the last. E flattens
            // the first two in height only but shrinks the highlight both ways.
            ellipse(ex, ey, 9 * W, 9 * W * E, rgb(0xFFFFFF));
            ellipse(ex + (1 + pose.gaze.x) * W, ey + pose.gaze.y * H, 5 * W, 5 * W * E, rgb(0x2A0A10));
            ellipse(ex + (3 + pose.gaze.x) * W, ey + (pose.gaze.y - 2) * H, 1.6f * W * E, 1.6f * W * E, rgb(0xFFFFFF));
        }
    }
    ellipse(50, 86 - 15 * H + L, 3.2f * W, 3.2f * W, rgb(0x2A0A10));
    for (float sign : {-1.0f, 1.0f}) ellipse(50 + sign * 27 * W, 86 - 17 * H + L, 6 * W, 3.5f * W, rgb(0xFFB3C0));
    if (Host* h = current_host()) h->request_frame();
    return r;
}

void window_body(const char* id, ImVec2 size, ImU32 background, ImVec2 padding, const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // Position, size and styles have to be set before Begin, which reads them. The pushed styles
    // stay in force while `body` runs, so it has to pop whatever it pushes itself.
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    body();
    ImGui::End();
    // The count has to match the three style variables pushed above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

}  // namespace veltrane::ui
