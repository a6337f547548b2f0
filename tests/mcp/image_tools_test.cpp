// The image tools through the server, on PNG files made by the test, and the upload step
// against the loopback service.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <regex>

#include "base/timefmt.h"
#include "config/config.h"
#include "image/codec.h"
#include "mcp/mcp_harness.h"
#include "mcp/session_image.h"
#include "service/service_fixture.h"

using namespace veltrane;
using namespace veltrane::testing;
using mcp::Json;

namespace {

// Pixel (x, y) holds x and y in its red/green and blue/alpha bytes.
Image coordinates(std::uint32_t w, std::uint32_t h) {
    // Rows and columns must stay tellable apart after a crop, so x is split over two bytes: x =
    // 300 gives red 44 and green 1. Only the low byte of y is kept, in blue, so rows 256 apart
    // look alike. Alpha is 255 everywhere.
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>(y);
            p[3] = 255;
        }
    return img;
}

// Throws instead of returning an error, so a test whose input can't be made stops there and
// doesn't go on to blame the server.
std::filesystem::path write_png(const std::filesystem::path& path, const Image& img) {
    std::filesystem::create_directories(path.parent_path());
    auto ok = write_png_file(img, path);
    if (!ok) throw std::runtime_error(ok.error().full());
    return path;
}

Image read_png(const std::filesystem::path& path) {
    auto img = read_image_file(path);
    if (!img) throw std::runtime_error(img.error().full());
    return *img;
}

std::string saved_at(const Json& result) {
    std::smatch m;
    std::string text = result_text(result);
    // Takes everything after "saved at " up to the end of that line, so a path with spaces comes
    // back whole. A reply without the phrase gives an empty string.
    if (!std::regex_search(text, m, std::regex("saved at ([^\n]*)"))) return "";
    return m[1];
}

// GoogleTest builds a new fixture for each test, so no test sees another's harness. ok() and
// error() record a wrong isError without ending the test and hand back the reply or its text, so
// they can be nested in other checks.
class ImageTools : public ::testing::Test {
protected:
    McpHarness h;
    Json ok(const Json& r) {
        EXPECT_FALSE(r["isError"]) << result_text(r);
        return r;
    }
    std::string error(const Json& r) {
        EXPECT_TRUE(r["isError"]);
        return result_text(r);
    }
};

TEST_F(ImageTools, OpenListAndFormatsByExtension) {
    const auto png = write_png(h.home() / "in/Shot.PNG", coordinates(30, 20));
    // The three copies hold the same valid PNG bytes under other names, so a refusal can only come
    // from the extension. The original's upper-case .PNG has to be accepted.
    std::filesystem::copy_file(png, h.home() / "in/shot.webp");
    std::filesystem::copy_file(png, h.home() / "in/shot");
    std::filesystem::copy_file(png, h.home() / "in/shot.jpg");
    const std::string dir = (h.home() / "in").string();
    auto r = h.call_tools({
        {"list_images", nullptr},
        {"open_image", Json{{"path", png.string()}}},
        {"open_image", Json{{"path", dir + "/shot.webp"}}},
        {"open_image", Json{{"path", dir + "/shot"}}},
        {"open_image", Json{{"path", dir + "/shot.jpg"}}},
        {"open_image", Json{{"path", dir + "/missing.png"}}},
        {"open_image", Json{{"path", 5}}},
        {"list_images", nullptr},
    });
    EXPECT_EQ(result_text(ok(r[0])), "No images yet — use take_screenshot or open_image.");
    ok(r[1]);
    ASSERT_EQ(r[1]["content"][0]["type"], "image");
    const std::string text = result_text(r[1]);
    EXPECT_TRUE(std::regex_match(text, std::regex("Image id: s1\nPreview size: 30 x 20 px — use these coordinates "
                                                  "\\(from the top-left\\) for crop/annotate.\nFull resolution: 30 x 20 "
                                                  "px, saved at .*/mcp/[0-9]{8}-[0-9]{6}-s1\\.png")))
        << text;
    // The picture is small enough that preview and full size agree. The stored session file must
    // match the source pixel for pixel.
    EXPECT_EQ(read_png(saved_at(r[1])), coordinates(30, 20));
    for (int i : {2, 3, 4, 5}) EXPECT_TRUE(error(r[i]).starts_with("couldn't open " + dir + "/")) << i;
    EXPECT_TRUE(error(r[5]).ends_with("No such file or directory (os error 2)")) << error(r[5]);
    // A number where a string belongs is reported like a missing argument.
    EXPECT_EQ(error(r[6]), "`path` is required");
    // The whole text is compared, so this also proves that the five failed opens left no entry in
    // the list.
    EXPECT_EQ(result_text(r[7]), "s1: 30×20 px, from " + png.string() + " — " + saved_at(r[1]));
}

