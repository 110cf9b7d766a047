// The pairing file, compare-pairing.tsv: what main.js found when it paired today's report with
// the previous one, for compare.js (which then need not read the reports again) and for the
// ledger (which carries each defect's identity across the pairing).
//
// Format, version 1. Bytes, not characters: values are the bytes the report holds, exactly as
// the defect lists carry them, never decoded. One record a line, each line ending in a line
// feed, fields separated by one tab. No field holds a tab or a line end: inside a value, raw
// tabs, line feeds and carriage returns are written as the character references &#9; &#10;
// &#13; (and a double quote in a single-quoted value as &quot;), as in the lists. The
// records, in this order:
//
//   compare-pairing  1  OUTCOME  TODAY  TODAY-KEY  PREVIOUS  PREVIOUS-KEY
//       The header, once, first. 1 is the format version; a reader that does not know the
//       version ignores the file. TODAY is Defectsnew.xml; PREVIOUS the report it was compared
//       with, Defectsold.xml, or Defectsprev.xml when Defectsold.xml was unusable; "-" and "-"
//       when there was none. OUTCOME is one of:
//         paired    today's report was compared with PREVIOUS;
//         baseline  no previous report was usable: every defect of today's report is unpaired
//                   (a first sighting) and there are no fixed records;
//         unusable  today's report is unusable (a failed or cut scan): there are no new or
//                   fixed records, and both lists list no defects.
//       A KEY is DEVICE:INODE:SIZE:MTIME:CTIME of the report file when main.js opened it, in
//       decimal, the times in nanoseconds since the epoch (st_dev, st_ino, st_size, st_mtim,
//       st_ctim of stat(2)); "-" for a report that did not exist; "?" for one that must not be
//       taken for unchanged (it changed while it was read). The file belongs to the reports
//       whose files still have these keys: a reader compares them with stat(2) of the files
//       (links followed) and ignores the file when any differs.
//   report  NAME  KEY  STATE  LOCATED  UNLOCATED  REASON
//       One per report read, in the order read: Defectsnew.xml; then, unless it was unusable,
//       Defectsold.xml; then Defectsprev.xml when Defectsold.xml was unusable. STATE is usable,
//       missing or unusable. LOCATED is the number of its errors with a location (its
//       defects), UNLOCATED of those without one (left out of everything). REASON says why it
//       is not usable, as the scripts' messages give it: "" when usable, "missing" when missing
//       (a reason holding a tab or a line end would be written with spaces, and KEY as "?").
//   fixed  ORDINAL  LINE
//       One per defect of PREVIOUS that stayed unpaired (fixed), in report order: its ordinal in
//       PREVIOUS and its defect line as current_fixed_diff.xml holds it, without the line end.
//   new  ORDINAL  PARTNER  FILE  LINE  COLUMN  ID  SEVERITY  MSG  VERBOSE  CWE
//       One per defect of today's report, in report order, ORDINAL counting from 0. PARTNER is
//       the ordinal of its partner in PREVIOUS, or "-" when it has none (a new defect); the
//       partner lies in another file when git saw the file moved (moves.js). Then
//       the attributes file, line and column of the error's first location and id, severity,
//       msg, verbose and cwe of the error, as the report wrote them. An attribute that is not
//       there is an empty field; the format does not tell it from one written empty (Cppcheck
//       leaves out cwe when there is none).
//   end  NEW  FIXED
//       Last: the number of new and fixed records, so that a reader knows it read them all.
//
// Ordinals count the defects of one report, its errors with a location (those the lists can
// hold), in report order from 0. Each ordinal of PREVIOUS is either one new record's PARTNER
// or one fixed record's ORDINAL. The new records with PARTNER "-" are the defects of
// results.xml, in its order; the fixed records are those of current_fixed_diff.xml.
'use strict';

const fs = require('fs');
const output = require('./output');

const NAME = 'compare-pairing.tsv';
const MAGIC = 'compare-pairing';
const VERSION = '1';
const OUTCOMES = ['paired', 'baseline', 'unusable'];
const STATES = ['usable', 'missing', 'unusable'];
const PIECE = 1 << 20;

