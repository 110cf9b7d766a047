/*
 * Matches today's paired defects to the open rows the ledger already holds, so that a caller can
 * tell which rows stay as they are and which need new values. carryRows turns each partner's
 * ordinal into a row id, reads those rows in one pass and has rowChanges compare each with today's
 * defect. The result is all or nothing: one row that cannot be matched leaves *whole false and
 * *carried untouched. CarriedIdentities then answers, by identity, whether an open row is among
 * the carried ones; prepare must come before holds.
 */
#include "carry.h"

#include <cstdlib>

#include "identity.h"

using sqlite::Statement;

// Empty text gives no value, which equals a NULL column in rowChanges; "42" gives 42, and "12a"
// goes to strtoll and gives 12.
std::optional<std::int64_t> storedNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Digits alone, as a report writes a line; anything else as strtoll reads it.
  std::int64_t n = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Eighteen digits always fit in 64 bits; a nineteenth could overflow n, so longer text goes to
    // strtoll, which clamps at the limit.
    if (text[k] < '0' || text[k] > '9' || k == 18)
      return std::strtoll(std::string(text).c_str(), nullptr, 10);
    n = n * 10 + (text[k] - '0');
  }
  return n;
}

bool keepsTexts(const PairedDefect& today) {
  return hasLineReference(today.id) || hasLineReference(today.msg) ||
         hasLineReference(today.verbose) || hasLineReference(today.cwe);
}

// A text counts only when today's version refers to a line, so a reworded message without such a
// reference does not mark the row as changed.
bool rowChanges(const HeldRow& row, const PairedDefect& today) {
  if (row.file != today.file || row.line != storedNumber(today.line) ||
      row.column != storedNumber(today.column) || row.severity != today.severity)
    return true;
  if (!row.texts) return false;
  const auto differs = [](const std::optional<std::string_view>& held, std::string_view text) {
    // A NULL column differs from any text here, even an empty one.
    return hasLineReference(text) && held != text;
  };
  return differs(row.checker, today.id) || differs(row.message, today.msg) ||
         differs(row.verbose, today.verbose) || differs(row.cwe, today.cwe);
}

namespace {

std::optional<std::string_view> text(const Statement& st, int column) {
  if (st.isNull(column)) return std::nullopt;
  return st.columnView(column);
}

std::optional<std::int64_t> number(const Statement& st, int column) {
  if (st.isNull(column)) return std::nullopt;
  return st.columnInt(column);
}

}  // namespace

// False means a database error, told in err; a pairing that does not fit the ledger returns true
// with *whole still false.
bool carryRows(sqlite::Database& db, const Pairing& pairing,
               const std::vector<std::int64_t>& previousRow, Carried* carried, bool* whole,
               std::string* err) {
  const std::vector<PairedDefect>& defects = pairing.defects;
  Carried c(defects.size());
  *whole = false;
  const auto rowOf = [&](std::int64_t ordinal) {
    return ordinal >= 0 && ordinal < static_cast<std::int64_t>(previousRow.size())
               ? previousRow[static_cast<std::size_t>(ordinal)]
               : 0;
  };
  // The rows as a JSON array for json_each, which walks them in one statement: a statement per
  // row costs twice as much.
  std::vector<std::size_t> paired;  // today's defects, in the array's order
  std::string rows = "[";
  for (std::size_t i = 0; i < defects.size(); ++i) {
    if (defects[i].partner < 0) continue;
    const std::int64_t id = rowOf(defects[i].partner);
    if (id == 0) return true;
    rows += (paired.empty() ? "" : ",") + std::to_string(id);
    paired.push_back(i);
  }
  rows += "]";
  Statement each, texts, open;
  if (!each.prepare(db,
                    "SELECT j.key, d.id, d.file, d.line, d.column_no, d.severity FROM "
                    "json_each(?1) j CROSS JOIN defects d ON d.id = j.value AND d.fixed_in IS NULL",
                    err) ||
      !each.bindText(1, rows, err) ||
      !texts.prepare(db, "SELECT checker, message, verbose, cwe FROM defects WHERE id = ?1", err) ||
      !open.prepare(db, "SELECT 1 FROM defects WHERE id = ?1 AND fixed_in IS NULL", err))
    return false;
  std::unordered_set<std::int64_t> seen;
  seen.reserve(paired.size());
  std::size_t next = 0;
  for (bool row = true;;) {
    // The keys are positions in the array, counted from 0. With rows [7,9,12] and 9 already fixed,
    // the keys come as 0 and 2; at key 2 next is 1, so the loop stops short of the three paired.
    if (!each.step(&row, err)) return false;
    // A row that is not open (or named twice) leaves a gap in the keys.
    if (!row || each.columnInt(0) != static_cast<std::int64_t>(next) ||
        !seen.insert(each.columnInt(1)).second)
      break;
    const std::size_t i = paired[next++];
    const PairedDefect& d = defects[i];
    HeldRow was{each.columnView(2), number(each, 3), number(each, 4), text(each, 5)};
    if (keepsTexts(d)) {
      if (!texts.bindInt(1, each.columnInt(1), err) || !texts.step(&was.texts, err)) return false;
      if (was.texts) {
        was.checker = text(texts, 0);
        was.message = text(texts, 1);
        was.verbose = text(texts, 2);
        was.cwe = text(texts, 3);
      }
    }
    c.row[i] = each.columnInt(1);
    c.moved[i] = rowChanges(was, d);
    // The texts in was are views into this statement's row, so the reset has to wait until
    // rowChanges has read them.
    if (was.texts && !texts.reset(err)) return false;
  }
  if (next != paired.size()) return true;
  // Defects that went away must also still have an open row, or nothing is carried.
  for (const FixedDefect& f : pairing.fixed) {
    bool found = false;
    const std::int64_t id = rowOf(f.ordinal);
    if (id == 0) return true;
    if (!open.bindInt(1, id, err) || !open.step(&found, err) || !open.reset(err)) return false;
    if (!found) return true;
  }
  *carried = std::move(c);
  *whole = true;
  return true;
}

bool CarriedIdentities::prepare(sqlite::Database& db, const std::vector<std::int64_t>& rows,
                                std::string* err) {
  rows_.clear();
  for (std::int64_t r : rows)
    if (r != 0) rows_.insert(r);
  return open_.prepare(db, "SELECT id FROM defects WHERE identity = ?1 AND fixed_in IS NULL", err);
}

// A failed lookup answers true and keeps the first error in failure_, so a true answer counts only
// while failure_ is empty.
bool CarriedIdentities::holds(const std::string& identity) {
  if (rows_.empty()) return false;
  bool found = false;
  std::string err;
  if (!open_.bindText(1, identity, &err) || !open_.step(&found, &err)) {
    if (failure_.empty()) failure_ = err;
    open_.reset(nullptr);
    return true;
  }
  const bool held = found && rows_.count(open_.columnInt(0)) != 0;
  open_.reset(nullptr);
  return held;
}
