// Shared by the directory tests: the built programs, settings per test, defect lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "testing/test_util.h"

// The directory settings every test starts from: a plain host, no bind identity, one search
// per defect unless `lookup` says otherwise.
inline EnvSettings directorySettings(const char* server = "ldap.orvex.test",
                                     const char* lookup = nullptr) {
  return {{"LDAP_SERVER", server},
          {"LDAP_SEARCH_BASE", "ou=Users,dc=orvex,dc=test"},
          {"LDAP_BIND_DN", nullptr},
          {"LDAP_BIND_PASSWORD_FILE", nullptr},
          {"LDAP_LOOKUP", lookup}};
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
