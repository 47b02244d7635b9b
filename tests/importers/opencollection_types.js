// Checks hand-written OpenCollection fixtures against the published
// TypeScript shapes of the format: every YAML file under the folder given is
// read, typed by its role (collection, folder description, environment,
// item) and compiled with the TypeScript compiler; any mismatch, including a
// key the shapes do not know, fails with the compiler's messages.
//
//   node opencollection_types.js <folder>

'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const peers = path.join(__dirname, '..', 'peers', 'node_modules');
const ts = require(path.join(peers, 'typescript'));
const yaml = require(path.join(peers, 'js-yaml'));

function yamlFiles(folder) {
    const out = [];
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        if (entry.isDirectory())
            out.push(...yamlFiles(full));
        else if (/\.ya?ml$/i.test(entry.name))
            out.push(full);
    }
    return out.sort();
}

function typeOf(file, document) {
    const name = path.basename(file).toLowerCase();
    if (name === 'opencollection.yml' || name === 'opencollection.yaml')
        return 'OpenCollection';
    if (name === 'folder.yml' || name === 'folder.yaml')
        return 'Folder';
    if (path.basename(path.dirname(file)) === 'environments')
        return 'Environment';
    if (document && typeof document === 'object' && ('items' in document || 'opencollection' in document))
        return 'OpenCollection';
    return 'Item';
}

const root = process.argv[2];
if (!root) {
    console.error('usage: node opencollection_types.js <folder>');
    process.exit(2);
}

const lines = [
    "import type { OpenCollection } from '@opencollection/types';",
    "import type { Folder, Item } from '@opencollection/types/collection/item';",
    "import type { Environment } from '@opencollection/types/config/environments';",
];
const files = yamlFiles(root);
files.forEach((file, i) => {
    const document = yaml.load(fs.readFileSync(file, 'utf8'));
    lines.push(`// ${path.relative(root, file)}`);
    lines.push(`export const fixture${i}: ${typeOf(file, document)} = ${JSON.stringify(document, null, 2)};`);
});

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quoll-opencollection-types-'));
try {
    fs.symlinkSync(peers, path.join(work, 'node_modules'), 'dir');
    const source = path.join(work, 'fixtures.ts');
    fs.writeFileSync(source, lines.join('\n') + '\n');
    const program = ts.createProgram([source], {
        strict: true,
        noEmit: true,
        target: ts.ScriptTarget.ES2022,
        module: ts.ModuleKind.ESNext,
        moduleResolution: ts.ModuleResolutionKind.Bundler,
        types: [],
    });
    const diagnostics = ts.getPreEmitDiagnostics(program);
    if (diagnostics.length) {
        console.error(ts.formatDiagnostics(diagnostics, {
            getCanonicalFileName: (name) => name,
            getCurrentDirectory: () => work,
            getNewLine: () => '\n',
        }));
        console.error(lines.join('\n'));
        process.exit(1);
    }
    console.log(`${files.length} fixtures match the OpenCollection shapes`);
} finally {
    fs.rmSync(work, { recursive: true, force: true });
}
