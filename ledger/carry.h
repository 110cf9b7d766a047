// What a day does with the defects it carries from the last committed scan (each paired with
// one of the previous report): a carried defect keeps that scan's open row, and with it its
// identity, and the day writes the row again only when today's values change it. Nearly every
// defect of a day is carried unchanged, so a day's cost is what changed that day rather than
// the size of its report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pairing.h"
#include "sqlite.h"

// A report's line or column as defects.db stores it: the number, or NULL (nullopt) when the
// report has none.
std::optional<std::int64_t> storedNumber(std::string_view text);

// The columns of an open defects row that ledger commit writes over for a carried defect, as
// the row holds them (nullopt: NULL). The texts point into a statement's row.
struct HeldRow {
  std::string_view file;
  std::optional<std::int64_t> line, column;
  std::optional<std::string_view> severity;
  bool texts = false;  // the four below were read: keepsTexts(today) holds
  std::optional<std::string_view> checker, message, verbose, cwe;
};

// Whether a carried defect's scan keeps any of its texts (checker, message, verbose text, CWE):
// those that name a line, as "at line 12" (the pairing matched the rest).
bool keepsTexts(const PairedDefect& today);

// Whether the commit would change the row of a defect carried into today's report as `today`:
// its file, line, column or severity differ; or a checker, message, verbose text or CWE of
// today's that names a line (the only ones a carried defect's scan keeps) differs from the row's.
bool rowChanges(const HeldRow& row, const PairedDefect& today);

// Today's defects as carried, each index a defect of the pairing.
struct Carried {
  explicit Carried(std::size_t defects = 0) : row(defects, 0), moved(defects, false) {}
  std::vector<std::int64_t> row;  // its open row; 0: not carried (a first sighting)
  std::vector<bool> moved;        // carried, and today's values change its row
};

// Carries today's defects across `previousRow` (the last committed scan's scan_rows: the open
// row of each defect of the previous report): the rows of those paired, read in one statement,
// each against today's values. *whole is false (and nothing carried) when a row named there,
// also one of the fixed list's, is not an open one.
bool carryRows(sqlite::Database& db, const Pairing& pairing,
               const std::vector<std::int64_t>& previousRow, Carried* carried, bool* whole,
               std::string* err);

// Whether a defect carried today holds an identity: its open row is one of theirs. Asked of
// defects.db one identity at a time, for the few that the day's first sightings take.
class CarriedIdentities {
 public:
  // `rows`: today's defects' carried rows (0 for the others).
  bool prepare(sqlite::Database& db, const std::vector<std::int64_t>& rows, std::string* err);
  // True also when defects.db could not be asked (failure() says why): then nothing is taken.
  bool holds(const std::string& identity);
  const std::string& failure() const { return failure_; }

 private:
  sqlite::Statement open_;
  std::unordered_set<std::int64_t> rows_;
  std::string failure_;
};
