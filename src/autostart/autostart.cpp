#include "autostart/autostart.h"

#include <system_error>

#include "base/files.h"
#include "base/paths.h"

namespace veltrane {

namespace fs = std::filesystem;

namespace {

fs::path agent_path(const fs::path& home) {
    return home / "Library" / "LaunchAgents" / (std::string(BUNDLE_IDENTIFIER) + ".plist");
}
fs::path desktop_entry_path(const fs::path& home) { return home / ".config" / "autostart" / "veltrane.desktop"; }

// Works one character at a time, so the & of an entity it has just added is not escaped again:
// /a&b becomes /a&amp;b.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The entry replaces whatever stands at its name (a link is replaced, not followed; a pipe is
// never opened).
Status write_file(const fs::path& path, const std::string& text) { return replace_own_file(path, text); }

Status make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories returns false for a folder that already exists, so only ec tells a
    // failure.
    if (ec) return fail(os_error_text(ec.value()));
    return {};
}

}  // namespace

// The path is one array element, so blanks in it need no quoting; only the XML escapes apply.
std::string launch_agent_text(const std::string& program) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "  <key>Label</key><string>") +
           BUNDLE_IDENTIFIER +
           "</string>\n"
           "  <key>ProgramArguments</key><array><string>" +
           xml_escape(program) +
           "</string></array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>ProcessType</key><string>Interactive</string>\n"
           "</dict>\n"
           "</plist>\n";
}

Result<std::string> xdg_autostart_text(const std::string& program) {
    // One quoted Exec argument: ", `, $ and \ take a backslash, % is doubled; then the string
    // value's own escaping doubles every backslash.
    std::string exec = "\"";
    for (char c : program) {
        if (c == '\n' || c == '\r') return fail("the program's path holds a line break");
        // A reader undoes the string escaping first, then the quoting: $ is written as \\$, read
        // as \$ and ends as a plain $.
        if (c == '"' || c == '`' || c == '$') {
            exec += "\\\\";
            exec += c;
        } else if (c == '\\') {
            // Quoting turns one backslash into two, and the string escaping turns those into four.
            exec += "\\\\\\\\";
        } else if (c == '%') {
            // A single % would start a field code in an Exec line.
            exec += "%%";
        } else {
            exec += c;
        }
    }
    exec += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Veltrane\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<fs::path> menu_bar_program_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error_text(ec.value()));
    if (self.filename() == "veltrane") return self;
    // Linux adds " (deleted)" to the link's text once the running file is removed or replaced;
    // such a name fails the test above and still leads to veltrane in the same folder.
    return self.parent_path() / "veltrane";
}

bool autostart_enabled() {
    auto home = home_dir();
    if (!home) return false;
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling link at that path still counts as
    // enabled.
    return fs::exists(fs::symlink_status(agent_path(*home), ec)) && !ec;
}

Status set_autostart(bool enabled) {
    auto home = home_dir();
    if (!home) return fail("couldn't find your home folder");
    const fs::path agent = agent_path(*home);
    const fs::path entry = desktop_entry_path(*home);
    if (!enabled) {
        std::error_code ec;
        fs::remove(agent, ec);
        fs::remove(entry, ec);
        return {};
    }
    auto program = menu_bar_program_path();
    if (!program) return fail(program.error());
    if (auto made = make_folder(agent.parent_path()); !made) return made;
    if (auto written = write_file(agent, launch_agent_text(program->string())); !written) return written;
    auto desktop = xdg_autostart_text(program->string());
    if (!desktop) return fail(desktop.error());
    if (auto made = make_folder(entry.parent_path()); !made) return made;
    return write_file(entry, *desktop);
}

}  // namespace veltrane
