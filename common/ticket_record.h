// jira_created.tsv: the sender's record of the issues it created, one line each,
// "defect ID<TAB>key<TAB>date<TAB>fingerprint", appended by the sender and taken into
// defects.db's tickets when the database is made (an installation from before it). An issue
// whose fingerprint is listed is never sent again. (The ID alone would not do: numbering
// restarts with every run, so a second run on one day gives other defects the same IDs.)
//
// Read as it has always been read: fields separated by runs of tabs (tabs before the first are
// passed over), the fourth holding the rest of the line without the tabs at its end; a line
// with fewer fields is no record. A line may end in "\r\n" (the file edited on another system):
// the CR belongs to the line end, so such a line gives the record the line gives with "\n".
#pragma once

#include <map>
#include <string>
#include <vector>

extern const char kTicketRecordFile[];  // jira_created.tsv

struct RecordEntry {
  std::string id;
  std::string key;
  std::string when;  // ISO 8601 local time with offset
  std::string fingerprint;
};

// One line of the file, without its "\n". False when it holds no record.
bool parseRecordLine(const std::string& line, RecordEntry* entry);

// The records of the file in their order; a missing file holds none. False with *err
// ("PATH: reason") when it cannot be read.
bool readRecordFile(const std::string& path, std::vector<RecordEntry>* entries, std::string* err);

// The sender's view of the file: which fingerprints it holds, and appending to it.
class TicketRecord {
 public:
  explicit TicketRecord(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing or unreadable one is an empty record (defects.db holds the same
  // tickets).
  void load();
  bool has(const std::string& fingerprint) const { return keys_.count(fingerprint) != 0; }
  // Appends the entries in one write; false with *err ("PATH: reason") when that failed.
  // They count as known from now on either way: this run must not send them again.
  bool add(const std::vector<RecordEntry>& entries, std::string* err);

 private:
  std::string path_;
  std::map<std::string, std::string> keys_;  // fingerprint -> key
};
