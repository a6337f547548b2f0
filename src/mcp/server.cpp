/*
 * Serves MCP as JSON-RPC messages, one per line. mcp_main_loop prepares the process and calls
 * serve, which cuts the input into lines; handle_line parses a line and handle_request picks the
 * answer, with tool calls going to run_tool_call. Requests are handled one at a time in order of
 * arrival and share one McpSession. Replies go to the output stream, complaints about unreadable
 * JSON to the error stream.
 */
#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/version.h"
#include "base/process.h"
#include "base/text.h"
#include "mcp/catalogue.h"
#include "mcp/tools.h"

namespace veltrane::mcp {

const char* const SERVER_INSTRUCTIONS =
    "Veltrane takes screenshots, annotates them and uploads them as short links: to the user's Veltrane account if "
    "signed in, otherwise as a quick link that anyone with it can open and that is deleted after 3 days (mention "
    "that when sharing a quick link). Typical flow: take_screenshot (screen, a window, or a monitor) → look at the "
    "returned image and decide what to mark → annotate with coordinates measured on that returned preview image → "
    "share the URL it returns. Prefer `callout` for pointing at something: give a box tightly around the thing and "
    "a 1–4 word label; placement is automatic and avoids covering anything marked. Mark only what matters (usually "
    "1–4 marks). Leave `color` out so Veltrane picks one that contrasts with the background. Each annotate call "
    "starts from the image you pass, so to fix a mark, call annotate again on the ORIGINAL id with the corrected "
    "full list. Use crop first if only part of the screen matters. Use redact to hide emails, names, prices or "
    "other private data before uploading. Always look at the annotated preview before sharing the link.";

fs::path session_folder() { return app_support_dir() / "mcp"; }

namespace {

Json initialize_result(const Json& params) {
    // The client's version is echoed as sent; the default stands in when it is missing or not a
    // string.
    std::string version = DEFAULT_PROTOCOL_VERSION;
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) version = it->get<std::string>();
    }
    return Json{
        {"protocolVersion", std::move(version)},
        {"capabilities", Json{{"tools", Json::object()}}},
        {"serverInfo", Json{{"name", "veltrane"}, {"version", std::string(APP_VERSION)}}},
        {"instructions", SERVER_INSTRUCTIONS},
    };
}

// A tool's failure is a normal result with isError set and the text as content, not a JSON-RPC
// error. A missing or non-string name reaches run_tool_call as an empty one.
Json tools_call_result(McpSession& session, const Json& params) {
    std::string name;
    Json arguments;  // null when absent
    if (params.is_object()) {
        auto n = params.find("name");
        if (n != params.end() && n->is_string()) name = n->get<std::string>();
        auto a = params.find("arguments");
        if (a != params.end()) arguments = *a;
    }
    auto result = run_tool_call(session, name, arguments);
    if (result) return Json{{"content", std::move(*result)}, {"isError", false}};
    return Json{{"content", text_result(result.error().full())}, {"isError", true}};
}

// A stream handed over in non-blocking mode is waited for instead of failing with EAGAIN.
bool wait_until_ready(int fd, short events) {
    // Reads errno, so call it straight after the failed read. The wait has no time limit, and a
    // signal only restarts it.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// A closed or failing stream loses this text; serving goes on.
void write_all(int fd, std::string_view bytes) { (void)write_all_fd(fd, bytes); }

// Runs before the blank check, so that a line holding just a mark is ignored and not reported as
// bad JSON.
std::string_view strip_byte_order_marks(std::string_view line) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (line.starts_with(bom)) line.remove_prefix(bom.size());
    return line;
}

}  // namespace

