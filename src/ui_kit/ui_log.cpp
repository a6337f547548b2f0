/*
 * In test builds, collects the items that widgets report during a frame as JSON text and appends
 * one line to the log file at the end of the frame if that text or the window's geometry has
 * changed. The functions share a single state object, created on first use. ui_log_begin_frame has
 * to run before the widgets draw, because it sets the scale their rectangles are multiplied by,
 * and ui_log_end_frame after them. In other builds the same functions do nothing.
 */
#include "ui_kit/ui_log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace veltrane::ui {

#ifdef VELTRANE_TEST_BUILD

namespace {

struct UiLog {
    std::FILE* file = nullptr;
    std::string items;      // this frame's items, joined by commas
    std::string last;       // the previous frame's items
    long frame = 0;
    float scale = 1;        // the window's pixels per point
    int last_x = 0, last_y = 0, last_w = 0, last_h = 0;

    // The variable is read once, when log() first runs, so setting it later has no effect. If it
    // is unset or empty, or the file cannot be opened, `file` stays null and logging is off.
    UiLog() {
        const char* path = std::getenv("VELTRANE_TEST_UI_LOG");
        if (path != nullptr && *path != '\0') file = std::fopen(path, "a");
    }
};

UiLog& log() {
    static UiLog l;
    return l;
}

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20 and pass through
    // unescaped.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) out += fmt::format("\\u{:04x}", c);
            else out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

bool ui_log_enabled() { return log().file != nullptr; }

void ui_log_item(std::string_view kind, std::string_view label, std::string_view text, ImVec2 min, ImVec2 max) {
    UiLog& l = log();
    if (l.file == nullptr) return;
    std::string& o = l.items;
    if (!o.empty()) o += ',';
    o += "{\"kind\":";
    append_json_string(o, kind);
    o += ",\"label\":";
    append_json_string(o, label);
    o += ",\"text\":";
    append_json_string(o, text);
    const float k = l.scale;
    // The size is rounded from the scaled difference, not from the rounded corners: at scale 1.5,
    // x from 1 to 4 gives left 2 and width 5.
    o += fmt::format(",\"rect\":[{},{},{},{}]}}", std::lround(min.x * k), std::lround(min.y * k),
                     std::lround((max.x - min.x) * k), std::lround((max.y - min.y) * k));
}

void ui_log_last_item(std::string_view kind, std::string_view label, std::string_view text) {
    if (!ui_log_enabled()) return;
    ui_log_item(kind, label, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void ui_log_begin_frame(float pixels_per_point) {
    log().items.clear();
    log().scale = pixels_per_point > 0 ? pixels_per_point : 1.0f;
}

void ui_log_end_frame(int x, int y, int w, int h) {
    UiLog& l = log();
    if (l.file == nullptr) return;
    ++l.frame;
    if (l.items != l.last || x != l.last_x || y != l.last_y || w != l.last_w || h != l.last_h) {
        std::string line = fmt::format("{{\"frame\":{},\"window\":[{},{}],\"size\":[{},{}],\"scale\":{},\"items\":[",
                                       l.frame, x, y, w, h, l.scale);
        line += l.items;
        line += "]}\n";
        std::fwrite(line.data(), 1, line.size(), l.file);
        // Flushed at once, so a test can read the line while the program is still running.
        std::fflush(l.file);
        l.last = std::move(l.items);
        l.last_x = x, l.last_y = y, l.last_w = w, l.last_h = h;
    }
    // Needed after the move above too, which leaves the string with unspecified contents.
    l.items.clear();
}

#else

bool ui_log_enabled() { return false; }
void ui_log_item(std::string_view, std::string_view, std::string_view, ImVec2, ImVec2) {}
void ui_log_last_item(std::string_view, std::string_view, std::string_view) {}
void ui_log_begin_frame(float) {}
void ui_log_end_frame(int, int, int, int) {}

#endif

}  // namespace veltrane::ui
