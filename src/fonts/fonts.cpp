/*
 * Hands out views of font data linked in from elsewhere; nothing is copied or allocated.
 */
#include "fonts/fonts.h"

extern const unsigned char dmsans_regular[];
extern const std::size_t dmsans_regular_size;
extern const unsigned char dmsans_medium[];
extern const std::size_t dmsans_medium_size;
extern const unsigned char dmsans_semibold[];
extern const std::size_t dmsans_semibold_size;

namespace veltrane {

std::span<const unsigned char> font_bytes(FontFace face) {
    switch (face) {
        case FontFace::Regular: return {dmsans_regular, dmsans_regular_size};
        case FontFace::Medium: return {dmsans_medium, dmsans_medium_size};
        case FontFace::SemiBold: return {dmsans_semibold, dmsans_semibold_size};
    }
    // Reached only by a value outside the three enumerators, such as a cast integer, which gets
    // Medium.
    return {dmsans_medium, dmsans_medium_size};
}

}  // namespace veltrane
