// A suppression in the source through the whole pipeline (the real daily-run and every program,
// git, Cppcheck with the pipeline's command line and its --inline-suppr, the comparison scripts,
// the ledger, slapd, the tracker stand-in), with JIRA_ON_FIXED=resolve. Day 2 brings a division
// by zero and files its ticket; on day 3 another developer puts a cppcheck-suppress comment for
// it above the line. The defect leaves the scan: the fixed lists list it as ever, but its ticket
// is told it was suppressed in the source, by whom and in which commit, without a word of a
// fix, and takes the resolve transition; the morning page counts it apart from the fixed ones.
#include <string>

#include "e2e_fixture.h"

namespace {

const char kDefect[] =
    "// Packet size accounting.\nint averagePacket(int bytes) {\n  int packets = 0;\n"
    "  return bytes / packets;\n}\n";
const char kSuppressed[] =
    "// Packet size accounting.\nint averagePacket(int bytes) {\n  int packets = 0;\n"
    "  // cppcheck-suppress zerodiv ; measured elsewhere\n  return bytes / packets;\n}\n";

class Suppression : public E2eTest {
 protected:
  void SetUp() override {
    setUpWorld({"int base() {\n  return 0;\n}\n", {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf("JIRA_ON_FIXED=resolve\n");
  }
};

TEST_F(Suppression, ASuppressedDefectsTicketIsToldSoAndResolved) {
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();
  commit(kPat, "src/net.cpp", kDefect, "2024-03-02");
  push();
  ASSERT_EQ(daily(), 0) << "day 2\n" << runsLog();
  ASSERT_EQ(issues("[.[] | .key] | join(\" \")"), "ORVEXSQ-1\n") << trackerSummary();

  commit(kMei, "src/net.cpp", kSuppressed, "2024-03-03");
  push();
  const std::string hash = git(seed_, "rev-parse HEAD").substr(0, 40);
  std::string said;
  ASSERT_EQ(daily(&said), 0) << "day 3\n" << said;

  // The fixed lists keep listing it, as they always did.
  EXPECT_EQ(errors("current_fixed_diff.xml"), 1);
  EXPECT_NE(slurp(work_ + "/current_fixed_diff.html").find("src/net.cpp"), std::string::npos);
  const std::string comments = issues(".[0].comments | join(\"\\n---\\n\")");
  EXPECT_NE(comments.find("This defect was suppressed in the source: a cppcheck-suppress "
                          "comment naming zerodiv came in with commit " +
                          hash.substr(0, 12) + " by Mei Chen (2024-03-03), and the scan of "),
            std::string::npos)
      << comments;
  EXPECT_NE(
      comments.find("no longer reports it in teskal/src/net.cpp, at commit " + hash.substr(0, 12)),
      std::string::npos)
      << comments;
  EXPECT_EQ(comments.find("fixed"), std::string::npos) << comments;
  EXPECT_EQ(issues(".[0].status"), "Done\n");
  EXPECT_EQ(issues("length"), "1\n");
  EXPECT_NE(lastLog().find("ticket updates: 2 done"), std::string::npos) << lastLog();

  EXPECT_EQ(db("SELECT ifnull(fixed_as, '-') || ' ' || ifnull(suppressed_author, '-') || ' ' || "
               "(suppressed_commit = '" +
               hash + "') FROM defects WHERE checker = 'zerodiv'"),
            "suppressed Mei Chen 1\n");
  const std::string page = slurp(work_ + "/index.html");
  EXPECT_NE(page.find("id=\"fig-suppressed\">1</span>"), std::string::npos);
  EXPECT_NE(page.find("id=\"fig-fixed\">0</span>"), std::string::npos);
  EXPECT_NE(page.find("id=\"suppressed-note\""), std::string::npos);
}

}  // namespace
