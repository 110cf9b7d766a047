#!/usr/bin/env node
// Writes a pair of Cppcheck XML v2 reports, Defectsold.xml and Defectsnew.xml, for timing the
// comparison scripts: COUNT errors in the old report, CHANGED percent of them fixed or new in the
// other one (half each), and in every tenth file the code shifted by a few lines, which must count
// as neither. Prints the counts the scripts should find.
//
//   node bench/gen-reports.js OUTDIR [COUNT=100000] [CHANGED_PERCENT=1]
'use strict';

const fs = require('fs');
const path = require('path');

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: node bench/gen-reports.js OUTDIR [COUNT] [CHANGED_PERCENT]\n');
  process.exit(2);
}
const count = Number(process.argv[3] || 100000);
const changedPercent = Number(process.argv[4] || 1);

// Small deterministic generator, so that two runs give the same files.
let seed = 12345;
function rand(n) {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed % n;
}

const kinds = [
  ['nullPointerRedundantCheck', 'warning', '476',
    (v) => `Either the condition &apos;${v}&apos; is redundant or there is possible null pointer dereference: ${v}.`,
    (v) => `Either the condition &apos;${v}&apos; is redundant or there is possible null pointer dereference: ${v}.`],
  ['passedByValue', 'performance', '398',
    (v) => `Function parameter &apos;${v}&apos; should be passed by const reference.`,
    (v) => `Parameter &apos;${v}&apos; is passed by value. It could be passed as a const reference which is usually faster and recommended in C++.`],
  ['uninitvar', 'error', '457', (v) => `Uninitialized variable: ${v}`, (v) => `Uninitialized variable: ${v}`],
  ['knownConditionTrueFalse', 'style', '570',
    (v) => `Condition &apos;${v}&gt;0&amp;&amp;${v}&lt;10&apos; is always true`,
    (v) => `Condition &apos;${v}&gt;0&amp;&amp;${v}&lt;10&apos; is always true`],
  ['invalidPrintfArgType_s', 'warning', '686',
    (v) => `%s in format string (no. 1) requires &apos;char *&apos; but the argument type is &apos;std::string&apos; (${v}).`,
    (v) => `%s in format string (no. 1) requires &quot;char *&quot; but the argument type is &quot;std::string&quot; (${v}).`],
];

function errorXml(e) {
  const k = kinds[e.kind];
  const v = 'var' + e.sym;
  return `        <error id="${k[0]}" severity="${k[1]}" msg="${k[3](v)}" verbose="${k[4](v)}" cwe="${k[2]}" file0="${e.file}">\n` +
    `            <location file="${e.file}" line="${e.line}" column="${5 + (e.sym % 30)}"/>\n` +
    (e.kind === 0 ? `            <location file="${e.file}" line="${e.line - 2}" column="9" info="Assuming that condition &apos;${v}&apos; is not redundant"/>\n` : '') +
    `            <symbol>${v}</symbol>\n` +
    '        </error>\n';
}

function writeReport(name, errors) {
  const fd = fs.openSync(path.join(outDir, name), 'w');
  fs.writeSync(fd, '<?xml version="1.0" encoding="UTF-8"?>\n<results version="2">\n' +
    '    <cppcheck version="2.10"/>\n    <errors>\n');
  let buf = '';
  for (const e of errors) {
    buf += errorXml(e);
    if (buf.length > 1 << 20) {
      fs.writeSync(fd, buf);
      buf = '';
    }
  }
  fs.writeSync(fd, buf + '    </errors>\n</results>\n');
  fs.closeSync(fd);
}

fs.mkdirSync(outDir, { recursive: true });
const perFile = 20;
const files = Math.max(1, Math.ceil(count / perFile));
const oldErrors = [];
for (let i = 0; i < count; i++) {
  const f = i % files;
  oldErrors.push({
    file: `teskal/src/mod${f % 97}/f${f}.cpp`,
    fileNo: f,
    line: 10 + rand(3000),
    kind: rand(kinds.length),
    sym: rand(5000),
  });
}

const changes = Math.round(count * changedPercent / 100);
const fixed = Math.floor(changes / 2);
const added = changes - fixed;
const removed = new Set();
while (removed.size < fixed) removed.add(rand(count));

const newErrors = [];
for (let i = 0; i < count; i++) {
  if (removed.has(i)) continue;
  const e = Object.assign({}, oldErrors[i]);
  if (e.fileNo % 10 === 3 && e.line > 1000) e.line += 7; // lines inserted above
  newErrors.push(e);
}
for (let i = 0; i < added; i++) {
  const f = rand(files);
  // A symbol number that the old report never uses, so each added defect is really new.
  newErrors.splice(rand(newErrors.length + 1), 0, {
    file: `teskal/src/mod${f % 97}/f${f}.cpp`, fileNo: f, line: 10 + rand(3000),
    kind: rand(kinds.length), sym: 5000 + i,
  });
}

writeReport('Defectsold.xml', oldErrors);
writeReport('Defectsnew.xml', newErrors);
process.stdout.write(`old errors ${oldErrors.length}, new errors ${newErrors.length}, ` +
  `expected new ${added}, expected fixed ${fixed}\n`);
