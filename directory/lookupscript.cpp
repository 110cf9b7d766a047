// lookupscript: writes ldap.sh, one directory search per new defect's author, whose
// answers the scheduler appends to ldap.txt for accountmap.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>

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

std::string queryBlock(const DirectoryAccess& d, const std::string& author) {
  return ldapsearchCommand(d) + " \\\n" + "\t-b '" + d.base +
         "' '(&(objectClass=user) (displayName=" + filterEscape(author) +
         "))'\\\n"
         "\tsAMAccountName \\\n"
         "\t>>ldap.txt\n"
         "\n";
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

  std::string script;
  ListReader in("results.xml");  // missing or unreadable: an empty script
  std::string line;
  while (in.next(&line)) {
    if (isDefectLine(line)) script += queryBlock(dir, authorName(line));
  }
  write("ldap.sh", script);  // a script that cannot be written is lost silently
  return exit_status::kOk;
}
