// Pairing across moved files: the scripts as the pipeline runs them, over a checkout in git
// whose files were moved between the commit scanned last (in the ledger's note) and HEAD.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SCRIPTS = path.resolve(__dirname, '..');

// git of the test alone: no user or system configuration.
function git(dir, args) {
  const r = childProcess.spawnSync('git', args, { cwd: dir, encoding: 'latin1',
    env: Object.assign({}, process.env, { HOME: dir, GIT_CONFIG_NOSYSTEM: '1',
      GIT_AUTHOR_NAME: 'A', GIT_AUTHOR_EMAIL: 'a@x', GIT_COMMITTER_NAME: 'C',
      GIT_COMMITTER_EMAIL: 'c@x' }) });
  assert.strictEqual(r.status, 0, 'git ' + args.join(' ') + ': ' + r.stderr);
  return r.stdout.trim();
}

function report(errors) {
  return '<?xml version="1.0" encoding="UTF-8"?>\n<results version="2">\n' +
    '    <cppcheck version="2.10"/>\n    <errors>\n' + errors.map(function (e) {
      return `        <error id="${e.id || 'nullPointer'}" severity="error" msg="${e.msg}" ` +
        `verbose="${e.msg}" cwe="476" file0="${e.file}">\n` +
        `            <location file="${e.file}" line="${e.line}" column="3"/>\n        </error>\n`;
    }).join('') + '    </errors>\n</results>\n';
}

function lines(n, mark) {
  let text = '';
  for (let k = 1; k <= n; k++) text += `int v${k}${mark || ''} = ${k};\n`;
  return text;
}

function put(dir, name, text) {
  fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
  fs.writeFileSync(path.join(dir, name), text, 'latin1');
}

// file:line:msg of each defect line of a list.
function listed(dir, name) {
  return fs.readFileSync(path.join(dir, name), 'latin1').split('\n').filter((l) => l.includes('<error '))
    .map((l) => ['file', 'line', 'msg'].map((a) => l.match(new RegExp(` ${a}="([^"]*)"`))[1]).join(':'));
}

function run(dir, script) {
  return childProcess.spawnSync('sh', ['-c', `"${process.execPath}" ${script}`],
    { cwd: dir, encoding: 'latin1' });
}

// Yesterday's checkout: a.cpp and it's.cpp, each moved today (it's.cpp with an edit that keeps
// it similar), b.cpp rewritten under another name (too little of it left for a rename), and
// c.cpp new. Yesterday's report knows five defects; today's has them at their new places and
// one more in c.cpp.
function day(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'compare-moves-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.symlinkSync(path.join(SCRIPTS, 'main.js'), path.join(dir, 'main.js'));
  fs.symlinkSync(path.join(SCRIPTS, 'compare.js'), path.join(dir, 'compare.js'));
  const co = path.join(dir, 'teskal');
  fs.mkdirSync(co);
  git(co, ['init', '-q']);
  put(co, 'src/a.cpp', lines(20));
  put(co, "src/it's.cpp", lines(30));
  put(co, 'src/b.cpp', lines(10));
  git(co, ['add', '-A']);
  git(co, ['commit', '-q', '-m', 'yesterday']);
  const scanned = git(co, ['rev-parse', 'HEAD']);
  fs.mkdirSync(path.join(co, 'lib'));
  git(co, ['mv', 'src/a.cpp', 'lib/a.cpp']);
  git(co, ['mv', "src/it's.cpp", "lib/it's.cpp"]);
  put(co, "lib/it's.cpp", '// moved\n' + lines(30));
  git(co, ['rm', '-q', 'src/b.cpp']);
  put(co, 'src/renamed.cpp', lines(10, 'x'));
  put(co, 'src/c.cpp', lines(3));
  git(co, ['add', '-A']);
  git(co, ['commit', '-q', '-m', 'today']);
  const old = report([
    { file: 'teskal/src/a.cpp', line: 5, msg: 'Null pointer dereference: p' },
    { file: 'teskal/src/a.cpp', line: 15, msg: 'Null pointer dereference: p' },
    { file: 'teskal/src/it&apos;s.cpp', line: 7, id: 'uninitvar', msg: 'Uninitialized variable: x' },
    { file: 'teskal/src/b.cpp', line: 2, msg: 'Null pointer dereference: q' },
    { file: 'teskal/src/gone.cpp', line: 1, msg: 'Null pointer dereference: q' },
  ]);
  put(dir, 'Defectsold.xml', old);
  put(dir, 'Defectsnew.xml', report([
    { file: 'teskal/lib/a.cpp', line: 5, msg: 'Null pointer dereference: p' },
    { file: 'teskal/lib/a.cpp', line: 15, msg: 'Null pointer dereference: p' },
    { file: 'teskal/lib/it&apos;s.cpp', line: 8, id: 'uninitvar', msg: 'Uninitialized variable: x' },
    { file: 'teskal/src/renamed.cpp', line: 2, msg: 'Null pointer dereference: q' },
    { file: 'teskal/src/c.cpp', line: 1, msg: 'Null pointer dereference: r' },
  ]));
  const sha = 'sha256:' + crypto.createHash('sha256').update(Buffer.from(old, 'latin1')).digest('hex');
  return { dir: dir, scanned: scanned, sha: sha };
}

