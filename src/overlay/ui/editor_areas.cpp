// The editor's part of the overlay frame: worker results, the panel or the bars, the label field,
// and the live preview of the mark being drawn.
#include <imgui.h>
#include <imgui_internal.h>

#include "gtk_loader/gtk.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "overlay/selection.h"
#include "overlay/toolbar_layout.h"
#include "overlay/ui/editor_ui.h"
#include "overlay/ui/overlay_window.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"

namespace veltrane {
namespace editor_ui {

// Opens an ImGui window that stays current until the destructor ends it, so whatever is drawn
// during the object's life lands inside. Only the name pointer is kept, so the string must outlive
// the area; the callers here pass literals.
FloatingArea::FloatingArea(const char* name, Pt at, Pt pivot, float padding, bool front, ui::Frame& f)
    : name_(name), frame_(&f) {
    ImGui::SetNextWindowPos(iv(at), ImGuiCond_Always, iv(pivot));
    // These three style variables and two colours stay pushed while the contents are drawn. The
    // destructor pops them by count, so a push added here needs its pop there.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, radius_);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(ui::window_fill()));
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(ui::floating_border()));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    // Without this flag a click on a bar would raise it over an open popup.
    if (!front) flags |= ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin(name, nullptr, flags);
    // An area's first frame only measures it: draw once more.
    appearing_ = ImGui::IsWindowAppearing();
}

Rect FloatingArea::rect() const {
    const ImVec2 p = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
    return {{p.x, p.y}, {p.x + s.x, p.y + s.y}};
}

// The rectangle is read before End, while this window is still ImGui's current one. Whether the
// area counts as settled is decided here because only now are its contents complete.
FloatingArea::~FloatingArea() {
    const Rect r = rect();
    // The area is laid out with last frame's size; when its contents now need another size, the
    // next frame moves what is in it (a centred panel): draw again, and it is not settled yet.
    if (ImGuiWindow* w = ImGui::GetCurrentWindow()) {
        const ImVec2 used = w->ContentSize;
        const ImVec2 now(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x, w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
        if (std::abs(used.x - now.x) > 0.5f || std::abs(used.y - now.y) > 0.5f) {
            appearing_ = true;
        }
    }
    // The caller chose the position from an earlier size. If it placed the area for 48 points and
    // the window is 52 wide, the position is stale and another frame is needed; half a point of
    // rounding is tolerated.
    if (placed_for_ && (std::abs(placed_for_->x - r.width()) > 0.5f || std::abs(placed_for_->y - r.height()) > 0.5f))
        appearing_ = true;
    if (appearing_ && frame_) frame_->request_frame_in(0);
    ui::ui_log_item("area", name_, appearing_ ? "appearing" : "shown", iv(r.min), iv(r.max));
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // The window shadow: offset down, soft, under every window.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const float total = ui::light_theme() ? 40.0f : 120.0f;
    constexpr int layers = 7;
    // Seven stacked rectangles grow by 2 to 14 points, so the shade is darkest at the window's
    // edge, where all overlap. Each has alpha 5 in the light theme (40 / 7) and 17 otherwise. With
    // the shift of 8 the shadow reaches 14 points sideways and 22 below; OverlayWindow::present
    // allows 16 and 24 when it computes the redrawn region, so a larger shadow needs larger
    // margins there.
    for (int i = layers; i >= 1; --i) {
        const float grow = 2.0f * float(i);
        const ImU32 c = IM_COL32(0, 0, 0, int(total / layers));
        dl->AddRectFilled(ImVec2(r.min.x - grow, r.min.y - grow + 8), ImVec2(r.max.x + grow, r.max.y + grow + 8), c,
                          radius_ + grow);
    }
}

void copy_text_soon(OverlayApp& app, std::string text) {
    // The closure holds its own copy of the services and the text, so the detached work never
    // touches the app, which may be gone by then.
    app.editor.services.run_detached([shell = app.services, text = std::move(text)] {
        if (shell.set_clipboard_text) (void)shell.set_clipboard_text(text);
    });
}

void open_link_soon(OverlayApp& app, std::string url) {
    // A url that is_web_link refuses is dropped silently.
    if (!is_web_link(url)) return;
    (void)app.editor.services.open_url(url);
}

}  // namespace editor_ui

namespace {

using namespace editor_ui;

// A message box the scrolling-capture thread asks for; shown on the main thread.
struct MessageBoxRequest {
    std::mutex mutex;
    std::condition_variable cv;
    // Set while a request waits to be shown; serve_message_box empties it. There is one slot, so a
    // second request written before that replaces the first.
    std::optional<std::string> text;
    bool done = false;
};

MessageBoxRequest& message_box_request() {
    static MessageBoxRequest r;
    return r;
}

void run_message_box(const std::string& text) {
    // When GTK cannot start, no box appears, but serve_message_box still reports it done, so the
    // asking thread is not left waiting.
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) return;
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Veltrane");
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    // Blocks the main thread until the user answers; the overlay's own frame does not go on
    // meanwhile.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
}

void serve_message_box() {
    auto& r = message_box_request();
    std::optional<std::string> text;
    {
        std::lock_guard lock(r.mutex);
        text = std::move(r.text);
        // A moved-from optional still holds a value, so without the reset the same box would be
        // shown again next frame.
        r.text.reset();
    }
    if (!text) return;
    run_message_box(*text);
    // The mutex was free while the box was open and is taken again only to publish the answer.
    std::lock_guard lock(r.mutex);
    r.done = true;
    r.cv.notify_all();
}

// The scrolling capture's message box: asked for from its thread, shown here on the main thread.
void install_message_box(OverlayApp& app, ui::Frame& f) {
    auto& hooks = app.editor.window_hooks;
    // Called on every editor frame, but the hook is installed once.
    if (hooks.message_box) return;
    // Captures the repaint handle rather than the frame, which is over long before the hook runs.
    // The hook must not be called on the main thread: only that thread sets done, so it would wait
    // for itself.
    hooks.message_box = [repaint = f.host().repaint_handle()](const std::string& text) {
        auto& r = message_box_request();
        std::unique_lock lock(r.mutex);
        r.text = text;
        // Cleared under the same lock that stores the text, so the answer to an earlier box cannot
        // end this wait.
        r.done = false;
        lock.unlock();
        repaint.request();
        lock.lock();
        // The predicate also covers an answer that arrived before the lock was retaken, when the
        // notification has already passed.
        r.cv.wait(lock, [&] { return r.done; });
    };
}

// A floating area's size as last laid out; `fallback` before it was ever drawn.
Pt measured_size(const char* name, Pt fallback) {
    if (ImGuiWindow* w = ImGui::FindWindowByName(name); w && w->SizeFull.x > 0 && w->SizeFull.y > 0)
        return {w->SizeFull.x, w->SizeFull.y};
    return fallback;
}

ImU32 swatch_colour(std::size_t index) {
    // An index past the table takes the last swatch: 9 becomes 6, white. Index 0, "auto", previews
    // in the same shade as red.
    const std::uint32_t rgb = ANNOTATION_COLOURS[std::min(index, ANNOTATION_COLOURS.size() - 1)].swatch;
    return ui::rgb(rgb);
}

}  // namespace

