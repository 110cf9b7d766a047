// Parses one report off the main thread, so that both reports of a comparison are read at once.
// Records go back in batches; the worker keeps no more than one batch.
'use strict';

const workerThreads = require('worker_threads');
const report = require('./report');

const BATCH = 4096;
const data = workerThreads.workerData;
let keys = [];
let lines = [];
let outs = [];

function flush() {
  if (keys.length === 0) return;
  workerThreads.parentPort.postMessage({ type: 'batch', keys: keys, lines: lines, outs: outs });
  keys = [];
  lines = [];
  outs = [];
}

report.parseReport(data.path, data.wantLines, function (key, line, out) {
  keys.push(key);
  lines.push(line);
  if (out !== null) outs.push(out);
  if (keys.length >= BATCH) flush();
}).then(function (result) {
  flush();
  workerThreads.parentPort.postMessage({ type: 'done', result: result });
});
