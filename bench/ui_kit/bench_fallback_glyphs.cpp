// What the fallback glyphs cost a window, headless (no X server): the atlas of the sizes most
// windows bake, then frames that draw text DM Sans lacks. Each row is the time from the end of
// the frame that drew new characters to the atlas rebuilt with them (fontconfig looked up,
// glyphs merged and rasterised; ImGui 1.86 rebuilds the whole atlas) and the atlas's size after it.
// Usage: build-test/bin/bench_fallback_glyphs [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <imgui.h>

#include "ui_kit/theme.h"
#include "bench_stats.h"

using namespace veltrane::ui;

namespace {

using veltrane::bench::median;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
struct Step {
    const char* what;
    const char* text;
};

// One run in a fresh context; the seconds each step's rebuild took.
std::vector<double> run_once(const std::vector<Step>& steps, int* width, int* height) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    PrebakedFonts common = prebake_fonts();  // the sizes most windows use
    ImGui::DestroyContext(ctx);
    ctx = ImGui::CreateContext(common.atlas);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    adopt_fonts(common);
    std::vector<double> out;
    for (const Step& s : steps) {
        ImGui::NewFrame();
        ImGui::Begin("bench");
        for (FontFamily family : {FontFamily::Regular, FontFamily::Medium, FontFamily::SemiBold}) {
            FontScope f(family, family == FontFamily::Medium ? BUTTON_SIZE : BODY_SIZE);
            ImGui::TextUnformatted(s.text);
        }
        ImGui::End();
        ImGui::Render();
        const double t0 = now_s();
        if (bake_pending_fonts()) {
            unsigned char* px = nullptr;
            ImGui::GetIO().Fonts->ClearTexData();
            ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, width, height);
        }
        out.push_back(now_s() - t0);
    }
    forget_fonts();
    ImGui::DestroyContext(ctx);
    release_font_data(common.atlas);
    IM_DELETE(common.atlas);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<Step> steps = {
        {"Latin only (no rebuild)", "Settings"},
        {"first Cyrillic word (fontconfig loaded)", "\xD0\x98\xD0\xB7\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB0\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F"},
        {"one more Cyrillic letter typed", "\xD0\x98\xD0\xB7\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB0\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F\xD1\x8B"},
        {"two CJK ideographs", "\xE6\x88\xAA\xE5\x9B\xBE"},
        {"the same text again (no rebuild)", "\xE6\x88\xAA\xE5\x9B\xBE"},
    };
    std::vector<std::vector<double>> times(steps.size());
    int w = 0, h = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t = run_once(steps, &w, &h);
        for (std::size_t i = 0; i < t.size(); ++i) times[i].push_back(t[i]);
    }
    std::printf("fallback glyphs, 16 common fonts baked; first run (fontconfig starts there) and median of %d:\n",
                runs);
    for (std::size_t i = 0; i < steps.size(); ++i)
        std::printf("  %-42s %8.2f ms %8.2f ms\n", steps[i].what, times[i].front() * 1000.0, median(times[i]) * 1000.0);
    std::printf("  atlas after the last step: %d x %d px\n", w, h);
    return 0;
}
