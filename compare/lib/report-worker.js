// Parses one report off the main thread, so that both reports of a comparison are read at once.
// The index goes back in one message whose arrays are moved, not copied.
'use strict';

const workerThreads = require('worker_threads');
const report = require('./report');

const r = report.parseReport(workerThreads.workerData.fd, null, null);
workerThreads.parentPort.postMessage({ usable: r.usable, reason: r.reason, defects: r.defects,
  noLocation: r.noLocation, index: r.index.transferable() }, r.index.buffers());
