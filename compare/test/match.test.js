// Pairing of two reports' defects, on line numbers alone: which defects come out new and fixed.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { matchDefects } = require('../lib/match');

// side: array of [key, line]; returns the lines of one side's unpaired defects, as "key:line".
function leftovers(olds, news) {
  const earlier = { keys: olds.map((d) => d[0]), lines: olds.map((d) => d[1]) };
  const later = { keys: news.map((d) => d[0]), lines: news.map((d) => d[1]) };
  const r = matchDefects(earlier, later);
  return {
    fixed: olds.filter((d, i) => !r.oldPaired[i]).map((d) => d[0] + ':' + d[1]),
    added: news.filter((d, i) => !r.newPaired[i]).map((d) => d[0] + ':' + d[1]),
  };
}

const cases = [
  { name: 'a defect that moved is neither new nor fixed',
    olds: [['A', 10]], news: [['A', 15]], added: [], fixed: [] },
  { name: 'a third identical defect where there were two is one new defect',
    olds: [['A', 10], ['A', 20]], news: [['A', 10], ['A', 20], ['A', 30]], added: ['A:30'], fixed: [] },
  { name: 'identical defects, all moved, plus one: the farthest is the new one',
    olds: [['A', 10], ['A', 20]], news: [['A', 13], ['A', 23], ['A', 50]], added: ['A:50'], fixed: [] },
  { name: 'equal lines pair before near ones',
    olds: [['A', 10]], news: [['A', 11], ['A', 10]], added: ['A:11'], fixed: [] },
  { name: 'the nearer of two candidates is the moved one',
    olds: [['A', 100]], news: [['A', 10], ['A', 104]], added: ['A:10'], fixed: [] },
  { name: 'one of two identical defects vanished: the one with no near partner is fixed',
    olds: [['A', 10], ['A', 200]], news: [['A', 203]], added: [], fixed: ['A:10'] },
  { name: 'defects pair only within their identity',
    olds: [['A', 10], ['B', 10]], news: [['A', 10], ['C', 10]], added: ['C:10'], fixed: ['B:10'] },
  { name: 'all vanished',
    olds: [['A', 5], ['A', 6], ['B', 1]], news: [], added: [], fixed: ['A:5', 'A:6', 'B:1'] },
  { name: 'all new, kept in report order',
    olds: [], news: [['B', 9], ['A', 1]], added: ['B:9', 'A:1'], fixed: [] },
];

for (const c of cases) {
  test(c.name, () => {
    const got = leftovers(c.olds, c.news);
    assert.deepStrictEqual(got, { added: c.added, fixed: c.fixed });
  });
}

test('a block of identical defects shifted down keeps only the real additions new', () => {
  const olds = [];
  const news = [];
  for (let line = 1; line <= 1000; line++) {
    olds.push(['A', line]);
    news.push(['A', line + 3]); // three lines inserted above all of them
  }
  for (let k = 0; k < 5; k++) news.push(['A', 5000 + k]);
  // One removed far below: identical defects are counted, so it offsets the nearest addition.
  olds.push(['A', 9000]);
  const got = leftovers(olds, news);
  assert.deepStrictEqual(got.added, ['A:5000', 'A:5001', 'A:5002', 'A:5003']);
  assert.deepStrictEqual(got.fixed, []);
});

test('the two sides agree: new minus fixed is the change in count, group by group', () => {
  // A small deterministic mix of groups and lines.
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const olds = [];
  const news = [];
  for (let k = 0; k < 400; k++) olds.push(['K' + rand(20), rand(300)]);
  for (let k = 0; k < 450; k++) news.push(['K' + rand(20), rand(300)]);
  const got = leftovers(olds, news);
  for (let g = 0; g < 20; g++) {
    const key = 'K' + g;
    const nOld = olds.filter((d) => d[0] === key).length;
    const nNew = news.filter((d) => d[0] === key).length;
    const added = got.added.filter((s) => s.startsWith(key + ':')).length;
    const fixed = got.fixed.filter((s) => s.startsWith(key + ':')).length;
    assert.strictEqual(added, Math.max(0, nNew - nOld), key);
    assert.strictEqual(fixed, Math.max(0, nOld - nNew), key);
  }
});

test('partners: mutual, within one key, and the moved defect is its own partner', () => {
  const olds = [['A', 10], ['A', 20], ['B', 5], ['A', 100]];
  const news = [['B', 9], ['A', 13], ['A', 23], ['C', 5]];
  const r = matchDefects({ keys: olds.map((d) => d[0]), lines: olds.map((d) => d[1]) },
    { keys: news.map((d) => d[0]), lines: news.map((d) => d[1]) });
  assert.deepStrictEqual(Array.from(r.newPartner), [2, 0, 1, -1]);
  assert.deepStrictEqual(Array.from(r.oldPartner), [1, 2, 0, -1]);

  // Over a random mix: every pair is mutual, joins equal keys, and the flags say the same.
  let seed = 11;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const o = [];
  const n = [];
  for (let k = 0; k < 300; k++) o.push(['K' + rand(15), rand(200)]);
  for (let k = 0; k < 320; k++) n.push(['K' + rand(15), rand(200)]);
  const m = matchDefects({ keys: o.map((d) => d[0]), lines: o.map((d) => d[1]) },
    { keys: n.map((d) => d[0]), lines: n.map((d) => d[1]) });
  for (let j = 0; j < n.length; j++) {
    const i = m.newPartner[j];
    assert.strictEqual(m.newPaired[j], i === -1 ? 0 : 1);
    if (i !== -1) {
      assert.strictEqual(m.oldPartner[i], j);
      assert.strictEqual(o[i][0], n[j][0]);
    }
  }
  for (let i = 0; i < o.length; i++) {
    assert.strictEqual(m.oldPaired[i], m.oldPartner[i] === -1 ? 0 : 1);
  }
});
