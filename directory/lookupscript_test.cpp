// lookupscript: the exact ldap.sh it writes, its ldap.txt messages, and refused settings.
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace {

// Runs the built lookupscript in the current directory with a prepared results.xml, then compares
// ldap.sh, its standard output and its exit status with what is expected. The inherited settings
// in env_ give a plain host and no bind identity, and some tests lay a second ScopedEnv over them
// to change one or two values. The expected script is mostly put together by block(), in the order
// of the defect lines, so a missing, extra or reordered block fails the comparison.
class LookupScriptTest : public TempDirTest {
 protected:
  ScopedEnv env_{directorySettings()};
};

// One query block as the directory client must receive it; `filterValue` is the author
// exactly as it has to stand inside the filter.
std::string block(
    const std::string& filterValue,
    const std::string& first = "/usr/bin/ldapsearch -x -H ldap://ldap.orvex.test \\\n") {
  // The filter's closing quote touches the backslash that joins the lines, so it is the tab at the
  // start of the next line that separates the filter from sAMAccountName for the shell.
  return first +
         "\t-b 'ou=Users,dc=orvex,dc=test' '(&(objectClass=user) (displayName=" + filterValue +
         "))'\\\n\tsAMAccountName \\\n\t>>ldap.txt\n\n";
}

TEST_F(LookupScriptTest, WritesOneExactBlockPerDefectLine) {
  spit("results.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<results>\n" +
           enrichedLine("Jane Q. Doe-Smith") + "\n" + enrichedLine("Jane Q. Doe-Smith", 9) +
           "\n"
           "</results>\n");
  const RunResult r = runProgram(LOOKUPSCRIPT_BIN);
  EXPECT_EQ(r.status, 0);
  // Spelled out without block(), so that this test does not rest on the helper the other tests
  // compare with.
  const std::string expected =
      "/usr/bin/ldapsearch -x -H ldap://ldap.orvex.test \\\n"
      "\t-b 'ou=Users,dc=orvex,dc=test' '(&(objectClass=user) (displayName=Jane Q. Doe-Smith))'\\\n"
      "\tsAMAccountName \\\n"
      "\t>>ldap.txt\n"
      "\n";
  // Same author twice: two identical blocks, nothing merged.
  EXPECT_EQ(slurp("ldap.sh"), expected + expected);
  struct stat st {};
  ASSERT_EQ(stat("ldap.sh", &st), 0);
  // 0111 covers the execute bits of owner, group and others, so a single one of them fails the
  // check.
  EXPECT_EQ(st.st_mode & 0111, 0u) << "ldap.sh is run with sh, never made executable";
}

TEST_F(LookupScriptTest, EscapesAuthorTextForTheFilter) {
  // An escaped character becomes a backslash and two hex digits: the apostrophe is 0x27, so a'b
  // must come out as a\27b. Left as it is, the apostrophe would end the single-quoted filter in
  // ldap.sh.
  const struct {
    const char* author;  // as it stands in results.xml
    const char* filter;  // as it must stand in the filter
  } cases[] = {
      {"Jane Q. Doe-Smith", "Jane Q. Doe-Smith"},
      {"a'b", "a\\27b"},
      {"Pat (Ext)", "Pat \\28Ext\\29"},
      {"Back\\Slash", "Back\\5cSlash"},
      {"Ann*", "Ann\\2a"},
      {"Tom &quot;TJ&quot; &amp; Co", "Tom \"TJ\" & Co"},
      {"O&apos;Neil &lt;x&gt;", "O\\27Neil <x>"},
      {"&amp;apos; once", "&apos; once"},  // decoded once, not twice
      {"R&D &#39;x", "R&D &#39;x"},        // not one of the five references
      {"\xc3\x89lodie M\xc3\xbcller", "\xc3\x89lodie M\xc3\xbcller"},  // UTF-8 passes as is
      {"", ""},
  };
  // Both strings grow in step and one run covers all rows, so the blocks have to follow the order
  // of the lines.
  std::string results, expected;
  for (const auto& c : cases) {
    results += enrichedLine(c.author) + "\n";
    expected += block(c.filter);
  }
  // No author attribute at all: searched under the empty display name.
  results += "<error id=\"x\" file=\"teskal/src/b.cpp\" line=\"1\" msg=\"no author here\"/>\n";
  expected += block("");
  // Passes the plain test although "<error" is not followed by a blank.
  results += "<errorx id=\"x\" file=\"teskal/src/b.cpp\" author=\"Ex Tra\" line=\"2\"/>\n";
  expected += block("Ex Tra");
  // Too short to be a defect line.
  results += "<error author=\"Short\"/>\n";
  // Nothing was added to expected for the short line, so a block searching for Short would fail
  // the comparison.
  spit("results.xml", results);

  EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
  EXPECT_EQ(slurp("ldap.sh"), expected);
}

// LDAP_LOOKUP=per-author: one ldapsearch run whose here-document lists each distinct author
// once, in the order they first appear, escaped as for per-defect; an author too long for
// ldapsearch's line buffer gets a block of its own after it.
TEST_F(LookupScriptTest, PerAuthorListsEachDistinctAuthorOnceInOneRun) {
  ScopedEnv mode(EnvSettings{{"LDAP_LOOKUP", "per-author"}});
  const std::string longest(4000, 'x');   // its filter value just fits the list
  const std::string tooLong(1334, '\'');  // 4002 bytes once escaped
  const std::string tooLongValue = [&] {
    std::string v;
    for (std::size_t i = 0; i < tooLong.size(); ++i) v += "\\27";
    return v;
  }();
  std::string results = "<results>\n";
  int line = 0;
  for (const std::string& author :
       {std::string("Pat (Ext)"), std::string("Ann*"), tooLong, std::string("Pat (Ext)"),
        std::string(), std::string("(authors)"), longest,
        std::string("Tom &quot;TJ&quot; &amp; Co"), std::string("Ann*")})
    results += enrichedLine(author, ++line) + "\n";
  spit("results.xml", results + "</results>\n");
  EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
  EXPECT_EQ(slurp("ldap.sh"),
            "/usr/bin/ldapsearch -x -H ldap://ldap.orvex.test \\\n"
            "\t-b 'ou=Users,dc=orvex,dc=test' -f - '(&(objectClass=user) (displayName=%s))' \\\n"
            "\tsAMAccountName \\\n"
            "\t>>ldap.txt <<'(authors)'\n"
            "Pat \\28Ext\\29\n"
            "Ann\\2a\n"
            "\n"
            "\\28authors\\29\n" +
                longest +
                "\n"
                "Tom \"TJ\" & Co\n"
                "(authors)\n"
                "\n" +
                block(tooLongValue));

  // With a bind identity; and a day of long authors only has no list.
  spit("pw", "secret");
  ASSERT_EQ(chmod("pw", 0600), 0);
  ScopedEnv bind(EnvSettings{{"LDAP_BIND_DN", "cn=reader,dc=orvex,dc=test"},
                             {"LDAP_BIND_PASSWORD_FILE", "pw"}});
  spit("results.xml", enrichedLine("Jo Dot") + "\n");
  EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
  EXPECT_EQ(slurp("ldap.sh"),
            "/usr/bin/ldapsearch -x -H ldap://ldap.orvex.test -D 'cn=reader,dc=orvex,dc=test' "
            "-y 'pw' \\\n"
            "\t-b 'ou=Users,dc=orvex,dc=test' -f - '(&(objectClass=user) (displayName=%s))' \\\n"
            "\tsAMAccountName \\\n\t>>ldap.txt <<'(authors)'\nJo Dot\n(authors)\n\n");
  spit("results.xml", enrichedLine(tooLong) + "\n");
  EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
  EXPECT_EQ(slurp("ldap.sh"), block(tooLongValue,
                                    "/usr/bin/ldapsearch -x -H ldap://ldap.orvex.test -D "
                                    "'cn=reader,dc=orvex,dc=test' -y 'pw' \\\n"));
}

// No results.xml is needed here: ldap.txt is dealt with before the list is read, and a missing
// list just gives an empty script.
TEST_F(LookupScriptTest, ReportsAndRemovesOnlyARegularLdapTxt) {
  {
    spit("ldap.txt", "old answers\n");
    const RunResult r = runProgram(LOOKUPSCRIPT_BIN);
    EXPECT_EQ(r.out, "ldap.txt file exists\nremoving ldap.txt file\n");
    EXPECT_FALSE(exists("ldap.txt"));
  }
  {
    // The run above removed the file, so this one takes the branch for a missing ldap.txt.
    const RunResult r = runProgram(LOOKUPSCRIPT_BIN);
    EXPECT_EQ(r.out, "ldap.txt file doesn't exists\n");
  }
  {
    // stat succeeds on a directory, but S_ISREG is false, so the program prints the same message
    // as for a missing file and does not try to remove it.
    ASSERT_EQ(mkdir("ldap.txt", 0755), 0);
    spit("ldap.txt/keep", "x");
    const RunResult r = runProgram(LOOKUPSCRIPT_BIN);
    EXPECT_EQ(r.out, "ldap.txt file doesn't exists\n");
    EXPECT_EQ(slurp("ldap.txt/keep"), "x");
  }
}

TEST_F(LookupScriptTest, NoDefectLinesGiveAnEmptyScript) {
  for (const char* mode : {"per-defect", "per-author"}) {
    ScopedEnv lookup(EnvSettings{{"LDAP_LOOKUP", mode}});
    spit("ldap.sh", "stale\n");
    spit("results.xml", "");
    EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
    ASSERT_TRUE(exists("ldap.sh"));
    EXPECT_EQ(slurp("ldap.sh"), "") << mode;

    spit("ldap.sh", "stale\n");
    ASSERT_EQ(remove("results.xml"), 0);
    EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
    ASSERT_TRUE(exists("ldap.sh"));
    EXPECT_EQ(slurp("ldap.sh"), "") << mode;
  }
}

TEST_F(LookupScriptTest, ServerSettingBecomesAUri) {
  const struct {
    const char* setting;
    const char* uri;
  } cases[] = {
      {"ldap.orvex.test:3890", "ldap://ldap.orvex.test:3890"},
      {"ldaps://ldap.orvex.test:636", "ldaps://ldap.orvex.test:636"},
      {"ldap://127.0.0.1:20389", "ldap://127.0.0.1:20389"},
  };
  spit("results.xml", enrichedLine("Jo Dot") + "\n");
  for (const auto& c : cases) {
    ScopedEnv server(EnvSettings{{"LDAP_SERVER", c.setting}});
    EXPECT_EQ(runProgram(LOOKUPSCRIPT_BIN).status, 0);
    EXPECT_EQ(slurp("ldap.sh"),
              block("Jo Dot", std::string("/usr/bin/ldapsearch -x -H ") + c.uri + " \\\n"))
        << c.setting;
  }
}

TEST_F(LookupScriptTest, BindIdentityAddsDnAndPasswordFileButNoPassword) {
  spit("it's secret", "reader-pass");
  ASSERT_EQ(chmod("it's secret", 0600), 0);
  ScopedEnv bind(EnvSettings{{"LDAP_BIND_DN", "cn=reader,dc=orvex,dc=test"},
                             {"LDAP_BIND_PASSWORD_FILE", "it's secret"}});
  spit("results.xml", enrichedLine("Jo Dot") + "\n");
  const RunResult r = runProgram(LOOKUPSCRIPT_BIN, "err.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp("ldap.sh"), block("Jo Dot",
                                    "/usr/bin/ldapsearch -x -H ldap://ldap.orvex.test -D "
                                    "'cn=reader,dc=orvex,dc=test' -y 'it'\\''s secret' \\\n"));
  EXPECT_EQ(slurp("ldap.sh").find("reader-pass"), std::string::npos);
  EXPECT_EQ(r.out.find("reader-pass"), std::string::npos);
  EXPECT_EQ(slurp("err.txt"), "");
}

