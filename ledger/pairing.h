// compare-pairing.tsv as main.js leaves it (its format: compare/lib/pairing.js, version 1):
// today's defects in report order, each with its partner in the previous report, and the
// previous report's defects that stayed unpaired. The ledger carries identities across it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern const char kPairingFile[];  // compare-pairing.tsv

// DEVICE:INODE:SIZE:MTIME:CTIME of the file `path` leads to (times in nanoseconds), as main.js
// keys the reports it read; "-" when there is none.
std::string reportFileKey(const std::string& path);

// The texts below point into Pairing::text.
struct PairedDefect {
  std::int64_t ordinal = 0;
  std::int64_t partner = -1;  // ordinal in the previous report; -1: none (a new defect)
  // The attributes as the report wrote them; empty when the report has none.
  std::string_view file, line, column, id, severity, msg, verbose, cwe;
};

struct FixedDefect {
  std::int64_t ordinal = 0;  // in the previous report
  std::string_view line;     // its defect line as current_fixed_diff.xml holds it
};

struct PairedReport {
  std::string name, key, state, reason;
  std::int64_t located = 0, unlocated = 0;
};

struct Pairing {
  std::string outcome;                                 // paired | baseline | unusable
  std::string today, todayKey, previous, previousKey;  // previous: "-" when none
  std::vector<PairedReport> reports;
  std::vector<FixedDefect> fixed;
  std::vector<PairedDefect> defects;
  // The file as read, which the records' texts point into: a day's file holds some 100,000
  // records, read faster than copied.
  std::unique_ptr<const std::string> text;
};

// Reads the whole file. False with "compare-pairing.tsv: reason" in *err when it is missing,
// of another version, cut short (its end record missing or not matching) or malformed.
bool readPairing(const std::string& path, Pairing* pairing, std::string* err);

// Whether the pairing belongs to the report files on disk now: every report it names still
// has the key it read. False with the first that differs in *why.
bool pairingIsCurrent(const Pairing& pairing, std::string* why);