function value(v) {
  return v === undefined ? '' : v;
}

// Text and bytes gathered into pieces of about PIECE bytes for put(buffer), which writes them.
function Pieces(put) {
  this.put = put;
  this.buffer = Buffer.allocUnsafe(PIECE);
  this.used = 0;
}

Pieces.prototype.flush = function () {
  if (this.used > 0) this.put(this.buffer.subarray(0, this.used));
  this.used = 0;
};

Pieces.prototype.text = function (text) {
  if (this.used + text.length > PIECE) this.flush();
  if (text.length > PIECE) this.put(Buffer.from(text, 'latin1'));
  else this.used += this.buffer.write(text, this.used, 'latin1');
};

Pieces.prototype.bytes = function (from, start, end) {
  if (this.used + end - start > PIECE) this.flush();
  if (end - start > PIECE) this.put(from.subarray(start, end));
  else this.used += from.copy(this.buffer, this.used, start, end);
};

// Today's records while the report is read, before their partners are known: in a file of
// their own, which is removed at once so that nothing is left behind whatever happens.
function Spool() {
  this.fd = -1;
  this.position = 0;
  this.error = null;
  const name = NAME + '.' + process.pid + '.spool';
  try {
    this.fd = fs.openSync(name, 'w+');
    fs.unlinkSync(name);
  } catch (e) {
    this.error = e;
  }
  this.pieces = new Pieces(this.write.bind(this));
  this.add = this.add.bind(this);
}

// Keeps the first error for the pairing file's message rather than throwing into the parser,
// which would take it for a fault of the report.
Spool.prototype.write = function (bytes) {
  if (this.error !== null) return;
  try {
    let done = 0;
    while (done < bytes.length) {
      done += fs.writeSync(this.fd, bytes, done, bytes.length - done, this.position + done);
    }
    this.position += bytes.length;
  } catch (e) {
    this.error = e;
  }
};

// e: one located error as the report parser hands it over.
Spool.prototype.add = function (e) {
  this.pieces.text(e.file + '\t' + value(e.line) + '\t' + value(e.column) + '\t' + value(e.id) +
    '\t' + value(e.severity) + '\t' + value(e.msg) + '\t' + value(e.verbose) + '\t' +
    value(e.cwe) + '\n');
};

// Calls each(buffer, start, end) for every record in order: its bytes without the line end.
Spool.prototype.each = function (each) {
  this.pieces.flush();
  if (this.error !== null) throw this.error;
  let buffer = Buffer.allocUnsafe(PIECE);
  let position = 0;
  let kept = 0; // bytes of a record begun in the last piece read, moved to the front
  for (;;) {
    if (kept === buffer.length) {
      const bigger = Buffer.allocUnsafe(2 * buffer.length);
      buffer.copy(bigger, 0, 0, kept);
      buffer = bigger;
    }
    const n = fs.readSync(this.fd, buffer, kept, buffer.length - kept, position);
    if (n === 0) break;
    position += n;
    const end = kept + n;
    let start = 0;
    for (;;) {
      const lf = buffer.indexOf(10, start);
      if (lf === -1 || lf >= end) break;
      each(buffer, start, lf);
      start = lf + 1;
    }
    kept = buffer.copy(buffer, 0, start, end);
  }
  if (kept !== 0) throw new Error('the records of ' + NAME + ' were cut short');
};

Spool.prototype.close = function () {
  if (this.fd >= 0) {
    try {
      fs.closeSync(this.fd);
    } catch (ignored) {
      // A file already removed; closing it loses nothing.
    }
    this.fd = -1;
  }
};

function reportRecord(r) {
  const state = r.usable ? 'usable' : r.missing ? 'missing' : 'unusable';
  let reason = r.usable ? '' : r.reason;
  let key = r.key;
  // A reason that does not fit into one field: written mangled, and the file is not reused.
  if (/[\t\r\n]/.test(reason)) {
    reason = reason.replace(/[\t\r\n]/g, ' ');
    key = '?';
  }
  return 'report\t' + r.path + '\t' + key + '\t' + state + '\t' + r.defects + '\t' +
    r.noLocation + '\t' + reason + '\n';
}

