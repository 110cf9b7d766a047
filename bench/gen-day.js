#!/usr/bin/env node
// Writes the two Cppcheck reports of one day for the day case: Defectsold.xml with BASE errors
// over the files of the enrichment case's repository, and Defectsnew.xml with the same errors
// less FIXED of them, plus every defect of the enrichment case's day's list (its 5,000 lines
// over 1,000 paths), which are then the day's new defects. Prints the counts to expect.
//
//   node bench/gen-day.js REPO_META RESULTS_IN OUTDIR [BASE=95000] [FIXED=500]
'use strict';

const fs = require('fs');
const path = require('path');

const [meta, resultsIn, outDir] = process.argv.slice(2, 5);
if (!outDir) {
  process.stderr.write('usage: node bench/gen-day.js REPO_META RESULTS_IN OUTDIR [BASE] [FIXED]\n');
  process.exit(2);
}
const base = Number(process.argv[5] || 95000);
const fixed = Number(process.argv[6] || 500);

const rand = require('./seeded')(4242);

const kinds = [
  [
    'nullPointerRedundantCheck', 'warning', '476',
    (v) => `Either the condition &apos;${
        v}&apos; is redundant or there is possible null pointer dereference: ${v}.`
  ],
  [
    'passedByValue', 'performance', '398',
    (v) => `Function parameter &apos;${v}&apos; should be passed by const reference.`
  ],
  ['uninitvar', 'error', '457', (v) => `Uninitialized variable: ${v}`],
  [
    'knownConditionTrueFalse', 'style', '570',
    (v) => `Condition &apos;${v}&gt;0&amp;&amp;${v}&lt;10&apos; is always true`
  ],
];

const paths = fs.readFileSync(path.join(meta, 'paths.txt'), 'utf8').split('\n').filter(Boolean);

// Every error as { file, line, xml }; the base ones name symbols the day's list never uses, so
// that none of them pairs with a new one.
const old = [];
for (let i = 0; i < base; i++) {
  const kind = kinds[rand(kinds.length)];
  const file = 'teskal/' + paths[rand(paths.length)];
  const line = 1 + rand(400);
  const msg = kind[3]('base' + i);
  old.push({file, line, xml: errorXml(kind[0], kind[1], kind[2], msg, file, line, 1 + rand(40))});
}

function errorXml(id, severity, cwe, msg, file, line, column) {
  return `        <error id="${id}" severity="${severity}" msg="${msg}" verbose="${msg}" cwe="${
             cwe}" file0="${file}">\n` +
      `            <location file="${file}" line="${line}" column="${column}"/>\n` +
      '        </error>\n';
}

const attr = (l, name) => (l.match(new RegExp(' ' + name + '="([^"]*)"')) || [])[1];
const fresh = [];
for (const l of fs.readFileSync(resultsIn, 'latin1').split('\n')) {
  if (l.indexOf('<error ') === -1) continue;
  const file = attr(l, 'file');
  const line = Number(attr(l, 'line'));
  fresh.push({
    file,
    line,
    xml: errorXml(
        attr(l, 'id'), attr(l, 'severity'), attr(l, 'cwe'), attr(l, 'msg'), file, line,
        attr(l, 'column'))
  });
}

const gone = new Set();
while (gone.size < Math.min(fixed, old.length)) gone.add(rand(old.length));
const today = old.filter((e, i) => !gone.has(i)).concat(fresh);

// Cppcheck reports file by file.
function write(name, errors) {
  errors = errors.slice().sort(
      (a, b) =>
          (a.file < b.file     ? -1 :
               a.file > b.file ? 1 :
                                 a.line - b.line));
  const out = [
    '<?xml version="1.0" encoding="UTF-8"?>\n<results version="2">\n',
    '    <cppcheck version="2.10"/>\n    <errors>\n'
  ];
  for (const e of errors) out.push(e.xml);
  out.push('    </errors>\n</results>\n');
  fs.writeFileSync(path.join(outDir, name), out.join(''), 'latin1');
}
write('Defectsold.xml', old);
write('Defectsnew.xml', today);
process.stdout.write(`gen-day: ${old.length} errors, then ${today.length}: expected new ${
    fresh.length} fixed ${gone.size}\n`);
