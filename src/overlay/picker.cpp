/*
 * Turns packed colours into text and back, keeps the recent colours in step with their file, and
 * places the loupe beside the pointer. A pick works on the list held in app and writes that whole
 * list out without reading the file first, so colours found in the file but not in app are gone
 * after the next pick. The file goes out through colour_hex and comes back through
 * parse_hex_colour, so both must agree on the format.
 */
#include "overlay/picker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/files.h"
#include "base/numeric.h"
#include "base/paths.h"
#include "base/text.h"
#include "overlay/overlay.h"

namespace veltrane {

// Alpha is left out. The zero padding keeps six digits, which parse_hex_colour counts on: red 5
// must give "05", not "5".
std::string colour_hex(std::uint32_t c) {
    return fmt::format("#{:02X}{:02X}{:02X}", colour_red(c), colour_green(c), colour_blue(c));
}

std::string colour_rgb(std::uint32_t c) {
    return fmt::format("rgb({}, {}, {})", colour_red(c), colour_green(c), colour_blue(c));
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::uint32_t> parse_hex_colour(std::string_view t) {
    if (t.empty() || t[0] != '#') return std::nullopt;
    t.remove_prefix(1);
    // Alpha starts at 255, so the forms with 3 and 6 digits, which don't write v[3], come out
    // opaque.
    std::uint8_t v[4] = {0, 0, 0, 255};
    if (t.size() == 3 || t.size() == 4) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            int d = hex_digit(t[i]);
            if (d < 0) return std::nullopt;
            // Times 17 doubles the digit: 8 gives 136, the same as "88", and F gives 255.
            v[i] = std::uint8_t(d * 17);
        }
    } else if (t.size() == 6 || t.size() == 8) {
        for (std::size_t i = 0; i < t.size(); i += 2) {
            int a = hex_digit(t[i]), b = hex_digit(t[i + 1]);
            if (a < 0 || b < 0) return std::nullopt;
            v[i / 2] = std::uint8_t(a * 16 + b);
        }
    } else {
        return std::nullopt;
    }
    return pack_colour(v[0], v[1], v[2], v[3]);
}

std::filesystem::path colours_file_path() { return app_support_dir() / "colours.txt"; }

std::vector<std::uint32_t> parse_recent_colours(std::string_view text) {
    std::vector<std::uint32_t> out;
    while (!text.empty() && out.size() < RECENT_COLOURS_MAX) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without the npos case nl + 1 would wrap to 0, and an unreadable last line with no line
        // end would be read again forever.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
        auto c = parse_hex_colour(line);
        if (!c) continue;
        // The file is written as "#RRGGBB": a colour is kept opaque and once, so writing the
        // list back never gives two equal lines.
        std::uint32_t opaque = *c | 0xFF000000u;
        if (std::find(out.begin(), out.end(), opaque) == out.end()) out.push_back(opaque);
    }
    return out;
}

std::vector<std::uint32_t> read_recent_colours(const std::filesystem::path& path) {
    auto text = read_file_capped(path, 1 << 20);
    if (!text) return {};
    return parse_recent_colours(*text);
}

std::string recent_colours_text(const std::vector<std::uint32_t>& colours) {
    std::string out;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (i) out += '\n';
        out += colour_hex(colours[i]);
    }
    return out;
}

void pick_colour(OverlayApp& app, std::uint32_t colour, const std::filesystem::path& file) {
    std::string text = colour_text(colour, app.colour_as_rgb);
    if (app.services.set_clipboard_text) (void)app.services.set_clipboard_text(text);
    auto& rc = app.recent_colours;
    // Erasing before inserting moves a colour picked again to the front instead of listing it
    // twice. A new colour on a full list makes seven, and the last one drops off.
    rc.erase(std::remove(rc.begin(), rc.end(), colour), rc.end());
    rc.insert(rc.begin(), colour);
    if (rc.size() > RECENT_COLOURS_MAX) rc.resize(RECENT_COLOURS_MAX);
    std::error_code ec;
    // With ec a failure doesn't throw, and the write is tried either way.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    (void)replace_regular_file(file, recent_colours_text(rc));
    app.picker_toast = PickerToast{std::move(text), app.services.now ? app.services.now() : std::chrono::steady_clock::now()};
}

void pick_colour(OverlayApp& app, std::uint32_t colour) { pick_colour(app, colour, colours_file_path()); }

std::pair<std::int64_t, std::int64_t> image_pixel_at(const OverlayApp& app, Pt p) {
    double s = app.pixels_per_point();
    return {to_i64((p.x - app.screen_rect.min.x) * s), to_i64((p.y - app.screen_rect.min.y) * s)};
}

std::optional<LoupeLayout> loupe_layout(const OverlayApp& app, Pt p, bool expanded, const LoupeTexts& texts) {
    if (!app.screenshot) panic_no_screenshot();
    const Image& img = *app.screenshot;
    LoupeLayout l;
    std::tie(l.ix, l.iy) = image_pixel_at(app, p);
    if (l.ix < 0 || l.iy < 0 || l.ix >= img.width || l.iy >= img.height) return std::nullopt;
    const float swatch = expanded ? 30.0f : 12.0f;
    l.strip = expanded ? 50.0f : 26.0f;
    const float content = texts.position_width + swatch + 10 + 8 + texts.colour_width + 14 + 10;
    int k = static_cast<int>(std::ceil(std::max(content, 120.0f) / LOUPE_ZOOM));
    // Setting the lowest bit makes the count odd, so the pointer's pixel has as many columns on
    // each side: a content of 160 gives 100, then 101 columns and a width of 161.6.
    l.columns = k | 1;
    l.width = l.columns * LOUPE_ZOOM;
    const Rect& scr = app.screen_rect;
    l.x0 = p.x + 22;
    // Each axis flips by itself. With the screen's right edge at 1440, p.x 1300 and a width of
    // 161.6, the loupe would end at 1483.6, past 1436, so x0 becomes 1116.4.
    if (p.x + 22 + l.width > scr.max.x - 4) l.x0 = p.x - 22 - l.width;
    l.y0 = p.y + 22;
    if (p.y + 22 + LOUPE_HEIGHT + l.strip > scr.max.y - 4) l.y0 = p.y - 22 - LOUPE_HEIGHT - l.strip;
    return l;
}

}  // namespace veltrane
