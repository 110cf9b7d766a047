// Opens a report, tells its identity and reads it, in this thread or in a worker thread.
'use strict';

const fs = require('fs');
const path = require('path');
const workerThreads = require('worker_threads');
const report = require('./report');

// What makes a report file the same one later: device, inode, size, and the modification and
// change times to the nanosecond. Rotating, restoring, copying or editing a report changes at
// least one of them: the change time moves with every write, rename and link, and no program
// can set it back. What it cannot see is a write that keeps the size and lands in the same
// tick of the file system's clock (a few milliseconds) as the write before it, after main.js
// looked: nothing in the daily run writes a report once main.js runs.
function fileKey(st) {
  return st.dev + ':' + st.ino + ':' + st.size + ':' + st.mtimeNs + ':' + st.ctimeNs;
}

// The key of the file a name leads to now (links followed); '-' when there is none.
function currentKey(name) {
  try {
    return fileKey(fs.statSync(name, { bigint: true }));
  } catch (e) {
    return '-';
  }
}

function unusable(name, reason, missing, key) {
  return { path: name, usable: false, reason: reason, missing: missing, defects: 0,
    noLocation: 0, key: key, fd: -1, index: new report.Index() };
}

// The one thread beside the main one: parses a report and hands back its index.
function inWorker(fd) {
  return new Promise(function (resolve) {
    let settled = false;
    function settle(result) {
      if (!settled) {
        settled = true;
        resolve(result);
      }
    }
    const worker = new workerThreads.Worker(path.join(__dirname, 'report-worker.js'), {
      workerData: { fd: fd },
      // The parse makes much short-lived garbage and keeps little: a small young generation
      // keeps the thread's memory low at no cost in time.
      resourceLimits: { maxYoungGenerationSizeMb: 4 },
    });
    worker.on('message', function (m) {
      m.index = report.Index.received(m.index);
      settle(m);
    });
    worker.on('error', function (e) {
      settle({ usable: false, reason: 'reading failed: ' + e.message, defects: 0,
        noLocation: 0, index: new report.Index() });
    });
    worker.on('exit', function (code) {
      settle({ usable: false, reason: 'reading stopped (status ' + code + ')', defects: 0,
        noLocation: 0, index: new report.Index() });
    });
  });
}

// Reads the report `name`. Resolves to { path, usable, reason, missing, defects, noLocation,
// key, fd, index }; never rejects. The file stays open (fd) so that defect lines can be read
// back from the very file that was parsed; close() ends that. With how.thread set the parse
// runs in a worker thread, otherwise here, numbering keys in how.keys and showing every located
// error to how.onDefect. key is '?' when the file changed while it was being read.
function readReport(name, how) {
  let fd;
  let before;
  try {
    fd = fs.openSync(name, 'r');
  } catch (e) {
    if (e.code === 'ENOENT') return Promise.resolve(unusable(name, 'missing', true, '-'));
    return Promise.resolve(unusable(name, 'cannot be read: ' + e.message, false,
      currentKey(name)));
  }
  try {
    before = fileKey(fs.fstatSync(fd, { bigint: true }));
  } catch (e) {
    fs.closeSync(fd);
    return Promise.resolve(unusable(name, 'cannot be read: ' + e.message, false, '-'));
  }
  const parsed = how.thread ? inWorker(fd)
    : Promise.resolve(report.parseReport(fd, how.keys || null, how.onDefect || null));
  return parsed.then(function (r) {
    let after = '?';
    try {
      after = fileKey(fs.fstatSync(fd, { bigint: true }));
    } catch (ignored) {
      // Then it cannot be told unchanged either.
    }
    return { path: name, usable: r.usable, reason: r.reason, missing: false, defects: r.defects,
      noLocation: r.noLocation, key: after === before ? before : '?', fd: fd,
      index: r.usable ? r.index : new report.Index() };
  });
}

function close(r) {
  if (r && r.fd >= 0) {
    try {
      fs.closeSync(r.fd);
    } catch (ignored) {
      // Closing a file we only read cannot lose anything.
    }
    r.fd = -1;
  }
}

// The defect lines of the given defects (indexes, ascending) of a report, read back from it.
// Throws when the file no longer is what was parsed.
function defectLines(r, which) {
  const lines = [];
  let intact = true;
  for (let k = 0; k < which.length && intact; k++) {
    const line = report.defectAt(r.fd, r.index, which[k]);
    if (line === null) intact = false;
    else lines.push(line);
  }
  if (which.length > 0 && (!intact || fileKey(fs.fstatSync(r.fd, { bigint: true })) !== r.key)) {
    throw new Error(r.path + ' changed while it was being compared');
  }
  return lines;
}

module.exports = { readReport: readReport, close: close, defectLines: defectLines,
  currentKey: currentKey };
