// gRPC peer of the live-session tests, on 127.0.0.1.
//   node grpc_server.cjs <node_modules> <port> <protos folder> <reflection> [<cert> <key> [<client CA>]]
// <reflection> is "both" (v1 and v1alpha), "v1alpha" or "none". With a
// certificate it serves TLS; with a client CA it also requires a client
// certificate signed by it. It serves routeguide.RouteGuide and
// quoll.probe.Probe from the folder's .proto files:
//   GetFeature    answers with a feature named after the point
//   ListFeatures  streams (hi.latitude - lo.latitude) small features
//   RecordRoute   counts the points it was sent
//   RouteChat     echoes every note as it comes
//   Echo          answers with the request's text, the request metadata
//                 and a payload of payloadBytes bytes, or fails with the
//                 status code `status` and the text as its message; the
//                 text "hold" gets no answer until the client gives up
//   Repeat        streams `count` replies, then fails like Echo or ends
//   Collect       joins the texts it was sent
//   Chat          holds every message until the request stream ends, then
//                 answers each in order
const [, , modules, portText, protos, reflection, certPath, keyPath, clientCaPath] = process.argv;
const fs = require('node:fs');
const grpc = require(`${modules}/@grpc/grpc-js`);
const protoLoader = require(`${modules}/@grpc/proto-loader`);

const definition = protoLoader.loadSync(['routeguide/route_guide.proto', 'probe/probe.proto'], {
  includeDirs: [protos], longs: String, enums: String, defaults: true, oneofs: true,
});
const loaded = grpc.loadPackageDefinition(definition);
const server = new grpc.Server();

function metadataOf(call) {
  const out = {};
  for (const [key, value] of Object.entries(call.metadata.getMap()))
    if (typeof value === 'string') out[key] = value;
  return out;
}

function failure(request) {
  return { code: request.status, details: request.text };
}

server.addService(loaded.routeguide.RouteGuide.service, {
  GetFeature: (call, done) => done(null, {
    name: `feature ${call.request.latitude},${call.request.longitude}`, location: call.request,
  }),
  ListFeatures: (call) => {
    const count = (call.request.hi ? call.request.hi.latitude : 0) - (call.request.lo ? call.request.lo.latitude : 0);
    let sent = 0;
    const pump = () => {
      while (sent < count) {
        if (!call.write({ name: `f${sent++}` })) return call.once('drain', pump);
      }
      call.end();
    };
    pump();
  },
  RecordRoute: (call, done) => {
    let points = 0;
    call.on('data', () => ++points);
    call.on('end', () => done(null, { pointCount: points }));
  },
  RouteChat: (call) => {
    call.on('data', (note) => call.write(note));
    call.on('end', () => call.end());
  },
});

server.addService(loaded.quoll.probe.Probe.service, {
  Echo: (call, done) => {
    if (call.request.text === 'hold') return;
    if (call.request.status) return done(failure(call.request));
    done(null, {
      text: call.request.text, metadata: metadataOf(call),
      payload: Buffer.alloc(call.request.payloadBytes, 120), received: 1,
    });
  },
  Repeat: (call) => {
    for (let i = 0; i < call.request.count; ++i) call.write({ text: `${call.request.text}${i}`, received: i });
    if (call.request.status) return call.emit('error', failure(call.request));
    call.end();
  },
  Collect: (call, done) => {
    const texts = [];
    call.on('data', (request) => texts.push(request.text));
    call.on('end', () => done(null, { text: texts.join(','), received: texts.length }));
  },
  Chat: (call) => {
    const held = [];
    call.on('data', (request) => held.push(request.text));
    call.on('end', () => {
      held.forEach((text, i) => call.write({ text, received: i + 1 }));
      call.end();
    });
  },
  Ping: (call, done) => done(null, {}),
});

if (reflection === 'both') {
  const { ReflectionService } = require(`${modules}/@grpc/reflection`);
  new ReflectionService(definition).addToServer(server);
} else if (reflection === 'v1alpha') {
  const { ReflectionV1AlphaImplementation } =
    require(`${modules}/@grpc/reflection/build/src/implementations/reflection-v1alpha`);
  new ReflectionV1AlphaImplementation(definition).addToServer(server);
}

let credentials = grpc.ServerCredentials.createInsecure();
if (certPath) {
  const clientCa = clientCaPath ? fs.readFileSync(clientCaPath) : null;
  credentials = grpc.ServerCredentials.createSsl(clientCa,
    [{ cert_chain: fs.readFileSync(certPath), private_key: fs.readFileSync(keyPath) }], !!clientCaPath);
}
server.bindAsync(`127.0.0.1:${portText}`, credentials, (error) => {
  if (error) {
    console.error(error.message);
    process.exit(1);
  }
});
