#!/usr/bin/env node
// Writes a `git fast-import` stream of a repository shaped like a long-lived C++ code base:
// FILES tracked files, about COMMITS commits over five years by a few dozen authors in several
// time zones, topic branches merged back (some with a conflicting file), a hot set of files
// that changes all the time and a dormant part that nobody touched since the first import.
// Also writes OUTDIR/paths.txt (the tracked files), OUTDIR/untracked.txt (paths git has no
// history for) and OUTDIR/conflicted.txt (files changed on both sides of a merge, where a walk
// that ignores how git log follows merges can name the wrong commit), which gen-results.js
// picks defect paths from. With DELETIONS, that many files are deleted on the way, on the main
// line and on topic branches (so some by a merge), spread over the history; their paths are in
// OUTDIR/deleted.txt and stay in paths.txt.
//
//   node bench/gen-repo.js OUTDIR [FILES=1500] [COMMITS=10000] [DELETIONS=0] | git -C BARE fast-import --quiet
'use strict';

const fs = require('fs');
const path = require('path');

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: node bench/gen-repo.js OUTDIR [FILES] [COMMITS] | git fast-import\n');
  process.exit(2);
}
const fileCount = Number(process.argv[3] || 1500);
const commitCount = Number(process.argv[4] || 10000);
const deletionCount = Number(process.argv[5] || 0);

const rand = require('./seeded')(4242);

// Names as people really write them: non-ASCII, an apostrophe, and the `&` and `"` that git
// keeps inside a name (the enrichment has to escape them).
const authors = [
  ['Pat O\'Brien', 'pat.obrien@orvex.example', '+0100'],
  ['Zoë Ångström', 'zoe.angstrom@orvex.example', '+0100'],
  ['Tom "TJ" & Co', 'tj@orvex.example', '-0500'],
  ['Ravi Shankar', 'ravi.shankar@orvex.example', '+0530'],
  ['Mei Lin', 'mei.lin@orvex.example', '+0800'],
  ['José Álvarez', 'jose.alvarez@orvex.example', '-0300'],
  ['build-bot', 'build-bot@orvex.example', '+0000'],
];
for (let i = 0; authors.length < 40; i++) {
  const tz = ['+0100', '+0200', '-0800', '-0500', '+0000', '+0900', '+0530'][i % 7];
  authors.push(['Developer ' + String.fromCharCode(65 + (i % 26)) + i, 'dev' + i + '@orvex.example', tz]);
}
const maintainer = ['Release Maintainer', 'maint@orvex.example', '+0100'];

// Paths: src/ and include/ modules, tests (*_test.cxx, as the scan's suppressions expect),
// tools/, and third_party/ which is imported once and never touched again.
const paths = [];
for (let i = 0; paths.length < fileCount; i++) {
  const r = i % 20;
  const mod = i % 61;
  if (r < 11) paths.push(`src/mod${mod}/unit_${i}.cpp`);
  else if (r < 15) paths.push(`include/teskal/mod${mod}/unit_${i}.h`);
  else if (r < 17) paths.push(`tests/mod${mod}/unit_${i}_test.cxx`);
  else if (r < 18) paths.push(`tools/t${mod % 7}/tool_${i}.cpp`);
  else paths.push(`third_party/lib${mod % 5}/vendored_${i}.cpp`);
}
const dormant = paths.map((p, i) => p.startsWith('third_party/') || i % 9 === 4);
const active = paths.map((p, i) => i).filter((i) => !dormant[i]);
const hot = active.filter((i, k) => k % 10 === 0);

const gone = new Set(); // deleted files, never touched again
function pickFile() {
  for (;;) {
    const i = rand(100) < 60 ? hot[rand(hot.length)] : active[rand(active.length)];
    if (!gone.has(i)) return i;
  }
}

const out = [];
let outBytes = 0;
function emit(s) {
  out.push(s);
  outBytes += s.length;
  if (outBytes > 1 << 20) flush();
}
function flush() {
  process.stdout.write(out.join(''));
  out.length = 0;
  outBytes = 0;
}

function data(text) {
  return `data ${Buffer.byteLength(text)}\n${text}\n`;
}

let mark = 0;
let when = Date.UTC(2019, 0, 7, 9, 0, 0) / 1000;
const revision = new Array(fileCount).fill(0);

