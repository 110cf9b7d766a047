// Writes files whole: into a temporary file beside the target, then renamed over it, so that a
// crash leaves either the old file or the new one, never half of one.
'use strict';

const fs = require('fs');

const HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n';
const TAIL = '</results>\n';

// fill(write) writes the content through write(piece), in pieces: Buffers, or texts written as
// latin1, which gives back exactly the bytes the reports were read as. Throws on failure, after
// removing the temporary file.
function writeWhole(target, fill) {
  const tmp = target + '.' + process.pid + '.tmp';
  try {
    const fd = fs.openSync(tmp, 'w');
    try {
      fill(function (piece) {
        const bytes = typeof piece === 'string' ? Buffer.from(piece, 'latin1') : piece;
        let done = 0;
        while (done < bytes.length) done += fs.writeSync(fd, bytes, done, bytes.length - done);
      });
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(tmp, target);
  } catch (e) {
    try {
      fs.unlinkSync(tmp);
    } catch (ignored) {
      // Nothing was left behind, or it cannot be removed either; the first error is the news.
    }
    throw e;
  }
}

// lines: defect lines, each ending in "\n". Throws on failure.
function writeDefectList(target, lines) {
  writeWhole(target, function (write) {
    write(HEAD + lines.join('') + TAIL);
  });
}

module.exports = { writeWhole: writeWhole, writeDefectList: writeDefectList };
