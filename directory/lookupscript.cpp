// lookupscript: writes ldap.sh, one directory search per new defect's author, whose
// answers the scheduler appends to ldap.txt for accountmap.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "defect_line.h"
#include "exit_status.h"
#include "file_io.h"
#include "list_reader.h"
#include "process.h"
#include "settings.h"

namespace {

struct Directory {
  std::string uri;
  std::string base;
  std::string bindDn;        // empty: anonymous search
  std::string passwordFile;  // read by ldapsearch itself, so no secret lands in ldap.sh
};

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

std::string queryBlock(const Directory& d, const std::string& author) {
  std::string first = "/usr/bin/ldapsearch -x -H " + d.uri;
  if (!d.bindDn.empty())
    first += " -D " + shellQuote(d.bindDn) + " -y " + shellQuote(d.passwordFile);
  return first + " \\\n" + "\t-b '" + d.base +
         "' '(&(objectClass=user) (displayName=" + filterEscape(author) +
         "))'\\\n"
         "\tsAMAccountName \\\n"
         "\t>>ldap.txt\n"
         "\n";
}

bool readSettings(Directory* d, std::string* err) {
  return loadSettings(err) && ldapServerUri(&d->uri, err) && ldapSearchBase(&d->base, err) &&
         ldapBind(&d->bindDn, &d->passwordFile, err);
}

}  // namespace

int main() {
  Directory dir;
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
