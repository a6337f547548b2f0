// Drives veltrane-mcp with the MCP TypeScript SDK client over stdio: initialize, list the tools,
// call every tool, and check each reply against the SDK's own result schemas.
// Usage: node sdk_client_test.mjs PATH/TO/veltrane-mcp   (needs an X display for the screen tools)
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema, ListToolsResultSchema } from "@modelcontextprotocol/sdk/types.js";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

const binary = process.argv[2];
if (!binary) throw new Error("usage: node sdk_client_test.mjs PATH/TO/veltrane-mcp");

// A stand-in for the service's image endpoint, on the loopback address only.
const service = createServer((req, res) => {
  let size = 0;
  req.on("data", (chunk) => (size += chunk.length));
  req.on("end", () => {
    if (req.method !== "POST" || req.url !== "/api/images" || size === 0) {
      res.writeHead(404, { "content-type": "application/json" });
      return res.end('{"message":"not here"}');
    }
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ url: `http://127.0.0.1:${service.address().port}/q/1`, quick: true }));
  });
});
await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));

const home = mkdtempSync(join(tmpdir(), "veltrane-sdk-"));
let passed = 0;
let failed = 0;
const check = async (name, body) => {
  try {
    await body();
    passed++;
  } catch (e) {
    failed++;
    console.error(`FAILED ${name}: ${e.stack || e}`);
  }
};

const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: {
    ...process.env,
    HOME: home,
    VELTRANE_CONFIG: join(home, "config.toml"),
    VELTRANE_SERVER: `http://127.0.0.1:${service.address().port}`,
  },
  stderr: "inherit",
});
const client = new Client({ name: "veltrane-sdk-test", version: "1.0.0" });

try {
  await client.connect(transport);
  await check("initialize", async () => {
    assert.equal(client.getServerVersion().name, "veltrane");
    assert.equal(client.getServerVersion().version, "0.1.7");
    assert.ok(client.getServerCapabilities().tools);
    assert.match(client.getInstructions(), /^Veltrane takes screenshots/);
  });

  await check("tools/list", async () => {
    const listed = await client.listTools();
    ListToolsResultSchema.parse(listed);
    assert.deepEqual(
      listed.tools.map((t) => t.name),
      ["take_screenshot", "list_windows", "list_monitors", "open_image", "list_images", "crop", "annotate",
       "upload", "save", "copy_to_clipboard", "get_settings", "update_settings"],
    );
  });

  await client.ping();

  const call = async (name, args, { error = false } = {}) => {
    const result = await client.callTool({ name, arguments: args }, CallToolResultSchema);
    CallToolResultSchema.parse(result);
    const texts = result.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");
    assert.equal(result.isError, error, `${name}: ${texts}`);
    for (const item of result.content.filter((c) => c.type === "image")) {
      assert.equal(item.mimeType, "image/jpeg");
      assert.equal(Buffer.from(item.data, "base64").subarray(0, 3).toString("hex"), "ffd8ff");
    }
    return { result, texts };
  };

  let screenshotPath = "";
  const steps = [
    ["take_screenshot", {}, ({ result, texts }) => {
      assert.deepEqual(result.content.map((c) => c.type), ["image", "text"]);
      assert.match(texts, /^Screenshot id: s1\n/);
      screenshotPath = texts.match(/saved at (.*)$/)[1];
    }],
    ["list_windows", {}, ({ texts }) => assert.match(texts, /^Visible windows, front-most first/)],
    ["list_monitors", {}, ({ texts }) => assert.match(texts, /^Monitors .*\n#0 \(main\) /)],
    ["open_image", () => ({ path: screenshotPath }), ({ texts }) => assert.match(texts, /^Image id: s2\n/)],
    ["list_images", {}, ({ texts }) => assert.match(texts, /^s1: .*\ns2: /)],
    ["crop", { id: "s1", x: 10, y: 10, width: 200, height: 100 }, ({ texts }) => assert.match(texts, /^Cropped image id: s3/)],
    ["annotate", { id: "s3", annotations: [{ type: "callout", target: { x: 5, y: 5, width: 50, height: 20 }, text: "Here" }] },
      ({ result, texts }) => {
        assert.equal(result.content.length, 3);
        assert.match(texts, /URL: http:\/\/127\.0\.0\.1:\d+\/q\/1 \(quick link: public/);
      }],
    ["upload", { id: "s1" }, ({ texts }) => assert.match(texts, /^URL: /)],
    ["save", () => ({ id: "s1", path: join(home, "out", "saved.png") }), () => assert.ok(existsSync(join(home, "out", "saved.png")))],
    ["copy_to_clipboard", { id: "s3" }, ({ texts }) => assert.match(texts, /^Copied the image/)],
    ["get_settings", {}, ({ texts }) => assert.equal(JSON.parse(texts).account.signed_in, false)],
    ["update_settings", { copy_link: false }, ({ texts }) => assert.match(texts, /copy_link = false$/)],
  ];
  for (const [name, args, expect] of steps) {
    await check(name, async () => expect(await call(name, typeof args === "function" ? args() : args)));
  }
  await check("tool errors", async () => {
    const { texts } = await call("crop", {}, { error: true });
    assert.equal(texts, "`id` is required");
    const unknown = await call("nope", {}, { error: true });
    assert.equal(unknown.texts, "unknown tool: nope");
  });
} finally {
  await client.close();
  service.close();
  rmSync(home, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
