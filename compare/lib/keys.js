// Interns identity keys as dense numbers (0, 1, ...), in order of first sighting. The key texts
// live end to end in one byte arena and the table holds only numbers: a million keys as strings
// in a Map cost twice the memory and much garbage-collector time, and each string kept a slice
// of the read buffer alive. Equal bytes give the same number; nothing else does.
'use strict';

// FNV-1a over the bytes of a key.
function hashBytes(bytes, start, end) {
  let h = 0x811c9dc5 | 0;
  for (let i = start; i < end; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return h;
}

function Keys() {
  this.arena = Buffer.from(new ArrayBuffer(1 << 16));
  this.used = 0;
  this.count = 0;
  // Key n occupies arena bytes starts[n] .. starts[n + 1].
  this.starts = new Float64Array(1025);
  this.hashes = new Int32Array(1024);
  this.slots = new Int32Array(1 << 12); // key number + 1; 0 is a free slot
  this.mask = this.slots.length - 1;
}

Keys.prototype.reserve = function (bytes) {
  if (this.used + bytes <= this.arena.length) return;
  let size = this.arena.length * 2;
  while (size < this.used + bytes) size *= 2;
  const arena = Buffer.from(new ArrayBuffer(size));
  this.arena.copy(arena, 0, 0, this.used);
  this.arena = arena;
};

Keys.prototype.rehash = function () {
  const slots = new Int32Array(this.slots.length * 2);
  const mask = slots.length - 1;
  for (let n = 0; n < this.count; n++) {
    let i = this.hashes[n] & mask;
    while (slots[i] !== 0) i = (i + 1) & mask;
    slots[i] = n + 1;
  }
  this.slots = slots;
  this.mask = mask;
};

// The number of the key whose bytes were just written at arena[used .. end], adding it when new.
Keys.prototype.settle = function (end, h) {
  const arena = this.arena;
  const start = this.used;
  const length = end - start;
  let i = h & this.mask;
  for (;;) {
    const slot = this.slots[i];
    if (slot === 0) break;
    const n = slot - 1;
    if (this.hashes[n] === h && this.starts[n + 1] - this.starts[n] === length &&
        arena.compare(arena, this.starts[n], this.starts[n + 1], start, end) === 0) {
      return n;
    }
    i = (i + 1) & this.mask;
  }
  const n = this.count++;
  if (n === this.hashes.length) {
    const starts = new Float64Array(2 * n + 1);
    starts.set(this.starts);
    this.starts = starts;
    const hashes = new Int32Array(2 * n);
    hashes.set(this.hashes);
    this.hashes = hashes;
  }
  this.hashes[n] = h;
  this.starts[n] = start;
  this.starts[n + 1] = end;
  this.used = end;
  this.slots[i] = n + 1;
  if (2 * this.count > this.slots.length) this.rehash();
  return n;
};

// The number of the key made of three texts (latin1, one byte a character), joined by NULs.
Keys.prototype.id = function (a, b, c) {
  const text = a + '\u0000' + b + '\u0000' + c;
  this.reserve(text.length);
  const end = this.used + this.arena.write(text, this.used, 'latin1');
  return this.settle(end, hashBytes(this.arena, this.used, end));
};

// The number of key n of another Keys in this one.
Keys.prototype.idOf = function (other, n) {
  const start = other.starts[n];
  const end = other.starts[n + 1];
  this.reserve(end - start);
  other.arena.copy(this.arena, this.used, start, end);
  return this.settle(this.used + end - start, other.hashes[n]);
};

// The text of key n: its three parts joined by NULs, latin1.
Keys.prototype.text = function (n) {
  return this.arena.toString('latin1', this.starts[n], this.starts[n + 1]);
};

// What a worker hands back: plain typed arrays, moved rather than copied.
Keys.prototype.transferable = function () {
  return { arena: this.arena.buffer, used: this.used, count: this.count,
    starts: this.starts.buffer, hashes: this.hashes.buffer };
};

Keys.prototype.buffers = function () {
  return [this.arena.buffer, this.starts.buffer, this.hashes.buffer];
};

// A read-only view of transferred keys: idOf reads from it; no lookups in it.
Keys.received = function (t) {
  const k = Object.create(Keys.prototype);
  k.arena = Buffer.from(t.arena);
  k.used = t.used;
  k.count = t.count;
  k.starts = new Float64Array(t.starts);
  k.hashes = new Int32Array(t.hashes);
  return k;
};

module.exports = { Keys: Keys };
