// reportpages end to end: the built program on real lists in a temp dir, at a fixed date.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pages_test_util.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

// Goes to standard output, while failures go to standard error, so a run with failed pages prints
// the same banner.
const char kBanner[] = "====== Converting .xml files to .html ======\n";

// The four rows of the fixture list, numbered from 1.
std::string sampleRows() {
  // Entities stay as they are in the list. A value that cannot be found gives an empty cell, as in
  // row 2, which has just a file and a line number.
  return expectedRow("1", "04-03-2024", "teskal/src/a.cpp", "2024-02-28", "3",
                     "Mismatching allocation and deallocation: q", "Ann O&apos;Neil",
                     "ann@orvex.test") +
         expectedRow("2", "", "teskal/c.cpp", "", "8", "", "", "") +
         expectedRow("3", "05-03-2024", "teskal/Pkg/src/A.cxx", "2024-03-01", "42",
                     "Condition &apos;x&gt;0&amp;&amp;y&apos; is always true; see &quot;docs&quot;",
                     "Tom &quot;TJ&quot; &amp; Co", "tj@orvex.test") +
         expectedRow("4", "05-03-2024", "teskal/src/html.cpp", "2023-12-31", "9",
                     "Unmatched &lt;script&gt;alert(1)&lt;/script&gt; in macro", "Zoe",
                     "zoe@orvex.test");
}

using ReportPagesTest = TempDirTest;

TEST_F(ReportPagesTest, EachListBecomesItsOwnPage) {
  const std::string sample = sampleList();
  // Stops on an empty fixture here instead of in a long page mismatch below.
  ASSERT_FALSE(sample.empty());
  // The opening tag of a list of errors counts when it is long enough: a plain substring test.
  const std::string fixed =
      "<results>\n"
      "    <errors comment=\"an opening tag longer than forty\">\n"
      "    <error file=\"teskal/z.cpp\" line=\"5\" msg=\"gone\" mail=\"z@x\"/>\n"
      "    </errors>\n"
      "</results>";  // no line feed at the end
  spit("overalldefects.xml", sample);
  // Of these five lines two become rows: the <errors> tag, 55 characters long, has none of the
  // seven attributes and gives empty cells, and the z.cpp line follows it. The rest are too short
  // to count. overall_fixed_diff.xml is not written at all.
  spit("current_fixed_diff.xml", fixed);
  // An old, longer page is replaced whole.
  spit("overalldefects.html", std::string(5000, 'o'));

  const RunResult r = runOn0503(REPORTPAGES_BIN);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  // A list that does not exist is no error and prints nothing.
  EXPECT_EQ(slurp("stderr.txt"), "");

  EXPECT_EQ(slurp("overalldefects.html"), pageOn0503(kDefectsHead, sampleRows()));
  // The running number restarts on each page.
  EXPECT_EQ(slurp("current_fixed_diff.html"),
            pageOn0503(kDefectsHead,
                       expectedRow("1", "", "", "", "", "", "", "") +
                           expectedRow("2", "", "teskal/z.cpp", "", "5", "gone", "", "z@x")));
  // The missing list gives an empty page and is not created.
  EXPECT_EQ(slurp("overall_fixed_diff.html"), pageOn0503(kDefectsHead, ""));

  // The lists are input and must stay as they were, byte for byte.
  EXPECT_EQ(slurp("overalldefects.xml"), sample);
  EXPECT_EQ(slurp("current_fixed_diff.xml"), fixed);
  // Three pages and two lists, so the run left no temporary file behind.
  EXPECT_EQ(listing(),
            "current_fixed_diff.html\ncurrent_fixed_diff.xml\noverall_fixed_diff.html\n"
            "overalldefects.html\noveralldefects.xml\n");
}

