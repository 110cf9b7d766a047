// lookupscript, the real ldapsearch running ldap.sh, and accountmap against a real slapd
// started through testing/peers/ldap-sandbox from testdata/users.ldif.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "defect_line.h"
#include "test_support.h"
#include "testing/peers.h"

namespace {

// A private slapd for one test, holding testdata/users.ldif.
class Sandbox : public LdapSandbox {
 public:
  explicit Sandbox(const std::string& dir, const std::string& options = "")
      : LdapSandbox(dir, std::string(DIRECTORY_TESTDATA) + "/users.ldif", options) {}
};

class DirectoryEndToEndTest : public TempDirTest {
 protected:
  // Authors as git gives them, and the accounts the directory holds for them.
  std::vector<std::pair<std::string, std::string>> authors_ = {
      {"Pat O'Brien (Ext)", "pobrien"},
      {"\xc3\x89lodie M\xc3\xbcller", "\xc3\xa9lodi"},
      {"Tom \"TJ\" & Co", "tjco"},
      {"Jo Dot", "jo.dot"},
      {"Back\\Slash", "bslash"},
      {"Ann*", ""},  // Ann Lee exists; an unescaped asterisk would find her
      {"Nobody Here", ""},
      {"Pat O'Brien (Ext)", "pobrien"},
  };

  // results.xml as the enrichment writes it: authors XML-escaped.
  void writeResults() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n";
    for (std::size_t i = 0; i < authors_.size(); ++i)
      text += enrichedLine(xmlEscape(authors_[i].first), static_cast<int>(i) + 1) + "\n";
    spit("results.xml", text + "</results>\n");
  }

  // The scheduler's part between the two programs.
  void runPipeline() {
    ASSERT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
    ASSERT_EQ(run("sh ldap.sh 2>ldap.err").status, 0);
    ASSERT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  }

  // username of every defect line, in order.
  std::vector<std::string> usernames() {
    std::vector<std::string> found;
    const std::string text = slurp("results.xml");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      found.push_back(GetData("username", text.substr(start, end - start)));
    return found;
  }

  std::vector<std::string> expectedUsernames() {
    std::vector<std::string> expected;
    for (const auto& a : authors_) expected.push_back(a.second);
    return expected;
  }
};

// Both ways of searching give every defect the same account, byte for byte: one ldapsearch
// run per defect, and one run with one search per distinct author.
TEST_F(DirectoryEndToEndTest, EveryDefectGetsItsAuthorsAccountEitherWay) {
  // An author too long for ldapsearch -f's line buffer, which would make two searches of it.
  const std::string longName = "Max" + [] {
    std::string parts;
    for (int i = 0; i < 1900; ++i) parts += " Lang";
    return parts;
  }();
  spit("users.ldif", fixture("users.ldif") +
                         "\ndn: cn=long,ou=Users,dc=orvex,dc=test\nobjectClass: user\ncn: long\n"
                         "sn: Lang\ndisplayName: " +
                         longName + "\nsAMAccountName: mlang\n");
  LdapSandbox server(dir_.path() + "/slapd", dir_.path() + "/users.ldif");
  ASSERT_FALSE(server.uri().empty()) << "ldap-sandbox did not start";
  authors_.insert(authors_.begin() + 3, {longName, "mlang"});

  const struct {
    const char* lookup;
    int runs;  // of ldapsearch in ldap.sh
  } modes[] = {{"per-defect", 9}, {"per-author", 2}};
  std::string first;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.lookup);
    ScopedEnv env(directorySettings(server.uri().c_str(), m.lookup));
    writeResults();

    runPipeline();

    EXPECT_EQ(usernames(), expectedUsernames());
    EXPECT_EQ(run("grep -c '^/usr/bin/ldapsearch ' ldap.sh").out, std::to_string(m.runs) + "\n");
    // The filter comment repeats the UTF-8 name as given, so it reads back byte for byte.
    EXPECT_NE(slurp("ldap.txt").find("(displayName=\xc3\x89lodie M\xc3\xbcller))"),
              std::string::npos);
    EXPECT_EQ(slurp("ldap.err"), "");
    if (first.empty())
      first = slurp("results.xml");
    else
      EXPECT_TRUE(slurp("results.xml") == first) << "results.xml differs from per-defect's";
  }
}

TEST_F(DirectoryEndToEndTest, BindsWithAPasswordFileWhereAnonymousSearchIsRefused) {
  Sandbox server(dir_.path() + "/slapd", "--require-bind");
  ASSERT_FALSE(server.uri().empty()) << "ldap-sandbox did not start";
  writeResults();
  const std::string results = slurp("results.xml");

  {
    // Anonymous: the server refuses, so no author is resolved.
    ScopedEnv env(directorySettings(server.uri().c_str()));
    ASSERT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
    run("sh ldap.sh 2>ldap.err");
    EXPECT_NE(slurp("ldap.err").find("anonymous bind disallowed"), std::string::npos);
    ASSERT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
    EXPECT_EQ(usernames(), std::vector<std::string>(authors_.size(), ""));
  }

  // ldapsearch takes the whole file as the password: no line feed at the end.
  spit("bind pw", "reader-pass");
  ASSERT_EQ(chmod("bind pw", 0600), 0);
  spit("results.xml", results);
  ScopedEnv env(directorySettings(server.uri().c_str()));
  ScopedEnv bind(EnvSettings{{"LDAP_BIND_DN", "cn=reader,dc=orvex,dc=test"},
                             {"LDAP_BIND_PASSWORD_FILE", "bind pw"}});
  const RunResult lookup = runProgram(LOOKUPSCRIPT_BIN, "lookup.err");
  ASSERT_EQ(lookup.status, 0);
  ASSERT_EQ(run("sh ldap.sh 2>ldap.err").status, 0);
  ASSERT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);

  EXPECT_EQ(usernames(), expectedUsernames());
  EXPECT_EQ(slurp("ldap.err"), "");
  for (const char* file : {"ldap.sh", "ldap.txt", "lookup.err", "results.xml"})
    EXPECT_EQ(slurp(file).find("reader-pass"), std::string::npos) << file;
  EXPECT_EQ(lookup.out.find("reader-pass"), std::string::npos);
}

TEST_F(DirectoryEndToEndTest, SandboxStopLeavesNoServerBehind) {
  const std::string dir = dir_.path() + "/slapd";
  int pid = 0;
  {
    Sandbox server(dir);
    ASSERT_FALSE(server.uri().empty()) << "ldap-sandbox did not start";
    EXPECT_EQ(server.uri() + "\n", "ldap://127.0.0.1:" + slurp(dir + "/port"));
    pid = std::stoi(slurp(dir + "/slapd.pid"));
    ASSERT_GT(pid, 1);
    EXPECT_EQ(kill(pid, 0), 0);
  }
  // Gone: init may take a moment to reap it.
  for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) run("sleep 0.1");
  EXPECT_NE(kill(pid, 0), 0) << "slapd " << pid << " still runs";
}

}  // namespace
