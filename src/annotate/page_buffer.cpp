/*
 * Gets zeroed scratch memory from mmap and steers its page size with madvise, whose result is
 * ignored because the memory works either way.
 */
#include "annotate/page_buffer.h"

#include <sys/mman.h>

namespace veltrane {

namespace {
constexpr std::uintptr_t LARGE_PAGE = 2u << 20;

void advise_large_pages(void* p, std::size_t bytes) {
    const auto b = reinterpret_cast<std::uintptr_t>(p);
    // Start rounds up and end rounds down, keeping the advice inside the block: 5 MiB at address 1
    // MiB gives 2 to 6 MiB.
    const std::uintptr_t start = (b + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const std::uintptr_t end = (b + bytes) & ~(LARGE_PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
}  // namespace

PageBuffer::PageBuffer(std::size_t bytes, Pages pages) : size_(bytes) {
    if (bytes == 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // size_ still holds the requested size here, so only get() tells failure.
    if (p == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(p);
    if (pages == Pages::Large)
        advise_large_pages(p, bytes);
    else
        madvise(p, bytes, MADV_NOHUGEPAGE);
}

PageBuffer::~PageBuffer() {
    if (data_) munmap(data_, size_);
}

std::vector<std::uint8_t> copy_in_large_pages(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());  // allocated, not yet touched
    // Must come before assign, whose writes fault the pages in; the reserved capacity keeps assign
    // from reallocating.
    if (bytes.size() >= 4 * LARGE_PAGE) advise_large_pages(out.data(), bytes.size());
    out.assign(bytes.begin(), bytes.end());
    return out;
}

}  // namespace veltrane