const NEW_ALL = ['teskal/lib/a.cpp:5:Null pointer dereference: p',
  'teskal/lib/a.cpp:15:Null pointer dereference: p',
  'teskal/lib/it&apos;s.cpp:8:Uninitialized variable: x',
  'teskal/src/renamed.cpp:2:Null pointer dereference: q', 'teskal/src/c.cpp:1:Null pointer dereference: r'];
const FIXED_ALL = ['teskal/src/a.cpp:5:Null pointer dereference: p',
  'teskal/src/a.cpp:15:Null pointer dereference: p',
  'teskal/src/it&apos;s.cpp:7:Uninitialized variable: x',
  'teskal/src/b.cpp:2:Null pointer dereference: q', 'teskal/src/gone.cpp:1:Null pointer dereference: q'];

const cases = [
  { name: 'the last committed scan\'s report and commit: moved defects pair at their new paths',
    note: (d) => `commit\t${d.scanned}\nreport\t${d.sha}\n`,
    news: NEW_ALL.slice(3), fixed: FIXED_ALL.slice(3), partners: ['0', '1', '2', '-', '-'],
    says: 'results.xml: 2 new defects (Defectsnew.xml compared with Defectsold.xml; 2 moved files followed)\n' },
  { name: 'no note (the first day, a hand run): by path', note: null,
    news: NEW_ALL, fixed: FIXED_ALL, partners: ['-', '-', '-', '-', '-'] },
  { name: 'a previous report that is not the scan\'s: by path',
    note: (d) => `commit\t${d.scanned}\nreport\tsha256:${'0'.repeat(64)}\n`,
    news: NEW_ALL, fixed: FIXED_ALL, partners: ['-', '-', '-', '-', '-'] },
  { name: 'a commit git does not have: by path, and said',
    note: () => `commit\t${'e'.repeat(40)}\nreport\tsha256:${'0'.repeat(64)}\n`,
    news: NEW_ALL, fixed: FIXED_ALL, partners: ['-', '-', '-', '-', '-'],
    warns: /^Cannot tell which files moved since e{40}, the commit scanned last \(fatal: .*\): defects are paired by path\n$/ },
];

test('defects of moved files keep their partners', async (t) => {
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const d = day(t);
      if (c.note) put(d.dir, '.day/previous-scan', c.note(d));
      const m = run(d.dir, 'main.js');
      assert.strictEqual(m.status, 0, m.stderr);
      if (c.warns) assert.match(m.stderr, c.warns);
      else assert.strictEqual(m.stderr, '');
      assert.strictEqual(m.stdout, c.says || `results.xml: ${c.news.length} new defects ` +
        '(Defectsnew.xml compared with Defectsold.xml)\n');
      assert.deepStrictEqual(listed(d.dir, 'results.xml'), c.news);
      const pairing = fs.readFileSync(path.join(d.dir, 'compare-pairing.tsv'), 'latin1');
      assert.deepStrictEqual(pairing.split('\n').filter((l) => l.startsWith('new\t'))
        .map((l) => l.split('\t')[2]), c.partners);
      // compare.js says and writes the same from the pairing file and pairing on its own.
      let first = null;
      for (const own of [false, true]) {
        if (own) fs.unlinkSync(path.join(d.dir, 'compare-pairing.tsv'));
        const r = run(d.dir, 'compare.js');
        assert.strictEqual(r.status, 0, r.stderr);
        assert.deepStrictEqual(listed(d.dir, 'current_fixed_diff.xml'), c.fixed);
        if (first === null) first = r.stdout;
        else assert.strictEqual(r.stdout, first);
      }
    });
  }
});
