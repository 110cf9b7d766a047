// The report index: key numbers, the message as the key reads it, and a report read in a worker
// thread giving what one read here gives.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Keys } = require('../lib/keys');
const { messageKey } = require('../lib/report');
const reports = require('../lib/reports');

test('the key reads a message without the numbers of its own line references', () => {
  // The table the ledger's identities are tested against too (ledger_test.cpp).
  const table = fs.readFileSync(path.join(__dirname, 'fixtures', 'line-references.tsv'), 'latin1');
  let rows = 0;
  for (const line of table.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const [message, key] = line.split('\t');
    assert.strictEqual(messageKey(message), key, message);
    rows++;
  }
  assert.ok(rows >= 10, 'the table was read');
});

test('key numbers: dense, in order of first sighting, equal exactly for equal texts', () => {
  // Against a Map of the joined texts, over enough keys to grow the arena and the table many
  // times, with repeats, prefixes of each other and bytes above 127.
  let seed = 3;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const mine = new Keys();
  const other = new Keys();
  const reference = new Map();
  for (let k = 0; k < 60000; k++) {
    const file = 'teskal/src/f' + rand(300) + (rand(2) ? '.cpp' : '.cp');
    const id = ['uninitvar', 'nullPointer', ''][rand(3)];
    const msg = 'Uninitialized variable: v' + rand(400) + (rand(5) ? '' : ' caf\u00e9\u00ff');
    const joined = file + '\u0000' + id + '\u0000' + msg;
    if (!reference.has(joined)) reference.set(joined, reference.size);
    assert.strictEqual(mine.id(file, id, msg), reference.get(joined));
    if (rand(2)) other.id(file, id, msg);
  }
  assert.strictEqual(mine.count, reference.size);
  // The numbers of another Keys, in this one's numbering: the same texts.
  const texts = [...reference.keys()];
  const before = mine.count;
  for (let n = 0; n < other.count; n++) {
    const text = other.arena.toString('latin1', other.starts[n], other.starts[n + 1]);
    assert.strictEqual(texts[mine.idOf(other, n)], text);
  }
  assert.strictEqual(mine.count, before, 'no key added twice');
  const extra = new Keys();
  extra.id('teskal/new.cpp', 'x', 'never seen');
  assert.strictEqual(mine.idOf(extra, 0), before);
});

function tempReport(t, text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'compare-index-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'report.xml');
  fs.writeFileSync(file, text, 'latin1');
  return file;
}

function keyText(index, i) {
  const k = index.keys;
  return k.arena.toString('latin1', k.starts[index.groups[i]], k.starts[index.groups[i] + 1]);
}

test('a report read in a worker thread: the same index, defect lines and verdict', async (t) => {
  let errors = '';
  for (let k = 0; k < 3000; k++) {
    errors += `        <error id="id${k % 7}" severity="style" msg="m${k % 50} &apos;a&lt;b&apos;" ` +
      `verbose="v\u00e9${k}"${k % 3 ? ' cwe="570"' : ''}>\n` +
      (k % 11 ? `            <location file="teskal/f${k % 40}.cpp" line="${k % 300}" column="2"/>\n` : '') +
      '        </error>\n';
  }
  const text = '<?xml version="1.0" encoding="UTF-8"?>\n<results version="2">\n    <errors>\n' +
    errors + '    </errors>\n</results>\n';
  const cases = [
    { name: 'usable', file: tempReport(t, text) },
    { name: 'cut short', file: tempReport(t, text.slice(0, text.length - 40)) },
  ];
  for (const c of cases) {
    const here = await reports.readReport(c.file, { keys: new Keys() });
    const there = await reports.readReport(c.file, { thread: true });
    t.after(() => {
      reports.close(here);
      reports.close(there);
    });
    for (const field of ['usable', 'reason', 'missing', 'defects', 'noLocation', 'key']) {
      assert.strictEqual(there[field], here[field], c.name + ': ' + field);
    }
    assert.strictEqual(there.index.count, here.index.count);
    for (const field of ['lines', 'starts', 'lengths']) {
      assert.deepStrictEqual(there.index[field].subarray(0, there.index.count),
        here.index[field].subarray(0, here.index.count), c.name + ': ' + field);
    }
    const all = [];
    for (let i = 0; i < here.index.count; i++) {
      assert.strictEqual(keyText(there.index, i), keyText(here.index, i));
      all.push(i);
    }
    assert.deepStrictEqual(reports.defectLines(there, all), reports.defectLines(here, all));
    if (c.name === 'usable') assert.strictEqual(here.defects, 3000 - Math.ceil(3000 / 11));
  }
});