std::string base64_decode(const std::string& text) {
    // Four characters make three bytes, and EVP_DecodeBlock counts padding as zero bytes in its
    // result. The resize takes them off: 8 characters ending in "==" decode to 6 bytes, of which 4
    // are kept.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("bad Base64");
    out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
    return out;
}

// The bytes that follow the first marker 0xFF `code` of a JPEG, from its length field on.
std::string_view segment(std::string_view jpeg, unsigned char code) {
    // Starts after the two-byte start-of-image marker. The big-endian length counts its own two
    // bytes but not the marker's, hence the step of 2 + length. The result is a view into the
    // caller's buffer, which must outlive it; it is empty when the marker isn't found.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return {};
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        const std::size_t length = static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
        if (marker == code) return jpeg.substr(i + 2, length);
        // After start-of-scan comes compressed data, which is not laid out in segments, so the
        // walk can't go further.
        if (marker == 0xDA) return {};
        i += 2 + length;
    }
    return {};
}

TEST_F(ImageTools, PreviewIsAReducedBaselineJpeg) {
    write_png(h.home() / "hd.png", coordinates(1920, 1080));
    auto r = h.call_tools({{"open_image", Json{{"path", (h.home() / "hd.png").string()}}}});
    const Json item = ok(r[0])["content"][0];
    // Compares the text as written, because the order of keys is lost to a lookup by name: "data"
    // has to come first, with no spaces.
    EXPECT_EQ(mcp::write_json(item).substr(0, 9), R"({"data":")");
    EXPECT_EQ(item["mimeType"], "image/jpeg");
    EXPECT_EQ(item["type"], "image");
    EXPECT_EQ(item.size(), 3u);
    const std::string jpeg = base64_decode(item["data"]);
    ASSERT_TRUE(jpeg.starts_with("\xFF\xD8"));
    // substr(2) steps over the length field. The view is given its length of 5 because a plain
    // literal would end at the NUL that belongs to the JFIF tag.
    EXPECT_TRUE(segment(jpeg, 0xE0).substr(2).starts_with(std::string_view("JFIF\0", 5)));
    EXPECT_TRUE(segment(jpeg, 0xE1).empty());  // no Exif
    EXPECT_TRUE(segment(jpeg, 0xE2).empty());  // no ICC profile
    // Baseline frame of the preview's size, three components sampled 1x1 (4:4:4).
    const std::string_view frame = segment(jpeg, 0xC0);
    // 17 bytes are 2 of length, 1 of precision, 2 of height, 2 of width, 1 component count and 3
    // for each of three components. Height is therefore at 3, width at 5, and the sampling byte of
    // component c at 8 + 3c + 1. A progressive JPEG has no 0xC0 segment and would fail here.
    ASSERT_EQ(frame.size(), 17u);
    auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(frame[at]) << 8 | static_cast<unsigned char>(frame[at + 1]); };
    EXPECT_EQ(u16(3), 804);
    EXPECT_EQ(u16(5), 1430);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(frame[8 + 3 * c + 1]), 0x11) << c;
    // Quality 85 scales the standard luminance table to 30 %: its first entry 16 becomes 5.
    const std::string_view tables = segment(jpeg, 0xDB);
    // Two length bytes, the byte naming the table and its first entry are read below. The entry
    // follows from (16 * 30 + 50) / 100 = 5.3, cut to 5.
    ASSERT_GE(tables.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(tables[2]), 0);  // 8-bit table 0
    EXPECT_EQ(static_cast<unsigned char>(tables[3]), 5);
}

TEST_F(ImageTools, ListsInNumericIdOrder) {
    const auto png = write_png(h.home() / "a.png", coordinates(2, 2));
    // Ten images are the fewest that show the difference: sorted as text, s10 would come before
    // s2.
    std::vector<std::pair<std::string, Json>> calls(10, {"open_image", Json{{"path", png.string()}}});
    calls.push_back({"list_images", nullptr});
    auto r = h.call_tools(calls);
    std::string list = result_text(r.back());
    EXPECT_LT(list.find("s2: "), list.find("s10: "));
    EXPECT_LT(list.find("s1: "), list.find("s2: "));
}

