// accountmap over ldap.txt files captured from the real directory client (testdata/*.ldap.txt,
// made by running lookupscript's ldap.sh against testing/peers/ldap-sandbox with users.ldif).
#include <string>
#include <vector>

#include "defect_line.h"
#include "test_support.h"

namespace {

class AccountMapTest : public TempDirTest {};

// The line accountmap must leave for `author` with account `username`.
std::string mapped(const std::string& author, const std::string& username, int line = 3) {
  std::string l = enrichedLine(author, line);
  return l.substr(0, l.size() - 2) + " username=\"" + username + "\" />";
}

TEST_F(AccountMapTest, InsertsUsernameAfterTheEnrichment) {
  spit("ldap.txt", fixture("one_match.ldap.txt"));
  spit("results.xml", enrichedLine("Pat O'Brien (Ext)") + "\n");
  const RunResult r = runProgram(ACCOUNTMAP_BIN);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp("results.xml"),
            "        <error id=\"nullPointer\" severity=\"error\" msg=\"Null pointer\" "
            "file=\"teskal/src/a.cpp\" line=\"3\"  scan_date=\"05-03-2024\"  "
            "mrdate=\"2024-03-01\"  author=\"Pat O'Brien (Ext)\"  mail=\"dev@orvex.test\"  "
            "username=\"pobrien\" />\n");
}

TEST_F(AccountMapTest, ResolvesAuthorsFromCapturedAnswers) {
  const struct {
    const char* fixture;
    const char* author;  // as it stands in results.xml (XML-escaped)
    const char* username;
  } cases[] = {
      {"one_match.ldap.txt", "Pat O'Brien (Ext)", "pobrien"},
      {"one_match.ldap.txt", "Someone Else", ""},
      {"two_matches.ldap.txt", "Sam Twin", "twin2"},  // the later entry wins
      {"no_match.ldap.txt", "Nobody Here", ""},
      {"escaped.ldap.txt", "Pat O'Brien (Ext)", "pobrien"},
      {"escaped.ldap.txt", "Back\\Slash", "bslash"},
      {"escaped.ldap.txt", "Ann*", ""},  // not a wildcard: Ann Lee is in the directory
      {"escaped.ldap.txt", "Tom &quot;TJ&quot; &amp; Co", "tjco"},
      {"base64.ldap.txt", "\xc3\x89lodie M\xc3\xbcller", "\xc3\xa9lodi"},
      {"dotted.ldap.txt", "Jo Dot", "jo.dot"},
      {"dotted.ldap.txt", "Lee Ann List", "l.a, list;x"},
      // Would break the defect line: a quotation mark, a decoded line feed.
      {"unsafe.ldap.txt", "Odd Quote", ""},
      {"unsafe.ldap.txt", "Odd Line", ""},
  };
  for (const auto& c : cases) {
    spit("ldap.txt", fixture(c.fixture));
    spit("results.xml", enrichedLine(c.author) + "\n" + enrichedLine(c.author, 7) + "\n");
    const RunResult r = runProgram(ACCOUNTMAP_BIN);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "nothing is printed, delimiters or not";
    EXPECT_EQ(slurp("results.xml"),
              mapped(c.author, c.username) + "\n" + mapped(c.author, c.username, 7) + "\n")
        << c.fixture << " / " << c.author;
  }
}

TEST_F(AccountMapTest, EveryAuthorOfOneRunGetsItsOwnAccount) {
  spit("ldap.txt",
       fixture("escaped.ldap.txt") + fixture("base64.ldap.txt") + fixture("dotted.ldap.txt"));
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Jo Dot", "jo.dot"},
      {"Tom &quot;TJ&quot; &amp; Co", "tjco"},
      {"Ann*", ""},
      {"\xc3\x89lodie M\xc3\xbcller", "\xc3\xa9lodi"},
      {"Back\\Slash", "bslash"},
      {"Pat O'Brien (Ext)", "pobrien"},
  };
  std::string results, expected;
  for (const auto& [author, username] : lines) {
    results += enrichedLine(author) + "\n";
    expected += mapped(author, username) + "\n";
  }
  spit("results.xml", results);
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  EXPECT_EQ(slurp("results.xml"), expected);
}

