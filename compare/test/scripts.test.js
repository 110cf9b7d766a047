// The two scripts run as the pipeline runs them: as child processes in a working directory that
// holds the reports and a symbolic link to each script, nothing else.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SCRIPTS = path.resolve(__dirname, '..');
const FIXTURES = path.join(__dirname, 'fixtures');
const EMPTY_LIST = '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n</results>\n';

// A fresh working directory with the two links; removed when the test ends.
function workdir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'compare-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.symlinkSync(path.join(SCRIPTS, 'main.js'), path.join(dir, 'main.js'));
  fs.symlinkSync(path.join(SCRIPTS, 'compare.js'), path.join(dir, 'compare.js'));
  return dir;
}

// Runs one script the way the driver's launcher does: a shell command in the working directory.
function run(dir, script) {
  const r = childProcess.spawnSync('sh', ['-c', `"${process.execPath}" ${script}`],
    { cwd: dir, encoding: 'latin1' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// One <error> as Cppcheck 2.10 writes it. Values are given already escaped, as in a report.
function errorXml(e) {
  const attrs = [`id="${e.id || 'nullPointer'}"`, `severity="${e.severity || 'error'}"`,
    `msg="${e.msg}"`, `verbose="${e.verbose || e.msg}"`];
  if (e.cwe) attrs.push(`cwe="${e.cwe}"`);
  if (e.file) attrs.push(`file0="${e.file}"`);
  let xml = `        <error ${attrs.join(' ')}>\n`;
  if (e.file) {
    xml += `            <location file="${e.file}" line="${e.line}" column="${e.column || 5}"/>\n`;
    if (e.second) xml += `            <location file="${e.second}" line="1" column="1"/>\n`;
  }
  return xml + '        </error>\n';
}

function reportXml(errors) {
  return '<?xml version="1.0" encoding="UTF-8"?>\n<results version="2">\n' +
    '    <cppcheck version="2.10"/>\n    <errors>\n' + errors.map(errorXml).join('') +
    '    </errors>\n</results>\n';
}

function put(dir, name, text) {
  fs.writeFileSync(path.join(dir, name), text, 'latin1');
}

function read(dir, name) {
  return fs.readFileSync(path.join(dir, name), 'latin1');
}

// The defect lines of a list, each checked against the line format that later programs rely on.
function defectLines(dir, name) {
  const text = read(dir, name);
  assert.ok(text.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<results>\n'), text);
  assert.ok(text.endsWith('</results>\n'), text);
  const lines = text.split('\n').filter((l) => l.includes('<error '));
  for (const l of lines) {
    assert.ok(l.startsWith('    <error file="'), l);
    const close = l.indexOf('"', '    <error file="'.length);
    assert.ok(close > 0 && l[close + 1] === ' ' && l[close + 2] !== ' ', 'file first, then a blank: ' + l);
    assert.ok(l.endsWith('"/>'), l);
    assert.ok(l.length > 40, l);
  }
  return lines;
}

// "file:line:msg" of each defect line, for comparing lists at a glance.
function summary(lines) {
  return lines.map((l) => {
    const get = (n) => {
      const at = l.indexOf(' ' + n + '="');
      return at === -1 ? '' : l.slice(at + n.length + 3, l.indexOf('"', at + n.length + 3));
    };
    return `${get('file')}:${get('line')}:${get('msg')}`;
  });
}

const F = 'teskal/src/a.cpp';
const G = 'teskal/src/b.cpp';

test('moved, duplicated, vanished and changed defects', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsold.xml', reportXml([
    { file: F, line: 10, msg: 'Uninitialized variable: x' },
    { file: F, line: 20, id: 'passedByValue', msg: 'Function parameter &apos;s&apos; should be passed by const reference.' },
    { file: F, line: 30, id: 'passedByValue', msg: 'Function parameter &apos;s&apos; should be passed by const reference.' },
    { file: G, line: 5, msg: 'Null pointer dereference: p' },
    { file: G, line: 9, id: 'uninitvar', msg: 'Uninitialized variable: y' },
  ]));
  put(dir, 'Defectsnew.xml', reportXml([
    // Three lines were added at the top of a.cpp: everything there moved down.
    { file: F, line: 13, msg: 'Uninitialized variable: x' },
    { file: F, line: 23, id: 'passedByValue', msg: 'Function parameter &apos;s&apos; should be passed by const reference.' },
    { file: F, line: 33, id: 'passedByValue', msg: 'Function parameter &apos;s&apos; should be passed by const reference.' },
    // A third identical one: exactly one new defect.
    { file: F, line: 80, id: 'passedByValue', msg: 'Function parameter &apos;s&apos; should be passed by const reference.' },
    // b.cpp: the null pointer is gone; the same message in another file is not the same defect.
    { file: G, line: 9, id: 'uninitvar', msg: 'Uninitialized variable: y' },
    { file: F, line: 5, msg: 'Null pointer dereference: p' },
  ]));

  const m = run(dir, 'main.js');
  assert.strictEqual(m.status, 0, m.stderr);
  assert.strictEqual(m.stderr, '');
  assert.strictEqual(m.stdout, 'results.xml: 2 new defects (Defectsnew.xml compared with Defectsold.xml)\n');
  assert.deepStrictEqual(summary(defectLines(dir, 'results.xml')), [
    `${F}:80:Function parameter &apos;s&apos; should be passed by const reference.`,
    `${F}:5:Null pointer dereference: p`,
  ]);

  const c = run(dir, 'compare.js');
  assert.strictEqual(c.status, 0, c.stderr);
  assert.strictEqual(c.stderr, '');
  assert.strictEqual(c.stdout,
    'current_fixed_diff.xml: 1 fixed defect (Defectsnew.xml compared with Defectsold.xml)\n');
  assert.deepStrictEqual(summary(defectLines(dir, 'current_fixed_diff.xml')),
    [`${G}:5:Null pointer dereference: p`]);

  // Only the two lists and the pairing file were added to the working directory: no temporary
  // or spool file is left.
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['Defectsnew.xml', 'Defectsold.xml',
    'compare-pairing.tsv', 'compare.js', 'current_fixed_diff.xml', 'main.js', 'results.xml']);
});

