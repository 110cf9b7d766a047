#!/usr/bin/env node
// A git server over http for tests: git's own http-backend (smart http, as a hosting service
// serves it) behind basic authentication, as an upstream that takes a user name and password in
// the address would be. Every request must carry the one account's credentials; one without
// them (or with others) is answered 401 with a challenge, as a real server answers, so that git
// asks its credential helpers and tries again. Listens on 127.0.0.1 on a free port, writes that
// port to --port-file once it accepts connections, and appends one JSON line per request to
// --log: {"method", "path", "user" (the user name it carried, or null), "status"}. The password
// is never logged. Stops on SIGTERM or SIGINT.
//
//   GIT_SERVER_PASSWORD=pw node testing/peers/git-http-server.js --root DIR --user NAME \
//       --port-file FILE --log FILE
//
// DIR holds the bare repositories (DIR/teskal.git is http://127.0.0.1:PORT/teskal.git). The
// password comes from the environment, never from the command line.
'use strict';

const fs = require('fs');
const http = require('http');
const {spawn} = require('child_process');

function option(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) {
    process.stderr.write(
        'usage: git-http-server.js --root DIR --user NAME --port-file FILE ' +
        '--log FILE (the password in GIT_SERVER_PASSWORD)\n');
    process.exit(2);
  }
  return process.argv[i + 1];
}

const root = option('--root');
const user = option('--user');
const portFile = option('--port-file');
const logFile = option('--log');
const password = process.env.GIT_SERVER_PASSWORD || '';
const backend = '/usr/lib/git-core/git-http-backend';

function logged(req, who, status) {
  fs.appendFileSync(logFile, JSON.stringify({
    method: req.method,
    path: req.url,
    user: who,
    status: status,
  }) + '\n');
}

// The user name and password a request carries, or null.
function credentials(req) {
  const m = /^Basic\s+(\S+)$/i.exec(req.headers.authorization || '');
  if (!m) return null;
  const text = Buffer.from(m[1], 'base64').toString('utf8');
  const colon = text.indexOf(':');
  return colon < 0 ? null : {user: text.slice(0, colon), password: text.slice(colon + 1)};
}

const server = http.createServer(function(req, res) {
  const given = credentials(req);
  if (!given || given.user !== user || given.password !== password) {
    res.writeHead(401, {'WWW-Authenticate': 'Basic realm="teskal"', 'Content-Type': 'text/plain'});
    res.end('Authentication required\n');
    logged(req, given ? given.user : null, 401);
    return;
  }
  const url = new URL(req.url, 'http://127.0.0.1');
  // CGI, as a web server hands a request to git http-backend.
  const env = {
    PATH: process.env.PATH,
    GIT_PROJECT_ROOT: root,
    GIT_HTTP_EXPORT_ALL: '1',
    REQUEST_METHOD: req.method,
    PATH_INFO: decodeURIComponent(url.pathname),
    QUERY_STRING: url.search.replace(/^\?/, ''),
    REMOTE_USER: given.user,
    REMOTE_ADDR: '127.0.0.1',
    CONTENT_TYPE: req.headers['content-type'] || '',
  };
  if (req.headers['content-length']) env.CONTENT_LENGTH = req.headers['content-length'];
  if (req.headers['content-encoding']) env.HTTP_CONTENT_ENCODING = req.headers['content-encoding'];
  if (req.headers['git-protocol']) env.GIT_PROTOCOL = req.headers['git-protocol'];
  const cgi = spawn(backend, [], {env: env, stdio: ['pipe', 'pipe', 'ignore']});
  req.pipe(cgi.stdin);
  let head = Buffer.alloc(0);
  let headed = false;
  let status = 200;
  cgi.stdout.on('data', function(chunk) {
    if (headed) {
      res.write(chunk);
      return;
    }
    head = Buffer.concat([head, chunk]);
    const end = head.indexOf('\r\n\r\n');
    if (end < 0) return;
    const headers = {};
    for (const line of head.slice(0, end).toString('latin1').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon < 0) continue;
      const name = line.slice(0, colon).trim();
      const value = line.slice(colon + 1).trim();
      if (name.toLowerCase() === 'status')
        status = parseInt(value, 10);
      else
        headers[name] = value;
    }
    headed = true;
    res.writeHead(status, headers);
    res.write(head.slice(end + 4));
  });
  cgi.on('close', function() {
    if (!headed) res.writeHead(502);
    res.end();
    logged(req, given.user, headed ? status : 502);
  });
});

server.listen(0, '127.0.0.1', function() {
  fs.writeFileSync(portFile + '.tmp', String(server.address().port) + '\n');
  fs.renameSync(portFile + '.tmp', portFile);
});

function stop() {
  server.close(function() {
    process.exit(0);
  });
  setTimeout(function() {
    process.exit(0);
  }, 2000).unref();
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
