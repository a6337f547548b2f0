/*
 * Runs the built command-line tool's capture command against a live X server and checks its exit
 * status, both output streams and the files it saves. The fixture opens a window of known colour,
 * place and title, so that pixels and sizes in a saved picture can be predicted. Pictures land
 * under the sandbox's temporary HOME, which starts without any. Upload tests add a local service
 * and export its environment before the tool starts, then compare what the service received with
 * the saved file. The expected sizes and error texts assume a single 1920 × 1080 screen.
 */
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "image/codec.h"
#include "service/service_fixture.h"
// Last: the Xlib headers define macros such as None.
#include "platform/x11.h"
#include "fixture/test_window.h"

namespace veltrane {
namespace {

using testing::CliSandbox;
using testing::run_cli;
namespace fs = std::filesystem;

// Under the test's own X server: a window of a known colour at a known place.
struct CaptureCase : ::testing::Test {
    // Members are built in this order: the sandbox sets HOME first, the window needs the open
    // connection, and save_dir needs the sandbox. Destruction runs in reverse, so the window goes
    // before its connection.
    CliSandbox box;
    X11Connection x = X11Connection::open().value();
    testing::TestWindow window{x.display(), 100, 50, 200, 120, 0x3366CC, "Veltrane capture target"};
    fs::path save_dir = box.home() / "Pictures" / "Veltrane";

    // Compares the bytes in red, green, blue, alpha order with the window colour 0x3366CC, and
    // requires full opacity.
    static bool is_target_colour(const Image& img, std::uint32_t px, std::uint32_t py) {
        const auto* p = img.pixel(px, py);
        return p[0] == 0x33 && p[1] == 0x66 && p[2] == 0xCC && p[3] == 255;
    }
    std::vector<fs::path> saved_files() const {
        std::vector<fs::path> out;
        // Before the first capture the folder may not exist, and a directory_iterator on a missing
        // folder throws, so that case returns an empty list.
        if (fs::exists(save_dir))
            for (const auto& e : fs::directory_iterator(save_dir)) out.push_back(e.path());
        return out;
    }
};

TEST_F(CaptureCase, MainDisplayIsSavedAndItsPathPrinted) {
    // An unknown option and a --window without a title both end in the same full-display capture
    // as the plain command, not in an error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"capture"}, {"capture", "--bogus"}, {"capture", "--window"}}) {
        auto r = run_cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.out.ends_with(".png\n")) << r.out;
        // Drops the line feed that ends the printed path.
        const fs::path saved = r.out.substr(0, r.out.size() - 1);
        EXPECT_EQ(saved.parent_path(), save_dir);
        EXPECT_TRUE(saved.filename().string().starts_with("Screenshot_"));
        auto img = read_image_file(saved);
        ASSERT_TRUE(img) << img.error().full();
        EXPECT_EQ(img->width, 1920u);
        EXPECT_EQ(img->height, 1080u);
        EXPECT_TRUE(is_target_colour(*img, 100, 50));
        // The window starts at (100, 50) and is 200 × 120, so its last pixel is 100 + 200 - 1 =
        // 299 across and 50 + 120 - 1 = 169 down. The point (300, 170) is just outside.
        EXPECT_TRUE(is_target_colour(*img, 299, 169));
        EXPECT_FALSE(is_target_colour(*img, 300, 170));
    }
    EXPECT_EQ(saved_files().size(), 3u);  // same-second captures never overwrite each other
}

