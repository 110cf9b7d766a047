// Moved files through the whole pipeline (the real daily-run and every program, git, Cppcheck,
// the comparison scripts, the ledger, slapd, the tracker stand-in): a day adds a file with two
// defects and files a ticket for each; the next day moves that file with git mv and adds an
// unrelated defect, in two commits by different authors. Only the unrelated defect is new, and
// it goes to the author of the commit that brought it (ASSIGN_BY=window); the moved ones keep
// their identities and their tickets; nothing is fixed.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

const char kTwoDefects[] =
    "// Lookups.\nint first(int* unused) {\n  int* p = 0;\n  return *p;\n}\n"
    "int second(int* unused) {\n  int* q = 0;\n  return *q;\n}\n";
const char kFine[] = "int fine(int v) {\n  return v + 1;\n}\n";
const char kDefect[] = "int fresh(int* unused) {\n  int* r = 0;\n  return *r;\n}\n";

class MovedFiles : public E2eTest {
 protected:
  void SetUp() override {
    setUpWorld({kFine, {kPat, kMei, kAda}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf("ASSIGN_BY=window\n");
  }

  // Each issue the stand-in was asked for: its assignee, its File row's text and its labels.
  std::vector<std::string> created() const {
    std::vector<std::string> lines;
    for (const Asked& a : asked()) lines.push_back(a.assignee + " " + a.file + " " + a.labels);
    return lines;
  }
};

TEST_F(MovedFiles, OnlyTheUnrelatedDefectIsNewAndTheMovedOnesKeepTheirTickets) {
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();

  commit(kPat, "src/lookup.cpp", kTwoDefects, "2024-03-02");
  push();
  ASSERT_EQ(daily(), 0) << "day 2\n" << runsLog();
  const std::string identities =
      db("SELECT group_concat(identity, ' ') FROM (SELECT identity FROM defects WHERE "
         "file = 'teskal/src/lookup.cpp' ORDER BY id)");
  ASSERT_EQ(identities.size(), 34u) << identities;
  const std::string a = identities.substr(0, 16), b = identities.substr(17, 16);
  const std::string movedA = "pobrien teskal/src/lookup.cpp teskal-defect teskal-defect-" + a;
  const std::string movedB = "pobrien teskal/src/lookup.cpp teskal-defect teskal-defect-" + b;
  EXPECT_EQ(created(), (std::vector<std::string>{movedA, movedB}));

  // Day 3: the file moves; in another file the first author brings a defect and the second
  // touches the file after, the same day.
  move("src/lookup.cpp", "lib/lookup.cpp", {"Ops", "ops@orvex.test", ""});
  commit(kMei, "src/fresh.cpp", std::string(kFine) + kDefect, "2024-03-03");
  commit(kAda, "src/fresh.cpp", std::string(kFine) + kDefect + kFine, "2024-03-03");
  push();
  ASSERT_EQ(daily(), 0) << "day 3\n" << runsLog();

  EXPECT_EQ(errors("results.xml"), 1);
  EXPECT_EQ(errors("current_fixed_diff.xml"), 0);
  EXPECT_EQ(db("SELECT new_defects || ' ' || fixed_defects FROM scans ORDER BY id DESC LIMIT 1"),
            "1 0\n");
  const std::string fresh =
      db("SELECT identity FROM defects WHERE file = 'teskal/src/fresh.cpp'").substr(0, 16);
  EXPECT_EQ(created(), (std::vector<std::string>{
                           movedA, movedB,
                           "mchen teskal/src/fresh.cpp teskal-defect teskal-defect-" + fresh}));
  // The moved defects: their first rows, open, at the new path, each with its ticket.
  EXPECT_EQ(
      db("SELECT d.identity || ' ' || d.file || ' ' || d.first_seen || ' ' || "
         "ifnull(d.fixed_in, '-') || ' ' || t.issue_key FROM defects d JOIN tickets t ON "
         "t.defect_id = d.id WHERE d.identity IN ('" +
         a + "', '" + b + "') ORDER BY d.id"),
      a + " teskal/lib/lookup.cpp 2 - ORVEXSQ-1\n" + b + " teskal/lib/lookup.cpp 2 - ORVEXSQ-2\n");
  EXPECT_EQ(db("SELECT count(*) FROM defects"), "3\n");
}

}  // namespace
