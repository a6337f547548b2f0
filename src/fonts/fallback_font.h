#pragma once
// The system's fonts for the characters the built-in DM Sans faces lack (other scripts, symbols),
// found through fontconfig in the module "veltrane-fontconfig". The module, and fontconfig with
// it, is loaded the first time a character needs a fallback, so a process that shows only what
// the built-in faces cover never maps it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/plugin.h"

namespace veltrane {

// One face of an installed font file (a collection holds several; a variable font's named
// instances are numbered in the upper 16 bits, as FreeType takes them).
struct FallbackFace {
    std::string file;
    long index = 0;
    bool operator==(const FallbackFace&) const = default;
};

// The installed sans-serif face, nearest to `weight` (100..900, 400 regular), that has a glyph
// for `c`, in the order of the system's font configuration (DejaVu Sans and the Noto families on
// Debian). nullopt when no installed font has it or fontconfig cannot be used. The answers are
// kept, so each character costs one look-up per process; callable from any thread.
std::optional<FallbackFace> fallback_face(char32_t c, int weight);

// Between fallback_face and the module (C data only, see base/plugin.h). find answers 1 with the
// file's path in *file (the caller frees it) and the face index in *index, 0 when no font has
// the character.
struct FontMatchApi {
    int (*find)(std::uint32_t codepoint, int weight, PluginBytes* file, long* index);
};
inline constexpr const char* FONTCONFIG_MODULE = "veltrane-fontconfig";
inline constexpr const char* FONTCONFIG_ENTRY = "veltrane_fontconfig_api";

}  // namespace veltrane