test('first run: the baseline is recorded and nothing is new or fixed', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsnew.xml', reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' }]));
  for (const [script, list, noun] of [['main.js', 'results.xml', 'new'],
    ['compare.js', 'current_fixed_diff.xml', 'fixed']]) {
    const r = run(dir, script);
    assert.strictEqual(r.status, 0, r.stderr);
    assert.strictEqual(r.stderr, '');
    assert.strictEqual(r.stdout, 'No usable previous report: baseline recorded (Defectsnew.xml, ' +
      `1 defect); ${list} lists no ${noun} defects\n`);
    assert.strictEqual(read(dir, list), EMPTY_LIST);
  }
});

const good = reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' },
  { file: F, line: 2, msg: 'Uninitialized variable: z' }]);
const unusableToday = [
  { name: 'cut short', text: good.slice(0, good.indexOf('</errors>')),
    reason: 'cut short: the closing </results> is missing' },
  { name: 'cut inside a tag', text: good.slice(0, good.indexOf('line="2"') + 4),
    reason: 'cut short: the closing </results> is missing' },
  // The analyser found nothing to scan: its complaint goes to standard output.
  { name: 'empty', text: '', reason: 'empty' },
  // What the shell leaves in the report when the analyser is not installed.
  { name: 'not a report', text: 'sh: 1: cppcheck: not found\n',
    reason: 'text outside the root element' },
  { name: 'an end tag missing', text: good.replace('        </error>\n', ''),
    reason: 'element <error> is not closed' },
  { name: 'a stray end tag', text: good.replace('</errors>', '</error></errors>'),
    reason: 'an end tag matches no open element' },
  { name: 'version 1', text: good.replace('<results version="2">', '<results>'),
    reason: 'not a version 2 report' },
  { name: 'missing', text: null, reason: null },
];

test('an unusable report of today: empty lists, a message, non-zero exit', async (t) => {
  for (const c of unusableToday) {
    await t.test(c.name, (t) => {
      const dir = workdir(t);
      if (c.text !== null) put(dir, 'Defectsnew.xml', c.text);
      put(dir, 'Defectsold.xml', good);
      for (const [script, list] of [['main.js', 'results.xml'], ['compare.js', 'current_fixed_diff.xml']]) {
        put(dir, list, 'yesterday\'s list\n'); // must not survive
        const r = run(dir, script);
        assert.strictEqual(r.status, 1, r.stderr);
        assert.strictEqual(r.stdout, '');
        const what = c.text === null ? 'Defectsnew.xml is missing'
          : `Defectsnew.xml is not usable (${c.reason})`;
        assert.strictEqual(r.stderr,
          `${what}: the scan failed or was cut short; ${list} lists no defects\n`);
        assert.strictEqual(read(dir, list), EMPTY_LIST);
      }
    });
  }
});

