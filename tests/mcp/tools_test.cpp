// The argument helpers, the preview rule, crops and the screen tools over an injected screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "fixture/fixture_server.h"

#include "mcp/image_ops.h"
#include "mcp/session_image.h"
#include "mcp/tools.h"
#include "capture/window_search.h"
#include "image/codec.h"

using namespace veltrane;
using namespace veltrane::mcp;
namespace fs = std::filesystem;

namespace {

// Turns success into "<ok>", so one string comparison covers both outcomes and a failing check
// prints the error text.
std::string error_of(const ToolResult& r) { return r ? std::string("<ok>") : r.error().full(); }

TEST(Arguments, ImageIdForms) {
    std::map<std::uint32_t, SessionImage> images;
    // Only number 3 is known, and its file doesn't exist: looking up an id must not depend on the
    // file.
    images[3] = SessionImage{"/nonexistent/s3.png", "main screen", 1.0f, 10, 10, 10};
    struct Case {
        Json id;
        std::string expected;  // canonical id, or the error
    };
    // Leading lower-case "s" letters are dropped and the rest is read as an unsigned 32-bit
    // number, so "ss3", "s03" and "s+3" all mean 3. A minus, a blank or a capital S is a bad id,
    // and so is 4294967296, one more than 32 bits hold. "s0" parses but isn't in the map, hence
    // unknown rather than bad. A JSON number counts as no id.
    const Case cases[] = {
        {"s3", "s3"},
        {"3", "s3"},
        {"ss3", "s3"},
        {"s03", "s3"},
        {"s+3", "s3"},
        {"S3", "bad id \"S3\""},
        {"s-3", "bad id \"s-3\""},
        {"s", "bad id \"s\""},
        {"s+", "bad id \"s+\""},
        {"s 3", "bad id \"s 3\""},
        {"s4294967296", "bad id \"s4294967296\""},
        {"s0", "unknown id \"s0\" — see list_images"},
        {"s9", "unknown id \"s9\" — see list_images"},
        {3, "`id` is required"},
        {nullptr, "`id` is required"},
    };
    for (const Case& c : cases) {
        auto r = require_session_image(images, Json{{"id", c.id}});
        EXPECT_EQ(r ? r->first : r.error().full(), c.expected) << c.id.dump();
    }
    // Arguments that are an array have no `id` key and get the same error as a missing one.
    EXPECT_EQ(require_session_image(images, Json::array({"s3"})).error().full(), "`id` is required");
}

TEST(Arguments, NumbersAndImageReferences) {
    // An integer, a decimal and an exponent are the same number to the helper; the string "10"
    // below is not converted.
    for (const char* text : {R"({"w":10})", R"({"w":10.0})", R"({"w":1e1})"}) {
        EXPECT_EQ(require_number_argument(Json::parse(text), "w").value(), 10.0) << text;
    }
    EXPECT_EQ(require_number_argument(Json::parse(R"({"w":"10"})"), "w").error().full(), "`w` is required");
    EXPECT_EQ(require_number_argument(Json::parse("[10]"), "w").error().full(), "`w` is required");

    std::map<std::uint32_t, SessionImage> images;
    const std::string give = "give `id` (from take_screenshot, crop, annotate…) or `path`";
    // A numeric id counts as not given, so with no path either the reply asks for one of the two.
    EXPECT_EQ(resolve_image_argument(images, Json::parse(R"({"id":3})")).error().full(), give);
    EXPECT_EQ(resolve_image_argument(images, Json::parse("\"s1\"")).error().full(), give);
    // A string id wins over the path, whatever the path is.
    EXPECT_EQ(resolve_image_argument(images, Json::parse(R"({"id":"s1","path":"/x.png"})")).error().full(),
              "unknown id \"s1\" — see list_images");
    auto missing = resolve_image_argument(images, Json::parse(R"({"path":"/nonexistent/x.png"})"));
    EXPECT_TRUE(missing.error().full().starts_with("couldn't open /nonexistent/x.png: No such file")) << missing.error().full();
}

TEST(Arguments, NoImageExtensionMeansNothingIsRead) {
    // A path like /dev/stdin must not read what stands behind it: here a pipe holding one byte.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The byte waits in the pipe's buffer. With the write end closed, code that did read the pipe
    // would reach its end instead of blocking the test.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ::close(fds[1]);
    // This path opens the same pipe again and has no extension, which is the only thing the loader
    // should look at.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(load_image_file(path).error().full(), "unsupported image format");
    char byte = 0;
    // The byte is still there to be read, which proves that the loader took nothing.
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(fds[0]);
}

// Whatever stands behind a name with an image extension, the server gets an answer at once.
TEST(Arguments, ImageFileThatIsNoPlainFileOrTooLargeIsRefusedWithoutReading) {
    veltrane::testing::TempDir dir;
    const auto fifo = dir.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a named pipe for reading blocks until a writer comes, so the load runs on its own
    // thread where the wait can be limited.
    auto pending = std::async(std::launch::async, [&] { return load_image_file(fifo); });
    // On a time-out the blocked reader must be released before FAIL returns: the destructor of a
    // future from std::async waits for its thread and would hang the test.
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
        FAIL() << "a named pipe without a writer holds the reader";
    }
    EXPECT_EQ(pending.get().error().full(), "not a regular file");

