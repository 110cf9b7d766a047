// End-to-end tests of issuebatch (and batchtrim on its output): they run the built programs in
// a temp dir, with a real checkout for the release tag and faketime for the date stamp.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "process.h"
#include "testing/test_util.h"

namespace {

const std::string kIssuebatch = ISSUEBATCH_BIN;
const std::string kBatchtrim = BATCHTRIM_BIN;

// Fixed clock and settings for every run.
const std::string kEnv =
    "REPO_WEB_BASE=https://git.orvex.test/orvex/teskal "
    "DEFECT_LIST_SITE=https://defects.orvex.test/ "
    "faketime '2024-03-05 12:00:00' ";

class IssuebatchTest : public TempDirTest {
 protected:
  // A checkout whose newest tag is v2.1.
  void makeCheckout() {
    git(".", "init -q teskal");
    makeCommit("teskal", "src/b.cpp", "int main() {}\n", "Kim Lee", "kim@orvex.test", "2024-03-01");
    git("teskal", "tag v2.1");
  }

  RunResult issuebatch() { return run(kEnv + shellQuote(kIssuebatch) + " 2>&1"); }
  RunResult batchtrim() { return run(shellQuote(kBatchtrim) + " 2>&1"); }

  // The decoded description of issue `index` after the trim, through jq.
  std::string description(int index) {
    return run("jq -j '.issueUpdates[" + std::to_string(index) + "].fields.description' jj.txt")
        .out;
  }
};

const std::string kDefect1 =
    R"(    <error id="nullPointer" file="teskal/Tools/Foo/src/Bar.cxx" line="42" msg="Use \x &quot;p&quot;" scan_date="05-03-2024"  mrdate="28-02-2024"  author="Pat O&apos;Brien"  mail="pat@orvex.test"  username="pobrien" />)";
const std::string kSkipped40 = R"(<error id="s" file="teskal/a" line="9"/>)";
const std::string kDefect2 =
    R"(<error id="leak" file="teskal/src/b.cpp" line="7" msg="Memory leak: p" scan_date="05-03-2024"  mrdate="01-03-2024"  author="Kim Lee"  mail="kim@orvex.test"  username="" />)";

// Written out by hand from the payload format, not taken from a run.
const std::string kExpected =
    R"({"issueUpdates":[)"
    R"({"update":{},"fields":{"project":{"key":"ORVEXSQ"},"summary": "Cppcheck Scan Report:05-03-2024","description": )"
    R"("||[Full Defect List Site|https://defects.orvex.test/]||  || \n ||ID||050320241| \n ||Scan Date||05-03-2024| \n ||Mr Date||28-02-2024| \n )"
    R"(||File||[teskal/Tools/Foo/src/Bar.cxx|https://git.orvex.test/orvex/teskal/tree/v2.1/Tools/Foo/src/Bar.cxx]| \n )"
    R"(||Line||[42|https://git.orvex.test/orvex/teskal/tree/v2.1/Tools/Foo/src/Bar.cxx#L42]| \n )"
    R"(||Defect Message||{color:red}Use \\x &quot;p&quot;{color}| \n ||Author||Pat O&apos;Brien| \n ||Mail||pat@orvex.test| \n ",)"
    R"("issuetype": {"name": "Bug" },"assignee": {"name": "pobrien"}}},)"
    R"({"update":{},"fields":{"project":{"key":"ORVEXSQ"},"summary": "Cppcheck Scan Report:05-03-2024","description": )"
    R"("||[Full Defect List Site|https://defects.orvex.test/]||  || \n ||ID||050320242| \n ||Scan Date||05-03-2024| \n ||Mr Date||01-03-2024| \n )"
    R"(||File||[teskal/src/b.cpp|https://git.orvex.test/orvex/teskal/tree/v2.1/src/b.cpp]| \n )"
    R"(||Line||[7|https://git.orvex.test/orvex/teskal/tree/v2.1/src/b.cpp#L7]| \n )"
    R"(||Defect Message||{color:red}Memory leak: p{color}| \n ||Author||Kim Lee| \n ||Mail||kim@orvex.test| \n ",)"
    R"("issuetype": {"name": "Bug" },"assignee": {"name": ""}}},)"
    R"(]})";

TEST_F(IssuebatchTest, PayloadIsByteExact) {
  ASSERT_EQ(kSkipped40.size(), 40u);
  makeCheckout();
  spit("results.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n" + kDefect1 + "\n" +
                          kSkipped40 + "\n" + kDefect2 + "\n</results>\n");
  spit("jj.txt", std::string(5000, 'x'));  // replaced whole, never appended to

  const RunResult r = issuebatch();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp("jj.txt"), kExpected);
}

