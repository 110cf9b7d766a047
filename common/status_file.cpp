#include "status_file.h"

#include <map>

#include "file_io.h"
#include "list_reader.h"
#include "secret_file.h"

const char kSenderStatusFile[] = "jiraticketcreator.status";
const char kAccountStatusFile[] = "accountmap.status";
const char kPeerStatusFile[] = "peercheck.status";

namespace {

// Each file's format. 1: the version line (the sender's also with the ticket updates' counts);
// the sender's 2: with the read-back of the tickets' states.
constexpr int kSenderVersion = 2;
constexpr int kAccountVersion = 1;
constexpr int kPeerVersion = 1;
const char kVersionKey[] = "VERSION";

// One count of a status file: its key, where it goes, and the first format that holds it (a
// file of an earlier one reads it as 0).
template <typename Status>
struct Count {
  const char* key;
  int Status::*field;
  int since;
};

const Count<SenderStatus> kSenderCounts[] = {
    {"CREATED", &SenderStatus::created, 0},
    {"CREATED_BEFORE", &SenderStatus::createdBefore, 0},
    {"REJECTED", &SenderStatus::rejected, 0},
    {"KEPT", &SenderStatus::kept, 0},
    {"UNRECORDED", &SenderStatus::unrecorded, 0},
    {"UPDATED", &SenderStatus::updated, 1},
    {"UPDATES_KEPT", &SenderStatus::updatesKept, 1},
    {"UPDATES_REFUSED", &SenderStatus::updatesRefused, 1},
    {"UPDATES_GONE", &SenderStatus::updatesGone, 1},
    {"UPDATES_UNRECORDED", &SenderStatus::updatesUnrecorded, 1},
    {"STATES_READ", &SenderStatus::statesRead, 2},
    {"STATES_UNREAD", &SenderStatus::statesUnread, 2},
};

const Count<AccountStatus> kAccountCounts[] = {
    {"DEFECTS", &AccountStatus::defects, 0},
    {"UNASSIGNED", &AccountStatus::unassigned, 0},
    {"UNKNOWN_AUTHORS", &AccountStatus::unknownAuthors, 0},
};
const char kUnknownKey[] = "UNKNOWN";

const Count<PeerStatus> kPeerCounts[] = {
    {"STATUS", &PeerStatus::status, 0},
};
const char kSaidKey[] = "SAID";
const char kCauseKey[] = "CAUSE";
const char kFixKey[] = "FIX";

// The whole number `text` (digits only, at most nine of them) into *n.
bool count(const std::string& text, int* n) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *n = std::stoi(text);
  return true;
}

// A file's KEY=VALUE lines (KEY in capitals and _), each key with its values in file order, and
// its format: N of a first such line VERSION=N, else 0. Other lines do not count (a missing
// file has none). False when its version line is no number.
bool readLines(const std::string& path, std::map<std::string, std::vector<std::string>>* values,
               int* version) {
  *version = 0;
  bool first = true;
  ListReader in(path);
  for (std::string line; in.next(&line);) {
    const std::size_t eq = line.find('=');
    bool named = eq != std::string::npos && eq > 0;
    for (std::size_t i = 0; named && i < eq; ++i)
      named = (line[i] >= 'A' && line[i] <= 'Z') || line[i] == '_';
    if (!named) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (first && key == kVersionKey) {
      if (!count(value, version)) return false;
    } else {
      (*values)[key].push_back(value);
    }
    first = false;
  }
  return true;
}

// `text` as the value of one line.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Each value of `key` in `values`, none when it has none.
std::vector<std::string> all(const std::map<std::string, std::vector<std::string>>& values,
                             const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? std::vector<std::string>() : it->second;
}

template <typename Status, std::size_t N>
std::string counted(const Status& status, int version, const Count<Status> (&counts)[N]) {
  std::string text = std::string(kVersionKey) + "=" + std::to_string(version) + "\n";
  for (const Count<Status>& c : counts)
    text += std::string(c.key) + "=" + std::to_string(status.*c.field) + "\n";
  return text;
}

// Each count once, as a whole number; in an earlier format the counts it did not have yet read
// as 0.
template <typename Status, std::size_t N>
bool readCounts(const std::map<std::string, std::vector<std::string>>& values, int version,
                int known, const Count<Status> (&counts)[N], Status* status) {
  if (version > known) return false;
  Status read;
  for (const Count<Status>& c : counts) {
    const auto it = values.find(c.key);
    if (it == values.end()) {
      if (version < c.since) continue;
      return false;
    }
    if (it->second.size() != 1 || !count(it->second.front(), &(read.*c.field))) return false;
  }
  *status = read;
  return true;
}

}  // namespace

bool writeSenderStatus(const std::string& path, const SenderStatus& status, std::string* err) {
  return write(path, counted(status, kSenderVersion, kSenderCounts), err);
}

bool readSenderStatus(const std::string& path, SenderStatus* status) {
  std::map<std::string, std::vector<std::string>> values;
  int version = 0;
  return readLines(path, &values, &version) &&
         readCounts(values, version, kSenderVersion, kSenderCounts, status);
}

bool writeAccountStatus(const std::string& path, const AccountStatus& status, std::string* err) {
  std::string text = counted(status, kAccountVersion, kAccountCounts);
  // One line each, whatever the name holds.
  for (const std::string& name : status.unknown)
    if (!name.empty()) text += std::string(kUnknownKey) + "=" + oneLine(name) + "\n";
  return write(path, text, err);
}

bool readAccountStatus(const std::string& path, AccountStatus* status) {
  std::map<std::string, std::vector<std::string>> values;
  int version = 0;
  if (!readLines(path, &values, &version)) return false;
  AccountStatus read;
  if (!readCounts(values, version, kAccountVersion, kAccountCounts, &read)) return false;
  read.unknown = all(values, kUnknownKey);
  *status = read;
  return true;
}

bool writePeerStatus(const std::string& path, const PeerStatus& status, std::string* err) {
  std::string text = counted(status, kPeerVersion, kPeerCounts);
  const auto put = [&](const char* key, const std::string& value) {
    text += std::string(key) + "=" + oneLine(withoutCredentials(value)) + "\n";
  };
  for (const std::string& line : status.said) put(kSaidKey, line);
  for (std::size_t i = 0; i < status.causes.size(); ++i) {
    put(kCauseKey, status.causes[i]);
    put(kFixKey, i < status.fixes.size() ? status.fixes[i] : "");
  }
  return write(path, text, err);
}

bool readPeerStatus(const std::string& path, PeerStatus* status) {
  std::map<std::string, std::vector<std::string>> values;
  int version = 0;
  if (!readLines(path, &values, &version)) return false;
  PeerStatus read;
  if (!readCounts(values, version, kPeerVersion, kPeerCounts, &read)) return false;
  read.said = all(values, kSaidKey);
  read.causes = all(values, kCauseKey);
  read.fixes = all(values, kFixKey);
  if (read.causes.size() != read.fixes.size()) return false;
  *status = read;
  return true;
}
