// `veltrane-cli read-text` of a 1920 × 1080 screenshot holding a paragraph of 14-pixel UI text,
// timed as a whole process. Prints each run, the median, and whether the text came back exactly.
//   build/bin/bench_cli_read_text [runs]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "fixture/fixture_server.h"
#include "image/codec.h"
#include "textread/image_fixture.h"

using namespace veltrane;

// The exit status is 0 only when every run returned the exact text, so a script can use this
// program as a check as well as a timer.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    testing::TempDir dir;
    Image shot = testing::solid_image(1920, 1080, {246, 246, 247});
    // A grey bar across the top 40 rows; only the colour channels are written, so alpha stays as
    // solid_image left it.
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 1920; ++x) shot.pixel(x, y)[0] = shot.pixel(x, y)[1] = shot.pixel(x, y)[2] = 228;
    // A side panel 260 pixels wide below the bar. The text starts at x = 320, 60 pixels to the
    // right of it.
    for (std::uint32_t y = 40; y < 1080; ++y)
        for (std::uint32_t x = 0; x < 260; ++x) {
            auto* p = shot.pixel(x, y);
            p[0] = 236, p[1] = 236, p[2] = 240;
        }
    testing::draw_lines(shot, 320, 120, testing::ui_paragraph(), 14, {24, 24, 27});
    const auto file = dir.path() / "screenshot.png";
    if (auto w = write_png_file(shot, file); !w) {
        std::fprintf(stderr, "couldn't write the screenshot: %s\n", w.error().full().c_str());
        return 1;
    }
    // The comparison is byte for byte, so the newline that ends the command's output has to be
    // part of the expected text.
    const std::string expected = testing::join_lines(testing::ui_paragraph()) + "\n";

    std::vector<double> times;
    bool exact = true;
    for (int i = 0; i < runs; ++i) {
        auto t = bench::run_timed({bench::cli_path(), "read-text", file.string()});
        if (t.run.status != 0 || t.run.out != expected) {
            // A failed or differing run doesn't stop the loop: its output goes to stderr, and its
            // time still enters the median.
            exact = false;
            std::fprintf(stderr, "run %d: status %d\n%s%s", i, t.run.status, t.run.out.c_str(), t.run.err.c_str());
        }
        times.push_back(t.ms);
        std::printf("run %d: %.0f ms\n", i, t.ms);
    }
    std::printf("read-text 1920x1080, 14 px paragraph: median %.0f ms over %d runs; text %s\n", bench::median(times),
                runs, exact ? "read back exactly" : "DIFFERS");
    return exact ? 0 : 1;
}