// With LINK_REVISION=commit the File and Line rows link at the commit scanned, here one with
// a file the tag does not have; the default keeps the tag.
TEST_F(IssuebatchTest, WithLinkRevisionCommitLinksPointAtTheCommitScanned) {
  makeCheckout();
  makeCommit("teskal", "src/new.cpp", "int* p = 0;\nint b = *p;\n", "Kim Lee", "kim@orvex.test",
             "2024-03-04");
  const std::string head = git("teskal", "rev-parse HEAD").substr(0, 40);
  spit("results.xml",
       R"(<error file="teskal/src/new.cpp" line="2" msg="Null pointer dereference: p" />)"
       "\n");
  for (const auto& [setting, revision] :
       {std::pair<std::string, std::string>{"", "v2.1"}, {"LINK_REVISION=commit ", head}}) {
    const RunResult r = run(setting + kEnv + shellQuote(kIssuebatch) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run(shellQuote(kBatchtrim)).status, 0);
    const std::string tree = "https://git.orvex.test/orvex/teskal/tree/" + revision;
    const std::string d = description(0);
    EXPECT_NE(d.find("||File||[teskal/src/new.cpp|" + tree + "/src/new.cpp]| "), std::string::npos)
        << setting << d;
    EXPECT_NE(d.find("||Line||[2|" + tree + "/src/new.cpp#L2]| "), std::string::npos)
        << setting << d;
  }
}

TEST_F(IssuebatchTest, MissingResultsGiveTheEmptyList) {
  makeCheckout();
  EXPECT_EQ(issuebatch().status, 0);
  EXPECT_EQ(slurp("jj.txt"), R"({"issueUpdates":[]})");
  EXPECT_EQ(slurp("jj.txt").size(), 19u);
}

TEST_F(IssuebatchTest, TrimmedPayloadIsJsonAndDecodesToTheRows) {
  makeCheckout();
  std::string results;
  for (int i = 0; i < 10; ++i) results += (i == 1 ? kDefect2 : kDefect1) + "\n" + kSkipped40 + "\n";
  spit("results.xml", results);
  ASSERT_EQ(issuebatch().status, 0);
  ASSERT_EQ(batchtrim().status, 0);

  EXPECT_EQ(run("jq -e '.issueUpdates | length' jj.txt").out, "10\n");
  // Every ID shares the run's stamp; skipped lines take no number.
  EXPECT_EQ(
      run("jq -r '.issueUpdates[].fields.description | capture(\"ID\\\\|\\\\|(?<id>[0-9]+)\").id'"
          " jj.txt | tr '\\n' ' '")
          .out,
      "050320241 050320242 050320243 050320244 050320245 050320246 050320247 050320248 "
      "050320249 0503202410 ");
  EXPECT_EQ(
      description(1),
      "||[Full Defect List Site|https://defects.orvex.test/]||  || \n"
      " ||ID||050320242| \n"
      " ||Scan Date||05-03-2024| \n"
      " ||Mr Date||01-03-2024| \n"
      " ||File||[teskal/src/b.cpp|https://git.orvex.test/orvex/teskal/tree/v2.1/src/b.cpp]| \n"
      " ||Line||[7|https://git.orvex.test/orvex/teskal/tree/v2.1/src/b.cpp#L7]| \n"
      " ||Defect Message||{color:red}Memory leak: p{color}| \n"
      " ||Author||Kim Lee| \n"
      " ||Mail||kim@orvex.test| \n"
      " ");
  EXPECT_EQ(run("jq -j '.issueUpdates[0].fields | .summary, \"|\", .assignee.name, \"|\", "
                ".project.key, \"|\", .issuetype.name' jj.txt")
                .out,
            "Cppcheck Scan Report:05-03-2024|pobrien|ORVEXSQ|Bug");
}

struct RowCase {
  const char* what;
  std::string line;
  bool checkout;
  std::string fileRow;
  std::string lineRow;
  std::string messageRow;
};

