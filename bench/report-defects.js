#!/usr/bin/env node
// Prints the defects of a Cppcheck XML report, one a line, sorted: file|line|id|severity|msg
// of each error (file and line of its first location, empty for an error without one). Two
// reports hold the same defects when these lists are equal; `diff` of two lists counts what
// one report has and the other lacks. Attribute values stay as the report wrote them.
//
//   node bench/report-defects.js REPORT
'use strict';

const text = require('fs').readFileSync(process.argv[2], 'latin1');
const attr = (tag, name) => {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? m[1] : '';
};
const out = [];
const errors = /<error\s[^>]*?(\/?)>/g;
let m;
while ((m = errors.exec(text)) !== null) {
  const tag = m[0];
  let file = '';
  let line = '';
  if (m[1] !== '/') {
    const end = text.indexOf('</error>', errors.lastIndex);
    const body = text.slice(errors.lastIndex, end < 0 ? text.length : end);
    const loc = body.match(/<location\s[^>]*>/);
    if (loc) {
      file = attr(loc[0], 'file');
      line = attr(loc[0], 'line');
    }
  }
  out.push([file, line, attr(tag, 'id'), attr(tag, 'severity'), attr(tag, 'msg')].join('|'));
}
out.sort();
process.stdout.write(out.map((l) => l + '\n').join(''));
