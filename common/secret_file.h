// Secrets. The one check of a file that holds one (JIRA_TOKEN_FILE, LDAP_BIND_PASSWORD_FILE),
// made wherever such a file is read: by the sender, by lookupscript for the ldap.sh it writes,
// and by peercheck before the day starts. As ssh refuses a private key that others may read, the
// file must be a regular file this account can read that neither group nor others may read or
// change. And text with addresses in it, as it may be kept in a file or shown: without the user
// names and passwords the addresses carry.
#pragma once

#include <string>

// Whether the file at `path`, named by the setting `setting`, can hold a secret. False with
// *cause ("SETTING: permissions 0644 for 'PATH' are too open: ...", "SETTING: cannot read
// 'PATH' (reason)") and *fix (what to do, e.g. "chmod 600 PATH") when not.
bool secretFileUsable(const char* setting, const std::string& path, std::string* cause,
                      std::string* fix);

// `text` with the user name and password taken out of every address in it (scheme://user:pw@host
// becomes scheme://host), as the runner's log and terminal show them.
std::string withoutCredentials(const std::string& text);

// REPO_CLONE_URL as git is given it. An http(s) address with a user name or password in it goes
// to git without them, so that no file of the checkout keeps them (its stored remote, the
// reflog's "pull URL" lines); git gets them at fetch time from a credential helper that reads
// them from the environment (waits.h). Any other address goes as it is (ssh takes a user name
// from it and never a password).
struct CloneAccess {
  std::string address;  // what git clone, fetch and pull are given, and the remote keeps
  std::string site;     // scheme://host[:port] of an address that had credentials; else empty
  std::string user;     // its user name and password, percent-decoded
  std::string password;
};
CloneAccess cloneAccess(const std::string& url);
