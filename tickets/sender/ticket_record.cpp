#include "ticket_record.h"

#include <fstream>

#include "file_io.h"

void TicketRecord::load() {
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Fields are separated by runs of tabs; the fourth holds the rest of the line.
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (fields.size() < 3) {
      at = line.find_first_not_of('\t', at);
      if (at == std::string::npos) break;
      const std::size_t end = line.find('\t', at);
      fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end;
      if (at == std::string::npos) break;
    }
    if (fields.size() < 3 || at == std::string::npos) continue;
    const std::size_t first = line.find_first_not_of('\t', at);
    const std::size_t last = line.find_last_not_of('\t');
    if (first == std::string::npos) continue;
    keys_[line.substr(first, last + 1 - first)] = fields[1];
  }
}

bool TicketRecord::add(const std::vector<RecordEntry>& entries, std::string* err) {
  if (entries.empty()) return true;
  std::string lines;
  for (const auto& e : entries) {
    lines += e.id + "\t" + e.key + "\t" + e.when + "\t" + e.fingerprint + "\n";
    keys_[e.fingerprint] = e.key;
  }
  // A line someone added by hand without its line end stays a line of its own.
  std::ifstream old(path_, std::ios::binary | std::ios::ate);
  if (old && old.tellg() > 0) {
    old.seekg(-1, std::ios::end);
    if (old.get() != '\n') lines = "\n" + lines;
  }
  return appendFile(path_, lines, err);
}
