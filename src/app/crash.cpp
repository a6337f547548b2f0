#include "app/crash.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "gtk_loader/gtk.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/xlib.h"

#include "launch/launch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"

namespace veltrane {

namespace {

constexpr const char* kCrashBoxEnv = "VELTRANE_CRASH_BOX";

// "prog(_ZN8veltrane5panicE+0x1c) [0x4011f6]" with the name demangled.
std::string frame_text(const char* symbol) {
    std::string s = symbol;
    const auto open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
    int status = 0;
    char* name = abi::__cxa_demangle(s.substr(open + 1, plus - open - 1).c_str(), nullptr, nullptr, &status);
    if (status == 0 && name) s = s.substr(0, open + 1) + name + s.substr(plus);
    std::free(name);
    return s;
}

// The calling thread's stack, one frame a line, whatever the environment asks of traces.
std::string stack_trace() {
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out = "stack backtrace:\n";
    for (int i = 0; i < n; ++i)
        out += fmt::format("{:4}: {}\n", i, symbols ? frame_text(symbols[i]) : fmt::format("{}", frames[i]));
    std::free(symbols);
    return out;
}

// Replaces the whole file; every failure is ignored.
void write_crash_log(const std::filesystem::path& path, std::string_view report) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    (void)replace_regular_file(path, report);
}

void run_box(const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            utf8_lossy(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Veltrane crashed");
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
}

// In a copy of the program, waited for; in this process only when that cannot start and GTK is
// not in use here already (it may belong to another thread).
void show_crash_box(const std::string& text) {
    if (const auto exe = self_executable()) {
        SpawnOptions o;
        o.in = Stdio::Pipe;
        o.out = Stdio::Null;
        o.err = Stdio::Inherit;
        o.env = {std::string(kCrashBoxEnv) + "=1"};
        o.unset_env = {"VELTRANE_TEST_PANIC"};
        if (auto child = spawn({exe->string()}, o)) {
            (void)child->write_stdin(text);
            child->close_stdin();
            if (child->wait() == 0) return;
        }
    }
    if (gdk_display_get_default() == nullptr && gtk_init_check(nullptr, nullptr)) run_box(text);
}

[[noreturn]] void on_terminate() {
    std::string what = "terminate called without an active exception";
    if (const auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = fmt::format("uncaught exception: {}", x.what());
        } catch (...) {
            what = "uncaught exception of an unknown type";
        }
    }
    panic(what);
}

}  // namespace

std::optional<std::filesystem::path> crash_log_path() {
    const auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "Veltrane" / "crash.log";
}

std::string crash_box_text(std::string_view description, const std::optional<std::filesystem::path>& log) {
    std::string text(description);
    if (log) text += "\n\nDetails were saved to:\n" + log->string();
    return text;
}

void crash_log_panic_hook(std::string_view description) {
    // A failure while reporting one (here, or in the box) must not report again.
    static thread_local bool reporting = false;
    if (reporting) {
        std::fputs("panic while reporting a panic\n", stderr);
        std::abort();
    }
    reporting = true;
    // One report at a time: a second thread that fails meanwhile waits here until the first
    // report has ended the process.
    static std::mutex one_at_a_time;
    one_at_a_time.lock();
    const std::string report = std::string(description) + "\n\n" + stack_trace();
    const auto path = crash_log_path();
    if (path) write_crash_log(*path, report);
    show_crash_box(crash_box_text(description, path));
}

void install_crash_report() {
    set_panic_hook(crash_log_panic_hook);
    std::set_terminate(on_terminate);
}

bool is_crash_box_process() {
    const char* v = std::getenv(kCrashBoxEnv);
    return v && std::string_view(v) == "1";
}

int crash_box_main() {
    ::unsetenv(kCrashBoxEnv);
    const std::string text = read_fd_capped(STDIN_FILENO, 1 << 20).value_or("");
    XInitThreads();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    }
    run_box(text);
    return 0;
}

}  // namespace veltrane
