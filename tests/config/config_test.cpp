/*
 * Checks how the settings file is found, read, reported on, written and shared between processes.
 * Most tests put a file in place or save a record, load it again, and compare the whole Config or
 * the whole text, so an unexpected change in any key shows. A load that finds no file writes the
 * defaults, and a save writes a temporary file and renames it into place; many tests here probe
 * what happens when one of those steps meets a link, a pipe, a folder or another writer. Paths
 * come from HOME and VELTRANE_CONFIG, which the fixture sets before each test body and single
 * tests override for a scope.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <future>
#include <functional>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "config/config_toml.h"
#include "fixture/fixture_server.h"
#include "fixture/files.h"

using namespace veltrane;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;
using veltrane::testing::file_text;
using veltrane::testing::put_file;

namespace {

// The exact bytes of a file that holds the defaults, with the keys in the order a save writes
// them. A new setting or a changed default has to be entered here too, as several tests compare
// whole files with it.
const char DEFAULT_FILE[] =
    "# Veltrane settings \xE2\x80\x94 easiest to change from the tray icon \xE2\x86\x92 Settings.\n"
    "# [account] token = this app's Veltrane sign-in; keep it private.\n"
    "\n"
    "onboarded = false\n"
    "quick_note_seen = false\n"
    "\n"
    "[account]\n"
    "server = \"\"\n"
    "token = \"\"\n"
    "email = \"\"\n"
    "\n"
    "[hotkeys]\n"
    "capture = \"Cmd+Shift+9\"\n"
    "alternate = \"Ctrl+Shift+X\"\n"
    "\n"
    "[upload]\n"
    "copy_link = true\n"
    "open_in_browser = false\n"
    "also_save = false\n"
    "thumbnail = true\n"
    "\n"
    "[save]\n"
    "folder = \"\"\n"
    "\n"
    "[appearance]\n"
    "theme = \"system\"\n"
    "\n"
    "[updates]\n"
    "automatic = true\n";

// Keeps the permission bits and drops the file type. stat follows links, so for a linked settings
// file this is the mode of its target.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Each test gets its own HOME and settings path.
class ConfigTest : public ::testing::Test {
protected:
    // The folder comes first because the members below build their paths from it. `conf` is not
    // created here, so a first save also has to make the folder.
    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path().string()};
    fs::path file = tmp.path() / "conf" / "config.toml";
    ScopedEnv config_env{"VELTRANE_CONFIG", file.string()};
};

}  // namespace

TEST_F(ConfigTest, FirstLoadWritesTheDefaultFile) {
    ScopedEnv unset("VELTRANE_CONFIG", "");  // empty behaves as unset
    const fs::path expected = tmp.path() / "Library" / "Application Support" / "Veltrane" / "config.toml";
    EXPECT_EQ(config_path(), expected);

    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, Config{});
    EXPECT_EQ(file_text(expected), DEFAULT_FILE);
    EXPECT_EQ(mode_of(expected), 0600u);
    EXPECT_EQ(format_config(Config{}), DEFAULT_FILE);
    // The size counts bytes: 75 for the first line, where the dash and the arrow take three each,
    // 66 for the second, and 1 for the blank line.
    EXPECT_EQ(CONFIG_HEADER.size(), 142u);

    // Loading again reads the file without rewriting it.
    auto before = config_modified_time();
    // With no file the time is empty, and two empty results would compare equal below, so its
    // presence is checked first.
    ASSERT_TRUE(before);
    ASSERT_TRUE(load_config());
    EXPECT_EQ(config_modified_time(), before);
}

TEST_F(ConfigTest, ReadsMissingKeysAsDefaultsAndIgnoresUnknownOnes) {
    struct Case {
        std::string text;
        // Applied to a default Config, so a case states just the keys that should differ from the
        // defaults.
        std::function<void(Config&)> expect;
    };
    // 300 parts would be past the depth limit of 256 if they were counted as a key, so a load that
    // succeeds proves they were taken as plain text.
    std::string dots;
    for (int i = 0; i < 300; ++i) dots += "a.";
    std::string deepest = "[x";  // 255 parts, and the key `y` below: as deep as keys may go
    for (int i = 1; i < 255; ++i) deepest += ".a";
    // TOML drops a line break right after the opening quotes but keeps the one before the closing
    // quotes. The expected folder therefore starts at the bracket and ends in one newline.
    const std::string lit(3, '\'');  // a multi-line literal string's quotes
    const Case cases[] = {
        // Dots, brackets and braces inside strings and comments are not keys.
        {"[save]\nfolder = " + lit + "\n[" + dots + "a]\n" + lit + "\nx = \"{" + dots + "\" # " + dots + "\n" +
             deepest + "]\ny = 1.5\n[t]\nz = [1.5, { z = \"" + dots + "\" }]\n",
         [&](Config& c) { c.save.folder = "[" + dots + "a]\n"; }},
        {"[hotkeys]\ncapture = \"Ctrl+Alt+P\"\n", [](Config& c) { c.hotkeys.capture = "Ctrl+Alt+P"; }},
        {"[upload]\nalso_save = true\n", [](Config& c) { c.upload.also_save = true; }},
        {"", [](Config&) {}},
        {"# only a comment\nunknown = [1, 2]\n[upload]\ncolour = \"red\"\n[extra]\nx = 1\n", [](Config&) {}},
        {"onboarded = true\naccount = { token = \"t\", email = \"e@x\" }\n",
         [](Config& c) {
             c.onboarded = true;
             c.account.token = "t";
             c.account.email = "e@x";
         }},
        {"quick_note_seen = true\n[account]\nserver = 'http://127.0.0.1:1'\n[appearance]\ntheme = \"dark\"\n"
         "[updates]\nautomatic = false\n[save]\nfolder = \"\"\"~/a \\\"b\\\"\"\"\"\n",
         [](Config& c) {
             c.quick_note_seen = true;
             c.account.server = "http://127.0.0.1:1";
             c.appearance.theme = "dark";
             c.updates.automatic = false;
             c.save.folder = "~/a \"b\"";
         }},
    };
    for (const auto& c : cases) {
        put_file(file, c.text);
        Config expected;
        c.expect(expected);
        auto loaded = load_config();
        ASSERT_TRUE(loaded) << c.text << loaded.error().full().substr(0, 300);
        EXPECT_EQ(*loaded, expected) << c.text;
        // The next save writes every key in the fixed layout; unknown keys and comments go.
        ASSERT_TRUE(save_config(*loaded));
        EXPECT_EQ(file_text(file), format_config(expected));
    }
}

TEST_F(ConfigTest, ReadErrorsNameTheFileAndTheFault) {
    struct Case {
        std::string text;
        std::string cause_start;
        // The start and the end are checked apart because the quoted source line stands between
        // them, and it can be tens of thousands of characters long. An empty end matches any text,
        // so those cases check the position alone.
        const char* cause_end;
    };
    // Builds a dotted key of `n` parts: parts("x", 3) gives `x.a.a`.
    auto parts = [](std::string first, int n) {
        for (int i = 1; i < n; ++i) first += ".a";
        return first;
    };
    // Nests inline tables under dotted keys: two levels of two parts give `x = { k.a = { k.a = 1 }
    // }`. With 150 parts each key is within the limit by itself; the depth adds up across the
    // tables and passes 256 inside the second one.
    auto nested_inline = [&](int levels, int parts_each) {
        std::string t = "x = ";
        for (int i = 0; i < levels; ++i) t += "{ " + parts("k", parts_each) + " = ";
        t += "1";
        for (int i = 0; i < levels; ++i) t += " }";
        return t + "\n";
    };
    // The columns follow from the limit. Parts are two characters apart, so part 257 of `x.a.a…`
    // starts at column 2 * 256 + 1 = 513, and one or two brackets in front make it 514 or 515. In
    // the inline table `k` stands at column 14 and is already the second level, so level 257 is
    // 255 parts further on: 14 + 510 = 524.
    const std::string too_deep = "exceeded maximum key nesting depth of 256\n";
    // Dates and times are reported in a normal form, not as typed: `07:32:00.250` loses its last
    // zero, and a space between date and time becomes `T`.
    const Case cases[] = {
        // Keys deep enough to exhaust the stack fail like any other fault, at the part past the limit.
        {parts("x", 35000) + " = 1\n", "TOML parse error at line 1, column 513\n", too_deep.c_str()},
        {"[" + parts("x", 35000) + "]\n", "TOML parse error at line 1, column 514\n", too_deep.c_str()},
        {"[[" + parts("x", 35000) + "]]\n", "TOML parse error at line 1, column 515\n", too_deep.c_str()},
        {"[save]\n" + nested_inline(200, 150), "TOML parse error at line 2, column ", too_deep.c_str()},
        // A dotted key after a comma in an inline table counts from the table's own depth.
        {"x = { a = 1, " + parts("k", 35000) + " = 1 }\n", "TOML parse error at line 1, column 524\n", too_deep.c_str()},
        {"[upload]\ncopy_link = \"yes\"\n", "TOML parse error at line 2, column 13\n",
         "invalid type: string \"yes\", expected a boolean\n"},
        {"hotkeys = 5\n", "TOML parse error at line 1, column 11\n",
         "invalid type: integer `5`, expected struct Hotkeys\n"},
        {"[appearance]\ntheme = true\n", "TOML parse error", "invalid type: boolean `true`, expected a string\n"},
        {"onboarded = \"no\"\n", "TOML parse error", "invalid type: string \"no\", expected a boolean\n"},
        {"onboarded = 1979-05-27\n", "TOML parse error", "invalid type: date `1979-05-27`, expected a boolean\n"},
        {"onboarded = 07:32:00.250\n", "TOML parse error", "invalid type: time `07:32:00.25`, expected a boolean\n"},
        {"onboarded = 1979-05-27T07:32:00-07:30\n", "TOML parse error",
         "invalid type: date-time `1979-05-27T07:32:00-07:30`, expected a boolean\n"},
        {"onboarded = 1979-05-27 00:32:00Z\n", "TOML parse error",
         "invalid type: date-time `1979-05-27T00:32:00Z`, expected a boolean\n"},
        {"onboarded = 1979-05-27T00:32:00.000001\n", "TOML parse error",
         "invalid type: date-time `1979-05-27T00:32:00.000001`, expected a boolean\n"},
        {"[[account]]\nserver = \"x\"\n", "TOML parse error", "invalid type: array, expected struct Account\n"},
        {"upload = { thumbnail = 1.5 }\n", "TOML parse error", "expected a boolean\n"},
        {"[save]\nfolder =\n", "TOML parse error at line 2, column ", ""},
        {"[upload]\nthumbnail = true\nthumbnail = false\n", "TOML parse error at line 3, column ", ""},
        {"[updates]\n[updates]\n", "TOML parse error at line 2, column ", ""},
    };
    for (const auto& c : cases) {
        put_file(file, c.text);
        auto loaded = load_config();
        ASSERT_FALSE(loaded) << c.text.substr(0, 80);
        EXPECT_EQ(loaded.error().message(), "couldn't read " + file.string());
        // The message names the file and the single cause carries the parser's report, so the two
        // can be shown apart or joined.
        ASSERT_EQ(loaded.error().causes().size(), 1u) << c.text.substr(0, 80);
        const std::string& cause = loaded.error().causes()[0];
        EXPECT_TRUE(cause.starts_with(c.cause_start)) << cause.substr(0, 200);
        EXPECT_TRUE(cause.ends_with(c.cause_end)) << cause.substr(cause.size() - std::min<std::size_t>(cause.size(), 200));
        EXPECT_EQ(config_or_default(loaded), Config{});
        EXPECT_EQ(file_text(file), c.text) << "a failed read must leave the file alone";
    }
}

TEST_F(ConfigTest, ParseReportShowsTheLineWithACaret) {
    put_file(file, "[upload]\ncopy_link = \"yes\"\n");
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    // Column 13 is where the value starts, after the 12 characters of `copy_link = `. The caret
    // has the same offset behind the `| ` margin.
    EXPECT_EQ(loaded.error().causes().at(0),
              "TOML parse error at line 2, column 13\n"
              "  |\n"
              "2 | copy_link = \"yes\"\n"
              "  |             ^\n"
              "invalid type: string \"yes\", expected a boolean\n");
}

TEST_F(ConfigTest, ParseReportHidesTheToken) {
    // A report normally quotes the faulty line, and here that line holds the token. The cases vary
    // how the key is spelled (bare, in either kind of quotes, dotted, in an inline table) and the
    // fault: stray text, a repeated key, or a wrong type in a neighbouring key.
    for (const char* text : {"[account]\ntoken = \"s3cr3t-value\" x\n", "[account]\ntoken = \"s3cr3t-value\"\ntoken = \"s3cr3t-value\"\n",
                             "account = { token = \"s3cr3t-value\", email = 5 }\n",
                             "[account]\n\"token\" = \"s3cr3t-value\" x\n", "[account]\n'token' = \"s3cr3t-value\" x\n",
                             "account.token = \"s3cr3t-value\" x\n"}) {
        put_file(file, text);
        auto loaded = load_config();
        ASSERT_FALSE(loaded) << text;
        // Searches for just the beginning of the value, so a report that cuts the line short in
        // the middle of it would fail too.
        EXPECT_EQ(loaded.error().full().find("s3cr3t"), std::string::npos) << loaded.error().full();
    }
}

TEST_F(ConfigTest, FileThatIsNotUtf8GivesTheReadErrorAlone) {
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the file fails as text before any
    // TOML is parsed and there is no line or column to report.
    put_file(file, "[save]\nfolder = \"\xff\xfe\"\n");
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message().find("couldn't read"), std::string::npos);
    EXPECT_TRUE(loaded.error().causes().empty());
}

TEST_F(ConfigTest, TextsSurviveASaveAndLoad) {
    Config c;
    c.account.server = "https://example.test/\"q\"\\path";
    // Quotes, backslashes, line breaks and control characters have to be escaped in the file;
    // written raw, they would end the string early or make the TOML invalid.
    c.account.token = "tab\there\nnewline\r\x01\x7f end";
    c.account.email = "\xc3\xa9l\xc3\xa8ve@\xe2\x86\x92.test";
    c.hotkeys.capture = "  Cmd + 9  ";
    // The final backslash is the risky one: unescaped, it would swallow the closing quote.
    c.save.folder = "C:\\shots\\";
    c.appearance.theme = "'single' \"double\"";
    c.onboarded = true;
    // Each of the four flags is the opposite of its default, so one that is not written or not
    // read back shows up as a difference.
    c.upload = {false, true, true, false};
    c.updates.automatic = false;
    ASSERT_TRUE(save_config(c));
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, c);
    // Letters outside ASCII are written as themselves and not as escapes, so the file stays
    // readable to a person.
    EXPECT_NE(file_text(file).find("email = \"\xc3\xa9l\xc3\xa8ve@\xe2\x86\x92.test\"\n"), std::string::npos);

    // Bytes that are not UTF-8 cannot go into TOML; they must not make the file unreadable.
    c.save.folder = "a\xff" "b";
    ASSERT_TRUE(save_config(c));
    loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().full();
    // The bad byte comes back as U+FFFD, the three bytes ef bf bd, and the `b` after it is kept.
    EXPECT_EQ(loaded->save.folder, "a\xef\xbf\xbd" "b");
}

TEST_F(ConfigTest, SettingsPathOverride) {
    const fs::path ini = tmp.path() / "x" / "settings.ini";
    ScopedEnv env("VELTRANE_CONFIG", ini.string());
    EXPECT_EQ(config_path(), ini);
    ASSERT_TRUE(load_config());
    EXPECT_EQ(file_text(ini), DEFAULT_FILE);
    // With the override set, the default folder under HOME is not even created.
    EXPECT_FALSE(fs::exists(tmp.path() / "Library"));

    // The last extension is replaced by `.toml.tmp`: `b.c.d` becomes `b.c.toml.tmp`. A leading dot
    // starts a name and not an extension, so `.hidden` keeps all of its name. The temporary file
    // stays in the folder of the settings file, as a rename cannot cross file systems.
    const std::pair<const char*, const char*> temps[] = {
        {"/tmp/x/settings.ini", "/tmp/x/settings.toml.tmp"},
        {"/a/config.toml", "/a/config.toml.tmp"},
        {"/a/noext", "/a/noext.toml.tmp"},
        {"/a/.hidden", "/a/.hidden.toml.tmp"},
        {"/a/b.c.d", "/a/b.c.toml.tmp"},
        {"rel.toml", "rel.toml.tmp"},
    };
    for (const auto& [in, out] : temps) EXPECT_EQ(config_temp_path(in), fs::path(out)) << in;
}

TEST_F(ConfigTest, SettingsFileInTheWorkingFolder) {
    const fs::path old = fs::current_path();
    fs::current_path(tmp.path());
    {
        // A bare file name has an empty parent path, so the save must cope with having no folder
        // to create.
        ScopedEnv env("VELTRANE_CONFIG", "here.toml");
        Config c;
        c.onboarded = true;
        // These checks do not stop the test, because an early return would skip the line that
        // restores the working folder and leave later tests in a folder that is going away.
        EXPECT_TRUE(save_config(c));
        auto loaded = load_config();
        EXPECT_TRUE(loaded && loaded->onboarded);
    }
    fs::current_path(old);
    EXPECT_TRUE(fs::exists(tmp.path() / "here.toml"));
}

TEST_F(ConfigTest, PathsThatNameNoFileFailCleanly) {
    // `/` and `/tmp/` have an empty file name, while `.` has one that is a folder.
    for (const char* path : {"/", "/tmp/", "."}) {
        ScopedEnv env("VELTRANE_CONFIG", path);
        auto saved = save_config(Config{});
        ASSERT_FALSE(saved) << path;
        EXPECT_FALSE(load_config()) << path;  // the folder exists, so reading it fails
    }
}

TEST_F(ConfigTest, SaveFailuresCarryTheSystemMessage) {
    // An ordinary file where a folder is needed makes the system refuse with error 20, both when
    // the settings are read and when their folder is to be created.
    put_file(tmp.path() / "plain", "x");
    {
        ScopedEnv env("VELTRANE_CONFIG", (tmp.path() / "plain" / "config.toml").string());
        auto saved = save_config(Config{});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "Not a directory (os error 20)");
        auto loaded = load_config();
        ASSERT_FALSE(loaded);
        // Load and save give equal errors for the same obstacle, so a caller can show either one.
        EXPECT_EQ(loaded.error(), saved.error());
    }
    // A folder in the way of the rename: the error is returned and the old entry stays.
    fs::create_directories(file / "inside");
    auto saved = save_config(Config{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(ConfigTest, StaleTemporaryFileIsReplaced) {
    const fs::path tmpfile = config_temp_path(file);
    put_file(tmpfile, "half a file [");
    // The leftover is readable by others. The 0600 checked below shows that the saved file does
    // not take over its mode.
    fs::permissions(tmpfile, fs::perms(0644));
    Config c;
    c.account.email = "a@b.c";
    ASSERT_TRUE(save_config(c));
    EXPECT_FALSE(fs::exists(tmpfile));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(config_or_default(load_config()), c);
}

// A link planted where the temporary file goes is removed, never written through.
TEST_F(ConfigTest, SaveNeverWritesThroughAPlantedTemporaryLink) {
    const fs::path victim = tmp.path() / "victim";
    put_file(victim, "untouched");
    put_file(file, "");
    fs::create_symlink(victim, config_temp_path(file));
    Config c;
    c.account.email = "a@b.c";
    ASSERT_TRUE(save_config(c));
    // Opening the temporary name through the link would have put the settings into `victim`, and
    // the rename would then have moved the link itself into place. This check and the next cover
    // both effects.
    EXPECT_EQ(file_text(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(config_or_default(load_config()), c);
}

// A settings file kept elsewhere and linked into place stays a link; the save goes to its target.
TEST_F(ConfigTest, SettingsFileThatIsALinkIsSavedThrough) {
    const fs::path dotfiles = tmp.path() / "dotfiles";
    const fs::path target = dotfiles / "veltrane.toml";
    put_file(target, "onboarded = true\n");
    fs::create_directories(file.parent_path());
    // A relative target counts from the folder of the link, not from the working folder, so
    // following it means joining it to `conf` first.
    fs::create_symlink(fs::relative(target, file.parent_path()), file);  // relative, as dotfile managers make them
    Config c = config_or_default(load_config());
    EXPECT_TRUE(c.onboarded);
    c.account.email = "a@b.c";
    ASSERT_TRUE(save_config(c));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(file_text(target), format_config(c));
    EXPECT_EQ(mode_of(target), 0600u);
    // The temporary file may be made beside the target or beside the link, and neither place may
    // keep one.
    EXPECT_FALSE(fs::exists(config_temp_path(target)));
    EXPECT_FALSE(fs::exists(config_temp_path(file)));

    // A dangling link names the file to create.
    fs::remove(target);
    ASSERT_TRUE(load_config());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(file_text(target), DEFAULT_FILE);
}

// A pipe or a device in place of the settings file is refused at once, never read or replaced.
TEST_F(ConfigTest, SettingsPathThatIsNoRegularFileIsRefused) {
    const fs::path fifo = tmp.path() / "pipe.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/null")}) {
        ScopedEnv env("VELTRANE_CONFIG", path.string());
        // Opening a pipe for reading waits until someone opens it for writing, so the load runs on
        // its own thread with a deadline. The future returned by std::async also waits when it is
        // destroyed, so leaving the test without freeing a stuck reader would hang.
        auto loading = std::async(std::launch::async, [] { return load_config(); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a reader stuck on the pipe go, then fail.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing succeeds just when a reader is there; closing it
            // again gives that reader the end of the file.
            if (fd >= 0) ::close(fd);
            loading.wait();
            FAIL() << "load_config waited on " << path;
        }
        auto loaded = loading.get();
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error().message(), "the settings file " + path.string() + " is not a regular file");
    }
    ScopedEnv env("VELTRANE_CONFIG", fifo.string());
    auto saved = save_config(Config{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "the settings file " + fifo.string() + " is not a regular file");
    // lstat looks at the entry itself. A save that renamed a new file over the pipe would leave a
    // regular file here.
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ConfigTest, UnreadableFileIsKeptBesideBeforeItIsReplaced) {
    const fs::path bad = file.string() + ".bad";
    // The token line is good TOML, but the fault in the email line makes the whole file
    // unreadable. The save therefore starts from the defaults, and the old text survives in the
    // copy alone.
    const std::string broken = "[account]\ntoken = \"old\"\nemail =\n";
    put_file(file, broken);
    ASSERT_TRUE(save_account("", "new-token", "me@x.test"));
    Config expected;
    expected.account = {"", "new-token", "me@x.test"};
    EXPECT_EQ(file_text(file), format_config(expected));
    EXPECT_EQ(file_text(bad), broken);
    EXPECT_EQ(mode_of(bad), 0600u);

    // A save that starts from the defaults after a failed load keeps the broken file too.
    const std::string wrong_type = "onboarded = 1\n";
    put_file(file, wrong_type);
    ASSERT_TRUE(save_config(config_or_default(load_config())));
    // There is one copy, and a later unreadable file replaces the earlier one: the text with the
    // old token is gone now.
    EXPECT_EQ(file_text(bad), wrong_type);

    // Saving over a readable file leaves the copy alone.
    ASSERT_TRUE(save_account("https://s.test", "", ""));
    EXPECT_EQ(file_text(bad), wrong_type);
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->account, (Account{"https://s.test", "", ""}));
}

// A file over the size cap cannot be read, nor copied aside: the save refuses and the file stays.
TEST_F(ConfigTest, AFileTooLargeToReadIsNeverReplaced) {
    // The padding continues the comment opened by `#`, so size is the one thing wrong with the
    // file.
    std::string big = "onboarded = true\n#";
    big.resize((std::size_t(16) << 20) + 1, 'x');  // one byte over the cap, and good TOML
    put_file(file, big);
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full(), "the settings file is too large");
    auto saved = save_account("", "tok", "");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().full(), "couldn't keep a copy of the unreadable settings file as " + file.string() +
                                        ".bad: the settings file is too large");
    // Compared inside EXPECT_TRUE so that a failure does not print 16 MB of text twice.
    EXPECT_TRUE(file_text(file) == big) << "the file was changed";
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

// A settings path that is a loop of links fails at once instead of being followed for ever.
TEST_F(ConfigTest, ALoopOfLinksFailsQuickly) {
    fs::create_directories(file.parent_path());
    // Both links are relative names in one folder: config.toml leads to other.toml, which leads
    // back.
    fs::create_symlink("other.toml", file);
    fs::create_symlink("config.toml", file.parent_path() / "other.toml");
    // In a child process, so a load that never ends fails the test at the deadline.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string loop = "Too many levels of symbolic links (os error 40)";
        const auto loaded = load_config();
        // Both calls run before the child reports, and the result travels as its exit status,
        // since a failed check in a child is not counted by the parent. `_exit` skips destructors
        // and exit handlers, so the child does not remove the folder the parent still uses.
        const auto saved = save_config(Config{});
        ::_exit(!loaded && loaded.error().full() == loop && !saved && saved.error().full() == loop ? 0 : 1);
    }
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With WNOHANG, waitpid returns 0 while the child is still running, which leaves room for the
    // deadline check between polls.
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            FAIL() << "loading through the loop did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "no loop error";
    EXPECT_TRUE(fs::is_symlink(file));
}

// A rename that fails after the temporary file is written leaves no temporary file behind.
TEST_F(ConfigTest, AFailedRenameLeavesNoTemporaryFile) {
    ASSERT_TRUE(save_config(Config{}));
    const auto real_rename = config_rename;
    // Stands in for the system call and fails the way rename does: -1 with errno set. EIO is what
    // produces the text `os error 5` below.
    config_rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    Config c;
    c.account.email = "a@b.c";
    const auto saved = save_config(c);
    config_rename = real_rename;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().full(), "Input/output error (os error 5)");
    EXPECT_FALSE(fs::exists(config_temp_path(file)));
    EXPECT_EQ(file_text(file), DEFAULT_FILE);
}

TEST_F(ConfigTest, SaveAccountKeepsOtherSettings) {
    Config c;
    c.hotkeys.capture = "F5";
    c.account = {"https://s.test", "old", "old@x"};
    ASSERT_TRUE(save_config(c));
    ASSERT_TRUE(save_account("https://s.test", "tok", "new@x"));
    c.account = {"https://s.test", "tok", "new@x"};
    EXPECT_EQ(config_or_default(load_config()), c);
    // The file was readable, so the save merged the account into it and had no reason to set a
    // copy aside.
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

TEST_F(ConfigTest, ModifiedTimeFollowsSaves) {
    EXPECT_FALSE(config_modified_time());
    ASSERT_TRUE(save_config(Config{}));
    // The first entry is the access time and the second the modification time, in seconds and
    // nanoseconds. Dating the file back to second 1000 makes the next save clearly newer, even
    // when both saves fall within one tick of the clock.
    struct timespec old_times[2] = {{1000, 5}, {1000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    EXPECT_EQ(config_modified_time(), (FileTime{1000, 5}));
    ASSERT_TRUE(save_config(Config{}));
    auto now = config_modified_time();
    ASSERT_TRUE(now);
    EXPECT_GT(now->seconds, 1000);
}

TEST_F(ConfigTest, OpensTheFileWithTheSystemOpener) {
    const fs::path bin = tmp.path() / "bin";
    const fs::path args = tmp.path() / "args";
    put_file(bin / "xdg-open",
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + args.string() +
                    "\"\nexit \"${FAKE_STATUS:-0}\"\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    ASSERT_TRUE(open_config_file());
    EXPECT_EQ(file_text(args), file.string() + "\n");
    // The settings file did not exist before, so opening it has to create it with the defaults
    // first.
    EXPECT_EQ(file_text(file), DEFAULT_FILE);

    ScopedEnv status("FAKE_STATUS", "3");
    auto opened = open_config_file();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Launcher \"xdg-open\" \"" + file.string() + "\" failed with 3");

    // The folder does not exist, so no opener can be found at all, which is a different failure
    // from one that runs and exits with 3.
    ScopedEnv none("PATH", (tmp.path() / "empty").string());
    EXPECT_FALSE(open_config_file());
}

TEST_F(ConfigTest, RelativeSettingsPathIsOpenedAbsolute) {
    const fs::path bin = tmp.path() / "bin";
    const fs::path args = tmp.path() / "args";
    put_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + args.string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const fs::path old = fs::current_path();
    fs::current_path(tmp.path());
    {
        ScopedEnv env("VELTRANE_CONFIG", "rel.toml");
        // A check that does not stop the test, so the working folder is restored below whatever
        // the result.
        EXPECT_TRUE(open_config_file());
    }
    fs::current_path(old);
    EXPECT_EQ(file_text(args), (tmp.path() / "rel.toml").string());
}

TEST_F(ConfigTest, FoldersAndMarkers) {
    // Blanks are trimmed at both ends, including U+3000, the wide space written here as e3 80 80.
    // A folder that is blank after that falls back to the one under HOME, and a leading `~` is
    // returned unexpanded.
    const std::pair<std::string, fs::path> folders[] = {
        {"  /Users/a/Shots ", "/Users/a/Shots"},
        {"   ", tmp.path() / "Pictures" / "Veltrane"},
        {"", tmp.path() / "Pictures" / "Veltrane"},
        {"\xe3\x80\x80rel/dir\t", "rel/dir"},
        {"~/x", "~/x"},
    };
    for (const auto& [in, out] : folders) EXPECT_EQ(default_save_folder(in), out) << in;

    const fs::path support = tmp.path() / "Library" / "Application Support" / "Veltrane";
    EXPECT_EQ(hotkey_status_path(), support / "hotkeys-status.txt");
    EXPECT_EQ(recording_marker_path(), support / "recording-shortcut");  // not moved by VELTRANE_CONFIG
    write_recording_marker(true);
    // The marker holds the process ID of its writer.
    EXPECT_EQ(file_text(recording_marker_path()), std::to_string(::getpid()));
    write_recording_marker(false);
    EXPECT_FALSE(fs::exists(recording_marker_path()));
    write_recording_marker(false);  // nothing to remove: silent

    Config c;
    EXPECT_FALSE(is_signed_in(c));
    // A token made of blanks alone, here with a no-break space among them, counts as signed out,
    // while blanks around a real one do no harm.
    c.account.token = " \t\xc2\xa0";
    EXPECT_FALSE(is_signed_in(c));
    c.account.token = " t ";
    EXPECT_TRUE(is_signed_in(c));
}

// Several processes save different records while this one loads: every load sees one whole record.
TEST_F(ConfigTest, ConcurrentSavesNeverShowAPartialFile) {
    constexpr int WRITERS = 4;
    constexpr int SAVES = 150;
    auto record = [](int i) {
        Config c;
        c.account.email = "writer-" + std::to_string(i);
        // Length and letter both depend on the writer: record 1 has 21000 times `b`, record 4 has
        // 24000 times `e`. A mix of two saves or a cut one therefore equals no record.
        c.save.folder = std::string(20000 + i * 1000, static_cast<char>('a' + i));  // large enough to tear
        return c;
    };
    // Saved before the writers start, so a load that comes first finds record 0 and does not write
    // the defaults.
    ASSERT_TRUE(save_config(record(0)));

    std::vector<pid_t> children;
    for (int w = 1; w <= WRITERS; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const Config mine = record(w);
            int failures = 0;
            for (int n = 0; n < SAVES; ++n) failures += save_config(mine) ? 0 : 1;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }

    int loads = 0;
    // Collects finished writers without waiting for the others, so loads go on while any of them
    // still saves. A collected ID is set to 0, because waiting for the same child twice would
    // fail.
    auto all_done = [&] {
        for (auto& pid : children) {
            if (pid <= 0) continue;
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a writer failed to save";
                pid = 0;
            }
        }
        return std::all_of(children.begin(), children.end(), [](pid_t p) { return p == 0; });
    };
    // Loads before asking whether the writers are done, so at least one load takes place however
    // fast they finish.
    do {
        auto loaded = load_config();
        ASSERT_TRUE(loaded) << loaded.error().full();
        bool known = false;
        for (int i = 0; i <= WRITERS; ++i) known = known || *loaded == record(i);
        ASSERT_TRUE(known) << "load " << loads << " gave a record nobody wrote";
        ++loads;
    } while (!all_done());
    EXPECT_GT(loads, 0);
    // A copy would mean that some save found the file unreadable, that is, saw it half written.
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

// Every field of the record, each with a way to change it: a field left out of
// apply_config_changes would be lost or reverted by a partial save.
TEST(ConfigChanges, CopiesExactlyTheFieldsThatDiffer) {
    const std::vector<std::pair<const char*, std::function<void(Config&)>>> fields = {
        {"server", [](Config& c) { c.account.server = "https://s.test"; }},
        {"token", [](Config& c) { c.account.token = "t"; }},
        {"email", [](Config& c) { c.account.email = "e@x"; }},
        {"capture", [](Config& c) { c.hotkeys.capture = "F5"; }},
        {"alternate", [](Config& c) { c.hotkeys.alternate = ""; }},
        {"copy_link", [](Config& c) { c.upload.copy_link = false; }},
        {"open_in_browser", [](Config& c) { c.upload.open_in_browser = true; }},
        {"also_save", [](Config& c) { c.upload.also_save = true; }},
        {"thumbnail", [](Config& c) { c.upload.thumbnail = false; }},
        {"folder", [](Config& c) { c.save.folder = "/shots"; }},
        {"theme", [](Config& c) { c.appearance.theme = "dark"; }},
        {"automatic", [](Config& c) { c.updates.automatic = false; }},
        {"onboarded", [](Config& c) { c.onboarded = true; }},
        {"quick_note_seen", [](Config& c) { c.quick_note_seen = true; }},
    };
    for (const auto& [name, change] : fields) {
        SCOPED_TRACE(name);
        // For `theme`, `after` differs from the defaults in the theme alone, while the target has
        // the 13 other fields changed and its theme still at the default. The result must have all
        // 14 changed: a field not copied keeps its default, and one copied without need reverts
        // the target.
        Config after;
        change(after);
        // The target has every other field changed by someone else; those stay.
        Config target;
        for (const auto& [other, other_change] : fields)
            if (other != name) other_change(target);
        Config expected = target;
        change(expected);
        apply_config_changes(Config{}, after, target);
        EXPECT_EQ(target, expected);
    }
}

TEST_F(ConfigTest, UpdateKeepsWhatAnotherWriterSavedMeanwhile) {
    const Config opened = config_or_default(load_config());
    // Another program signs in while this one holds its old view.
    ASSERT_TRUE(save_account("", "tok", "me@x.test"));
    // Starts from the view taken before the sign-in, so this record still has an empty token;
    // saving it whole would sign the user out.
    Config edited = opened;
    edited.upload.copy_link = false;
    // update_config hands over the record as it is stored now, and the callback brings in what
    // differs between `opened` and `edited`, here copy_link alone.
    auto written = update_config([&](Config& fresh) { apply_config_changes(opened, edited, fresh); });
    ASSERT_TRUE(written) << written.error().full();
    Config expected;
    expected.account = {"", "tok", "me@x.test"};
    expected.upload.copy_link = false;
    // The record returned is the merged one that was written, so a caller can go on with it
    // without loading again.
    EXPECT_EQ(*written, expected);
    EXPECT_EQ(config_or_default(load_config()), expected);
}

// Processes that each change the file many times through update_config lose none of the changes.
TEST_F(ConfigTest, ConcurrentUpdatesLoseNothing) {
    constexpr int WRITERS = 4;
    constexpr int UPDATES = 60;
    ASSERT_TRUE(save_config(Config{}));
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            // Each update appends one letter to the folder it was just given. If two processes
            // read the same text, the later save would drop the other's letter, so reading,
            // changing and writing must happen as one step.
            for (int n = 0; n < UPDATES; ++n)
                failures += update_config([&](Config& c) { c.save.folder += static_cast<char>('a' + w); }) ? 0 : 1;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    const std::string folder = config_or_default(load_config()).save.folder;
    // 4 writers with 60 updates each leave 240 letters in an order that can vary. The count per
    // letter then shows that no writer's changes were lost and made up for by another's.
    EXPECT_EQ(folder.size(), static_cast<std::size_t>(WRITERS * UPDATES));
    for (int w = 0; w < WRITERS; ++w)
        EXPECT_EQ(std::count(folder.begin(), folder.end(), static_cast<char>('a' + w)), UPDATES);
}