// `request` must be an object with an "id", as handle_line checks; at() throws otherwise. The id
// is returned as it came, and a method that is no string counts as empty and so as not found.
Json handle_request(McpSession& session, const Json& request) {
    const Json& id = request.at("id");
    std::string method;
    if (auto m = request.find("method"); m != request.end() && m->is_string()) method = m->get<std::string>();
    Json params;
    if (auto p = request.find("params"); p != request.end()) params = *p;

    Json reply{{"jsonrpc", "2.0"}, {"id", id}};
    if (method == "ping") {
        reply["result"] = Json::object();
    } else if (method == "initialize") {
        reply["result"] = initialize_result(params);
    } else if (method == "tools/list") {
        reply["result"] = Json{{"tools", build_tool_catalogue()}};
    } else if (method == "tools/call") {
        reply["result"] = tools_call_result(session, params);
    } else {
        reply["error"] = Json{{"code", -32601}, {"message", "method not found: " + method}};
    }
    return reply;
}

// Silent for blank lines and for messages without an id: {"method":"ping"} gets no reply.
// Unreadable JSON gets a diagnostic but no reply, since no id could be read from it.
LineOutcome handle_line(McpSession& session, std::string_view line) {
    line = strip_byte_order_marks(line);
    if (is_blank(line)) return {};
    auto parsed = parse_json(line);
    if (!parsed) return {std::nullopt, "veltrane-mcp: bad JSON: " + parsed.error().message() + "\n"};
    const Json& message = *parsed;
    if (!message.is_object() || !message.contains("id")) return {};
    return {write_json(handle_request(session, message)), std::nullopt};
}

// If one read brings {a}, a line feed and {b, the first line is served, the erase drops its 4
// bytes, and the 2 left wait for the next read, with the search going on at byte 2.
void serve(McpSession& session, int in_fd, int out_fd, int err_fd) {
    std::string buffer;
    std::size_t start = 0;    // first byte of the next line
    std::size_t scanned = 0;  // bytes of `buffer` before this hold no line feed after `start`
    std::vector<char> chunk(65536);
    bool at_end = false;
    while (true) {
        std::size_t nl = buffer.find('\n', std::max(start, scanned));
        if (nl == std::string::npos && !at_end) {
            // Served lines are dropped only here, once per read, so that many short lines in
            // one chunk cost no more than one long line.
            buffer.erase(0, start);
            start = 0;
            scanned = buffer.size();
            ssize_t n = ::read(in_fd, chunk.data(), chunk.size());
            if (n < 0 && (errno == EINTR || wait_until_ready(in_fd, POLLIN))) continue;
            if (n < 0) return;  // a read error ends the run
            if (n == 0) {
                // What is left is a last line without a line feed: it is served once, then the
                // check at the bottom ends the loop.
                at_end = true;
                if (buffer.empty()) return;
            } else {
                buffer.append(chunk.data(), static_cast<std::size_t>(n));
            }
            continue;
        }
        // A view into the buffer, which must not change until handle_line is done with it.
        std::string_view line = std::string_view(buffer).substr(start);
        if (nl == std::string::npos) {  // the last line, without a line feed
            start = buffer.size();
        } else {
            line = line.substr(0, nl - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            start = nl + 1;
        }
        // Bytes that are not UTF-8 end the run, as a read error does.
        if (!is_valid_utf8(line)) return;
        LineOutcome outcome = handle_line(session, line);
        if (outcome.diagnostic) write_all(err_fd, *outcome.diagnostic);
        if (outcome.reply) {
            // Added here so that the text and its line feed go out in one write_all call.
            outcome.reply->push_back('\n');
            write_all(out_fd, *outcome.reply);
        }
        if (at_end && start == buffer.size()) return;
    }
}

void mcp_main_loop() {
    // Fills closed standard streams with /dev/null. Otherwise a file opened later could get
    // descriptor 1 and receive the replies. open usually returns the free number itself; dup2
    // handles the other case.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    // Without this, a client that closes its end could kill the process at the next write, where
    // write_all just drops the text.
    ignore_sigpipe();
    McpSession session;
    session.work_dir = session_folder();
    std::error_code ec;
    fs::create_directories(session.work_dir, ec);  // a failure shows when an image is stored
    serve(session, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace veltrane::mcp
