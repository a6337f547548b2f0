// Figures of the window kit, on the X server in DISPLAY (scripts/with-xvfb gives 1920 × 1080):
//   - the capture-delay window: exec → first frame on the server, resident memory above a bare
//     hidden GLFW + OpenGL window started in the same run, CPU while idle for 10 s;
//   - the three processes' resident memory by mapping (the GL driver's libLLVM and Mesa parts,
//     heap, anonymous, our code, each library), to tell the driver's share from ours;
//   - a bare visible GLFW window's exec → first frame, for comparison.
// Usage: scripts/with-xvfb build-test/bin/bench_window_kit [runs]
// `bench_window_kit bare hidden|visible READY_FILE` is the bare window itself.
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "window_probe.h"
#include "x_screen.h"

namespace fs = std::filesystem;
using veltrane::bench::median;
using veltrane::bench::now_s;
using veltrane::bench::WindowProbe;

namespace {

constexpr const char* kBareTitle = "Bare GLFW window";
constexpr std::uint32_t kBareColour = 0x123456;

// A bare window that draws one ImGui frame (a window with a line of text in ImGui's own font):
// what the GL driver adds for drawing textured, blended triangles, without the kit.
int run_bare_imgui(const char* ready) {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* w = glfwCreateWindow(400, 236, kBareTitle, nullptr, nullptr);
    if (w == nullptr) return 1;
    glfwMakeContextCurrent(w);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(400, 236);
    ImGui_ImplOpenGL3_Init("#version 130");
    for (int i = 0; i < 3; ++i) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 236));
        ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Take a screenshot in 15 seconds");
        ImGui::Button("Start");
        ImGui::End();
        ImGui::Render();
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(w);
    }
    glFinish();
    if (ready != nullptr) std::ofstream(ready) << "ready\n";
    for (;;) glfwWaitEvents();
}

int run_bare(bool visible, const char* ready) {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* w = glfwCreateWindow(400, 236, kBareTitle, nullptr, nullptr);
    if (w == nullptr) return 1;
    glfwMakeContextCurrent(w);
    glClearColor(0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w);
    glFinish();
    if (ready != nullptr) std::ofstream(ready) << "ready\n";
    for (;;) {
        glfwWaitEvents();
        if (glfwWindowShouldClose(w)) break;
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(w);
    }
    return 0;
}

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The delay window: `veltrane --delay` when the program is built, else the kit's test runner.
std::vector<std::string> delay_command() {
    const fs::path veltrane = self_dir() / "veltrane";
    if (fs::exists(veltrane)) return {veltrane.string(), "--delay"};
    return {(self_dir() / "window_runner").string(), "delay"};
}

using Breakdown = std::map<std::string, double>;

