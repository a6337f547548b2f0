// "get_settings" and "update_settings".
#include "autostart/autostart.h"
#include "base/text.h"
#include "config/config.h"
#include "config/hotkey.h"
#include "service/connection.h"
#include "mcp/tools.h"

namespace veltrane::mcp {

namespace {

// A path's bytes need not be valid UTF-8, but JSON text must be.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

}  // namespace

// Builds the view from a freshly loaded config, except for "start_with_windows", which is asked of
// autostart_enabled().
ToolResult tool_get_settings(McpSession&, const Json&) {
    auto loaded = load_config();
    if (!loaded) return fail(loaded.error());
    const Config& c = *loaded;
    // The token itself is never shown, only whether there is one.
    Json view{
        {"account",
         Json{{"email", c.account.email},
              {"server", service_base_url(c.account.server)},
              {"signed_in", is_signed_in(c)}}},
        {"after_upload",
         Json{{"also_save", c.upload.also_save},
              {"copy_link", c.upload.copy_link},
              {"open_in_browser", c.upload.open_in_browser}}},
        {"save_folder", path_text(default_save_folder(c.save.folder))},
        {"settings_file", path_text(config_path())},
        {"shortcuts", Json{{"alternate", c.hotkeys.alternate}, {"capture", c.hotkeys.capture}}},
        {"start_with_windows", autostart_enabled()},
    };
    return text_result(write_json_pretty(view));
}

// Collects the requested changes in a copy of the config and saves them in one step at the end. A
// shortcut that doesn't parse returns before anything is saved. An argument of the wrong JSON type
// is skipped like a missing one.
ToolResult tool_update_settings(McpSession&, const Json& arguments) {
    auto loaded = load_config();
    if (!loaded) return fail(loaded.error());
    // The untouched copy has to be taken before `*loaded` is moved from; comparing it with
    // `config` later shows which fields this call changed.
    const Config opened = *loaded;
    Config config = std::move(*loaded);
    std::vector<std::string> lines;

    // Pairs an argument name with a pointer to the member it sets, so that one loop handles both
    // shortcuts.
    struct ShortcutField {
        const char* key;
        std::string Hotkeys::*field;
    };
    for (const ShortcutField& s : {ShortcutField{"capture_shortcut", &Hotkeys::capture},
                                   ShortcutField{"alternate_shortcut", &Hotkeys::alternate}}) {
        const std::string* text = string_argument(arguments, s.key);
        if (!text) continue;
        std::string normalised = normalize_hotkey_text(*text);
        // An empty shortcut is stored as it is, without parsing; any other text must parse as a
        // hotkey.
        if (!normalised.empty()) {
            if (auto parsed = parse_hotkey(normalised); !parsed) return fail(parsed.error());
        }
        config.hotkeys.*s.field = normalised;
        lines.push_back(fmt::format("{} = {}", s.key, normalised));
    }

    struct FlagField {
        const char* key;
        bool UploadPrefs::*field;
    };
    for (const FlagField& f : {FlagField{"copy_link", &UploadPrefs::copy_link},
                               FlagField{"open_in_browser", &UploadPrefs::open_in_browser},
                               FlagField{"also_save", &UploadPrefs::also_save}}) {
        auto value = bool_argument(arguments, f.key);
        if (!value) continue;
        config.upload.*f.field = *value;
        lines.push_back(fmt::format("{} = {}", f.key, *value));
    }

    if (const std::string* folder = string_argument(arguments, "save_folder")) {
        config.save.folder = *folder;
        lines.push_back("save_folder = " + *folder);
    }

    // This takes effect at once and not through `config`, so it comes after the shortcut checks: a
    // bad shortcut returns before autostart is touched.
    if (auto start = bool_argument(arguments, "start_with_windows")) {
        if (auto changed = set_autostart(*start); !changed) return fail(changed.error());
        lines.push_back(fmt::format("start_with_windows = {}", *start));
    }

    // `lines` also records whether a usable setting was given; a setting equal to the present
    // value counts too.
    if (lines.empty()) return fail("nothing to change — pass at least one setting");
    // Only the fields named here are written over the file as it is now.
    auto saved = update_config([&](Config& fresh) { apply_config_changes(opened, config, fresh); });
    if (!saved) return fail(saved.error());
    return text_result(
        fmt::format("Updated (the tray applies new shortcuts within a second):\n{}", fmt::join(lines, "\n")));
}

}  // namespace veltrane::mcp
