/*
 * Handles text as UTF-8 bytes, without regard to the locale. decode_utf8 is the base: trimming,
 * validation, lossy repair and quoting all step through a string with it, and it moves the index
 * only on success, so callers decide how to get past a bad byte. The trim functions return views
 * into the caller's storage, which must outlive them. Case helpers change ASCII letters only, and
 * the number parsers build on trim_ws.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace veltrane {

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
        case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return false;
    }
}

std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
    if (i >= s.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates from U+D800, and F4 values above U+10FFFF. Leads C0 and C1
    // could only start overlong forms, so they are refused outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

// The inverse of decode_utf8: 0x20AC becomes E2 82 AC. The value is not checked, so the caller
// must pass a code point that is no surrogate and at most 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view trim_ws_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        auto c = decode_utf8(s, j);
        if (!c || !is_unicode_white_space(*c)) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_ws_end(std::string_view s) {
    // Walk forward, remembering where the last non-space code point ended.
    std::size_t i = 0, keep = 0;
    while (i < s.size()) {
        std::size_t j = i;
        auto c = decode_utf8(s, j);
        // A byte that does not decode counts as text, so it is kept, and the walk resumes one byte
        // later.
        if (!c) {
            j = i + 1;
            keep = j;
        } else if (!is_unicode_white_space(*c)) {
            keep = j;
        }
        i = j;
    }
    return s.substr(0, keep);
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII runs (most text, all of Base64) eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // The mask tests the top bit of all eight bytes at once, so byte order does not
            // matter; memcpy allows any alignment. On a hit, the decoder below takes one code
            // point and the fast loop is tried again.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i < s.size() && !decode_utf8(s, i)) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        if (auto c = decode_utf8(s, j)) {
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        // Skip the longest prefix of a valid sequence (maximal subpart), at least one byte.
        std::size_t k = i + 1;
        const auto b0 = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes the lead calls for; 0 for a byte that cannot start a
        // sequence. E2 82 41 gives one U+FFFD and then "A", while ED A0 80 gives three, because A0
        // is out of range after ED and each byte then fails alone.
        int need = (b0 >= 0xC2 && b0 <= 0xDF) ? 1 : (b0 >= 0xE0 && b0 <= 0xEF) ? 2 : (b0 >= 0xF0 && b0 <= 0xF4) ? 3 : 0;
        for (int n = 0; n < need && k < s.size(); ++n) {
            const auto b = static_cast<unsigned char>(s[k]);
            unsigned char lo = 0x80, hi = 0xBF;
            if (n == 0) {
                if (b0 == 0xE0) lo = 0xA0;
                if (b0 == 0xED) hi = 0x9F;
                if (b0 == 0xF0) lo = 0x90;
                if (b0 == 0xF4) hi = 0x8F;
            }
            if (b < lo || b > hi) break;
            ++k;
        }
        out += "\xEF\xBF\xBD";
        i = k;
    }
    return out;
}

// Bytes from 0x80 up are left alone, so valid UTF-8 stays valid and the length does not change.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string quote_debug(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        // Kept so that a printable code point can be copied as its original bytes, and a failed
        // decode can show the byte it failed on.
        const std::size_t start = i;
        const auto c = decode_utf8(s, i);
        if (!c) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(s[start]));
            i = start + 1;
            continue;
        }
        switch (*c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == 0x2028 || *c == 0x2029 || *c == 0xFEFF ||
                    (*c >= 0x200B && *c <= 0x200F))
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
                else
                    out.append(s, start, i - start);
        }
    }
    out += '"';
    return out;
}

std::string join_text(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Empty parts keep their separators: "a", "" and "b" joined with "," give "a,,b".
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::string_view t = trim_ws(text);
    // Only one sign is removed and nothing is trimmed after it, so "++5", "+ 5" and a lone "+"
    // give nothing.
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Checks before multiplying, so v never wraps. With v at 1844674407370955161, a final 5
        // just reaches UINT64_MAX and is accepted, while a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
    const auto v = parse_decimal(text);
    // Despite the general name, this accepts 1 to 600 only: "0" and "601" give nothing. The bound
    // also makes the narrowing below lossless.
    if (!v || *v < 1 || *v > 600) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace veltrane
