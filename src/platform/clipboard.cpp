/*
 * Puts a PNG or text on the clipboard with two processes that both run this code. The starter
 * spawns the executable again, sends a header and the content down its standard input, and waits
 * on its standard output for a verdict, all against one deadline. The holder reads to the end of
 * its input, checks the announced length, takes the selection, reports, and only then enters its X
 * event loop. Small contents are answered with a single property; larger ones become entries in a
 * list of transfers, which the loop moves on as requestors delete each piece.
 */
#include "platform/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "base/text.h"
#include "platform/x11.h"

namespace veltrane {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer whose requestor stops reading is dropped after this long.
constexpr auto kTransferTimeout = std::chrono::seconds(30);

// Standard input of the holder: one header line with the kind and the content's length in bytes
// ("png 5000\n"), then the content. The length tells a complete content from one whose starter
// died in the middle of writing it.
constexpr std::string_view kPngKind = "png";
constexpr std::string_view kTextKind = "text";

std::string input_header(ClipboardKind kind, std::size_t size) {
    return fmt::format("{} {}\n", kind == ClipboardKind::Png ? kPngKind : kTextKind, size);
}

// Splits the holder's input into its kind and content; an error text when it is not whole.
Result<std::pair<ClipboardKind, std::string>> parse_input(std::string input) {
    // Only the first newline ends the header; the content may hold newlines of its own.
    const auto eol = input.find('\n');
    if (eol == std::string::npos) return fail("the clipboard content came without its kind");
    const std::string_view header(input.data(), eol);
    const auto blank = header.find(' ');
    const std::string_view name = header.substr(0, blank);
    ClipboardKind kind;
    if (name == kPngKind) kind = ClipboardKind::Png;
    else if (name == kTextKind) kind = ClipboardKind::Text;
    else return fail("the clipboard content came without its kind");
    std::size_t size = 0;
    // "png 5000" gives the name "png" and the digits "5000". A header without a blank leaves the
    // digits empty, which is refused below.
    const std::string_view digits = blank == std::string_view::npos ? std::string_view() : header.substr(blank + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // The end check refuses trailing characters: in "50x0" the parse stops at the x with 50 in
    // hand, which would otherwise pass for a length.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return fail("the clipboard content came without its length");
    // For "text 5\nhello" the newline is at 6 and the input has 12 bytes, so 12 - 6 - 1 = 5
    // matches. Surplus bytes fail just as missing ones do.
    if (input.size() - eol - 1 != size)
        return failf("the clipboard content is incomplete ({} of {} bytes)", input.size() - eol - 1, size);
    // The header and name are views into this string and must not be used after the erase; the
    // kind and size are already values of their own.
    input.erase(0, eol + 1);
    return std::pair{kind, std::move(input)};
}

// Writes everything to the holder's standard input by the deadline. The descriptor is
// non-blocking; each piece is at most PIPE_BUF bytes, which a pipe that polls writable takes whole.
Status write_by(Child& child, std::string_view bytes, Clock::time_point deadline) {
    const int fd = child.stdin_fd();
    if (fd < 0) return fail("the child's standard input is closed");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (!bytes.empty()) {
        // Worked out anew for each piece, so that many small writes share one deadline instead of
        // each getting the full time.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail("the clipboard holder did not answer in time");
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return fail(Error("couldn't write to the clipboard holder").caused_by(os_error_text(errno)));
        // A timeout or an interrupted poll goes back to the top, where the deadline check decides
        // whether to give up.
        if (r <= 0) continue;
        const std::size_t n = std::min<std::size_t>(bytes.size(), PIPE_BUF);
        if (Status st = child.write_stdin(bytes.substr(0, n)); !st) return st;
        bytes.remove_prefix(n);
    }
    return {};
}

std::string utf8_to_latin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // Nothing in this loop advances i after a good character, so it relies on decode_utf8 to
        // do that; after a bad one it steps a single byte and tries again from there.
        auto c = decode_utf8(s, i);
        if (!c) {
            ++i;
            out += '?';
        } else {
            // Latin-1 bytes equal the first 256 code points: U+00E9 becomes the byte 0xE9, while
            // U+20AC does not fit and becomes "?".
            out += *c <= 0xff ? static_cast<char>(*c) : '?';
        }
    }
    return out;
}

