// The screen tools and the clipboard against a private X server (scripts/with-xvfb).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "image/codec.h"
#include "mcp/mcp_harness.h"
// After the harness: Xlib's macros must not reach the HTTP fixture's header.
#include "fixture/test_window.h"
#include "platform/x11.h"

using namespace veltrane;
using namespace veltrane::testing;
using mcp::Json;

namespace {

// The test's own connection to its X server, for the windows it shows.
X11Connection x_server() {
    auto conn = X11Connection::open();
    if (!conn) throw std::runtime_error(conn.error().full());
    // The move hands the connection out of the local result; returning *conn alone would copy it,
    // because the dereference is an lvalue.
    return std::move(*conn);
}

// Gives the rest of the line after the first "saved at ", or an empty string when the reply has
// none. The text is kept in a named variable because the match holds iterators into it.
std::string saved_at(const Json& result) {
    std::smatch m;
    std::string text = result_text(result);
    return std::regex_search(text, m, std::regex("saved at ([^\n]*)")) ? std::string(m[1]) : std::string();
}

// A file that can't be read throws, which fails the test at once instead of letting the pixel
// checks run on no image.
Image read_png(const std::string& path) {
    auto img = read_image_file(path);
    if (!img) throw std::runtime_error(img.error().full());
    return *img;
}

TEST(ScreenX11, ScreenWindowMonitorsAndList) {
    // Declared before the windows and so destroyed after them: they are built on its display.
    const X11Connection x = x_server();
    // The fill colour is what the pixel checks look for: red 0x33, green 0x66, blue 0xcc.
    TestWindow probe(x.display(), {100, 120, 300, 200}, 0x3366cc, "Veltrane Probe — Cart", {.app = "probeapp"});
    TestWindow narrow(x.display(), {500, 120, 40, 200}, 0x00ff00, "Narrow cart", {.app = "narrowapp"});
    McpHarness h;
    auto r = h.call_tools({
        {"take_screenshot", Json::object()},
        {"take_screenshot", Json{{"window", "PROBE — cart"}, {"delay_seconds", 0.05}}},
        {"take_screenshot", Json{{"window", "probeapp"}}},
        {"take_screenshot", Json{{"window", "nothing like it"}}},
        {"take_screenshot", Json::parse(R"({"monitor":0})")},
        {"take_screenshot", Json::parse(R"({"monitor":1})")},
        {"list_windows", nullptr},
        {"list_monitors", nullptr},
        {"list_images", nullptr},
    });
    // Call 3 names no open window and call 5 no existing monitor, so both are left out. The assert
    // ends the test here because the checks below need the files these four calls saved.
    for (int i : {0, 1, 2, 4}) ASSERT_FALSE(r[i]["isError"]) << i << ": " << result_text(r[i]);

    EXPECT_NE(result_text(r[0]).find("Preview size: 1430 x 804 px"), std::string::npos) << result_text(r[0]);
    const Image screen = read_png(saved_at(r[0]));
    ASSERT_EQ(screen.width, 1920u);
    // The probe starts at (100, 120), so (150, 150) on the screen is 50 px right and 30 px down
    // inside it.
    EXPECT_EQ(screen.pixel(150, 150)[0], 0x33);
    EXPECT_EQ(screen.pixel(150, 150)[2], 0xcc);

    // A title in another letter case and an application name must both find the same window.
    for (int i : {1, 2}) {
        const Image window = read_png(saved_at(r[i]));
        EXPECT_EQ(window.width, 300u);
        EXPECT_EQ(window.height, 200u);
        EXPECT_EQ(window.pixel(10, 10)[1], 0x66);
    }
    const std::string missing = result_text(r[3]);
    EXPECT_TRUE(missing.starts_with("no visible window matches \"nothing like it\". Open windows:\n")) << missing;
    EXPECT_NE(missing.find("probeapp — Veltrane Probe — Cart"), std::string::npos);
    // The narrow window is open too, but at 40 px wide it is left out of the list.
    EXPECT_EQ(missing.find("Narrow"), std::string::npos);

    EXPECT_EQ(read_png(saved_at(r[4])).width, 1920u);
    // Monitor numbers start at 0, so with one monitor 1 is the first number out of range.
    EXPECT_EQ(result_text(r[5]), "no monitor #1 (there are 1)");
    EXPECT_NE(result_text(r[6]).find("\n• probeapp — Veltrane Probe — Cart"), std::string::npos) << result_text(r[6]);
    // The pattern must match the whole text and `.+` can't cross a newline, so a second monitor
    // line would fail here.
    EXPECT_TRUE(std::regex_match(result_text(r[7]),
                                 std::regex("Monitors \\(use the number with take_screenshot's `monitor`\\):\n"
                                            "#0 \\(main\\) .+ — 1920×1080 px at \\(0, 0\\), scaling 100%")))
        << result_text(r[7]);
    const std::string list = result_text(r[8]);
    EXPECT_NE(list.find("s1: 1920×1080 px, from main screen — "), std::string::npos) << list;
    EXPECT_NE(list.find("s2: 300×200 px, from window \"PROBE — cart\" — "), std::string::npos) << list;
    // The failed window search used up no id: calls 0, 1, 2 and 4 became s1, s2, s3 and s4.
    EXPECT_NE(list.find("s4: 1920×1080 px, from monitor #0 — "), std::string::npos) << list;
}

TEST(ScreenX11, ClipboardOutlivesTheServer) {
    const X11Connection x = x_server();
    TestWindow probe(x.display(), {10, 10, 64, 48}, 0xff8800, "Clip source", {.app = "clipapp"});
    McpHarness h;
    auto r = h.call_tools({
        {"take_screenshot", Json{{"window", "clip source"}}},
        {"annotate", Json::parse(R"({"id":"s1","annotations":[{"type":"step","x":5,"y":5}],"upload":false,"save":true,"copy":true})")},
        {"copy_to_clipboard", Json{{"id", "s1"}}},
    });
    // The status lines are the third content item. The full match also fixes their order: saved,
    // copied, then the advice.
    const std::string lines = r[1]["content"][2]["text"];
    EXPECT_TRUE(std::regex_match(lines, std::regex("Saved: .*/Pictures/Veltrane/Screenshot_[-_0-9]+\\.png\n"
                                                   "Copied to the clipboard\\.\nCheck the preview\\. .*")))
        << lines;
    ASSERT_FALSE(r[2]["isError"]) << result_text(r[2]);
    EXPECT_EQ(result_text(r[2]), "Copied the image to the clipboard — the user can paste it anywhere.");
    // The server has exited; the holder still serves the image.
    auto out = run_capture({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"},
                           {}, SpawnOptions{.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Pipe});
    ASSERT_TRUE(out) << out.error().full();
    ASSERT_EQ(out->status, 0) << out->err;
    auto pasted = decode_image(out->out);
    ASSERT_TRUE(pasted) << pasted.error().full();
    // Decoded pixels are compared, so the two PNGs may differ in encoding. The reference is the
    // unmarked s1: the explicit copy must have replaced what annotate put on the clipboard just
    // before.
    EXPECT_EQ(*pasted, read_png(saved_at(r[0])));
}

}  // namespace
