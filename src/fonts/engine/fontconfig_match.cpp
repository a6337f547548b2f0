// Fallback fonts through fontconfig, inside the module "veltrane-fontconfig".
//
// For each weight the module asks fontconfig once for every installed font, sorted by how well it
// serves a sans-serif text of that weight (the system's own preferences: DejaVu Sans, the Noto
// families, the CJK faces for the user's language); a character then takes the first scalable
// font of that list whose character set holds it.
#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/fallback_font.h"

namespace veltrane {
namespace {

struct Candidate {
    const char* file;
    long index;
    FcCharSet* charset;
};

struct Fonts {
    FcConfig* config = nullptr;
    bool tried = false;
    std::map<int, std::pair<FcFontSet*, std::vector<Candidate>>> by_weight;  // kept for the process
};

// Outline fonts FreeType reads and draws in one colour; bitmap and colour (emoji) fonts are left out.
bool usable(FcPattern* p) {
    FcBool b = FcFalse;
    if (FcPatternGetBool(p, FC_OUTLINE, 0, &b) == FcResultMatch && !b) return false;
    if (FcPatternGetBool(p, FC_SCALABLE, 0, &b) == FcResultMatch && !b) return false;
    if (FcPatternGetBool(p, FC_COLOR, 0, &b) == FcResultMatch && b) return false;
    return true;
}

const std::vector<Candidate>* sorted_fonts(Fonts& fonts, int weight) {
    if (!fonts.tried) {
        fonts.tried = true;
        fonts.config = FcInitLoadConfigAndFonts();
    }
    if (!fonts.config) return nullptr;
    if (auto it = fonts.by_weight.find(weight); it != fonts.by_weight.end()) return &it->second.second;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcConfigSubstitute(fonts.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(fonts.config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    std::vector<Candidate> list;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* charset = nullptr;
            int index = 0;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            if (FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
            if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            if (!usable(p)) continue;
            list.push_back({reinterpret_cast<const char*>(file), index, charset});
        }
    }
    auto& slot = fonts.by_weight[weight];
    slot = {set, std::move(list)};
    return &slot.second;
}

int find(std::uint32_t codepoint, int weight, PluginBytes* file, long* index) noexcept {
    static std::mutex mutex;
    // Kept for the life of the process, never torn down (a thread may still look up at exit).
    static Fonts& fonts = *new Fonts;
    try {
        std::lock_guard lock(mutex);
        const std::vector<Candidate>* list = sorted_fonts(fonts, weight);
        if (!list) return 0;
        for (const Candidate& c : *list) {
            if (!FcCharSetHasChar(c.charset, codepoint)) continue;
            *file = plugin_bytes(std::string_view(c.file));
            *index = c.index;
            return file->data ? 1 : 0;
        }
    } catch (...) {
    }
    return 0;
}

}  // namespace
}  // namespace veltrane

extern "C" __attribute__((visibility("default"))) const veltrane::FontMatchApi* veltrane_fontconfig_api() {
    static const veltrane::FontMatchApi api{veltrane::find};
    return &api;
}
