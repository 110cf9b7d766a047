// What each exit status of ldapsearch means for the day: the cause (with the server and the
// base), the fix, and whether a setting is wrong (78) or the directory is down (1). peercheck's
// base search and a failed search of ldap.sh (ledger close) read them from here.
#include "ldap_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

DirectoryCheck directory(const std::string& bind = "") {
  DirectoryCheck d;
  d.access = {"ldap://ldap.orvex.test", "ou=Users,dc=orvex,dc=test", bind,
              bind.empty() ? "" : "/etc/teskal/ldap-pw"};
  d.server = "ldap.orvex.test";
  d.timeout = "30";
  return d;
}

TEST(LdapsearchMeaning, EveryStatusHasItsCauseFixAndClass) {
  const std::string where =
      " (LDAP_SERVER ldap.orvex.test, LDAP_SEARCH_BASE ou=Users,dc=orvex,dc=test)";
  const struct {
    int exit;
    std::string bind;
    int status;
    std::string cause;  // words the cause holds
    std::string fix;    // and the fix
  } cases[] = {
      {255, "", 1, "the directory server cannot be reached" + where, "check LDAP_SERVER"},
      {254, "", 1, "did not answer within LDAPTIMEOUT=30 s", "LDAPTIMEOUT in pipeline.conf"},
      {51, "", 1, "busy or unavailable (ldapsearch exit 51)", "the next run does the day again"},
      {52, "", 1, "busy or unavailable (ldapsearch exit 52)", "the next run does the day again"},
      {32, "", 78, "no such base: the directory holds no ou=Users,dc=orvex,dc=test" + where,
       "set LDAP_SEARCH_BASE in pipeline.conf"},
      {34, "", 78, "invalid DN syntax in LDAP_SEARCH_BASE (ou=Users,dc=orvex,dc=test)" + where,
       "set LDAP_SEARCH_BASE in"},
      {34, "cn=bot", 78, "or LDAP_BIND_DN (cn=bot)",
       "set LDAP_SEARCH_BASE and LDAP_BIND_DN in pipeline.conf"},
      {49, "", 78, "refused the bind as (anonymous)", "LDAP_BIND_PASSWORD_FILE"},
      {49, "cn=bot", 78, "invalid credentials: the directory refused the bind as cn=bot",
       "no line end"},
      {13, "", 78, "wants a secure connection", "ldaps://"},
      {50, "", 78, "refused the search (ldapsearch exit 50)",
       "may search ou=Users,dc=orvex,dc=test"},
      {127, "", 78, "ldapsearch cannot be run", "install ldap-utils"},
      {1, "", 1, "ldapsearch failed (exit 1)", "see what ldapsearch said"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    const LdapsearchMeaning m = ldapsearchMeaning(c.exit, directory(c.bind));
    EXPECT_EQ(m.status, c.status) << m.cause;
    EXPECT_NE(m.cause.find(c.cause), std::string::npos) << m.cause;
    EXPECT_NE(m.fix.find(c.fix), std::string::npos) << m.fix;
  }
}

}  // namespace
