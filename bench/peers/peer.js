#!/usr/bin/env node
// Minimal agent-service client for the benchmarks.
//
// Connects, sends one query, writes the answer text without any rendering and
// leaves on "complete" (or "terminated"), saying "terminate" first as mirvel does.
//
//     peer.js WS_URL TOKEN USER_ID QUERY
'use strict';

// Debian installs the package outside Node's default search path when Node
// itself comes from elsewhere.
let WebSocket;
try {
  WebSocket = require('ws');
} catch (err) {
  WebSocket = require('/usr/share/nodejs/ws');
}

const TERMINAL_TYPES = new Set(['complete', 'terminated']);

function main(argv) {
  if (argv.length !== 4) {
    process.stderr.write('usage: peer.js WS_URL TOKEN USER_ID QUERY\n');
    process.exit(2);
  }
  const [baseUrl, token, userId, query] = argv;
  const params = new URLSearchParams({ userToken: token, user_id: userId });
  const ws = new WebSocket(`${baseUrl}?${params}`, { perMessageDeflate: false, maxPayload: 0 });
  const pieces = [];
  let content = null;
  let done = false;

  ws.on('open', () => {
    ws.send(JSON.stringify({ type: 'query', query, user_id: userId, attachments: [] }));
  });
  ws.on('message', (data) => {
    if (done) return;
    const msg = JSON.parse(data.toString('utf8'));
    const kind = msg !== null && typeof msg === 'object' ? msg.type : undefined;
    if (kind === 'answer') {
      if (typeof msg.delta === 'string') pieces.push(msg.delta);
      else if (typeof msg.content === 'string') content = msg.content;
    } else if (TERMINAL_TYPES.has(kind)) {
      done = true;
      ws.send(JSON.stringify({ type: 'terminate' }));
      ws.close(1000);
    }
  });
  ws.on('close', () => {
    if (content !== null) pieces.push(content);
    pieces.push('\n');
    process.stdout.write(pieces.join(''), () => process.exit(done ? 0 : 1));
  });
  ws.on('error', (err) => {
    process.stderr.write(`peer.js: ${err.message}\n`);
    process.exit(1);
  });
}

main(process.argv.slice(2));