test('Defectsold.xml unusable: Defectsprev.xml is used instead', async (t) => {
  const prev = reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' },
    { file: F, line: 9, msg: 'Uninitialized variable: gone' }]);
  const today = reportXml([{ file: F, line: 2, msg: 'Uninitialized variable: x' },
    { file: F, line: 3, msg: 'Uninitialized variable: fresh' }]);
  const cases = [
    { name: 'cut', old: good.slice(0, 200),
      note: 'Defectsold.xml is not usable (cut short: the closing </results> is missing)' },
    { name: 'missing', old: null, note: 'Defectsold.xml is missing' },
  ];
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const dir = workdir(t);
      if (c.old !== null) put(dir, 'Defectsold.xml', c.old);
      put(dir, 'Defectsprev.xml', prev);
      put(dir, 'Defectsnew.xml', today);
      const m = run(dir, 'main.js');
      assert.strictEqual(m.status, 0, m.stderr);
      assert.strictEqual(m.stderr, c.note + '; comparing with Defectsprev.xml instead\n');
      assert.strictEqual(m.stdout, 'results.xml: 1 new defect (Defectsnew.xml compared with Defectsprev.xml)\n');
      assert.deepStrictEqual(summary(defectLines(dir, 'results.xml')),
        [`${F}:3:Uninitialized variable: fresh`]);
      const c2 = run(dir, 'compare.js');
      assert.strictEqual(c2.status, 0, c2.stderr);
      assert.deepStrictEqual(summary(defectLines(dir, 'current_fixed_diff.xml')),
        [`${F}:9:Uninitialized variable: gone`]);
    });
  }
});

test('no usable previous report at all, though there were files: a baseline, and why', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsnew.xml', good);
  put(dir, 'Defectsold.xml', good.slice(0, 100));
  const r = run(dir, 'compare.js');
  assert.strictEqual(r.status, 0, r.stderr);
  assert.strictEqual(r.stderr, 'Defectsold.xml is not usable (cut short: the closing </results> is missing)\n');
  assert.match(r.stdout, /^No usable previous report: baseline recorded/);
  assert.strictEqual(read(dir, 'current_fixed_diff.xml'), EMPTY_LIST);
});

test('errors without a location are left out and counted once', async (t) => {
  const dir = workdir(t);
  const noLocation = { msg: 'Too many #ifdef configurations - cppcheck only checks 12 of 40', id: 'toomanyconfigs' };
  put(dir, 'Defectsold.xml', reportXml([noLocation]));
  put(dir, 'Defectsnew.xml', reportXml([noLocation, noLocation,
    { file: F, line: 4, msg: 'Uninitialized variable: x' }]));
  const r = run(dir, 'main.js');
  assert.strictEqual(r.status, 0, r.stderr);
  assert.strictEqual(r.stderr,
    'Left out 3 errors without a location (Defectsnew.xml: 2, Defectsold.xml: 1)\n');
  assert.deepStrictEqual(summary(defectLines(dir, 'results.xml')), [`${F}:4:Uninitialized variable: x`]);
  const c = run(dir, 'compare.js');
  assert.strictEqual(c.status, 0, c.stderr);
  assert.strictEqual(read(dir, 'current_fixed_diff.xml'), EMPTY_LIST);
});

test('values travel byte for byte, escapes and all', async (t) => {
  const dir = workdir(t);
  // Escapes as Cppcheck writes them, UTF-8 text and a byte that is no UTF-8 at all.
  const msg = 'Condition &apos;a&lt;b &amp;&amp; s==&quot;x&gt;&quot;&apos; is always true: ' +
    Buffer.from('caf\u00e9', 'utf8').toString('latin1') + ' \xff';
  const file = 'teskal/src/R&amp;D/x.cpp';
  put(dir, 'Defectsold.xml', reportXml([]));
  put(dir, 'Defectsnew.xml', reportXml([{ file, line: 7, column: 3, id: 'knownConditionTrueFalse',
    severity: 'style', msg, verbose: msg + '&#10;more', cwe: '570', second: 'teskal/src/other.h' }]));
  const r = run(dir, 'main.js');
  assert.strictEqual(r.status, 0, r.stderr);
  const expected = `    <error file="${file}" line="7" column="3" id="knownConditionTrueFalse" ` +
    `severity="style" msg="${msg}" verbose="${msg}&#10;more" cwe="570"/>\n`;
  assert.deepStrictEqual(fs.readFileSync(path.join(dir, 'results.xml')),
    Buffer.from('<?xml version="1.0" encoding="UTF-8"?>\n<results>\n' + expected + '</results>\n', 'latin1'));
});

test('a raw line end inside a value is written as a character reference', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsold.xml', reportXml([]));
  put(dir, 'Defectsnew.xml', reportXml([{ file: F, line: 1, msg: 'first\nsecond', verbose: 'a\r\nb\tc' }]));
  const r = run(dir, 'main.js');
  assert.strictEqual(r.status, 0, r.stderr);
  const lines = defectLines(dir, 'results.xml');
  assert.strictEqual(lines.length, 1);
  assert.ok(lines[0].includes(' msg="first&#10;second" verbose="a&#13;&#10;b&#9;c"/>'), lines[0]);
});

test('a list that cannot be written: exit 2, the message, no temporary file left', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsold.xml', good);
  put(dir, 'Defectsnew.xml', good);
  fs.mkdirSync(path.join(dir, 'results.xml'));
  fs.writeFileSync(path.join(dir, 'results.xml', 'keep'), ''); // a non-empty directory
  const r = run(dir, 'main.js');
  assert.strictEqual(r.status, 2);
  assert.match(r.stderr, /^Cannot write results\.xml: /);
  assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.tmp')), []);
});

