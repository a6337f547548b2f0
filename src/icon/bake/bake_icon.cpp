// Writes the app icon at WINDOW_ICON_SIZE, drawn by the icon's own code, as a C++ source file for
// the icon library (kBakedAppIcon). Usage: veltrane_icon_bake OUTPUT.cpp
#include <cstdio>
#include <string>

#include "base/files.h"
#include "icon/icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane_icon_bake OUTPUT.cpp\n");
        return 2;
    }
    auto icon = veltrane::draw_app_icon_rgba(veltrane::WINDOW_ICON_SIZE);
    if (!icon) {
        std::fprintf(stderr, "veltrane_icon_bake: %s\n", icon.error().full().c_str());
        return 1;
    }
    std::string out = "// Made by veltrane_icon_bake at build time.\n#include \"icon/icon.h\"\n\nnamespace veltrane {\n"
                      "extern const std::uint8_t kBakedAppIcon[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4];\n"
                      "const std::uint8_t kBakedAppIcon[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4] = {\n";
    for (std::size_t i = 0; i < icon->rgba.size(); ++i) {
        out += std::to_string(icon->rgba[i]);
        out += (i + 1) % 32 == 0 ? ",\n" : ",";
    }
    out += "};\n}  // namespace veltrane\n";
    if (auto written = veltrane::replace_file(argv[1], out); !written) {
        std::fprintf(stderr, "veltrane_icon_bake: %s\n", written.error().full().c_str());
        return 1;
    }
    return 0;
}
