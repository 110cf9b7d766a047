// Bounds on the waits of the outside programs the pipeline starts (git, ssh, ldapsearch): the
// environment variables those programs read, with the values of the settings table. Only what
// the user has not set: a variable the environment already holds keeps its value, and git's
// bounds stay unset where git's configuration has its own, as git reads it in the checkout
// (the system's, the user's, the checkout's own: a deploy key's core.sshCommand).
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
// for git over ssh.
std::vector<EnvBound> outsideBounds();

// Sets outsideBounds() in this process's environment, for the commands it starts.
void applyOutsideBounds();
