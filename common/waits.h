// What the outside programs the pipeline starts (git, ssh, ldapsearch) need in their environment:
// bounds on their waits, the environment variables those programs read, with the values of the
// settings table; and git's credentials for a REPO_CLONE_URL that holds them. Only what the
// user has not set: a variable the environment already holds keeps its value, and git's bounds
// stay unset where git's configuration has its own, as git reads it in the checkout (the
// system's, the user's, the checkout's own: a deploy key's core.sshCommand).
//
// The credentials: git is given the address without them (secret_file.h, cloneAccess), so that
// no file of the checkout keeps them, and gets them at fetch time from a credential helper for
// that address alone, given in git's configuration from the environment (GIT_CONFIG_COUNT,
// GIT_CONFIG_KEY_n, GIT_CONFIG_VALUE_n: never written to a file), which prints the user name and
// password from TESKAL_CLONE_USERNAME and TESKAL_CLONE_PASSWORD (an environment only this
// account and root may read). It comes after an empty helper, which sets aside the helpers of
// git's own configuration for that address, so that a stored older password does not win.
#pragma once

#include <string>
#include <vector>

struct EnvBound {
  std::string name;
  std::string value;
};

// What to put into the environment of the outside programs; call after loadSettings(), in the
// working directory:
// LDAPNETWORK_TIMEOUT and LDAPTIMEOUT for ldapsearch, GIT_HTTP_LOW_SPEED_LIMIT and
// GIT_HTTP_LOW_SPEED_TIME for git over http(s), GIT_SSH_COMMAND (ssh with SSH_CONNECT_TIMEOUT)
// for git over ssh; with credentials in REPO_CLONE_URL, the helper and the credentials.
std::vector<EnvBound> outsideBounds();

// Sets outsideBounds() in this process's environment, for the commands it starts.
void applyOutsideBounds();
