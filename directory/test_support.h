// Shared by the directory tests: the built programs, settings per test, defect lines.
#pragma once

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "testing/test_util.h"

// Environment variable -> value; nullptr unsets it.
using EnvSettings = std::map<std::string, const char*>;

// Sets (or unsets) environment variables and restores them on destruction.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvSettings& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr)
        setenv(name.c_str(), value, 1);
      else
        unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& s : saved_) {
      if (s.was_set)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The directory settings every test starts from: a plain host, no bind identity.
inline EnvSettings directorySettings(const char* server = "ldap.orvex.test") {
  return {{"LDAP_SERVER", server},
          {"LDAP_SEARCH_BASE", "ou=Users,dc=orvex,dc=test"},
          {"LDAP_BIND_DN", nullptr},
          {"LDAP_BIND_PASSWORD_FILE", nullptr}};
}

// A defect line as the enrichment leaves it; `author` is given as it stands in the file.
inline std::string enrichedLine(const std::string& author, int line = 3) {
  return "        <error id=\"nullPointer\" severity=\"error\" msg=\"Null pointer\" "
         "file=\"teskal/src/a.cpp\" line=\"" +
         std::to_string(line) + "\"  scan_date=\"05-03-2024\"  mrdate=\"2024-03-01\"  author=\"" +
         author + "\"  mail=\"dev@orvex.test\" />";
}

inline std::string fixture(const std::string& name) {
  return slurp(std::string(DIRECTORY_TESTDATA) + "/" + name);
}

// Runs a built program in the current directory; standard error goes to `errFile`.
inline RunResult runProgram(const char* bin, const std::string& errFile = "/dev/null") {
  return run(shellQuote(bin) + " 2>" + shellQuote(errFile));
}
