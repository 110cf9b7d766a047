#!/usr/bin/env node
// Loopback stand-in of the issue tracker's bulk creation call, POST /rest/api/2/issue/bulk,
// for tests and the demo. It answers as the tracker does (see --help) and logs every request.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const USAGE = `Usage:
  node testing/peers/tracker-standin.js --port-file FILE --log FILE [--script FILE] [--exit-with-stdin]
  node testing/peers/tracker-standin.js --summary LOG

Listens on 127.0.0.1 on a free port and writes that port to --port-file once it accepts
connections. Point the ticket sender at it with JIRA_BASE_URL=http://127.0.0.1:PORT.
Stops on SIGTERM or SIGINT; with --exit-with-stdin also when its standard input closes (so a
test that dies takes the server with it).

Authentication (checked on every request; 401 otherwise):
  STANDIN_TOKEN=secret       expects "Authorization: Bearer secret"
  STANDIN_BASIC=user:pass    expects "Authorization: Basic base64(user:pass)"
  Either one may match when both are set; with neither set every request is accepted.

Replies, as the tracker's bulk call gives them:
  201 {"issues":[{id,key,self}...],"errors":[...]}  at least one element created
  400 the same shape with "issues": []               every element failed
  400 {"errorMessages":[...],"errors":{}}            empty list or a body that is not JSON
Elements are created one after another with keys ORVEXSQ-1, ORVEXSQ-2, ... counting up across
requests. An element fails with {"errorMessages":[],"errors":{...}} when it lacks a project
key, a summary or an issue type, or when its assignee name is in the reject list.

--script FILE (JSON) queues behaviours for the next requests, one entry per request, in order;
when the queue is used up requests are answered normally. Either a list of entries, or
  {"reject_assignees": ["ghost"], "queue": [entries...]}
where the top-level reject list holds for every request. An entry is an object with
  "status": 500 (or any code)  answer that status with an error body, create nothing
  "status": "hang"             read the request and never answer
  "status": "close"            read the request and drop the connection without an answer
  "reject_assignees": [names]  for this request, also reject these assignees
  {}                           answer normally
Example: [{"status":500},{"status":"hang"},{"reject_assignees":["ghost"]}]

--log FILE gets one JSON line per request:
  {"n":1,"time":...,"method":"POST","path":...,"headers":{...},"body":<parsed JSON or text>,
   "behaviour":"normal"|"status"|"hang"|"close","status":201,"created":["ORVEXSQ-1",...],
   "failed":[{"element":1,"errors":{...}}]}
