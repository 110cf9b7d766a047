// What a person's decision in the tracker makes of a ticket: the triage of a resolution, and
// each ticket's standing from what was read back and what defects.db knows, as tables.
#include "ticket_standing.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kDefault = {"Won't Fix", "Won't Do", "Not a Bug", "False Positive",
                                           "Duplicate"};

TEST(TicketStanding, AResolutionTriagesWhenTheSettingNamesItInAnyCase) {
  const struct {
    const char* resolution;
    std::vector<std::string> names;
    const char* triage;
  } cases[] = {
      {"Won't Fix", kDefault, "Won't Fix"},
      {"won't fix", kDefault, "won't fix"},  // as the tracker names it
      {"FALSE POSITIVE", kDefault, "FALSE POSITIVE"},
      {"Done", kDefault, ""},
      {"Fixed", kDefault, ""},
      {"Won't Fix ", kDefault, ""},  // another name
      {"", kDefault, ""},            // unresolved, or reopened
      {"Obsolete", {"Obsolete"}, "Obsolete"},
      {"Won't Fix", {"Obsolete"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    EXPECT_EQ(triageOf(c.resolution, c.names), c.triage);
  }
}

TEST(TicketStanding, FromWhatWasReadAndWhatTheDatabaseKnows) {
  const auto facts = [](bool read, const char* category, const char* resolution, const char* triage,
                        bool found, bool pipeline) {
    TicketFacts f;
    f.read = read;
    f.category = category;
    f.resolution = resolution;
    f.triage = triage;
    f.defectFound = found;
    f.pipelineClosed = pipeline;
    return f;
  };
  const struct {
    const char* what;
    TicketFacts facts;
    Standing standing;
  } cases[] = {
      {"never read", facts(false, "", "", "", true, false), Standing::kUnread},
      {"open", facts(true, "new", "", "", true, false), Standing::kOpen},
      {"in progress", facts(true, "indeterminate", "", "", true, false), Standing::kOpen},
      {"won't fix, still found", facts(true, "done", "Won't Fix", "Won't Fix", true, false),
       Standing::kTriaged},
      {"won't fix, its defect gone", facts(true, "done", "Won't Fix", "Won't Fix", false, false),
       Standing::kTriaged},
      // A workflow that leaves the resolved issue in a status of another category.
      {"resolved in an open status", facts(true, "new", "Not a Bug", "Not a Bug", true, false),
       Standing::kTriaged},
      {"a person's Done while found", facts(true, "done", "Done", "", true, false),
       Standing::kClosedStillFound},
      {"done without a resolution", facts(true, "done", "", "", true, false),
       Standing::kClosedStillFound},
      {"resolved in an open status, not a triage", facts(true, "new", "Fixed", "", true, false),
       Standing::kClosedStillFound},
      {"a person's Done, its defect gone", facts(true, "done", "Done", "", false, false),
       Standing::kClosed},
      // The pipeline resolved it at the fix and the defect came back: the reopen path.
      {"the pipeline's own Done, back", facts(true, "done", "Done", "", true, true),
       Standing::kClosed},
      {"the pipeline's own Done", facts(true, "done", "Done", "", false, true), Standing::kClosed},
      {"reopened by a person", facts(true, "new", "", "", true, true), Standing::kOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ticketStanding(c.facts), c.standing);
  }
  EXPECT_STREQ(standingMark(Standing::kTriaged), "triaged");
  EXPECT_STREQ(standingMark(Standing::kClosedStillFound), "closed, still found");
  EXPECT_STREQ(standingMark(Standing::kOpen), "");
}

}  // namespace