// Reads the holder's report: "1" once it owns the selection, or "0" and the reason.
Status await_report(int fd, pid_t pid, Clock::time_point deadline) {
    std::string got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail("the clipboard holder did not answer in time");
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        // One byte settles success, so this does not wait for the end of the stream. After a "0"
        // the loop reads on, because the reason may arrive in several pieces and is whole only at
        // the end.
        if (!got.empty() && got[0] == '1') return {};
        if (n == 0) {
            if (got.size() > 1 && got[0] == '0') return fail(Error("couldn't take the clipboard").caused_by(got.substr(1)));
            return failf("the clipboard holder (process {}) ended before taking the clipboard", pid);
        }
    }
}

// ---- the holder ----

struct Transfer {
    // Requestor and property together identify a transfer; one window may have several under way
    // through different properties.
    Window requestor;
    Atom property;
    // Type of the pieces written; it also selects the buffer they come from, through bytes_of().
    Atom type;
    // Bytes handed over so far. It equals the content's size just before the empty closing piece.
    std::size_t offset = 0;
    Clock::time_point last;
};

// The owner's side of the selection. take() must succeed before serve(), because answer() checks
// requests against the window and reports the time set there.
class Holder {
public:
    Holder(X11Connection conn, ClipboardKind kind, std::string content)
        : conn_(std::move(conn)), kind_(kind), content_(std::move(content)) {
        Display* d = conn_.display();
        clipboard_ = conn_.atom("CLIPBOARD");
        targets_ = conn_.atom("TARGETS");
        timestamp_ = conn_.atom("TIMESTAMP");
        incr_ = conn_.atom("INCR");
        utf8_ = conn_.atom("UTF8_STRING");
        png_ = conn_.atom("image/png");
        text_ = conn_.atom("TEXT");
        plain_ = conn_.atom("text/plain");
        plain_utf8_ = conn_.atom("text/plain;charset=utf-8");
        // Chunks stay well inside the smallest maximum request a server may have.
        long max_req = XExtendedMaxRequestSize(d);
        // Zero means the server lacks the extension for big requests, so the ordinary limit
        // applies.
        if (max_req == 0) max_req = XMaxRequestSize(d);
        // Xlib counts request sizes in units of 4 bytes. A limit of 65535 units is 262140 bytes,
        // and less 1024 for the request's own fields that leaves chunks of 261116. The clamp keeps
        // chunks between 3072 and 262144 bytes.
        chunk_ = std::clamp<std::size_t>(static_cast<std::size_t>(max_req) * 4, 4096, 256 * 1024 + 1024) - 1024;
        // STRING is offered for text only, so a PNG leaves this buffer empty.
        if (kind_ == ClipboardKind::Text) latin1_ = utf8_to_latin1(content_);
    }

    // Creates the owner window and takes the selection. Error text on failure.
    Status take() {
        Display* d = conn_.display();
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = PropertyChangeMask;
        // The window is never mapped; it exists to own the selection and to receive events.
        // PropertyChangeMask is needed for the timestamp below.
        win_ = XCreateWindow(d, conn_.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWOverrideRedirect | CWEventMask, &a);
        // A server timestamp for the ownership: the time of a property change on our window.
        Atom stamp = conn_.atom("VELTRANE_CLIPBOARD_TIME");
        // Appending zero bytes adds no data but still makes the server send a PropertyNotify,
        // which carries its current time.
        XChangeProperty(d, win_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent ev;
        XWindowEvent(d, win_, PropertyChangeMask, &ev);
        owned_at_ = ev.xproperty.time;
        XSetSelectionOwner(d, clipboard_, win_, owned_at_);
        // XSetSelectionOwner reports no refusal, and the server ignores a request whose time is
        // older than the last change of owner, so the result has to be asked for.
        if (XGetSelectionOwner(d, clipboard_) != win_) return fail("XSetSelectionOwner failed");
        return {};
    }

    int serve() {
        Display* d = conn_.display();
        const int fd = ConnectionNumber(d);
        for (;;) {
            // Events may already sit in Xlib's queue, where a poll on the socket would not see
            // them, so the queue is emptied before sleeping. XPending also flushes requests not
            // yet sent.
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            // Losing the selection does not cut off requestors in the middle of a large transfer;
            // they are served first.
            if (lost_ && transfers_.empty()) return 0;
            const auto now = Clock::now();
            std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last > kTransferTimeout; });
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, transfers_.empty() ? -1 : 1000);
        }
    }