// RSS of a bare window ("hidden" or "imgui") once it has drawn, and by mapping when asked.
double bare_rss(const fs::path& tmp, const char* kind, Breakdown* by_mapping = nullptr) {
    const fs::path ready = tmp / "bare-ready";
    fs::remove(ready);
    WindowProbe bare({fs::read_symlink("/proc/self/exe").string(), "bare", kind, ready.string()});
    const double end = now_s() + 10;
    while (!fs::exists(ready) && now_s() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (by_mapping != nullptr) *by_mapping = bare.rss_by_mapping();
    return bare.rss_mb();
}

// The three processes' resident memory side by side, by kind of mapping; libraries under 0.25 MB
// in all three are summed in one row.
void print_breakdown(const Breakdown& hidden, const Breakdown& imgui, const Breakdown& delay) {
    std::vector<std::string> kinds;
    for (const Breakdown* b : {&hidden, &imgui, &delay})
        for (const auto& [k, v] : *b)
            if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
    auto at = [](const Breakdown& b, const std::string& k) {
        const auto it = b.find(k);
        return it == b.end() ? 0.0 : it->second;
    };
    std::sort(kinds.begin(), kinds.end(),
              [&](const std::string& a, const std::string& b) { return at(delay, a) > at(delay, b); });
    std::printf("\nresident memory by mapping, MB (one round)\n");
    std::printf("%-34s %8s %8s %8s %14s %14s\n", "mapping", "hidden", "ImGui", "delay", "delay-hidden",
                "delay-ImGui");
    auto line = [](const std::string& what, double h, double i, double d) {
        std::printf("%-34s %8.2f %8.2f %8.2f %14.2f %14.2f\n", what.c_str(), h, i, d, d - h, d - i);
    };
    double small[3] = {0, 0, 0}, total[3] = {0, 0, 0};
    for (const std::string& k : kinds) {
        const double h = at(hidden, k), i = at(imgui, k), d = at(delay, k);
        total[0] += h, total[1] += i, total[2] += d;
        if (k.rfind("lib ", 0) == 0 && std::max({h, i, d}) < 0.25) {
            small[0] += h, small[1] += i, small[2] += d;
            continue;
        }
        line(k, h, i, d);
    }
    line("other libraries (each < 0.25 MB)", small[0], small[1], small[2]);
    line("total", total[0], total[1], total[2]);
}

void row(const char* what, const std::vector<double>& v, const char* unit) {
    if (v.empty()) {
        std::printf("%-48s  (no value)\n", what);
        return;
    }
    std::printf("%-48s  median %7.1f %s   min %7.1f   max %7.1f   (n=%zu)\n", what, median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "bare") == 0) {
        if (std::strcmp(argv[2], "imgui") == 0) return run_bare_imgui(argc > 3 ? argv[3] : nullptr);
        return run_bare(std::strcmp(argv[2], "visible") == 0, argc > 3 ? argv[3] : nullptr);
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_window_kit: no DISPLAY; run it under scripts/with-xvfb\n");
        return 1;
    }
    char tmpl[] = "/tmp/veltrane-bench-kit-XXXXXX";
    const fs::path home = mkdtemp(tmpl);
    const std::vector<std::string> env{"HOME=" + home.string(), "VELTRANE_THEME=dark"};
    const std::string delay_title = "Take screenshot in\u2026 \u2014 Veltrane";
    const std::uint32_t delay_fill = 0x0E0E10;
    const auto cmd = delay_command();
    std::printf("delay window: %s %s\n", cmd[0].c_str(), cmd[1].c_str());

    if (Display* d = XOpenDisplay(nullptr)) {
        veltrane::bench::paint_screen_once(d);
        XCloseDisplay(d);
    }
    {  // one untimed start: the page cache and the server's first writes
        WindowProbe warm(cmd, env);
        (void)warm.wait_for_window(delay_title, {5, 5}, delay_fill);
    }

    std::vector<double> first_cpu, bare_first_cpu;
    std::vector<double> first, bare_first, rss, bare_rss_mb, imgui_rss_mb, above, above_imgui, idle;
    for (int i = 0; i < runs; ++i) {
        WindowProbe bare({fs::read_symlink("/proc/self/exe").string(), "bare", "visible"});
        if (auto t = bare.wait_for_window(kBareTitle, {5, 5}, kBareColour)) {
            bare_first.push_back(*t * 1000);
            bare_first_cpu.push_back(bare.cpu_at_first_frame_ms());
        }
        bare.stop();
        WindowProbe p(cmd, env);
        if (auto t = p.wait_for_window(delay_title, {5, 5}, delay_fill)) {
            first.push_back(*t * 1000);
            first_cpu.push_back(p.cpu_at_first_frame_ms());
        }
    }
    Breakdown hidden_map, imgui_map, delay_map;
    for (int i = 0; i < 5; ++i) {
        const double base = bare_rss(home, "hidden", i == 0 ? &hidden_map : nullptr);
        const double imgui_base = bare_rss(home, "imgui", i == 0 ? &imgui_map : nullptr);
        WindowProbe p(cmd, env);
        if (!p.wait_for_window(delay_title, {5, 5}, delay_fill)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (i == 0) delay_map = p.rss_by_mapping();
        const double r = p.rss_mb();
        rss.push_back(r);
        bare_rss_mb.push_back(base);
        imgui_rss_mb.push_back(imgui_base);
        above.push_back(r - base);
        above_imgui.push_back(r - imgui_base);
        if (i == 0) idle.push_back(p.cpu_ms_over(10.0));
    }

    std::printf("\n");
    row("delay window: exec -> first frame", first, "ms");
    row("bare GLFW window: exec -> first frame", bare_first, "ms");
    row("delay window: CPU used up to its first frame", first_cpu, "ms");
    row("bare GLFW window: CPU used up to its first frame", bare_first_cpu, "ms");
    row("delay window: resident memory", rss, "MB");
    row("bare hidden GLFW + GL window: resident memory", bare_rss_mb, "MB");
    row("delay window: resident memory above bare", above, "MB");
    row("bare window drawing one ImGui frame: memory", imgui_rss_mb, "MB");
    row("delay window: memory above the bare ImGui one", above_imgui, "MB");
    row("delay window: CPU idle for 10 s (caret blinking)", idle, "ms");
    print_breakdown(hidden_map, imgui_map, delay_map);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
