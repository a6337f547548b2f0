#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/process.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

// Sets the clipboard from a separate program that has exited by the time this returns; the
// holder's process id. run_capture reads the program's output to its end, so this also shows
// that the holder keeps neither of the program's output pipes open.
pid_t set_with_tool(const std::string& kind, const std::string& arg, const SpawnOptions& o = {}) {
    auto r = run_capture({CLIPBOARD_TOOL, kind, arg}, {}, o);
    EXPECT_TRUE(r) << r.error().full();
    if (!r) return -1;
    EXPECT_EQ(r->status, 0) << r->err;
    return static_cast<pid_t>(std::atoi(r->out.c_str()));
}

std::string xclip_out(const std::string& target) {
    auto r = run_capture({"xclip", "-selection", "clipboard", "-o", "-t", target});
    EXPECT_TRUE(r) << r.error().full();
    if (!r) return {};
    EXPECT_EQ(r->status, 0) << target << ": " << r->err;
    return r->out;
}

// Gone, or a zombie nobody reaped yet.
bool has_ended(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Another program takes the clipboard (xclip stays in the background to serve it).
void take_clipboard(std::string_view text) {
    SpawnOptions o;
    o.in = Stdio::Pipe;
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    auto c = spawn({"xclip", "-selection", "clipboard", "-i"}, o);
    ASSERT_TRUE(c) << c.error().full();
    ASSERT_TRUE(c->write_stdin(text));
    c->close_stdin();
    EXPECT_EQ(c->wait(), 0);
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fmt::format("veltrane-clip-{}", getpid());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Take the clipboard back so the holders of this test end.
        take_clipboard("x");
        fs::remove_all(dir);
    }
    std::string write_bytes(std::size_t n) {
        std::string bytes(n, '\0');
        std::mt19937 rng(static_cast<unsigned>(n));
        for (auto& c : bytes) c = static_cast<char>(rng());
        bytes.replace(0, 8, "\x89PNG\r\n\x1a\n");
        std::ofstream(dir / "in.png", std::ios::binary) << bytes;
        return bytes;
    }
    fs::path dir;
};

TEST_F(ClipboardTest, PngOutlivesTheSetterSmallAndLarge) {
    for (std::size_t size : {std::size_t(5000), std::size_t(3) << 20}) {
        std::string bytes = write_bytes(size);
        pid_t holder = set_with_tool("png", (dir / "in.png").string());
        ASSERT_GT(holder, 0);
        EXPECT_EQ(xclip_out("image/png"), bytes) << size << " bytes";
        EXPECT_EQ(xclip_out("image/png"), bytes) << "a second paste of " << size << " bytes";
        std::string targets = xclip_out("TARGETS");
        EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
        EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
    }
}

TEST_F(ClipboardTest, TextTargetsAndASecondCopyReplacesTheFirstHolder) {
    write_bytes(100);
    pid_t first = set_with_tool("png", (dir / "in.png").string());
    ASSERT_GT(first, 0);
    const std::string text = "Grüße ✓ from Veltrane";
    pid_t second = set_with_tool("text", text);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(has_ended(first)) << "the first holder must exit when it loses the clipboard";
    for (const char* t : {"UTF8_STRING", "text/plain", "text/plain;charset=utf-8", "TEXT"}) EXPECT_EQ(xclip_out(t), text) << t;
    EXPECT_EQ(xclip_out("STRING"), "Gr\xfc\xdf" "e ? from Veltrane");
    std::string targets = xclip_out("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("image/png"), std::string::npos) << targets;

    // Another program taking the clipboard ends the holder too.
    take_clipboard("other");
    EXPECT_TRUE(has_ended(second));
}

TEST_F(ClipboardTest, AHolderThatTakesNothingCannotHangTheCaller) {
    // Large enough to fill the pipe: the caller's write itself must give up in time.
    write_bytes(std::size_t(3) << 20);
    SpawnOptions o;
    o.env = {"CLIPBOARD_TOOL_STALL=1"};
    const auto start = std::chrono::steady_clock::now();
    auto r = run_capture({CLIPBOARD_TOOL, "png", (dir / "in.png").string(), "300"}, {}, o);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->status, 1);
    EXPECT_NE(r->err.find("the clipboard holder did not answer in time"), std::string::npos) << r->err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ClipboardTest, HolderRefusesContentThatEndsEarly) {
    // What a holder sees when its starter dies in the middle of the content.
    auto r = run_capture({CLIPBOARD_TOOL, std::string(HOLD_CLIPBOARD_FLAG)}, "png 100\n\x89PNG");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_NE(r->status, 0);
    EXPECT_TRUE(r->out.starts_with("0")) << r->out;
}

TEST_F(ClipboardTest, HolderWithoutAServerFailsTheCall) {
    SpawnOptions o;
    o.unset_env = {"DISPLAY"};
    auto r = run_capture({CLIPBOARD_TOOL, "text", "hello"}, {}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 1);
    EXPECT_NE(r->err.find("couldn't take the clipboard: XOpenDisplay failed"), std::string::npos) << r->err;
}

}  // namespace
}  // namespace veltrane
