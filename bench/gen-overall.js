#!/usr/bin/env node
// Writes the three lists the pages are made from, as the enrichment leaves them: OUTDIR/
// overalldefects.xml with LINES enriched defect lines (a year of daily results.xml appended,
// each day with its declaration and root lines), and small current_fixed_diff.xml and
// overall_fixed_diff.xml.
//
//   node bench/gen-overall.js OUTDIR [LINES=1000000]
'use strict';

const fs = require('fs');
const path = require('path');

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: node bench/gen-overall.js OUTDIR [LINES]\n');
  process.exit(2);
}
const lineCount = Number(process.argv[3] || 1000000);

const rand = require('./seeded')(31337);

const kinds = [
  ['nullPointerRedundantCheck', 'warning', '476',
    (v) => `Either the condition &apos;${v}&apos; is redundant or there is possible null pointer dereference: ${v}.`],
  ['passedByValue', 'performance', '398', (v) => `Function parameter &apos;${v}&apos; should be passed by const reference.`],
  ['uninitvar', 'error', '457', (v) => `Uninitialized variable: ${v}`],
  ['arrayIndexOutOfBounds', 'error', '788', (v) => `Array &apos;${v}[8]&apos; accessed at index 8, which is out of bounds.`],
  ['mismatchAllocDealloc', 'error', '762', (v) => `Mismatching allocation and deallocation: ${v}`],
];
const authors = [
  ['Pat O\'Brien', 'pat.obrien@orvex.example'],
  ['Zoë Ångström', 'zoe.angstrom@orvex.example'],
  ['Tom &quot;TJ&quot; &amp; Co', 'tj@orvex.example'],
  ['Ravi Shankar', 'ravi.shankar@orvex.example'],
  ['', ''], // a file git has no history for
];
for (let i = 0; i < 35; i++) authors.push(['Developer ' + i, 'dev' + i + '@orvex.example']);

const pad = (n) => String(n).padStart(2, '0');

function defectLine(day) {
  const kind = kinds[rand(kinds.length)];
  const v = 'var' + rand(5000);
  const msg = kind[3](v);
  const f = rand(4000);
  const who = authors[rand(authors.length)];
  const mrdate = who[0] === '' ? '' : `${pad(1 + rand(28))}-${pad(1 + rand(12))}-20${18 + rand(6)}`;
  return `    <error file="teskal/src/mod${f % 61}/unit_${f}.cpp" line="${1 + rand(3000)}" ` +
    `column="${1 + rand(60)}" id="${kind[0]}" severity="${kind[1]}" msg="${msg}" verbose="${msg}" ` +
    `cwe="${kind[2]}" scan_date="${pad(1 + (day % 28))}-${pad(1 + (Math.floor(day / 28) % 12))}-2024" ` +
    ` mrdate="${mrdate}"  author="${who[0]}"  mail="${who[1]}" />\n`;
}

// Writes `count` defect lines split into `days` appended day's lists.
function writeList(name, count, days) {
  const fd = fs.openSync(path.join(outDir, name), 'w');
  let buf = '';
  let written = 0;
  for (let day = 0; day < days; day++) {
    buf += '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n';
    const todays = Math.floor((count - written) / (days - day));
    for (let k = 0; k < todays; k++) {
      buf += defectLine(day);
      if (buf.length > 1 << 22) {
        fs.writeSync(fd, buf);
        buf = '';
      }
    }
    written += todays;
    buf += '</results>\n';
  }
  fs.writeSync(fd, buf);
  fs.closeSync(fd);
}

fs.mkdirSync(outDir, { recursive: true });
writeList('overalldefects.xml', lineCount, 365);
writeList('current_fixed_diff.xml', Math.min(lineCount, 500), 1);
writeList('overall_fixed_diff.xml', Math.min(lineCount, 50000), 365);
process.stderr.write(`gen-overall: ${lineCount} defect lines in overalldefects.xml\n`);
