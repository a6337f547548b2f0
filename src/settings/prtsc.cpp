/*
 * Binds the Print key to a capture on GNOME by editing the desktop's settings through the
 * gsettings program. set_up_gnome_print_key reads the list of custom shortcuts, adds its own
 * entry, fills that entry in and then takes Print away from the desktop's screenshot tool. The
 * list helpers convert between the arrays gsettings prints and plain items. A failure undoes no
 * earlier step, but a repeated run finds the entry already listed and continues from there.
 */
#include "settings/prtsc.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/process.h"
#include "base/text.h"
#include "claude/claude.h"
#include "update/update_install.h"

namespace veltrane::settings {

namespace fs = std::filesystem;

// The order of the checks matters: the exit status means something only once the program has
// started and finished in time. A non-zero status returns its trimmed standard error as the
// message.
Result<std::string> run_gsettings(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::vector<std::string> argv{"gsettings"};
    argv.insert(argv.end(), args.begin(), args.end());
    TimedRun run = run_with_time_limit(argv, limit);
    if (!run.started) return fail("gsettings isn't installed");
    if (run.timed_out) return fail("gsettings didn't answer in time");
    if (run.output.status != 0) return fail(std::string(trim_ws(utf8_lossy(run.output.err))));
    return std::string(trim_ws(utf8_lossy(run.output.out)));
}

// Quoting keeps a path with spaces in one piece: /opt/my apps/veltrane becomes '/opt/my
// apps/veltrane' --capture. An empty program gives the bare name, which relies on the search path.
std::string capture_command_for(const std::string& program) {
    return (program.empty() ? std::string("veltrane") : shell_single_quote(program)) + " --capture";
}

std::string capture_command_line() {
    std::string program;
    if (auto exe = running_executable_path()) {
        // Looks beside the running executable, which may itself have another name. A filesystem
        // error counts as not found and leads to the bare name.
        const fs::path beside = exe->parent_path() / "veltrane";
        std::error_code ec;
        if (fs::is_regular_file(beside, ec)) program = beside.native();
    }
    return capture_command_for(program);
}

namespace {

// The items of a GVariant string array as gsettings prints it ("@as []", "['a', 'b']").
std::vector<std::string> list_items(std::string_view text) {
    text = trim_ws(text);
    if (starts_with(text, "@as")) text.remove_prefix(3);
    text = trim_ws(text);
    while (!text.empty() && text.front() == '[') text.remove_prefix(1);
    while (!text.empty() && text.back() == ']') text.remove_suffix(1);
    // Items keep their quotes, so list_text can join them again without quoting. "['a', 'b']"
    // gives 'a' and 'b'; "@as []" leaves one blank piece, which is dropped.
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string_view item =
            trim_ws(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

}  // namespace

// Nothing means the entry is already listed and no write is needed, so repeated set-ups don't add
// it twice. Otherwise it goes last, after the user's own shortcuts.
std::optional<std::string> list_with_entry(std::string_view current) {
    if (current.find(ENTRY_PATH) != std::string_view::npos) return std::nullopt;
    std::vector<std::string> items = list_items(current);
    items.push_back(fmt::format("'{}'", ENTRY_PATH));
    return list_text(items);
}

// Only an item that is exactly Print goes: "['Print', 'F12']" becomes "['F12']". Both quote styles
// are compared because the items still carry theirs. Nothing is returned when no item was removed,
// which spares the caller a write.
std::optional<std::string> screenshot_bindings_without_print(std::string_view current) {
    std::vector<std::string> items = list_items(current);
    std::vector<std::string> kept;
    for (auto& item : items)
        if (item != "'Print'" && item != "\"Print\"") kept.push_back(item);
    if (kept.size() == items.size()) return std::nullopt;
    // An empty string array needs its type written out.
    return kept.empty() ? std::string("@as []") : list_text(kept);
}

std::optional<std::string> set_up_gnome_print_key(const GsettingsRunner& runner, const std::string& command) {
    // An empty runner means the real program; a given one receives the same argument lists.
    const GsettingsRunner gsettings = runner ? runner : [](const std::vector<std::string>& a) { return run_gsettings(a); };
    const std::string list_schema(MEDIA_KEYS_SCHEMA);
    // The custom-keybinding schema has no fixed path, so gsettings needs the entry's path after
    // the colon.
    const std::string entry_schema = fmt::format("{}.custom-keybinding:{}", MEDIA_KEYS_SCHEMA, ENTRY_PATH);
    auto failed = [](const Error& e) { return std::optional<std::string>("Couldn't set it up: " + e.full()); };

    auto list = gsettings({"get", list_schema, "custom-keybindings"});
    if (!list) return failed(list.error());
    if (auto added = list_with_entry(*list)) {
        if (auto set = gsettings({"set", list_schema, "custom-keybindings", *added}); !set) return failed(set.error());
    }
    // Written on every run, even when the entry was already listed, so a changed program path
    // reaches the shortcut.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"name", "Veltrane"}, {"command", command}, {"binding", "Print"}};
    for (const auto& [key, value] : keys)
        if (auto set = gsettings({"set", entry_schema, key, value}); !set) return failed(set.error());
    // The desktop's own screenshot tool gives up only the Print key; failures here are not shown.
    if (auto own = gsettings({"get", std::string(SHELL_KEYS_SCHEMA), "show-screenshot-ui"})) {
        if (auto without = screenshot_bindings_without_print(*own))
            (void)gsettings({"set", std::string(SHELL_KEYS_SCHEMA), "show-screenshot-ui", *without});
    }
    return std::nullopt;
}

std::string manual_shortcut_place(std::string_view current_desktop) {
    // A lower-cased substring match, so "KDE" is found inside a longer value as well. Empty text
    // gets the general wording.
    if (ascii_lower(current_desktop).find("kde") != std::string::npos)
        return "System Settings → Keyboard → Shortcuts → Add New → Command or Script";
    return "your desktop's keyboard settings, as a custom shortcut";
}

}  // namespace veltrane::settings
