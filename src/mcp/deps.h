#pragma once
// The services of other parts of the core that the tools call, in one place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "annotate/annotation.h"
#include "base/error.h"
#include "image/image.h"

namespace veltrane::mcp::deps {

Result<Image> render_annotations(const Image& image, const std::vector<Annotation>& marks, std::uint32_t reference);

}  // namespace veltrane::mcp::deps
