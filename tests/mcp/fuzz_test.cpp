// Mutated request lines against the in-process loop: whatever arrives, the server answers with
// one well-formed line (or nothing), never crashes and never hangs. Most useful under the
// sanitizer build.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "fixture/fixture_server.h"
#include "image/codec.h"
#include "mcp/server.h"
#include "capture/window_search.h"

using namespace veltrane;
using namespace veltrane::mcp;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;

namespace {

// Stands in for the display so that no mutated call reaches the X server.
class NoScreen : public Screen {
public:
    // The title and program name are fixed so that the screenshot request in the corpus, which
    // asks for "code", has a window to find.
    std::vector<ListedWindow> visible_windows() override { return {{1, "Editor", "Code", {400, 300}, false}}; }
    Result<Image> capture_window(std::uint64_t) override { return Image(8, 6); }
    // The monitor's area is 8 by 6, the same size as the pictures the capture methods return.
    Result<std::vector<MonitorInfo>> monitors() override { return std::vector<MonitorInfo>{{"M", 0, {0, 0, 8, 6}, 1, true}}; }
    Result<Image> capture_monitor_area(const MonitorInfo&) override { return Image(8, 6); }
    Result<Image> capture_main_display() override { return Image(8, 6); }
};

// Makes one to four random edits on its own copy of the line. All the randomness comes from rng,
// so a fixed seed gives the same lines again with the same standard library.
std::string mutate(std::string line, std::mt19937& rng, const std::vector<std::string>& corpus) {
    // Gives an index from 0 to n - 1, or 0 when n is 0: there n - 1 would wrap to the largest
    // size_t and the index could land anywhere.
    auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
    // Besides punctuation, these are values at the edge of what a reader can hold: numbers just
    // past 32 and 64 bits, one too large for a double, half a surrogate pair, a byte order mark
    // and a byte that is never valid in UTF-8.
    static const char* const tokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "-0", "1e400",
                                         "-1e40", "4294967296", "18446744073709551616", "-9223372036854775809",
                                         "1.5", "\\u0000", "\\ud800", "\xEF\xBB\xBF", "\xC2\xA0", "\xFF", "\r"};
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        // May equal line.size(), which appends. insert, erase and substr all accept that position,
        // but would throw for one beyond it.
        const std::size_t at = pick(line.size() + 1);
        switch (pick(6)) {
            case 0:
                // Flips a single bit, which can also turn the line into invalid UTF-8; the callers
                // skip those lines.
                if (!line.empty()) line[pick(line.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:
                if (!line.empty()) line.erase(at, 1 + pick(8));
                break;
            case 2: line.insert(at, tokens[pick(std::size(tokens))]); break;
            case 3: {  // a piece of another request spliced in
                const std::string& other = corpus[pick(corpus.size())];
                const std::size_t from = pick(other.size());
                line.insert(at, other.substr(from, pick(other.size() - from + 1)));
                break;
            }
            case 4: {  // deep nesting
                // Gives 100 to 159 levels, so the depth falls on both sides of the reader's limit
                // of 127.
                const std::size_t depth = 100 + pick(60);
                line.insert(at, std::string(depth, '[') + std::string(depth, ']'));
                break;
            }
            default:
                // Repeats up to 63 bytes of the line in place, which tends to produce duplicate
                // keys and values.
                if (!line.empty()) line.insert(at, line.substr(at, pick(64)));
        }
    }
    return line;
}

TEST(Fuzz, MutatedRequestLinesGetOneWellFormedReplyOrNone) {
    TempDir home;
    ScopedEnv env_home("HOME", home.path().string());
    ScopedEnv env_config("VELTRANE_CONFIG", (home.path() / "config.toml").string());
    ScopedEnv env_server("VELTRANE_SERVER", "http://127.0.0.1:9");  // nothing listens: uploads fail at once
    NoScreen screen;
    set_screen(&screen);
    McpSession session;
    session.work_dir = home.path() / "mcp";
    std::filesystem::create_directories(session.work_dir);
    const auto png = home.path() / "in.png";
    ASSERT_TRUE(write_png_file(Image(40, 30), png));

    auto call = [](const std::string& name, const std::string& args) {
        return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
               args + "}}";
    };
    // The crop and annotate requests name the image "s1", so they need an earlier open_image to
    // get past the lookup. The line feeds inside the annotate text are plain JSON white space, as
    // handle_line is given the whole string as one request.
    const std::vector<std::string> corpus{
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
        R"({"jsonrpc":"2.0","id":[1,{"a":null}],"method":"tools/list"})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        call("open_image", R"({"path":")" + png.string() + R"("})"),
        call("list_images", "{}"),
        call("crop", R"({"id":"s1","x":1.5,"y":-2,"width":1e9,"height":20})"),
        call("annotate", R"({"id":"s1","upload":false,"annotations":[
            {"type":"callout","target":{"x":1,"y":2,"width":10,"height":5},"text":"Save","side":{"left":null}},
            ["arrow",[0,0],[30,20],"here",null,2],{"type":"box","x":1,"y":1,"width":-5,"height":5,"label":"b"},
            {"type":"ellipse","x":1e38,"y":0,"width":-1e38,"height":5},{"type":"highlight","x":0,"y":0,"width":9,"height":9},
            {"type":"text","x":5,"y":5,"text":"hi","size":3},{"type":"redact","x":-1e40,"y":0,"width":1e40,"height":9},
            ["line",[0,0],[1e40,-1e40]],{"type":"pen","points":[[1,1],[2,2],[1e40,0]]},
            {"type":"step","x":3,"y":3,"number":4294967295},{"type":"blur","x":0,"y":0,"width":40,"height":30},
            {"type":"spotlight","x":2,"y":2,"width":1e40,"height":-1e40}]})"),
        call("get_settings", "{}"),
        call("take_screenshot", R"({"window":"code","monitor":0})"),
        call("list_windows", "null"),
        call("list_monitors", "[]"),
    };

    std::mt19937 rng(20261219);
    int replies = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string line = mutate(corpus[i % corpus.size()], rng, corpus);
        // The corpus has 12 entries and 7 shares no factor with 12, so every entry gets its turn
        // unchanged within 84 rounds. open_image first goes in whole at i = 28, since 28 % 12 is
        // 4.
        if (i % 7 == 0) line = corpus[i % corpus.size()];  // keep real images in the session
        if (line.find("delay_seconds") != std::string::npos) continue;  // a spliced delay would only slow the run
        if (!is_valid_utf8(line)) continue;  // such a line ends the run before it is handled
        LineOutcome out = handle_line(session, line);
        // A line gives a reply, a diagnostic or neither, but never both.
        ASSERT_FALSE(out.reply && out.diagnostic) << line;
        if (out.diagnostic) {
            ASSERT_TRUE(out.diagnostic->starts_with("veltrane-mcp: bad JSON: ")) << line;
            // The first line feed is also the last character, so the diagnostic is exactly one
            // line.
            ASSERT_EQ(out.diagnostic->find('\n'), out.diagnostic->size() - 1) << line;
        }
        if (out.reply) {
            ++replies;
            // Replies are separated by line feeds on the wire, so a raw one inside the text would
            // split the reply in two for the client.
            ASSERT_EQ(out.reply->find_first_of("\r\n"), std::string::npos) << line;
            auto reply = parse_json(*out.reply);
            ASSERT_TRUE(reply) << *out.reply;
            ASSERT_TRUE(reply->contains("id") && (*reply)["jsonrpc"] == "2.0") << *out.reply;
            // Exactly one of the two keys may be present, as JSON-RPC demands.
            ASSERT_NE(reply->contains("result"), reply->contains("error")) << *out.reply;
        }
    }
    set_screen(nullptr);
    EXPECT_GT(replies, 300);  // the mutations still leave many requests to answer
}

