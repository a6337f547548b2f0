#include "app/flags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "base/files.h"
#include "net/http_helper.h"
#include "platform/clipboard.h"

namespace veltrane {

namespace {

// Read without a stream: the first file stream of a process sets up the C++ locale machinery,
// most of a megabyte of memory that the tray would keep for nothing.
std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    auto text = read_file_capped("/proc/self/cmdline", std::uint64_t(4) << 20);
    if (!text) return args;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

}  // namespace

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == flag; });
}

std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
    const auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

std::optional<std::string> flag_value(std::string_view flag) { return flag_value(process_arguments(), flag); }

bool asks_for_window(const std::vector<std::string>& args) {
    for (std::string_view flag : {"--settings", "--welcome", "--history", "--delay", "--standby", "--capture"})
        if (has_flag(args, flag)) return true;
    return flag_value(args, "--pin") || flag_value(args, "--thumb");
}

ProcessRole process_role(const std::vector<std::string>& args) {
    // The windows whose flags come before the helpers' in the table.
    if (has_flag(args, "--settings") || flag_value(args, "--pin") || flag_value(args, "--thumb"))
        return ProcessRole::Window;
    if (has_flag(args, HTTP_HELPER_FLAG)) return ProcessRole::HttpHelper;
    if (has_flag(args, HOLD_CLIPBOARD_FLAG)) return ProcessRole::ClipboardHolder;
    return asks_for_window(args) ? ProcessRole::Window : ProcessRole::Tray;
}

bool stdin_is_pipe() {
    struct stat st {};
    return ::fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace veltrane