    fs::create_directory(dir.path() / "folder.png");
    // A directory is refused with the system's own message, not with the "not a regular file" that
    // the pipe gets.
    EXPECT_EQ(load_image_file(dir.path() / "folder.png").error().full(), "Is a directory (os error 21)");

    // A sparse file of 3 GiB that starts like a PNG: refused by its size, not read.
    const auto huge = dir.path() / "huge.png";
    {
        // The inner block closes the stream, so the first bytes are in the file before it is
        // stretched.
        std::ofstream out(huge, std::ios::binary);
        out << "\x89PNG\r\n\x1a\n";
    }
    // The cast comes before the shift because 3 << 30 doesn't fit a 32-bit int. Growing the file
    // this way writes no data.
    fs::resize_file(huge, std::uintmax_t(3) << 30);
    EXPECT_EQ(load_image_file(huge).error().full(), "the file is too large");
}

TEST(Arguments, BigTiffIsReadAsTiff) {
    veltrane::testing::TempDir dir;
    const auto path = dir.path() / "big.tif";
    // BigTIFF has another version number in its header than classic TIFF, so a check for the
    // classic signature alone would refuse this file.
    TIFF* tif = TIFFOpen(path.c_str(), "w8");  // "8": the BigTIFF layout
    ASSERT_TRUE(tif);
    // Two RGB pixels, red then green; the last check reads the green channel of the second one.
    const std::uint8_t row[] = {255, 0, 0, 0, 255, 0};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The const_cast is needed because libtiff takes the row through a non-const pointer.
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(row), 0, 0);
    TIFFClose(tif);
    auto image = load_image_file(path);
    ASSERT_TRUE(image) << image.error().full();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->pixel(1, 0)[1], 255);
}

TEST(Dispatch, NamesMatchExactly) {
    McpSession session;
    // Names are neither trimmed nor matched by case or prefix, and the message repeats the name as
    // given, even an empty one.
    for (const char* name : {"Crop", " crop", "crop ", "cro", ""})
        EXPECT_EQ(error_of(run_tool_call(session, name, Json::object())), std::string("unknown tool: ") + name);
    // An error about an argument shows that the name was found and the call reached the tool.
    // Arguments of the wrong JSON type are treated as if they held no keys.
    EXPECT_EQ(error_of(run_tool_call(session, "crop", Json::array())), "`id` is required");
    EXPECT_EQ(error_of(run_tool_call(session, "upload", "text")),
              "give `id` (from take_screenshot, crop, annotate…) or `path`");
    EXPECT_EQ(error_of(run_tool_call(session, "open_image", Json::object())), "`path` is required");
    EXPECT_EQ(error_of(run_tool_call(session, "list_images", nullptr)), "<ok>");
}

TEST(Preview, SizeRule) {
    struct Case {
        std::uint32_t w, h, pw, ph;
        float scale;
    };
    // The cases fit two limits: a longer side of 1568 and an area of about 1.15 million pixels.
    // 1920x1080 is over the area, and 1430x804 comes to 1,149,720. 500x4000 is over the side, and
    // 4000 / 1568 gives 2.5510204. 1073x1072 is slightly over the area but rounds back to its own
    // size, so it stays whole. A side never drops to 0: 1x4000 keeps its width of 1.
    const Case cases[] = {
        {1920, 1080, 1430, 804, 1.3426573f}, {2880, 1800, 1356, 848, 2.1238937f}, {500, 4000, 196, 1568, 2.5510204f},
        {1000, 1150, 1000, 1150, 1.0f},      {1568, 700, 1568, 700, 1.0f},        {1073, 1072, 1073, 1072, 1.0f},
        {1, 4000, 1, 1568, 2.5510204f},      {4000, 1, 1568, 1, 2.5510204f},      {10, 10, 10, 10, 1.0f},
    };
    for (const Case& c : cases) {
        PreviewSize p = preview_size(c.w, c.h);
        EXPECT_EQ(p.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.ph) << c.w << "x" << c.h;
        // The scale follows from the rounded preview, not from the ideal ratio: 1920 / 1430 is
        // 1.3426573. For 1x4000 it comes from the long side, as 1 / 1 would be wrong.
        EXPECT_FLOAT_EQ(p.scale, c.scale) << c.w << "x" << c.h;
        // Both sides must be unchanged for a full preview; 1x4000 keeps its width and still isn't
        // one.
        EXPECT_EQ(p.full, c.pw == c.w && c.ph == c.h);
    }
}

