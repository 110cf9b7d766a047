// The identity of a defect: what stays the same from the day it is first seen until it is
// fixed, and what a working directory rebuilt from scratch derives again for the same defect.
//
//   identity = the first 16 hex digits of SHA-256 over
//              repo_path \0 checker \0 message \0 code \0 twin
//
// repo_path is the report's file value without the leading "teskal/"; checker its id; message
// its msg as messageKey gives it (as the report wrote it, XML references kept, with the number
// of each line reference made N); code the reported source line of the checkout at the scanned
// commit, its white space trimmed at both ends and each inner run collapsed to one space (empty
// when the file or the line cannot be read); twin the decimal ordinal (0, 1, ...) that makes
// the identity unique among the day's identities. A defect paired with one of the previous scan
// keeps that one's identity instead (carried).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqlite.h"

// The message as a defect's key reads it: each line reference of its own, "at line " and a
// number at the start or after a blank, as Cppcheck writes them ("... called from constructor
// 'A()' at line 3. ..."), with the number made N. So a defect whose message names a line that
// moved keeps its identity. compare/lib/report.js pairs by the same rule.
std::string messageKey(std::string_view message);
bool hasLineReference(std::string_view message);

// The hash above for one twin ordinal.
std::string deriveIdentity(const std::string& file, const std::string& checker,
                           const std::string& message, const std::string& code, int twin);

// The identity versions before messageKey derived: the hash over the message as written. The
// same as deriveIdentity for a message without a line reference.
std::string earlierIdentity(const std::string& file, const std::string& checker,
                            const std::string& message, const std::string& code, int twin);

// `line` with white space trimmed at both ends and each inner run made one space.
std::string normalizeCode(const std::string& line);

// The lines of `text` without their line ends (a last line without one counts too).
std::vector<std::string> textLines(const std::string& text);

// The source lines of the checkout, one file read at a time and kept for the next defect in
// it. Paths are the report's file values (XML references are decoded to find the file).
class SourceLines {
 public:
  // Line `number` (from 1) of `file`, normalized; empty when it cannot be read.
  std::string code(const std::string& file, std::int64_t number);

 private:
  std::string current_;  // the file whose lines are held
  std::vector<std::string> lines_;
};

// Today's identities. Carried ones are placed first; then each first sighting, in report
// order, gets the lowest twin ordinal that makes it unique.
class IdentitySet {
 public:
  explicit IdentitySet(std::size_t expected = 0) { taken_.reserve(expected); }
  // The identities carried from the last committed scan, asked for one at a time rather than
  // placed: a day carries some 100,000 and its first sightings ask about a few. True when
  // `identity` is one of them.
  void carriedAre(std::function<bool(const std::string&)> carried) {
    carried_ = std::move(carried);
  }
  // False when `identity` is already taken (a carried identity never is twice).
  bool carry(const std::string& identity) {
    return !carriedHolds(identity) && taken_.insert(identity).second;
  }
  bool holds(const std::string& identity) const {
    return taken_.count(identity) != 0 || carriedHolds(identity);
  }
  // Identities the ledger holds for open defects whose message has a line reference. A
  // defect whose message has one takes the identity a version before messageKey derived for it
  // (earlierIdentity at the lowest twin ordinal free) when it is one of them, so that a defect
  // first seen by such a version keeps its identity, row and ticket on a day whose identities
  // are derived afresh.
  void keep(std::unordered_set<std::string> held) { held_ = std::move(held); }
  std::string derive(const std::string& file, const std::string& checker,
                     const std::string& message, const std::string& code);

 private:
  bool carriedHolds(const std::string& identity) const { return carried_ && carried_(identity); }

  std::unordered_set<std::string> taken_;
  std::unordered_set<std::string> held_;
  std::function<bool(const std::string&)> carried_;
};

// Into *held: the identities of the open defects of defects.db whose message (as last seen)
// has a line reference, for IdentitySet::keep.
bool heldIdentities(sqlite::Database& db, std::unordered_set<std::string>* held, std::string* err);
