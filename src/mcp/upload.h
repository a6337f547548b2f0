#pragma once
// The upload step shared by the "upload" and "annotate" tools.
#include <string>

#include "base/error.h"
#include "image/image.h"

namespace veltrane::mcp {

// Uploads the image as a PNG with the settings' account (or as a quick link) and returns the
// text shown after "URL: ".
Result<std::string> upload_image_link(const Image& image);

}  // namespace veltrane::mcp
