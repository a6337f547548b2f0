#pragma once
// User-facing errors: a short English message with a chain of causes.
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace veltrane {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The short sentence shown first.
    const std::string& message() const { return message_; }
    // Causes, outermost first.
    const std::vector<std::string>& causes() const { return causes_; }

    // Adds a cause below the ones already there.
    Error& caused_by(std::string cause) {
        causes_.push_back(std::move(cause));
        return *this;
    }
    // Wraps this error under a new message; the old message becomes the first cause.
    Error context(std::string message) const {
        Error outer(std::move(message));
        outer.causes_.reserve(causes_.size() + 1);
        outer.causes_.push_back(message_);
        outer.causes_.insert(outer.causes_.end(), causes_.begin(), causes_.end());
        return outer;
    }
    // The message and its causes joined by ": ".
    std::string full() const;

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Joins texts with ": ".
std::string join_causes(const std::vector<std::string>& parts);

// The text of errno `err` as the system words it ("No such file or directory (os error 2)").
std::string os_error_text(int err);

// Ends the process with a report: an invariant that cannot fail in practice did. The report's
// description reads "thread 'NAME' panicked at src/FILE:LINE:COLUMN:\nTEXT"; the hook (if any) gets
// it first, then the default handler writes it to standard error and aborts (a non-zero status).
[[noreturn]] void panic(std::string_view text, std::source_location where = std::source_location::current());

// The description `panic` hands the hook, for a failure of the calling thread.
std::string panic_description(std::string_view text, const std::source_location& where);

// The hook that runs before a panic ends the process (the menu-bar program saves a crash report).
using PanicHook = void (*)(std::string_view description);
void set_panic_hook(PanicHook hook);

}  // namespace veltrane
