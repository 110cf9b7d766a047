// The system's settings, read from the environment with built-in defaults.
// Each getter refuses a value that cannot be used safely: it returns false and puts a
// message naming the setting into *err; *value is then left alone.
#pragma once

#include <string>

// Reads and checks the settings of this process once, before anything else: every program's
// main calls it first and, when it returns false, prints "PROGRAM: *err" on standard error and
// exits 78 without touching any file.
bool loadSettings(std::string* err);

// Raw value: the environment variable when set and non-empty, else the built-in default.
std::string settingValue(const char* name);

// REPO_CLONE_URL: what git clone and pull use; its last path component is teskal.git.
bool repoCloneUrl(std::string* value, std::string* err);

// REPO_WEB_BASE: http(s) address of the repository's web interface, no slash at the end
// (trailing slashes are dropped).
bool repoWebBase(std::string* value, std::string* err);

// DEFECT_LIST_SITE: http(s) address of the site that publishes the full defect list.
bool defectListSite(std::string* value, std::string* err);

// LDAP_SERVER, as the URI that ldapsearch -H takes: the setting itself when it is already an
// ldap://, ldaps:// or ldapi:// URI, else ldap:// in front of the host[:port].
bool ldapServerUri(std::string* value, std::string* err);

// LDAP_SEARCH_BASE: the DN searched under; written between apostrophes, so it holds none.
bool ldapSearchBase(std::string* value, std::string* err);

// LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE: optional, both or neither. Empty when unset.
bool ldapBind(std::string* dn, std::string* passwordFile, std::string* err);

// SCAN_JOBS: 0 when unset, a positive count, or the machine's cores for "auto".
bool scanJobs(int* jobs, std::string* err);

// SCAN_BUILD_DIR: empty when unset.
bool scanBuildDir(std::string* dir, std::string* err);