void draw_editor_areas(OverlayWindow& w, ui::Frame& f) {
    OverlayApp& app = w.app();
    EditorState& ed = app.editor;
    install_message_box(app, f);
    serve_message_box();
    // (The frame takes in the workers' results before and applies the panel's choices after.)
    if (!ed.editing()) {
        show_panel(app, f);
        return;
    }

    // The label field owns the keyboard while it is shown; the key table stays off this frame.
    if (ed.typing()) {
        ed.this_frame.keyboard_taken = true;
        FieldKeys keys;
        {
            // The inner block closes the ImGui window before the entry is committed or cancelled,
            // so the field is finished with the text by then.
            FloatingArea area("##label-field", text_field_position(ed.in_progress.text_entry.pos), {0, 0}, 6, false, f);
            keys = show_text_entry_field(*ed.in_progress.text_entry.text, f);
        }
        if (keys.enter)
            commit_text_mark(ed, app.map());
        else if (keys.escape)
            cancel_text_entry(ed);
    }

    const bool dragging = !std::holds_alternative<drag::None>(app.drag);
    if (bars_visible(ed, app.selection, dragging)) {
        // Relies on bars_visible being false when there is no selection.
        const Rect sel = *app.selection;
        // Placed by the sizes the bars had when last drawn (their contents decide them).
        const BarsPlacement place = place_bars(sel, app.screen_rect, measured_size("##tools", TOOLS_COLUMN_SIZE),
                                               measured_size("##actions", ACTION_BAR_SIZE));
        {
            FloatingArea area("##tools", place.column.min, {0, 0}, 6, false, f);
            area.placed_for({place.column.width(), place.column.height()});
            show_tool_buttons(app);
        }
        Rect bar;
        {
            FloatingArea area("##actions", place.bar.min, {0, 0}, 6, false, f);
            area.placed_for({place.bar.width(), place.bar.height()});
            show_toolbar(app);
            // Read after the buttons are laid out and before the area closes; the menu below is
            // positioned from it.
            bar = area.rect();
        }
        if (ed.shown.open_menu) show_toolbar_menu(app, bar, f);
    } else {
        // Hiding the bars also closes their menu, so it does not spring open when they return.
        ed.shown.open_menu.reset();
    }
}