// An operator may publish a list by making its name a link: it stays one, and the file it leads
// to gets the list, with the mode it had; a link to nothing gets its file made.
test('lists behind symbolic links: the links stay, their files get the lists and keep their mode', async (t) => {
  const dir = workdir(t);
  const www = path.join(dir, 'www');
  fs.mkdirSync(www);
  put(dir, 'Defectsold.xml', good);
  put(dir, 'Defectsnew.xml', reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' },
    { file: G, line: 9, msg: 'Fresh' }]));
  put(www, 'new.xml', 'yesterday\'s list\n');
  fs.chmodSync(path.join(www, 'new.xml'), 0o640);
  fs.symlinkSync(path.join('www', 'new.xml'), path.join(dir, 'results.xml'));
  fs.symlinkSync(path.join(www, 'hop'), path.join(dir, 'current_fixed_diff.xml'));
  fs.symlinkSync('fixed.xml', path.join(www, 'hop')); // a chain, to a file not there yet
  for (const script of ['main.js', 'compare.js']) {
    const r = run(dir, script);
    assert.strictEqual(r.status, 0, r.stderr);
  }
  assert.strictEqual(fs.readlinkSync(path.join(dir, 'results.xml')), path.join('www', 'new.xml'));
  assert.strictEqual(fs.readlinkSync(path.join(dir, 'current_fixed_diff.xml')), path.join(www, 'hop'));
  assert.deepStrictEqual(summary(defectLines(www, 'new.xml')), [`${G}:9:Fresh`]);
  assert.deepStrictEqual(summary(defectLines(www, 'fixed.xml')), [`${F}:2:Uninitialized variable: z`]);
  assert.strictEqual(fs.statSync(path.join(www, 'new.xml')).mode & 0o777, 0o640);
  for (const d of [dir, www]) {
    assert.deepStrictEqual(fs.readdirSync(d).filter((n) => n.endsWith('.tmp')), []);
  }
});

test('scripts reached through a chain of links from another directory', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'compare-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // deploy/ holds links to the scripts, the working directory links to those links.
  fs.mkdirSync(path.join(dir, 'deploy'));
  fs.mkdirSync(path.join(dir, 'work'));
  const work = path.join(dir, 'work');
  for (const s of ['main.js', 'compare.js']) {
    fs.symlinkSync(path.join(SCRIPTS, s), path.join(dir, 'deploy', s));
    fs.symlinkSync(path.join('..', 'deploy', s), path.join(work, s));
  }
  put(work, 'Defectsold.xml', good);
  put(work, 'Defectsnew.xml', reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' }]));
  assert.strictEqual(run(work, 'main.js').status, 0);
  const c = run(work, 'compare.js');
  assert.strictEqual(c.status, 0, c.stderr);
  assert.deepStrictEqual(summary(defectLines(work, 'current_fixed_diff.xml')),
    [`${F}:2:Uninitialized variable: z`]);
  assert.strictEqual(read(work, 'results.xml'), EMPTY_LIST);
});

// Real Cppcheck, with the pipeline's command line, over two versions of a small checkout.
const CPPCHECK = 'cppcheck --std=c++17 --enable=warning,portability,performance ' +
  '--suppress=useStlAlgorithm --suppress=assignmentInAssert:*_test.cxx ' +
  '--suppress=assertWithSideEffect:*_test.cxx --suppress=accessMoved --suppress=uninitMemberVar ' +
  '--suppress=useInitializationList --inline-suppr --xml -D__CPPCHECK__ ' +
  '-DATOMIC_POINTER_LOCK_FREE=2 --xml teskal 2> Defectsnew.xml';

function scan(dir, version) {
  scanSource(dir, fs.readFileSync(path.join(FIXTURES, version), 'latin1'));
}

// A scan of teskal/src/widget.cpp holding `text`, as the day's Defectsnew.xml.
function scanSource(dir, text) {
  fs.mkdirSync(path.join(dir, 'teskal', 'src'), { recursive: true });
  put(dir, path.join('teskal', 'src', 'widget.cpp'), text);
  if (fs.existsSync(path.join(dir, 'Defectsnew.xml'))) {
    fs.renameSync(path.join(dir, 'Defectsnew.xml'), path.join(dir, 'Defectsold.xml'));
  }
  childProcess.execSync(CPPCHECK, { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });
}

