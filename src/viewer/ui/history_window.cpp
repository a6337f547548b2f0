// The "Recent screenshots" window: the header with its links and toast, the filter tabs, the
// list of tiles grouped by day, and the thumbnails that the loader delivers.
#include <GLFW/glfw3.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/windows.h"
#include "base/timefmt.h"
#include "capture/history.h"
#include "config/config.h"
#include "product_ui/theme_setting.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/focus.h"
#include "ui_kit/widgets.h"
#include "viewer/clipboard_jobs.h"
#include "viewer/history_model.h"
#include "viewer/ui/viewer_ui.h"

namespace veltrane {

namespace viewer {
namespace {

using ui::FontFamily;
using ui::themed;

// A row and its thumbnail, which it holds only while the row is in view or near it.
struct HistoryRow : HistoryItem {
    std::chrono::year_month_day date;  // the calendar date of `captured`, read once
    TextureSlot texture;
    PixelSize picture;                 // the thumbnail's size in pixels
    PixelSize made_for;                // the box it was made to fit
    std::optional<Image> arrived;      // pixels not yet uploaded
    std::uint64_t ticket = 0;          // the request for it, 0 while none
    PixelSize asked_for;               // the box of that request
    // True from the moment pixels arrive, even if they were never drawn: an arrived image waits
    // here until show_tile() hands it to the texture.
    bool holds() const { return !texture.texture.empty() || arrived.has_value(); }
    // Clearing the ticket matters as much as freeing the pixels: tickets start at 1, so an answer
    // that is still under way no longer matches the row and frame() drops it.
    void release() {
        texture.reset();
        arrived.reset();
        picture = made_for = asked_for = {};
        ticket = 0;
    }
};

// Measures on one line without wrapping. Both ends are passed because a string_view need not end
// in a null character.
ImVec2 text_size(ImFont* f, float size, std::string_view t) {
    return f->CalcTextSizeA(size, FLT_MAX, 0, t.data(), t.data() + t.size());
}

void draw_text(ImDrawList* dl, ImFont* f, float size, ImVec2 at, ImU32 colour, std::string_view t) {
    // The position is rounded to whole coordinates, since centred text often lands on a fraction
    // and would look blurred there.
    dl->AddText(f, size, ImVec2(std::round(at.x), std::round(at.y)), colour, t.data(), t.data() + t.size());
}

// A premultiplied colour for ImGui's straight-alpha blending: the channels divided by alpha.
ImU32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Alpha 0 is answered first because the lambda divides by it. Otherwise a channel of 20 at
    // alpha 40 becomes 20 * 255 / 40 = 127.5, rounded to 128; the cap at 255 catches a channel
    // that is larger than its alpha.
    if (a == 0) return 0;
    auto un = [a](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(255L, std::lround(c * 255.0 / a))); };
    return IM_COL32(un(r), un(g), un(b), a);
}
ImU32 black(std::uint8_t a) { return IM_COL32(0, 0, 0, a); }
// With each channel equal to the alpha the division gives 255, so this is full white at the given
// opacity.
ImU32 white(std::uint8_t a) { return premultiplied(a, a, a, a); }

ImU32 themed_colour(ThemedColour c) { return colour_of(ui::light_theme() ? c.light : c.dark); }


// The label is also the ImGui ID and the log name of its tab, so no two tabs may share one.
struct TabSpec {
    const char* label;
    HistoryFilter filter;
    const char* tooltip;
};
constexpr TabSpec kTabs[] = {
    {"All", HistoryFilter::All, "Everything you copied, saved, uploaded or pinned"},
    {"On this computer", HistoryFilter::OnThisComputer, "Not uploaded: only on this computer"},
    {"Uploaded", HistoryFilter::Uploaded, "Uploaded from this computer: each has a link to share"},
};

// Both pointers refer to string literals, so the struct can be returned and copied freely.
struct EmptyText {
    const char* title;
    const char* line;
};
// All leaves the switch for the return at the end. There is no default case, which lets a compiler
// that checks switches point out a filter added later without a text.
EmptyText empty_text(HistoryFilter f) {
    switch (f) {
        case HistoryFilter::OnThisComputer:
            return {"Nothing here", "Screenshots you copy, save or pin without uploading show up here."};
        case HistoryFilter::Uploaded:
            return {"No uploads yet", "Press Upload (Ctrl+D) in the editor to get a link you can share."};
        case HistoryFilter::All: break;
    }
    return {"No screenshots yet", "Everything you copy, save, upload or pin shows up here."};
}

constexpr double kToastSeconds = 1.5;

// The state behind the window and its frame cycle. Each frame takes in finished thumbnails and
// clipboard results, draws the body, carries out a deletion that a tile asked for, and then
// decides which rows keep or request pictures. The drawing pass leaves its findings in visible_,
// view_first_, view_end_ and box_, and keep_thumbnails() works from them, so it has to run after
// the drawing and after the deletion.
class HistoryWindow final : public ui::App {
public:
    HistoryWindow(ui::CreationContext& ctx, ViewerEffects effects)
        : host_(ctx.host),
          effects_(std::move(effects)),
          clipboard_([h = ctx.host.repaint_handle()] { h.request(); }) {
        // Big buffers go back to the system when freed, so pictures decoded on several threads
        // leave no arenas behind.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        ui::setup_window_style(ctx, ui::chosen_theme());
        // Asks for the font sizes that the drawing code below uses before the first frame; the
        // results are not needed here. Keep the list in step with the ui::font() calls.
        for (auto [family, size] : {std::pair{FontFamily::SemiBold, 20.0f}, {FontFamily::SemiBold, 13.5f},
                                    {FontFamily::Medium, 13.0f}, {FontFamily::Medium, 12.5f},
                                    {FontFamily::Medium, 15.0f}, {FontFamily::Regular, 12.0f},
                                    {FontFamily::Regular, 12.5f}, {FontFamily::Regular, 13.0f},
                                    {FontFamily::Regular, 11.5f}})
            (void)ui::font(family, size);

        auto entries = load_history(history_dir());
        // The paths are copied before the entries are moved into the items. Their order is the
        // load order, and a row's origin is its index in it, which is how requests and answers
        // name a picture even after rows have been deleted.
        std::vector<fs::path> paths;
        paths.reserve(entries.size());
        for (const auto& e : entries) paths.push_back(e.path);
        items_.reserve(entries.size());
        for (auto& item : make_history_items(std::move(entries))) {
            HistoryRow row;
            // Assigns only the HistoryItem part, so the thumbnail fields keep their empty
            // defaults. The date below is read from the moved-in entry and therefore has to
            // follow.
            static_cast<HistoryItem&>(row) = std::move(item);
            row.date = local_date(row.entry.captured);
            items_.push_back(std::move(row));
        }
        paths_ = std::move(paths);
        // Read once: a change of the configuration while the window is open does not alter its
        // links.
        dashboard_ = dashboard_link(config_or_default(load_config()));
    }

