// Reads several reports at the same time, each in a worker thread, into compact column arrays.
'use strict';

const path = require('path');
const workerThreads = require('worker_threads');

// Resolves to { path, usable, reason, missing, defects, noLocation, keys, lines, outs }, where
// outs (defect lines) is filled only when wantLines is set. Never rejects: a worker that fails
// leaves its report unusable, with the failure as the reason.
function readReport(file, wantLines) {
  return new Promise(function (resolve) {
    const got = { path: file, keys: [], lines: [], outs: [] };
    let settled = false;
    function settle(result) {
      if (settled) return;
      settled = true;
      if (!result.usable) {
        got.keys = [];
        got.lines = [];
        got.outs = [];
      }
      resolve(Object.assign(got, result));
    }
    const worker = new workerThreads.Worker(path.join(__dirname, 'report-worker.js'), {
      workerData: { path: file, wantLines: wantLines },
      // The parse makes much short-lived garbage; a small young generation keeps the two
      // workers' share of the memory low at no cost in time.
      resourceLimits: { maxYoungGenerationSizeMb: 4 },
    });
    worker.on('message', function (m) {
      if (m.type === 'batch') {
        for (let k = 0; k < m.keys.length; k++) {
          got.keys.push(m.keys[k]);
          got.lines.push(m.lines[k]);
        }
        for (let k = 0; k < m.outs.length; k++) got.outs.push(m.outs[k]);
      } else if (m.type === 'done') {
        settle(m.result);
      }
    });
    worker.on('error', function (e) {
      settle({ usable: false, reason: 'reading failed: ' + e.message, missing: false, defects: 0,
        noLocation: 0 });
    });
    worker.on('exit', function (code) {
      settle({ usable: false, reason: 'reading stopped (status ' + code + ')', missing: false,
        defects: 0, noLocation: 0 });
    });
  });
}

module.exports = { readReport: readReport };