// The server's own reader takes and refuses what the JSON library does, with the same values
// (apart from its nesting limit).
TEST(Fuzz, ReaderAgreesWithTheLibrary) {
    const std::vector<std::string> corpus{
        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[1,-2,3.5,1e5,-0,true,false,null]}})",
        R"({"id":"x\u00e9\ud83d\ude00\n\"","k":"\/\b\f\r\t","n":[18446744073709551615,-9223372036854775808]})",
        R"([{"a":{"b":{"c":[[[]]]}}},"",{}])",
        R"({"dup":1,"dup":[2],"e":1E-3,"f":0.5e+2})",
    };
    std::mt19937 rng(31);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string line = mutate(corpus[i % corpus.size()], rng, corpus);
        if (!is_valid_utf8(line)) continue;
        while (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // the server strips them first
        auto ours = parse_json(line);
        // No callback and no exceptions: a line the library refuses comes back as a discarded
        // value, which the comparison below tests for.
        const Json theirs = Json::parse(line, nullptr, false);
        // The library has no such depth limit and may accept these lines, so they are left out of
        // the comparison.
        if (!ours && ours.error().message().ends_with("nesting deeper than 127 levels")) continue;
        ASSERT_EQ(bool(ours), !theirs.is_discarded()) << line << "\n" << (ours ? "" : ours.error().message());
        if (ours) {
            ++accepted;
            ASSERT_EQ(*ours, theirs) << line;
            // The library's == treats 1 and 1.0 as equal, and also 0.0 and -0.0. Comparing the
            // written text as well shows whether both readers chose the same kind of number and
            // kept the sign.
            ASSERT_EQ(write_json(*ours), write_json(theirs)) << line;
        }
    }
    // Without this the test could pass with both readers refusing nearly every line, and no values
    // compared.
    EXPECT_GT(accepted, 1000);
}

}  // namespace
