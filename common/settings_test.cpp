#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct SettingCase {
  const char* name;
  const char* value;  // nullptr: unset
  bool ok;
  const char* want;   // resulting value when ok
};

std::string get(const char* name, bool* ok, std::string* err) {
  std::string v;
  const std::string n = name;
  if (n == "REPO_CLONE_URL") *ok = repoCloneUrl(&v, err);
  if (n == "REPO_WEB_BASE") *ok = repoWebBase(&v, err);
  if (n == "DEFECT_LIST_SITE") *ok = defectListSite(&v, err);
  if (n == "LDAP_SERVER") *ok = ldapServerUri(&v, err);
  if (n == "LDAP_SEARCH_BASE") *ok = ldapSearchBase(&v, err);
  return v;
}

TEST(Settings, DefaultsAndValidation) {
  const SettingCase cases[] = {
      {"REPO_CLONE_URL", nullptr, true, "https://git.orvex.example/orvex/teskal.git"},
      {"REPO_CLONE_URL", "/srv/git/teskal.git", true, "/srv/git/teskal.git"},
      {"REPO_CLONE_URL", "git@host:orvex/teskal.git", true, "git@host:orvex/teskal.git"},
      {"REPO_CLONE_URL", "https://host/orvex/other.git", false, ""},
      {"REPO_CLONE_URL", "--upload-pack=touch /tmp/x teskal.git", false, ""},
      {"REPO_WEB_BASE", "https://git.example/orvex/teskal/", true, "https://git.example/orvex/teskal"},
      {"REPO_WEB_BASE", "javascript:alert(1)", false, ""},
      {"REPO_WEB_BASE", "https://x/\"><script>", false, ""},
      {"DEFECT_LIST_SITE", "http://defects.example/", true, "http://defects.example/"},
      {"LDAP_SERVER", nullptr, true, "ldap://ldap.orvex.example"},
      {"LDAP_SERVER", "dc1.corp.example:3268", true, "ldap://dc1.corp.example:3268"},
      {"LDAP_SERVER", "ldaps://dc1.corp.example:636", true, "ldaps://dc1.corp.example:636"},
      {"LDAP_SERVER", "ldapi://%2Frun%2Fslapd%2Fldapi", true, "ldapi://%2Frun%2Fslapd%2Fldapi"},
      {"LDAP_SERVER", "host;rm -rf /", false, ""},
      {"LDAP_SERVER", "ldap://host$(id)", false, ""},
      {"LDAP_SERVER", "host:port", false, ""},
      {"LDAP_SEARCH_BASE", "ou=Users,dc=x", true, "ou=Users,dc=x"},
      {"LDAP_SEARCH_BASE", "ou=O'Brien,dc=x", false, ""},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv(c.name, c.value, 1);
    else
      unsetenv(c.name);
    bool ok = false;
    std::string err;
    const std::string v = get(c.name, &ok, &err);
    EXPECT_EQ(ok, c.ok) << c.name << "=" << (c.value ? c.value : "(unset)");
    if (ok)
      EXPECT_EQ(v, c.want) << c.name;
    else
      EXPECT_NE(err.find(c.name), std::string::npos) << "message names the setting: " << err;
    unsetenv(c.name);
  }
}

TEST(Settings, ScanJobsAndBind) {
  int jobs = -1;
  std::string err;
  unsetenv("SCAN_JOBS");
  ASSERT_TRUE(scanJobs(&jobs, &err));
  EXPECT_EQ(jobs, 0);
  setenv("SCAN_JOBS", "auto", 1);
  ASSERT_TRUE(scanJobs(&jobs, &err));
  EXPECT_GE(jobs, 1);
  setenv("SCAN_JOBS", "4", 1);
  ASSERT_TRUE(scanJobs(&jobs, &err));
  EXPECT_EQ(jobs, 4);
  for (const char* bad : {"0", "-2", "many", "4; rm"}) {
    setenv("SCAN_JOBS", bad, 1);
    EXPECT_FALSE(scanJobs(&jobs, &err)) << bad;
    EXPECT_NE(err.find("SCAN_JOBS"), std::string::npos);
  }
  unsetenv("SCAN_JOBS");

  std::string dn, file;
  ASSERT_TRUE(ldapBind(&dn, &file, &err));
  EXPECT_EQ(dn + file, "");
  setenv("LDAP_BIND_DN", "cn=svc,dc=x", 1);
  EXPECT_FALSE(ldapBind(&dn, &file, &err));
  EXPECT_NE(err.find("LDAP_BIND_PASSWORD_FILE"), std::string::npos);
  setenv("LDAP_BIND_PASSWORD_FILE", "/etc/pipeline/ldap.pw", 1);
  ASSERT_TRUE(ldapBind(&dn, &file, &err));
  EXPECT_EQ(dn, "cn=svc,dc=x");
  unsetenv("LDAP_BIND_DN");
  unsetenv("LDAP_BIND_PASSWORD_FILE");
}

}  // namespace
