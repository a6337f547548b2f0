#include "mcp/deps.h"

namespace veltrane::mcp::deps {

namespace {
std::unexpected<Error> missing(const char* what) { return failf("{} isn't available in this build", what); }
}  // namespace

Result<Image> render_annotations(const Image&, const std::vector<Annotation>&, std::uint32_t) {
    return missing("the annotation renderer");
}
Result<std::filesystem::path> save_screenshot_copy(const Image&) { return missing("saving screenshots"); }
Status clipboard_set_png(std::string) { return missing("the clipboard"); }

}  // namespace veltrane::mcp::deps