    void filter_input(std::vector<ui::Event>& events) override {
        // Starts from what earlier calls left over, because only frame() sets the amount back to
        // zero, after the list has used it. The horizontal part is not kept.
        ui::Vec2 scroll{0, pending_scroll_y_};
        wheel_.take(events, ImGui::GetIO().DisplayFramebufferScale.x, scroll);
        pending_scroll_y_ = scroll.y;
    }

    void frame(ui::Frame& frame) override {
        now_ = frame.now();
        // The loader starts with the first frame, so its decoding does not hold up the window's
        // own start.
        if (!loader_) {
            // The loader gets the sending end and this window keeps the receiving end. paths_ is
            // moved into the loader too and is not used again afterwards.
            auto [tx, rx] = make_channel<ThumbnailMessage>();
            thumbnails_.emplace(std::move(rx));
            // The callback holds its own copy of the handle and no pointer to the window, as it is
            // handed to the loader to ask for a frame when there is something to pick up.
            const ui::RepaintHandle repaint = host_.repaint_handle();
            loader_ = std::make_unique<ThumbnailLoader>(std::move(paths_), std::move(tx), [repaint] { repaint.request(); });
        }
        // 1. Thumbnails that arrived; an answer to an older request is dropped.
        while (auto m = thumbnails_->try_recv()) {
            // The row is looked up by origin because its position may have changed. It is null
            // when the row was deleted while its picture was being decoded.
            HistoryRow* row = item_by_origin(items_, m->index);
            if (row == nullptr || row->ticket != m->ticket) continue;
            row->picture = {m->pixels.width, m->pixels.height};
            // A matching ticket proves that the answer belongs to the row's latest request, so the
            // box of that request is the one these pixels were made for.
            row->made_for = row->asked_for;
            row->arrived = std::move(m->pixels);
        }
        // If several jobs finished since the last frame, the last one in the list is the one
        // shown.
        for (auto& done : clipboard_.take_done()) toast_ = std::pair{done, now_};

        const ImGuiIO& io = ImGui::GetIO();
        // 2. The background: the colour the host clears the window with, so no pixel is filled twice.
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg] =
            ImGui::ColorConvertU32ToFloat4(ui::canvas_fill());
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        // Pushed after the style entry above was assigned, so the pop restores the canvas colour
        // and not this transparent one. The style therefore holds the canvas colour between
        // frames.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, 0);
        constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                            ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::Begin("##history", nullptr, kFixed);
        // 3. The body inside the inset.
        ImGui::SetCursorPos(ImVec2(24, 20));
        // ImGui reads a child size of 0 as all the space that is left and a negative one as a
        // distance from the far edge, so a very small window is held at 1. The width gives up 24
        // on both sides, the height only the 20 at the top.
        ImGui::BeginChild("##body", ImVec2(std::max(1.0f, io.DisplaySize.x - 48), std::max(1.0f, io.DisplaySize.y - 20)),
                          false, kFixed | ImGuiWindowFlags_NoScrollbar);
        // The body only reports which row to delete. Erasing it there would shift items_ while
        // show_list() is still walking through positions in it.
        const std::optional<std::size_t> remove = show_body(frame);
        ImGui::EndChild();
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        // Cleared even when no list was drawn, so wheel movement over an empty tab does not jump
        // the next list that appears.
        pending_scroll_y_ = 0;

        // 4. A deletion.
        if (remove && *remove < items_.size()) {
            // The file's path is read from the row, so this has to come before the row is erased.
            history_remove(items_[*remove].entry.path);
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*remove));
            // The visible rows name positions in the list: they moved up.
            std::erase(visible_, *remove);
            // With visible_ at 0, 2, 5 and row 2 deleted, the erase leaves 0, 5 and this loop
            // makes it 0, 4. Without it keep_thumbnails() would read the wrong rows or go past the
            // end of items_.
            for (std::size_t& i : visible_)
                if (i > *remove) --i;
        }
        // Runs after the deletion so that it sees the final positions, and after the drawing so
        // that it knows this frame's box and the rows in view.
        keep_thumbnails();
        // 5. Escape, with any modifiers.
        if (key_pressed(frame.events(), GLFW_KEY_ESCAPE)) frame.close();
    }

    void on_exit() override {
        // The order matters: the workers are told to stop and lose their receiver before the
        // loader is destroyed, because that last step waits for them. The loader does not exist if
        // the window closes before its first frame.
        if (loader_) loader_->stop();
        if (thumbnails_) thumbnails_.reset();  // a worker's next send fails and ends it
        loader_.reset();      // waits for the file each worker is on
    }

