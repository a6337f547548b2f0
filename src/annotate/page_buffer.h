#pragma once
// Large scratch memory straight from the system.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrane {

// Zeroed memory, by default asked for in large pages: untouched parts cost nothing, and touched
// parts fault in a few large pieces instead of thousands of small ones. Empty (get() == nullptr)
// when the system refuses.
class PageBuffer {
public:
    // Small pages where only scattered parts are touched: a large page is taken in whole.
    enum class Pages { Large, Small };
    explicit PageBuffer(std::size_t bytes, Pages pages = Pages::Large);
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    std::uint8_t* get() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_;
};

// A copy of `bytes` in a vector whose memory is asked for in large pages (a screenshot copies in
// half the time).
std::vector<std::uint8_t> copy_in_large_pages(const std::vector<std::uint8_t>& bytes);

}  // namespace veltrane
