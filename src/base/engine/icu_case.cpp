// Case mapping with ICU, inside the module "veltrane-unicode".
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "base/unicode_case.h"

namespace veltrane {
namespace {

PluginBytes mapped(PluginView text, bool upper) noexcept {
    try {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data, static_cast<int32_t>(text.size)));
        if (upper)
            u.toUpper(icu::Locale::getRoot());
        else
            u.toLower(icu::Locale::getRoot());
        std::string out;
        u.toUTF8String(out);
        return plugin_bytes(out);
    } catch (...) {
        return {nullptr, 0};  // the caller maps the ASCII letters
    }
}

PluginBytes lower(PluginView text) noexcept { return mapped(text, false); }
PluginBytes upper(PluginView text) noexcept { return mapped(text, true); }

}  // namespace
}  // namespace veltrane

extern "C" __attribute__((visibility("default"))) const veltrane::UnicodeCaseApi* veltrane_unicode_api() {
    // Both functions share one signature, so a swapped order here would still compile.
    static const veltrane::UnicodeCaseApi api{veltrane::lower, veltrane::upper};
    return &api;
}
