// Reference tools for the importer tests, run with the test peers' packages:
//   node postman_peer.js convert <OpenAPI document>   a Postman 2.1 collection on standard output
//   node postman_peer.js count <collection>           {"requests": n, "folders": n} as the Postman SDK reads it
'use strict';

const fs = require('fs');
const path = require('path');

const peers = path.join(process.env.QUOLL_SOURCE_DIR || path.join(__dirname, '..', '..'), 'tests', 'peers', 'node_modules');
const load = (name) => require(path.join(peers, name));

function convert(file) {
  const converter = load('openapi-to-postmanv2');
  const text = fs.readFileSync(file, 'utf8');
  converter.convert({ type: 'string', data: text }, {}, (error, result) => {
    if (error || !result.result) {
      console.error(error ? error.message : result.reason);
      process.exit(1);
    }
    process.stdout.write(JSON.stringify(result.output[0].data));
  });
}

function count(file) {
  const { Collection, ItemGroup } = load('postman-collection');
  const collection = new Collection(JSON.parse(fs.readFileSync(file, 'utf8')));
  let requests = 0;
  let folders = 0;
  collection.forEachItem(() => { requests += 1; });
  collection.forEachItemGroup(() => { folders += 1; });
  process.stdout.write(JSON.stringify({ requests, folders }));
}

const [command, file] = process.argv.slice(2);
if (command === 'convert') convert(file);
else if (command === 'count') count(file);
else {
  console.error('usage: postman_peer.js convert|count FILE');
  process.exit(2);
}
