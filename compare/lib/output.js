// Writes files whole: into a temporary file beside the target, then renamed over it, so that a
// crash leaves either the old file or the new one, never half of one; a target the operator made
// a symbolic link stays one.
'use strict';

const fs = require('fs');

const HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n';
const TAIL = '</results>\n';

// As many links as the kernel follows in one path name.
const MAX_LINKS = 40;

// The file a write of `name` lands in, as the programs' write() finds it (common/file_io.h):
// `name` itself unless it is a symbolic link, else where its chain of links leads (a relative
// link read from the link's own directory); a link to nothing leads to the name it holds, which
// the write then makes. A Buffer, so that a link holding any bytes is followed exactly. Throws
// for a chain of more than MAX_LINKS links.
function linkTarget(name) {
  let at = Buffer.from(name);
  for (let links = 0; ; links++) {
    let to;
    try {
      to = fs.readlinkSync(at, { encoding: 'buffer' });
    } catch (e) {
      // Not a link, nothing there, or a path whose fault the write will name.
      return at;
    }
    if (links === MAX_LINKS) {
      const e = new Error('ELOOP: too many levels of symbolic links, ' + name);
      e.code = 'ELOOP';
      throw e;
    }
    const slash = at.lastIndexOf(0x2f);
    at = to[0] === 0x2f || slash < 0 ? to : Buffer.concat([at.subarray(0, slash + 1), to]);
  }
}

// fill(write) writes the content through write(piece), in pieces: Buffers, or texts written as
// latin1, which gives back exactly the bytes the reports were read as. Throws on failure, after
// removing the temporary file. A target that is a symbolic link stays one: the file it leads to
// is replaced, keeping its mode (and its group, where the account may give it that group).
function writeWhole(target, fill) {
  const file = linkTarget(target);
  let old = null;
  try {
    const st = fs.statSync(file);
    if (st.isFile()) old = st;
  } catch (e) {
    // Nothing to replace: a new file, with what the umask allows.
  }
  const tmp = Buffer.concat([file, Buffer.from('.' + process.pid + '.tmp')]);
  try {
    // Until it has the old file's mode it is its owner's alone: the content may be meant for
    // fewer readers than the umask lets in.
    const fd = fs.openSync(tmp, 'w', old ? 0o600 : 0o666);
    try {
      if (old) {
        try {
          fs.fchownSync(fd, -1, old.gid);
        } catch (e) {
          // Only the groups the account belongs to can be given; the mode is kept all the same.
        }
        fs.fchmodSync(fd, old.mode & 0o7777);
      }
      fill(function (piece) {
        const bytes = typeof piece === 'string' ? Buffer.from(piece, 'latin1') : piece;
        let done = 0;
        while (done < bytes.length) done += fs.writeSync(fd, bytes, done, bytes.length - done);
      });
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(tmp, file);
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

module.exports = {
  linkTarget: linkTarget,
  writeWhole: writeWhole,
  writeDefectList: writeDefectList,
};
