/*
 * Turns lines of the ticket record into entries and back. readRecordFile() feeds each line to
 * parseRecordLine() and passes over those that hold no record; TicketRecord loads through it, then
 * answers from its map, which add() extends along with the file.
 */
#include "ticket_record.h"

#include <sys/stat.h>

#include <cerrno>

#include "file_io.h"

const char kTicketRecordFile[] = "jira_created.tsv";

bool parseRecordLine(const std::string& text, RecordEntry* entry) {
  const std::string line =
      !text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text;
  std::vector<std::string> fields;
  std::size_t at = 0;
  // Each of the first three fields must end in a tab, and "at" stays on that tab so that the next
  // search skips the whole run: "\t1\t\tK-1\tD\tfp" gives 1, K-1 and D and leaves fp.
  while (fields.size() < 3) {
    at = line.find_first_not_of('\t', at);
    if (at == std::string::npos) return false;
    const std::size_t end = line.find('\t', at);
    if (end == std::string::npos) return false;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  const std::size_t first = line.find_first_not_of('\t', at);
  if (first == std::string::npos) return false;
  const std::size_t last = line.find_last_not_of('\t');
  *entry = {fields[0], fields[1], fields[2], line.substr(first, last + 1 - first)};
  return true;
}

bool readRecordFile(const std::string& path, std::vector<RecordEntry>* entries, std::string* err) {
  struct stat st {};
  // Only ENOENT counts as missing; after another stat() failure readFile() gets its turn to report
  // the reason.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  std::string text;
  if (!readFile(path, &text, err)) return false;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    RecordEntry entry;
    if (parseRecordLine(text.substr(from, end - from), &entry)) entries->push_back(entry);
    from = end + 1;
  }
  return true;
}

void TicketRecord::load() {
  std::vector<RecordEntry> entries;
  std::string err;
  // Silent on purpose: what the record would add, defects.db's tickets know as well.
  readRecordFile(path_, &entries, &err);
  // When a fingerprint is listed twice, the later line's key wins.
  for (const RecordEntry& e : entries) keys_[e.fingerprint] = e.key;
}

bool TicketRecord::add(const std::vector<RecordEntry>& entries, std::string* err) {
  if (entries.empty()) return true;
  std::string lines;
  for (const auto& e : entries) {
    lines += e.id + "\t" + e.key + "\t" + e.when + "\t" + e.fingerprint + "\n";
    keys_[e.fingerprint] = e.key;
  }
  // A line someone added by hand without its line end stays a line of its own.
  return appendLines(path_, lines, err);
}
