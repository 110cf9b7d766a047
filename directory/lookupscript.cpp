// lookupscript: writes ldap.sh, the directory searches for the new defects' authors (one per
// defect line, or with LDAP_LOOKUP=per-author one per distinct author), whose answers the
// scheduler appends to ldap.txt for accountmap.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "defect_line.h"
#include "exit_status.h"
#include "file_io.h"
#include "ldap_search.h"
#include "list_reader.h"
#include "secret_file.h"
#include "settings.h"

namespace {

// Escapes what would end the shell quoting or change the meaning of the filter value.
std::string filterEscape(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '*' || c == '(' || c == ')' || c == '\0' || c == '\'') {
      out += '\\';
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

const char kFilterHead[] = "(&(objectClass=user) (displayName=";

// One search, in its own ldapsearch run, for one author (LDAP_LOOKUP=per-defect writes one
// such block per defect line).
std::string queryBlock(const DirectoryAccess& d, const std::string& author) {
  return ldapsearchCommand(d) + " \\\n" + "\t-b '" + d.base + "' '" + kFilterHead +
         filterEscape(author) +
         "))'\\\n"
         "\tsAMAccountName \\\n"
         "\t>>ldap.txt\n"
         "\n";
}

// ldapsearch -f reads its lines into a buffer of 8 KB and makes two searches of a longer one;
// an author whose filter value comes near that gets a run of its own.
constexpr std::size_t kLongestListed = 4000;

// The line that ends the authors' list in ldap.sh. No filter value can be this line: its
// parentheses are always escaped in one.
const char kListEnd[] = "(authors)";

// LDAP_LOOKUP=per-author: one search per distinct author, in the order they first appear, all
// made by one ldapsearch run over one connection (-f: the filter pattern's %s replaced by
// each line of the list that follows, one search per line, each answer headed by its own
// "# filter:" comment, as a run of its own would be). It stops at the first search that
// fails, with that search's status, as sh -e does with one run per search.
std::string perAuthorScript(const DirectoryAccess& d, const std::vector<std::string>& authors) {
  std::string listed, alone;
  for (const std::string& author : authors) {
    const std::string value = filterEscape(author);
    if (value.size() > kLongestListed)
      alone += queryBlock(d, author);
    else
      listed += value + "\n";
  }
  if (listed.empty()) return alone;
  return ldapsearchCommand(d) + " \\\n" + "\t-b '" + d.base + "' -f - '" + kFilterHead +
         "%s))' \\\n" + "\tsAMAccountName \\\n" + "\t>>ldap.txt <<'" + kListEnd + "'\n" + listed +
         kListEnd + "\n\n" + alone;
}

// The settings, and the bind password's file, which ldapsearch would read: one that others
// may read is refused here as everywhere a secret's file is read.
bool readSettings(DirectoryAccess* d, std::string* err) {
  if (!loadSettings(err) || !directoryAccess(d, err)) return false;
  std::string fix;
  if (!d->passwordFile.empty() &&
      !secretFileUsable("LDAP_BIND_PASSWORD_FILE", d->passwordFile, err, &fix)) {
    *err += "; " + fix;
    return false;
  }
  return true;
}

}  // namespace

int main() {
  DirectoryAccess dir;
  std::string err;
  if (!readSettings(&dir, &err)) {
    std::cerr << "lookupscript: " << err << std::endl;
    return exit_status::kConfig;
  }

  struct stat st {};
  if (stat("ldap.txt", &st) == 0 && S_ISREG(st.st_mode)) {
    std::cout << "ldap.txt file exists" << std::endl;
    std::cout << "removing ldap.txt file" << std::endl;
    std::remove("ldap.txt");  // a failed removal is not reported
  } else {
    std::cout << "ldap.txt file doesn't exists" << std::endl;
  }

  // (loadSettings has checked LDAP_LOOKUP: per-defect or per-author.)
  const bool perAuthor = settingValue("LDAP_LOOKUP") == "per-author";
  std::string script;
  std::vector<std::string> authors;
  std::unordered_set<std::string> seen;
  ListReader in("results.xml");  // missing or unreadable: an empty script
  std::string line;
  while (in.next(&line)) {
    if (!isDefectLine(line)) continue;
    std::string author = authorName(line);
    if (!perAuthor)
      script += queryBlock(dir, author);
    else if (seen.insert(author).second)
      authors.push_back(std::move(author));
  }
  if (perAuthor) script = perAuthorScript(dir, authors);
  write("ldap.sh", script);  // a script that cannot be written is lost silently
  return exit_status::kOk;
}
