/*
 * Turns the text of the settings file into a Config and a Config back into text. parse_config_text
 * first runs KeyDepthScan over the raw text, then lets toml++ build the tree, then has Reader copy
 * the known keys over a Config that starts with its defaults. Failures from these three steps go
 * through report, which quotes the line with a caret under the column. format_config goes the
 * other way with the put_ helpers. The two directions share no list of keys, so a new setting must
 * be added to both.
 */
#include "config/config_toml.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/text.h"

namespace veltrane {

// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack. The space after each group of escapes ends the last one; a
// hex digit there would be taken into the escape.
const std::string_view CONFIG_HEADER =
    "# Veltrane settings \xE2\x80\x94 easiest to change from the tray icon \xE2\x86\x92 Settings.\n"
    "# [account] token = this app's Veltrane sign-in; keep it private.\n"
    "\n";

namespace {

// Line `line` (1-based) of the text, without its line end; "" past the end.
std::string_view nth_line(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        auto nl = text.find('\n', start);
        // With too few lines the result is empty, and report then shows a blank line above the
        // caret.
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    auto end = text.find('\n', start);
    auto out = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
}

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A line that assigns the account token keeps its layout but not its value: every character after
// the equals sign that follows the key is shown as '*', so the caret still lines up.
std::string hide_token_value(std::string_view line) {
    // Tries one occurrence after another, since the first may be part of another key. In mytoken =
    // 1 the letter before the match rules it out, and in tokens = 1 the character after it is not
    // an equals sign.
    for (std::size_t at = line.find("token"); at != std::string_view::npos; at = line.find("token", at + 1)) {
        if (at > 0 && is_key_char(line[at - 1])) continue;
        std::size_t i = at + 5;
        // The key may be quoted, so a closing quote can stand between the word and the equals
        // sign.
        if (i < line.size() && (line[i] == '"' || line[i] == '\'')) ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        std::string out(line.substr(0, i + 1));
        for (std::size_t k = i + 1; k < line.size();) {
            std::size_t next = k;
            auto c = decode_utf8(line, next);
            // A byte that does not decode counts as one character, which also keeps the loop
            // moving.
            if (!c) next = k + 1;
            out += (c && (*c == ' ' || *c == '\t')) ? static_cast<char>(*c) : '*';
            k = next;
        }
        return out;
    }
    return std::string(line);
}

std::string report(std::string_view text, const toml::source_position& pos, std::string_view reason) {
    // A line or column of 0 means that the position is unknown; the first one is used then.
    const std::size_t line_no = pos.line ? pos.line : 1;
    const std::size_t column = pos.column ? pos.column : 1;
    const std::string shown = hide_token_value(nth_line(text, line_no));
    // The caret sits under code point `column`; tabs are copied so it lines up.
    std::string pad;
    std::size_t i = 0;
    for (std::size_t col = 1; col < column; ++col) {
        if (i < shown.size()) {
            std::size_t j = i;
            auto c = decode_utf8(shown, j);
            if (!c) j = i + 1;
            pad += (c && *c == '\t') ? '\t' : ' ';
            i = j;
        } else {
            // A column past the end of the line still moves the caret on by one space.
            pad += ' ';
        }
    }
    // The gutter is as wide as the line number, so that the bars of the three rows stand under
    // each other.
    const std::string num = std::to_string(line_no);
    const std::string gutter(num.size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line_no, column, gutter,
                       num, shown, gutter, pad, reason);
}

// Dates and times as TOML writes them: 1979-05-27, 07:32:00.5, 1979-05-27T07:32:00-07:00.
std::string date_text(const toml::date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

std::string time_text(const toml::time& t) {
    std::string out = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    // Nine digits with leading zeros keep the place value: 50000000 becomes 050000000 and, with
    // the trailing zeros cut, .05. Zero is left out, so a digit other than 0 is always found.
    if (t.nanosecond && t.nanosecond <= 999999999u) {
        std::string fraction = fmt::format("{:09}", t.nanosecond);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += "." + fraction;
    }
    return out;
}

std::string date_time_text(const toml::date_time& dt) {
    std::string out = date_text(dt.date) + "T" + time_text(dt.time);
    if (dt.offset) {
        // The sign is split off first, because quotient and remainder of a negative number would
        // both carry it: -420 gives the magnitude 420 and the text -07:00.
        const int minutes = dt.offset->minutes;
        if (minutes == 0) return out + "Z";
        const int magnitude = minutes < 0 ? -minutes : minutes;
        out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return out;
}

std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return fmt::format("string \"{}\"", node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.as_floating_point()->get());
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        // The three date and time kinds are told apart by their casts; a node that is none of them
        // gets the empty date-time text.
        default: {
            if (auto d = node.as_date()) return fmt::format("date `{}`", date_text(d->get()));
            if (auto t = node.as_time()) return fmt::format("time `{}`", time_text(t->get()));
            if (auto dt = node.as_date_time()) return fmt::format("date-time `{}`", date_time_text(dt->get()));
            return "date-time ``";
        }
    }
}

// The deepest nesting of keys a settings file may have: the parts of a table header, plus the
// parts of a dotted key, plus those of every inline table around it.
constexpr std::size_t MAX_KEY_DEPTH = 256;

// toml++ makes one table per part of a dotted key and walks the finished tree recursively, so a key
// of tens of thousands of parts overflows the stack. This pass goes over the text first, skipping
// strings and comments, and finds the first key part that nests deeper than MAX_KEY_DEPTH. Arrays
// and inline tables themselves are limited by toml++.
class KeyDepthScan {
public:
    // Keeps a view, so the text must outlive the scan. One object serves one run, since the read
    // position is not reset.
    explicit KeyDepthScan(std::string_view text) : t_(text) {}

