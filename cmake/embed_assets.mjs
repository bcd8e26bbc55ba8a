// Packs a built site into the binary: every file brotli-compressed into one blob, plus a C++
// table of (path, MIME type, offset, size, raw size). Usage: node embed_assets.mjs <dist> <out-dir>
import { readdirSync, readFileSync, statSync, writeFileSync, mkdirSync, renameSync } from "node:fs";
import { join, relative, extname } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { createHash } from "node:crypto";

const [dist, outDir] = process.argv.slice(2);
if (!dist || !outDir) {
  console.error("usage: embed_assets.mjs <dist> <out-dir>");
  process.exit(2);
}

const MIME = {
  ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
  ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg", ".webp": "image/webp", ".gif": "image/gif", ".ico": "image/x-icon",
  ".woff2": "font/woff2", ".woff": "font/woff", ".ttf": "font/ttf", ".otf": "font/otf",
  ".mp3": "audio/mpeg", ".ogg": "audio/ogg", ".wav": "audio/wav", ".txt": "text/plain",
  ".wasm": "application/wasm", ".map": "application/json", ".xml": "application/xml",
  ".webmanifest": "application/manifest+json",
};

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

const files = walk(dist);
const chunks = [];
const rows = [];
let offset = 0;
for (const file of files) {
  const raw = readFileSync(file);
  const packed = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 9, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  });
  const path = "/" + relative(dist, file).split("\\").join("/");
  const type = MIME[extname(file).toLowerCase()] ?? "application/octet-stream";
  rows.push(`    {${JSON.stringify(path)}, ${JSON.stringify(type)}, ${offset}u, ${packed.length}u, ${raw.length}u},`);
  chunks.push(packed);
  offset += packed.length;
}

mkdirSync(outDir, { recursive: true });
const blobPath = join(outDir, "assets.bin");
const tablePath = join(outDir, "assets_table.cpp");
const blob = Buffer.concat(chunks);
writeFileSync(blobPath + ".tmp", blob);
renameSync(blobPath + ".tmp", blobPath);
// The digest is part of the assembled object, so a compiler cache sees every change of the blob.
const digest = createHash("sha256").update(blob).digest("hex");
const asm = `    .section .rodata
    .global plim_assets_blob
    .global plim_assets_blob_end
    .global plim_assets_digest
plim_assets_digest:
    .ascii "${digest}"
    .balign 16
plim_assets_blob:
    .incbin "${blobPath}"
plim_assets_blob_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
`;
writeFileSync(join(outDir, "assets_blob.S.tmp"), asm);
renameSync(join(outDir, "assets_blob.S.tmp"), join(outDir, "assets_blob.S"));
const cpp = `// Generated from the web build; do not edit.
#include "shell/assets.hpp"

extern "C" const char plim_assets_blob[];
extern "C" const char plim_assets_blob_end[];

namespace shell::assets {
namespace {
constexpr Asset entries[] = {
${rows.join("\n")}
};
}  // namespace
std::span<const Asset> table() { return entries; }
std::string_view blob() {
    return std::string_view(plim_assets_blob, static_cast<std::size_t>(plim_assets_blob_end - plim_assets_blob));
}
}  // namespace shell::assets
`;
writeFileSync(tablePath + ".tmp", cpp);
renameSync(tablePath + ".tmp", tablePath);
console.log(`embedded ${files.length} files, ${offset} bytes compressed`);