test('two real scans: moved defects stay, the added and the removed ones show', async (t) => {
  const dir = workdir(t);
  scan(dir, 'widget-v1.cpp');
  assert.strictEqual(run(dir, 'main.js').status, 0);
  assert.strictEqual(read(dir, 'results.xml'), EMPTY_LIST);

  scan(dir, 'widget-v2.cpp');
  const m = run(dir, 'main.js');
  assert.strictEqual(m.status, 0, m.stderr);
  const added = defectLines(dir, 'results.xml');
  assert.deepStrictEqual(summary(added).map((s) => s.replace(/:\d+:/, ':N:')), [
    'teskal/src/widget.cpp:N:Function parameter &apos;s&apos; should be passed by const reference.',
  ]);
  // The enrichment step cuts the path out of the line after its `file="teskal` marker.
  assert.ok(added[0].includes('file="teskal/src/widget.cpp" line="'), added[0]);

  const c = run(dir, 'compare.js');
  assert.strictEqual(c.status, 0, c.stderr);
  const fixed = summary(defectLines(dir, 'current_fixed_diff.xml')).map((s) => s.replace(/:\d+:/, ':N:'));
  assert.deepStrictEqual(fixed.sort(), [
    'teskal/src/widget.cpp:N:Array &apos;a[5]&apos; accessed at index 5, which is out of bounds.',
    'teskal/src/widget.cpp:N:Uninitialized variable: a',
  ]);
});

// Cppcheck names lines in some messages ("... at line 3. ..."): when code above moves, the
// message changes with the line, and the defect is still the same one.
const VIRTUAL_CALLS = 'struct A {\n  A() { f(); }\n  ~A() { g(); }\n  virtual void f();\n' +
  '  virtual void g();\n};\nint ratio(int y) {\n  int r = 10 / y;\n  if (y == 0) return 0;\n' +
  '  return r;\n}\n';

test('two real scans: a defect whose message names a moved line stays, its message as written', async (t) => {
  const dir = workdir(t);
  scanSource(dir, VIRTUAL_CALLS);
  assert.strictEqual(run(dir, 'main.js').status, 0);
  const first = locatedErrors(dir, 'Defectsnew.xml');
  assert.deepStrictEqual(first.map((f) => f[3]).sort(),
    ['virtualCallInConstructor', 'virtualCallInConstructor', 'zerodivcond']);

  // Three lines above everything, and a virtual call in a new constructor below.
  scanSource(dir, '// one\n// two\n// three\n' + VIRTUAL_CALLS +
    'struct B {\n  B() { h(); }\n  virtual void h();\n};\n');
  const m = run(dir, 'main.js');
  assert.strictEqual(m.status, 0, m.stderr);
  assert.strictEqual(m.stdout, 'results.xml: 1 new defect (Defectsnew.xml compared with Defectsold.xml)\n');
  const c = run(dir, 'compare.js');
  assert.strictEqual(c.status, 0, c.stderr);
  assert.strictEqual(read(dir, 'current_fixed_diff.xml'), EMPTY_LIST);
  assert.deepStrictEqual(summary(defectLines(dir, 'results.xml')), ['teskal/src/widget.cpp:17:' +
    'Virtual function &apos;h&apos; is called from constructor &apos;B()&apos; at line 16. ' +
    'Dynamic binding is not used.']);

  // Each of yesterday's defects is the partner of today's with the line three further down,
  // and the pairing file holds today's message as the report wrote it.
  const today = locatedErrors(dir, 'Defectsnew.xml');
  const p = pairingRecords(dir);
  const partners = p.new.filter((f) => f[2] !== '-');
  assert.strictEqual(partners.length, first.length);
  for (const f of partners) {
    const before = first[Number(f[2])];
    assert.deepStrictEqual(f.slice(3), today[Number(f[1])]);
    assert.strictEqual(Number(f[4]), Number(before[1]) + 3, f.join(' '));
    assert.strictEqual(f[8], before[5].replace(/at line (\d+)/, (all, n) => 'at line ' + (Number(n) + 3)));
    assert.notStrictEqual(f[8], before[5]);
  }
});

// ---- The pairing file that main.js leaves for compare.js and the ledger ----

const PAIRING = 'compare-pairing.tsv';

// The records of the pairing file by kind, fields split at tabs; checks their order.
function pairingRecords(dir) {
  const text = read(dir, PAIRING);
  assert.ok(text.endsWith('\n'), 'ends in a line end');
  const lines = text.slice(0, -1).split('\n').map((l) => l.split('\t'));
  const got = { head: lines[0], report: [], fixed: [], new: [], end: lines[lines.length - 1] };
  const order = ['report', 'fixed', 'new', 'end'];
  let stage = 0;
  for (const f of lines.slice(1)) {
    const at = order.indexOf(f[0]);
    assert.ok(at >= stage, 'record out of order: ' + f.join('|'));
    stage = at;
    if (f[0] === 'end') assert.strictEqual(f, got.end, 'one end record, last');
    else got[f[0]].push(f);
  }
  return got;
}

// A report file's key as the pairing file gives it.
function keyOf(dir, name) {
  const st = fs.statSync(path.join(dir, name), { bigint: true });
  return [st.dev, st.ino, st.size, st.mtimeNs, st.ctimeNs].join(':');
}

