// End-to-end tests of submitgate, with a small sender script in the temp dir that leaves a mark.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "testing/test_util.h"

namespace {

const std::string kSubmitgate = SUBMITGATE_BIN;

class SubmitgateTest : public TempDirTest {};

struct GateCase {
  const char* what;
  const char* results;  // nullptr: no results.xml
  const char* sender;   // nullptr: no ./jiraticketcreator.sh
  int status;
  // Exact stdout of the gate together with that of the sender, which inherits the stream through
  // std::system.
  std::string out;
  bool senderRan;
};

TEST_F(SubmitgateTest, StartsTheSenderOnlyOnADayWithDefects) {
  const char* ok = "#!/bin/sh\necho sender ran; touch ran\n";
  const char* fails = "#!/bin/sh\necho sender failed; touch ran; exit 3\n";
  // Exit 3 is none of the gate's own statuses, so a sender status leaking through would show up
  // against the expected 0.
  const GateCase cases[] = {
      {"no results.xml", nullptr, ok, 1, "results.xml not found\n", false},
      {"empty results.xml", "", ok, 2, "We don't have any Defects today\n", false},
      {"only a line end counts as not empty", "\n", ok, 0, "sender ran\n", true},
      {"only spaces count as not empty", "   ", ok, 0, "sender ran\n", true},
      {"a failing sender still gives 0", "<error file=\"teskal/a.c\"/>\n", fails, 0,
       "sender failed\n", true},
      {"a missing sender still gives 0", "<error file=\"teskal/a.c\"/>\n", nullptr, 0, "", false},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory: a `ran` left by the failing sender would make the
    // missing-sender case look as if it had run.
    run("rm -f results.xml ran jiraticketcreator.sh");
    // "" still writes a file, giving status 2, while nullptr leaves none, giving 1.
    if (c.results != nullptr) spit("results.xml", c.results);
    if (c.sender != nullptr) {
      spit("jiraticketcreator.sh", c.sender);
      // The gate runs the script by path, which needs the execute bit.
      run("chmod +x jiraticketcreator.sh");
    }
    // Drops the shell's complaint about a missing sender.
    const RunResult r = run(shellQuote(kSubmitgate) + " 2>/dev/null");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(exists("ran"), c.senderRan);
  }
}

}  // namespace
