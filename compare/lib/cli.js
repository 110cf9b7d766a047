// What main.js and compare.js do: read today's report and the previous one, pair their defects
// and write one side's leftovers as a defect list. Exit status 0 when the list was written from
// a comparison or as a baseline, 1 when today's report is unusable (the list is written empty),
// 2 when the list could not be written or the comparison itself failed.
'use strict';

const fs = require('fs');
const match = require('./match');
const output = require('./output');
const reports = require('./reports');

const TODAY = 'Defectsnew.xml';
const PREVIOUS = 'Defectsold.xml';
const FALLBACK = 'Defectsprev.xml';

const MODES = {
  // Defects of today's report that the previous one does not hold.
  new: { list: 'results.xml', noun: 'new', linesFromToday: true },
  // Defects of the previous report that today's no longer holds.
  fixed: { list: 'current_fixed_diff.xml', noun: 'fixed', linesFromToday: false },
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
// time by the next steps, so when writing fails the old one is removed if it can be.
function writeList(mode, lines) {
  try {
    output.writeDefectList(mode.list, lines);
    return true;
  } catch (e) {
    let removed = false;
    try {
      fs.unlinkSync(mode.list);
      removed = true;
    } catch (ignored) {
      // Already gone, or not a file we can remove: the message above says enough.
    }
    warn('Cannot write ' + mode.list + ': ' + e.message +
      (removed ? '; the previous ' + mode.list + ' was removed' : ''));
    return false;
  }
}

async function compare(mode) {
  const both = await Promise.all([
    reports.readReport(TODAY, mode.linesFromToday),
    reports.readReport(PREVIOUS, !mode.linesFromToday),
  ]);
  const today = both[0];
  let previous = both[1];

  if (!today.usable) {
    // A failed or cut scan must not turn every defect into a fixed (or a new) one.
    const written = writeList(mode, []);
    warn(unusableText(today) + ': the scan failed or was cut short; ' + mode.list +
      ' lists no defects');
    return written ? 1 : 2;
  }

  if (!previous.usable) {
    const first = previous;
    const fallback = await reports.readReport(FALLBACK, !mode.linesFromToday);
    if (fallback.usable) {
      warn(unusableText(first) + '; comparing with ' + FALLBACK + ' instead');
      previous = fallback;
    } else {
      // Both missing is the first run, which is no news; anything else is worth a word.
      if (!first.missing) warn(unusableText(first));
      if (!fallback.missing) warn(unusableText(fallback));
      noLocationNote([today]);
      if (!writeList(mode, [])) return 2;
      say('No usable previous report: baseline recorded (' + TODAY + ', ' +
        defects(today.defects) + '); ' + mode.list + ' lists no ' + mode.noun + ' defects');
      return 0;
    }
  }

  noLocationNote([today, previous]);
  const paired = match.matchDefects(previous, today);
  const flags = mode.linesFromToday ? paired.newPaired : paired.oldPaired;
  const source = mode.linesFromToday ? today : previous;
  const lines = [];
  for (let i = 0; i < flags.length; i++) if (!flags[i]) lines.push(source.outs[i]);
  if (!writeList(mode, lines)) return 2;
  say(mode.list + ': ' + defects(lines.length, mode.noun) + ' (' + TODAY + ' compared with ' +
    previous.path + ')');
  return 0;
}

function run(modeName) {
  const mode = MODES[modeName];
  compare(mode).then(function (code) {
    process.exitCode = code;
  }, function (e) {
    warn('Comparison failed: ' + (e && e.stack ? e.stack : e));
    writeList(mode, []);
    process.exitCode = 2;
  });
}

module.exports = { run: run };
