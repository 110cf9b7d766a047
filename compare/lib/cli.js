// What main.js and compare.js do: read today's report and the previous one, pair their defects
// and write one side's leftovers as a defect list. Exit status (EXIT below; automate tells the
// three apart): 0 when the list was written from a comparison or as a baseline, 1 when today's
// report is unusable (the list is written empty), 2 when the list (or main.js's pairing file)
// could not be written or the comparison itself failed.
//
// The reports are read and paired once a day: main.js leaves what it found in the pairing file
// (pairing.js), and compare.js takes its list from there when the file belongs to the very
// reports it would read; otherwise it reads and pairs them itself. Either way it prints and
// writes the same. Both pair a defect of a file that git saw moved since the last committed
// scan with the same defect at the new path (moves.js).
'use strict';

const fs = require('fs');
const { Keys } = require('./keys');
const match = require('./match');
const moves = require('./moves');
const output = require('./output');
const pairing = require('./pairing');
const reports = require('./reports');

const TODAY = 'Defectsnew.xml';
const PREVIOUS = 'Defectsold.xml';
const FALLBACK = 'Defectsprev.xml';

// A worker thread reads the previous report while this one reads today's when the previous one
// is at least this large (some 35,000 errors). It saves a third of the time of large reports;
// below this size starting it costs about what it saves, and it always costs memory.
const THREAD_FROM = 16 << 20;

const EXIT = { written: 0, unusable: 1, notWritten: 2 };

const MODES = {
  // Defects of today's report that the previous one does not hold; leaves the pairing file.
  new: { list: 'results.xml', noun: 'new', linesFromToday: true, leavesPairing: true },
  // Defects of the previous report that today's no longer holds; takes them from the pairing
  // file when it can.
  fixed: { list: 'current_fixed_diff.xml', noun: 'fixed', linesFromToday: false,
    takesPairing: true },
};

function unusableText(r) {
  return r.missing ? r.path + ' is missing' : r.path + ' is not usable (' + r.reason + ')';
}

function defects(n, adjective) {
  return n + ' ' + (adjective ? adjective + ' ' : '') + (n === 1 ? 'defect' : 'defects');
}

function say(text) {
  process.stdout.write(text + '\n');
}

function warn(text) {
  process.stderr.write(text + '\n');
}

function noLocationNote(used) {
  let total = 0;
  const parts = [];
  used.forEach(function (r) {
    if (r.noLocation > 0) {
      total += r.noLocation;
      parts.push(r.path + ': ' + r.noLocation);
    }
  });
  if (total > 0) {
    warn('Left out ' + total + ' error' + (total === 1 ? '' : 's') + ' without a location (' +
      parts.join(', ') + ')');
  }
}

// A list that is not replaced would be enriched and appended to the cumulative list a second
// time by the next steps, so when writing fails the old one is removed if it can be (behind a
// link, the file it leads to: the link stays, as a write keeps it). The same holds for a pairing
// file that would belong to another day.
function writeOrRemove(name, write) {
  try {
    write();
    return true;
  } catch (e) {
    let removed = false;
    try {
      fs.unlinkSync(output.linkTarget(name));
      removed = true;
    } catch (ignored) {
      // Already gone, or not a file we can remove: the message above says enough.
    }
    warn('Cannot write ' + name + ': ' + e.message +
      (removed ? '; the previous ' + name + ' was removed' : ''));
    return false;
  }
}

function writeList(mode, lines) {
  return writeOrRemove(mode.list, function () {
    output.writeDefectList(mode.list, lines);
  });
}

function ascending(partners) {
  const unpaired = [];
  for (let i = 0; i < partners.length; i++) if (partners[i] === -1) unpaired.push(i);
  return unpaired;
}

function thread(name) {
  try {
    return fs.statSync(name).size >= THREAD_FROM;
  } catch (e) {
    return false;
  }
}

// Which reports the comparison rests on, from their summaries (usable, missing, reason, ...);
// read(name) resolves to the summary of one. Reads only what the decision needs: today's
// report, then the previous one, and the one before it when the previous one is unusable.
async function gather(read) {
  const facts = { today: await read(TODAY), first: null, fallback: null, previous: null,
    read: [] };
  facts.read.push(facts.today);
  if (!facts.today.usable) return facts;
  facts.first = await read(PREVIOUS);
  facts.read.push(facts.first);
  if (facts.first.usable) {
    facts.previous = facts.first;
    return facts;
  }
  facts.fallback = await read(FALLBACK);
  facts.read.push(facts.fallback);
  if (facts.fallback.usable) facts.previous = facts.fallback;
  return facts;
}

