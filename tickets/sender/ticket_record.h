// jira_created.tsv: one line per created issue, "defect ID<TAB>key<TAB>date<TAB>fingerprint".
// An issue whose fingerprint is listed is never sent again. (The ID alone would not do:
// numbering restarts with every run, so a second run on one day gives other defects the same
// IDs.)
#pragma once

#include <map>
#include <string>
#include <vector>

struct RecordEntry {
  std::string id;
  std::string key;
  std::string when;  // ISO 8601 local time with offset
  std::string fingerprint;
};

class TicketRecord {
 public:
  explicit TicketRecord(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing one is an empty record.
  void load();
  bool has(const std::string& fingerprint) const { return keys_.count(fingerprint) != 0; }
  // Appends the entries in one write; false with *err ("PATH: reason") when that failed.
  // They count as known from now on either way: this run must not send them again.
  bool add(const std::vector<RecordEntry>& entries, std::string* err);

 private:
  std::string path_;
  std::map<std::string, std::string> keys_;  // fingerprint -> key
};