    // The position of the first key part that is too deep, if any.
    std::optional<toml::source_position> run() {
        // Set where the next word starts a table header or a key. Elsewhere in the main loop a
        // bare word belongs to a value and is stepped over.
        bool line_start = true;
        std::size_t header = 0;  // key depth of the current table
        std::size_t value = 0;   // key depth of the value being read
        struct Open {
            char kind;
            std::size_t depth;
        };
        std::vector<Open> open;  // the arrays and inline tables around the read position
        while (i_ < t_.size() && !fault_) {
            const char c = t_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                step();
            } else if (c == '#') {
                while (i_ < t_.size() && t_[i_] != '\n') step();
            } else if (c == '\n') {
                step();
                // Inside an array or inline table a line break starts no new statement, so a value
                // on the next line is not taken for a key.
                if (open.empty()) line_start = true;
            } else if (line_start) {
                line_start = false;
                if (c == '[') {
                    step();
                    // A second bracket marks an array of tables. Its name is counted like that of
                    // a plain header, from 0, because headers do not nest in one another.
                    if (i_ < t_.size() && t_[i_] == '[') step();
                    header = key(0);
                } else {
                    // After the header [a.b] the base is 2, so in c.d = { e.f = 1 } the outer key
                    // gives 4 and the inner one 6.
                    value = key(header);
                }
            } else if (c == '"' || c == '\'') {
                string(true);
            } else if (c == '[') {
                step();
                open.push_back({'[', value});
            } else if (c == '{') {
                step();
                // The depth is stored before the first inner key is read, so that the key after a
                // comma starts from the same base and not from its neighbour's depth.
                open.push_back({'{', value});
                value = key(value);
            } else if (c == ']' || c == '}') {
                step();
                // A closer without a partner is passed over, as is the bracket that ends a header.
                // Syntax errors are left for toml::parse to report.
                if (!open.empty() && open.back().kind == (c == ']' ? '[' : '{')) open.pop_back();
                if (!open.empty()) value = open.back().depth;
            } else if (c == ',') {
                step();
                // In an inline table a comma is followed by a key, in an array by another value at
                // the array's own depth.
                if (!open.empty()) value = open.back().kind == '{' ? key(open.back().depth) : open.back().depth;
            } else {
                step();
            }
        }
        return fault_;
    }

private:
    void step() {
        // Every move of the read position goes through here, which keeps line_ and column_ in step
        // with i_.
        const auto c = static_cast<unsigned char>(t_[i_++]);
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column_;  // columns count code points
        }
    }