// The located errors of a Cppcheck report, read by our own means for checking: the error's
// attributes and its first location's, as written, in report order.
function locatedErrors(dir, name) {
  const attrs = (tag) => {
    const a = {};
    for (const m of tag.matchAll(/ (\w+)="([^"]*)"/g)) a[m[1]] = m[2];
    return a;
  };
  const out = [];
  for (const part of read(dir, name).split('<error ').slice(1)) {
    const loc = part.match(/<location [^>]*>/);
    if (!loc) continue;
    const e = attrs(' ' + part.slice(0, part.indexOf('>')));
    const l = attrs(loc[0]);
    out.push([l.file, l.line, l.column, e.id, e.severity, e.msg, e.verbose, e.cwe]
      .map((v) => (v === undefined ? '' : v)));
  }
  return out;
}

test('the pairing file of two real scans: every defect, its partner, and both lists', async (t) => {
  const dir = workdir(t);
  scan(dir, 'widget-v1.cpp');
  assert.strictEqual(run(dir, 'main.js').status, 0);
  let p = pairingRecords(dir);
  const first = locatedErrors(dir, 'Defectsnew.xml');
  assert.ok(first.length >= 3, 'the fixture gives defects');
  assert.deepStrictEqual(p.head, ['compare-pairing', '1', 'baseline', 'Defectsnew.xml',
    keyOf(dir, 'Defectsnew.xml'), '-', '-']);
  assert.deepStrictEqual(p.report, [['report', 'Defectsnew.xml', keyOf(dir, 'Defectsnew.xml'),
    'usable', String(first.length), '0', ''], ['report', 'Defectsold.xml', '-', 'missing', '0', '0',
    'missing'], ['report', 'Defectsprev.xml', '-', 'missing', '0', '0', 'missing']]);
  assert.deepStrictEqual(p.new, first.map((fields, i) => ['new', String(i), '-'].concat(fields)));
  assert.deepStrictEqual(p.fixed, []);
  assert.deepStrictEqual(p.end, ['end', String(first.length), '0']);

  scan(dir, 'widget-v2.cpp');
  assert.strictEqual(run(dir, 'main.js').status, 0);
  assert.strictEqual(run(dir, 'compare.js').status, 0);
  p = pairingRecords(dir);
  const today = locatedErrors(dir, 'Defectsnew.xml');
  const before = locatedErrors(dir, 'Defectsold.xml');
  assert.deepStrictEqual(before, first);
  assert.deepStrictEqual(p.head, ['compare-pairing', '1', 'paired', 'Defectsnew.xml',
    keyOf(dir, 'Defectsnew.xml'), 'Defectsold.xml', keyOf(dir, 'Defectsold.xml')]);
  assert.deepStrictEqual(p.new.map((f) => f.slice(3)), today);
  assert.deepStrictEqual(p.new.map((f) => f[1]), today.map((f, i) => String(i)));

  // Every defect of the previous report is a partner or fixed, once; partners agree on file,
  // checker and message, and at least one of them moved.
  const seen = new Array(before.length).fill(0);
  let moved = 0;
  for (const f of p.new) {
    if (f[2] === '-') continue;
    const k = Number(f[2]);
    seen[k]++;
    assert.deepStrictEqual([before[k][0], before[k][3], before[k][5]], [f[3], f[6], f[8]]);
    if (before[k][1] !== f[4]) moved++;
  }
  for (const f of p.fixed) seen[Number(f[1])]++;
  assert.deepStrictEqual(seen, new Array(before.length).fill(1));
  assert.ok(moved > 0, 'a moved defect is paired');
  assert.deepStrictEqual(p.end, ['end', String(today.length), String(p.fixed.length)]);

  // The unpaired ones are the lists, in their order.
  const added = p.new.filter((f) => f[2] === '-');
  assert.deepStrictEqual(summary(defectLines(dir, 'results.xml')),
    added.map((f) => `${f[3]}:${f[4]}:${f[8]}`));
  assert.deepStrictEqual(defectLines(dir, 'current_fixed_diff.xml'), p.fixed.map((f) => f[2]));
  assert.deepStrictEqual(p.fixed.map((f) => f[1]), before.map((f, i) => String(i))
    .filter((i) => !p.new.some((f) => f[2] === i)));
});

// Runs a script under strace; opened: the reports it opened.
function runTraced(dir, script) {
  const log = path.join(dir, '.strace');
  const r = childProcess.spawnSync('strace', ['-f', '-qq', '-e', 'trace=open,openat', '-o', log,
    'sh', '-c', `"${process.execPath}" ${script}`], { cwd: dir, encoding: 'latin1' });
  const opened = new Set();
  for (const m of fs.readFileSync(log, 'latin1').matchAll(/"(Defects(?:new|old|prev)\.xml)"/g)) {
    opened.add(m[1]);
  }
  fs.unlinkSync(log);
  return { status: r.status, stdout: r.stdout, stderr: r.stderr, opened: [...opened].sort() };
}

