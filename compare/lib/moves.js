// Files that git saw moved (renamed, or moved to another directory) between the commit of the
// last committed scan and today's checkout. The pairing key holds the file, so without this a
// moved file's defects would all be new at the new path and fixed at the old one, and every
// restructuring would file its old defects again, to whoever moved the files.
//
// The ledger leaves the last committed scan's commit and its report's SHA-256 in
// .day/previous-scan ("commit<TAB>HASH" and "report<TAB>sha256:HEX" lines; ledger/journal.h)
// when it begins the day. Moves count only when the previous report is that very report: no
// note (the first run, an installation from before the ledger, a hand run without `ledger
// begin`), another report, or a git that cannot answer leave the pairing by path as it was.
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');

const NOTE = '.day/previous-scan';
const CHECKOUT = 'teskal';
const PREFIX = 'teskal/';
const PREVIOUS = 'Defectsold.xml';
const CHUNK = 1 << 20;

// Pinned so that no configuration changes the answer. Plumbing diff-tree reads neither
// diff.renames nor copy detection; the rename limit is given (git's own default), so that a
// user's diff.renameLimit does not decide which moves are seen. Only renames: a deleted path
// that git pairs with an added one, no copies, no broken-up rewrites.
const DIFF = ['-c', 'core.quotePath=false', 'diff-tree', '-r', '-z', '--name-status', '-M',
  '-l1000', '--diff-filter=R'];

function readNote() {
  let text;
  try {
    text = fs.readFileSync(NOTE, 'latin1');
  } catch (e) {
    return null;
  }
  const note = {};
  text.split('\n').forEach(function (line) {
    const tab = line.indexOf('\t');
    if (tab > 0) note[line.slice(0, tab)] = line.slice(tab + 1);
  });
  if (!/^([0-9a-f]{40}|[0-9a-f]{64})$/.test(note.commit || '') ||
      !/^sha256:[0-9a-f]{64}$/.test(note.report || '')) {
    return null;
  }
  return note;
}

// old path -> new path, repository paths as git writes them (bytes as latin1). Throws with
// git's words when git cannot tell.
function renamesSince(commit) {
  const r = childProcess.spawnSync('git', DIFF.concat([commit, 'HEAD']),
    { cwd: CHECKOUT, encoding: 'latin1', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.error) throw new Error(r.error.message);
  if (r.status !== 0) {
    const said = (r.stderr || '').split('\n').filter(Boolean)[0];
    throw new Error(said || 'git diff-tree exit ' + (r.status === null ? r.signal : r.status));
  }
  const moved = new Map();
  const f = r.stdout.split('\0');
  for (let k = 0; k + 2 < f.length; k += 3) {
    if (f[k].charAt(0) === 'R') moved.set(f[k + 1], f[k + 2]);
  }
  return moved;
}

function sha256Of(fd) {
  const hash = crypto.createHash('sha256');
  const buffer = Buffer.allocUnsafe(CHUNK);
  let position = 0;
  for (;;) {
    const n = fs.readSync(fd, buffer, 0, CHUNK, position);
    if (n === 0) break;
    hash.update(buffer.subarray(0, n));
    position += n;
  }
  return 'sha256:' + hash.digest('hex');
}

// A file attribute's value as the report wrote it, decoded to the path's bytes (latin1):
// Cppcheck's five entities and the numeric references that lineSafe writes.
function decoded(value) {
  if (value.indexOf('&') === -1) return value;
  return value.replace(/&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);/g, function (all, name) {
    switch (name) {
      case 'amp': return '&';
      case 'lt': return '<';
      case 'gt': return '>';
      case 'quot': return '"';
      case 'apos': return "'";
      default: {
        const code = name.charAt(1) === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
        if (code > 0x10ffff) return all;
        return Buffer.from(String.fromCodePoint(code), 'utf8').toString('latin1');
      }
    }
  });
}

// The repository path of a report's file value; null for one outside the checkout.
function repositoryPath(value) {
  const path = decoded(value);
  return path.startsWith(PREFIX) ? path.slice(PREFIX.length) : null;
}

// The moves to pair across for the previous report `previous` (as reports.js read it, still
// open): { moved: Map old repository path -> new one, commit } or null. Says on standard error
// why it cannot tell when the note is there but git cannot answer.
function forPairing(previous, warn) {
  if (previous === null || previous.path !== PREVIOUS) return null;
  const note = readNote();
  if (note === null) return null;
  let moved;
  try {
    moved = renamesSince(note.commit);
  } catch (e) {
    warn('Cannot tell which files moved since ' + note.commit + ', the commit scanned last (' +
      e.message + '): defects are paired by path');
    return null;
  }
  if (moved.size === 0) return null;
  if (previous.fd < 0 || sha256Of(previous.fd) !== note.report) return null;
  return { moved: moved, commit: note.commit };
}

module.exports = { forPairing: forPairing, repositoryPath: repositoryPath, NOTE: NOTE };
