// What upstream holds reaches the day's pages and the morning page, through the whole pipeline
// (the real daily-run and every program, git, Cppcheck, the comparison scripts, the ledger,
// slapd, the tracker stand-in): the tags as upstream has them today (one pushed after the first
// clone, one deleted, one moved), and the defects of the baseline with their file's last author.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

const char kBase[] = "int base() {\n  int* p = 0;\n  return *p;\n}\n";

// A file with one null pointer dereference, its function named `name`.
std::string defect(const std::string& name) {
  return "int " + name + "() {\n  int* q = 0;\n  return *q;\n}\n";
}

class Upstream : public E2eTest {
 protected:
  void SetUp() override {
    setUpWorld({kBase, {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf();
  }

  // The tags upstream: `args` for git tag in the seed, then every tag pushed as it is there,
  // tags the seed no longer has deleted upstream too.
  void tag(const std::string& args) const {
    git(seed_, "-c user.name=x -c user.email=x tag " + args);
    git(seed_, "push -q --force --prune origin 'refs/tags/*:refs/tags/*'");
  }

  // A day that adds `file` with one defect by Mei Chen: its one new defect's ticket and
  // newdefects.html must link at the tree of `revision`, and the morning page name it.
  void dayLinksAt(const std::string& file, const std::string& revision, int day) {
    SCOPED_TRACE("day " + std::to_string(day));
    const std::string link = "https://git.orvex.example/orvex/teskal/tree/" + revision + "/" + file;
    ASSERT_EQ(daily(), 0) << runsLog();
    const std::vector<Asked> tickets = asked();
    ASSERT_EQ(tickets.size(), static_cast<std::size_t>(day - 1)) << trackerSummary();
    EXPECT_EQ(tickets.back().link, link);
    EXPECT_NE(slurp(work_ + "/newdefects.html").find("href=\"" + link + "#L3\""), std::string::npos)
        << slurp(work_ + "/newdefects.html");
    EXPECT_NE(
        slurp(work_ + "/index.html").find("tag <code id=\"scan-tag\">" + revision + "</code>"),
        std::string::npos);
    EXPECT_EQ(db("SELECT release_tag FROM scans ORDER BY id DESC LIMIT 1"), revision + "\n");
  }
};

TEST_F(Upstream, TheNewestTagIsUpstreamsTodays) {
  tag("v1.0");
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();

  // Pushed after the first clone: day 2 links at it.
  commit(kMei, "src/one.cpp", defect("one"), "2024-03-02");
  push();
  tag("-a -m 'Release 1.1' v1.1");
  dayLinksAt("src/one.cpp", "v1.1", 2);

  // Deleted upstream: day 3 names the tag before it.
  commit(kMei, "src/two.cpp", defect("two"), "2024-03-03");
  push();
  tag("-d v1.1");
  dayLinksAt("src/two.cpp", "v1.0", 3);
  EXPECT_EQ(git(work_ + "/teskal", "tag -l"), "v1.0\n");

  // Moved upstream (force-pushed) to the newest commit: the checkout's tag follows it.
  commit(kMei, "src/three.cpp", defect("three"), "2024-03-04");
  push();
  tag("-f v1.0 HEAD");
  dayLinksAt("src/three.cpp", "v1.0", 4);
  EXPECT_EQ(git(work_ + "/teskal", "rev-parse v1.0"), git(seed_, "rev-parse HEAD"));
}

// The baseline's defect is nobody's new defect: its owner is the last author of its file at
// the first scan, marked so, and the morning page counts it for that author, not as unknown.
TEST_F(Upstream, TheBaselinesDefectsHaveTheirFilesLastAuthor) {
  commit(kMei, "src/base.cpp", std::string("// The base.\n") + kBase, "2024-03-01");
  push();
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();
  EXPECT_EQ(db("SELECT author || ' ' || mail || ' ' || mrdate || ' ' || baseline_owner FROM "
               "defects"),
            "Mei Chen mei.chen@orvex.test 01-03-2024 1\n");
  const std::string csv = slurp(work_ + "/open-defects.csv");
  EXPECT_NE(csv.find(",Mei Chen,mei.chen@orvex.test,,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.size() - 13), ",baseline,,\r\n") << csv;
  const std::string page = slurp(work_ + "/index.html");
  EXPECT_NE(page.find("<tr><th scope=\"row\">Mei Chen</th><td class=\"num\">1</td><td "
                      "class=\"num\">1</td></tr>"),
            std::string::npos);
  EXPECT_EQ(page.find("(unknown)"), std::string::npos);
}

}  // namespace