TEST(Preview, ReplyTextAndBase64) {
    EXPECT_EQ(session_image_text("Screenshot", 4, preview_size(1920, 1080), 1920, 1080, "/tmp/a-s4.png"),
              "Screenshot id: s4\nPreview size: 1430 x 804 px — use these coordinates (from the top-left) for "
              "crop/annotate.\nFull resolution: 1920 x 1080 px, saved at /tmp/a-s4.png");
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    // The length is passed because the data holds a zero byte, where a plain literal would end.
    // Four bytes need two padding signs, and the slashes show the standard alphabet, not the URL
    // one.
    EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
}

// Writes each pixel's running number, y * w + x, into its red channel, so a crop shows where it
// was cut from. Numbers above 255 would wrap; the 4x3 image below uses 0 to 11.
Image numbered(std::uint32_t w, std::uint32_t h) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) img.pixel(x, y)[0] = static_cast<std::uint8_t>(y * w + x);
    return img;
}

TEST(Crop, CutsAtTheEdgesAndRefusesNoOverlap) {
    const Image img = numbered(4, 3);
    auto inner = crop_rgba(img, 1, 1, 2, 1);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->width, 2u);
    // Row 1, column 1 of a 4-wide image is 1 * 4 + 1 = 5, and its right neighbour is 6.
    EXPECT_EQ(inner->pixel(0, 0)[0], 5);
    EXPECT_EQ(inner->pixel(1, 0)[0], 6);
    // Only one pixel is left from (3, 2) on, so the oversized request shrinks to 1x1: number 2 * 4
    // + 3 = 11.
    auto edge = crop_rgba(img, 3, 2, 100, 100);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->width, 1u);
    EXPECT_EQ(edge->height, 1u);
    EXPECT_EQ(edge->pixel(0, 0)[0], 11);
    // Column 4 is one past the last, and a zero width overlaps nothing.
    EXPECT_FALSE(crop_rgba(img, 4, 0, 1, 1));
    EXPECT_FALSE(crop_rgba(img, 0, 0, 0, 1));
    // Here x plus width wraps around in 32 bits, and the start outside the image must be refused
    // all the same.
    EXPECT_FALSE(crop_rgba(img, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1));
}

TEST(Crop, MarksScaleTheirCoordinatesOnly) {
    Annotation step = Step{10, 20, 3u, "red", 2.0f};
    scale_annotation(step, 2.0f);
    // The position doubles, while the number 3, the colour and the last field, 2.0, stay as they
    // were.
    EXPECT_EQ(std::get<Step>(step), (Step{20, 40, 3u, "red", 2.0f}));
    Annotation callout = Callout{{1, 2, 3, 4}, "a", CalloutSide::Top, std::nullopt};
    scale_annotation(callout, 0.5f);
    // The four values of the target are all scaled, its size as well as its corner.
    EXPECT_EQ(std::get<Callout>(callout).target, (Area{0.5f, 1, 1.5f, 2}));
    Annotation pen = Pen{{{1, 1}, {2, 3}}, std::nullopt, 4.0f};
    scale_annotation(pen, 3.0f);
    EXPECT_EQ(std::get<Pen>(pen), (Pen{{{3, 3}, {6, 9}}, std::nullopt, 4.0f}));
}

// A screen whose windows and monitors the test decides; every read can change the stacking.
class FakeDisplay : public Screen {
public:
    // Kept front-most first: the order of this list is the stacking order the tests rely on.
    std::vector<ListedWindow> windows;
    std::vector<MonitorInfo> monitor_list;
    std::vector<std::uint64_t> captured;
    int reads = 0;
    std::vector<ListedWindow> visible_windows() override {
        ++reads;
        return windows;
    }
    // Notes which window was asked for and returns a dummy pixel; the search tests check the id,
    // not the image.
    Result<Image> capture_window(std::uint64_t id) override {
        captured.push_back(id);
        return Image(1, 1);
    }
    Result<std::vector<MonitorInfo>> monitors() override { return monitor_list; }
    Result<Image> capture_monitor_area(const MonitorInfo& m) override { return Image(m.bounds.width, m.bounds.height); }
    Result<Image> capture_main_display() override { return Image(2, 2); }
};

// The defaults make a window that the search accepts; a width of 50 or the minimised flag makes
// one it skips. No title and an empty title are kept apart.
ListedWindow window(std::uint64_t id, std::optional<std::string> title, std::optional<std::string> app,
                  std::uint32_t width = 400, bool minimised = false) {
    return ListedWindow{id, std::move(title), std::move(app), {width, 300}, minimised};
}