private:
    void handle(XEvent& ev) {
        switch (ev.type) {
            case SelectionClear:
                if (ev.xselectionclear.selection == clipboard_) lost_ = true;
                break;
            case SelectionRequest:
                answer(ev.xselectionrequest);
                break;
            case PropertyNotify:
                // Writing a piece raises a PropertyNotify too, with the state PropertyNewValue.
                // Only a deletion says that the requestor has read the last piece.
                if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
                break;
            default:
                break;
        }
    }

    std::vector<Atom> offered() const {
        // This list is both the reply to TARGETS and the test for which requests are accepted, so
        // a target added here must also be one that answer() can serve.
        std::vector<Atom> t{targets_, timestamp_};
        if (kind_ == ClipboardKind::Png) {
            t.push_back(png_);
        } else {
            t.insert(t.end(), {utf8_, plain_utf8_, plain_, text_, XA_STRING});
        }
        return t;
    }

    // The content as the target's type holds it: Latin-1 for STRING, else the bytes as given.
    const std::string& bytes_of(Atom type) const { return type == XA_STRING ? latin1_ : content_; }

    void drop_transfer(Window requestor, Atom property) {
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    }

    void notify(const XSelectionRequestEvent& req, Atom property) {
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = req.display;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        // None as the property tells the requestor that the conversion was refused.
        ev.xselection.property = property;
        ev.xselection.time = req.time;
        XSendEvent(conn_.display(), req.requestor, False, NoEventMask, &ev);
    }

    void answer(const XSelectionRequestEvent& req) {
        Display* d = conn_.display();
        // Obsolete requestors name no property: the target is the property then.
        const Atom prop = req.property != None ? req.property : req.target;
        const auto targets = offered();
        bool known = std::find(targets.begin(), targets.end(), req.target) != targets.end();
        if (req.selection != clipboard_ || req.owner != win_ || !known || lost_) {
            notify(req, None);
            // A requestor that has vanished makes the notification fail; the error is collected
            // here so that it is not blamed on a later request.
            conn_.sync_and_take_error();
            return;
        }
        if (req.target == targets_) {
            // Format 32 data is passed to Xlib as an array of long, even where long has 64 bits,
            // so a vector of 32-bit integers would be misread.
            std::vector<long> list(targets.begin(), targets.end());
            XChangeProperty(d, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (req.target == timestamp_) {
            long t = static_cast<long>(owned_at_);
            XChangeProperty(d, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
        } else {
            // TEXT leaves the encoding to the owner, so the reply names UTF8_STRING as its type;
            // other content targets are answered in the type asked for.
            const Atom type = req.target == text_ ? utf8_ : req.target;
            const std::string& data = bytes_of(type);
            if (data.size() <= chunk_) {
                XChangeProperty(d, req.requestor, prop, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            } else {
                // Too large for one request: hand it over in pieces, each after the requestor
                // deleted the last one.
                XSelectInput(d, req.requestor, PropertyChangeMask);
                // The INCR property announces the size and opens the transfer. Property events
                // were selected on the requestor's window first, so that its deletion of this
                // property, which asks for the first piece, is not missed.
                long size = static_cast<long>(data.size());
                XChangeProperty(d, req.requestor, prop, incr_, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                // A repeated request on the same window and property replaces the unfinished
                // transfer; otherwise the lookup by that pair could find the stale entry.
                drop_transfer(req.requestor, prop);
                transfers_.push_back({req.requestor, prop, type, 0, Clock::now()});
            }
        }
        // Sent after the property is written, since the requestor reads it on receiving this
        // event.
        notify(req, prop);
        // After an error no deletion can be counted on to move the transfer along, so it is
        // forgotten at once.
        if (conn_.sync_and_take_error() != 0) drop_transfer(req.requestor, prop);
    }

    void continue_transfer(Window w, Atom prop) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(),
                               [&](const Transfer& t) { return t.requestor == w && t.property == prop; });
        // Deletions of other properties land here too, such as a requestor removing a small answer
        // it has read.
        if (it == transfers_.end()) return;
        const std::string& data = bytes_of(it->type);
        // With chunks of 262144 bytes, 600000 bytes go out as 262144, 262144 and 75712, and the
        // next deletion yields n = 0.
        const std::size_t n = std::min(chunk_, data.size() - it->offset);
        XChangeProperty(conn_.display(), w, prop, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data() + it->offset), static_cast<int>(n));
        it->offset += n;
        it->last = Clock::now();
        bool failed = conn_.sync_and_take_error() != 0;
        // The empty piece ends the transfer.
        if (n == 0 || failed) {
            transfers_.erase(it);
            // The event mask holds for the whole window, so it is cleared only when no other
            // transfer to that window still needs it. After a failure the window is left alone, as
            // it may no longer exist.
            bool more = std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == w; });
            if (!more && !failed) {
                XSelectInput(conn_.display(), w, NoEventMask);
                conn_.sync_and_take_error();
            }
        }
    }

    X11Connection conn_;
    ClipboardKind kind_;
    std::string content_;
    std::string latin1_;
    std::size_t chunk_ = 0;
    Window win_ = None;
    Time owned_at_ = CurrentTime;
    bool lost_ = false;
    std::vector<Transfer> transfers_;
    Atom clipboard_, targets_, timestamp_, incr_, utf8_, png_, text_, plain_, plain_utf8_;
};

