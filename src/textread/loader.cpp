// Reading QR codes and text through the module that holds the engines, loaded on first use.
#include "base/plugin.h"
#include "textread/textread.h"
#include "textread/textread_internal.h"

namespace veltrane {

namespace {
Result<const TextReadApi*> engines() { return plugin_api<TextReadApi>(TEXTREAD_MODULE, TEXTREAD_ENTRY); }
}  // namespace

std::vector<std::string> read_qr_codes(const Image& image) {
    auto api = engines();
    return api ? (*api)->read_qr_codes(image) : std::vector<std::string>{};
}

Result<std::string> recognize_text(const Image& image) {
    auto api = engines();
    if (!api) return fail(Error("macOS text recognition isn't available").caused_by(api.error().full()));
    return (*api)->recognize_text(image);
}

}  // namespace veltrane
