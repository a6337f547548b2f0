#include "mcp/deps.h"

namespace veltrane::mcp::deps {

namespace {
std::unexpected<Error> missing(const char* what) { return failf("{} isn't available in this build", what); }
}  // namespace

Result<Image> render_annotations(const Image&, const std::vector<Annotation>&, std::uint32_t) {
    return missing("the annotation renderer");
}

}  // namespace veltrane::mcp::deps
