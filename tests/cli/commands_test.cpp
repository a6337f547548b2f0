/*
 * Runs the built tool as a child process and checks exit status, printed text and files left
 * behind for the icon export, Claude connection and settings commands. The icon tests write into a
 * temporary folder and read the result back. The Claude tests run a copy of the tool from a folder
 * with an awkward name, because it looks for veltrane-mcp beside itself, and a scripted `claude`
 * plays the other side. The settings tests point VELTRANE_CONFIG into a temporary HOME and replace
 * xdg-open. Sandboxes must be set up before the tool starts, since it inherits their environment.
 */
#include <gtest/gtest.h>


#include "cli/cli_runner.h"
#include "icon/icon.h"
#include "image/codec.h"

namespace veltrane {
namespace {

using testing::ClaudeSandbox;
using testing::CliSandbox;
using testing::file_text;
using testing::run_cli;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(ExportIcon, RefusedSizes) {
    testing::TempDir dir;
    // A name without a format: only a size that is allowed gets as far as the name.
    const auto out = (dir.path() / "icon").string();
    struct Case {
        std::string size;
        std::string err;
    };
    // The size passes through three checks in turn: it must parse as an unsigned 32-bit number, be
    // above 0 and be at most 16384. So 4294967296 fails to parse, while 4294967295 parses and is
    // refused by the limit.
    const Case cases[] = {
        {"-64", "error: size must be a number: the text holds a character that is not a digit\n"},
        {"64px", "error: size must be a number: the text holds a character that is not a digit\n"},
        {"", "error: size must be a number: the text is empty\n"},
        {"4294967296", "error: size must be a number: the value is above 4294967295\n"},
        {"0", "error: icon size must be > 0\n"},
        // Far beyond memory: refused before anything is drawn.
        {"16385", "error: icon size must be at most 16384\n"},
        {"4294967295", "error: icon size must be at most 16384\n"},
        // The largest size is allowed; the name without a format is refused before the drawing.
        {"16384", "error: the file name " + out + " names no image format that can be written (use .png, .jpg or .tiff)\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_cli({"export-icon", c.size, out});
        EXPECT_EQ(run.status, 1) << c.size;
        EXPECT_EQ(run.out, "") << c.size;
        EXPECT_EQ(run.err, c.err) << c.size;
    }
    // No refused call may leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(out));
}

TEST(ExportIcon, WritesTheFormatItsNameSays) {
    testing::TempDir dir;
    struct Case {
        std::string size, name;
        std::uint32_t side;
    };
    // A leading plus sign is accepted, although a minus sign is refused above. The extension
    // chooses the format in either letter case.
    const Case cases[] = {{"64", "icon.png", 64}, {"+64", "plus.PNG", 64}, {"1", "tiny.png", 1},
                          {"128", "icon.JPG", 128}, {"96", "icon.jpeg", 96},
                          {"48", "icon.tiff", 48}, {"40", "icon.TIF", 40}};
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        const auto run = run_cli({"export-icon", c.size, path.string()});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        auto img = read_image_file(path);
        ASSERT_TRUE(img) << c.name << ": " << img.error().full();
        EXPECT_EQ(img->width, c.side);
        EXPECT_EQ(img->height, c.side);
        // JPEG is lossy, so its pixels cannot be compared exactly and only the size is checked.
        // PNG and TIFF must give back the drawn icon unchanged.
        if (!c.name.ends_with("JPG") && !c.name.ends_with(".jpeg")) {
            EXPECT_EQ(*img, app_icon_rgba(c.side).value()) << c.name;
        }
    }
    // An existing file is replaced.
    const auto again = dir.path() / "icon.png";
    ASSERT_EQ(run_cli({"export-icon", "32", again.string()}).status, 0);
    // The first loop left a 64-pixel icon under this name, so a side of 32 proves that the file
    // was replaced.
    EXPECT_EQ(read_image_file(again)->width, 32u);
}

TEST(ExportIcon, NamesWithoutAWritableFormat) {
    testing::TempDir dir;
    const auto bare = (dir.path() / "icon").string();
    // The folder "no" is never created, and the tool does not make it, so the write fails with the
    // system's error 2.
    const auto nowhere = (dir.path() / "no" / "icon.png").string();
    struct Case {
        std::string path, err;
    };
    const Case cases[] = {
        {bare, "error: the file name " + bare + " names no image format that can be written (use .png, .jpg or .tiff)\n"},
        {nowhere, "error: couldn't write " + nowhere + ": No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_cli({"export-icon", "16", c.path});
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_EQ(run.err, c.err);
    }
}

// The limited run starts through /usr/bin/env and a shell, where $0 is the tool and $1 the
// picture's path. Ignoring XFSZ matters: the signal's default action would kill the process, but
// an ignored signal stays ignored across exec, so the write returns error 27 and the tool can
// report it.
TEST(ExportIcon, AFailedWriteKeepsTheOldFile) {
    testing::TempDir dir;
    for (const std::string name : {"icon.png", "icon.jpg", "icon.tiff"}) {
        const auto path = dir.path() / name;
        // Makes the small, valid file that the failing write must leave alone. The file-size limit
        // does not apply to this run.
        ASSERT_EQ(run_cli({"export-icon", "16", path.string()}).status, 0);
        const std::string before = file_text(path);
        // A file-size limit of a few kilobytes makes the large icon's write fail part way.
        const auto run = run_cli({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" export-icon 1024 \"$1\"",
                                  testing::cli_binary(), path.string()},
                                 "/usr/bin/env");
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.err, "error: couldn't write " + path.string() + ": File too large (os error 27)\n");
        // The comparison sits inside EXPECT_TRUE, so a mismatch prints the file's name and not its
        // binary contents.
        EXPECT_TRUE(file_text(path) == before) << name << " was changed";
    }
    // Nothing half-written is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// A copy of the tool in a folder whose name holds a quote, with a veltrane-mcp beside it.
struct QuotedInstall {
    // `dir` must stay declared first: members are initialised in declaration order, and the other
    // two paths are built from it.
    fs::path dir, cli, server;
    explicit QuotedInstall(const fs::path& root, bool with_server = true)
        : dir(root / "it's \"my\" apps"), cli(dir / "veltrane-cli"), server(dir / "veltrane-mcp") {
        // copy_file does not create missing folders, so this has to come first.
        fs::create_directories(dir);
        fs::copy_file(testing::cli_binary(), cli);
        // The server only has to exist for these tests. They check its path and never start it.
        if (with_server) ClaudeSandbox::write(server, "#!/bin/sh\n");
    }
};

TEST(ClaudeCommands, ConnectThenStatus) {
    ClaudeSandbox box;
    QuotedInstall app(box.home());
    // The stand-in remembers what was added and reports it on "get".
    box.stand_in(R"SH(case "$2" in
  add) printf '%s' "$7" > "$HOME/registered" ;;
  get) [ -f "$HOME/registered" ] || { echo 'No MCP server found with name: veltrane' >&2; exit 1; }
       printf 'veltrane:\n  Scope: User config\n  Command: %s\n' "$(cat "$HOME/registered")" ;;
esac)SH");

