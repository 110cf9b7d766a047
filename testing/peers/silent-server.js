#!/usr/bin/env node
// A server that takes every connection and never answers, for tests: it stands for a git
// server or a directory that hangs. Listens on 127.0.0.1 on a free port, writes that port to
// --port-file once it accepts connections, and keeps in --count-file how many connections it
// took and how many of them are still open ("taken N open M"). Stops on SIGTERM or SIGINT.
//
//   node testing/peers/silent-server.js --port-file FILE --count-file FILE
'use strict';

const fs = require('fs');
const net = require('net');

function option(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) {
    process.stderr.write('usage: silent-server.js --port-file FILE --count-file FILE\n');
    process.exit(2);
  }
  return process.argv[i + 1];
}

const portFile = option('--port-file');
const countFile = option('--count-file');
const held = new Set();
let count = 0;

function note() {
  fs.writeFileSync(countFile + '.tmp', 'taken ' + count + ' open ' + held.size + '\n');
  fs.renameSync(countFile + '.tmp', countFile);
}

const server = net.createServer(function (socket) {
  held.add(socket);
  count++;
  note();
  // Whatever the client sends is read and dropped; nothing is ever written back.
  socket.on('data', function () {});
  socket.on('error', function () {});
  socket.on('close', function () {
    held.delete(socket);
    note();
  });
});

function stop() {
  held.forEach(function (s) { s.destroy(); });
  server.close(function () { process.exit(0); });
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

server.listen(0, '127.0.0.1', function () {
  note();
  // Written whole, so a reader never sees half a port.
  fs.writeFileSync(portFile + '.tmp', String(server.address().port) + '\n');
  fs.renameSync(portFile + '.tmp', portFile);
});
