// "open_image", "list_images", "crop", "annotate", "upload", "save" and "copy_to_clipboard".
#include <system_error>

#include "annotate/annotation_json.h"
#include "annotate/render.h"
#include "base/numeric.h"
#include "capture/screenshot.h"
#include "base/text.h"
#include "image/codec.h"
#include "mcp/image_ops.h"
#include "mcp/session_image.h"
#include "mcp/tools.h"
#include "mcp/upload.h"
#include "platform/clipboard.h"

namespace veltrane::mcp {

namespace {

// The number of an id text "s12" that require_session_image accepted.
std::uint32_t id_number(const std::string& id) { return static_cast<std::uint32_t>(std::stoul(id.substr(1))); }

// Encodes first, so an image that cannot become a PNG returns its error before the clipboard is
// touched. Both annotate and copy_to_clipboard go through here.
Status put_image_on_clipboard(const Image& image) {
    auto png = encode_png(image);
    if (!png) return fail(png.error());
    return clipboard_set_png(std::move(*png));
}

}  // namespace

// The path as the caller wrote it becomes the image's origin text. Unlike a crop, an opened image
// has no source to take a mark reference from, so it passes nullopt in that place.
ToolResult tool_open_image(McpSession& session, const Json& arguments) {
    const std::string* path = string_argument(arguments, "path");
    if (!path) return fail("`path` is required");
    auto image = load_image_file(*path);
    if (!image) return fail(image.error().context(fmt::format("couldn't open {}", *path)));
    return add_session_image(session, std::move(*image), *path, "Image", std::nullopt);
}

// Builds one line per map entry, for example "s3: 800×600 px, from main screen — /tmp/a.png", with
// the line feed put before each entry but the first, so that the text does not end in one.
ToolResult tool_list_images(McpSession& session, const Json&) {
    if (session.images.empty()) return text_result("No images yet — use take_screenshot or open_image.");
    std::string text;
    for (const auto& [id, image] : session.images) {
        if (!text.empty()) text += '\n';
        // The path may hold bytes that are not UTF-8, so it is repaired before it joins the text.
        fmt::format_to(std::back_inserter(text), "s{}: {}×{} px, from {} — {}", id, image.width, image.height,
                       image.origin, utf8_lossy(image.path.string()));
    }
    return text_result(std::move(text));
}

// Takes a rectangle in the coordinates of the preview, converts it to full-size pixels and stores
// the cut-out as a new session image. The source image itself is not changed.
ToolResult tool_crop(McpSession& session, const Json& arguments) {
    auto source = require_session_image(session.images, arguments);
    if (!source) return fail(source.error());
    const auto& [source_id, image] = *source;
    double edges[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto n = require_number_argument(arguments, keys[i]);
        if (!n) return fail(n.error());
        edges[i] = *n;
    }
    std::uint32_t px[4];
    // With a scale of 2, the input x 100, y 50, width 300, height 200 becomes 200, 100, 600, 400,
    // which are the units that crop_rgba needs.
    for (int i = 0; i < 4; ++i) px[i] = saturate_cast<std::uint32_t>(nearest_f32(edges[i]) * image->scale);
    // Copied before the session map changes.
    const std::uint32_t reference = image->mark_reference;
    auto full = session_pixels(session, id_number(source_id));
    if (!full) return fail(full.error());
    // The first star opens the Result and the second follows the pointer to the pixels that it
    // holds.
    auto cropped = crop_rgba(**full, px[0], px[1], px[2], px[3]);
    if (!cropped) return fail("that area is outside the image");
    // Handing on the source's reference makes render_annotations get the same value for marks on
    // the crop as for marks on the source.
    return add_session_image(session, std::move(*cropped), "crop of " + source_id, "Cropped image", reference);
}

// Checks and scales the marks, draws them on the full-size pixels, stores the result, and only
// then uploads, saves or copies it. An error in one of those last steps replaces the whole reply,
// though the new image has already been added to the session by then.
ToolResult tool_annotate(McpSession& session, const Json& arguments) {
    auto source = require_session_image(session.images, arguments);
    if (!source) return fail(source.error());
    const std::string source_id = source->first;
    // Held by value, so that scale and mark_reference do not depend on the map entry while later
    // calls work on the same session.
    const SessionImage image = *source->second;

    const Json* given = argument(arguments, "annotations");
    // A missing argument is handed on as JSON null, so one parser decides about absent and
    // malformed lists alike.
    auto marks = parse_annotation_list(given ? *given : Json());
    if (!marks) return fail(annotations_shape_error(std::move(marks.error())));
    if (marks->empty()) return fail("`annotations` is empty");
    // Marks arrive in preview coordinates: with a scale of 1.5, a point at (200, 100) moves to
    // (300, 150) before drawing.
    for (Annotation& mark : *marks) scale_annotation(mark, image.scale);

    auto full = session_pixels(session, id_number(source_id));
    if (!full) return fail(full.error());
    auto drawn = render_annotations(**full, *marks, image.mark_reference);
    if (!drawn) return fail(drawn.error());

    auto items = add_session_image(session, std::move(*drawn), "annotated " + source_id, "Annotated image",
                                   image.mark_reference);
    if (!items) return fail(items.error());
    // The new image's pixels, kept by the session (read back from its PNG if they were not).
    auto kept = session_pixels(session, session.last_id);
    if (!kept) return fail(kept.error());
    const Image& rendered = **kept;

    std::vector<std::string> lines;
    // Uploading is the default and only an explicit false stops it, whereas save and copy below
    // need an explicit true.
    if (bool_argument(arguments, "upload") != false) {
        auto link = upload_image_link(rendered);
        if (!link) return fail(link.error());
        lines.push_back("URL: " + *link);
    }
    if (bool_argument(arguments, "save") == true) {
        auto saved = save_screenshot_copy(rendered);
        if (!saved) return fail(saved.error());
        lines.push_back("Saved: " + utf8_lossy(saved->string()));
    }
    if (bool_argument(arguments, "copy") == true) {
        auto copied = put_image_on_clipboard(rendered);
        if (!copied) return fail(copied.error());
        lines.push_back("Copied to the clipboard.");
    }
    // Names the source and not the new image, because marks drawn on the new image would come on
    // top of those already there.
    lines.push_back(fmt::format(
        "Check the preview. To fix a mark, call annotate again on {} (the original) with the corrected full list.",
        source_id));
    items->push_back(text_content(fmt::format("{}", fmt::join(lines, "\n"))));
    return items;
}

ToolResult tool_upload(McpSession& session, const Json& arguments) {
    auto image = resolve_image_argument(session.images, arguments);
    if (!image) return fail(image.error());
    auto link = upload_image_link(*image);
    if (!link) return fail(link.error());
    return text_result("URL: " + *link);
}

// The argument `path` is a destination only together with an `id` and a .png ending in either
// letter case. In every other case the image goes to the place that save_screenshot_copy picks,
// and the reply tells where that is.
ToolResult tool_save(McpSession& session, const Json& arguments) {
    auto image = resolve_image_argument(session.images, arguments);
    if (!image) return fail(image.error());
    const std::string* path = string_argument(arguments, "path");
    const bool has_id = string_argument(arguments, "id") != nullptr;
    fs::path saved;
    if (path && has_id && ascii_lower(*path).ends_with(".png")) {
        const fs::path target(*path);
        // Checked before any directory is made, so a refused path leaves nothing behind on disk.
        if (auto usable = check_path(target); !usable) return fail(usable.error());
        // A bare name such as "shot.png" has no parent, so there is no directory to create.
        if (target.has_parent_path()) {
            std::error_code ec;
            // The error_code form reports a failure without throwing, and directories that already
            // exist are no error.
            fs::create_directories(target.parent_path(), ec);
            if (ec) return fail(os_error_text(ec.value()));
        }
        auto written = write_png_file(*image, target);
        if (!written) return fail(written.error());
        saved = target;
    } else {
        auto copy = save_screenshot_copy(*image);
        if (!copy) return fail(copy.error());
        saved = *copy;
    }
    return text_result("Saved: " + utf8_lossy(saved.string()));
}

ToolResult tool_copy_to_clipboard(McpSession& session, const Json& arguments) {
    auto image = resolve_image_argument(session.images, arguments);
    if (!image) return fail(image.error());
    auto copied = put_image_on_clipboard(*image);
    if (!copied) return fail(copied.error());
    return text_result("Copied the image to the clipboard — the user can paste it anywhere.");
}

}  // namespace veltrane::mcp