// Rows that depend on odd `file` values, a missing checkout and control characters; checked on
// the decoded description, so the JSON escaping is checked along the way.
TEST_F(IssuebatchTest, RowsForOddValues) {
  const std::string tail = R"( line="5" msg="m" scan_date="05-03-2024" username="u" />)";
  const RowCase cases[] = {
      {"no checkout: empty tag, two slashes meet", R"(<error file="teskal/src/c.cpp")" + tail,
       false, "||File||[teskal/src/c.cpp|https://git.orvex.test/orvex/teskal/tree//src/c.cpp]| ",
       "||Line||[5|https://git.orvex.test/orvex/teskal/tree//src/c.cpp#L5]| ", ""},
      {"file of exactly six characters", R"(<error file="teskal")" + tail, true,
       "||File||[teskal|https://git.orvex.test/orvex/teskal/tree/v2.1]| ",
       "||Line||[5|https://git.orvex.test/orvex/teskal/tree/v2.1#L5]| ", ""},
      {"file shorter than six characters", R"(<error file="abc")" + tail, true,
       "||File||[teskal|https://git.orvex.test/orvex/teskal/tree/v2.1]| ",
       "||Line||[5|https://git.orvex.test/orvex/teskal/tree/v2.1#L5]| ", ""},
      {"file not under teskal still loses six characters", R"(<error file="lib/xx/y.c")" + tail,
       true, "||File||[teskal/y.c|https://git.orvex.test/orvex/teskal/tree/v2.1/y.c]| ",
       "||Line||[5|https://git.orvex.test/orvex/teskal/tree/v2.1/y.c#L5]| ", ""},
      {"a tab, a control byte and non-ASCII in msg",
       "<error file=\"teskal/a.c\" line=\"5\" msg=\"a\tb\x01 \xc3\xa9\" scan_date=\"x\" />", true,
       "", "", "||Defect Message||{color:red}a\tb\x01 \xc3\xa9{color}| "},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf teskal jj.txt");
    if (c.checkout) makeCheckout();
    ASSERT_GT(c.line.size(), 40u);
    spit("results.xml", c.line + "\n");
    ASSERT_EQ(issuebatch().status, 0);
    ASSERT_EQ(batchtrim().status, 0);
    const std::string d = description(0);
    ASSERT_NE(d, "") << slurp("jj.txt");
    for (const std::string& row : {c.fileRow, c.lineRow, c.messageRow}) {
      if (!row.empty()) {
        EXPECT_NE(d.find("\n " + row + "\n"), std::string::npos) << d;
      }
    }
  }
}

// Repository text shows as text: what the tracker would take for markup (a macro, a cell, a
// link, an image) gets a backslash, and nothing else changes. Checked on the decoded
// description and, for the JSON escaping, once on the raw payload.
TEST_F(IssuebatchTest, RepositoryTextCannotMakeMarkup) {
  makeCheckout();
  makeCommit("teskal", "src/c.cpp", "int c;\n", "Kim Lee", "kim@orvex.test", "2024-03-02");
  git("teskal", "tag 'v2.2|x!'");  // the newest tag now; git takes | and ! in a tag name
  const struct {
    const char* what;
    std::string msg;      // as the report writes it
    std::string message;  // the Defect Message row's text, as the tracker gets it
  } cases[] = {
      {"ordinary brackets", "Array 'buf[10]' accessed at index 10, which is out of bounds.",
       "Array 'buf[10]' accessed at index 10, which is out of bounds."},
      {"one exclamation mark", "Condition '!ok' is always true", "Condition '!ok' is always true"},
      {"a backslash and XML references", R"(Use \x &quot;p&quot;)", R"(Use \x &quot;p&quot;)"},
      {"hostile", "x{color}| ||Assignee||root| [x|http://evil.example] !http://evil.example/i.png!",
       R"(x\{color\}\| \|\|Assignee\|\|root\| \[x\|http://evil.example] \!http://evil.example/i.png!)"},
      {"a link without a bar", "[see http://a.example/x] and [10]",
       R"(\[see http://a.example/x] and [10])"},
      {"three marks", "a!b!c!", R"(a\!b\!c!)"},
      {"a mention, a mail link, bold", "[~admin] [mailto:ceo@orvex.test] *bold*",
       R"(\[~admin] \[mailto:ceo@orvex.test] \*bold*)"},
      {"an unclosed span", "unclosed [x|y", R"(unclosed \[x\|y)"},
      // A backslash of the message must not pair with the one put before markup (the tracker
      // reads two as a line break), nor with the row's own markup after the message.
      {"backslash before markup", R"(a\|b and \{c)", R"(a\ \|b and \ \{c)"},
      {"backslash at the end", R"(ends in \)", R"(ends in \ )"},
  };
  std::string results;
  for (const auto& c : cases)
    results +=
        R"(<error id="x" file="teskal/src/a|b].cpp" line="7" msg=")" + c.msg +
        R"(" scan_date="05-03-2024" mrdate="m{1}" author="Pat |x" mail="p!@x!" username="" />)" +
        "\n";
  spit("results.xml", results);
  ASSERT_EQ(run("DEFAULT_ASSIGNEE=triage " + kEnv + shellQuote(kIssuebatch)).status, 0);
  const std::string raw = slurp("jj.txt");
  EXPECT_NE(raw.find(R"({color:red}x\\{color\\}\\| \\|\\|Assignee)"), std::string::npos) << raw;
  ASSERT_EQ(batchtrim().status, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string d = description(static_cast<int>(i));
    EXPECT_NE(d.find("\n ||Defect Message||{color:red}" + cases[i].message + "{color}| \n"),
              std::string::npos)
        << d;
    // File and tag names: the link text keeps its own brackets whole, the address is encoded.
    const std::string address =
        "https://git.orvex.test/orvex/teskal/tree/v2.2%7Cx%21/src/a%7Cb%5D.cpp";
    EXPECT_NE(d.find("\n ||File||[teskal/src/a\\|b\\].cpp|" + address + "]| \n"), std::string::npos)
        << d;
    EXPECT_NE(d.find("\n ||Line||[7|" + address + "#L7]| \n"), std::string::npos) << d;
    EXPECT_NE(d.find("\n ||Mr Date||m\\{1\\}| \n ||File||"), std::string::npos) << d;
    EXPECT_NE(d.find("\n ||Author||Pat \\|x| \n ||Mail||p\\!@x!| \n"), std::string::npos) << d;
  }
}