    void blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) step();
    }

    // Skips a quoted string; in a value it may be a multi-line one.
    void string(bool in_value) {
        const char q = t_[i_];
        const bool basic = q == '"';
        const std::string_view triple(basic ? "\"\"\"" : "'''");
        // Triple quotes have a meaning in values alone; in a key the first two are an empty quoted
        // part.
        if (in_value && t_.substr(i_, 3) == triple) {
            for (int n = 0; n < 3; ++n) step();
            while (i_ < t_.size()) {
                if (basic && t_[i_] == '\\') {
                    step();
                    if (i_ < t_.size()) step();
                } else if (t_.substr(i_, 3) == triple) {
                    // Further quotes right after the closing three are taken along by the loop
                    // below. Left over, one would open a new string and hide the keys behind it
                    // from the scan.
                    for (int n = 0; n < 3; ++n) step();
                    while (i_ < t_.size() && t_[i_] == q) step();
                    return;
                } else {
                    step();
                }
            }
            return;
        }
        step();
        // A one-line string stops at the line break even when its closing quote is missing. The
        // break is left for run, so the scan can pick up again on the next line.
        while (i_ < t_.size() && t_[i_] != '\n') {
            const char c = t_[i_];
            step();
            if (c == q) return;
            if (basic && c == '\\' && i_ < t_.size() && t_[i_] != '\n') step();
        }
    }

    // Reads a (dotted) key that starts at the read position and returns `base` plus its part count.
    std::size_t key(std::size_t base) {
        std::size_t depth = base;
        for (;;) {
            blanks();
            if (i_ >= t_.size()) break;
            // Taken before the part is read, so that the report points at its first character.
            const toml::source_position at{line_, column_};
            if (t_[i_] == '"' || t_[i_] == '\'') {
                string(false);
            } else if (is_key_char(t_[i_])) {
                while (i_ < t_.size() && is_key_char(t_[i_])) step();
            } else {
                break;
            }
            // A top-level key of 256 parts passes and the 257th part sets the fault; under a
            // header of 250 parts the seventh part does.
            if (++depth > MAX_KEY_DEPTH) {
                fault_ = at;
                break;
            }
            blanks();
            if (i_ >= t_.size() || t_[i_] != '.') break;
            step();
        }
        return depth;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    toml::source_index line_ = 1;
    toml::source_index column_ = 1;
    std::optional<toml::source_position> fault_;
};

// Reads values out of the parsed document; the first wrong kind is kept as the error.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The result points into root, which must stay alive while it is used. Null stands for a
    // missing table, a wrong kind or an earlier error, and the caller then skips that section,
    // leaving its defaults.
    const toml::table* table(const toml::table& root, std::string_view key, std::string_view type_name) {
        const toml::node* node = root.get(key);
        if (!node || error_) return nullptr;
        if (auto t = node->as_table()) return t;
        wrong(*node, fmt::format("struct {}", type_name));
        return nullptr;
    }

    // A missing key leaves out untouched, which is how defaults survive. Once an error is set
    // nothing more is read, so the error reported is the first in the order of the calls, not of
    // the file.
    void flag(const toml::table* t, std::string_view key, bool& out) {
        if (const toml::node* node = t ? t->get(key) : nullptr; node && !error_) {
            if (auto b = node->as_boolean()) out = b->get();
            else wrong(*node, "a boolean");
        }
    }

    void text(const toml::table* t, std::string_view key, std::string& out) {
        if (const toml::node* node = t ? t->get(key) : nullptr; node && !error_) {
            if (auto s = node->as_string()) out = s->get();
            else wrong(*node, "a string");
        }
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    void wrong(const toml::node& node, std::string_view expected) {
        error_ = report(text_, node.source().begin, fmt::format("invalid type: {}, expected {}", describe(node), expected));
    }

    std::string_view text_;
    std::optional<std::string> error_;
};