// p: { outcome, today, previous (or null), read: the reports read, in order, fixed: { ordinals,
// lines } (defect lines, each ending in "\n"), newPartner (Int32Array, -1 for none; null when
// nothing was paired), spool }. Writes the file whole; throws on failure.
function write(p) {
  output.writeWhole(NAME, function (put) {
    const out = new Pieces(put);
    out.text(MAGIC + '\t' + VERSION + '\t' + p.outcome + '\t' + p.today.path + '\t' +
      p.today.key + '\t' + (p.previous ? p.previous.path + '\t' + p.previous.key : '-\t-') + '\n');
    for (let k = 0; k < p.read.length; k++) out.text(reportRecord(p.read[k]));
    for (let k = 0; k < p.fixed.ordinals.length; k++) {
      const line = p.fixed.lines[k];
      out.text('fixed\t' + p.fixed.ordinals[k] + '\t' + line.slice(0, line.length - 1) + '\n');
    }
    let count = 0;
    if (p.outcome !== 'unusable') {
      p.spool.each(function (buffer, start, end) {
        const partner = p.newPartner === null ? -1 : p.newPartner[count];
        out.text('new\t' + count + '\t' + (partner === -1 ? '-' : partner) + '\t');
        out.bytes(buffer, start, end + 1);
        count++;
      });
      if (count !== p.today.defects) {
        throw new Error('the records of ' + NAME + ' do not match ' + p.today.path);
      }
    }
    out.text('end\t' + count + '\t' + p.fixed.ordinals.length + '\n');
    out.flush();
  });
}

function remove() {
  try {
    fs.unlinkSync(NAME);
    return true;
  } catch (e) {
    return e.code === 'ENOENT';
  }
}

function number(text) {
  return /^(0|[1-9][0-9]*)$/.test(text) ? Number(text) : NaN;
}

// What compare.js needs from the pairing file, read up to the first new record: { outcome,
// today, previous, read: [{ path, key, usable, missing, reason, defects, noLocation }], fixed:
// [defect lines, each ending in "\n"] }; null when there is no such file or it is not one
// this reader understands.
function readHead() {
  let fd;
  try {
    fd = fs.openSync(NAME, 'r');
  } catch (e) {
    return null;
  }
  try {
    const buffer = Buffer.allocUnsafe(PIECE);
    let position = 0;
    let rest = '';
    let head = null;
    for (;;) {
      const n = fs.readSync(fd, buffer, 0, PIECE, position);
      if (n === 0) return null; // no new or end record: cut short
      position += n;
      const lines = (rest + buffer.toString('latin1', 0, n)).split('\n');
      rest = lines.pop();
      for (let k = 0; k < lines.length; k++) {
        const f = lines[k].split('\t');
        if (head === null) {
          if (f.length !== 7 || f[0] !== MAGIC || f[1] !== VERSION || OUTCOMES.indexOf(f[2]) < 0) {
            return null;
          }
          head = { outcome: f[2], today: f[3], todayKey: f[4], previous: f[5], previousKey: f[6],
            read: [], fixed: [] };
        } else if (f[0] === 'report' && head.fixed.length === 0) {
          const state = STATES.indexOf(f[3]);
          if (f.length !== 7 || state < 0 || isNaN(number(f[4])) || isNaN(number(f[5]))) {
            return null;
          }
          head.read.push({ path: f[1], key: f[2], usable: state === 0, missing: state === 1,
            reason: state === 0 ? null : state === 1 ? 'missing' : f[6], defects: number(f[4]),
            noLocation: number(f[5]) });
        } else if (f[0] === 'fixed' && f.length === 3 && !isNaN(number(f[1]))) {
          head.fixed.push(f[2] + '\n');
        } else if (f[0] === 'new' || f[0] === 'end') {
          return head;
        } else {
          return null;
        }
      }
    }
  } catch (e) {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { NAME: NAME, Spool: Spool, write: write, remove: remove, readHead: readHead };