// DEFAULT_ASSIGNEE takes the tickets that the directory gave no account; the others keep theirs.
TEST_F(IssuebatchTest, TheDefaultAssigneeTakesTicketsWithoutAnAccount) {
  makeCheckout();
  spit("results.xml", kDefect1 + "\n" + kDefect2 + "\n");
  for (const char* setting : {"", "DEFAULT_ASSIGNEE=triage "}) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(run(setting + kEnv + shellQuote(kIssuebatch)).status, 0);
    ASSERT_EQ(batchtrim().status, 0);
    EXPECT_EQ(run("jq -j '[.issueUpdates[].fields.assignee.name] | join(\",\")' jj.txt").out,
              std::string("pobrien,") + (*setting ? "triage" : ""));
  }
  const RunResult r = run("DEFAULT_ASSIGNEE='Pat O' " + shellQuote(kIssuebatch) + " 2>&1");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out.rfind("issuebatch: DEFAULT_ASSIGNEE: ", 0), 0u) << r.out;
}

// A defect line as results.xml holds it after the day's steps, with every value a summary can
// take; `msg` and `file` are the row's.
std::string fullLine(const std::string& msg, const std::string& file = "teskal/src/net.cpp") {
  return R"(    <error file=")" + file +
         R"(" line="4" column="10" id="nullPointer" severity="error" msg=")" + msg +
         R"(" verbose="v" cwe="476" scan_date="05-03-2024"  mrdate="28-02-2024"  )"
         R"(author="Pat O&apos;Brien"  mail="pat@orvex.test"  username="pobrien" />)";
}

// One issue object as the payload must hold it; the description (the same in every case, and
// checked byte by byte above) stands as "...".
std::string object(const std::string& project, const std::string& summary, const std::string& type,
                   const std::string& more) {
  return R"({"update":{},"fields":{"project":{"key":")" + project + R"("},"summary": ")" + summary +
         R"(","description": "...","issuetype": {"name": ")" + type +
         R"(" },"assignee": {"name": "pobrien"})" + more + "}}";
}

// The payload's one issue object with its description as "...". A description's quotes are
// escaped, so the first "," + quote + "issuetype" ends it.
std::string withoutDescription(const std::string& payload) {
  const std::string head = R"({"issueUpdates":[)", tail = ",]}";
  if (payload.rfind(head, 0) != 0 || payload.size() < head.size() + tail.size()) return payload;
  std::string one = payload.substr(head.size(), payload.size() - head.size() - tail.size());
  const std::string from = R"("description": ")", to = R"(","issuetype")";
  const std::size_t start = one.find(from), end = one.find(to);
  if (start == std::string::npos || end == std::string::npos) return one;
  return one.replace(start + from.size(), end - start - from.size(), "...");
}

