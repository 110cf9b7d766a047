// A secret's file is refused as ssh refuses a private key that others may read; text with
// addresses loses their user names and passwords.
#include "secret_file.h"

#include <sys/stat.h>

#include <string>

#include "testing/test_util.h"

namespace {

class SecretFile : public TempDirTest {};

TEST_F(SecretFile, OnlyARegularFileNoOneElseMayReadOrChange) {
  const std::string path = dir_.path() + "/token";
  spit(path, "t0ken\n");
  const struct {
    mode_t mode;
    std::string cause;  // empty: usable
    std::string fix;
  } cases[] = {
      {0600, "", ""},
      {0400, "", ""},
      {0644, "JIRA_TOKEN_FILE: permissions 0644 for '" + path + "' are too open", "chmod 600 "},
      {0640, "permissions 0640", "chmod 600 "},
      {0604, "permissions 0604", "chmod 600 "},
      {0620, "group or others may read or change the secret", "chmod 600 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string cause, fix;
    EXPECT_EQ(secretFileUsable("JIRA_TOKEN_FILE", path, &cause, &fix), c.cause.empty());
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    EXPECT_NE(fix.find(c.fix), std::string::npos) << fix;
  }
  std::string cause, fix;
  EXPECT_FALSE(secretFileUsable("JIRA_TOKEN_FILE", dir_.path() + "/gone", &cause, &fix));
  EXPECT_EQ(cause,
            "JIRA_TOKEN_FILE: cannot read '" + dir_.path() + "/gone' (No such file or directory)");
  EXPECT_FALSE(secretFileUsable("LDAP_BIND_PASSWORD_FILE", dir_.path(), &cause, &fix));
  EXPECT_EQ(cause, "LDAP_BIND_PASSWORD_FILE: '" + dir_.path() + "' is not a regular file");
  // A path a shell would split is quoted in the fix, as the operator would type it.
  const std::string odd = dir_.path() + "/my token";
  spit(odd, "t0ken\n");
  ASSERT_EQ(chmod(odd.c_str(), 0644), 0);
  EXPECT_FALSE(secretFileUsable("JIRA_TOKEN_FILE", odd, &cause, &fix));
  EXPECT_EQ(fix, "chmod 600 '" + odd + "'");
}

TEST(WithoutCredentials, AddressesLoseTheirUserAndPassword) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"GET http://bot:pw@jira.test/rest/api/2/myself: curl: (7) no",
       "GET http://jira.test/rest/api/2/myself: curl: (7) no"},
      {"https://bot@jira.test", "https://jira.test"},
      {"from git+ssh://me:p@ss@host:22/x.git and ldaps://cn:x@ldap.test?base",
       "from git+ssh://host:22/x.git and ldaps://ldap.test?base"},
      // An @ after the host is no part of the credentials.
      {"http://jira.test/people/@me", "http://jira.test/people/@me"},
      {"mail pat@orvex.test, no address", "mail pat@orvex.test, no address"},
      {"://user:pw@host (no scheme)", "://user:pw@host (no scheme)"},
      {"ends in http://", "ends in http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutCredentials(c.text), c.shown) << c.text;
}

TEST(CloneAccess, AnHttpAddressGoesToGitWithoutItsCredentials) {
  const struct {
    const char* url;
    const char* address;
    const char* site;
    const char* user;
    const char* password;
  } cases[] = {
      {"https://bot:s3cr3t@git.orvex.test/orvex/teskal.git",
       "https://git.orvex.test/orvex/teskal.git", "https://git.orvex.test", "bot", "s3cr3t"},
      // Percent-encoded as an address must hold them; the last @ before the path ends them.
      {"http://me%40orvex:p%40ss:w%2Frd@127.0.0.1:8080/teskal.git",
       "http://127.0.0.1:8080/teskal.git", "http://127.0.0.1:8080", "me@orvex", "p@ss:w/rd"},
      {"HTTPS://bot@git.test/teskal.git", "HTTPS://git.test/teskal.git", "HTTPS://git.test", "bot",
       ""},
      // Nothing to take out: no credentials, or an address that is not http(s).
      {"https://git.test/people/@me/teskal.git", "https://git.test/people/@me/teskal.git", "", "",
       ""},
      {"ssh://git@git.test/teskal.git", "ssh://git@git.test/teskal.git", "", "", ""},
      {"git@git.test:orvex/teskal.git", "git@git.test:orvex/teskal.git", "", "", ""},
      {"/srv/git/teskal.git", "/srv/git/teskal.git", "", "", ""},
  };
  for (const auto& c : cases) {
    const CloneAccess a = cloneAccess(c.url);
    EXPECT_EQ(a.address, c.address) << c.url;
    EXPECT_EQ(a.site, c.site) << c.url;
    EXPECT_EQ(a.user, c.user) << c.url;
    EXPECT_EQ(a.password, c.password) << c.url;
  }
}

}  // namespace
