#pragma once
// The capture-delay window's state and decisions, without any drawing: the seconds field, "−" and
// "+", the presets, Start/Enter and Esc, and what a start does (remember the value in
// "custom-delay.txt", print it on standard output).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

inline constexpr std::uint32_t DELAY_MAX_SECONDS = 600;
// The presets row: seconds and labels.
struct DelayPreset {
    std::uint32_t seconds;
    const char* label;
};
inline constexpr DelayPreset DELAY_PRESETS[] = {{2, "2 s"}, {15, "15 s"}, {30, "30 s"}, {60, "1 min"}};

// HOME/Library/Application Support/Veltrane/custom-delay.txt ("Veltrane/custom-delay.txt" without a home).
std::filesystem::path custom_delay_path();

// The field's first text from the file's content (nullopt: missing, unreadable or not UTF-8):
// "15" unless it parses as a u32 (one leading "+"); 0 gives "1", above 600 "600".
std::string initial_delay_text(const std::optional<std::string>& file_content);
// Reads the file (at most a few bytes are needed; a larger or unreadable file counts as unusable).
std::optional<std::string> read_custom_delay(const std::filesystem::path& path);

struct DelayApp {
    std::string seconds_text;
    bool focused = false;   // the field has been given the keyboard focus once
    bool invalid = false;   // Start or Enter found the field invalid; never cleared
};

// Drops every character that is not an ASCII digit.
std::string keep_delay_digits(std::string_view text);
// The field's value when valid (1..600), else 1.
std::uint32_t delay_current_or_one(const DelayApp& app);
// "−" and "+": one second less (at least 1) / more (at most 600) than the current value.
void delay_minus(DelayApp& app);
void delay_plus(DelayApp& app);
// Start or Enter: the field's value when valid; otherwise sets `invalid` and gives nothing.
std::optional<std::uint32_t> delay_start_request(DelayApp& app);

// "Pick 1 to 600 seconds."
std::string delay_range_message();

// What a start does, in this order; the defaults touch the real file and standard output.
struct DelayEffects {
    std::function<void(std::uint32_t)> save;   // folder with parents, then the digits into the file
    std::function<void(std::uint32_t)> print;  // "N\n" on standard output, flushed
};
DelayEffects default_delay_effects();
// Saves and prints N (errors ignored). The caller then closes the window.
void finish_delay(std::uint32_t seconds, const DelayEffects& effects);

// The keys of one frame that the window reacts to, after its body was drawn.
struct DelayKeys {
    bool enter = false;
    bool escape = false;
};
struct DelayStep {
    std::optional<std::uint32_t> start;  // print this and close
    bool close = false;                  // close without printing
};
// Combines the body's start request (a preset, "Start") with the frame's keys: Enter asks for a
// start like "Start" (raised after the body's, so its value is the one kept); Escape closes. A
// start still happens when Escape came in the same frame.
DelayStep delay_frame_step(DelayApp& app, std::optional<std::uint32_t> body_start, const DelayKeys& keys);

}  // namespace veltrane
