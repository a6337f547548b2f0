#include "capture/window_search.h"

#include <algorithm>
#include <unordered_map>

#include "base/unicode_case.h"

namespace veltrane {

namespace {

bool usable(const ListedWindow& w) { return !w.minimised && w.size.width >= MIN_WINDOW_WIDTH; }

std::vector<std::uint64_t> ids_of(const std::vector<ListedWindow>& windows) {
    std::vector<std::uint64_t> ids;
    ids.reserve(windows.size());
    for (const auto& w : windows) ids.push_back(w.id);
    return ids;
}

std::string entry_text(const ListedWindow& w) { return w.app.value_or("") + " — " + w.title.value_or(""); }

}  // namespace

std::string unicode_lower(std::string_view text) { return unicode_lowercase(text); }

std::vector<std::uint64_t> sort_windows_front_first(std::vector<std::uint64_t> ids,
                                                    const std::vector<std::uint64_t>& stacking) {
    if (ids.size() < 2) return ids;
    // Positions are taken once, so the comparison stays the same for the whole sort.
    std::unordered_map<std::uint64_t, std::size_t> position;
    position.reserve(stacking.size());
    // Larger numbers are nearer the front: a stacking of 7, 3, 9 gives 7 the position 2, 3 the
    // position 1 and 9 the position 0. If an id is listed twice, try_emplace keeps its first,
    // front-most position.
    for (std::size_t i = 0; i < stacking.size(); ++i) position.try_emplace(stacking[i], stacking.size() - 1 - i);
    auto pos = [&](std::uint64_t id) {
        auto it = position.find(id);
        // An unknown id shares position 0 with the back-most window, and the stable sort then
        // leaves those two in the order they came in.
        return it == position.end() ? std::size_t{0} : it->second;
    };
    std::stable_sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) { return pos(a) > pos(b); });
    return ids;
}

std::vector<std::string> list_visible_windows(Screen& source) {
    std::vector<ListedWindow> windows = source.visible_windows();
    std::erase_if(windows, [](const ListedWindow& w) { return !usable(w); });
    // One fresh read gives both the stacking order and the current titles.
    const std::vector<ListedWindow> now = source.visible_windows();
    // The map points into `now`, which must stay unchanged and alive while the map is used.
    std::unordered_map<std::uint64_t, const ListedWindow*> current;
    for (const auto& w : now) current.try_emplace(w.id, &w);
    std::vector<std::string> entries;
    for (std::uint64_t id : sort_windows_front_first(ids_of(windows), ids_of(now))) {
        auto it = current.find(id);
        // Drops a window that closed or lost its title since the first read. Only the first read
        // is tested with usable(); the text comes from the second.
        if (it == current.end() || !it->second->title || it->second->title->empty()) continue;
        entries.push_back(entry_text(*it->second));
    }
    return entries;
}

Result<Image> capture_window_by_title(Screen& source, std::string_view text) {
    const std::string needle = unicode_lower(text);
    const std::vector<ListedWindow> windows = source.visible_windows();
    std::vector<std::uint64_t> candidates;
    for (const auto& w : windows) {
        if (!usable(w)) continue;
        // An empty search text is found in every string, so it matches each usable window, even
        // one without a title or application name.
        if (unicode_lower(w.title.value_or("")).find(needle) != std::string::npos ||
            unicode_lower(w.app.value_or("")).find(needle) != std::string::npos)
            candidates.push_back(w.id);
    }
    if (candidates.empty()) {
        std::string list;
        for (const auto& e : list_visible_windows(source)) {
            if (!list.empty()) list += '\n';
            list += e;
        }
        return failf("no visible window matches \"{}\". Open windows:\n{}", text, list);
    }
    // A single match needs no order, so the second read of the screen is made only for two or
    // more.
    if (candidates.size() > 1) candidates = sort_windows_front_first(std::move(candidates), ids_of(source.visible_windows()));
    return source.capture_window(candidates.front());
}

Result<Image> capture_window_by_title(std::string_view text) {
    return capture_window_by_title(default_screen(), text);
}

Result<Image> capture_monitor(Screen& source, std::uint64_t index) {
    auto monitors = source.monitors();
    if (!monitors) return fail(monitors.error());
    // The index counts from 0 and is unsigned, so one comparison covers the whole range: with two
    // monitors, 0 and 1 pass and 2 is refused.
    if (index >= monitors->size()) return failf("no monitor #{} (there are {})", index, monitors->size());
    return source.capture_monitor_area((*monitors)[index]);
}

}  // namespace veltrane