TEST_F(ImageTools, CropScalesPreviewCoordinates) {
    // 3136 x 1000 has a 1568 x 500 preview: scale 2.
    write_png(h.home() / "wide.png", coordinates(3136, 1000));
    auto r = h.call_tools({
        {"open_image", Json{{"path", (h.home() / "wide.png").string()}}},
        {"crop", Json::parse(R"({"id":"1","x":10,"y":20.0,"width":100,"height":5e1})")},
        {"crop", Json::parse(R"({"id":"s2","x":-5,"y":0,"width":1e9,"height":3})")},
        {"crop", Json::parse(R"({"id":"s1","x":1568,"y":0,"width":10,"height":10})")},
        {"crop", Json::parse(R"({"id":"s1","x":0,"y":0,"width":0,"height":10})")},
        {"crop", Json::parse(R"({"id":"s1","x":0,"y":0,"width":"10","height":10})")},
        {"crop", Json::parse(R"({"id":"s1","y":0,"width":"10"})")},
        {"list_images", nullptr},
    });
    // 100 x 50 in preview coordinates becomes 200 x 100 at scale 2. The call also shows that the
    // id "1" means s1 and that 20.0 and 5e1 pass as numbers.
    EXPECT_NE(result_text(ok(r[1])).find("Cropped image id: s2\nPreview size: 200 x 100 px"), std::string::npos);
    const Image cut = read_png(saved_at(r[1]));
    ASSERT_EQ(cut.width, 200u);
    // The corner (10, 20) of the preview is (20, 40) in the full image, and the test pattern puts
    // those values in red and blue.
    EXPECT_EQ(cut.pixel(0, 0)[0], 20);
    EXPECT_EQ(cut.pixel(0, 0)[2], 40);
    // s2 is its own preview at scale 1, so the height of 3 stays 3 and the width of 1e9 shrinks to
    // the 200 there are. Red is still 20 at the corner, since s2 began at column 20 of s1.
    const Image edge = read_png(saved_at(ok(r[2])));  // negative x is 0; cut at the right edge
    EXPECT_EQ(edge.width, 200u);
    EXPECT_EQ(edge.height, 3u);
    EXPECT_EQ(edge.pixel(0, 0)[0], 20);
    // The preview's columns run from 0 to 1567, so x = 1568 is the first one outside. An area of
    // zero width gets the same answer.
    EXPECT_EQ(error(r[3]), "that area is outside the image");
    EXPECT_EQ(error(r[4]), "that area is outside the image");
    // The string "10" is not converted to a number. In the next call both x and width are wrong,
    // and x is the one reported.
    EXPECT_EQ(error(r[5]), "`width` is required");
    EXPECT_EQ(error(r[6]), "`x` is required");
    const std::string list = result_text(r[7]);
    // Each crop names the image it was cut from, so the crop of a crop points to s2 and not to the
    // first image.
    EXPECT_NE(list.find("s2: 200×100 px, from crop of s1 — "), std::string::npos);
    EXPECT_NE(list.find("s3: 200×3 px, from crop of s2 — "), std::string::npos);
}

TEST_F(ImageTools, SessionFilesAreNeverOverwritten) {
    // Another server's files for the next seconds already stand where this one writes.
    std::filesystem::create_directories(h.session_dir());
    // The server puts its own clock's second in the name, so the names for now and the two seconds
    // after are occupied. The test holds as long as the server stores its image within that span.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::filesystem::path> taken;
    for (int s = 0; s < 3; ++s) {
        auto name = format_local_time(now + std::chrono::seconds(s), "%Y%m%d-%H%M%S") + "-s1.png";
        taken.push_back(h.session_dir() / name);
        std::ofstream(taken.back()) << "other";
    }
    write_png(h.home() / "a.png", coordinates(4, 4));
    auto r = h.call_tools({{"open_image", Json{{"path", (h.home() / "a.png").string()}}}});
    // With its name taken, the server adds a counter after the id and leaves the other file alone.
    EXPECT_TRUE(saved_at(ok(r[0])).ends_with("-s1-2.png")) << saved_at(r[0]);
    for (const auto& p : taken) {
        std::ifstream in(p);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, "other");
    }
}