// An author the directory does not know is named once, with the count of their defects and
// what the team can do; the counts go to accountmap.status for the run's summary.
TEST_F(AccountMapTest, AuthorsWithoutAnAccountAreNamedAndCounted) {
  spit("ldap.txt", fixture("one_match.ldap.txt") + fixture("no_match.ldap.txt"));
  const std::string results = enrichedLine("Nobody Here", 1) + "\n" +
                              enrichedLine("Pat O'Brien (Ext)", 2) + "\n" + enrichedLine("", 3) +
                              "\n" + enrichedLine("Nobody Here", 4) + "\n";
  const std::string base = "ou=Users,dc=orvex,dc=test";
  const struct {
    const char* env;
    std::string whereTo;
  } cases[] = {
      {"",
       "their tickets go out unassigned (set DEFAULT_ASSIGNEE in pipeline.conf for an account "
       "that takes them)"},
      {"DEFAULT_ASSIGNEE=triage ", "their tickets go to DEFAULT_ASSIGNEE triage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    spit("results.xml", results);
    const RunResult r = run(std::string(c.env) + "LDAP_SEARCH_BASE=" + base + " " +
                            shellQuote(ACCOUNTMAP_BIN) + " 2>err.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp("err.txt"),
              "accountmap: the directory has no account for \"Nobody Here\" (2 defects): no user "
              "with that displayName under LDAP_SEARCH_BASE " +
                  base + "; " + c.whereTo + "\n" +
                  "accountmap: 1 defect without an author (git knows no commit of the file), so "
                  "without an account; " +
                  c.whereTo + "\n");
    EXPECT_EQ(slurp("accountmap.status"),
              "VERSION=1\nDEFECTS=4\nUNASSIGNED=3\nUNKNOWN_AUTHORS=2\nUNKNOWN=Nobody Here\n");
    // username stays the directory's answer; issuebatch applies DEFAULT_ASSIGNEE.
    EXPECT_EQ(GetData("username", slurp("results.xml")), "");
  }

  // Everyone known: nothing said, the counts still written.
  spit("results.xml", enrichedLine("Pat O'Brien (Ext)") + "\n");
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN, "err.txt").status, 0);
  EXPECT_EQ(slurp("err.txt"), "");
  EXPECT_EQ(slurp("accountmap.status"), "VERSION=1\nDEFECTS=1\nUNASSIGNED=0\nUNKNOWN_AUTHORS=0\n");
}

TEST_F(AccountMapTest, CommentLinesNamingTheAttributeStoreNothing) {
  // A later search for the same name that found nothing still repeats
  // "# requesting: sAMAccountName" in its header; that must not wipe the account.
  std::string again = fixture("no_match.ldap.txt");
  const std::string from = "Nobody Here", to = "Pat O\\27Brien \\28Ext\\29";
  ASSERT_NE(again.find(from), std::string::npos);
  again.replace(again.find(from), from.size(), to);
  ASSERT_NE(again.find("# requesting: sAMAccountName"), std::string::npos);
  spit("ldap.txt", fixture("one_match.ldap.txt") + again);
  spit("results.xml", enrichedLine("Pat O'Brien (Ext)") + "\n");
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  EXPECT_EQ(slurp("results.xml"), mapped("Pat O'Brien (Ext)", "pobrien") + "\n");
}

TEST_F(AccountMapTest, KeepsOnlyStrictDefectLines) {
  std::string forty = "<error id=\"a\" msg=\"\"/>";
  forty.insert(forty.size() - 3, std::string(40 - forty.size(), 'm'));
  ASSERT_EQ(forty.size(), 40u);
  std::string fortyOne = forty;
  fortyOne.insert(fortyOne.size() - 3, "m");
  spit("ldap.txt", fixture("one_match.ldap.txt"));
  spit("results.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<results version=\"2\" note=\"a container line longer than forty\">\n"
       "<errorx id=\"x\" file=\"teskal/src/b.cpp\" author=\"Pat O'Brien (Ext)\" line=\"2\"/>\n" +
           forty + "\n" + fortyOne + "\n" + enrichedLine("Pat O'Brien (Ext)") +
           "\n"
           "</results>\n");
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  std::string fortyOneMapped = fortyOne;
  fortyOneMapped.insert(fortyOneMapped.size() - 2, " username=\"\" ");
  EXPECT_EQ(slurp("results.xml"),
            fortyOneMapped + "\n" + mapped("Pat O'Brien (Ext)", "pobrien") + "\n");
}

TEST_F(AccountMapTest, MissingInputs) {
  // No answers: every defect line still gets an (empty) username.
  spit("results.xml", enrichedLine("Pat O'Brien (Ext)") + "\n");
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  EXPECT_EQ(slurp("results.xml"), mapped("Pat O'Brien (Ext)", "") + "\n");

  // No list: an empty one is written, which submitgate reads as a day without defects.
  ASSERT_EQ(remove("results.xml"), 0);
  spit("ldap.txt", fixture("one_match.ldap.txt"));
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  ASSERT_TRUE(exists("results.xml"));
  EXPECT_EQ(slurp("results.xml"), "");
}

TEST_F(AccountMapTest, SecondRunAddsASecondUsernameAndTheFirstStillCounts) {
  spit("ldap.txt", fixture("one_match.ldap.txt"));
  spit("results.xml", enrichedLine("Pat O'Brien (Ext)") + "\n");
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  spit("ldap.txt", fixture("no_match.ldap.txt"));
  EXPECT_EQ(runProgram(ACCOUNTMAP_BIN).status, 0);
  const std::string line = slurp("results.xml");
  const std::string once = mapped("Pat O'Brien (Ext)", "pobrien");
  EXPECT_EQ(line, once.substr(0, once.size() - 2) + " username=\"\" />\n");
  EXPECT_EQ(GetData("username", line), "pobrien");
}

}  // namespace