A hanging request is logged when it arrives, with "status":"hang".
--summary LOG prints one line per request and the created keys in total.`;

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') opts.help = true;
    else if (a === '--exit-with-stdin') opts.exitWithStdin = true;
    else if (['--port-file', '--log', '--script', '--summary'].includes(a) && i + 1 < argv.length)
      opts[a.slice(2)] = argv[++i];
    else throw new Error(`unknown or incomplete option ${a}`);
  }
  return opts;
}

function loadScript(file) {
  if (!file) return { rejectAll: [], queue: [] };
  const script = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (Array.isArray(script)) return { rejectAll: [], queue: script };
  return { rejectAll: script.reject_assignees || [], queue: script.queue || [] };
}

// Writes beside the target and renames, so a reader never sees a partial port number.
function writeWhole(file, text) {
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

function authorised(header) {
  const token = process.env.STANDIN_TOKEN;
  const basic = process.env.STANDIN_BASIC;
  if (!token && !basic) return true;
  if (token && header === `Bearer ${token}`) return true;
  if (basic && header === `Basic ${Buffer.from(basic).toString('base64')}`) return true;
  return false;
}

function errorCollection(...messages) {
  return { errorMessages: messages, errors: {} };
}

// Checks one element of issueUpdates as the tracker would; returns its field errors or null.
function elementErrors(element, reject) {
  const fields = (element && element.fields) || {};
  const errors = {};
  if (!fields.project || !fields.project.key) errors.project = 'project is required';
  else if (fields.project.key !== 'ORVEXSQ')
    errors.project = `valid project is required`;
  if (typeof fields.summary !== 'string' || fields.summary === '')
    errors.summary = 'You must specify a summary of the issue.';
  if (!fields.issuetype || !fields.issuetype.name)
    errors.issuetype = 'issue type is required';
  const assignee = fields.assignee && fields.assignee.name;
  if (typeof assignee === 'string' && reject.includes(assignee))
    errors.assignee = `User '${assignee}' does not exist.`;
  return Object.keys(errors).length ? errors : null;
}

function serve(opts) {
  const script = loadScript(opts.script);
  let requests = 0;
  let nextId = 10000;
  let nextKey = 1;
  const sockets = new Set();

  const log = (entry) => {
    if (opts.log) fs.appendFileSync(opts.log, JSON.stringify(entry) + '\n');
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const n = ++requests;
      const step = script.queue.length ? script.queue.shift() || {} : {};
      const text = Buffer.concat(chunks).toString('utf8');
      let body = text;
      let parsed;
      try {
        parsed = JSON.parse(text);
        body = parsed;
      } catch (e) {
        parsed = undefined;
      }
      const entry = {
        n, time: new Date().toISOString(), method: req.method, path: req.url,
        headers: req.headers, body, behaviour: 'normal', status: null, created: [], failed: [],
      };
      const answer = (status, reply, extra) => {
        Object.assign(entry, { status }, extra || {});
        log(entry);
        const payload = JSON.stringify(reply);
        res.writeHead(status, {
          'Content-Type': 'application/json;charset=UTF-8',
          'Content-Length': Buffer.byteLength(payload),
        });
        res.end(payload);
        const created = (extra && extra.created) || [];
        const failed = (extra && extra.failed) || [];
        console.log(`#${n} ${req.method} ${req.url} -> ${status}` +
            (created.length ? ` created ${created.join(' ')}` : '') +
            (failed.length ? ` failed ${failed.length}` : ''));
      };

      if (step.status === 'hang') {
        entry.behaviour = 'hang';
        entry.status = 'hang';
        log(entry);
        console.log(`#${n} ${req.method} ${req.url} -> no answer (hang)`);
        return;
      }
      if (step.status === 'close') {
        entry.behaviour = 'close';
        entry.status = 'close';
        log(entry);
        console.log(`#${n} ${req.method} ${req.url} -> connection dropped`);
        req.socket.destroy();
        return;
      }
      if (typeof step.status === 'number') {
        entry.behaviour = 'status';
        const reply = step.status >= 500
          ? errorCollection('Internal server error (stand-in, scripted)')
          : errorCollection(`Scripted answer ${step.status} (stand-in)`);
        return answer(step.status, reply);
      }
      if (!authorised(req.headers.authorization)) {
        return answer(401, errorCollection(
            'You are not authenticated. Authentication required to perform this operation.'));
      }
      if (req.url.split('?')[0] !== '/rest/api/2/issue/bulk') {
        return answer(404, errorCollection('null for uri: ' + req.url));
      }
      if (req.method !== 'POST') return answer(405, errorCollection('Method Not Allowed'));
      if (parsed === undefined) {
        return answer(400, errorCollection('Unexpected character in the request body'));
      }
      const updates = parsed && Array.isArray(parsed.issueUpdates) ? parsed.issueUpdates : [];
      if (updates.length === 0) {
        return answer(400, errorCollection('Nothing to create: issueUpdates is empty.'));
      }

      const reject = script.rejectAll.concat(step.reject_assignees || []);
      const issues = [];
      const errors = [];
      const created = [];
      const failed = [];
      const base = `http://${req.headers.host || '127.0.0.1'}`;
      updates.forEach((element, index) => {
        const fieldErrors = elementErrors(element, reject);
        if (fieldErrors) {
          errors.push({
            status: 400,
            elementErrors: { errorMessages: [], errors: fieldErrors },
            failedElementNumber: index,
          });
          failed.push({ element: index, errors: fieldErrors });
          return;
        }
        const id = String(nextId++);
        const key = `ORVEXSQ-${nextKey++}`;
        issues.push({ id, key, self: `${base}/rest/api/2/issue/${id}` });
        created.push(key);
      });
      answer(issues.length ? 201 : 400, { issues, errors }, { created, failed });
    });
  });

  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  const stop = () => {
    server.close();
    for (const s of sockets) s.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (opts.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }

  server.listen(0, '127.0.0.1', () => {
    const port = server.address().port;
    writeWhole(opts['port-file'], String(port) + '\n');
    console.log(`tracker-standin: listening on http://127.0.0.1:${port}`);
  });
}

function summary(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim() !== '');
  const keys = [];
  for (const l of lines) {
    const e = JSON.parse(l);
    const sent = e.body && Array.isArray(e.body.issueUpdates) ? e.body.issueUpdates.length : 0;
    const created = e.created || [];
    const failed = e.failed || [];
    keys.push(...created);
    console.log(`#${e.n} ${e.method} ${e.path} ${sent} sent -> ${e.status}` +
        (created.length ? `, created ${created.join(' ')}` : '') +
        (failed.length ? `, ${failed.length} failed` : ''));
  }
  console.log(`${lines.length} request(s), ${keys.length} issue(s) created` +
      (keys.length ? `: ${keys.join(' ')}` : ''));
}

function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`tracker-standin: ${e.message}\n\n${USAGE}`);
    process.exit(64);
  }
  if (opts.help) {
    console.log(USAGE);
    return;
  }
  if (opts.summary) return summary(opts.summary);
  if (!opts['port-file']) {
    console.error(`tracker-standin: --port-file is required\n\n${USAGE}`);
    process.exit(64);
  }
  try {
    serve(opts);
  } catch (e) {
    console.error(`tracker-standin: ${e.message}`);
    process.exit(1);
  }
}

main();