TEST_F(ReportPagesTest, ListsWithoutDefectLinesGiveTheBarePage) {
  const std::string declarationsOnly =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n</results>\n";
  // Three ways to have no defects: an empty file, a file with just declaration and container
  // lines, and, for the third list, no file. The page must be the same for the three.
  spit("overalldefects.xml", "");
  spit("current_fixed_diff.xml", declarationsOnly);
  ASSERT_EQ(runOn0503(REPORTPAGES_BIN).status, 0);
  const std::string bare = kDefectsHead +
                           "<div id=\"date\" class=\"date\">Updated:05-03-2024</div><table>" +
                           kHeader + "</table></body></html>";
  for (const char* page :
       {"overalldefects.html", "current_fixed_diff.html", "overall_fixed_diff.html"}) {
    EXPECT_EQ(slurp(page), bare) << page;
  }
  EXPECT_EQ(slurp("overalldefects.xml"), "");
  EXPECT_EQ(slurp("current_fixed_diff.xml"), declarationsOnly);
  EXPECT_FALSE(exists("overall_fixed_diff.xml"));
}

TEST_F(ReportPagesTest, TenRowsNumberedOneToTen) {
  std::string list = "<results>\n";
  std::string rows;
  // Ten rows take the number to two digits, and the </error> after a defect must not use one up.
  // The defect lines are 48 characters or longer, so they pass the length limit.
  for (int i = 1; i <= 10; ++i) {
    const std::string n = std::to_string(i);
    list += "  <error file=\"teskal/f" + n + ".cpp\" line=\"" + n + "\" msg=\"m\"/>\n";
    list += "  </error>\n";
    rows += expectedRow(n, "", "teskal/f" + n + ".cpp", "", n, "m", "", "");
  }
  spit("overall_fixed_diff.xml", list);
  ASSERT_EQ(runOn0503(REPORTPAGES_BIN).status, 0);
  EXPECT_EQ(slurp("overall_fixed_diff.html"), pageOn0503(kDefectsHead, rows));
}

TEST_F(ReportPagesTest, WriteProtectedListIsStillPublished) {
  const std::string sample = sampleList();
  spit("overalldefects.xml", sample);
  // Publishing needs to read the list and nothing more, so mode 0444 must not stop it.
  chmod("overalldefects.xml", 0444);
  std::string prefix;
  std::string program = REPORTPAGES_BIN;
  if (geteuid() == 0) {
    // Root may write to any file, so run as nobody to make the protection real. nobody need
    // not reach the build (a checkout under a private directory), so it runs a copy from here.
    chmod(".", 0777);
    program = dir_.path() + "/bin/reportpages";
    spit(program, slurp(REPORTPAGES_BIN));
    // nobody has to enter bin/ and to execute the copy, so both get their modes here.
    chmod((dir_.path() + "/bin").c_str(), 0755);
    chmod(program.c_str(), 0755);
    // Changes user and group and clears the supplementary groups, so that no group of root's still
    // grants access.
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    // The directories above the test's may still bar nobody; that is the machine's setup, so the
    // test is skipped, not failed.
    if (run(prefix + " test -x " + shellQuote(program)).status != 0)
      GTEST_SKIP() << "nobody cannot reach " << dir_.path() << " (TMPDIR in a private directory?)";
  }
  // runOn0503 puts its second argument at the front of the command, so setpriv wraps faketime and
  // the program, while stderr.txt is still opened by the test's own shell.
  const RunResult r = runOn0503(program, prefix);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp("overalldefects.html"), pageOn0503(kDefectsHead, sampleRows()));
  EXPECT_EQ(slurp("overalldefects.xml"), sample);
}

TEST_F(ReportPagesTest, PageThatCannotBeWrittenIsReportedAndOthersStillWritten) {
  spit("overalldefects.xml", sampleList());
  spit("current_fixed_diff.xml", sampleList());
  // A directory in the page's place cannot be replaced by a file.
  spit("overalldefects.html/keep", "k");
  const RunResult r = runOn0503(REPORTPAGES_BIN);
  // One failed page makes the status 1, though the other two are published.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(slurp("stderr.txt"),
            "reportpages: cannot write overalldefects.html: Is a directory; the old page is left "
            "as it was\n");
  EXPECT_EQ(slurp("overalldefects.html/keep"), "k");
  EXPECT_EQ(slurp("current_fixed_diff.html"), pageOn0503(kDefectsHead, sampleRows()));
  EXPECT_EQ(slurp("overall_fixed_diff.html"), pageOn0503(kDefectsHead, ""));
  // No temporary file is left behind.
  EXPECT_EQ(listing(),
            "current_fixed_diff.html\ncurrent_fixed_diff.xml\noverall_fixed_diff.html\n"
            "overalldefects.html\noveralldefects.xml\n");
}