    auto before = run_cli({"claude-status"}, app.cli.string());
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, "Veltrane MCP server: " + app.server.string() + "\nClaude Code: NotConnected\n");

    auto connect = run_cli({"connect-claude"}, app.cli.string());
    EXPECT_EQ(connect.status, 0) << connect.err;
    EXPECT_EQ(connect.out, "Connected " + app.server.string() +
                               " to Claude Code. Start a new Claude Code session to use it.\n");
    EXPECT_EQ(connect.err, "");
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (Args{"mcp", "add", "--scope", "user", "veltrane", "--", app.server.string()}));

    auto after = run_cli({"claude-status"}, app.cli.string());
    EXPECT_EQ(after.out, "Veltrane MCP server: " + app.server.string() + "\nClaude Code: Connected\n");

    ClaudeSandbox::write(box.home() / "registered", "/old/place/veltrane-mcp");
    auto moved = run_cli({"claude-status"}, app.cli.string());
    EXPECT_EQ(moved.out, "Veltrane MCP server: " + app.server.string() +
                             "\nClaude Code: OtherLocation(\"/old/place/veltrane-mcp\")\n");
}

TEST(ClaudeCommands, ConnectFailures) {
    ClaudeSandbox box;
    QuotedInstall app(box.home(), /*with_server=*/false);
    box.stand_in("[ \"$2\" = add ] && { echo 'scope clash' >&2; exit 2; }; exit 0");

    auto missing = run_cli({"connect-claude"}, app.cli.string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: couldn't find " + app.server.string() + " next to Veltrane\n");
    // The check for the server file comes before any `claude` call, so the log stays empty.
    EXPECT_TRUE(box.calls().empty());

    // Creating the file removes the first obstacle, and the same install now gets as far as the
    // refused "add".
    ClaudeSandbox::write(app.server, "");
    auto refused = run_cli({"connect-claude"}, app.cli.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: `claude mcp add` failed: scope clash\n");
}

TEST(ConfigCommand, PrintsCreatesAndOpens) {
    CliSandbox box;
    const fs::path config = box.home() / "conf" / "config.toml";
    // Replaces the path set by CliSandbox with one in a folder that does not exist yet. It is
    // destroyed before the sandbox, so the two settings of the variable are undone in the right
    // order.
    testing::ScopedEnv env("VELTRANE_CONFIG", config.string());

    // install_opener writes the script and returns a PATH entry, which goes to this child alone.
    // The test's own PATH is unchanged.
    auto run = run_cli({"config"}, testing::cli_binary(), {box.install_opener(0)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, config.string() + "\n");
    EXPECT_TRUE(fs::exists(config));
    // The log is read at once, without the waiting that opened() does, so the tool must not exit
    // before the opener has finished.
    EXPECT_EQ(file_text(box.home() / "opened.log"), config.string() + "\n");

    // The path stays printed when the opener fails.
    auto failed = run_cli({"config"}, testing::cli_binary(), {box.install_opener(4)});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, config.string() + "\n");
    EXPECT_EQ(failed.err, "error: Launcher \"xdg-open\" \"" + config.string() + "\" failed with 4\n");
}

TEST(ConfigCommand, BrokenSettingsFileEndsWithOneErrorReport) {
    CliSandbox box;
    ClaudeSandbox::write(box.config(), "[save]\nfolder =\n");
    const auto run = run_cli({"logout"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: couldn't read " + box.config().string() + ": TOML parse error at line 2"))
        << run.err;
    // The report's own last line feed is not doubled into an empty line.
    EXPECT_TRUE(run.err.ends_with("saw '\\n'\n")) << run.err;
    // A settings file that cannot be read must stay as the user left it, not be replaced by
    // defaults.
    EXPECT_EQ(file_text(box.config()), "[save]\nfolder =\n");
}

}  // namespace
}  // namespace veltrane
