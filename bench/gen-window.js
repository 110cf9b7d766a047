#!/usr/bin/env node
// The window rule's day on top of the enrichment case's history: a fast-import stream (standard
// output) that gives each file of the day's list FILE_LINES lines in one commit (tagged
// window-start: the commit the last scan scanned), then the day's window: ten authors each
// rewriting every tenth line of a tenth of the files, and five more each rewriting other lines
// of a fifth, so that every file has two or three commits in the window and its defect lines
// are a mix of the window's and older ones. Also writes the day's list with its lines folded
// into the files' length.
//
//   node bench/gen-window.js RESULTS_IN RESULTS_OUT [FILE_LINES=500]
'use strict';

const fs = require('fs');

const [input, output] = process.argv.slice(2, 4);
if (!output) {
  process.stderr.write('usage: node bench/gen-window.js RESULTS_IN RESULTS_OUT [FILE_LINES]\n');
  process.exit(2);
}
const fileLines = Number(process.argv[4] || 500);

const list = fs.readFileSync(input, 'latin1');
const paths = [];
const seen = new Set();
for (const m of list.matchAll(/file="teskal\/([^"]*)"/g)) {
  if (!seen.has(m[1])) paths.push(m[1]);
  seen.add(m[1]);
}
fs.writeFileSync(output, list.replace(/ line="(\d+)"/g, function (all, n) {
  return ' line="' + (1 + ((Number(n) - 1) % fileLines)) + '"';
}), 'latin1');

const files = paths.map(function (p) {
  const lines = [];
  for (let k = 1; k <= fileLines; k++) lines.push(`  int ${p.replace(/\W/g, '_')}_${k} = ${k};`);
  return lines;
});

let when = Date.UTC(2030, 0, 1, 6, 0, 0) / 1000;
let mark = 0;
const out = [];
function data(text) {
  return `data ${Buffer.byteLength(text)}\n${text}\n`;
}
function commit(who, changed, message) {
  mark++;
  when += 600;
  out.push(`commit refs/heads/main\nmark :${mark}\n` +
    `author ${who} <${who.toLowerCase().replace(/ /g, '.')}@bench.test> ${when} +0000\n` +
    `committer Bench <bench@bench.test> ${when} +0000\n` + data(message) +
    (mark === 1 ? 'from refs/heads/main^0\n' : ''));
  for (const i of changed) out.push(`M 100644 inline ${paths[i]}\n` + data(files[i].join('\n') + '\n'));
  process.stdout.write(out.join(''));
  out.length = 0;
}

const all = paths.map((p, i) => i);
commit('Long Before', all, 'the files as the last scan saw them');
process.stdout.write(`reset refs/tags/window-start\nfrom :${mark}\n\n`);
for (let a = 0; a < 10; a++) {
  const mine = all.filter((i) => i % 10 === a);
  for (const i of mine) for (let k = a % 10; k < fileLines; k += 10) files[i][k] += ' // day ' + a;
  commit('Window Author ' + a, mine, 'a tenth of the files');
}
for (let a = 0; a < 5; a++) {
  const mine = all.filter((i) => i % 5 === a);
  for (const i of mine) for (let k = 5 + a; k < fileLines; k += 17) files[i][k] += ' // again ' + a;
  commit('Second Pass ' + a, mine, 'a fifth of the files again');
}
process.stderr.write(`gen-window: ${paths.length} files of ${fileLines} lines, ${mark} commits\n`);