private:
    // The rows in view and around them keep their thumbnails within the budget, the others give
    // theirs up; what is missing is asked of the loader, the rows in view first.
    void keep_thumbnails() {
        // Stays 0 while there is no usable box, for example before a list was first drawn; in that
        // case nothing is requested or released either.
        std::size_t held = 0;
        if (box_.width > 0 && box_.height > 0) {
            // The bytes of one picture at four per pixel: a box of 200 by 120 costs 96,000. The
            // width is widened to 64 bits first so that the whole product is computed in 64 bits.
            const std::uint64_t each = std::uint64_t(box_.width) * box_.height * 4;
            std::vector<char> keep(items_.size(), 0);
            std::vector<std::size_t> order;
            // thumbnail_rows() answers with positions in visible_, so each one has to be
            // translated into a position in items_. The order is kept, as it becomes the order of
            // the requests.
            for (std::size_t k : thumbnail_rows(visible_.size(), view_first_, view_end_, each, THUMBNAIL_BUDGET))
                order.push_back(visible_[k]);
            for (std::size_t i : order) keep[i] = 1;
            // What the budget leaves goes to the rows of the other tabs, in list order.
            std::vector<std::size_t> others;
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (!keep[i]) others.push_back(i);
            const std::uint64_t used = std::uint64_t(order.size()) * each;
            // The sizes are unsigned, so the subtraction below is only done when something is
            // left; otherwise it would wrap round to a huge budget.
            if (used < THUMBNAIL_BUDGET)
                for (std::size_t k : thumbnail_rows(others.size(), 0, 0, each, THUMBNAIL_BUDGET - used)) {
                    // Here the positions refer to others, which is again translated to items_. No
                    // range is in view for these rows, hence the two zeros.
                    order.push_back(others[k]);
                    keep[others[k]] = 1;
                }
            std::vector<ThumbnailRequest> requests;
            for (std::size_t i : order) {
                HistoryRow& row = items_[i];
                // A picture made for another box, as after a resize, does not count as held. The
                // row keeps showing it, scaled, until the new one arrives.
                if (row.holds() && row.made_for == box_) {
                    ++held;
                    continue;
                }
                // A new ticket is given only when the row has none or the box has changed. While
                // an answer is awaited the ticket stays the same, so the list built here is equal
                // from frame to frame and the comparison below can hold the repeat back.
                if (row.ticket == 0 || row.asked_for != box_) {
                    // Incremented before use, so the first ticket is 1 and 0 keeps its meaning of
                    // no request.
                    row.ticket = ++next_ticket_;
                    row.asked_for = box_;
                }
                requests.push_back({row.origin, box_, row.ticket});
            }
            // Rows with only an open request are released as well; their answer, should it still
            // come, finds ticket 0 and is thrown away.
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (!keep[i] && (items_[i].holds() || items_[i].ticket != 0)) items_[i].release();
            // The loader is told only when the wanted list differs from the last one sent. An
            // empty list is sent too when it replaces a filled one, so the loader learns that
            // nothing is wanted any more.
            if (loader_ && requests != asked_) {
                loader_->want(requests);
                asked_ = std::move(requests);
            }
        }
        // Once the loader has nothing left to do, what its decoding took goes back to the system.
        const bool idle = !loader_ || loader_->idle();
        // trimmed_ holds the idle state of the previous frame, so the trim runs once on the change
        // from busy to idle. Trimming on every idle frame would cost time for nothing.
        if (idle && !trimmed_) malloc_trim(0);
        trimmed_ = idle;
        ui::ui_log_item("thumbnails", "held", fmt::format("{}/{}", held, items_.size()), ImVec2(0, 0), ImVec2(0, 0));
    }

    std::optional<std::size_t> show_body(ui::Frame& frame) {
        show_header(frame);
        // ImGui adds its item spacing both before and after this spacer, so both are taken off to
        // leave a gap of exactly 12. With a spacing of 4 the spacer is 4 high: 4 + 4 + 4 = 12.
        ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y * 2));
        show_filters();
        ImGui::Dummy(ImVec2(0, 10 - ImGui::GetStyle().ItemSpacing.y * 2));
        {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float w = ImGui::GetContentRegionAvail().x;
            ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + w, p.y + 1),
                                                      ui::hairline());
            ImGui::Dummy(ImVec2(w, 1));
        }
        // Rebuilt each frame after the tabs were handled, so a click on a tab already decides
        // which rows are listed in the same frame. The positions rise, as items_ is walked from
        // the front.
        visible_.clear();
        // Reset here because show_list() sets the range only when it finds a tile in view; an
        // empty tab must not keep the range of the one before.
        view_first_ = view_end_ = 0;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (filter_admits(filter_, items_[i].entry)) visible_.push_back(i);
        if (visible_.empty()) {
            ImGui::Dummy(ImVec2(0, 70));
            show_empty();
            return std::nullopt;
        }
        return show_list(frame);
    }

    void show_header(ui::Frame& frame) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        constexpr float kRow = 32;
        ImFont* title_font = ui::font(FontFamily::SemiBold, 20);
        const ImVec2 ts = text_size(title_font, 20, "Recent screenshots");
        const ImVec2 title_at(origin.x, origin.y + (kRow - ts.y) / 2);
        draw_text(dl, title_font, 20, title_at, ui::text_colour(), "Recent screenshots");
        ui::ui_log_item("title", "Recent screenshots", "Recent screenshots", title_at,
                        ImVec2(title_at.x + ts.x, title_at.y + ts.y));

        // From the right edge leftwards.
        ImFont* row_font = ui::font(FontFamily::Medium, 13);
        // The width is needed before the button is drawn, since its left edge is worked out from
        // the right one. A label 70.4 wide gives 70.4 + 26 + 22 = 118.4 with an icon, rounded to
        // 118.
        auto row_width = [&](std::string_view label, bool icon) {
            return std::round(text_size(row_font, 13, label).x + 26 + (icon ? 22 : 0));
        };
        constexpr float kGap = 8;
        // The right edge still free. Each button moves it left by its own width and the gap, so
        // without the dashboard link the folder button takes the corner, and the toast ends where
        // the buttons begin.
        float right = origin.x + width;
        if (dashboard_) {
            const float w = row_width("Open Veltrane Cloud", true);
            ImGui::SetCursorScreenPos(ImVec2(right - w, origin.y));
            if (ui::menu_row(ui::IconKind::Open, "Open Veltrane Cloud", false, "All your uploads, from every device").clicked)
                effects_.open(*dashboard_);
            right -= w + kGap;
        }
        {
            const float w = row_width("Open folder", false);
            ImGui::SetCursorScreenPos(ImVec2(right - w, origin.y));
            if (ui::menu_row(ui::IconKind::NoIcon, "Open folder", false, "Show in folder").clicked) {
                // The folder is created first, so that there is one to open even before any
                // screenshot was kept. The error code form does not throw on a file system error,
                // and the result is deliberately not looked at.
                std::error_code ec;
                fs::create_directories(history_dir(), ec);
                effects_.open(history_dir().string());
            }
            right -= w + kGap;
        }
        // The toast is never cleared, it only grows too old to be drawn. The first comparison
        // hides it when the time reads earlier than its stamp, as the negative age would otherwise
        // pass for fresh.
        if (toast_ && now_ >= toast_->second && now_ - toast_->second < kToastSeconds) {
            const std::string text = fmt::format("\u2713  {}", toast_->first);
            ImFont* f = ui::font(FontFamily::Medium, 12.5f);
            const ImVec2 s = text_size(f, 12.5f, text);
            const ImVec2 at(right - s.x, origin.y + (kRow - s.y) / 2);
            draw_text(dl, f, 12.5f, at, ui::colours::CHECK_GREEN, text);
            ui::ui_log_item("toast", toast_->first, text, at, ImVec2(at.x + s.x, at.y + s.y));
            // Without input nothing else might cause a new frame, and the text would stay on
            // screen. Asking for one every 0.2 s lets it go soon after its time is up.
            frame.request_frame_in(0.2);
        }
        // The buttons were placed by hand, so the cursor goes back to the start and one spacer
        // claims the whole row. What follows then begins below it, wherever the last button ended.
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(width, kRow));
    }

    void show_filters() {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // Counted over all rows and not over the filtered ones, so the numbers on the tabs do not
        // depend on which tab is chosen.
        const FilterCounts counts = filter_counts(items_);
        ImFont* f = ui::font(FontFamily::Medium, 13);
        float x = origin.x;
        for (const TabSpec& tab : kTabs) {
            const std::size_t n = tab.filter == HistoryFilter::All              ? counts.all
                                  : tab.filter == HistoryFilter::OnThisComputer ? counts.local
                                                                                : counts.uploaded;
            const std::string text = filter_tab_text(tab.label, n);
            const ImVec2 ts = text_size(f, 13, text);
            const ImVec2 size(std::round(ts.x + 24), 30);
            ImGui::SetCursorScreenPos(ImVec2(x, origin.y));
            // Every button in this loop has the same name, and the pushed label is what tells
            // their IDs apart.
            ImGui::PushID(tab.label);
            // The single bar is needed: with || a click would skip focusable_item(), which has to
            // run for every tab in every frame. The hover and rectangle queries below refer to the
            // last item, so do not add another one in between.
            const bool clicked = ImGui::InvisibleButton("##tab", size) | ui::focusable_item(tab.label, 15);
            ImGui::PopID();
            const bool hovered = ImGui::IsItemHovered();
            const bool selected = filter_ == tab.filter;
            const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
            if (selected) dl->AddRectFilled(mn, mx, themed(black(22), white(24)), 15);
            else if (hovered) dl->AddRectFilled(mn, mx, themed(black(12), white(12)), 15);
            draw_text(dl, f, 13, ImVec2(mn.x + (size.x - ts.x) / 2, mn.y + (size.y - ts.y) / 2),
                      selected || hovered ? ui::text_colour() : ui::muted_text(), text);
            if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ui::item_tooltip(tab.tooltip);
            ui::ui_log_item("tab", tab.label, text + (selected ? " (selected)" : ""), mn, mx);
            // This tab has already been drawn with the old filter, so its highlight follows in the
            // next frame, while the list below uses the new filter at once.
            if (clicked) filter_ = tab.filter;
            x += size.x + 6;
        }
        const std::string note = fmt::format("The last {} are kept", HISTORY_KEEP);
        ImFont* nf = ui::font(FontFamily::Regular, 12);
        const ImVec2 ns = text_size(nf, 12, note);
        const ImVec2 at(origin.x + width - ns.x, origin.y + (30 - ns.y) / 2);
        draw_text(dl, nf, 12, at, ui::muted_text(), note);
        ui::ui_log_item("text", "kept note", note, at, ImVec2(at.x + ns.x, at.y + ns.y));
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(width, 30));
    }

    void show_empty() {
        const EmptyText t = empty_text(filter_);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImFont* tf = ui::font(FontFamily::Medium, 15);
        ImFont* lf = ui::font(FontFamily::Regular, 13);
        const ImVec2 ts = text_size(tf, 15, t.title), ls = text_size(lf, 13, t.line);
        const ImVec2 title_at(origin.x + (width - ts.x) / 2, origin.y);
        const ImVec2 line_at(origin.x + (width - ls.x) / 2, origin.y + ts.y + 6);
        draw_text(dl, tf, 15, title_at, ui::text_colour(), t.title);
        draw_text(dl, lf, 13, line_at, ui::muted_text(), t.line);
        ui::ui_log_item("empty_title", t.title, t.title, title_at, ImVec2(title_at.x + ts.x, title_at.y + ts.y));
        ui::ui_log_item("empty_line", t.line, t.line, line_at, ImVec2(line_at.x + ls.x, line_at.y + ls.y));
        // Claims the height of both lines and the gap, because text drawn straight into the draw
        // list does not move the cursor.
        ImGui::Dummy(ImVec2(width, ts.y + 6 + ls.y));
    }

    std::optional<std::size_t> show_list(ui::Frame& frame) {
        std::optional<std::size_t> remove;
        // With no item spacing the spacers in this function are the exact gaps. The two style
        // variables and the colour stay pushed until after EndChild(), so the tiles are laid out
        // with them too.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
        // The wheel's points move the list in this very frame (a scroll set after Begin would
        // show only in the next one).
        if (pending_scroll_y_ != 0) ImGui::SetNextWindowScroll(ImVec2(-1, std::max(0.0f, list_scroll_ - pending_scroll_y_)));
        ImGui::BeginChild("##list", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollWithMouse);
        // Read back once the list has begun, when ImGui has limited it to the content, and used as
        // the base of the next wheel step. The target above is held at 0 or more because ImGui
        // takes a negative one as leave this axis alone: at 30 with 50 pending, -20 would not move
        // the list, while 0 brings it to the top.
        list_scroll_ = ImGui::GetScrollY();
        ui::ui_log_item("list", "scroll", fmt::format("{:.0f}/{:.0f}", ImGui::GetScrollY(), ImGui::GetScrollMaxY()),
                        ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                      ImGui::GetWindowPos().y + ImGui::GetWindowHeight()));
        ImGui::Dummy(ImVec2(0, 14));
        if (filter_ == HistoryFilter::Uploaded) {
            show_uploaded_note();
            ImGui::Dummy(ImVec2(0, 12));
        }
        const ColumnLayout layout = history_columns(ImGui::GetContentRegionAvail().x);
        // The dates follow the order of visible_, so the rows of a day group are positions in
        // visible_ and need a second lookup to reach items_.
        std::vector<std::chrono::year_month_day> dates;
        dates.reserve(visible_.size());
        for (std::size_t i : visible_) dates.push_back(items_[i].date);
        {
            // Every tile's picture area has the same size: the box its thumbnail is made to fit.
            const float aw = layout.tile_width - 16, ah = tile_picture_band(layout.tile_width) - 8;
            // The 16 and 8 have to match the margins of the picture in show_tile(), or thumbnails
            // are made for a box that is not the one drawn. An area below one point gives an empty
            // box, for which keep_thumbnails() asks nothing.
            box_ = aw >= 1 && ah >= 1 ? texture_plan(ImVec2(0, 0), ImVec2(aw, ah)).target : PixelSize{};
        }
        bool seen = false;
        const auto today = local_date(std::chrono::system_clock::now());
        const SystemTime wall = std::chrono::system_clock::now();
        ImFont* hf = ui::font(FontFamily::SemiBold, 13.5f);
        for (const DayGroup& group : day_groups(dates)) {
            const std::string heading = day_heading(group.date, today);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 hs = text_size(hf, 13.5f, heading);
            // The space is claimed before the visibility test, which asks about this very item. A
            // heading out of view is not drawn but still counts towards the scroll height.
            ImGui::Dummy(ImVec2(hs.x, hs.y));
            if (ImGui::IsItemVisible()) {
                draw_text(ImGui::GetWindowDrawList(), hf, 13.5f, at, ui::text_colour(), heading);
                ui::ui_log_item("heading", heading, heading, at, ImVec2(at.x + hs.x, at.y + hs.y));
            }
            ImGui::Dummy(ImVec2(0, 8));
            // Cuts the day's rows into lines of tiles: 7 rows in 3 columns give 0 to 3, 3 to 6 and
            // 6 to 7. The column count must be at least 1, or the loop would not advance.
            for (std::size_t start = 0; start < group.rows.size(); start += static_cast<std::size_t>(layout.columns)) {
                const std::size_t end = std::min(group.rows.size(), start + static_cast<std::size_t>(layout.columns));
                const ImVec2 row_at = ImGui::GetCursorScreenPos();
                const float h = tile_height(layout.tile_width);
                for (std::size_t k = start; k < end; ++k) {
                    const std::size_t index = visible_[group.rows[k]];
                    const ImVec2 at(row_at.x + static_cast<float>(k - start) * (layout.tile_width + 14), row_at.y);
                    if (ImGui::IsRectVisible(at, ImVec2(at.x + layout.tile_width, at.y + h))) {
                        // The range is kept as positions in visible_, with the end one past the
                        // last tile seen, which is the form keep_thumbnails() passes on.
                        if (!seen) view_first_ = group.rows[k];
                        seen = true;
                        view_end_ = group.rows[k] + 1;
                    }
                    // Remembers the position in items_, not in visible_. The remaining tiles are
                    // still drawn, so the deleted one disappears in the next frame.
                    if (show_tile(frame, index, at, layout.tile_width, wall)) remove = index;
                }
                // The tiles moved the cursor about, so it returns to the start of the line and one
                // spacer of the full tile height carries it on.
                ImGui::SetCursorScreenPos(row_at);
                ImGui::Dummy(ImVec2(1, h));
                ImGui::Dummy(ImVec2(0, 14));
            }
            ImGui::Dummy(ImVec2(0, 8));
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        return remove;
    }

    void show_uploaded_note() {
        ImFont* f = ui::font(FontFamily::Regular, 12.5f);
        if (!dashboard_) {
            const std::string note = fmt::format(
                "Uploaded from this computer. Without an account they're quick links that last {} days; sign in "
                "(Settings) to keep uploads in Veltrane Cloud.",
                QUICK_LINK_DAYS);
            ImGui::PushFont(f);
            ImGui::PushStyleColor(ImGuiCol_Text, ui::muted_text());
            // The wrap position is counted from the window's edge, not from the cursor, so the
            // cursor's own offset is added to the available width.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
            ImGui::TextUnformatted(note.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            ImGui::PopFont();
            ui::ui_log_last_item("note", "uploaded note", note);
            return;
        }
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const char* lead = "Uploaded from this computer.";
        const ImVec2 ls = text_size(f, 12.5f, lead);
        draw_text(ImGui::GetWindowDrawList(), f, 12.5f, at, ui::muted_text(), lead);
        ui::ui_log_item("note", "uploaded note", lead, at, ImVec2(at.x + ls.x, at.y + ls.y));
        ImGui::SetCursorScreenPos(ImVec2(at.x + ls.x + 6, at.y));
        const char* link = "See all your uploads in Veltrane Cloud \u2192";
        ImFont* lf = ui::font(FontFamily::Medium, 12.5f);
        const ImVec2 ks = text_size(lf, 12.5f, link);
        // Both sides must run in every frame, as with the tabs, hence the single bar.
        const bool clicked = ImGui::InvisibleButton("##dashboard-note", ks) | ui::focusable_item(link, 2);
        const bool hovered = ImGui::IsItemHovered();
        draw_text(ImGui::GetWindowDrawList(), lf, 12.5f, ImGui::GetItemRectMin(),
                  ui::link_colour(), link);
        ui::ui_log_last_item("link_text", link, link);
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (clicked && dashboard_) effects_.open(*dashboard_);
        // Lead and link were placed side by side by hand; this claims one area that covers both,
        // as high as the taller of the two.
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(ls.x + 6 + ks.x, std::max(ls.y, ks.y)));
    }

    // One tile; true when it asks to be deleted.
    bool show_tile(ui::Frame& frame, std::size_t index, ImVec2 at, float w, SystemTime wall) {
        HistoryRow& row = items_[index];
        const float band = tile_picture_band(w);
        // Has to agree with tile_height(), by which show_list() advances from line to line;
        // otherwise tiles overlap or drift apart.
        const float h = band + 82;
        const ImVec2 mx(at.x + w, at.y + h);
        // A tile out of view submits no items and uploads no pixels, which keeps a long list
        // cheap. Pixels that have arrived for it wait in the row until it is scrolled into view.
        if (!ImGui::IsRectVisible(at, mx)) return false;

        // The origin stays with a row for good, whereas the index moves when an earlier row is
        // deleted and would pass the ImGui state of one tile on to its neighbour.
        ImGui::PushID(static_cast<int>(row.origin));
        ImGui::SetCursorScreenPos(at);
        // The tile takes a press anywhere on it, also one that comes with the pointer's move;
        // the buttons drawn over it take theirs from it (SetItemAllowOverlap).
        const bool clicked = ImGui::InvisibleButton("##tile", ImVec2(w, h)) | ui::focusable_item("tile", 10);
        ImGui::SetItemAllowOverlap();
        // The rectangle is tested instead of the item, because the buttons on top would take the
        // item's hover and the toolbar would vanish under the pointer. The flag keeps the tile
        // hovered while one of its buttons is held down.
        const bool hovered =
            ImGui::IsMouseHoveringRect(at, mx) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        ImDrawList* dl = ImGui::GetWindowDrawList();

        // The card.
        dl->AddRectFilled(at, mx, hovered ? ui::hairline() : ui::window_fill(), 10);
        dl->AddRect(ImVec2(at.x + 0.5f, at.y + 0.5f), ImVec2(mx.x - 0.5f, mx.y - 0.5f),
                    hovered ? themed(colour_of(0xA1A1AA), colour_of(0x52525B)) : ui::floating_border(), 10, 0,
                    1);

        // The picture.
        const ImVec2 img_min(at.x + 8, at.y + 8), img_max(mx.x - 8, at.y + band);
        dl->AddRectFilled(img_min, img_max, ui::canvas_fill(), 6);
        bool shown = false;
        if (row.holds() && row.picture.width > 0 && row.picture.height > 0) {
            const float aw = img_max.x - img_min.x, ah = img_max.y - img_min.y;
            const float tw = static_cast<float>(row.picture.width), th = static_cast<float>(row.picture.height);
            // The 1.0 keeps small pictures from being enlarged. A picture of 400 by 200 in an area
            // of 200 by 120 gets min(0.5, 0.6, 1) = 0.5, so it is drawn 200 by 100 with 10 free
            // above and below.
            const float s = std::min({aw / tw, ah / th, 1.0f});
            const ImVec2 size(tw * s, th * s);
            const TexturePlan plan =
                texture_plan(ImVec2(img_min.x + (aw - size.x) / 2, img_min.y + (ah - size.y) / 2), size);
            // The pixels live on in the texture only.
            show_texture(row.texture, dl, plan, row.arrived ? &*row.arrived : nullptr);
            row.arrived.reset();
            // A picture left from another box is drawn but still logged as a placeholder, so the
            // log says thumbnail only for one of the right size.
            shown = row.made_for == box_;
        }

        // The time and the status pill.
        const float time_y = img_max.y + 18;
        ImFont* tf = ui::font(FontFamily::Medium, 12.5f);
        const std::string time = format_local_time(row.entry.captured, "%H:%M");
        const ImVec2 ts = text_size(tf, 12.5f, time);
        draw_text(dl, tf, 12.5f, ImVec2(at.x + 12, time_y - ts.y / 2), ui::text_colour(), time);

        const TileStatus status = tile_status(row.entry, wall);
        ImFont* sf = ui::font(FontFamily::Regular, 11.5f);
        const ImVec2 ss = text_size(sf, 11.5f, status.text);
        const ImVec2 pill_max(mx.x - 10, time_y + 10);
        // The pill is anchored at the right and grows leftwards with its text, 8 of padding on
        // either side.
        const ImVec2 pill_min(pill_max.x - std::round(ss.x + 16), time_y - 10);
        ImU32 pill_fill;
        if (status.local) {
            pill_fill = themed(black(12), white(12));
        } else {
            const std::uint32_t c = ui::light_theme() ? status.colour.light : status.colour.dark;
            // Takes one channel of the 0xRRGGBB colour at 14 percent, which goes with the alpha of
            // 36, about 14 percent of 255. A channel of 200 becomes 28, and premultiplied() turns
            // that back into 28 * 255 / 36 = 198.
            auto ch = [&](int shift) { return static_cast<std::uint8_t>(std::lround(((c >> shift) & 0xFF) * 0.14)); };
            pill_fill = premultiplied(ch(16), ch(8), ch(0), 36);
        }
        dl->AddRectFilled(pill_min, pill_max, pill_fill, 10);
        draw_text(dl, sf, 11.5f, ImVec2(pill_min.x + 8, time_y - ss.y / 2), themed_colour(status.colour), status.text);
        ui::ui_log_item("status", row.entry.path.filename().string(), status.text, pill_min, pill_max);

        // The link row.
        std::optional<std::string> action;
        const ImVec2 box_min(at.x + 8, time_y + 14), box_max(mx.x - 8, mx.y - 8);
        const float box_mid = (box_min.y + box_max.y) / 2;
        ImFont* lf = ui::font(FontFamily::Regular, 12);
        if (!row.entry.link) {
            const ImVec2 ns = text_size(lf, 12, "Not uploaded");
            draw_text(dl, lf, 12, ImVec2(at.x + 12, box_mid - ns.y / 2), ui::muted_text(), "Not uploaded");
        } else {
            const std::string& link = *row.entry.link;
            dl->AddRectFilled(box_min, box_max, themed(black(8), white(10)), 6);
            // The text starts 10 from the left and stops 34 before the right edge, where the copy
            // button sits. On a very narrow tile the width is held at 0 and does not turn
            // negative.
            const std::string shown =
                ui::fit_text(lf, 12, display_link(link), std::max(0.0f, box_max.x - 34 - (box_min.x + 10)));
            const ImVec2 ls = text_size(lf, 12, shown);
            const ImVec2 link_at(box_min.x + 10, box_mid - ls.y / 2);
            draw_text(dl, lf, 12, link_at, status.works ? ui::text_colour() : ui::muted_text(), shown);
            ui::ui_log_item("link", row.entry.path.filename().string(), shown, link_at,
                            ImVec2(link_at.x + ls.x, link_at.y + ls.y));
            ImGui::SetCursorScreenPos(ImVec2(box_max.x - 15 - 13, box_mid - 13));
            const std::string tip = status.works ? fmt::format("Copy link  {}", link) : "This quick link has expired";
            // With an expired link the button is drawn disabled, and the tooltip gives the reason
            // instead of the address.
            const ui::Response r = ui::icon_button(ui::IconKind::Copy, false, status.works, tip, 26);
            button_hovered_ |= r.hovered;
            if (r.clicked && status.works) {
                clipboard_.copy_text(link, "Link copied");
                // An empty action means that a button used the click. It keeps the tile from
                // opening its file as well, and only the text "delete" makes the function return
                // true.
                action = "";
            }
        }

        // The hover toolbar.
        if (hovered) {
            const ImVec2 bar_min(img_min.x + 6, img_min.y + 6);
            // Three buttons of 28, two gaps of 1 and a margin of 2 on each side make a frame 90
            // wide and 32 high. The steps of 29 below are one button and one gap.
            const ImVec2 frame_max(bar_min.x + 3 * 28 + 2 * 1 + 4, bar_min.y + 28 + 4);
            soft_shadow(dl, bar_min, frame_max, 12, ImVec2(0, 10), 32, themed(black(40), black(120)));
            dl->AddRectFilled(bar_min, frame_max, ui::window_fill(), 12);
            dl->AddRect(ImVec2(bar_min.x + 0.5f, bar_min.y + 0.5f), ImVec2(frame_max.x - 0.5f, frame_max.y - 0.5f),
                        ui::floating_border(), 12, 0, 1);
            float x = bar_min.x + 2;
            ImGui::SetCursorScreenPos(ImVec2(x, bar_min.y + 2));
            const ui::Response copy = ui::icon_button(ui::IconKind::Copy, false, true, "Copy image", 28);
            if (copy.clicked) {
                clipboard_.copy_png_file(row.entry.path, "Image copied");
                action = "";
            }
            x += 29;
            ImGui::SetCursorScreenPos(ImVec2(x, bar_min.y + 2));
            const ui::Response pin = ui::icon_button(ui::IconKind::Pin, false, true, "Pin on top of other windows", 28);
            if (pin.clicked) {
                effects_.spawn("--pin", row.entry.path.string());
                action = "";
            }
            x += 29;
            ImGui::SetCursorScreenPos(ImVec2(x, bar_min.y + 2));
            // The tooltip promises a lasting link only if there is one that still works; an
            // expired link is treated like none.
            const char* del_tip = row.entry.link && status.works ? "Remove from this computer (the link keeps working)"
                                                                 : "Delete from this computer";
            const ui::Response del = ui::icon_button(ui::IconKind::Close, false, true, del_tip, 28);
            // Nothing is removed here: the wish travels through show_list() and show_body() to
            // frame(), which deletes the file and the row once the drawing is done.
            if (del.clicked) action = "delete";
            // The toolbar's frame counts as a button: a click on its margin opens nothing either.
            button_hovered_ |= copy.hovered || pin.hovered || del.hovered ||
                               ImGui::IsMouseHoveringRect(bar_min, frame_max);
        }

        // Click to open.
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const bool over_image = hovered && mouse.x >= img_min.x && mouse.x < img_max.x && mouse.y >= img_min.y &&
                                mouse.y < img_max.y;
        // Taken over and cleared at once, so that a button hovered in this tile does not block the
        // click on the next one.
        const bool on_button = button_hovered_;
        button_hovered_ = false;
        if (over_image) frame.set_cursor(ui::Cursor::Hand);
        // Click to open, in the kit's tooltip (its padding and delay).
        ui::area_tooltip(ImGui::GetID("##tile-tooltip"), hovered && !action && !on_button, "Click to open");
        // Only a click outside every button opens the file.
        const ImVec2 press = ImGui::GetIO().MouseClickedPos[0];
        // The test uses the place where the mouse button went down, not where the pointer is now,
        // so a press that began on the time or the link row does not open the picture when it is
        // let go over it.
        if (clicked && !action && !on_button && press.x >= img_min.x && press.x < img_max.x &&
            press.y >= img_min.y && press.y < img_max.y)
            effects_.open(row.entry.path.string());
        ui::ui_log_item("tile", row.entry.path.filename().string(), status.text, at, mx);
        ui::ui_log_item("image_area", row.entry.path.filename().string(), shown ? "thumbnail" : "placeholder",
                        img_min, img_max);
        ImGui::PopID();
        return action && *action == "delete";
    }

    // Only a reference is kept, so the host has to outlive the window.
    ui::Host& host_;
    ViewerEffects effects_;
    ClipboardJobs clipboard_;
    std::optional<Receiver<ThumbnailMessage>> thumbnails_;
    std::unique_ptr<ThumbnailLoader> loader_;
    // Filled by the constructor and moved away when the loader starts in the first frame.
    std::vector<fs::path> paths_;  // for the loader
    std::vector<HistoryRow> items_;
    // Positions in items_ of the rows that pass the filter, in rising order; any change to items_
    // has to be repeated here before the next use.
    std::vector<std::size_t> visible_;
    // The text and the frame time at which it was set.
    std::optional<std::pair<std::string, double>> toast_;
    std::optional<std::string> dashboard_;
    ui::WheelScroller wheel_;
    HistoryFilter filter_ = HistoryFilter::All;
    float pending_scroll_y_ = 0;
    float list_scroll_ = 0;
    // Collected by the buttons of the tile being drawn and cleared at its end.
    bool button_hovered_ = false;
    // Starts as true, so an idle loader in the first frame does not count as one that has just
    // finished.
    bool trimmed_ = true;
    double now_ = 0;
    PixelSize box_;                             // a tile's picture area in pixels
    std::size_t view_first_ = 0, view_end_ = 0;  // the visible rows in view
    std::uint64_t next_ticket_ = 0;
    // The list last given to the loader, kept for comparison only.
    std::vector<ThumbnailRequest> asked_;
};

}  // namespace
}  // namespace viewer

std::unique_ptr<ui::App> create_history_window(ui::CreationContext& ctx) {
    // Keyboard navigation is turned on for the host before the window is built on it.
    ui::enable_keyboard_navigation(ctx.host);
    return std::make_unique<viewer::HistoryWindow>(ctx, viewer::ViewerEffects::system());
}

}  // namespace veltrane
