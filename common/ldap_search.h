// ldapsearch as the pipeline starts it, and what its exit statuses mean. One client
// (/usr/bin/ldapsearch), simple authentication, the server's URI, and the bind when one is set,
// for the searches of lookupscript's ldap.sh and for peercheck's look at the directory. The
// password stays in its file, which ldapsearch reads itself (-y), so it is on no command line
// and in no script. The meaning of a status is asked by peercheck (its base search) and by
// ledger close (when a search of ldap.sh failed), so that both say the same.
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

// The directory as the messages about it name it.
struct DirectoryCheck {
  DirectoryAccess access;
  std::string server;   // LDAP_SERVER as it is set
  std::string timeout;  // LDAPTIMEOUT, seconds
};

// The directory's settings, with those the messages name; call after loadSettings(). False
// with *err naming the setting.
bool directoryCheck(DirectoryCheck* d, std::string* err);

// What an exit status of ldapsearch means for the day.
struct LdapsearchMeaning {
  int status = 0;     // the day's exit status: 78 a setting is wrong, 1 the directory is down
                      // or failing (exit_status.h)
  std::string cause;  // what is wrong, ending with the server and the base
  std::string fix;    // what to do about it
};

// The one home of these meanings.
LdapsearchMeaning ldapsearchMeaning(int exitStatus, const DirectoryCheck& d);
