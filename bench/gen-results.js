#!/usr/bin/env node
// Writes a day's list of new defects as the comparison scripts leave it (results.xml): LINES
// defect lines over PATHS distinct files, picked from the paths gen-repo.js wrote: a few files that
// git has no history for, the files changed on both sides of a merge, the rest at random. Most
// files get one or two defects, a few get many.
//
//   node bench/gen-results.js REPODIR OUTFILE [LINES=5000] [PATHS=1000]
'use strict';

const fs = require('fs');
const path = require('path');

const [repoDir, outFile] = process.argv.slice(2, 4);
if (!outFile) {
  process.stderr.write('usage: node bench/gen-results.js REPODIR OUTFILE [LINES] [PATHS]\n');
  process.exit(2);
}
const lineCount = Number(process.argv[4] || 5000);
const pathCount = Number(process.argv[5] || 1000);

const rand = require('./seeded')(777);

const read = (name) => fs.readFileSync(path.join(repoDir, name), 'utf8').split('\n').filter(Boolean);
const tracked = read('paths.txt');
const untracked = read('untracked.txt');
let conflicted = [];
try {
  conflicted = read('conflicted.txt');
} catch (e) {
  // A repository that gen-repo.js did not make.
}

// Distinct paths: the untracked and conflicted ones, the rest drawn from the tracked files
// without repeats.
const chosen = untracked.concat(conflicted).slice(0, Math.min(pathCount, Math.ceil(pathCount / 10)));
const pool = tracked.filter((p) => chosen.indexOf(p) === -1);
while (chosen.length < pathCount && pool.length > 0) {
  chosen.push(pool.splice(rand(pool.length), 1)[0]);
}
for (let k = chosen.length - 1; k > 0; k--) {
  const j = rand(k + 1);
  [chosen[k], chosen[j]] = [chosen[j], chosen[k]];
}

// Every path gets one defect; the others go a quarter to a handful of "bad" files.
const perPath = chosen.map(() => 1);
const bad = Math.max(1, Math.floor(chosen.length / 20));
for (let k = chosen.length; k < lineCount; k++) {
  perPath[rand(4) === 0 ? rand(bad) : rand(chosen.length)]++;
}

const kinds = [
  ['nullPointerRedundantCheck', 'warning', '476',
    (v) => `Either the condition &apos;${v}&apos; is redundant or there is possible null pointer dereference: ${v}.`],
  ['passedByValue', 'performance', '398', (v) => `Function parameter &apos;${v}&apos; should be passed by const reference.`],
  ['uninitvar', 'error', '457', (v) => `Uninitialized variable: ${v}`],
  ['knownConditionTrueFalse', 'style', '570', (v) => `Condition &apos;${v}&gt;0&amp;&amp;${v}&lt;10&apos; is always true`],
  ['mismatchAllocDealloc', 'error', '762', (v) => `Mismatching allocation and deallocation: ${v}`],
];

const lines = ['<?xml version="1.0" encoding="UTF-8"?>\n', '<results>\n'];
chosen.forEach((p, k) => {
  for (let j = 0; j < perPath[k]; j++) {
    const kind = kinds[rand(kinds.length)];
    const v = 'var' + rand(5000);
    const msg = kind[3](v);
    lines.push(`    <error file="teskal/${p}" line="${1 + rand(2000)}" column="${1 + rand(60)}" ` +
      `id="${kind[0]}" severity="${kind[1]}" msg="${msg}" verbose="${msg}" cwe="${kind[2]}"/>\n`);
  }
});
lines.push('</results>\n');
fs.writeFileSync(outFile, lines.join(''));
process.stderr.write(`gen-results: ${lineCount} defect lines over ${chosen.length} paths\n`);