// The key is written bare, so it must consist of plain key characters. Invalid UTF-8 in the value
// is replaced first, because parse_config_text needs valid UTF-8 to read the file back.
void put_text(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = \"";
    const std::string valid = is_valid_utf8(value) ? std::string(value) : utf8_lossy(value);
    for (char ch : valid) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters below; as unsigned values they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
                else out += ch;
        }
    }
    out += "\"\n";
}

void put_flag(std::string& out, std::string_view key, bool value) {
    out += key;
    out += value ? " = true\n" : " = false\n";
}

void put_table(std::string& out, std::string_view name) {
    out += "\n[";
    out += name;
    out += "]\n";
}

}  // namespace

Result<Config> parse_config_text(std::string_view text, std::string_view source) {
    // This has to come before toml::parse, since a stack overflow is not an exception that the
    // catch below could handle.
    if (auto deep = KeyDepthScan(text).run())
        return fail(report(text, *deep, fmt::format("exceeded maximum key nesting depth of {}", MAX_KEY_DEPTH)));
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return fail(report(text, e.source().begin, e.description()));
    }

    Config c;
    Reader r(text);
    r.flag(&root, "onboarded", c.onboarded);
    r.flag(&root, "quick_note_seen", c.quick_note_seen);
    if (auto t = r.table(root, "account", "Account")) {
        r.text(t, "server", c.account.server);
        r.text(t, "token", c.account.token);
        r.text(t, "email", c.account.email);
    }
    if (auto t = r.table(root, "hotkeys", "Hotkeys")) {
        r.text(t, "capture", c.hotkeys.capture);
        r.text(t, "alternate", c.hotkeys.alternate);
    }
    if (auto t = r.table(root, "upload", "UploadPrefs")) {
        r.flag(t, "copy_link", c.upload.copy_link);
        r.flag(t, "open_in_browser", c.upload.open_in_browser);
        r.flag(t, "also_save", c.upload.also_save);
        r.flag(t, "thumbnail", c.upload.thumbnail);
    }
    if (auto t = r.table(root, "save", "SavePrefs")) r.text(t, "folder", c.save.folder);
    if (auto t = r.table(root, "appearance", "Appearance")) r.text(t, "theme", c.appearance.theme);
    if (auto t = r.table(root, "updates", "Updates")) r.flag(t, "automatic", c.updates.automatic);
    // A wrong kind anywhere drops the whole Config, including the values already read.
    if (r.error()) return fail(*r.error());
    return c;
}

// Keys that parse_config_text ignored are not in the Config, so writing a file back drops them,
// along with comments added by hand.
std::string format_config(const Config& c) {
    std::string out(CONFIG_HEADER);
    out.reserve(out.size() + 400);
    // The two top-level flags must come before the first table header; after it they would belong
    // to that table.
    put_flag(out, "onboarded", c.onboarded);
    put_flag(out, "quick_note_seen", c.quick_note_seen);
    put_table(out, "account");
    put_text(out, "server", c.account.server);
    put_text(out, "token", c.account.token);
    put_text(out, "email", c.account.email);
    put_table(out, "hotkeys");
    put_text(out, "capture", c.hotkeys.capture);
    put_text(out, "alternate", c.hotkeys.alternate);
    put_table(out, "upload");
    put_flag(out, "copy_link", c.upload.copy_link);
    put_flag(out, "open_in_browser", c.upload.open_in_browser);
    put_flag(out, "also_save", c.upload.also_save);
    put_flag(out, "thumbnail", c.upload.thumbnail);
    put_table(out, "save");
    put_text(out, "folder", c.save.folder);
    put_table(out, "appearance");
    put_text(out, "theme", c.appearance.theme);
    put_table(out, "updates");
    put_flag(out, "automatic", c.updates.automatic);
    return out;
}

}  // namespace veltrane
