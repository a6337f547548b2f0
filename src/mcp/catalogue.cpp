/*
 * Builds the list of tools that an MCP server offers, as one JSON array whose entries hold a name,
 * a description and a JSON Schema for the arguments. Small helpers make the schema fragments;
 * build_tool_catalogue first assembles the fragments that several places share, then nests them in
 * the tool entries. It reads no outside state, so each call gives the same content. The code only
 * describes: it runs no tool and checks no arguments, and many rules, such as defaults and ranges,
 * stand only in the description text.
 */
#include "mcp/catalogue.h"

#include <initializer_list>
#include <utility>

namespace veltrane::mcp {

namespace {

Json typed(const char* type) { return Json{{"type", type}}; }

Json described(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// A name in `required` is not checked against `properties`, so a misspelt one would demand an
// argument that the schema never describes. With an empty list the `required` key is left out and
// every property is optional. Unknown arguments are not forbidden either, as
// `additionalProperties` is not set.
Json object_schema(Json properties, std::initializer_list<const char*> required = {}) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required.size() > 0) {
        Json list = Json::array();
        for (const char* r : required) list.push_back(r);
        schema["required"] = std::move(list);
    }
    return schema;
}

// `inputSchema` is the key that MCP prescribes, capital letter included; clients look the schema
// up under it.
Json tool(const char* name, const char* description, Json schema) {
    return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// This text is the only place that says which fields go with which shape, since the schema of a
// mark requires nothing but `type`. A change to a shape or its fields has to be made both here and
// in `mark_schema`. The raw string lets the quotes stand unescaped.
constexpr const char* ANNOTATE_DESCRIPTION =
    R"~(Draw annotations on an image (by id) and, by default, upload the result. Returns the annotated preview (check it!), a NEW id for the annotated image, and the URL. Coordinates are pixels of the preview of `id`, from its top-left. Shapes ("type"): `callout` {target:{x,y,width,height}, text, side?} — box around target + short label with an arrow, auto-placed in a calm spot; best for pointing things out; text 1–4 words. `arrow` {from:[x,y], to:[x,y], label?} — tip at `to`. `line` {from:[x,y], to:[x,y]}. `box` {x,y,width,height, label?}. `ellipse` {x,y,width,height}. `highlight` {x,y,width,height} — translucent marker. `text` {x,y,text, size?} — a label; (x,y) is its top-left; size 1 = normal. `pen` {points:[[x,y],…]} — freehand. `step` {x,y, number?} — a numbered circle (1, 2, 3…) centred on (x,y); for step-by-step instructions; numbers count up automatically. `redact` {x,y,width,height} — pixelate private info. `blur` {x,y,width,height} — soft blur. `spotlight` {x,y,width,height} — dim everything except this area. Marks with a colour take optional `color` (red, green, blue, yellow, orange, purple, pink, black, white, #rrggbb); leave it out (recommended) and Veltrane picks one that contrasts with the background. Optional `size` multiplies thickness (arrow, line, box, ellipse, pen) or size (text, step): 1 = normal, 2 = bold.)~";

}  // namespace

Json build_tool_catalogue() {
    // All four sides are required: {x: 10, y: 20, width: 300} fails for want of a height. Zero and
    // negative sizes still pass, because no minimum is given.
    const Json rect_schema = object_schema(
        Json{{"x", typed("number")}, {"y", typed("number")}, {"width", typed("number")}, {"height", typed("number")}},
        {"x", "y", "width", "height"});
    // Exactly two numbers: [120, 45] passes, while [120] and [120, 45, 7] do not.
    const Json point_schema{{"type", "array"}, {"items", typed("number")}, {"minItems", 2}, {"maxItems", 2}};
    // Both fields are optional, so the schema also accepts neither or both; that one of them is
    // needed is said only in the descriptions. It is copied into two tools, so a change here
    // alters both.
    const Json image_ref_schema = object_schema(Json{
        {"id", described("string", R"~(image id, e.g. "s2")~")},
        {"path", described("string", "or an image file path")},
    });
    // The explicit empty object makes `properties` an object without members, which still is a
    // valid schema for a tool that takes nothing.
    const Json no_arguments = object_schema(Json::object());

    // These values have to match the shape names in ANNOTATE_DESCRIPTION: a shape listed only
    // there would be offered to the client but rejected by the schema.
    Json mark_type = typed("string");
    mark_type["enum"] = Json::array({"callout", "arrow", "line", "box", "ellipse", "highlight", "text", "pen", "step",
                                     "redact", "blur", "spotlight"});
    Json side = typed("string");
    side["enum"] = Json::array({"left", "right", "top", "bottom"});
    // There is no `minItems`, so an empty list of points satisfies the schema.
    Json points{{"type", "array"}, {"items", point_schema}};
    // One flat object serves all shapes, so it holds the union of their fields. A bare {"type":
    // "arrow"} therefore passes, although the description gives an arrow both `from` and `to`.
    // `mark_type`, `side` and `points` are moved from here and must not be used afterwards.
    const Json mark_schema = object_schema(
        Json{
            {"type", std::move(mark_type)},
            {"target", rect_schema},
            {"text", typed("string")},
            {"label", typed("string")},
            {"side", std::move(side)},
            {"from", point_schema},
            {"to", point_schema},
            {"points", std::move(points)},
            {"x", typed("number")},
            {"y", typed("number")},
            {"width", typed("number")},
            {"height", typed("number")},
            {"color", typed("string")},
            {"number", described("integer", "step number (default: next in order)")},
            {"size", described("number", "thickness or size multiplier, 1 = normal")},
        },
        {"type"});

    Json tools = Json::array();
    // Nothing is required, so a call without arguments is valid and means the main screen. The
    // 0–15 second limit is only text: a delay of 60 passes the schema.
    tools.push_back(tool(
        "take_screenshot",
        "Take a screenshot of the main screen, one window (e.g. the browser), or a specific monitor. Returns the image "
        "(look at it to decide what to mark) and an id. If the window isn't found, the error lists open windows.",
        object_schema(Json{
            {"window", described("string", R"~(Part of a window's title or app name, e.g. "chrome" or "cart". Works even if the window is covered.)~")},
            {"monitor", described("integer", "Monitor number from list_monitors (default: main screen).")},
            {"delay_seconds", described("number", "Wait first (0–15 s), e.g. so the user can open a menu or drawer.")},
        })));
    tools.push_back(tool("list_windows",
                         "List visible windows (app — title), front-most first, to pick one for take_screenshot.",
                         no_arguments));
    tools.push_back(
        tool("list_monitors", "List connected monitors with their number, size and position.", no_arguments));
    tools.push_back(tool("open_image",
                         "Load an existing image file (PNG/JPEG/…) so it can be cropped, annotated, uploaded, saved "
                         "or copied. Returns the image and an id.",
                         object_schema(Json{{"path", described("string", "Absolute path of the image file.")}},
                                       {"path"})));
    tools.push_back(tool("list_images",
                         "List the images (ids) in this session: screenshots, crops and annotated versions.",
                         no_arguments));
    // The rectangle's fields sit beside `id` at the top level, so `rect_schema`, which describes a
    // nested object, can't be used here.
    tools.push_back(tool("crop",
                         "Cut out part of an image (coordinates on its preview). Returns a NEW id with the cropped "
                         "image — useful to focus on one area before annotating.",
                         object_schema(Json{{"id", typed("string")},
                                            {"x", typed("number")},
                                            {"y", typed("number")},
                                            {"width", typed("number")},
                                            {"height", typed("number")}},
                                       {"id", "x", "y", "width", "height"})));
    Json annotations{{"type", "array"}, {"items", mark_schema}};
    // The defaults are stated in words, not with the schema's `default` keyword, so a change of
    // default means editing these descriptions too. An empty `annotations` list satisfies the
    // schema, though the key itself must be present.
    tools.push_back(tool(
        "annotate", ANNOTATE_DESCRIPTION,
        object_schema(
            Json{
                {"id", described("string", "id from take_screenshot, open_image or crop")},
                {"annotations", std::move(annotations)},
                {"upload", described("boolean",
                                     "Upload and return a short link (default true). Goes to the user's Veltrane "
                                     "account if signed in, else a quick link deleted after 3 days.")},
                {"save", described("boolean", "Also save a PNG to the user's screenshots folder (default false).")},
                {"copy", described("boolean", "Also copy the image to the clipboard (default false).")},
            },
            {"id", "annotations"})));
    tools.push_back(tool("upload",
                         "Upload an image (by id or path) and return its short public link: kept in the user's "
                         "Veltrane account if signed in, otherwise a quick link deleted after 3 days.",
                         image_ref_schema));
    // `path` changes its meaning with `id`: {id: "s2", path: …} names the destination, {path: …}
    // alone names the source. That is why this tool has its own schema instead of
    // `image_ref_schema`. The raw string matters as well: in an ordinary literal the `\n` of
    // `\name.png` would become a line break.
    tools.push_back(tool(
        "save",
        "Save an image (by id or path) as a PNG. Default: the user's screenshots folder (Settings → Saving). Give "
        "`path` ending in .png together with `id` to save somewhere specific.",
        object_schema(Json{
            {"id", typed("string")},
            {"path", described("string", R"~(With `id`: where to save (…\name.png). Without `id`: an image file to copy into the screenshots folder.)~")},
        })));
    tools.push_back(tool(
        "copy_to_clipboard",
        "Copy an image (by id or path) to the clipboard so the user can paste it into Slack, email, docs…",
        image_ref_schema));
    tools.push_back(tool("get_settings",
                         "Read Veltrane's settings: whether a Veltrane account is signed in, shortcuts, after-upload "
                         "options, save folder, start-with-Windows.",
                         no_arguments));
    // No field is required, so a call can carry a single setting, and a key that is left out means
    // no change to it.
    tools.push_back(tool(
        "update_settings",
        "Change Veltrane settings. Only pass what should change. Credentials can't be set here — the user enters "
        "those in the tray's Settings window.",
        object_schema(Json{
            {"capture_shortcut", described("string", R"~(e.g. "PrintScreen" or "Ctrl+Shift+S")~")},
            {"alternate_shortcut", described("string", R"~("" to remove)~")},
            {"copy_link", described("boolean", "copy the link after uploading")},
            {"open_in_browser", described("boolean", "open the link after uploading")},
            {"also_save", described("boolean", "keep a PNG on disk when uploading")},
            {"save_folder", described("string", R"~(folder for saved screenshots ("" = Pictures\Veltrane))~")},
            {"start_with_windows", typed("boolean")},
        })));
    return tools;
}

}  // namespace veltrane::mcp
