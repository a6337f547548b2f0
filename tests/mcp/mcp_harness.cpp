/*
 * Drives the built server as a client would: tool calls go in as one JSON-RPC request per line,
 * and the output lines are parsed back into results. Each run is a new process, so image ids last
 * for one batch, while files under the harness's HOME carry over to the next.
 */
#include "mcp/mcp_harness.h"

#include <sstream>
#include <stdexcept>

namespace veltrane::testing {

std::vector<mcp::Json> ServerRun::replies() const {
    std::vector<mcp::Json> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) list.push_back(mcp::Json::parse(line));
    return list;
}

McpHarness::McpHarness() = default;

ServerRun McpHarness::run(const std::string& input) const {
    SpawnOptions options;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    options.env = {"HOME=" + home().string(), "VELTRANE_CONFIG=" + config().string()};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.cwd = home().string();
    auto r = run_capture({VELTRANE_BINARY_DIR "/bin/veltrane-mcp"}, input, options);
    if (!r) throw std::runtime_error(r.error().full());
    return ServerRun{r->status, r->out, r->err};
}

mcp::Json tools_call(int id, const std::string& name, const mcp::Json& arguments) {
    return mcp::Json{{"jsonrpc", "2.0"},
                     {"id", id},
                     {"method", "tools/call"},
                     {"params", mcp::Json{{"name", name}, {"arguments", arguments}}}};
}

std::vector<mcp::Json> McpHarness::call_tools(const std::vector<std::pair<std::string, mcp::Json>>& calls) const {
    std::string input;
    // dump() escapes line breaks inside strings, so the added newline is the only one in a
    // request.
    for (std::size_t i = 0; i < calls.size(); ++i) input += tools_call(int(i), calls[i].first, calls[i].second).dump() + "\n";
    ServerRun run_result = run(input);
    std::vector<mcp::Json> results;
    // Results follow the order of the reply lines. A reply with an error in place of a result
    // throws here, while one that never came shows in the count below.
    for (const auto& reply : run_result.replies()) results.push_back(reply.at("result"));
    if (results.size() != calls.size()) throw std::runtime_error("missing replies; stderr: " + run_result.err);
    return results;
}

std::string result_text(const mcp::Json& result) {
    std::string text;
    for (const auto& item : result.at("content")) {
        if (item.at("type") != "text") continue;
        if (!text.empty()) text += "\n--\n";
        text += item.at("text").get<std::string>();
    }
    return text;
}

}  // namespace veltrane::testing
