/*
 * Answers come from a process-wide map guarded by one mutex, and the module's find runs only on a
 * miss, with the lock still held. Failed look-ups are kept as nullopt too.
 */
#include "fonts/fallback_font.h"

#include <map>
#include <mutex>
#include <utility>

namespace veltrane {

std::optional<FallbackFace> fallback_face(char32_t c, int weight) {
    static std::mutex mutex;
    // Bounded by the characters a process shows; a face's path is shared by its characters.
    static std::map<std::pair<char32_t, int>, std::optional<FallbackFace>> answers;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(c, weight);
    if (auto it = answers.find(key); it != answers.end()) return it->second;
    std::optional<FallbackFace> found;
    // Resolved once; a failed load leaves nullptr for good.
    static const FontMatchApi* api = [] {
        auto a = plugin_api<FontMatchApi>(FONTCONFIG_MODULE, FONTCONFIG_ENTRY);
        return a ? *a : nullptr;
    }();
    if (api) {
        PluginBytes file{nullptr, 0};
        long index = 0;
        if (api->find(static_cast<std::uint32_t>(c), weight, &file, &index) == 1 && file.data)
            found = FallbackFace{plugin_take_string(file), index};
        else
            std::free(file.data);
    }
    // Once 65536 answers are held, new ones are returned but not kept.
    if (answers.size() < 65536) answers.emplace(key, found);
    return found;
}

}  // namespace veltrane
