// DejaVu Sans, built into the program for the symbols that DM Sans lacks (cut down to them by the
// build when fonttools is there: see subset_font.cmake).
#include <cstddef>

// The file's bytes, included by the assembler (an array literal compiles slowly).
asm(".section .rodata\n"
    ".balign 16\n"
    ".global veltrane_dejavu_sans\n"
    "veltrane_dejavu_sans:\n"
    ".incbin \"" VELTRANE_DEJAVU_SANS "\"\n"
    ".global veltrane_dejavu_sans_end\n"
    "veltrane_dejavu_sans_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const unsigned char veltrane_dejavu_sans[];
extern "C" const unsigned char veltrane_dejavu_sans_end[];

namespace veltrane::ui {
const unsigned char* dejavu_sans_data(std::size_t& size) {
    size = static_cast<std::size_t>(veltrane_dejavu_sans_end - veltrane_dejavu_sans);
    return veltrane_dejavu_sans;
}
}  // namespace veltrane::ui
