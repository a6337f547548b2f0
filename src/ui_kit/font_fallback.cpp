#include "ui_kit/font_fallback.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_internal.h>

#include "fonts/fallback_font.h"
#include "ui_kit/host.h"

namespace veltrane::ui {

namespace {

// An installed font file, mapped read-only for the life of the process: the atlas reads the few
// glyphs it needs straight from the pages (a CJK collection is 20 MB; only what is read is resident).
struct MappedFace {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    long index = 0;
    int units_per_em = 0, ascender = 0, descender = 0;  // as FreeType sizes the face
};

FT_Library freetype() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}

// FreeType's view of a face's vertical metrics (ImGui's FreeType builder sizes a face so that
// ascender - descender spans the pixel size).
bool read_metrics(const unsigned char* data, std::size_t size, long index, MappedFace& out) {
    FT_Library lib = freetype();
    FT_Face face = nullptr;
    if (lib == nullptr || FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), index, &face) != 0) return false;
    const bool ok = FT_IS_SCALABLE(face) && face->units_per_EM > 0 && face->ascender - face->descender > 0;
    if (ok) {
        out.units_per_em = face->units_per_EM;
        out.ascender = face->ascender;
        out.descender = face->descender;
    }
    FT_Done_Face(face);
    return ok;
}

// The mapped faces, by file and index; nullptr for one that cannot be read.
const MappedFace* mapped_face(const FallbackFace& which) {
    static std::map<std::pair<std::string, long>, std::unique_ptr<MappedFace>> faces;
    const auto key = std::make_pair(which.file, which.index);
    if (auto it = faces.find(key); it != faces.end()) return it->second.get();
    std::unique_ptr<MappedFace> face;
    const int fd = ::open(which.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (1LL << 31)) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            face = std::make_unique<MappedFace>();
            face->data = static_cast<const unsigned char*>(p);
            face->size = static_cast<std::size_t>(st.st_size);
            face->index = which.index;
            if (!read_metrics(face->data, face->size, which.index, *face)) {
                ::munmap(p, face->size);
                face.reset();
            }
        }
    }
    if (fd >= 0) ::close(fd);
    return faces.emplace(key, std::move(face)).first->second.get();
}

// The bytes of every face handed to an atlas; the set only grows.
std::set<const void*>& mapped_data() {
    static std::set<const void*> s;
    return s;
}

// One fallback face merged into one font: the characters it gives that font.
struct Merge {
    const MappedFace* face = nullptr;
    std::set<ImWchar> chars;
    std::vector<ImWchar> ranges;  // ImGui reads these at each build: kept alive here
};

struct FallbackState {
    ImFontAtlas* atlas = nullptr;
    std::map<const ImFont*, std::set<ImWchar>> asked;  // characters handled per font, found or not
    std::vector<std::pair<const ImFont*, ImWchar>> pending;
    std::map<std::pair<const ImFont*, const MappedFace*>, std::unique_ptr<Merge>> merges;
};

FallbackState& state() {
    static FallbackState s;
    ImFontAtlas* current = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().Fonts : nullptr;
    if (s.atlas != current) {
        s.asked.clear();
        s.pending.clear();
        s.merges.clear();
        s.atlas = current;
    }
    return s;
}

// The pixel size of a fallback face merged into `font`: the face's em made as large as the font's.
float merged_size(ImFontAtlas* atlas, const ImFont* font, const MappedFace& fallback) {
    for (const ImFontConfig& cfg : atlas->ConfigData) {
        if (cfg.DstFont != font || cfg.MergeMode) continue;
        MappedFace own;
        if (!read_metrics(static_cast<const unsigned char*>(cfg.FontData), static_cast<std::size_t>(cfg.FontDataSize),
                          cfg.FontNo, own))
            break;
        // The FreeType builder sizes faces in whole pixels.
        const double em = std::floor(cfg.SizePixels) * own.units_per_em / double(own.ascender - own.descender);
        const double size = em * double(fallback.ascender - fallback.descender) / fallback.units_per_em;
        return static_cast<float>(std::max(1.0, std::round(size)));
    }
    return font->FontSize;
}

void fill_ranges(Merge& m) {
    m.ranges.clear();
    for (ImWchar c : m.chars) {
        if (!m.ranges.empty() && m.ranges.back() + 1 == c) m.ranges.back() = c;
        else m.ranges.insert(m.ranges.end(), {c, c});
    }
    m.ranges.push_back(0);
}

}  // namespace

