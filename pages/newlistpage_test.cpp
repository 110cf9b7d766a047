// newlistpage end to end: the built program against real git checkouts in a temp dir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pages_test_util.h"
#include "testing/test_util.h"

namespace {

// The program prints this after the last row but before it commits the page, so a page that cannot
// be written still comes with this text, while a refused setting ends the run without it.
const char kMessage[] = "Converting defects.xml to .html table\n";
// No slash at the end: the program appends "/tree/" itself.
const char kBase[] = "https://git.orvex.test/orvex/teskal";
// A shell assignment that runOn0503 puts in front of the command, so a test can add further
// settings after a space.
const std::string kEnv = std::string("REPO_WEB_BASE=") + kBase;

class NewListPageTest : public TempDirTest {
 protected:
  // The fixture list's rows, with file and line links under the tree address `tree`.
  static std::string sampleRows(const std::string& tree) {
    // An ID is the day of the run plus a running number without padding: 05032024 and 1 give
    // 050320241. Lines that are not defects use up no number, so the four rows count 1 to 4.
    // Entities such as &apos; are expected as they stand, since the program does not escape list
    // values a second time.
    return expectedRow("050320241", "04-03-2024", link(tree + "/src/a.cpp", "teskal/src/a.cpp"),
                       "2024-02-28", link(tree + "/src/a.cpp#L3", "3"),
                       "Mismatching allocation and deallocation: q", "Ann O&apos;Neil",
                       "ann@orvex.test") +
           expectedRow("050320242", "", link(tree + "/c.cpp", "teskal/c.cpp"), "",
                       link(tree + "/c.cpp#L8", "8"), "", "", "") +
           expectedRow("050320243", "05-03-2024",
                       link(tree + "/Pkg/src/A.cxx", "teskal/Pkg/src/A.cxx"), "2024-03-01",
                       link(tree + "/Pkg/src/A.cxx#L42", "42"),
                       "Condition &apos;x&gt;0&amp;&amp;y&apos; is always true; see "
                       "&quot;docs&quot;",
                       "Tom &quot;TJ&quot; &amp; Co", "tj@orvex.test") +
           expectedRow(
               "050320244", "05-03-2024", link(tree + "/src/html.cpp", "teskal/src/html.cpp"),
               "2023-12-31", link(tree + "/src/html.cpp#L9", "9"),
               "Unmatched &lt;script&gt;alert(1)&lt;/script&gt; in macro", "Zoe", "zoe@orvex.test");
  }
};

// tagUpstream leaves the tag out of teskal, so v2.1 can reach the links only if the program
// fetches it.
TEST_F(NewListPageTest, LinksPointAtTheFetchedReleaseTag) {
  makeCheckout();
  tagUpstream("v2.1");
  const std::string sample = sampleList();
  spit("results.xml", sample);

  const RunResult r = runOn0503(NEWLISTPAGE_BIN, kEnv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(slurp("newdefects.html"),
            pageOn0503(newListHead(), sampleRows(std::string(kBase) + "/tree/v2.1")));
  // The list is input only and must come through the run byte for byte.
  EXPECT_EQ(slurp("results.xml"), sample);
  // The page lands in the working directory; the checkout gained only the tag.
  EXPECT_EQ(listing(), "newdefects.html\nresults.xml\nteskal\nupstream.git\n");
  // With --ignored, even a stray file that an ignore rule hides would show up here.
  EXPECT_EQ(git("teskal", "status --porcelain --ignored"), "");
  // Shows that the tag was really fetched into the checkout.
  EXPECT_EQ(git("teskal", "tag -l"), "v2.1\n");
}

// A file added after the last tag: at the tag it does not exist, at the commit scanned it
// does, with the reported line.
TEST_F(NewListPageTest, WithLinkRevisionCommitLinksPointAtTheCommitScanned) {
  makeCheckout();
  tagUpstream("v2.1");
  // Has to come before the new commit: v2.1 names the commit that is the head now, and the
  // checkout then moves one commit past it.
  git("teskal", "fetch -q --tags");
  makeCommit("teskal", "src/new.cpp", "int a;\nint* p = 0;\nint b = *p;\n", "Ann", "ann@orvex.test",
             "2024-03-04");
  // rev-parse ends its output with a newline; the first 40 characters are the bare hash.
  const std::string head = git("teskal", "rev-parse HEAD").substr(0, 40);
  spit("results.xml",
       "<error file=\"teskal/src/new.cpp\" line=\"3\" msg=\"Null pointer dereference: p\" "
       "scan_date=\"05-03-2024\"  mrdate=\"04-03-2024\"  author=\"Ann\"  "
       "mail=\"ann@orvex.test\" />\n");
  // Only the revision differs between the expected rows, so a mismatch below points at the choice
  // of revision.
  const auto row = [&](const std::string& revision) {
    const std::string tree = std::string(kBase) + "/tree/" + revision;
    return expectedRow("050320241", "05-03-2024", link(tree + "/src/new.cpp", "teskal/src/new.cpp"),
                       "04-03-2024", link(tree + "/src/new.cpp#L3", "3"),
                       "Null pointer dereference: p", "Ann", "ann@orvex.test");
  };
  // The empty setting covers the default, which must give the same links as an explicit tag.
  for (const auto& [setting, revision] : {std::pair<std::string, std::string>{"", "v2.1"},
                                          {"LINK_REVISION=tag", "v2.1"},
                                          {"LINK_REVISION=commit", head}}) {
    const RunResult r = runOn0503(NEWLISTPAGE_BIN, kEnv + " " + setting);
    EXPECT_EQ(r.status, 0) << setting;
    EXPECT_EQ(slurp("newdefects.html"), pageOn0503(newListHead(), row(revision))) << setting;
  }
  // The link's line is the reported one at that commit; at the tag there is no such file.
  EXPECT_EQ(git("teskal", "show " + head + ":src/new.cpp | sed -n 3p"), "int b = *p;\n");
  // cat-file -e reports through its exit status alone, and nonzero means that the tag has no such
  // file.
  EXPECT_NE(run("git -C teskal cat-file -e v2.1:src/new.cpp 2>/dev/null").status, 0);
}

// The first run gets no environment setting, so the base can come only from pipeline.conf. The
// second names another host while the file stays in place, which shows which of the two wins.
TEST_F(NewListPageTest, RunByHandItHonoursThePipelineConfAndTheEnvironmentWins) {
  makeCheckout();
  spit("results.xml", sampleList());
  spit("pipeline.conf", std::string("REPO_WEB_BASE=") + kBase + "\n");
  ASSERT_EQ(runOn0503(NEWLISTPAGE_BIN).status, 0) << slurp("stderr.txt");
  EXPECT_EQ(slurp("newdefects.html"),
            pageOn0503(newListHead(), sampleRows(std::string(kBase) + "/tree/")));

  const std::string other = "https://web.orvex.test/orvex/teskal";
  ASSERT_EQ(runOn0503(NEWLISTPAGE_BIN, "REPO_WEB_BASE=" + other).status, 0);
  EXPECT_EQ(slurp("newdefects.html"), pageOn0503(newListHead(), sampleRows(other + "/tree/")));
}

// With no tag the tree address ends in "/tree/", and the repository path brings its own slash:
// "/tree/" and "/src/a.cpp" give "/tree//src/a.cpp". The page is still published with status 0.
TEST_F(NewListPageTest, UntaggedCheckoutLetsTwoSlashesMeet) {
  makeCheckout();
  spit("results.xml", sampleList());
  const RunResult r = runOn0503(NEWLISTPAGE_BIN, kEnv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(slurp("newdefects.html"),
            pageOn0503(newListHead(), sampleRows(std::string(kBase) + "/tree/")));
}

// Git looks for a repository in the parent directories too, so a lookup that merely ran here would
// find "foreign". The expected links have nothing after "/tree/" but the path.
TEST_F(NewListPageTest, NoCheckoutGivesAnEmptyTagNotTheEnclosingRepositorysTag) {
  // The working directory itself is a tagged repository; only teskal/ may supply the tag.
  git(".", "init -q");
  // A tag needs a commit to point at.
  makeCommit(".", "x.txt", "x", "A", "a@x", "2024-01-01");
  git(".", "tag -a -m foreign foreign");
  const std::string sample = sampleList();
  spit("results.xml", sample);
  const RunResult r = runOn0503(NEWLISTPAGE_BIN, kEnv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(slurp("newdefects.html"),
            pageOn0503(newListHead(), sampleRows(std::string(kBase) + "/tree/")));
  EXPECT_EQ(slurp("results.xml"), sample);
}

TEST_F(NewListPageTest, FileValuesOfEveryShape) {
  makeCheckout();
  tagUpstream("T");
  struct Case {
    const char* file;  // nullptr: no file attribute
    const char* repoPath;
  };
  // The program cuts a fixed six characters, the length of "teskal", without comparing them, and
  // only from values longer than that. "teskal/Pkg/src/A.cxx" leaves "/Pkg/src/A.cxx", and
  // "./src/a.cpp" loses "./src/".
  const Case cases[] = {
      {"teskal/Pkg/src/A.cxx", "/Pkg/src/A.cxx"},
      {"teskal", ""},            // exactly the checkout name: the link points at the tag
      {"tesk", ""},              // too short to hold the checkout name
      {"", ""},                  // empty value
      {nullptr, ""},             // no file attribute at all
      {"./src/a.cpp", "a.cpp"},  // still loses six characters
  };
  std::string list;
  std::string rows;
  int n = 1;
  for (const Case& c : cases) {
    // Leaves the attribute out altogether for nullptr, unlike the empty value. Even that shortest
    // line has 50 bytes, so isDefectLine does not drop it for its length.
    const std::string fileAttr = c.file ? std::string(" file=\"") + c.file + "\"" : "";
    list += "<error" + fileAttr + " line=\"42\" msg=\"padding to be long enough\"/>\n";
    const std::string address = std::string(kBase) + "/tree/T" + c.repoPath;
    // Each case yields a row, so the number goes up even where the path is empty.
    rows += expectedRow("05032024" + std::to_string(n++), "",
                        link(address, std::string("teskal") + c.repoPath), "",
                        link(address + "#L42", "42"), "padding to be long enough", "", "");
  }
  spit("results.xml", list);
  ASSERT_EQ(runOn0503(NEWLISTPAGE_BIN, kEnv).status, 0);
  EXPECT_EQ(slurp("newdefects.html"), pageOn0503(newListHead(), rows));
}

// Going from 9 to 10 makes the ID one character longer, which shows that the number is neither
// padded nor cut and that the previous row's digits are gone. No checkout exists, hence the empty
// tag and the double slash.
TEST_F(NewListPageTest, TenRowsCarryTheDayAndTheRunningNumber) {
  // The declaration and the container line give no rows, so the first error line still gets number
  // 1.
  std::string list = "<?xml version=\"1.0\"?>\n<results>\n";
  std::string rows;
  for (int i = 1; i <= 10; ++i) {
    const std::string n = std::to_string(i);
    // scan_date says another day; the ID still carries the day of the run.
    list += "  <error file=\"teskal/f.cpp\" line=\"" + n + "\" scan_date=\"01-01-2020\"/>\n";
    rows += expectedRow("05032024" + n, "01-01-2020",
                        link(std::string(kBase) + "/tree//f.cpp", "teskal/f.cpp"), "",
                        link(std::string(kBase) + "/tree//f.cpp#L" + n, n), "", "", "");
  }
  list += "</results>\n";
  spit("results.xml", list);
  ASSERT_EQ(runOn0503(NEWLISTPAGE_BIN, kEnv).status, 0);
  const std::string page = slurp("newdefects.html");
  EXPECT_EQ(page, pageOn0503(newListHead(), rows));
  EXPECT_NE(page.find("<th class='id_num'>050320249</th>"), std::string::npos);
  EXPECT_NE(page.find("<th class='id_num'>0503202410</th>"), std::string::npos);
}

TEST_F(NewListPageTest, MissingOrEmptyListGivesTheBarePage) {
  // The missing case must run first, because spit creates the list and nothing removes it
  // afterwards.
  for (const bool missing : {true, false}) {
    if (!missing) spit("results.xml", "");
    const RunResult r = runOn0503(NEWLISTPAGE_BIN, kEnv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMessage);
    EXPECT_EQ(slurp("newdefects.html"), pageOn0503(newListHead(), ""));
    EXPECT_EQ(exists("results.xml"), !missing);
    // Holds in both rounds, as slurp gives an empty string for a missing file too; the check above
    // tells the two apart.
    EXPECT_EQ(slurp("results.xml"), "");
  }
}

// A raw quote in the tag would end the href and let the rest of the name become markup. The
// program escapes the tag once, before it builds any address.
TEST_F(NewListPageTest, TagWithMarkupCannotBreakOutOfTheLink) {
  makeCheckout();
  // git accepts quotes and angle brackets in tag names.
  tagUpstream("v1\"><img/src=x>");
  spit("results.xml", "<error file=\"teskal/a.cpp\" line=\"1\" msg=\"long enough to count\"/>\n");
  ASSERT_EQ(runOn0503(NEWLISTPAGE_BIN, kEnv).status, 0);
  const std::string page = slurp("newdefects.html");
  // The escaped form "&lt;img" does not contain "<img", so this search finds only a raw tag.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  const std::string address = std::string(kBase) + "/tree/v1&quot;&gt;&lt;img/src=x&gt;/a.cpp";
  EXPECT_NE(page.find(link(address, "teskal/a.cpp")), std::string::npos) << page;
}

// The web base is checked before the list is opened, the page begun or a tag looked up, so a
// refusal leaves the old page and the checkout as they were.
TEST_F(NewListPageTest, RefusedWebBaseTouchesNothing) {
  makeCheckout();
  tagUpstream("v2.1");
  spit("results.xml", sampleList());
  spit("newdefects.html", "old page");
  // The single quotes are for the shell, which would otherwise stumble over the parentheses.
  const RunResult r = runOn0503(NEWLISTPAGE_BIN, "REPO_WEB_BASE='javascript:alert(1)'");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 tests only the start of the text, so the rest of the message may change
  // freely.
  EXPECT_EQ(slurp("stderr.txt").rfind("newlistpage: REPO_WEB_BASE", 0), 0u) << slurp("stderr.txt");
  EXPECT_EQ(slurp("newdefects.html"), "old page");
  EXPECT_EQ(git("teskal", "tag -l"), "");  // not even fetched
}

TEST_F(NewListPageTest, PageThatCannotBeWrittenIsReported) {
  spit("results.xml", sampleList());
  // Makes newdefects.html a directory with a file in it, which a finished page cannot replace.
  spit("newdefects.html/keep", "k");
  const RunResult r = runOn0503(NEWLISTPAGE_BIN, kEnv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(slurp("stderr.txt"),
            "newlistpage: cannot write newdefects.html: Is a directory; the old page is left as "
            "it was\n");
  // No half-written page may stay behind under another name.
  EXPECT_EQ(listing(), "newdefects.html\nresults.xml\n");
}

}  // namespace
