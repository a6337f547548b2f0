#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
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

const Json& null_json() {
    static const Json null;
    return null;
}

Json tools_call_result(McpSession& session, const Json& params) {
    std::string_view name;
    const Json* arguments = &null_json();  // null when absent; never copied (it may be large)
    if (params.is_object()) {
        auto n = params.find("name");
        if (n != params.end() && n->is_string()) name = n->get_ref<const std::string&>();
        auto a = params.find("arguments");
        if (a != params.end()) arguments = &*a;
    }
    auto result = run_tool_call(session, name, *arguments);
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

namespace {

Json reply_to(McpSession& session, const Json& request, Json id) {
    std::string method;
    if (auto m = request.find("method"); m != request.end() && m->is_string()) method = m->get<std::string>();
    const Json* found = &null_json();
    if (auto p = request.find("params"); p != request.end()) found = &*p;
    const Json& params = *found;

    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = std::move(id);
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

// A line read: nothing to do, a diagnostic, or a request to answer.
struct ParsedLine {
    std::optional<std::string> diagnostic;
    std::optional<Json> request;
};

std::string bad_json(std::string_view why) { return fmt::format("veltrane-mcp: bad JSON: {}\n", why); }

ParsedLine parse_line(std::string_view line) {
    line = strip_byte_order_marks(line);
    if (is_blank(line)) return {};
    auto parsed = parse_json(line);
    if (!parsed) return {bad_json(parsed.error().message()), std::nullopt};
    if (!parsed->is_object() || !parsed->contains("id")) return {};
    return {std::nullopt, std::move(*parsed)};
}

// The reply line to a request, which is used up (its id moves into the reply).
LineOutcome answer(McpSession& session, Json request) {
    try {
        Json id = std::move(request["id"]);
        Json reply = reply_to(session, request, std::move(id));
        request = Json();  // gone before the reply is written out
        return {write_json(reply), std::nullopt};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, "veltrane-mcp: not enough memory to answer a request\n"};
    }
}

}  // namespace

Json handle_request(McpSession& session, const Json& request) { return reply_to(session, request, request.at("id")); }

LineOutcome handle_line(McpSession& session, std::string_view line) {
    ParsedLine parsed = parse_line(line);
    if (parsed.diagnostic) return {std::nullopt, std::move(parsed.diagnostic)};
    if (!parsed.request) return {};
    return answer(session, std::move(*parsed.request));
}

namespace {

// The bytes read from the input and not yet served, in one block that grows by reallocation
// (large blocks are remapped, not copied) and gives memory back once a long line is served.
class InputBuffer {
public:
    InputBuffer() = default;
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    ~InputBuffer() { std::free(data_); }

    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::string_view view(std::size_t from, std::size_t to) const { return {data_ + from, to - from}; }

    // Room for at least `extra` more bytes after the end; false when there is no memory for it.
    bool reserve_more(std::size_t extra) {
        if (cap_ - size_ >= extra) return true;
        std::size_t want = std::max({cap_ * 2, size_ + extra, std::size_t(kChunk)});
        void* grown = std::realloc(data_, want);
        if (!grown) {
            want = size_ + extra;  // a last try without the headroom
            grown = std::realloc(data_, want);
        }
        if (!grown) return false;
        data_ = static_cast<char*>(grown);
        cap_ = want;
        return true;
    }
    char* tail() { return data_ + size_; }
    std::size_t room() const { return cap_ - size_; }
    void grew(std::size_t n) { size_ += n; }

    // Drops the first `n` bytes; a block far larger than what is left is given back.
    void drop_front(std::size_t n) {
        if (n == 0) return;
        std::memmove(data_, data_ + n, size_ - n);
        size_ -= n;
        if (cap_ > 4 * kChunk && cap_ > 4 * size_) {
            const std::size_t want = std::max(size_ * 2, std::size_t(kChunk));
            if (void* shrunk = std::realloc(data_, want)) {
                data_ = static_cast<char*>(shrunk);
                cap_ = want;
            }
        }
    }
    void clear() { drop_front(size_); }

    static constexpr std::size_t kChunk = 65536;
    // A line this long is dropped as soon as it is parsed, so its memory serves the request.
    static constexpr std::size_t kLong = std::size_t(1) << 20;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

}  // namespace

void serve(McpSession& session, int in_fd, int out_fd, int err_fd) {
    InputBuffer buffer;
    std::size_t start = 0;    // first byte of the next line
    std::size_t scanned = 0;  // bytes of the buffer before this hold no line feed after `start`
    bool at_end = false;
    // A line longer than the memory there is: its bytes are skipped up to its line feed, and it
    // is answered like any line that is not JSON.
    bool skipping = false;
    std::uint64_t skipped = 0;
    char discard[InputBuffer::kChunk];
    auto emit = [&](LineOutcome outcome) {
        if (outcome.diagnostic) write_all(err_fd, *outcome.diagnostic);
        if (outcome.reply) {
            outcome.reply->push_back('\n');  // the reply was sized with room for it
            write_all(out_fd, *outcome.reply);
        }
    };
    while (true) {
        if (skipping) {
            const ssize_t n = ::read(in_fd, discard, sizeof discard);
            if (n < 0 && (errno == EINTR || wait_until_ready(in_fd, POLLIN))) continue;
            if (n < 0) return;
            const char* nl = n > 0 ? static_cast<const char*>(std::memchr(discard, '\n', std::size_t(n))) : nullptr;
            if (n > 0 && !nl) {
                skipped += std::uint64_t(n);
                continue;
            }
            skipping = false;
            write_all(err_fd, bad_json(fmt::format("parse error at line 1, column {}: the line is too long for the "
                                                   "memory there is",
                                                   skipped + 1)));
            if (n == 0) return;
            const std::size_t rest = std::size_t(n) - std::size_t(nl + 1 - discard);
            if (!buffer.reserve_more(rest)) return;
            std::memcpy(buffer.tail(), nl + 1, rest);
            buffer.grew(rest);
            start = scanned = 0;
            continue;
        }
        const std::size_t from = std::max(start, scanned);
        const char* nl = buffer.size() > from
                             ? static_cast<const char*>(std::memchr(buffer.data() + from, '\n', buffer.size() - from))
                             : nullptr;
        if (!nl && !at_end) {
            // Served lines are dropped only here, once per read, so that many short lines in one
            // read cost no more than one long line.
            buffer.drop_front(start);
            start = 0;
            scanned = buffer.size();
            if (!buffer.reserve_more(InputBuffer::kChunk)) {
                skipped = buffer.size();
                buffer.clear();
                start = scanned = 0;
                skipping = true;
                continue;
            }
            const ssize_t n = ::read(in_fd, buffer.tail(), std::min(buffer.room(), std::size_t(1) << 20));
            if (n < 0 && (errno == EINTR || wait_until_ready(in_fd, POLLIN))) continue;
            if (n < 0) return;  // a read error ends the run
            if (n == 0) at_end = true;
            else buffer.grew(std::size_t(n));
            continue;
        }
        if (!nl && start == buffer.size()) return;  // the end, every line served
        const std::size_t line_end = nl ? std::size_t(nl - buffer.data()) : buffer.size();
        const std::size_t next = nl ? line_end + 1 : line_end;
        std::string_view line = buffer.view(start, line_end);
        if (nl && line.ends_with('\r')) line.remove_suffix(1);
        if (!is_valid_utf8(line)) return;
        // Parsed in place; a long line's bytes are given back before the request is carried out.
        ParsedLine parsed = parse_line(line);
        if (line.size() >= InputBuffer::kLong) {
            buffer.drop_front(next);
            start = scanned = 0;
        } else {
            start = next;
        }
        if (parsed.diagnostic) write_all(err_fd, *parsed.diagnostic);
        if (parsed.request) emit(answer(session, std::move(*parsed.request)));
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