// Called from OverlayWindow::draw after the finished marks and before the selection's outline and
// handles, which therefore stay on top of the preview.
void draw_mark_preview(OverlayWindow& w, ImDrawList* dl) {
    OverlayApp& app = w.app();
    const EditorState& ed = app.editor;
    if (!std::holds_alternative<drag::Draw>(app.drag) || ed.in_progress.stroke_points.empty() || !app.selection) return;
    const auto& pts = ed.in_progress.stroke_points;
    // Gives 1.3, 2 and 3.6 points for Thin, Normal and Bold.
    const float width = 2.0f * STROKE_SIZES[std::min<std::size_t>(ed.tools.size_index, 2)].factor;
    const ImU32 c = swatch_colour(ed.tools.colour_index);
    const ImVec2 a = iv(pts.front()), b = iv(pts.back());
    // The box-shaped tools use just the first and last points; only the pen follows the whole
    // stroke.
    const Rect r = Rect::spanning(pts.front(), pts.back());
    switch (ed.tools.tool) {
        case Tool::Pen: {
            std::vector<ImVec2> line;
            line.reserve(pts.size());
            for (Pt p : pts) line.push_back(iv(p));
            // A polyline needs two points, so a press without movement shows as a dot.
            if (line.size() == 1) dl->AddCircleFilled(line[0], width / 2, c);
            else dl->AddPolyline(line.data(), int(line.size()), c, ImDrawFlags_None, width);
            break;
        }
        case Tool::Arrow: {
            dl->AddLine(a, b, c, width);
            const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            // Guards the division by a zero length and leaves off a head that would dwarf the
            // shaft. For a line from (0,0) to (100,0), d is (1,0) and n is (0,1), so the barbs end
            // at (88,7) and (88,-7).
            if (len > 4) {
                const ImVec2 d(dx / len, dy / len), n(-d.y, d.x);
                for (float side : {1.0f, -1.0f})
                    dl->AddLine(b, ImVec2(b.x - 12 * d.x + side * 7 * n.x, b.y - 12 * d.y + side * 7 * n.y), c, width);
            }
            break;
        }
        case Tool::Rectangle: dl->AddRect(iv(r.min), iv(r.max), c, 4, 0, width); break;
        case Tool::Ellipse: {
            const ImVec2 centre((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
            const float rx = r.width() / 2, ry = r.height() / 2;
            constexpr int n = 64;
            ImVec2 ring[n];
            for (int i = 0; i < n; ++i) {
                // Point 16 of 64 is a quarter turn, the ellipse's lowest point since y grows
                // downwards; the closed flag joins point 63 back to point 0.
                const float t = 2 * float(M_PI) * float(i) / n;
                ring[i] = ImVec2(centre.x + rx * std::cos(t), centre.y + ry * std::sin(t));
            }
            dl->AddPolyline(ring, n, c, ImDrawFlags_Closed, width);
            break;
        }
        // Always the yellow swatch's colour at about a third opacity, whatever colour is chosen.
        case Tool::Highlighter: dl->AddRectFilled(iv(r.min), iv(r.max), IM_COL32(0xFF, 0xD6, 0x00, 90), 3); break;
        case Tool::Pixelate:
            // The preview only shades and frames the area; the picture beneath is not pixelated
            // here.
            dl->AddRectFilled(iv(r.min), iv(r.max), IM_COL32(0, 0, 0, 90), 3);
            dl->AddRect(iv(r.min), iv(r.max), IM_COL32(255, 255, 255, 255), 3, 0, 1);
            break;
        case Tool::Spotlight: {
            const Rect& sel = *app.selection;
            // Dimming is confined to the selection: with the selection at x 100 to 300 and a drag
            // from 50 to 200, the bright part is 100 to 200, while the white frame still follows
            // the whole drag.
            const Rect inner{{std::max(r.min.x, sel.min.x), std::max(r.min.y, sel.min.y)},
                             {std::min(r.max.x, sel.max.x), std::min(r.max.y, sel.max.y)}};
            for (const Rect& band : dim_bands(sel, inner))
                dl->AddRectFilled(iv(band.min), iv(band.max), IM_COL32(0, 0, 0, 140));
            dl->AddRect(iv(r.min), iv(r.max), IM_COL32(255, 255, 255, 255), 3, 0, 1);
            break;
        }
        // Select, Text, Steps and ColourPicker have no drag preview.
        default: break;
    }
}

}  // namespace veltrane