function outcomeOf(facts) {
  return !facts.today.usable ? 'unusable' : facts.previous !== null ? 'paired' : 'baseline';
}

// Prints and writes what the facts call for; lines() gives the list's defect lines of a
// comparison, and afterwards facts.moved the number of moved files the pairing followed.
// Resolves to the exit status.
function conclude(mode, facts, lines) {
  const today = facts.today;
  if (!today.usable) {
    // A failed or cut scan must not turn every defect into a fixed (or a new) one.
    const written = writeList(mode, []);
    warn(unusableText(today) + ': the scan failed or was cut short; ' + mode.list +
      ' lists no defects');
    return written ? EXIT.unusable : EXIT.notWritten;
  }
  if (facts.previous === null) {
    // Both missing is the first run, which is no news; anything else is worth a word.
    if (!facts.first.missing) warn(unusableText(facts.first));
    if (!facts.fallback.missing) warn(unusableText(facts.fallback));
    noLocationNote([today]);
    if (!writeList(mode, [])) return EXIT.notWritten;
    say('No usable previous report: baseline recorded (' + TODAY + ', ' +
      defects(today.defects) + '); ' + mode.list + ' lists no ' + mode.noun + ' defects');
    return EXIT.written;
  }
  if (facts.previous === facts.fallback) {
    warn(unusableText(facts.first) + '; comparing with ' + FALLBACK + ' instead');
  }
  noLocationNote([today, facts.previous]);
  const list = lines();
  if (!writeList(mode, list)) return EXIT.notWritten;
  // Said once, by main.js: compare.js says the same whether it pairs or takes the pairing file.
  const moved = mode.leavesPairing && facts.moved ? '; ' + facts.moved + ' moved file' +
    (facts.moved === 1 ? '' : 's') + ' followed' : '';
  say(mode.list + ': ' + defects(list.length, mode.noun) + ' (' + TODAY + ' compared with ' +
    facts.previous.path + moved + ')');
  return EXIT.written;
}

// For each key of the previous report (numbered as today's are, in `mine`) at a path that git
// saw moved: the key of the same checker and message at the new path, as today's report writes
// that path, so that the defect pairs there. Returns how many moved files today's report holds
// defects of.
function followMoves(mine, theirs, today, moved) {
  const keys = today.index.keys;
  const written = new Map(); // repository path -> today's file value for it
  const seen = new Uint8Array(keys.count);
  for (let i = 0; i < today.index.count; i++) {
    const g = today.index.groups[i];
    if (seen[g]) continue;
    seen[g] = 1;
    const text = keys.text(g);
    const file = text.slice(0, text.indexOf('\u0000'));
    const path = moves.repositoryPath(file);
    if (path !== null && !written.has(path)) written.set(path, file);
  }
  const followed = new Set();
  const paths = new Map(); // a previous file value -> its new file value, or null
  // mine.length: with shared keys, the new paths' keys are added to the very table read here.
  for (let n = 0; n < mine.length; n++) {
    const parts = theirs.text(n).split('\u0000');
    let to = paths.get(parts[0]);
    if (to === undefined) {
      const path = moves.repositoryPath(parts[0]);
      const target = path === null ? undefined : moved.get(path);
      to = target === undefined ? null : written.get(target) || null;
      paths.set(parts[0], to);
      if (to !== null) followed.add(to);
    }
    if (to !== null) mine[n] = keys.id(to, parts[1], parts[2]);
  }
  return followed.size;
}

// The pairing of two read reports, the previous report's keys numbered as today's are, and
// with `moves` (from moves.js, or null) its defects in moved files at their new paths.
function pairUp(today, previous, moved) {
  const keys = today.index.keys;
  const theirs = previous.index.keys;
  if (theirs === keys && moved === null) {
    return { pairs: match.pairGroups(previous.index, today.index, keys.count), moved: 0 };
  }
  const mine = new Int32Array(theirs.count);
  for (let n = 0; n < theirs.count; n++) mine[n] = theirs === keys ? n : keys.idOf(theirs, n);
  const followed = moved === null ? 0 : followMoves(mine, theirs, today, moved.moved);
  const groups = new Int32Array(previous.index.count);
  for (let i = 0; i < groups.length; i++) groups[i] = mine[previous.index.groups[i]];
  return { pairs: match.pairGroups({ count: previous.index.count, groups: groups,
    lines: previous.index.lines }, today.index, keys.count), moved: followed };
}

