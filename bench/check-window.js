#!/usr/bin/env node
// Checks a list enriched by the window rule against git asked line by line: the commit that
// `git blame -L N,N` names when it lies in SINCE..HEAD, else `git log -n 1 -- PATH`. Every
// EVERY-th defect line is checked (one blame each). Prints "N checked, M wrong; K from the
// window" and writes the first differences to standard error.
//
//   node bench/check-window.js CHECKOUT SINCE ENRICHED [EVERY=10]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');

const [checkout, since, enriched] = process.argv.slice(2, 5);
const every = Number(process.argv[5] || 10);

function git(args) {
  const r = childProcess.spawnSync('git', args, { cwd: checkout, encoding: 'latin1',
    maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error('git ' + args.join(' ') + ': ' + r.stderr);
  return r.stdout;
}

const inWindow = new Set(git(['rev-list', '^' + since, 'HEAD']).split('\n').filter(Boolean));
const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;');
const get = (line, name) => (line.match(new RegExp(` ${name}="([^"]*)"`)) || [])[1] || '';
const reshape = (d) => (d.length < 10 ? '' : d.slice(8, 10) + '-' + d.slice(5, 7) + '-' + d.slice(0, 4));

let checked = 0;
let wrong = 0;
let fromWindow = 0;
const lines = fs.readFileSync(enriched, 'latin1').split('\n').filter((l) => l.includes('<error '));
for (let k = 0; k < lines.length; k += every) {
  const l = lines[k];
  const path = get(l, 'file').slice('teskal/'.length);
  const n = get(l, 'line');
  const blamed = git(['blame', '--porcelain', '-L', n + ',' + n, 'HEAD', '--', path]).split(' ')[0];
  let answer;
  if (inWindow.has(blamed)) {
    fromWindow++;
    answer = git(['log', '-1', '--format=%ad%x00%an%x00%ae', '--date=short', blamed]);
  } else {
    answer = git(['log', '-n', '1', '--format=%ad%x00%an%x00%ae', '--date=short', '--', path]);
  }
  const [date, author, mail] = answer.trim().split('\0');
  const want = [reshape(date), escape(author), escape(mail)].join('|');
  const got = [get(l, 'mrdate'), get(l, 'author'), get(l, 'mail')].join('|');
  checked++;
  if (want !== got) {
    if (wrong++ < 5) process.stderr.write(`${path}:${n}: want ${want}, got ${got}\n`);
  }
}
process.stdout.write(`${checked} checked, ${wrong} wrong; ${fromWindow} from the window\n`);
