// ldapsearch as the pipeline starts it, for the searches of lookupscript's ldap.sh and for
// peercheck's look at the directory: one client (/usr/bin/ldapsearch), simple authentication,
// the server's URI, and the bind when one is set. The password stays in its file, which
// ldapsearch reads itself (-y), so it is on no command line and in no script.
#pragma once

#include <string>

struct DirectoryAccess {
  std::string uri;           // LDAP_SERVER as ldapsearch -H takes it
  std::string base;          // LDAP_SEARCH_BASE
  std::string bindDn;        // LDAP_BIND_DN; empty: anonymous
  std::string passwordFile;  // LDAP_BIND_PASSWORD_FILE, with bindDn
};

// The directory's settings; call after loadSettings(). False with *err naming the setting.
bool directoryAccess(DirectoryAccess* d, std::string* err);

// "/usr/bin/ldapsearch -x -H URI" and, with a bind, " -D 'DN' -y 'FILE'": the start of every
// search's command line, for /bin/sh.
std::string ldapsearchCommand(const DirectoryAccess& d);
