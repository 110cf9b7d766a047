#!/usr/bin/env node
// Checks an enriched day's list against git itself: for every defect line, mrdate, author and
// mail must be what `git log -n 1 -- PATH` gives for its file (date reshaped to DD-MM-YYYY,
// values XML-escaped), and the other lines must pass through. git's answers are kept in CACHE,
// since the benchmark repository does not change between runs; missing ones are asked several
// at a time.
//
//   node bench/check-enrich.js CHECKOUT INPUT ENRICHED CACHE
// Prints "checked N defect lines, M wrong"; exit status 1 when M > 0 or the lines do not pair up.
'use strict';

const fs = require('fs');
const os = require('os');
const {execFile} = require('child_process');

const [checkout, inputFile, enrichedFile, cacheFile] = process.argv.slice(2);
if (!cacheFile) {
  process.stderr.write('usage: node bench/check-enrich.js CHECKOUT INPUT ENRICHED CACHE\n');
  process.exit(2);
}

const marker = 'file="teskal';
const unescape = (s) => s.replace(/&apos;/g, "'").replace(/&quot;/g, '"').replace(/&lt;/g, '<')
  .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;');

function pathOf(line) {
  const at = line.indexOf(marker) + marker.length + 1;
  const end = line.indexOf('"', at);
  return unescape(line.slice(at, end));
}

let cache = {};
try {
  cache = JSON.parse(fs.readFileSync(cacheFile, 'utf8'));
} catch (e) {
  // First run: ask git below.
}

// git's answer for every path not in the cache yet, several at a time: on a long history
// each takes up to a second.
function askGit(paths) {
  let next = 0;
  const one = () => {
    if (next >= paths.length) return Promise.resolve();
    const p = paths[next++];
    return new Promise((resolve, reject) => {
             execFile(
                 'git',
                 [
                   '--literal-pathspecs', 'log', '-n', '1', '--pretty=format:%ad%x00%an%x00%ae',
                   '--date=short', '--', p
                 ],
                 {cwd: checkout, encoding: 'latin1', maxBuffer: 1 << 20}, (err, out) => {
                   if (err) return reject(err);
                   const [date = '', author = '', mail = ''] = out === '' ? [] : out.split('\0');
                   cache[p] = {date, author, mail};
                   resolve();
                 });
           })
        .then(one);
  };
  const width = Math.max(1, Math.min(8, os.cpus().length - 1));
  return Promise.all(Array.from({length: width}, one));
}

// Both files as latin1: bytes in, bytes compared.
const input = fs.readFileSync(inputFile, 'latin1').split('\n');
const enriched = fs.readFileSync(enrichedFile, 'latin1').split('\n');
if (input[input.length - 1] === '') input.pop();
if (enriched[enriched.length - 1] === '') enriched.pop();

const missing = new Set();
for (const line of input) {
  if (line.indexOf(marker) !== -1 && line.indexOf('<error ') !== -1 && !(pathOf(line) in cache)) {
    missing.add(pathOf(line));
  }
}

askGit([...missing])
    .then(
        () => {
          if (missing.size > 0) fs.writeFileSync(cacheFile, JSON.stringify(cache));
          let checked = 0;
          let wrong = 0;
          const report = [];
          if (input.length !== enriched.length) {
            report.push(`line count: input ${input.length}, enriched ${enriched.length}`);
            wrong++;
          }
          for (let k = 0; k < Math.min(input.length, enriched.length); k++) {
            const before = input[k];
            const after = enriched[k];
            if (before.indexOf(marker) === -1 || before.indexOf('<error ') === -1) {
              if (before !== after) {
                wrong++;
                if (report.length < 5) report.push(`line ${k + 1} changed: ${after}`);
              }
              continue;
            }
            checked++;
            const t = cache[pathOf(before)];
            const date = t.date.length >= 10 ?
                `${t.date.slice(8, 10)}-${t.date.slice(5, 7)}-${t.date.slice(0, 4)}` :
                '';
            const want = before.slice(0, -2) +
                ` scan_date="S"  mrdate="${escape(date)}"  author="${escape(t.author)}"` +
                `  mail="${escape(t.mail)}" ` + before.slice(-2);
            const got = after.replace(/ scan_date="\d\d-\d\d-\d\d\d\d" /, ' scan_date="S" ');
            if (got !== want) {
              wrong++;
              if (report.length < 5)
                report.push(`line ${k + 1}: got  ${got}\n          want ${want}`);
            }
          }
          for (const r of report) process.stderr.write(`check-enrich: ${r}\n`);
          process.stdout.write(`checked ${checked} defect lines, ${wrong} wrong\n`);
          process.exit(wrong > 0 ? 1 : 0);
        },
        (err) => {
          process.stderr.write(`check-enrich: git log failed: ${err.message}\n`);
          process.exit(1);
        });