function content(i) {
  return `// ${paths[i]} revision ${revision[i]}\nint unit_${i}_r${revision[i]}() { return ${revision[i]}; }\n`;
}

// One commit on `ref`: the files `changes` get their contents from `tree`. Returns its mark.
function commit(ref, who, from, merge, changes, tree, message) {
  mark++;
  when += 60 + rand(31000);
  emit(`commit ${ref}\nmark :${mark}\n`);
  emit(`author ${who[0]} <${who[1]}> ${when} ${who[2]}\n`);
  emit(`committer ${who[0]} <${who[1]}> ${when} ${who[2]}\n`);
  emit(data(message));
  if (from) emit(`from :${from}\n`);
  if (merge) emit(`merge :${merge}\n`);
  for (const i of changes) {
    if (tree.get(i) === null) {
      emit(`D ${paths[i]}\n`);
      continue;
    }
    emit(`M 100644 inline ${paths[i]}\n`);
    emit(data(tree.get(i)));
  }
  emit('\n');
  return mark;
}

// Picks `count` files and gives each a new revision on the branch whose contents are `tree`.
// With deletions to make, now and then one of them is deleted instead (null in `tree`).
function touch(count, tree) {
  const set = new Set();
  while (set.size < count) set.add(pickFile());
  const list = [...set];
  for (const i of list) {
    if (deletionCount > gone.size && rand(commitCount) < 2 * deletionCount) {
      gone.add(i);
      tree.set(i, null);
      continue;
    }
    revision[i]++;
    tree.set(i, content(i));
  }
  return list;
}

const mainTree = new Map();
const all = paths.map((p, i) => i);
for (const i of all) mainTree.set(i, content(i));
let main = commit('refs/heads/main', maintainer, 0, 0, all, mainTree, 'Import of the code base\n');
let made = 1;
const conflicted = new Set(); // files changed on both sides of a merge
let topic = null; // { head, tree (its own changes), mainChanged (since the fork), left, who }
while (made < commitCount) {
  if (topic === null && rand(100) < 8 && made + 6 < commitCount) {
    topic = { head: main, tree: new Map(), mainChanged: new Set(), left: 1 + rand(4),
      who: authors[rand(authors.length)] };
  }
  if (topic !== null && rand(2) === 0) {
    if (topic.left > 0) {
      const changes = touch(1 + rand(3), topic.tree);
      topic.head = commit('refs/heads/topic', topic.who, topic.head, 0, changes, topic.tree,
        `Topic work ${made}\n`);
      topic.left--;
      made++;
      continue;
    }
    // Merge: the topic's files take their topic state, except that a file the main line changed
    // meanwhile keeps the main line's state one time in four (a conflict resolved for main).
    for (const i of topic.tree.keys()) if (topic.mainChanged.has(i)) conflicted.add(paths[i]);
    const files = [...topic.tree.keys()].filter((i) => !topic.mainChanged.has(i) || rand(4) !== 0);
    for (const i of files) mainTree.set(i, topic.tree.get(i));
    main = commit('refs/heads/main', maintainer, main, topic.head, files, mainTree,
      `Merge topic ${made}\n`);
    topic = null;
    made++;
    continue;
  }
  const changes = touch(1 + rand(4), mainTree);
  if (topic !== null) for (const i of changes) topic.mainChanged.add(i);
  main = commit('refs/heads/main', authors[rand(authors.length)], main, 0, changes, mainTree,
    `Change ${made}\n`);
  made++;
}
flush();

fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(outDir, 'paths.txt'), paths.join('\n') + '\n');
const untracked = [];
for (let i = 0; i < 10; i++) untracked.push(`build/generated/gen_${i}.cpp`);
fs.writeFileSync(path.join(outDir, 'untracked.txt'), untracked.join('\n') + '\n');
fs.writeFileSync(path.join(outDir, 'conflicted.txt'), [...conflicted].join('\n') + '\n');
if (deletionCount > 0) {
  fs.writeFileSync(path.join(outDir, 'deleted.txt'), [...gone].map((i) => paths[i]).join('\n') + '\n');
}
process.stderr.write(`gen-repo: ${paths.length} files, ${made} commits, ` +
  `${conflicted.size} files changed on both sides of a merge, ${gone.size} deleted\n`);
