#pragma once
// Runs the built veltrane-mcp as a child with a temporary HOME and settings file.
#include <string>
#include <vector>

#include "base/process.h"
#include "fixture/fixture_server.h"
#include "mcp/json.h"

namespace veltrane::testing {

struct ServerRun {
    int status = -1;
    std::string out;
    std::string err;
    // The reply lines, parsed.
    std::vector<mcp::Json> replies() const;
};

class McpHarness {
public:
    McpHarness();
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path config() const { return home() / "config.toml"; }
    std::filesystem::path session_dir() const { return home() / "Library/Application Support/Veltrane/mcp"; }
    // Extra "NAME=value" entries for the child.
    std::vector<std::string> env;

    // Feeds the bytes to the server's standard input and waits for it to end.
    ServerRun run(const std::string& input) const;
    // Runs one "tools/call" per entry (name, arguments) and returns the results in order.
    std::vector<mcp::Json> call_tools(const std::vector<std::pair<std::string, mcp::Json>>& calls) const;

private:
    TempDir home_;
};

// The text of each content item of a tool result, and whether it is an error.
std::string result_text(const mcp::Json& result);
mcp::Json tools_call(int id, const std::string& name, const mcp::Json& arguments);

}  // namespace veltrane::testing
