/*
 * Fixes the tool list that clients receive: names in order, sizes of the descriptions, and the
 * exact JSON of selected schemas. The tests build the catalogue afresh and reach into it through
 * tool(). Most descriptions are checked by length only, so an edit that changes the byte count
 * must be matched here, while one of equal length can pass unnoticed.
 */
#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "mcp/json.h"

using veltrane::mcp::build_tool_catalogue;
using veltrane::mcp::Json;
using veltrane::mcp::write_json;

namespace {

// Returns a reference into `tools`, so the array must outlive the result; the tests keep it in a
// local. An unknown name throws and so fails the test with that name in the message.
const Json& tool(const Json& tools, const std::string& name) {
    for (const auto& t : tools)
        if (t["name"] == name) return t;
    throw std::runtime_error("no tool " + name);
}

TEST(Catalogue, NamesAndDescriptionSizesInOrder) {
    const Json tools = build_tool_catalogue();
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"take_screenshot", 213}, {"list_windows", 88}, {"list_monitors", 61}, {"open_image", 131},
        {"list_images", 81},      {"crop", 145},        {"annotate", 1365},    {"upload", 160},
        {"save", 175},            {"copy_to_clipboard", 98}, {"get_settings", 132}, {"update_settings", 142}};
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tools[i]["name"], expected[i].first);
        // Sizes are UTF-8 bytes, not characters. The list_windows text has 86 characters, but its
        // dash takes three bytes, which gives 88.
        EXPECT_EQ(tools[i]["description"].get<std::string>().size(), expected[i].second) << expected[i].first;
    }
    // A second build must serialize to the same bytes, so the list can't vary from one call to the
    // next.
    EXPECT_EQ(write_json(build_tool_catalogue()), write_json(tools));
}

TEST(Catalogue, PropertyDescriptionSizes) {
    const Json tools = build_tool_catalogue();
    struct Case {
        const char* tool;
        const char* property;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"take_screenshot", "window", 99}, {"take_screenshot", "monitor", 57}, {"take_screenshot", "delay_seconds", 66},
        {"open_image", "path", 32},        {"annotate", "id", 43},             {"annotate", "upload", 136},
        {"annotate", "save", 65},          {"annotate", "copy", 53},           {"upload", "id", 19},
        {"upload", "path", 21},            {"save", "path", 105},              {"update_settings", "capture_shortcut", 36},
        {"update_settings", "alternate_shortcut", 12}, {"update_settings", "copy_link", 29},
        {"update_settings", "open_in_browser", 29},    {"update_settings", "also_save", 33},
        {"update_settings", "save_folder", 53},
    };
    for (const Case& c : cases) {
        const Json& p = tool(tools, c.tool)["inputSchema"]["properties"][c.property];
        EXPECT_EQ(p["description"].get<std::string>().size(), c.bytes) << c.tool << "." << c.property;
    }
    const Json& mark = tool(tools, "annotate")["inputSchema"]["properties"]["annotations"]["items"];
    // One flat set of 15 properties serves all twelve kinds of shape, so adding a field for a
    // single kind changes this count.
    EXPECT_EQ(mark["properties"].size(), 15u);
    EXPECT_EQ(mark["properties"]["number"]["description"].get<std::string>().size(), 36u);
    EXPECT_EQ(mark["properties"]["size"]["description"].get<std::string>().size(), 40u);
}

// The writer puts object keys in alphabetical order, hence `description`, `inputSchema`, `name` in
// the expected strings. Arrays such as `required` and `enum` keep the order they were built in.
TEST(Catalogue, WireForm) {
    const Json tools = build_tool_catalogue();
    EXPECT_EQ(write_json(tool(tools, "list_windows")),
              R"({"description":"List visible windows (app — title), front-most first, to pick one for take_screenshot.","inputSchema":{"properties":{},"type":"object"},"name":"list_windows"})");
    const Json& mark = tool(tools, "annotate")["inputSchema"]["properties"]["annotations"]["items"];
    // A point is an array of exactly two numbers. The same text is reused below as the element
    // schema of the pen's `points`.
    const std::string point = R"({"items":{"type":"number"},"maxItems":2,"minItems":2,"type":"array"})";
    EXPECT_EQ(write_json(mark["properties"]["from"]), point);
    EXPECT_EQ(write_json(mark["properties"]["points"]), R"({"items":)" + point + R"(,"type":"array"})");
    EXPECT_EQ(write_json(mark["properties"]["target"]),
              R"({"properties":{"height":{"type":"number"},"width":{"type":"number"},"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y","width","height"],"type":"object"})");
    EXPECT_EQ(write_json(mark["properties"]["type"]["enum"]),
              R"(["callout","arrow","line","box","ellipse","highlight","text","pen","step","redact","blur","spotlight"])");
    EXPECT_EQ(write_json(tool(tools, "upload")["inputSchema"]),
              R"({"properties":{"id":{"description":"image id, e.g. \"s2\"","type":"string"},"path":{"description":"or an image file path","type":"string"}},"type":"object"})");
    // Both tools pick an image the same way, so the literal above covers this schema too.
    EXPECT_EQ(tool(tools, "copy_to_clipboard")["inputSchema"], tool(tools, "upload")["inputSchema"]);
    EXPECT_EQ(write_json(tool(tools, "save")["inputSchema"]["properties"]["id"]), R"({"type":"string"})");
    // The search runs over serialized JSON, where the folder's backslash is doubled. The `~`
    // delimiter is needed because the text contains `)"`, which would end a plain raw string.
    EXPECT_TRUE(write_json(tools).find(R"~(Pictures\\Veltrane)")~") != std::string::npos);
    EXPECT_EQ(write_json(tool(tools, "crop")["inputSchema"]["required"]), R"(["id","x","y","width","height"])");
    EXPECT_EQ(write_json(tool(tools, "annotate")["inputSchema"]["required"]), R"(["id","annotations"])");
    EXPECT_EQ(write_json(tool(tools, "open_image")["inputSchema"]["required"]), R"(["path"])");

    // Only "monitor" and a step's "number" are integers.
    std::vector<std::string> integers;
    // A lambda can't name itself, so it is handed in as `self`. `key` is the name under which `v`
    // was found, and array elements inherit the key of their array.
    auto walk = [&](auto&& self, const Json& v, const std::string& key) -> void {
        if (v.is_object()) {
            // An annotation also has a property called `type`, whose value is an object; comparing
            // that with the string gives false, so it isn't counted.
            if (v.contains("type") && v["type"] == "integer") integers.push_back(key);
            for (auto it = v.begin(); it != v.end(); ++it) self(self, it.value(), it.key());
        } else if (v.is_array()) {
            for (const auto& e : v) self(self, e, key);
        }
    };
    walk(walk, tools, "");
    // The order is that of the walk: take_screenshot, which has `monitor`, stands before annotate,
    // which has `number`.
    EXPECT_EQ(integers, (std::vector<std::string>{"monitor", "number"}));
}

}  // namespace