// Reads and pairs the reports here; main.js also leaves the pairing file.
async function compareReports(mode) {
  const spool = mode.leavesPairing ? new pairing.Spool() : null;
  const opened = [];
  function open(name, how) {
    const r = reports.readReport(name, how);
    opened.push(r);
    return r;
  }
  // A large previous report is read in a worker thread while this one reads today's (and
  // spools it); the report before it is needed only on the rare day the previous one is
  // unusable.
  const early = thread(PREVIOUS) ? open(PREVIOUS, { thread: true }) : null;
  const keys = new Keys();
  try {
    const facts = await gather(function (name) {
      if (name === PREVIOUS && early !== null) return early;
      return open(name, { keys: keys, onDefect: name === TODAY && spool ? spool.add : null });
    });
    let paired = null;
    let fixed = { ordinals: [], lines: [] };
    function lines() {
      const up = pairUp(facts.today, facts.previous, moves.forPairing(facts.previous, warn));
      paired = up.pairs;
      facts.moved = up.moved;
      const unpairedNew = ascending(paired.newPartner);
      const unpairedOld = ascending(paired.oldPartner);
      if (mode.leavesPairing || !mode.linesFromToday) {
        fixed = { ordinals: unpairedOld, lines: reports.defectLines(facts.previous, unpairedOld) };
      }
      return mode.linesFromToday ? reports.defectLines(facts.today, unpairedNew) : fixed.lines;
    }
    let code = conclude(mode, facts, lines);
    if (mode.leavesPairing) {
      const written = writeOrRemove(pairing.NAME, function () {
        pairing.write({ outcome: outcomeOf(facts), today: facts.today, previous: facts.previous,
          read: facts.read, fixed: fixed, newPartner: paired ? paired.newPartner : null,
          spool: spool });
      });
      if (!written) code = 2;
    }
    return code;
  } finally {
    if (spool) spool.close();
    for (let k = 0; k < opened.length; k++) reports.close(await opened[k]);
  }
}

// The fixed list from the pairing file, when main.js left one for exactly these reports;
// null otherwise.
function fromPairing() {
  const head = pairing.readHead();
  if (head === null || head.read.length === 0) return null;
  for (let k = 0; k < head.read.length; k++) {
    const r = head.read[k];
    if (r.key === '?' || r.key !== reports.currentKey(r.path)) return null;
  }
  const summaries = {};
  head.read.forEach(function (r) {
    summaries[r.path] = r;
  });
  return { head: head, summaries: summaries };
}

// Not in the pairing file: a report it did not read.
const UNREAD = new Error('not read by main.js');

async function compareFromPairing(mode, cached) {
  let facts;
  try {
    facts = await gather(function (name) {
      if (!Object.prototype.hasOwnProperty.call(cached.summaries, name)) throw UNREAD;
      return Promise.resolve(cached.summaries[name]);
    });
  } catch (e) {
    if (e === UNREAD) return null;
    throw e;
  }
  // The pairing file must have read what this comparison would read, and come to the same.
  if (facts.read.length !== cached.head.read.length || outcomeOf(facts) !== cached.head.outcome) {
    return null;
  }
  return conclude(mode, facts, function () {
    return cached.head.fixed;
  });
}

async function compare(mode) {
  if (mode.takesPairing) {
    const cached = fromPairing();
    if (cached !== null) {
      const code = await compareFromPairing(mode, cached);
      if (code !== null) return code;
    }
  }
  return compareReports(mode);
}

function run(modeName) {
  const mode = MODES[modeName];
  compare(mode).then(function (code) {
    process.exitCode = code;
  }, function (e) {
    warn('Comparison failed: ' + (e && e.stack ? e.stack : e));
    writeList(mode, []);
    if (mode.leavesPairing) pairing.remove();
    process.exitCode = EXIT.notWritten;
  });
}

module.exports = { run: run };
