#!/usr/bin/env node
// Writes a C++ source tree for timing the scan: FILES translation units in a few dozen modules,
// each with its module header and a couple of shared headers, with ordinary code (containers,
// loops, branches, small classes) and, here and there, the defects the scan is there to find
// (null pointer uses, buffer overruns, leaks, mismatched deallocation, uninitialised values,
// parameters passed by value). Some files are tests (*_test.cxx, where the scan suppresses
// assertion checks) and some defects carry an inline suppression. Every module folder has a
// config.h of its own, the shared header a __has_include guard, and one tool is far longer than
// the rest (tools/zz_dump_tool.cpp, last in path order). A function of a shared header is called
// with a null pointer from a module and from the tool: a whole-program finding, which names the
// call of the file checked first.
//
//   node bench/gen-tree.js OUTDIR [FILES=300]
'use strict';

const fs = require('fs');
const path = require('path');

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: node bench/gen-tree.js OUTDIR [FILES]\n');
  process.exit(2);
}
const fileCount = Number(process.argv[3] || 300);
const modules = Math.max(1, Math.round(fileCount / 12));

const rand = require('./seeded')(99);

function put(rel, text) {
  const file = path.join(outDir, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

put('include/teskal/common.h', `#pragma once
// A guard as gtest.h has one: whether the preprocessor has the test is no header's doing.
#if defined(__has_include) && !__has_include(<tuple>)
#define TESKAL_NO_TUPLE 1
#endif
#include <cstddef>
#include <string>
#include <vector>
#include <map>
#include <memory>

namespace teskal {

struct Span {
  const char* data;
  std::size_t size;
};

template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : items_(capacity), head_(0), count_(0) {}
  void push(const T& value) {
    items_[(head_ + count_) % items_.size()] = value;
    if (count_ < items_.size()) ++count_; else head_ = (head_ + 1) % items_.size();
  }
  std::size_t size() const { return count_; }
  const T& at(std::size_t i) const { return items_[(head_ + i) % items_.size()]; }
 private:
  std::vector<T> items_;
  std::size_t head_;
  std::size_t count_;
};

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace teskal
`);

for (let m = 0; m < modules; m++) {
  // One name in every module's folder: a change of one is no change of the others.
  put(`src/mod${m}/config.h`, `#pragma once\n#define MOD_LIMIT ${m + 2}\n`);
  put(`src/mod${m}/mod${m}.h`, `#pragma once
#include "../../include/teskal/common.h"
#include "config.h"

namespace teskal::mod${m} {

class Table${m} {
 public:
  Table${m}();
  int lookup(const std::string& key) const;
  void insert(const std::string& key, int value);
  std::size_t size() const { return rows_.size(); }
 private:
  std::map<std::string, int> rows_;
  int hits_;
};

int score${m}(const std::vector<int>& values, int limit);

}  // namespace teskal::mod${m}
`);
}

// Ordinary code: enough branching and looping that the analysis has real work per function.
function plainFunction(m, f, k) {
  const v = `v${k}`;
  switch (rand(5)) {
    case 0:
      return `int step_${f}_${k}(const std::vector<int>& ${v}, int bias) {
  int total = 0;
  for (std::size_t i = 0; i < ${v}.size(); ++i) {
    if (${v}[i] > bias) total += ${v}[i] - bias;
    else if (${v}[i] < -bias) total -= ${v}[i];
    else total += clampInt(${v}[i], -3, 3);
  }
  return total;
}
`;
    case 1:
      return `std::string name_${f}_${k}(int code) {
  std::string out;
  switch (code % 4) {
    case 0: out = "zero"; break;
    case 1: out = "one"; break;
    case 2: out = "two"; break;
    default: out = "many"; break;
  }
  for (int i = 0; i < code % 7; ++i) out += '.';
  return out;
}
`;
    case 2:
      return `void fill_${f}_${k}(Ring<int>& ring, int n) {
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) continue;
    ring.push(i * ${k + 1});
  }
}
`;
    case 3:
      return `int parse_${f}_${k}(const char* text, std::size_t len) {
  int value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (len > 0 && text[0] == '-') { negative = true; ++i; }
  for (; i < len; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}
`;
    default:
      return `int count_${f}_${k}(const std::map<std::string, int>& rows, int floor) {
  int n = 0;
  for (const auto& row : rows) {
    if (row.second >= floor && !row.first.empty()) ++n;
  }
  return n;
}
`;
  }
}

// The defects, each in a small function of its own.
const defects = [
  (f, k) => `int nullUse_${f}_${k}(int flag) {
  int* p = nullptr;
  if (flag > 100) p = new int(flag);
  int r = *p;
  delete p;
  return r;
}
`,
  (f, k) => `int overrun_${f}_${k}() {
  int buf[8];
  for (int i = 0; i <= 8; ++i) buf[i] = i;
  return buf[0];
}
`,
  (f, k) => `int leak_${f}_${k}(int n) {
  char* scratch = new char[64];
  if (n < 0) return -1;
  scratch[0] = static_cast<char>(n);
  int r = scratch[0];
  delete[] scratch;
  return r;
}
`,
  (f, k) => `void mismatch_${f}_${k}() {
  int* q = new int[16];
  q[0] = 1;
  delete q;
}
`,
  (f, k) => `int uninit_${f}_${k}(int mode) {
  int result;
  if (mode == 1) result = 5;
  return result;
}
`,
  (f, k) => `std::size_t byValue_${f}_${k}(std::string text, std::vector<int> values) {
  return text.size() + values.size();
}
`,
  (f, k) => `int redundant_${f}_${k}(int* p) {
  int v = *p;
  if (p) v += 1;
  return v;
}
`,
  (f, k) => `int suppressed_${f}_${k}() {
  int* p = nullptr;
  // cppcheck-suppress nullPointer
  return *p;
}
`,
];

let defectCount = 0;
for (let f = 0; f < fileCount; f++) {
  const m = f % modules;
  const test = f % 10 === 9;
  const rel = test ? `tests/mod${m}/unit_${f}_test.cxx` : `src/mod${m}/unit_${f}.cpp`;
  const header = test ? `../../src/mod${m}/mod${m}.h` : `mod${m}.h`;
  let text = `// Unit ${f} of module ${m}.\n#include "${header}"\n#include <cassert>\n\n` +
    `namespace teskal::mod${m} {\n\n`;
  const functions = 8 + rand(8);
  for (let k = 0; k < functions; k++) {
    if (rand(100) < 12) {
      text += defects[rand(defects.length)](f, k);
      defectCount++;
    } else {
      text += plainFunction(m, f, k);
    }
    text += '\n';
  }
  if (test) text += `void check_${f}() {\n  int x = 0;\n  assert(x = 1);\n}\n\n`;
  if (f % modules === m && f < modules) {
    text += `Table${m}::Table${m}() : hits_(0) {}\n\n` +
      `int Table${m}::lookup(const std::string& key) const {\n  auto it = rows_.find(key);\n` +
      `  return it == rows_.end() ? -1 : it->second;\n}\n\n` +
      `void Table${m}::insert(const std::string& key, int value) { rows_[key] = value; }\n\n` +
      `int score${m}(const std::vector<int>& values, int limit) {\n  int s = 0;\n` +
      `  for (int v : values) s += clampInt(v, 0, limit);\n  return s;\n}\n\n`;
  }
  text += `}  // namespace teskal::mod${m}\n`;
  put(rel, text);
}
// A function that reads through its argument, and two calls that hand it a null pointer.
put('include/teskal/sample.h', '#pragma once\nint sampleRead(const int* p);\n');
put('src/mod0/sample.cpp', '#include "../../include/teskal/sample.h"\n' +
  'int sampleRead(const int* p) { return *p; }\n');
put('src/mod1/sample_user.cpp', '#include "../../include/teskal/sample.h"\n' +
  'int sampleUser() { return sampleRead(nullptr); }\n');
// One file far longer than the others, last in path order, as a large code base has a few: with
// several jobs Cppcheck takes the files in path order, so it starts last and ends the scan.
{
  let text = '// A long tool.\n#include "../src/mod0/mod0.h"\n#include "../include/teskal/sample.h"\n\n' +
    'int toolSample() { return sampleRead(nullptr); }\n\nnamespace teskal::mod0 {\n\n';
  for (let k = 0; k < 1000; k++) text += plainFunction(0, fileCount, k) + '\n';
  text += '}  // namespace teskal::mod0\n';
  put('tools/zz_dump_tool.cpp', text);
}
process.stderr.write(`gen-tree: ${fileCount} files in ${modules} modules, ${defectCount} planted defects\n`);