// The project, issue type, summary, priority, component and labels as the settings ask, byte by
// byte. The summary is a plain-text field: values are decoded and JSON-escaped, never made wiki
// text.
TEST_F(IssuebatchTest, TheTicketFieldsFollowTheSettings) {
  makeCheckout();
  const std::string team =
      "JIRA_PROJECT_KEY=ACME JIRA_ISSUE_TYPE=Defect "
      "JIRA_SUMMARY='{checker}: {message} ({file}:{line})' "
      "JIRA_PRIORITY_BY_SEVERITY='error=High,warning=Medium' JIRA_COMPONENT='Core \"io\"' "
      "JIRA_LABELS='static-analysis, team-core' ";
  const std::string teamFields =
      R"(,"priority":{"name":"High"},"components":[{"name":"Core \"io\""}],)"
      R"("labels":["static-analysis","team-core"])";
  std::string e300, a254;
  for (int i = 0; i < 300; ++i) e300 += "\xc3\xa9";
  for (int i = 0; i < 254; ++i) a254 += "a";
  const struct {
    const char* what;
    std::string settings;
    std::string line;
    std::string want;
  } cases[] = {
      {"the defaults", "", fullLine("m"),
       object("ORVEXSQ", "Cppcheck Scan Report:05-03-2024", "Bug", "")},
      {"a team's fields", team, fullLine("Null pointer dereference: &apos;p&apos;"),
       object("ACME", "nullPointer: Null pointer dereference: 'p' (src/net.cpp:4)", "Defect",
              teamFields)},
      {"a severity the map does not name: no priority", "JIRA_PRIORITY_BY_SEVERITY=warning=Medium ",
       fullLine("m"), object("ORVEXSQ", "Cppcheck Scan Report:05-03-2024", "Bug", "")},
      {"every placeholder",
       "JIRA_SUMMARY='{scan_date}|{checker}|{severity}|{file}|{line}|{message}|{author}' ",
       fullLine("m &amp; n"),
       object("ORVEXSQ", "05-03-2024|nullPointer|error|src/net.cpp|4|m & n|Pat O'Brien", "Bug",
              "")},
      {"quotes, backslashes and markup stay text", "JIRA_SUMMARY='{message}' ",
       fullLine(R"(x &quot;}]{color}|[a|http://e.example] \n!i!)"),
       object("ORVEXSQ", R"(x \"}]{color}|[a|http://e.example] \\n!i!)", "Bug", "")},
      {"a file outside the checkout keeps its path", "JIRA_SUMMARY='{file}' ",
       fullLine("m", "lib/a&amp;b.c"), object("ORVEXSQ", "lib/a&b.c", "Bug", "")},
      {"tabs and carriage returns become spaces", "JIRA_SUMMARY='{message}' ", fullLine("a\tb\rc"),
       object("ORVEXSQ", "a b c", "Bug", "")},
      {"cut at 255 characters, between two", "JIRA_SUMMARY='{message}' ", fullLine(e300),
       object("ORVEXSQ", e300.substr(0, 510), "Bug", "")},
      {"a character beyond U+FFFF counts twice", "JIRA_SUMMARY='{message}' ",
       fullLine(a254 + "\xf0\x9f\x98\x80"), object("ORVEXSQ", a254, "Bug", "")},
      {"values the line lacks are empty", "JIRA_SUMMARY='{severity}/{checker}' ",
       R"(<error file="teskal/src/net.cpp" line="4" msg="m" scan_date="05-03-2024" username="pobrien" />)",
       object("ORVEXSQ", "/", "Bug", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit("results.xml", c.line + "\n");
    const RunResult r = run(c.settings + kEnv + shellQuote(kIssuebatch) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(withoutDescription(slurp("jj.txt")), c.want);
  }
}

TEST_F(IssuebatchTest, RefusedSettingLeavesThePayloadAlone) {
  spit("results.xml", kDefect1 + "\n");
  spit("jj.txt", "yesterday");
  const RunResult r =
      run("REPO_WEB_BASE='javascript:alert(1)' " + shellQuote(kIssuebatch) + " 2>&1");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out.rfind("issuebatch: REPO_WEB_BASE: ", 0), 0u) << r.out;
  EXPECT_EQ(slurp("jj.txt"), "yesterday");

  const RunResult s =
      run("DEFECT_LIST_SITE='https://x/]|evil' " + shellQuote(kIssuebatch) + " 2>&1");
  EXPECT_EQ(s.status, 78);
  EXPECT_EQ(s.out.rfind("issuebatch: DEFECT_LIST_SITE: ", 0), 0u) << s.out;
  EXPECT_EQ(slurp("jj.txt"), "yesterday");

  const RunResult t = run("JIRA_SUMMARY='{checker}: {msg}' " + shellQuote(kIssuebatch) + " 2>&1");
  EXPECT_EQ(t.status, 78);
  EXPECT_EQ(t.out,
            "issuebatch: JIRA_SUMMARY: unknown placeholder {msg} in \"{checker}: {msg}\"; the "
            "placeholders are {scan_date} {checker} {severity} {file} {line} {message} {author}\n");
  EXPECT_EQ(slurp("jj.txt"), "yesterday");
}

}  // namespace
