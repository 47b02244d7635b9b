// WebSocket peer of the live-session tests, on 127.0.0.1.
//   node ws_server.cjs <path of the ws package> <port> <log file> [<cert.pem> <key.pem>]
// With a certificate it serves wss, else ws. Every message is echoed as it
// came (text as text, binary as binary) except these text commands:
//   "headers"        answers with the handshake's headers as JSON
//   "close"          closes with status 4001 and reason "bye"
//   "break"          drops the TCP connection without a close frame
//   "kill NAME"      drops the connection whose handshake had "x-name: NAME"
//   "burst N SIZE"   sends N text messages "<index>:" padded to SIZE bytes,
//                    framed beforehand and written at once
//   "prepare N SIZE" frames such a burst and answers "ready"; "fire" sends it
//   "binary HEX"     sends the bytes HEX spells as one binary message
//   "prepare-large SIZE text|binary"
//                    frames one message of SIZE bytes and answers "ready";
//                    "fire" sends it
// When a client's close frame arrives, "close <code>" is appended to the log
// (1005 stands for a frame without a status code).
const [, , wsPath, portText, logPath, certPath, keyPath] = process.argv;
const fs = require('node:fs');
const { WebSocketServer, Sender } = require(wsPath);

// N text messages as one buffer of ready frames, so the peer can send them
// faster than a client reads them.
function framedBurst(count, size) {
  const frames = [];
  for (let i = 0; i < count; ++i) {
    const payload = Buffer.from(`${i}:`.padEnd(size, 'x'));
    frames.push(...Sender.frame(payload, { fin: true, rsv1: false, opcode: 1, mask: false, readOnly: true }));
  }
  return Buffer.concat(frames);
}

const named = new Map();
let server;
if (certPath) {
  const https = require('node:https');
  server = https.createServer({ cert: fs.readFileSync(certPath), key: fs.readFileSync(keyPath) });
} else {
  server = require('node:http').createServer();
}
const wss = new WebSocketServer({ server });

wss.on('connection', (socket, request) => {
  const name = request.headers['x-name'];
  if (name) named.set(name, socket);
  socket.on('close', (code) => fs.appendFileSync(logPath, `close ${code}\n`));
  socket.on('error', () => {});
  socket.on('message', (data, isBinary) => {
    const text = isBinary ? null : data.toString();
    if (text === 'headers') return socket.send(JSON.stringify(request.headers));
    if (text === 'close') return socket.close(4001, 'bye');
    if (text === 'break') return socket.terminate();
    if (text && text.startsWith('kill ')) {
      const victim = named.get(text.slice(5));
      if (victim) victim.terminate();
      return;
    }
    if (text && (text.startsWith('burst ') || text.startsWith('prepare '))) {
      const [command, countText, sizeText] = text.split(' ');
      const frames = framedBurst(Number(countText), Number(sizeText));
      if (command === 'burst') return socket._socket.write(frames);
      socket.prepared = frames;
      return socket.send('ready');
    }
    if (text && text.startsWith('prepare-large ')) {
      const [, sizeText, kind] = text.split(' ');
      const payload = Buffer.alloc(Number(sizeText), kind === 'binary' ? 0xa7 : 0x78);
      const frames = Sender.frame(payload, { fin: true, rsv1: false, opcode: kind === 'binary' ? 2 : 1, mask: false, readOnly: true });
      socket.prepared = Buffer.concat(frames);
      return socket.send('ready');
    }
    if (text === 'fire') return socket._socket.write(socket.prepared);
    if (text && text.startsWith('binary ')) return socket.send(Buffer.from(text.slice(7), 'hex'), { binary: true });
    socket.send(data, { binary: isBinary });
  });
});

server.listen(Number(portText), '127.0.0.1');
process.on('SIGTERM', () => process.exit(0));