TEST(WindowSearch, TitleThenAppNameFrontMostFirst) {
    FakeDisplay screen;
    screen.windows = {
        window(1, "Inbox — Mail", "Thunderbird"),
        window(2, "Cart · Shop", "Chromium"),
        window(3, "", "Terminal"),
        window(4, "tiny cart", "Tool", 50),
        window(5, "hidden cart", "Tool", 400, true),
        window(6, "ΣΊΣΥΦΟΣ", "Books"),
    };
    EXPECT_TRUE(capture_window_by_title(screen, "CART"));
    EXPECT_EQ(screen.captured.back(), 2u);
    EXPECT_TRUE(capture_window_by_title(screen, "termin"));  // by its application name, title empty
    EXPECT_EQ(screen.captured.back(), 3u);
    EXPECT_TRUE(capture_window_by_title(screen, "σίσυφος"));  // full lower case, final sigma
    EXPECT_EQ(screen.captured.back(), 6u);
    EXPECT_TRUE(capture_window_by_title(screen, "i"));  // several: the front-most
    EXPECT_EQ(screen.captured.back(), 1u);

    // The blanks are part of the search text, so " cart " doesn't match "Cart · Shop". The list in
    // the error leaves out the untitled, the tiny and the minimised window.
    auto none = capture_window_by_title(screen, " cart ");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().full(),
              "no visible window matches \" cart \". Open windows:\n"
              "Thunderbird — Inbox — Mail\nChromium — Cart · Shop\nBooks — ΣΊΣΥΦΟΣ");
    screen.windows.clear();
    EXPECT_EQ(capture_window_by_title(screen, "x").error().full(), "no visible window matches \"x\". Open windows:\n");
}

TEST(WindowSearch, SortUsesOneSnapshot) {
    const std::vector<std::uint64_t> stacking{9, 8, 7, 6, 5, 4, 3, 2, 1};
    // The known ids follow the stacking order; 42 isn't in it and goes last instead of being
    // dropped.
    EXPECT_EQ(sort_windows_front_first({1, 5, 9, 42, 3}, stacking), (std::vector<std::uint64_t>{9, 5, 3, 1, 42}));
    std::vector<std::uint64_t> many(40), ids(40);
    // The stacking runs from 100 down to 61 and the ids from 61 up to 100, so the sort has to
    // reverse the whole list.
    for (std::uint64_t i = 0; i < 40; ++i) many[i] = 100 - i, ids[i] = 61 + i;
    EXPECT_EQ(sort_windows_front_first(ids, many), many);
}

TEST(ScreenTools, WindowsAndMonitorsText) {
    FakeDisplay screen;
    // The tools reach the screen through this global pointer to a local object. It has to be reset
    // before the test returns, so the checks here are EXPECTs, which don't leave early.
    set_screen(&screen);
    McpSession session;
    // Of the three only the first has a title, and only it appears in the list, though the others
    // have application names.
    screen.windows = {window(1, "Editor", "Code"), window(2, "", "Panel"), window(3, std::nullopt, "Nameless")};
    auto windows = run_tool_call(session, "list_windows", nullptr);
    EXPECT_EQ((*windows)[0]["text"],
              "Visible windows, front-most first (use part of a title with take_screenshot's `window`):\n• Code — Editor");
    screen.windows.clear();
    EXPECT_EQ((*run_tool_call(session, "list_windows", nullptr))[0]["text"],
              "Visible windows, front-most first (use part of a title with take_screenshot's `window`):\n");

    // The second monitor starts above the first one's top edge, so its negative y must be printed
    // with its sign. The factors 2.0 and 1.5 are shown as 200% and 150%.
    screen.monitor_list = {MonitorInfo{"DP-1", 0, {0, 0, 1512, 982}, 2.0f, true},
                           MonitorInfo{"HDMI-1", 1, {1512, -458, 2560, 1440}, 1.5f, false}};
    EXPECT_EQ((*run_tool_call(session, "list_monitors", nullptr))[0]["text"],
              "Monitors (use the number with take_screenshot's `monitor`):\n"
              "#0 (main) DP-1 — 1512×982 px at (0, 0), scaling 200%\n"
              "#1 HDMI-1 — 2560×1440 px at (1512, -458), scaling 150%");
    // With the second monitor gone, the number 1 that was valid a moment ago is out of range.
    screen.monitor_list.resize(1);
    EXPECT_EQ(error_of(run_tool_call(session, "take_screenshot", Json::parse(R"({"monitor":1})"))), "no monitor #1 (there are 1)");
    // A window text wins over a monitor number, even when it finds nothing.
    EXPECT_TRUE(error_of(run_tool_call(session, "take_screenshot", Json::parse(R"({"monitor":0,"window":"zzz"})")))
                    .starts_with("no visible window matches \"zzz\""));
    set_screen(nullptr);
}

}  // namespace
