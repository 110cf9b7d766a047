// accountmap: folds the directory's answers in ldap.txt back into results.xml as each
// author's account name (username), keeping defect lines only.
#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "defect_line.h"
#include "exit_status.h"
#include "file_io.h"
#include "hex_digit.h"
#include "list_reader.h"
#include "settings.h"
#include "shown_text.h"
#include "status_file.h"

// Display name -> account name, filled from ldap.txt and consulted for every defect line.
std::map<std::string, std::string> data;

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// ldapsearch prints values that are not plain printable ASCII as "name:: BASE64".
// Decoding stops at the padding; other stray characters are skipped.
std::string base64Decode(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = base64Value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// An account name goes between the quotation marks of an attribute on one line: a
// quotation mark or a control byte (a decoded value may hold a line feed) would break
// the defect line, so such a value is not taken as an account.
bool fitsDefectLine(const std::string& account) {
  for (unsigned char c : account)
    if (c == '"' || c < ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string getFullName(std::string line) {
  const std::size_t at = line.find("displayName");
  if (at == std::string::npos || at + 12 > line.size()) return "";
  const std::size_t start = at + 12;
  const std::size_t end = line.find(')', start);
  const std::string escaped =
      line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Undo the filter escapes that lookupscript wrote (\hh for one byte).
  std::string name;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 2 < escaped.size() && hexValue(escaped[i + 1]) >= 0 &&
        hexValue(escaped[i + 2]) >= 0) {
      name += static_cast<char>(hexValue(escaped[i + 1]) * 16 + hexValue(escaped[i + 2]));
      i += 2;
    } else {
      name += escaped[i];
    }
  }
  return name;
}

void getTag(std::string key, std::string path) {
  ListReader in(path);  // missing or unreadable: the map stays empty
  std::string current;
  std::string line;
  while (in.next(&line)) {
    // Before the comment test: the filter comment line names the display name searched.
    if (line.find("displayName") != std::string::npos) current = getFullName(line);
    if (!line.empty() && line[0] == '#') continue;
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::size_t value = at + key.size();
    const bool base64 = line.compare(value, 2, "::") == 0;
    value += base64 ? 3 : 2;  // past the colon(s) and the space
    std::string account = value < line.size() ? line.substr(value) : "";
    if (base64) account = base64Decode(account);
    // Names with delimiters (jo.dot, "a b") are stored whole, like any other.
    if (fitsDefectLine(account)) data[current] = account;
  }
}

namespace {

// An author whose defects got no account, and how many.
struct Unknown {
  std::string author;
  int defects = 0;
};

// Names every author the directory gave no account on standard error (its control characters
// shown escaped: shown_text.h), with what the team can do, and leaves the counts in
// accountmap.status (common/status_file.h) for the run's summary: the defects, those without an
// account, their distinct authors and the names of those that have one.
void reportUnknown(int defects, const std::vector<Unknown>& unknown) {
  std::string fallback, err;
  // Read for the wording only; issuebatch is the one that routes such tickets.
  if (!defaultAssignee(&fallback, &err)) fallback.clear();
  const std::string whereTo =
      fallback.empty() ? "their tickets go out unassigned (set DEFAULT_ASSIGNEE in pipeline.conf "
                         "for an account that takes them)"
                       : "their tickets go to DEFAULT_ASSIGNEE " + fallback;
  int unassigned = 0;
  for (const Unknown& u : unknown) {
    unassigned += u.defects;
    const std::string count = std::to_string(u.defects) + (u.defects == 1 ? " defect" : " defects");
    if (u.author.empty())
      std::cerr << "accountmap: " << count
                << " without an author (git knows no commit of the file), so without an account; "
                << whereTo << std::endl;
    else
      std::cerr << "accountmap: the directory has no account for \""
                << withControlsEscaped(u.author) << "\" (" << count
                << "): no user with that displayName under LDAP_SEARCH_BASE "
                << settingValue("LDAP_SEARCH_BASE") << "; " << whereTo << std::endl;
  }
  AccountStatus status;
  status.defects = defects;
  status.unassigned = unassigned;
  status.unknownAuthors = static_cast<int>(unknown.size());
  for (const Unknown& u : unknown) status.unknown.push_back(u.author);
  if (!writeAccountStatus(kAccountStatusFile, status, &err))
    std::cerr << "accountmap: cannot write " << err << "; the run's summary goes without its counts"
              << std::endl;
}

}  // namespace

int main() {
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "accountmap: " << err << std::endl;
    return exit_status::kConfig;
  }
  getTag("sAMAccountName", "ldap.txt");

  std::string out;
  int defects = 0;
  std::vector<Unknown> unknown;
  {
    ListReader in("results.xml");  // missing or unreadable: an empty results.xml
    std::string line;
    while (in.next(&line)) {
      if (!isStrictDefectLine(line)) continue;
      const std::string author = authorName(line);
      const auto found = data.find(author);
      const std::string account = found == data.end() ? "" : found->second;
      insertAttribute(line, "username", account);
      out += line + "\n";
      ++defects;
      if (!account.empty()) continue;
      auto u = std::find_if(unknown.begin(), unknown.end(),
                            [&](const Unknown& x) { return x.author == author; });
      if (u == unknown.end()) u = unknown.insert(unknown.end(), {author, 0});
      ++u->defects;
    }
  }
  write("results.xml", out);  // a file that cannot be written is left as it was, silently
  reportUnknown(defects, unknown);
  return exit_status::kOk;
}
