// The annotate tool end to end: reading marks, drawing on the full-resolution image, storing the
// result and the follow-up steps (upload against the loopback service, save, copy).
#include <gtest/gtest.h>

#include "config/config.h"
#include "image/codec.h"
#include "mcp/mcp_harness.h"
#include "service/service_fixture.h"

using namespace veltrane;
using namespace veltrane::testing;
using mcp::Json;

namespace {

const char* const HINT =
    "Check the preview. To fix a mark, call annotate again on s1 (the original) with the corrected full list.";
// Expected after the link when no account token is configured; the account test expects the link
// without it.
const char* const QUICK = " (quick link: public, deleted after 3 days; sign in to Veltrane to keep links)";

class AnnotateTool : public ::testing::Test {
protected:
    // Puts the service's environment in place and writes an opaque mid-grey picture, which run()
    // opens before each list of calls.
    void SetUp() override {
        service.export_env();
        Image grey(400, 300);
        for (std::size_t i = 0; i < grey.rgba.size(); ++i) grey.rgba[i] = (i % 4 == 3) ? 255 : 128;
        png = h.home() / "grey.png";
        ASSERT_TRUE(write_png_file(grey, png));
    }
    std::vector<Json> run(std::vector<std::pair<std::string, Json>> calls) {
        // The open_image call goes first in the same batch, so the picture becomes s1 and the
        // first annotated result s2. Its reply is dropped afterwards, so r[0] answers the caller's
        // first call.
        calls.insert(calls.begin(), {"open_image", Json{{"path", png.string()}}});
        auto r = h.call_tools(calls);
        r.erase(r.begin());
        return r;
    }
    static Json marks() {
        return Json::parse(R"([{"type":"callout","target":{"x":10,"y":20,"width":100,"height":40},"text":"Save"}])");
    }
    ServiceFixture service;
    McpHarness h;
    std::filesystem::path png;
};

TEST_F(AnnotateTool, UploadsByDefault) {
    // The id "1" is accepted for s1. The string "no" doesn't count as false, so the image is still
    // uploaded; the next test passes a real false.
    auto r = run({{"annotate", Json{{"id", "1"}, {"annotations", marks()}, {"upload", "no"}}}, {"list_images", nullptr}});
    ASSERT_FALSE(r[0]["isError"]) << result_text(r[0]);
    // On success the reply holds the preview image, the new id, and the text with the link and the
    // hint.
    ASSERT_EQ(r[0]["content"].size(), 3u);
    EXPECT_EQ(r[0]["content"][0]["type"], "image");
    EXPECT_TRUE(r[0]["content"][1]["text"].get<std::string>().starts_with("Annotated image id: s2\n"));
    EXPECT_EQ(r[0]["content"][2]["text"], "URL: " + service.url() + "/q/1" + QUICK + "\n" + HINT);
    EXPECT_NE(result_text(r[1]).find("s2: 400×300 px, from annotated s1 — "), std::string::npos);
    // The uploaded image is the drawn one, not the source.
    auto sent = decode_image(service.requests_to("/api/images").at(0).body);
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->rgba, std::vector<std::uint8_t>(sent->rgba.size(), 128));
}

TEST_F(AnnotateTool, AccountLinkAndSaveWithoutUpload) {
    Config c;
    c.account.token = "tok-123";
    {
        // The block ends the override's lifetime once the token is saved, before any tool runs.
        ScopedEnv env("VELTRANE_CONFIG", h.config().string());
        ASSERT_TRUE(save_config(c));
    }
    // The first call leaves `upload` out and the second turns it off, so one request in total
    // shows that the flag is obeyed per call.
    auto r = run({{"annotate", Json{{"id", "s1"}, {"annotations", marks()}}},
                  {"annotate", Json{{"id", "s1"}, {"annotations", marks()}, {"upload", false}, {"save", true}, {"copy", "yes"}}}});
    EXPECT_EQ(r[0]["content"][2]["text"], "URL: " + service.url() + "/i/1\n" + HINT);
    const std::string lines = r[1]["content"][2]["text"];
    const std::string saved = "Saved: " + (h.home() / "Pictures/Veltrane/Screenshot_").string();
    EXPECT_TRUE(lines.starts_with(saved)) << lines;
    // Nothing may stand between the saved path and the hint, so a copy line, which the string
    // "yes" might have caused, would fail here.
    EXPECT_TRUE(lines.ends_with(std::string(".png\n") + HINT)) << lines;
    EXPECT_EQ(service.requests_to("/api/images").size(), 1u);
}

TEST_F(AnnotateTool, RefusalsAndFailedUpload) {
    const std::string shape = R"(`annotations` must be a list of shapes like {"type":"callout", ...}: )";
    // Set before the calls run, so the one call with valid arguments gets as far as the upload and
    // fails there. The others are refused for their arguments.
    service.set_fault(ServiceFault::Html500);
    auto r = run({
        {"annotate", Json{{"id", "s1"}, {"annotations", Json::array()}}},
        {"annotate", Json{{"id", "s1"}}},
        {"annotate", Json{{"id", "s1"}, {"annotations", Json::parse(R"([{"type":"box","x":1,"y":1,"width":2,"height":2},{"type":"Box"}])")}}},
        {"annotate", Json{{"id", 1}, {"annotations", marks()}}},
        {"annotate", Json{{"id", "s1"}, {"annotations", marks()}}},
        {"list_images", nullptr},
    });
    EXPECT_EQ(result_text(r[0]), "`annotations` is empty");
    EXPECT_EQ(result_text(r[1]), shape + "invalid type: null, expected a sequence");
    // Type names are case-sensitive: `box` passes and `Box` doesn't, and one bad shape refuses the
    // whole list.
    EXPECT_TRUE(result_text(r[2]).starts_with(shape + "unknown variant `Box`, expected one of `callout`,"));
    // The number 1 is treated like a missing id, although the string "1" works.
    EXPECT_EQ(result_text(r[3]), "`id` is required");
    EXPECT_TRUE(r[4]["isError"]);
    // A failed upload returns only the error text, without the preview or the new id.
    EXPECT_EQ(r[4]["content"].size(), 1u);
    EXPECT_TRUE(result_text(r[4]).starts_with("the Veltrane server sent an unexpected reply (500")) << result_text(r[4]);
    // The drawn image stays in the session although its upload failed.
    EXPECT_NE(result_text(r[5]).find("s2: 400×300 px, from annotated s1"), std::string::npos) << result_text(r[5]);
}

}  // namespace
