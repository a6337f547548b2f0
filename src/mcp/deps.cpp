/*
 * Forwards to the core's renderer; the qualified call keeps this same-named wrapper from being
 * chosen.
 */
#include "mcp/deps.h"

#include "annotate/render.h"

namespace veltrane::mcp::deps {

Result<Image> render_annotations(const Image& image, const std::vector<Annotation>& marks, std::uint32_t reference) {
    return veltrane::render_annotations(image, marks, reference);
}

}  // namespace veltrane::mcp::deps