function sh(dir, command) {
  childProcess.execSync(command, { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });
}

test('compare.js takes its list from the pairing file only while every report is the same file', async (t) => {
  const x = { file: F, line: 1, msg: 'Uninitialized variable: x' };
  const reportA = reportXml([x, { file: F, line: 9, msg: 'Uninitialized variable: gone' }]);
  const reportB = reportXml([x, { file: F, line: 3, msg: 'Uninitialized variable: fresh' }]);
  const reportC = reportXml([x, { file: G, line: 5, msg: 'Null pointer dereference: other' }]);
  // A with one digit changed: the same size.
  const reportA2 = reportA.replace('line="9"', 'line="8"');
  const gone = `${F}:9:Uninitialized variable: gone`;
  const other = `${G}:5:Null pointer dereference: other`;
  const cases = [
    { name: 'nothing changed', fixed: [gone], reads: false },
    { name: 'Defectsold.xml copied over by hand', fixed: [other], reads: true,
      change: (dir) => sh(dir, 'cp -p c.xml Defectsold.xml') },
    { name: 'Defectsold.xml edited in place, same size, its time set back', fixed: [`${F}:8:Uninitialized variable: gone`],
      reads: true,
      change: (dir) => {
        sh(dir, 'touch -r Defectsold.xml stamp');
        const before = fs.statSync(path.join(dir, 'Defectsold.xml'), { bigint: true });
        fs.writeFileSync(path.join(dir, 'Defectsold.xml'), reportA2, 'latin1');
        sh(dir, 'touch -r stamp Defectsold.xml');
        const after = fs.statSync(path.join(dir, 'Defectsold.xml'), { bigint: true });
        assert.deepStrictEqual([after.ino, after.size, after.mtimeNs], [before.ino, before.size, before.mtimeNs]);
      } },
    // The day is undone: the reports are put back from the links kept before it.
    { name: 'the reports restored from hard links', fixed: [other], reads: true,
      before: (dir) => sh(dir, 'ln Defectsold.xml kept-new && cp c.xml kept-old'),
      change: (dir) => sh(dir, 'mv kept-new Defectsnew.xml && mv kept-old Defectsold.xml') },
    { name: 'the next day, before main.js wrote its pairing file', fixed: [`${F}:3:Uninitialized variable: fresh`],
      reads: true,
      change: (dir) => sh(dir, 'mv Defectsold.xml Defectsprev.xml && mv Defectsnew.xml Defectsold.xml && cp c.xml Defectsnew.xml') },
    { name: 'Defectsold.xml is back after main.js fell back to Defectsprev.xml', fixed: [other], reads: true,
      before: (dir) => sh(dir, 'mv Defectsold.xml Defectsprev.xml'),
      change: (dir) => sh(dir, 'cp c.xml Defectsold.xml') },
    { name: 'the pairing file cut short among its fixed records', fixed: [gone], reads: true,
      change: (dir) => {
        const text = read(dir, PAIRING);
        put(dir, PAIRING, text.slice(0, text.indexOf('\nfixed\t') + 10));
      } },
    { name: 'the pairing file of another format version', fixed: [gone], reads: true,
      change: (dir) => put(dir, PAIRING, read(dir, PAIRING).replace('compare-pairing\t1\t', 'compare-pairing\t2\t')) },
  ];
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const dir = workdir(t);
      put(dir, 'Defectsold.xml', reportA);
      put(dir, 'Defectsnew.xml', reportB);
      put(dir, 'c.xml', reportC);
      if (c.before) c.before(dir);
      const m = run(dir, 'main.js');
      assert.strictEqual(m.status, 0, m.stderr);
      if (c.change) c.change(dir);
      const r = runTraced(dir, 'compare.js');
      assert.strictEqual(r.status, 0, r.stderr);
      assert.deepStrictEqual(summary(defectLines(dir, 'current_fixed_diff.xml')), c.fixed);
      assert.strictEqual(r.opened.length > 0, c.reads, 'reports opened: ' + r.opened);
    });
  }
});

