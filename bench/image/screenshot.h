#pragma once
#include <cstdint>

#include "image/image.h"

namespace veltrane::bench {

// A synthetic desktop screenshot: window chrome, flat panels, lines of anti-aliased text, buttons,
// a gradient and a photo-like region of smooth colour with sensor noise.
Image synthetic_screenshot(std::uint32_t width, std::uint32_t height);

}  // namespace veltrane::bench
