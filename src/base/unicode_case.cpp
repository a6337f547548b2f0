/*
 * Sends both mappings through one helper that tries ASCII first, then the module, and falls back
 * to ASCII letters when the module gives no result, so callers need no error path.
 */
#include "base/unicode_case.h"

#include <algorithm>

#include "base/text.h"

namespace veltrane {

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const UnicodeCaseApi* case_mapping() {
    auto api = plugin_api<UnicodeCaseApi>(UNICODE_MODULE, UNICODE_ENTRY);
    return api ? *api : nullptr;
}

// Through the module, or only the ASCII letters when it cannot map the text.
std::string mapped(std::string_view text, bool upper) {
    auto ascii = [&] { return upper ? ascii_upper(text) : ascii_lower(text); };
    if (is_ascii(text)) return ascii();
    const UnicodeCaseApi* api = case_mapping();
    if (!api) return ascii();
    PluginBytes out = (upper ? api->upper : api->lower)(plugin_view(text));
    // Failure is a null pointer, not a zero length, so an empty mapping would still count as a
    // result.
    return out.data ? plugin_take_string(out) : ascii();
}

}  // namespace

std::string unicode_lowercase(std::string_view text) { return mapped(text, false); }

std::string unicode_uppercase(std::string_view text) { return mapped(text, true); }

}  // namespace veltrane
