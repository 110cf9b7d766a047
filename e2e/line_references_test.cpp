// A defect whose message names a line of its own through the whole pipeline (the real
// daily-run and every program, git, Cppcheck with the pipeline's command line, the comparison
// scripts, the ledger, slapd, the tracker stand-in): Cppcheck says where a constructor calls a
// virtual function ("... at line 3. ..."). A day brings the class and files its ticket; the next
// day lines are inserted above it, so its lines and its message change. It is neither new nor
// fixed: no ticket is filed, its ticket gets no comment, and its row keeps its identity, with
// today's line and message.
#include <string>

#include "e2e_fixture.h"

namespace {

const char kShape[] =
    "struct Shape {\n"
    "  Shape() { reset(); }\n"
    "  virtual ~Shape() {}\n"
    "  virtual void reset();\n"
    "};\n";
const char kAbove[] = "// Shapes, drawn and measured.\n\nint unit = 1;\nint scale = 2;\n";

std::string message(int line) {
  return "Virtual function &apos;reset&apos; is called from constructor &apos;Shape()&apos; at "
         "line " +
         std::to_string(line) + ". Dynamic binding is not used.";
}

class LineReferences : public E2eTest {
 protected:
  void SetUp() override {
    setUpWorld({"int base() {\n  return 0;\n}\n", {kPat, kMei}, ""});
    if (IsSkipped() || HasFatalFailure()) return;
    writeConf("JIRA_ON_FIXED=comment\n");
  }
};

TEST_F(LineReferences, ADefectWhoseMessageNamesAMovedLineKeepsItsTicket) {
  ASSERT_EQ(daily(), 0) << "day 1, the baseline\n" << runsLog();

  commit(kPat, "src/shape.cpp", kShape, "2024-03-02");
  push();
  ASSERT_EQ(daily(), 0) << "day 2\n" << runsLog();
  const char kRow[] =
      "SELECT d.identity || ' ' || d.line || ' ' || d.first_seen || ' ' || ifnull(d.fixed_in, "
      "'-') || ' ' || ifnull(t.issue_key, '-') || ' ' || d.message FROM defects d LEFT JOIN "
      "tickets t ON t.defect_id = d.id WHERE d.checker = 'virtualCallInConstructor'";
  const std::string day2 = db(kRow);
  ASSERT_EQ(day2.size(), 17 + std::string(" 4 2 - ORVEXSQ-1 ").size() + message(2).size())
      << day2 << trackerSummary();
  const std::string identity = day2.substr(0, 16);
  EXPECT_EQ(day2, identity + " 4 2 - ORVEXSQ-1 " + message(2) + "\n");
  EXPECT_EQ(issues("[.[] | .labels | index(\"teskal-defect-" + identity + "\") != null]"),
            "[\n  true\n]\n");

  // Four lines above the class.
  commit(kMei, "src/shape.cpp", std::string(kAbove) + kShape, "2024-03-03");
  push();
  ASSERT_EQ(daily(), 0) << "day 3\n" << runsLog();
  for (const char* list : {"results.xml", "current_fixed_diff.xml"})
    EXPECT_EQ(errors(list), 0) << list;
  EXPECT_EQ(db("SELECT new_defects || ' ' || fixed_defects FROM scans ORDER BY id DESC LIMIT 1"),
            "0 0\n");
  EXPECT_EQ(db(kRow), identity + " 8 2 - ORVEXSQ-1 " + message(6) + "\n");
  EXPECT_EQ(issues("length"), "1\n") << trackerSummary();
  EXPECT_EQ(tracker_->query("[.[] | select(.path | test(\"/comment|/transitions\"))] | length"),
            "0\n");
}

}  // namespace
