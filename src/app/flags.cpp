#include "app/flags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace veltrane {

namespace {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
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

bool stdin_is_pipe() {
    struct stat st {};
    return ::fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace veltrane
