#pragma once
// The DM Sans faces built into the programs.
#include <cstddef>
#include <span>

namespace veltrane {

enum class FontFace { Regular, Medium, SemiBold };

// The TrueType bytes of a face; they live as long as the program.
std::span<const unsigned char> font_bytes(FontFace face);

}  // namespace veltrane
