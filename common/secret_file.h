// The one check of a file that holds a secret (JIRA_TOKEN_FILE, LDAP_BIND_PASSWORD_FILE), made
// wherever such a file is read: by the sender, by lookupscript for the ldap.sh it writes, and by
// peercheck before the day starts. As ssh refuses a private key that others may read, the file
// must be a regular file this account can read that neither group nor others may read or change.
#pragma once

#include <string>

// Whether the file at `path`, named by the setting `setting`, can hold a secret. False with
// *cause ("SETTING: permissions 0644 for 'PATH' are too open: ...", "SETTING: cannot read
// 'PATH' (reason)") and *fix (what to do, e.g. "chmod 600 PATH") when not.
bool secretFileUsable(const char* setting, const std::string& path, std::string* cause,
                      std::string* fix);
