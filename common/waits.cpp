#include "waits.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "checkout.h"
#include "process.h"
#include "secret_file.h"
#include "settings.h"

namespace {

bool inEnvironment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The names of git's own configuration that bound the same waits: http.lowSpeedLimit,
// http.lowSpeedTime (also per address) and core.sshCommand, as git reads them in the checkout,
// where it fetches: the system's, the user's, the checkout's own (a deploy key is often given
// there, core.sshCommand "ssh -i KEY"), includes followed. Without a checkout, as git clone
// reads them in the working directory. The ceiling keeps git from taking the configuration of
// a repository that encloses the checkout (or the working directory) for the checkout's own.
std::string gitConfiguredNames() {
  struct stat st {};
  const char* where = ::stat(kCheckoutDir, &st) == 0 && S_ISDIR(st.st_mode) ? kCheckoutDir : ".";
  char* real = ::realpath(where, nullptr);
  if (real == nullptr) return "";
  std::string ceiling = real;
  std::free(real);
  ceiling = ceiling.substr(0, std::max<std::size_t>(ceiling.rfind('/'), 1));
  std::string names;
  const int status =
      execStatus("GIT_CEILING_DIRECTORIES=" + shellQuote(ceiling) + " git -C " + shellQuote(where) +
                     " config --includes --name-only --get-regexp "
                     "'^(http\\.(.*\\.)?lowspeed(limit|time)|core\\.sshcommand)$' 2>/dev/null",
                 &names);
  // 1: none of them is set; anything else but 0, git could not tell.
  return status == 0 ? names : "";
}

bool configured(const std::string& names, const std::string& variable) {
  std::size_t at = 0;
  while ((at = names.find(variable, at)) != std::string::npos) {
    const std::size_t end = at + variable.size();
    if (end == names.size() || names[end] == '\n') return true;
    at = end;
  }
  return false;
}

const char kCredentialHelper[] =
    "!f() { test \"$1\" = get || return 0; printf 'username=%s\\n' \"$TESKAL_CLONE_USERNAME\"; "
    "test -z \"$TESKAL_CLONE_PASSWORD\" || printf 'password=%s\\n' \"$TESKAL_CLONE_PASSWORD\"; }; "
    "f";

// The credential helper for the address of `a` in git's configuration from the environment:
// after the entries it holds already, unless they hold it (the runner handed them on).
void addCredentials(const CloneAccess& a, std::vector<EnvBound>* bounds) {
  bounds->push_back({"TESKAL_CLONE_USERNAME", a.user});
  bounds->push_back({"TESKAL_CLONE_PASSWORD", a.password});
  const std::string key = "credential." + a.site + ".helper";
  const char* given = std::getenv("GIT_CONFIG_COUNT");
  const int count = given != nullptr ? std::atoi(given) : 0;
  for (int i = 0; i < count; ++i) {
    const char* k = std::getenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
    const char* v = std::getenv(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
    if (k != nullptr && v != nullptr && k == key && std::string(v) == kCredentialHelper) return;
  }
  const std::string first = std::to_string(count), second = std::to_string(count + 1);
  bounds->push_back({"GIT_CONFIG_KEY_" + first, key});
  bounds->push_back({"GIT_CONFIG_VALUE_" + first, ""});
  bounds->push_back({"GIT_CONFIG_KEY_" + second, key});
  bounds->push_back({"GIT_CONFIG_VALUE_" + second, kCredentialHelper});
  bounds->push_back({"GIT_CONFIG_COUNT", std::to_string(count + 2)});
}

}  // namespace

std::vector<EnvBound> outsideBounds() {
  std::vector<EnvBound> bounds;
  // ldapsearch reads these from the environment only; the value in force is the setting's
  // (the environment's own when it has one).
  for (const char* name : {"LDAPNETWORK_TIMEOUT", "LDAPTIMEOUT"})
    bounds.push_back({name, settingValue(name)});

  const std::string git = gitConfiguredNames();
  const struct {
    const char* name;
    const char* variable;  // git's configuration name, lowercase as git lists it
  } speed[] = {{"GIT_HTTP_LOW_SPEED_LIMIT", "lowspeedlimit"},
               {"GIT_HTTP_LOW_SPEED_TIME", "lowspeedtime"}};
  for (const auto& s : speed) {
    if (settingSource(s.name) == SettingSource::kDefault && configured(git, s.variable)) continue;
    bounds.push_back({s.name, settingValue(s.name)});
  }

  if (!inEnvironment("GIT_SSH_COMMAND") && !inEnvironment("GIT_SSH") &&
      !configured(git, "core.sshcommand")) {
    const std::string seconds = settingValue("SSH_CONNECT_TIMEOUT");
    // ConnectTimeout also covers the server's greeting; ServerAliveInterval ends a session in
    // which the server stopped answering.
    bounds.push_back({"GIT_SSH_COMMAND",
                      "ssh -o ConnectTimeout=" + seconds + " -o ServerAliveInterval=" + seconds});
  }

  const CloneAccess access = cloneAccess(settingValue("REPO_CLONE_URL"));
  if (!access.site.empty()) addCredentials(access, &bounds);
  return bounds;
}

void applyOutsideBounds() {
  for (const EnvBound& b : outsideBounds()) setenv(b.name.c_str(), b.value.c_str(), 1);
}
