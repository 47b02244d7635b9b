#!/usr/bin/env node
// Turns a built front-end folder into a C++ source with the embedded file
// table: each file as one brotli stream (22-bit window), the SHA-256 hash
// source of every .js file, and of every inline <script> of each HTML page,
// taken over the element's text exactly as written.
//
//   embed-assets.mjs <front-end folder> <output .cpp> <function name>
//
// The function returns `const quoll::context::AssetTable&`.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [folder, output, functionName] = process.argv.slice(2);
if (!folder || !output || !functionName) {
  console.error('usage: embed-assets.mjs <front-end folder> <output .cpp> <function name>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const hashSource = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// Inline scripts: <script> elements without a src attribute.
function inlineScripts(html) {
  const found = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const match of html.matchAll(pattern)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    found.push(match[2]);
  }
  return found;
}

const files = walk(folder)
  .map((path) => ({ path: '/' + relative(folder, path).split(sep).join('/'), bytes: readFileSync(path) }))
  .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));

const cString = (text) => JSON.stringify(text);
// Octal escapes are always three digits, so no following byte can extend one.
function cBytes(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    if (i % 64 === 0) out += (i ? '"\n    "' : '"');
    out += '\\' + bytes[i].toString(8).padStart(3, '0');
  }
  return (out || '"') + '"';
}

let source = `// Generated from the front-end folder by scripts/embed-assets.mjs; do not edit.
#include "context/asset_table.h"

namespace {

using quoll::context::AssetEntry;
using quoll::context::PageHashes;
using quoll::context::ScriptHash;

`;
const entries = [];
const scriptHashes = [];
const pages = [];
files.forEach((file, index) => {
  const compressed = brotliCompressSync(file.bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: file.bytes.length,
    },
  });
  source += `constexpr char DATA_${index}[] = ${cBytes(compressed)};\n`;
  entries.push(`    { ${cString(file.path)}, { reinterpret_cast<const unsigned char*>(DATA_${index}), ${compressed.length} } },`);
  if (file.path.endsWith('.js')) scriptHashes.push(hashSource(file.bytes));
  if (file.path.endsWith('.html')) {
    const hashes = inlineScripts(file.bytes.toString('utf8')).map((text) => hashSource(Buffer.from(text, 'utf8')));
    if (hashes.length) pages.push({ path: file.path, hashes, index });
  }
});

const hashList = (list) => list.map((h) => `    { ScriptHash::Kind::Script, ${cString(h)} },`).join('\n');
source += `
const AssetEntry ENTRIES[] = {
${entries.join('\n')}
};

const ScriptHash SCRIPT_HASHES[${Math.max(scriptHashes.length, 1)}] = {
${hashList(scriptHashes)}
};
`;
for (const page of pages) {
  source += `\nconst ScriptHash PAGE_HASHES_${page.index}[] = {\n${hashList(page.hashes)}\n};\n`;
}
const nameParts = functionName.split('::');
const bareName = nameParts.pop();
source += `
const PageHashes PAGES[${Math.max(pages.length, 1)}] = {
${pages.map((p) => `    { ${cString(p.path)}, PAGE_HASHES_${p.index} },`).join('\n')}
};

}

namespace ${nameParts.join('::')} {
const quoll::context::AssetTable& ${bareName}();
}

const quoll::context::AssetTable& ${functionName}()
{
    static const quoll::context::AssetTable table { ENTRIES, { SCRIPT_HASHES, ${scriptHashes.length} }, { PAGES, ${pages.length} } };
    return table;
}
`;
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, source);