test('main.js killed with kill -9 while it reads: compare.js still lists what it would alone', async (t) => {
  const dir = workdir(t);
  const many = (n, shift) => {
    const errors = [];
    for (let k = 0; k < n; k++) {
      errors.push({ file: `teskal/src/f${k % 500}.cpp`, line: 10 + (k % 97) + shift,
        msg: `Uninitialized variable: v${k % 3000}` });
    }
    return errors;
  };
  // Yesterday's run left its pairing file.
  put(dir, 'Defectsold.xml', reportXml(many(40000, 0).slice(0, 39000)));
  put(dir, 'Defectsnew.xml', reportXml(many(40000, 0)));
  assert.strictEqual(run(dir, 'main.js').status, 0);
  fs.renameSync(path.join(dir, 'Defectsnew.xml'), path.join(dir, 'Defectsold.xml'));
  put(dir, 'Defectsnew.xml', reportXml(many(40000, 2).slice(1000)));

  const child = childProcess.spawn(process.execPath, ['main.js'], { cwd: dir, stdio: 'ignore' });
  await new Promise((resolve) => setTimeout(resolve, 150));
  child.kill('SIGKILL');
  await new Promise((resolve) => child.on('exit', resolve));
  assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.spool')), []);

  const r = run(dir, 'compare.js');
  assert.strictEqual(r.status, 0, r.stderr);
  const reused = read(dir, 'current_fixed_diff.xml');
  fs.rmSync(path.join(dir, PAIRING), { force: true });
  const alone = run(dir, 'compare.js');
  assert.deepStrictEqual(r, alone);
  assert.strictEqual(reused, read(dir, 'current_fixed_diff.xml'));
  assert.strictEqual(defectLines(dir, 'current_fixed_diff.xml').length, 1000);
});

test('compare.js from the pairing file says, writes and exits as it does alone', async (t) => {
  const two = reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' },
    { file: F, line: 2, msg: 'Uninitialized variable: z' }]);
  const one = reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' },
    { msg: 'Too many #ifdef configurations', id: 'toomanyconfigs' }]);
  const cases = [
    { name: 'compared, errors without a location', files: { 'Defectsold.xml': two, 'Defectsnew.xml': one } },
    { name: 'Defectsprev.xml instead of a cut Defectsold.xml',
      files: { 'Defectsold.xml': two.slice(0, 150), 'Defectsprev.xml': two, 'Defectsnew.xml': one } },
    { name: 'baseline, the previous reports unusable',
      files: { 'Defectsold.xml': 'sh: 1: cppcheck: not found\n', 'Defectsprev.xml': '', 'Defectsnew.xml': one } },
    { name: 'first run', files: { 'Defectsnew.xml': two } },
    { name: 'today unusable', files: { 'Defectsold.xml': two, 'Defectsnew.xml': two.slice(0, 200) } },
    { name: 'today missing', files: { 'Defectsold.xml': two } },
  ];
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const dir = workdir(t);
      for (const name of Object.keys(c.files)) put(dir, name, c.files[name]);
      run(dir, 'main.js');
      const reused = runTraced(dir, 'compare.js');
      assert.deepStrictEqual(reused.opened, [], 'compare.js read no report');
      const list = read(dir, 'current_fixed_diff.xml');
      fs.unlinkSync(path.join(dir, PAIRING));
      const alone = runTraced(dir, 'compare.js');
      assert.notDeepStrictEqual(alone.opened, []);
      assert.deepStrictEqual([reused.status, reused.stdout, reused.stderr],
        [alone.status, alone.stdout, alone.stderr]);
      assert.strictEqual(list, read(dir, 'current_fixed_diff.xml'));
    });
  }
});

test('the pairing file of a failed scan says so and holds no defects', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsold.xml', good);
  put(dir, 'Defectsnew.xml', good.slice(0, good.indexOf('</errors>')));
  assert.strictEqual(run(dir, 'main.js').status, 1);
  const p = pairingRecords(dir);
  assert.deepStrictEqual(p.head, ['compare-pairing', '1', 'unusable', 'Defectsnew.xml',
    keyOf(dir, 'Defectsnew.xml'), '-', '-']);
  assert.deepStrictEqual(p.report, [['report', 'Defectsnew.xml', keyOf(dir, 'Defectsnew.xml'),
    'unusable', '2', '0', 'cut short: the closing </results> is missing']]);
  assert.deepStrictEqual([p.fixed, p.new, p.end], [[], [], ['end', '0', '0']]);
});

test('a pairing file that cannot be written: exit 2, the message, results.xml stands', async (t) => {
  const dir = workdir(t);
  put(dir, 'Defectsold.xml', good);
  put(dir, 'Defectsnew.xml', reportXml([{ file: F, line: 1, msg: 'Uninitialized variable: x' }]));
  fs.mkdirSync(path.join(dir, PAIRING));
  fs.writeFileSync(path.join(dir, PAIRING, 'keep'), ''); // a non-empty directory
  const r = run(dir, 'main.js');
  assert.strictEqual(r.status, 2);
  assert.strictEqual(r.stdout, 'results.xml: 0 new defects (Defectsnew.xml compared with Defectsold.xml)\n');
  assert.match(r.stderr, /^Cannot write compare-pairing\.tsv: EISDIR: .*\n$/);
  assert.strictEqual(read(dir, 'results.xml'), EMPTY_LIST);
  assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => /\.(tmp|spool)$/.test(n)), []);
  // compare.js then does its own work.
  const c = run(dir, 'compare.js');
  assert.strictEqual(c.status, 0, c.stderr);
  assert.deepStrictEqual(summary(defectLines(dir, 'current_fixed_diff.xml')),
    [`${F}:2:Uninitialized variable: z`]);
});
