#!/usr/bin/env node
// Reference for the enrichment: the last commit of every file of a day's list from ONE git
// process, worked out the way `git log -n 1 -- PATH` follows history, and checked against
// git's own answers (the cache check-enrich.js keeps). Shows what a single walk costs and that
// it can give the same answers; also counts how many files the simpler reading (the first
// commit that names the file in the walk) would get wrong.
//
//   node bench/one-walk.js CHECKOUT DAYLIST TRUTH.json
//
// How git log -n 1 -- PATH finds its commit: starting at HEAD, a commit whose PATH equals that
// of a parent ("TREESAME") is skipped and the walk goes on at that parent only (the first such
// parent of a merge); the first commit whose PATH differs from every parent's is the answer.
// So the walk for one path is a chain, and one first-parent walk with blob ids is enough:
// the first-parent diffs say whether a commit differs from its first parent and give the blob
// after it, and the blob of PATH in any other parent follows from that parent's first-parent
// chain.
'use strict';

const fs = require('fs');
const { spawnSync } = require('child_process');

const [checkout, dayList, truthFile] = process.argv.slice(2);
if (!truthFile) {
  process.stderr.write('usage: node bench/one-walk.js CHECKOUT DAYLIST TRUTH.json\n');
  process.exit(2);
}

const unescape = (s) => s.replace(/&apos;/g, "'").replace(/&quot;/g, '"').replace(/&lt;/g, '<')
  .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const want = new Set();
for (const line of fs.readFileSync(dayList, 'latin1').split('\n')) {
  const m = /file="teskal\/([^"]*)"/.exec(line);
  if (m && line.indexOf('<error ') !== -1) want.add(unescape(m[1]));
}

const t0 = process.hrtime.bigint();
const r = spawnSync('git', ['-c', 'core.quotePath=false', 'log', '--diff-merges=first-parent', '--raw',
  '--no-abbrev', '--format=%x01%H %P%x09%ad%x09%an%x09%ae', '--date=short'],
  { cwd: checkout, encoding: 'latin1', maxBuffer: 1 << 30 });
if (r.status !== 0) {
  process.stderr.write(`one-walk: git log failed: ${r.stderr}\n`);
  process.exit(1);
}
const t1 = process.hrtime.bigint();

// Commits in walk order; per commit the wanted paths its first-parent diff holds, with the
// blob after the commit (all zeros: deleted).
const index = new Map();
const commits = [];
for (const rec of r.stdout.split('\x01').slice(1)) {
  const lines = rec.split('\n');
  const [ids, date, author, mail] = lines[0].split('\t');
  const [id, ...parents] = ids.split(' ').filter(Boolean);
  const changed = new Map();
  for (const l of lines.slice(1)) {
    if (l[0] !== ':') continue;
    const tab = l.indexOf('\t');
    const p = l.slice(tab + 1);
    if (want.has(p)) changed.set(p, l.slice(1, tab).split(' ')[3]);
  }
  index.set(id, commits.length);
  commits.push({ parents, date, author, mail, changed });
}
for (const c of commits) c.parents = c.parents.map((p) => index.get(p));

const none = '0'.repeat(40);
function blobAt(k, p) {
  for (let c = commits[k]; c !== undefined; c = commits[c.parents[0]]) {
    if (c.changed.has(p)) return c.changed.get(p);
    if (c.parents.length === 0) break;
  }
  return none;
}
function lastCommit(p) {
  let k = 0;
  for (;;) {
    const c = commits[k];
    if (c === undefined) return null;
    if (!c.changed.has(p)) {
      if (c.parents.length === 0) return null;
      k = c.parents[0];
      continue;
    }
    if (c.parents.length <= 1) return c;
    const blob = c.changed.get(p);
    const same = c.parents.slice(1).find((q) => blobAt(q, p) === blob);
    if (same === undefined) return c;
    k = same;
  }
}

const answers = new Map();
for (const p of want) answers.set(p, lastCommit(p));
const t2 = process.hrtime.bigint();

// The simpler reading: the first commit in walk order that names the file, as a plain
// `git log --name-only` shows them (merges name no files there).
const first = new Map();
for (const c of commits) {
  if (c.parents.length > 1) continue;
  for (const p of c.changed.keys()) if (!first.has(p)) first.set(p, c);
}

const truth = JSON.parse(fs.readFileSync(truthFile, 'utf8'));
const same = (c, t) => (c ? c.date === t.date && c.author === t.author && c.mail === t.mail
  : t.date === '' && t.author === '' && t.mail === '');
let checked = 0;
let wrong = 0;
let naiveWrong = 0;
for (const p of want) {
  const t = truth[p];
  if (t === undefined) continue;
  checked++;
  if (!same(answers.get(p), t)) wrong++;
  if (!same(first.get(p), t)) naiveWrong++;
}
const ms = (a, b) => (Number(b - a) / 1e6).toFixed(0);
process.stdout.write(`walk ${ms(t0, t1)} ms, resolve ${ms(t1, t2)} ms; ${checked} paths: ` +
  `${wrong} differ from git log -n 1, ${naiveWrong} with the first commit naming the file\n`);
process.exit(wrong > 0 ? 1 : 0);