TEST_F(LookupScriptTest, RefusedSettingsTouchNothing) {
  const struct {
    const char* name;
    const char* value;
    const char* other;  // a second setting to set, for the pair that goes together
    const char* otherValue;
    const char* says = "";  // more that the refusal holds
  } cases[] = {
      {"LDAP_SERVER", "ldap.orvex.test;id", nullptr, nullptr},
      {"LDAP_SERVER", "ldap://ldap.orvex.test/$(id)", nullptr, nullptr},
      {"LDAP_SEARCH_BASE", "ou=Users',dc=orvex", nullptr, nullptr},
      {"LDAP_BIND_DN", "cn=reader,dc=orvex,dc=test", nullptr, nullptr},
      {"LDAP_BIND_PASSWORD_FILE", "pw", nullptr, nullptr},
      {"LDAP_BIND_DN", "cn=o'reader", "LDAP_BIND_PASSWORD_FILE", "pw"},
      // The password's file, which ldapsearch would read: others may read it, or it is not
      // there.
      {"LDAP_BIND_PASSWORD_FILE", "open pw", "LDAP_BIND_DN", "cn=reader,dc=orvex,dc=test",
       "permissions 0644 for 'open pw' are too open: group or others may read or change the "
       "secret; chmod 600 'open pw'"},
      {"LDAP_BIND_PASSWORD_FILE", "no-pw", "LDAP_BIND_DN", "cn=reader,dc=orvex,dc=test",
       "cannot read 'no-pw' (No such file or directory)"},
      {"LDAP_LOOKUP", "per-day", nullptr, nullptr},
  };
  spit("open pw", "reader-pass");
  ASSERT_EQ(chmod("open pw", 0644), 0);
  spit("results.xml", enrichedLine("Jo Dot") + "\n");
  for (const auto& c : cases) {
    spit("ldap.sh", "previous script\n");
    spit("ldap.txt", "previous answers\n");
    EnvSettings settings = {{c.name, c.value}};
    if (c.other != nullptr) settings[c.other] = c.otherValue;
    ScopedEnv bad(settings);
    const RunResult r = runProgram(LOOKUPSCRIPT_BIN, "err.txt");
    EXPECT_EQ(r.status, 78) << c.name << "=" << c.value;
    EXPECT_EQ(r.out, "") << c.value;
    const std::string err = slurp("err.txt");
    EXPECT_EQ(err.rfind("lookupscript: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.name), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(slurp("ldap.sh"), "previous script\n");
    EXPECT_EQ(slurp("ldap.txt"), "previous answers\n");
  }
}

}  // namespace
