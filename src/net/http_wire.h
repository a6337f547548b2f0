#pragma once
// The bytes that requests and their outcomes travel as: between http_send and the module
// "veltrane-net" (which may run on a C++ runtime of its own, see base/plugin.h), and between a
// caller and its helper process (net/http_helper.h). Numbers are 8 bytes, low byte first; a text
// is its length and its bytes; headers are their count and each name and value.
//
// A request is its head (everything but the body, which the caller passes or sends after it);
// an outcome is REPLY with the response's fields or FAILURE with the error's.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/plugin.h"
#include "net/http.h"

namespace veltrane::http_wire {

using Outcome = std::expected<HttpResponse, HttpError>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The tags that begin what a helper writes, and an outcome.
inline constexpr char PIECE = 'D';
inline constexpr char REPLY = 'R';
inline constexpr char FAILURE = 'E';

// No field read is longer than this (a body is capped by max_body_bytes anyway).
inline constexpr std::uint64_t MAX_FIELD = std::uint64_t(1) << 32;

// Counts the bytes it is given and, when it has a buffer (of at least the counted size), writes
// them there: a first pass sizes the buffer, a second fills it.
class Writer {
public:
    explicit Writer(char* into = nullptr) noexcept : p_(into) {}

    void bytes(const void* data, std::size_t n) noexcept;
    void u8(std::uint8_t v) noexcept { bytes(&v, 1); }
    void u64(std::uint64_t v) noexcept;
    void str(std::string_view s) noexcept;
    void headers(const Headers& headers) noexcept;

    std::size_t size() const noexcept { return size_; }

private:
    char* p_;
    std::size_t size_ = 0;
};

// What `put(Writer&)` writes, as a string, or in a malloc'ed buffer ({nullptr, 0} when the memory
// ran out).
template <class Put>
std::string encoded(Put&& put) {
    Writer count;
    put(count);
    std::string out(count.size(), '\0');
    Writer fill(out.data());
    put(fill);
    return out;
}
template <class Put>
PluginBytes encoded_bytes(Put&& put) noexcept {
    Writer count;
    put(count);
    char* data = static_cast<char*>(std::malloc(count.size() ? count.size() : 1));
    if (!data) return {nullptr, 0};
    Writer fill(data);
    put(fill);
    return {data, count.size()};
}

// Reads exact byte counts from somewhere.
class Reader {
public:
    virtual ~Reader() = default;
    virtual bool bytes(void* into, std::size_t n) = 0;

    bool u8(std::uint8_t& v) { return bytes(&v, 1); }
    bool u64(std::uint64_t& v);
    bool str(std::string& s);
    bool headers(Headers& out);

protected:
    // The most bytes a field may claim.
    virtual std::uint64_t field_limit() const { return MAX_FIELD; }
};

class MemoryReader : public Reader {
public:
    explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
    bool bytes(void* into, std::size_t n) override;
    bool at_end() const { return rest_.empty(); }

protected:
    std::uint64_t field_limit() const override { return rest_.size(); }

private:
    std::string_view rest_;
};

// The head of `request`; its last field says whether it has a sink.
void put_request_head(Writer& out, const HttpRequest& request) noexcept;
// A head back into `request` (all but its body and sink); `streamed` tells whether the sender
// had a sink.
bool read_request_head(Reader& in, HttpRequest& request, bool& streamed);

void put_outcome(Writer& out, const Outcome& outcome) noexcept;
// An outcome of a failure with `detail`, written without allocating (for out-of-memory paths).
void put_failure(Writer& out, HttpFailure kind, std::string_view detail, long status) noexcept;

enum class ReadOutcome { Ok, Short, Garbage };
// The fields that follow the tag `tag` (REPLY or FAILURE) into `outcome`.
ReadOutcome read_outcome_fields(char tag, Reader& in, Outcome& outcome);

}  // namespace veltrane::http_wire
