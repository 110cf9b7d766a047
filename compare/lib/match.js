// Pairs the defects of an earlier report with those of a later one. Both comparison scripts
// and the pairing file come from this one pairing, so the new list, the fixed list and the
// partners that the pairing file records always agree.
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
function pairNearest(olds, news, oldLines, newLines, oldPartner, newPartner) {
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
    oldPartner[o.idx] = w.idx;
    newPartner[w.idx] = o.idx;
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

function pairGroup(olds, news, oldLines, newLines, oldPartner, newPartner) {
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
      oldPartner[list[used]] = j;
      newPartner[j] = list[used];
      taken.set(line, used + 1);
    } else {
      restNew.push(j);
    }
  }
  if (restNew.length === 0) return;
  const restOld = [];
  for (let k = 0; k < olds.length; k++) if (oldPartner[olds[k]] === -1) restOld.push(olds[k]);
  if (restOld.length === 0) return;
  if (restOld.length === 1 && restNew.length === 1) {
    oldPartner[restOld[0]] = restNew[0];
    newPartner[restNew[0]] = restOld[0];
    return;
  }
  pairNearest(restOld, restNew, oldLines, newLines, oldPartner, newPartner);
}

// Indexes 0 .. count - 1 sorted by group, report order kept within each (a counting sort):
// members of group g are order[first[g] .. first[g + 1]].
function byGroup(groups, count, groupCount) {
  const first = new Int32Array(groupCount + 1);
  for (let i = 0; i < count; i++) first[groups[i] + 1]++;
  for (let g = 0; g < groupCount; g++) first[g + 1] += first[g];
  const fill = first.slice(0, groupCount);
  const order = new Int32Array(count);
  for (let i = 0; i < count; i++) order[fill[groups[i]]++] = i;
  return { first: first, order: order };
}

// earlier, later: { count, groups, lines }: for defect i its group number (0 .. groupCount - 1,
// the same number for the same key on both sides) and its line. Returns { oldPartner,
// newPartner }: Int32Arrays holding, for each defect, the index of its partner on the other
// side, or -1.
function pairGroups(earlier, later, groupCount) {
  const oldPartner = new Int32Array(earlier.count).fill(-1);
  const newPartner = new Int32Array(later.count).fill(-1);
  const olds = byGroup(earlier.groups, earlier.count, groupCount);
  const news = byGroup(later.groups, later.count, groupCount);
  for (let g = 0; g < groupCount; g++) {
    const o0 = olds.first[g];
    const o1 = olds.first[g + 1];
    const n0 = news.first[g];
    const n1 = news.first[g + 1];
    if (o0 === o1 || n0 === n1) continue;
    if (o1 - o0 === 1 && n1 - n0 === 1) {
      oldPartner[olds.order[o0]] = news.order[n0];
      newPartner[news.order[n0]] = olds.order[o0];
      continue;
    }
    pairGroup(olds.order.subarray(o0, o1), news.order.subarray(n0, n1), earlier.lines,
      later.lines, oldPartner, newPartner);
  }
  return { oldPartner: oldPartner, newPartner: newPartner };
}

// earlier, later: { keys: string[], lines: number[] }, index i describing one defect.
// Returns { oldPaired, newPaired }: Uint8Arrays, 1 where that defect found a partner; and
// oldPartner, newPartner as pairGroups gives them.
function matchDefects(earlier, later) {
  const numbers = new Map();
  function groupsOf(keys) {
    const groups = new Int32Array(keys.length);
    for (let i = 0; i < keys.length; i++) {
      let g = numbers.get(keys[i]);
      if (g === undefined) {
        g = numbers.size;
        numbers.set(keys[i], g);
      }
      groups[i] = g;
    }
    return groups;
  }
  const e = { count: earlier.keys.length, groups: groupsOf(earlier.keys), lines: earlier.lines };
  const l = { count: later.keys.length, groups: groupsOf(later.keys), lines: later.lines };
  const r = pairGroups(e, l, numbers.size);
  const oldPaired = new Uint8Array(e.count);
  const newPaired = new Uint8Array(l.count);
  for (let i = 0; i < e.count; i++) oldPaired[i] = r.oldPartner[i] === -1 ? 0 : 1;
  for (let j = 0; j < l.count; j++) newPaired[j] = r.newPartner[j] === -1 ? 0 : 1;
  return { oldPaired: oldPaired, newPaired: newPaired, oldPartner: r.oldPartner,
    newPartner: r.newPartner };
}

module.exports = { matchDefects: matchDefects, pairGroups: pairGroups };
