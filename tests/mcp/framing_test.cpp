// Request lines in, exact reply lines out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mcp/server.h"

#include "mcp/mcp_harness.h"

using namespace veltrane::testing;

namespace {

// Only this beginning is compared, as the rest of the message depends on where parsing failed. In
// a Transcript it also serves as the mark that a diagnostic is expected.
const char* const BAD = "veltrane-mcp: bad JSON: ";

struct Transcript {
    // Becomes part of the GoogleTest test name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::string input;
    std::string out;
    std::string err;  // "" for none; BAD for one bad-JSON line per occurrence
};

// The id is pasted in as raw JSON: a string id has to bring its own quotes, and arrays or numbers
// in odd spellings can be passed as they are.
std::string ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }
std::string pong(const std::string& id) { return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" "\n"; }
// Replies are compared as text, so the order of keys matters: they come sorted, with "error"
// before "id" and "id" before "jsonrpc".
std::string not_found(const std::string& id, const std::string& method) {
    return R"({"error":{"code":-32601,"message":"method not found: )" + method + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})" "\n";
}

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of dumping
// the struct, whose strings hold NULs and invalid UTF-8.
void PrintTo(const Transcript& t, std::ostream* os) { *os << t.name; }

class Framing : public ::testing::TestWithParam<Transcript> {};