void note_missing_glyphs(const ImFont* font, const char* begin, const char* end) {
    if (begin == nullptr || font == nullptr) return;
    if (end == nullptr) end = begin + std::strlen(begin);
    const char* p = begin;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) return;  // ASCII: DM Sans has all of it
    FallbackState* s = nullptr;
    while (p < end) {
        unsigned c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        if (c < 0x80 || c > IM_UNICODE_CODEPOINT_MAX) continue;
        const ImWchar wc = static_cast<ImWchar>(c);
        if (font->FindGlyphNoFallback(wc) != nullptr) continue;
        if (s == nullptr) s = &state();
        if (!s->asked[font].insert(wc).second) continue;
        s->pending.emplace_back(font, wc);
        if (Host* h = current_host()) h->request_frame();
    }
}

bool fallback_glyphs_pending() { return ImGui::GetCurrentContext() != nullptr && !state().pending.empty(); }

bool add_fallback_glyphs(ImFontAtlas* atlas) {
    if (ImGui::GetCurrentContext() == nullptr || atlas->Locked) return false;
    FallbackState& s = state();
    if (s.pending.empty()) return false;
    std::set<Merge*> changed;
    for (auto [font, c] : s.pending) {
        const auto found = fallback_face(c, font_weight(font));
        if (!found) continue;
        const MappedFace* face = mapped_face(*found);
        if (face == nullptr) continue;
        auto& slot = s.merges[{font, face}];
        if (!slot) slot = std::make_unique<Merge>(), slot->face = face;
        if (slot->chars.insert(c).second) changed.insert(slot.get());
    }
    s.pending.clear();
    for (auto& [key, merge] : s.merges) {
        if (!changed.contains(merge.get())) continue;
        fill_ranges(*merge);
        const ImFont* font = key.first;
        bool present = false;
        for (ImFontConfig& cfg : atlas->ConfigData)
            if (cfg.DstFont == font && cfg.FontData == merge->face->data) cfg.GlyphRanges = merge->ranges.data(), present = true;
        if (present) continue;
        ImFontConfig cfg;
        cfg.MergeMode = true;
        cfg.DstFont = const_cast<ImFont*>(font);
        cfg.FontData = const_cast<unsigned char*>(merge->face->data);
        cfg.FontDataSize = static_cast<int>(merge->face->size);
        // "Owned" so the atlas does not copy the file; release_fallback_data takes it back.
        cfg.FontDataOwnedByAtlas = true;
        cfg.FontNo = static_cast<int>(merge->face->index);
        cfg.SizePixels = merged_size(atlas, font, *merge->face);
        cfg.GlyphRanges = merge->ranges.data();
        cfg.OversampleH = cfg.OversampleV = 1;
        std::snprintf(cfg.Name, sizeof cfg.Name, "fallback");
        mapped_data().insert(merge->face->data);
        atlas->AddFont(&cfg);
    }
    return !changed.empty();
}

void release_fallback_data(ImFontAtlas* atlas) {
    if (atlas == nullptr) return;
    for (ImFontConfig& cfg : atlas->ConfigData) {
        if (!mapped_data().contains(cfg.FontData)) continue;
        cfg.FontData = nullptr;
        cfg.FontDataOwnedByAtlas = false;
    }
}

void forget_fallback_glyphs() {
    FallbackState& s = state();
    s.asked.clear();
    s.pending.clear();
    s.merges.clear();
}

}  // namespace veltrane::ui

// ImGui draws every text through these two (ui_kit/CMakeLists.txt routes the calls here).
extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList*, const ImFont*, float, const ImVec2&,
                                                                          ImU32, const char*, const char*, float,
                                                                          const ImVec4*);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList*, const ImVec2&, ImU32, const char*, const char*);

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList* self, const ImFont* font,
                                                                          float size, const ImVec2& pos, ImU32 col,
                                                                          const char* begin, const char* end,
                                                                          float wrap_width, const ImVec4* clip) {
    veltrane::ui::note_missing_glyphs(font != nullptr ? font : self->_Data->Font, begin, end);
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(self, font, size, pos, col, begin, end,
                                                                         wrap_width, clip);
}
void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* self, const ImVec2& pos, ImU32 col, const char* begin,
                                                      const char* end) {
    veltrane::ui::note_missing_glyphs(self->_Data->Font, begin, end);
    __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(self, pos, col, begin, end);
}
}
