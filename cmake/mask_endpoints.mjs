// Writes the endpoint table as masked bytes: byte i of a value is XOR-ed with keystream(i), which
// depends only on the position (the same function as endpoints::keystream).
// Usage: node mask_endpoints.mjs <endpoints.json> <out.cpp>
import { readFileSync, writeFileSync, renameSync } from "node:fs";

const KEYS = ["edge", "api", "app", "people", "qzApi", "qzEpg", "denyHeader", "site", "minVersion", "updateFeed"];
const [input, output] = process.argv.slice(2);
const table = JSON.parse(readFileSync(input, "utf8"));
const keystream = (i) => ((i * 0x9e + 0x3b) ^ ((i >>> 3) * 0x55) ^ 0xa7) & 0xff;

const rows = KEYS.map((key) => {
  const value = table[key];
  if (typeof value !== "string") throw new Error(`endpoint "${key}" missing in ${input}`);
  const bytes = [...Buffer.from(value, "utf8")].map((b, i) => b ^ keystream(i));
  return `    {${JSON.stringify(key)}, masked_${key}},`;
});
const arrays = KEYS.map((key) => {
  const bytes = [...Buffer.from(table[key], "utf8")].map((b, i) => "0x" + (b ^ keystream(i)).toString(16).padStart(2, "0"));
  return `constexpr std::uint8_t masked_${key}_data[] = {${bytes.join(", ")}${bytes.length ? "" : "0"}};\n` +
    `constexpr std::span<const std::uint8_t> masked_${key}{masked_${key}_data, ${bytes.length}};`;
});
const cpp = `// Generated from ${input.split("/").pop()}; do not edit.
#include "endpoints/endpoints.hpp"

namespace endpoints {
namespace {
${arrays.join("\n")}
constexpr StoredValue stored[] = {
${rows.join("\n")}
};
}  // namespace
std::span<const StoredValue> stored_values() { return stored; }
}  // namespace endpoints
`;
writeFileSync(output + ".tmp", cpp);
renameSync(output + ".tmp", output);