// Status 0 is expected in every case, also after bad JSON and after input that is not UTF-8:
// neither counts as a failure of the server.
TEST_P(Framing, RepliesExactly) {
    const Transcript& t = GetParam();
    McpHarness harness;
    ServerRun run = harness.run(t.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, t.out);
    if (t.err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_TRUE(run.err.starts_with(BAD)) << run.err;
        // One line feed means one diagnostic in the whole run, so a case marked BAD must contain
        // exactly one bad line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// Some cases sit right at a limit. In NestingLimit the enclosing object counts as a level: 126
// arrays make 127 and pass, 127 arrays make 128 and are refused. Among the ids,
// 18446744073709551615 is the largest unsigned 64-bit number and comes back unchanged, while one
// more is read as a double and comes back as 1.8446744073709552e+19. InvalidUtf8EndsTheRun expects
// no reply to the ping after the bad line and nothing on standard error.
INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        Transcript{"Ping", ping("1") + "\n", pong("1"), ""},
        Transcript{"NotificationIsSilent", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", "", ""},
        Transcript{"CrLfAndMissingFinalNewline", ping("1") + "\r\n" + ping("2"), pong("1") + pong("2"), ""},
        Transcript{"ByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF" + ping("1") + "\n", pong("1"), ""},
        // The JSON reader skips one mark by itself: three show that every one is stripped.
        Transcript{"ThreeByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + ping("1") + "\n", pong("1"), ""},
        Transcript{"CarriageReturnInsideStaysJsonSpace", "{\"id\":1,\r\"method\":\"ping\"}\r\r\n", pong("1"), ""},
        Transcript{"WhiteSpaceLinesSkipped", "\n   \t\n \xE3\x80\x80 \xC2\x85\n" + ping("1") + "\n", pong("1"), ""},
        Transcript{"NoBreakSpaceAfterValueIsBad", ping("1") + "\xC2\xA0\n" + ping("2") + "\n", pong("2"), BAD},
        // A NUL makes the whole line one bad line: neither the garbage nor a second request after it is read.
        Transcript{"NulMakesTheLineBad", ping("1") + std::string(1, '\0') + ping("3") + "\n" + ping("2") + "\n", pong("2"), BAD},
        Transcript{"NulBeforeGarbageIsBad", ping("1") + std::string(1, '\0') + "}}garbage\n", "", BAD},
        Transcript{"TrailingCharactersAreBad", R"({"id":1,"method":"ping"} x)" "\n" + ping("2") + "\n", pong("2"), BAD},
        Transcript{"InvalidUtf8EndsTheRun", ping("1") + "\n\"\xFF\"\n" + ping("2") + "\n", pong("1"), ""},
        Transcript{"EmptyInput", "", "", ""},
        Transcript{"BatchIgnored", "[" + ping("1") + "]\n", "", ""},
        Transcript{"NonObjectIgnored", "42\n\"ping\"\n", "", ""},
        Transcript{"IdsEchoedAsGiven",
                   ping("\"a\\u0001/\"") + "\n" + ping("0") + "\n" + ping("-7") + "\n" + ping("null") + "\n" +
                       ping("true") + "\n" + ping(R"([1,{"z":1,"a":2}])") + "\n" + ping("1.50") + "\n" + ping("2.0") +
                       "\n" + ping("18446744073709551615") + "\n" + ping("18446744073709551616") + "\n",
                   pong(R"("a\u0001/")") + pong("0") + pong("-7") + pong("null") + pong("true") +
                       pong(R"([1,{"a":2,"z":1}])") + pong("1.5") + pong("2.0") + pong("18446744073709551615") +
                       pong("1.8446744073709552e+19"),
                   ""},
        // Doubles come back in their shortest round-trip spelling.
        Transcript{"DoublesShortest",
                   ping("-3.5561693938148423e-26") + "\n" + ping("6.1376885610807355e-109") + "\n" + ping("1e300") +
                       "\n" + ping("-0.0") + "\n" + ping("100.000") + "\n",
                   pong("-3.556169393814842e-26") + pong("6.137688561080735e-109") + pong("1e+300") + pong("-0.0") +
                       pong("100.0"),
                   ""},
        Transcript{"DuplicateKeyLastWins", R"({"id":1,"id":2,"method":"nope","method":"ping"})" "\n", pong("2"), ""},
        Transcript{"UnknownAndMissingMethods",
                   R"({"id":1,"method":"PING"})" "\n" R"({"id":2})" "\n" R"({"id":3,"method":7})" "\n"
                   R"({"id":4,"result":{}})" "\n",
                   not_found("1", "PING") + not_found("2", "") + not_found("3", "") + not_found("4", ""), ""},
        Transcript{"NestingLimit",
                   R"({"id":)" + std::string(126, '[') + std::string(126, ']') + R"(,"method":"ping"})" "\n" +
                       R"({"id":)" + std::string(127, '[') + std::string(127, ']') + R"(,"method":"ping"})" "\n",
                   pong(std::string(126, '[') + std::string(126, ']')), BAD},
        Transcript{"StringEscapes", ping(R"("\u00e9\u2028\"\\\/\u007f\b\f\n\r\t\u001f")") + "\n",
                   pong("\"\xC3\xA9\xE2\x80\xA8\\\"\\\\/\x7F\\b\\f\\n\\r\\t\\u001f\""), ""},
        Transcript{"ToolsCallWithoutParams", R"({"id":1,"method":"tools/call"})" "\n" R"({"id":2,"method":"tools/call","params":[1]})" "\n",
                   R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: ","type":"text"}],"isError":true}})" "\n"
                   R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: ","type":"text"}],"isError":true}})" "\n",
                   ""},
        Transcript{"UnknownToolNamesShownAsPassed",
                   R"({"id":1,"method":"tools/call","params":{"name":" Crop","arguments":{}}})" "\n",
                   R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool:  Crop","type":"text"}],"isError":true}})" "\n",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Any string is echoed, even the empty one. A number, missing params, or params that are not an
// object all get the server's own version instead.
TEST(Initialize, ProtocolVersionEchoedOnlyWhenAString) {
    McpHarness harness;
    ServerRun run = harness.run(
        R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n"
        R"({"id":2,"method":"initialize","params":{"protocolVersion":""}})" "\n"
        R"({"id":3,"method":"initialize","params":{"protocolVersion":5}})" "\n"
        R"({"id":4,"method":"initialize"})" "\n"
        R"({"id":5,"method":"initialize","params":"x"})" "\n");
    auto replies = run.replies();
    ASSERT_EQ(replies.size(), 5u);
    const char* expected[] = {"2024-11-05", "", "2025-06-18", "2025-06-18", "2025-06-18"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(replies[i]["result"]["protocolVersion"], expected[i]);
    // The whole reply of one, byte for byte, up to the instructions text.
    std::string first = run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(first.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Veltrane takes screenshots)"));
    EXPECT_TRUE(first.ends_with(R"(the link.","protocolVersion":"2024-11-05","serverInfo":{"name":"veltrane","version":"0.1.7"}}})"));
    const std::string instructions = replies[0]["result"]["instructions"];
    // The two checks above see only the start and the end of the instructions. Their length in
    // bytes also catches most changes in between, so an edit to that text has to update this
    // number.
    EXPECT_EQ(instructions.size(), 1086u);
}

TEST(Output, BadJsonDiagnosticStaysShort) {
    // The description says where the line went wrong: it never quotes a megabyte of it.
    McpHarness harness;
    // The string is never closed, so parsing fails only after more than 1048576 bytes. The ping
    // behind it shows that reading goes on with the next line.
    ServerRun run = harness.run(R"({"id":1,"x":")" + std::string(1 << 20, 'a') + "\n" + ping("2") + "\n");
    EXPECT_EQ(run.out, pong("2"));
    EXPECT_TRUE(run.err.starts_with(std::string(BAD) + "parse error at line 1, column ")) << run.err.substr(0, 200);
    EXPECT_LT(run.err.size(), 400u);
}

TEST(Output, NonBlockingPipesLoseNothing) {
    // Some hosts hand over pipes in non-blocking mode: input that is not there yet is waited for,
    // and a reply larger than the pipe's buffer is written whole.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);  // smaller than the tool list
    // The delay lets the server find its input pipe empty first, where a non-blocking read fails
    // with EAGAIN instead of waiting. Closing the write end afterwards is what lets serve()
    // return.
    std::thread host_writes([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::string requests = ping("1") + "\n" + R"({"id":2,"method":"tools/list"})" "\n";
        // Only the server's ends were made non-blocking. This end still blocks, and the short
        // request goes out in one write.
        EXPECT_EQ(::write(in[1], requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
        ::close(in[1]);
    });
    std::string received;
    // Reading starts later than writing and takes 512 bytes at a time, so the tool list fills the
    // 4096-byte pipe and the server has to wait for room in the middle of a reply.
    std::thread host_reads([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        char chunk[512];
        // read() returns 0 only once the server's end of the pipe is closed. That is why out[1] is
        // closed before this thread is joined: the other way round, the join would wait forever.
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
    });
    veltrane::mcp::McpSession session;
    veltrane::mcp::serve(session, in[0], out[1], STDERR_FILENO);
    ::close(out[1]);
    host_writes.join();
    host_reads.join();
    ::close(in[0]);
    ::close(out[0]);
    ASSERT_TRUE(received.starts_with(pong("1"))) << received.substr(0, 200);
    const std::string list = received.substr(pong("1").size());
    ASSERT_TRUE(list.ends_with("\n"));
    // The list has to parse as one JSON value with all its tools, which a gap in the middle of the
    // reply would spoil.
    EXPECT_EQ(veltrane::mcp::parse_json(list).value()["result"]["tools"].size(), 12u);
}

TEST(Output, ClosedStandardOutputDoesNotStopReading) {
    // The server's stdout is a pipe whose reader is gone: it must go on and end normally.
    McpHarness harness;
    std::string input;
    for (int i = 0; i < 200; ++i) input += ping(std::to_string(i)) + "\n";
    veltrane::SpawnOptions options;
    options.env = {"HOME=" + harness.home().string(), "VELTRANE_CONFIG=" + harness.config().string()};
    // "true" exits without reading, which leaves the server writing to a pipe with no reader. With
    // pipefail the pipeline reports the server's failure; without it the status would be that of
    // "true", always 0. A server ended by SIGPIPE would show up as 141. The program's path arrives
    // as $0, so it needs no quoting inside the script.
    auto r = veltrane::run_capture({"bash", "-c", "set -o pipefail; \"$0\" | true", VELTRANE_BINARY_DIR "/bin/veltrane-mcp"},
                                   input, options);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->status, 0);
}

}  // namespace