// Continues after partial writes and drops the rest on an error: a starter that has gone has no
// use for the report.
void write_report(std::string_view text) {
    if (text.empty()) return;
    while (!text.empty()) {
        ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Tells the starter why the holder gives up; returns the exit status.
int report_failure(const Error& e, int status) {
    // The digit must come first, because await_report() tells failure from success by the first
    // byte and takes what follows as the reason.
    write_report("0");
    write_report(e.full());
    return status;
}

// Points the standard streams at the null device, so no pipe of the starter stays open.
void detach_stdio() {
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    // If one of the standard descriptors was closed, open() may have returned a number from 0 to
    // 2, which must then stay open.
    if (null > 2) ::close(null);
}

}  // namespace

Result<pid_t> start_clipboard_holder(ClipboardKind kind, std::string_view bytes, std::chrono::milliseconds timeout) {
    // One deadline covers sending the header, sending the content and waiting for the report.
    const auto deadline = Clock::now() + timeout;
    SpawnOptions o;
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    o.err = Stdio::Null;
    o.new_session = true;
    auto child = spawn({"/proc/self/exe", std::string(HOLD_CLIPBOARD_FLAG)}, o);
    if (!child) return std::unexpected(child.error().context("couldn't start the clipboard holder"));
    Status st = write_by(*child, input_header(kind, bytes.size()), deadline);
    if (st) st = write_by(*child, bytes, deadline);
    // The holder reads until the end of its input, so it would not start on the content while this
    // end is open.
    child->close_stdin();
    if (st) st = await_report(child->stdout_fd(), child->pid(), deadline);
    pid_t pid = child->pid();
    if (!st) {
        child->kill();
        // Collects the killed process, so that it does not remain as a zombie.
        child->wait();
        return std::unexpected(st.error());
    }
    child->detach();
    return pid;
}

Status clipboard_set_png(std::string png_bytes) {
    // The call returns only after the holder has read the bytes into its own memory, so the view
    // into this string need not last longer.
    auto r = start_clipboard_holder(ClipboardKind::Png, png_bytes);
    if (!r) return std::unexpected(r.error());
    return {};
}

Status clipboard_set_text(std::string text) {
    auto r = start_clipboard_holder(ClipboardKind::Text, text);
    if (!r) return std::unexpected(r.error());
    return {};
}

int clipboard_holder_main() {
    // Nothing of the starter but our own three streams stays open here.
    ::close_range(3, ~0U, 0);
    ignore_sigpipe();
    ::signal(SIGHUP, SIG_IGN);
    // Blocks until the starter closes its end of the pipe. Bad input ends with status 2, trouble
    // with the X server with status 1.
    auto input = parse_input(read_all_fd(0));
    if (!input) return report_failure(input.error(), 2);
    auto& [kind, content] = *input;
    auto conn = X11Connection::open();
    if (!conn) return report_failure(conn.error(), 1);
    Holder holder(std::move(*conn), kind, std::move(content));
    if (auto st = holder.take(); !st) return report_failure(st.error(), 1);
    write_report("1");
    // Must follow the report, which goes out on descriptor 1; from here on that is the null
    // device.
    detach_stdio();
    return holder.serve();
}

}  // namespace veltrane