TEST(SessionImages, FailedStoreUsesUpItsNumber) {
    TempDir dir;
    mcp::McpSession session;
    session.work_dir = dir.path();
    // An image of zero width can't be stored. Its number 1 is spent all the same, so the next
    // image is s2, while the map holds only the one that succeeded.
    EXPECT_FALSE(mcp::add_session_image(session, Image(0, 5), "x", "Image", std::nullopt));
    auto r = mcp::add_session_image(session, coordinates(3, 3), "x", "Image", std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE((*r)[1]["text"].get<std::string>().starts_with("Image id: s2\n"));
    EXPECT_EQ(session.images.size(), 1u);
    EXPECT_EQ(session.images.at(2).mark_reference, 3u);
}

// The pixels of recent images are kept, but only while their PNG is the one written: a PNG that
// was replaced is read again, and a removed one fails as before.
TEST(SessionImages, KeptPixelsFollowTheirFile) {
    TempDir dir;
    mcp::McpSession session;
    session.work_dir = dir.path();
    Image red(4, 3), blue(4, 3);
    // Four bytes a pixel: the two images differ only in which byte is 255, the first for red or
    // the third for blue.
    for (std::size_t i = 0; i < red.rgba.size(); i += 4) {
        red.rgba[i] = blue.rgba[i + 2] = 255;
        red.rgba[i + 3] = blue.rgba[i + 3] = 255;
    }
    // A copy is handed over so that red stays here for the comparisons.
    ASSERT_TRUE(mcp::add_session_image(session, Image(red), "x", "Image", std::nullopt));
    auto kept = mcp::session_pixels(session, 1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(**kept, red);
    // The new PNG has the same dimensions as the old one, so only its pixels can show that it was
    // read again.
    ASSERT_TRUE(write_png_file(blue, session.images.at(1).path));
    kept = mcp::session_pixels(session, 1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(**kept, blue);
    std::filesystem::remove(session.images.at(1).path);
    // Pixels held in memory must not hide that the file is gone.
    EXPECT_FALSE(mcp::session_pixels(session, 1));
    // The two most recently used stay; older ones are read from their PNG again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mcp::add_session_image(session, Image(red), "x", "Image", std::nullopt));
    // These three are numbers 2 to 4. The kept list runs from the oldest to the latest use, so 2
    // has dropped out and 3 stands before 4.
    ASSERT_EQ(session.pixels.size(), 2u);
    EXPECT_EQ(session.pixels[0].id, 3u);
    EXPECT_EQ(session.pixels[1].id, 4u);
}

TEST_F(ImageTools, SaveTargets) {
    write_png(h.home() / "a.png", coordinates(5, 4));
    const std::string target = (h.home() / "deep/er/Out.PNG").string();
    auto r = h.call_tools({
        {"open_image", Json{{"path", (h.home() / "a.png").string()}}},
        {"save", Json{{"id", "s1"}, {"path", target}}},
        {"save", Json{{"id", "s1"}, {"path", "bare.png"}}},
        {"save", Json{{"id", 1}}},
        {"save", Json{{"id", "s1"}, {"path", (h.home() / "a.png/under/a/file.png").string()}}},
        {"save", Json{{"id", "s1"}, {"path", (h.home() / "notes.txt").string() + std::string("\0.png", 5)}}},
        {"open_image", Json{{"path", (h.home() / "a.png").string() + std::string("\0.png", 5)}}},
    });
    // The folders deep/er don't exist beforehand, so the save has to make them. The upper-case
    // extension still counts as PNG.
    EXPECT_EQ(result_text(ok(r[1])), "Saved: " + target);
    EXPECT_EQ(read_png(target), coordinates(5, 4));
    EXPECT_EQ(result_text(ok(r[2])), "Saved: bare.png");
    EXPECT_TRUE(std::filesystem::exists(h.home() / "bare.png"));  // the server runs in HOME
    // The id is the number 1, not a string, and there is no path to fall back on, so the call
    // names no image at all.
    EXPECT_EQ(error(r[3]), "give `id` (from take_screenshot, crop, annotate…) or `path`");
    // A folder that cannot be made: the file system's own words, nothing around them.
    EXPECT_EQ(error(r[4]), "Not a directory (os error 20)");
    // A NUL would end the name the system sees: "notes.txt" would be written, "a.png" read.
    EXPECT_EQ(error(r[5]), "the path contains a NUL character");
    EXPECT_FALSE(std::filesystem::exists(h.home() / "notes.txt"));
    EXPECT_TRUE(error(r[6]).ends_with(": the path contains a NUL character")) << error(r[6]);
}

TEST_F(ImageTools, SaveIntoTheScreenshotsFolder) {
    write_png(h.home() / "a.png", coordinates(5, 4));
    auto r = h.call_tools({
        {"open_image", Json{{"path", (h.home() / "a.png").string()}}},
        {"save", Json{{"id", "s1"}, {"path", (h.home() / "x.jpg").string()}}},
        {"save", Json{{"path", (h.home() / "a.png").string()}}},
    });
    const std::string folder = (h.home() / "Pictures/Veltrane/Screenshot_").string();
    // Two ways into the default folder: an id with a path that doesn't end in .png, and a path
    // without an id, which is then the picture to save and not the target.
    for (int i : {1, 2}) {
        const std::string text = result_text(ok(r[i]));
        ASSERT_TRUE(text.starts_with("Saved: " + folder)) << text;
        // Seven characters are "Saved: "; the rest is the path.
        EXPECT_EQ(read_png(text.substr(7)), coordinates(5, 4));
    }
    EXPECT_FALSE(std::filesystem::exists(h.home() / "x.jpg"));
}

class UploadTools : public ImageTools {
protected:
    // Runs after the harness and the service are constructed and before the test body, so the
    // service's environment is set before any call to the server.
    void SetUp() override { service.export_env(); }
    ServiceFixture service;
    void sign_in(const std::string& token) {
        Config c;
        c.account.token = token;
        // save_config takes its path from the environment, so the variable points at the harness's
        // file while this function writes. A failed ASSERT here leaves only this helper, not the
        // test that called it.
        ScopedEnv env("VELTRANE_CONFIG", h.config().string());
        ASSERT_TRUE(save_config(c));
    }
};

TEST_F(UploadTools, QuickLinkAndAccountLink) {
    write_png(h.home() / "a.png", coordinates(6, 6));
    const Json by_path{{"path", (h.home() / "a.png").string()}};
    auto quick = h.call_tools({{"upload", by_path}});
    EXPECT_EQ(result_text(ok(quick[0])), "URL: " + service.url() +
                                             "/q/1 (quick link: public, deleted after 3 days; sign in to Veltrane to keep links)");
    EXPECT_TRUE(std::filesystem::exists(h.config()));  // the defaults were written first
    ASSERT_EQ(service.requests_to("/api/images").size(), 1u);
    EXPECT_EQ(decode_image(service.requests_to("/api/images")[0].body).value(), coordinates(6, 6));

    sign_in("tok-123");
    // The id wins over the path: /ignored.png doesn't exist, and the upload succeeds all the same.
    auto account = h.call_tools({{"open_image", by_path}, {"upload", Json{{"id", "s1"}, {"path", "/ignored.png"}}}});
    // The service numbers quick and account links in one series, so the three uploads of this test
    // end in 1, 2 and 3.
    EXPECT_EQ(result_text(ok(account[1])), "URL: " + service.url() + "/i/2");
    EXPECT_EQ(service.requests_to("/api/images")[1].header("Authorization"), "Bearer tok-123");

    // A token of spaces counts as being signed out, so the upload becomes a quick link.
    sign_in("   ");
    auto blank = h.call_tools({{"upload", by_path}});
    EXPECT_TRUE(result_text(ok(blank[0])).ends_with("/q/3 (quick link: public, deleted after 3 days; sign in to Veltrane to keep links)"));
}

TEST_F(UploadTools, FailuresPassThrough) {
    write_png(h.home() / "a.png", coordinates(6, 6));
    const Json by_path{{"path", (h.home() / "a.png").string()}};
    sign_in("wrong-token");
    EXPECT_EQ(error(h.call_tools({{"upload", by_path}})[0]),
              "You're signed out. Sign in again: tray icon → Settings → Account.");
    {
        // The section header lacks its closing bracket, so the settings can't be parsed. The
        // temporary stream closes at the end of the statement, which puts the text on disk before
        // the server reads it.
        std::ofstream(h.config()) << "[account\n";
    }
    // Forgets the upload refused above, so the empty check at the end speaks only for the call
    // with broken settings.
    service.clear_requests();
    EXPECT_TRUE(error(h.call_tools({{"upload", by_path}})[0]).starts_with("couldn't read "));
    // Unreadable settings stop the upload before anything is sent; it must not turn into a public
    // quick link.
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
