// Writes a defect list whole: into a temporary file beside the target, then renamed over it, so
// that a crash leaves either the old list or the new one, never half of one.
'use strict';

const fs = require('fs');

const HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n';
const TAIL = '</results>\n';

// lines: defect lines, each ending in "\n". Throws on failure, after removing the temporary file.
function writeDefectList(target, lines) {
  const tmp = target + '.' + process.pid + '.tmp';
  try {
    const fd = fs.openSync(tmp, 'w');
    try {
      // latin1 gives back exactly the bytes the reports were read as.
      fs.writeSync(fd, HEAD + lines.join('') + TAIL, null, 'latin1');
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

module.exports = { writeDefectList: writeDefectList };