TEST_F(ReportPagesTest, AFullDiskIsNamedWithItsReasonAndTheOldPagesStay) {
  FullFileSystem disk("disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Room comes first, for the list and the old pages; fill() then takes it away before the run.
  disk.makeRoom();
  spit("disk/overalldefects.xml", sampleList());
  for (const char* page : {"overalldefects", "current_fixed_diff", "overall_fixed_diff"})
    spit(std::string("disk/") + page + ".html", "old page");
  disk.fill();
  // Standard error goes to a file outside the full disk, or the messages would be lost with the
  // pages.
  const RunResult r = run("cd disk && faketime '2024-03-05 12:00:00' " +
                          shellQuote(REPORTPAGES_BIN) + " 2>../stderr.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  std::string want;
  // The same order as the lists in main, since the messages are compared as one text. Even the two
  // lists that do not exist need a page written, so three messages are due.
  for (const char* page : {"overalldefects", "current_fixed_diff", "overall_fixed_diff"}) {
    want += std::string("reportpages: cannot write ") + page +
            ".html: No space left on device; the old page is left as it was\n";
    EXPECT_EQ(slurp(std::string("disk/") + page + ".html"), "old page") << page;
  }
  EXPECT_EQ(slurp("stderr.txt"), want);
  // The old pages, the list and the filler: no half-written page under another name.
  EXPECT_EQ(run("ls -A disk").out,
            ".filler\ncurrent_fixed_diff.html\noverall_fixed_diff.html\noveralldefects.html\n"
            "overalldefects.xml\n");
}

TEST_F(ReportPagesTest, AWriteKilledMidwayLeavesTheOldPage) {
  spit("overalldefects.html", "old page");
  // The list comes through a pipe, so the program is known to be midway when it is killed:
  // it has read megabytes of the list and written a part of the page.
  ASSERT_EQ(mkfifo("overalldefects.xml", 0644), 0);
  std::string pid = run(shellQuote(REPORTPAGES_BIN) + " >/dev/null 2>stderr.txt & echo $!").out;
  pid.pop_back();  // the line end
  const std::string tmp = "overalldefects.html.tmp." + pid;
  {
    std::ofstream list("overalldefects.xml");
    const std::string line =
        "        <error file=\"teskal/src/a.cpp\" line=\"3\" id=\"nullPointer\" severity=\"error\" "
        "msg=\"Null pointer dereference: p\" scan_date=\"04-03-2024\"  mrdate=\"2024-02-28\"  "
        "author=\"Ann O&apos;Neil\"  mail=\"ann@orvex.test\" />";
    for (int i = 0; i < 20000; ++i) list << line << '\n';
    list.flush();
    for (int i = 0; i < 100 && (!exists(tmp) || slurp(tmp).empty()); ++i) run("sleep 0.05");
    ASSERT_FALSE(slurp(tmp).empty()) << "no part of the page was written";
    run("kill -9 " + pid);
  }
  for (int i = 0; i < 100 && run("kill -0 " + pid + " 2>/dev/null").status == 0; ++i)
    run("sleep 0.05");
  EXPECT_EQ(slurp("overalldefects.html"), "old page");

  // The next run publishes the page; what the killed one left is named in ARCHITECTURE.md.
  ASSERT_EQ(remove("overalldefects.xml"), 0);
  spit("overalldefects.xml", sampleList());
  ASSERT_EQ(runOn0503(REPORTPAGES_BIN).status, 0);
  EXPECT_EQ(slurp("overalldefects.html"), pageOn0503(kDefectsHead, sampleRows()));
  EXPECT_TRUE(exists(tmp));
}

}  // namespace
