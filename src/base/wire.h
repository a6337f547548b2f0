#pragma once
// A small byte encoding for what crosses a process or a module boundary (base/plugin.h): numbers
// are 8 bytes, low byte first; a text is its length and its bytes; a list of pairs is its count
// and each pair's two texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/plugin.h"

namespace veltrane::wire {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// No field read is longer than this.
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
    void pairs(const Pairs& pairs) noexcept;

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
    bool pairs(Pairs& out);

protected:
    // The most bytes a field may claim.
    virtual std::uint64_t field_limit() const { return MAX_FIELD; }
};

class MemoryReader : public Reader {
public:
    explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
    bool bytes(void* into, std::size_t n) override;
    bool at_end() const { return rest_.empty(); }
    std::size_t remaining() const { return rest_.size(); }

protected:
    std::uint64_t field_limit() const override { return rest_.size(); }

private:
    std::string_view rest_;
};

}  // namespace veltrane::wire
