#include "base/unicode_case.h"

#include <algorithm>

#include "base/plugin.h"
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

}  // namespace

std::string unicode_lowercase(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    const UnicodeCaseApi* api = case_mapping();
    return api ? api->lower(text) : ascii_lower(text);
}

std::string unicode_uppercase(std::string_view text) {
    if (is_ascii(text)) return ascii_upper(text);
    const UnicodeCaseApi* api = case_mapping();
    return api ? api->upper(text) : ascii_upper(text);
}

}  // namespace veltrane