TEST_F(CaptureCase, ScrollRegionChecks) {
    struct Case {
        std::string value;
        std::string err;
    };
    // Rows follow the order of the checks: number count, smallest size, monitor, then bounds. A
    // region at 1821 with width 100 ends at 1921, one pixel past the screen. In the row with x,
    // the part that is no number is skipped, leaving four usable values.
    const Case cases[] = {
        {"10,20,300", "error: --scroll needs x,y,width,height\n"},
        {"--upload", "error: --scroll needs x,y,width,height\n"},
        {"10,20,39,400", "error: Select a bigger area to scroll (at least 40 × 80 pixels)\n"},
        {"5000,0,100,100", "error: Monitor not found\n"},
        {"-1, 0, 100, 100", "error: Region (-1, 0, 100, 100) is outside monitor bounds (0, 0, 1920, 1080)\n"},
        {"1821,0,100,100", "error: Region (1821, 0, 100, 100) is outside monitor bounds (0, 0, 1920, 1080)\n"},
        // Valid regions are captured once; the capture is never tall enough here.
        {"10,20,x,300,400",
         "error: Scrolling capture is Windows-only for now — coming to macOS and Linux next\n"},
        {"10 , 20 , 4294967396 , 400",  // the width keeps its low 32 bits: 100
         "error: Scrolling capture is Windows-only for now — coming to macOS and Linux next\n"},
    };
    for (const auto& c : cases) {
        // The trailing --upload must make no difference, since each case fails before there is a
        // picture to send.
        auto r = run_cli({"capture", "--scroll", c.value, "--upload"});
        EXPECT_EQ(r.status, 1) << c.value;
        EXPECT_EQ(r.out, "") << c.value;
        EXPECT_EQ(r.err, c.err) << c.value;
    }
    EXPECT_TRUE(saved_files().empty());
}

TEST_F(CaptureCase, WindowFoundByTitle) {
    // The title is matched as a part of the window's name and without regard to letter case.
    auto r = run_cli({"capture", "--window", "capture TARGET"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto img = read_image_file(r.out.substr(0, r.out.size() - 1));
    ASSERT_TRUE(img) << img.error().full();
    EXPECT_EQ(img->width, 200u);
    EXPECT_EQ(img->height, 120u);
    // Coordinates now count from the window's own corner, so (0, 0) and (199, 119) are its first
    // and last pixels.
    EXPECT_TRUE(is_target_colour(*img, 0, 0));
    EXPECT_TRUE(is_target_colour(*img, 199, 119));

    auto none = run_cli({"capture", "--window", "no such title"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with("error: no visible window matches \"no such title\". Open windows:\n"))
        << none.err;
    // The error lists the open windows, so a user can pick a title that exists.
    EXPECT_NE(none.err.find("Veltrane capture target"), std::string::npos) << none.err;
}

// "--upload" is the title searched for and also asks for the upload.
TEST_F(CaptureCase, WindowTitledLikeTheUploadOption) {
    // This title contains the searched text in other letter case, while the fixture's window does
    // not. The different size and colour tell which of the two was captured.
    testing::TestWindow other{x.display(), 400, 300, 160, 90, 0x22AA44, "notes --UPLOAD draft"};
    testing::ServiceFixture fx;
    // Must come before run_cli, because a child process takes its environment when it starts.
    fx.export_env();
    auto r = run_cli({"capture", "--window", "--upload"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fx.url() + "/q/1\n");
    const auto files = saved_files();
    ASSERT_EQ(files.size(), 1u);
    auto img = read_image_file(files[0]);
    ASSERT_TRUE(img) << img.error().full();
    EXPECT_EQ(img->width, 160u);
    // Index 1 is the green byte, which is AA in 0x22AA44.
    EXPECT_EQ(img->pixel(5, 5)[1], 0xAA);
}

TEST_F(CaptureCase, UploadSendsTheSavedPicture) {
    testing::ServiceFixture fx;
    fx.export_env();
    auto r = run_cli({"capture", "--upload"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fx.url() + "/q/1\n");
    const auto files = saved_files();
    ASSERT_EQ(files.size(), 1u);
    // The file's path goes to standard error, so standard output holds just the link and can be
    // piped.
    EXPECT_EQ(r.err, "saved " + files[0].string() + "\n");
    const auto sent = fx.requests_to("/api/images");
    ASSERT_EQ(sent.size(), 1u);
    auto uploaded = decode_image(sent[0].body);
    ASSERT_TRUE(uploaded) << uploaded.error().full();
    // Both pictures are decoded before the comparison, so this checks size and pixels, not the
    // encoded bytes.
    EXPECT_EQ(*uploaded, read_image_file(files[0]).value());

    // A failed upload keeps the saved file and writes neither line.
    fx.set_fault(testing::ServiceFault::Html500);
    auto failed = run_cli({"capture", "--upload"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("error: ")) << failed.err;
    EXPECT_EQ(failed.err.find("saved "), std::string::npos);
    // One file from the successful run and one from the failed run.
    EXPECT_EQ(saved_files().size(), 2u);
}

}  // namespace
}  // namespace veltrane
