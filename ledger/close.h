// The day's end (ledger close): whether the day counts, whether the run failed, and what the
// runner says about it. The decision and every word of it are pure functions of the facts
// (dayVerdict, summaryLine), which closeDay gathers: what the runner alone knows (its
// arguments), what the sender and accountmap left (their status files, outbox/), the settings,
// and the day's scan in defects.db. closeDay then applies the verdict (ledger commit, or the
// cause recorded with the scan) and prints.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sqlite.h"
#include "status_file.h"

// What the runner alone knows of the run, as it hands it to ledger close.
struct RunFacts {
  bool begun = false;    // --begun: ledger begin made the day's scan in this run
  std::string fetched;   // --fetched=COMMIT: the commit the checkout sync left teskal/ at
  bool stopped = false;  // --stopped=CAUSE: the run stopped early, for this cause
  std::string cause;
  bool gateRan = false;       // --gate=STATUS: submitgate ended with this exit status
  bool gateTimedOut = false;  // --gate=timeout: it ran longer than STEP_TIMEOUT
  int gateStatus = 0;
  bool senderRun = false;  // --sender-run: after submitgate, the runner started the sender
                           // itself (for what waits in outbox/, or for the ticket updates)
  int rejectedBefore = 0;  // --rejected-before=N: files in outbox/rejected/ before the sending
  std::vector<std::string> said;  // --said=FILE: the runner's lines on what the sender said on
                                  // standard error, with the fix, for where the sending failed
};

// The day's scan, the newest in defects.db (when the day was begun).
struct DayScan {
  bool recorded = false;  // ledger record stored it (state pending or committed)
  bool committed = false;
  std::string commit;                 // the commit scanned
  std::string defects, fresh, fixed;  // its counts; empty when not known
  bool baseline = false;
  std::string analyzerChange;  // why its analyzer is not the last committed scan's; empty: same
  int quietNew = 0;    // new defects that came with it on lines no commit touched: no ticket
  int quietFixed = 0;  // fixed ones gone with it from such lines: no fix comment
};

struct DayFacts {
  RunFacts run;
  // The working directory.
  bool senderKnown = false;  // jiraticketcreator.status read whole
  SenderStatus sender;
  bool accountsKnown = false;  // accountmap.status read whole (only once the day was begun)
  AccountStatus accounts;
  int outboxChunks = 0;  // outbox/*.json
  int rejectedNow = 0;   // files in outbox/rejected/
  // The settings.
  bool ticketUpdates = false;  // JIRA_ON_FIXED is not off, or JIRA_ON_STILL_OPEN is comment
  std::string defaultAssignee;
  // defects.db.
  DayScan scan;
};

struct Verdict {
  bool counts = false;  // the day may count: ledger commit
  bool failed = false;  // the run failed, whether the day counts or not
  std::string cause;    // why the day does not count, for the scan
  // What the runner says after submitgate (and the sender it started), in order: the sending,
  // the ticket updates, and for a day that does not count, that it is not committed.
  std::vector<std::string> lines;
};

// The verdict of a run that got to its end (not stopped).
Verdict dayVerdict(const DayFacts& facts);

// The run's one summary line, "daily-run: summary: ...", of the scan as it stands now.
std::string summaryLine(const DayFacts& facts);

// Gathers the facts, applies the verdict and prints its lines to `out` (the runner says each),
// then the summary line: to `summaryFile` when given, else last to `out`. What the ledger did
// goes to `log`. With facts.stopped, only the cause (with the day's scan, when begun) and the
// summary. Returns the exit status: 0 when the day counted and nothing failed, else 1.
int closeDay(const RunFacts& run, const std::string& summaryFile, std::ostream& out,
             std::ostream& log);
