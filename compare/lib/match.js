// Pairs the defects of an earlier report with those of a later one. Both comparison scripts
// call this, so the new list and the fixed list always come from the same pairing.
//
// Defects pair only within one identity group (same key). Inside a group, equal line numbers
// pair first; the rest pair nearest line first, so a defect that moved because code above it
// changed is neither new nor fixed, and identical defects are counted rather than collapsed.
// Whatever stays unpaired is new (later side) or fixed (earlier side).
'use strict';

// Min-heap of candidate pairs, ordered by distance, then by position (for a stable result).
function PairHeap() {
  this.d = [];
  this.a = [];
  this.b = [];
}
PairHeap.prototype.less = function (i, j) {
  return this.d[i] < this.d[j] || (this.d[i] === this.d[j] && this.a[i] < this.a[j]);
};
PairHeap.prototype.swap = function (i, j) {
  let t = this.d[i]; this.d[i] = this.d[j]; this.d[j] = t;
  t = this.a[i]; this.a[i] = this.a[j]; this.a[j] = t;
  t = this.b[i]; this.b[i] = this.b[j]; this.b[j] = t;
};
PairHeap.prototype.push = function (dist, a, b) {
  let i = this.d.length;
  this.d.push(dist); this.a.push(a); this.b.push(b);
  while (i > 0) {
    const p = (i - 1) >> 1;
    if (!this.less(i, p)) break;
    this.swap(i, p);
    i = p;
  }
};
// Removes the smallest entry and returns its [a, b].
PairHeap.prototype.pop = function () {
  const top = [this.a[0], this.b[0]];
  const last = this.d.length - 1;
  this.swap(0, last);
  this.d.pop(); this.a.pop(); this.b.pop();
  let i = 0;
  for (;;) {
    const l = 2 * i + 1;
    const r = l + 1;
    let m = i;
    if (l < last && this.less(l, m)) m = l;
    if (r < last && this.less(r, m)) m = r;
    if (m === i) break;
    this.swap(i, m);
    i = m;
  }
  return top;
};
PairHeap.prototype.size = function () {
  return this.d.length;
};

// Nearest-line pairing of leftovers: sort both sides into one sequence by line; the closest
// earlier/later pair left is always a neighbouring one, so a heap of neighbouring pairs with
// opposite sides, refreshed as pairs leave the sequence, pairs globally nearest first.
function pairNearest(olds, news, oldLines, newLines, oldPaired, newPaired) {
  const items = [];
  for (let k = 0; k < olds.length; k++) items.push({ side: 0, idx: olds[k], line: oldLines[olds[k]] });
  for (let k = 0; k < news.length; k++) items.push({ side: 1, idx: news[k], line: newLines[news[k]] });
  items.sort(function (x, y) {
    return x.line - y.line || x.side - y.side || x.idx - y.idx;
  });
  const n = items.length;
  const prev = new Int32Array(n);
  const next = new Int32Array(n);
  const alive = new Uint8Array(n).fill(1);
  const heap = new PairHeap();
  for (let k = 0; k < n; k++) {
    prev[k] = k - 1;
    next[k] = k + 1 < n ? k + 1 : -1;
    if (k + 1 < n && items[k].side !== items[k + 1].side) {
      heap.push(items[k + 1].line - items[k].line, k, k + 1);
    }
  }
  while (heap.size() > 0) {
    const ab = heap.pop();
    const a = ab[0];
    const b = ab[1];
    if (!alive[a] || !alive[b] || next[a] !== b) continue;
    const o = items[a].side === 0 ? items[a] : items[b];
    const w = items[a].side === 0 ? items[b] : items[a];
    oldPaired[o.idx] = 1;
    newPaired[w.idx] = 1;
    alive[a] = 0;
    alive[b] = 0;
    const p = prev[a];
    const q = next[b];
    if (p !== -1) next[p] = q;
    if (q !== -1) prev[q] = p;
    if (p !== -1 && q !== -1 && items[p].side !== items[q].side) {
      heap.push(items[q].line - items[p].line, p, q);
    }
  }
}

function pairGroup(olds, news, oldLines, newLines, oldPaired, newPaired) {
  // Equal lines first, in report order.
  const byLine = new Map();
  for (let k = 0; k < olds.length; k++) {
    const line = oldLines[olds[k]];
    const list = byLine.get(line);
    if (list === undefined) byLine.set(line, [olds[k]]);
    else list.push(olds[k]);
  }
  const taken = new Map(); // line -> how many of byLine's list are paired
  const restNew = [];
  for (let k = 0; k < news.length; k++) {
    const j = news[k];
    const line = newLines[j];
    const list = byLine.get(line);
    const used = taken.get(line) || 0;
    if (list !== undefined && used < list.length) {
      oldPaired[list[used]] = 1;
      newPaired[j] = 1;
      taken.set(line, used + 1);
    } else {
      restNew.push(j);
    }
  }
  if (restNew.length === 0) return;
  const restOld = [];
  for (let k = 0; k < olds.length; k++) if (!oldPaired[olds[k]]) restOld.push(olds[k]);
  if (restOld.length === 0) return;
  if (restOld.length === 1 && restNew.length === 1) {
    oldPaired[restOld[0]] = 1;
    newPaired[restNew[0]] = 1;
    return;
  }
  pairNearest(restOld, restNew, oldLines, newLines, oldPaired, newPaired);
}

// earlier, later: { keys: string[], lines: number[] }, index i describing one defect.
// Returns { oldPaired, newPaired }: Uint8Arrays, 1 where that defect found a partner.
function matchDefects(earlier, later) {
  const groups = new Map();
  for (let i = 0; i < earlier.keys.length; i++) {
    const g = groups.get(earlier.keys[i]);
    if (g === undefined) groups.set(earlier.keys[i], { o: [i], n: [] });
    else g.o.push(i);
  }
  for (let j = 0; j < later.keys.length; j++) {
    const g = groups.get(later.keys[j]);
    if (g === undefined) groups.set(later.keys[j], { o: [], n: [j] });
    else g.n.push(j);
  }
  const oldPaired = new Uint8Array(earlier.keys.length);
  const newPaired = new Uint8Array(later.keys.length);
  groups.forEach(function (g) {
    if (g.o.length === 0 || g.n.length === 0) return;
    if (g.o.length === 1 && g.n.length === 1) {
      oldPaired[g.o[0]] = 1;
      newPaired[g.n[0]] = 1;
      return;
    }
    pairGroup(g.o, g.n, earlier.lines, later.lines, oldPaired, newPaired);
  });
  return { oldPaired: oldPaired, newPaired: newPaired };
}

module.exports = { matchDefects: matchDefects };
