// End-to-end timing of two MCP requests on a 1920 x 1080 screen:
//   take_screenshot (capture, PNG written, preview resized and JPEG-encoded, reply written) and
//   annotate with ten marks (decode, render, PNG, preview, reply), upload off.
// With --mcp PATH (another build's veltrane-mcp, its modules beside it) the builds take turns,
// request by request, so both are timed under the same load.
// Usage: scripts/with-xvfb build/bin/bench_mcp [iterations] [--mcp PATH]...
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "platform/xlib.h"

using namespace veltrane;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the next line without its newline. One read may bring more than a line, so what follows
// the newline stays in the buffer for the next call, and the buffer is searched before reading;
// each server therefore needs a buffer of its own. End of input or a read error ends the whole
// program.
std::string read_line(int fd, std::string& buffer) {
    while (true) {
        auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        char chunk[1 << 16];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            std::fprintf(stderr, "server closed its output\n");
            std::exit(1);
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With 15
// runs the median is index 7, the eighth smallest; with an even count it is the upper of the two
// middle values.
void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", name, ms[ms.size() / 2],
                ms.front(), ms.back(), ms.size());
}

// Covers the screen with a window whose pixels look like a busy desktop (gradients, panels,
// text-like speckle), so that the PNG and JPEG encoders see realistic content.
void show_busy_desktop(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    const unsigned w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    // A fixed seed gives the same speckle in each run on a screen of the same size, so the
    // encoders get the same picture.
    std::uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Red grows from left to right and green from top to bottom: on a 1920 wide screen x =
            // 960 gives 127 and the last column 254.
            std::uint32_t r = x * 255 / w, g = y * 255 / h, b = 160;
            // Tiles of 240 x 180 in diagonal bands, one in three light: x = 480, y = 180 gives 2 +
            // 1 = 3, a light one.
            if ((x / 240 + y / 180) % 3 == 0) r = g = b = 245;                 // light panels
            // Rows 0 to 10 of every 18 stand for a text line and columns 0 to 219 of every 300 for
            // its width. The top four bits of rnd() run from 0 to 15, so 6 in 16 of the pixels
            // there turn dark. The generator advances only inside those areas.
            if ((y % 18) < 11 && (x % 300) < 220 && (rnd() >> 28) < 6) r = g = b = 30;  // text-like speckle
            px[std::size_t(y) * w + x] = (r << 16) | (g << 8) | b;
        }
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(px.data()), w,
                               h, 32, 0);
    Pixmap pm = XCreatePixmap(dpy, DefaultRootWindow(dpy), w, h, 24);
    XPutImage(dpy, pm, DefaultGC(dpy, screen), img, 0, 0, 0, 0, w, h);
    // The pixels belong to the vector; XDestroyImage would otherwise free them as well.
    img->data = nullptr;
    XDestroyImage(img);
    XSetWindowAttributes a{};
    // As the window's background, the picture is repainted by the X server itself, so this program
    // need not handle expose events.
    a.background_pixmap = pm;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, 24, InputOutput, CopyFromParent,
                               CWBackPixmap, &a);
    XMapRaised(dpy, win);
    // Waits until the X server has handled the requests above, so they are done before the first
    // screenshot is asked for.
    XSync(dpy, False);
}

// One server under test, with its own HOME.
struct Server {
    std::string program;
    std::string home;
    Child child;
    // Bytes read from the server but not yet returned as a line.
    std::string buffer;
    int id = 0;
    // Milliseconds per request, one entry for each round.
    std::vector<double> shots, marks;

    // Sends one tools/call and blocks until a line comes back. One request is out at a time, so
    // that line is taken as its reply. The time includes writing out the request and parsing the
    // reply, but not building the call. A failure ends the program, so only successful requests
    // are recorded.
    double request(const std::string& name, const nlohmann::json& args) {
        nlohmann::json call{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                            {"params", {{"name", name}, {"arguments", args}}}};
        const auto start = Clock::now();
        if (!child.write_stdin(call.dump() + "\n")) std::exit(1);
        auto reply = nlohmann::json::parse(read_line(child.stdout_fd(), buffer));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Only an explicit false passes. A reply without result or isError, such as a JSON-RPC
        // error, reads as null here and counts as failed.
        if (reply["result"]["isError"] != false) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.dump().substr(0, 400).c_str());
            std::exit(1);
        }
        return ms;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int iterations = 15;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> programs{(self.parent_path() / "veltrane-mcp").string()};
    for (int i = 1; i < argc; ++i) {
        // Any argument other than --mcp with a path is read as the count. atoi gives 0 for text
        // that is no number, and the floor of 1 makes sure report() has a value to show.
        if (std::string(argv[i]) == "--mcp" && i + 1 < argc) programs.push_back(argv[++i]);
        else iterations = std::max(1, std::atoi(argv[i]));
    }
    // Stays open while the servers are timed: the X server would destroy the window along with the
    // connection.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display (run under scripts/with-xvfb)\n");
        return 1;
    }
    show_busy_desktop(dpy);

    std::vector<Server> servers;
    for (const auto& program : programs) {
        // mkdtemp writes the final name over the X's, so this must be a writable array, fresh for
        // each server. Separate homes keep the builds from sharing a config file.
        char tmpl[] = "/tmp/veltrane-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        Server server;
        server.program = program;
        server.home = tmpl;
        SpawnOptions options;
        options.in = Stdio::Pipe;
        options.out = Stdio::Pipe;
        options.env = {"HOME=" + server.home, "VELTRANE_CONFIG=" + server.home + "/config.toml"};
        auto child = spawn({program}, options);
        if (!child) {
            std::fprintf(stderr, "%s\n", child.error().full().c_str());
            return 1;
        }
        server.child = std::move(*child);
        servers.push_back(std::move(server));
    }

    // The servers are the inner loop: with two builds the order is A, B, A, B, so a change in the
    // machine's load falls on both.
    for (int i = 0; i < iterations; ++i)
        for (auto& server : servers) server.shots.push_back(server.request("take_screenshot", nlohmann::json::object()));
    // Parsed once and sent unchanged in each round. The marks reach no further than x = 1350 and y
    // = 750, inside a 1920 x 1080 picture.
    const auto ten_marks = nlohmann::json::parse(R"([
        {"type":"callout","target":{"x":100,"y":100,"width":200,"height":60},"text":"Save here"},
        {"type":"arrow","from":[600,400],"to":[420,300],"label":"click"},
        {"type":"box","x":700,"y":100,"width":300,"height":200,"label":"panel"},
        {"type":"ellipse","x":50,"y":500,"width":200,"height":120},
        {"type":"highlight","x":300,"y":600,"width":400,"height":40},
        {"type":"text","x":900,"y":500,"text":"Step two"},
        {"type":"redact","x":1000,"y":50,"width":300,"height":60},
        {"type":"line","from":[100,750],"to":[1300,750]},
        {"type":"step","x":1200,"y":400},
        {"type":"blur","x":1100,"y":600,"width":250,"height":120}
    ])");
    for (int i = 0; i < iterations; ++i)
        for (auto& server : servers)
            server.marks.push_back(server.request("annotate", {{"id", "s1"}, {"annotations", ten_marks}, {"upload", false}}));

    for (auto& server : servers) {
        // Closing the input tells the server that no more requests will come. Waiting for it
        // before remove_all keeps its home in place while it may still be using it.
        server.child.close_stdin();
        server.child.wait();
        std::printf("%s\n", server.program.c_str());
        report("  take_screenshot 1920x1080", server.shots);
        report("  annotate (10 marks, no upload)", server.marks);
        std::filesystem::remove_all(server.home);
    }
    return 0;
}
