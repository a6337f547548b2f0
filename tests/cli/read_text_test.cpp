/*
 * Draws pictures with known QR codes and text, saves them and checks what the read-text command
 * prints for them. Codes come first, one per line with a prefix, followed by the recognised text.
 * The remaining cases cover payloads with control characters and files that cannot be opened as
 * images.
 */
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "image/codec.h"
#include "textread/image_fixture.h"

namespace veltrane {
namespace {

using testing::draw_lines;
using testing::draw_qr;
using testing::run_cli;
using testing::solid_image;

// Gives each test a folder of its own for the pictures it hands to the tool.
struct ReadTextCase : ::testing::Test {
    testing::TempDir dir;
    std::string save(const Image& img, const std::string& name) {
        const auto path = dir.path() / name;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(write_png_file(img, path));
        return path.string();
    }
};

TEST_F(ReadTextCase, QrLinesThenTheText) {
    Image img = solid_image(1200, 420, {255, 255, 255});
    // The three codes stand side by side with the same top edge, and the text lies below them. The
    // expected output lists the codes from left to right.
    draw_qr(img, 10, 10, "https://example.com/a", 5);
    draw_qr(img, 300, 10, "zweiter Code ü", 5);
    draw_qr(img, 590, 10, "caf\u00e9", 5, testing::QrPayload::Latin1);  // not UTF-8: left out
    draw_lines(img, 20, 300, {"Scan the codes above", "or read this line"}, 30, {0, 0, 0});
    auto r = run_cli({"read-text", save(img, "codes.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "QR: https://example.com/a\nQR: zweiter Code ü\nScan the codes above\nor read this line\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ReadTextCase, OnlyACodeGivesOneEmptyLine) {
    struct Case {
        const char* payload;
        const char* shown;
    };
    // Escape, carriage return and line feed are shown as visible escapes, so the forged "QR:"
    // stays on the line of its own code. A tab passes through unchanged.
    const Case cases[] = {
        {"only a code", "only a code"},
        // A payload cannot clear the terminal or forge an output line.
        {"a\x1b[2J\r\nQR: forged\tb", "a\\x1b[2J\\r\\nQR: forged\tb"},
    };
    for (const auto& c : cases) {
        Image img = solid_image(300, 300, {255, 255, 255});
        draw_qr(img, 10, 10, c.payload, 6);
        auto r = run_cli({"read-text", save(img, "code.png")});
        EXPECT_EQ(r.status, 0) << r.err;
        // The second line feed belongs to the recognised text, which is empty here but still
        // printed as a line.
        EXPECT_EQ(r.out, std::string("QR: ") + c.shown + "\n\n");
    }
}

TEST_F(ReadTextCase, ImagesThatCannotBeOpened) {
    const auto missing = (dir.path() / "missing.png").string();
    auto r = run_cli({"read-text", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: couldn't open " + missing + ": No such file or directory (os error 2)\n");

    // The name's extension decides the format: a PNG under another name is not read as one.
    const std::string png = encode_png(solid_image(60, 40, {255, 255, 255})).value();
    struct Case {
        std::string name, bytes, reason;
    };
    // The content is not used to guess the format: PNG bytes named .jpg are read as JPEG and fail.
    // An unknown extension and a missing one give the same reason.
    const Case cases[] = {
        {"garbage.png", "not an image at all", "the file isn't a readable PNG image"},
        {"shot.jpg", png, "the file isn't a readable JPEG image"},
        {"shot.txt", png, "unsupported image format"},
        {"shot", png, "unsupported image format"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        testing::ClaudeSandbox::write(path, c.bytes);
        auto got = run_cli({"read-text", path.string()});
        EXPECT_EQ(got.status, 1) << c.name;
        EXPECT_EQ(got.out, "") << c.name;
        // The cause follows the path in one line, in the same form as for the missing file above.
        EXPECT_EQ(got.err, "error: couldn't open " + path.string() + ": " + c.reason + "\n");
    }
}

}  // namespace
}  // namespace veltrane
