'use strict';
// A small deterministic generator (mulberry32): the same seed gives the same inputs, run after
// run. seeded(s) returns rand(n), a whole number from 0 to n - 1.
module.exports = function seeded(seed) {
  return function rand(n) {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), seed | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
};
