// The day's end (ledger close): whether the day counts, whether the run failed, and what the
// runner says about it. The decision and every word of it are pure functions of the facts
// (dayVerdict, stepStop, summaryLine), which closeDay gathers: what the runner alone knows (its
// arguments), what the sender, accountmap and peercheck left (their status files, outbox/), the
// settings, and the day's scan in defects.db. closeDay then applies the verdict (ledger commit,
// or the cause recorded with the scan) and prints.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ldap_search.h"
#include "sqlite.h"
#include "status_file.h"

// What the runner alone knows of the run, as it hands it to ledger close.
struct RunFacts {
  bool begun = false;    // --begun: ledger begin made the day's scan in this run
  std::string fetched;   // --fetched=COMMIT: the commit the checkout sync left teskal/ at
  bool stopped = false;  // --stopped=CAUSE: the run stopped early, for this cause
  std::string cause;
  // --stopped-by=STEP --step-status=N: the run stopped early because STEP failed with exit
  // status N, for a cause that the step's own verdict names (stepStop): peercheck (what it left
  // in peercheck.status) or ldap.sh (the status of its ldapsearch).
  std::string stoppedBy;
  int stepStatus = 0;
  bool gateRan = false;       // --gate=STATUS: submitgate ended with this exit status
  bool gateTimedOut = false;  // --gate=timeout: it ran longer than STEP_TIMEOUT
  int gateStatus = 0;
  bool senderRun = false;  // --sender-run: after submitgate, the runner started the sender
                           // itself (for what waits in outbox/, or for the ticket updates)
  int rejectedBefore = 0;  // --rejected-before=N: files in outbox/rejected/ before the sending
  std::vector<std::string> said;  // --said=FILE: the runner's lines on what the sender said on
                                  // standard error, with the fix, for where the sending failed
  std::string fix;  // --fix=TEXT: what to do, as the runner says it: about the cause it stopped
                    // for, or about a failed sending (the sender's fix)
};

// The day's scan, the newest in defects.db (when the day was begun).
struct DayScan {
  std::int64_t id = 0;
  std::string startedAt;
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
  bool peersKnown = false;  // peercheck.status read whole (only for a run it stopped)
  PeerStatus peers;
  int outboxChunks = 0;  // outbox/*.json
  int rejectedNow = 0;   // files in outbox/rejected/
  // The settings.
  bool ticketUpdates = false;  // JIRA_ON_FIXED is not off, or JIRA_ON_STILL_OPEN is comment
  std::string defaultAssignee;
  bool directoryKnown = false;  // the directory's settings, read (only for a run ldap.sh stopped)
  DirectoryCheck directory;
  // defects.db.
  DayScan scan;
  std::string scanError;  // why the day's scan could not be read (a full disk, ...); empty: read
};

struct Verdict {
  bool counts = false;  // the day may count: ledger commit
  bool failed = false;  // the run failed, whether the day counts or not
  std::string cause;    // why the day does not count, for the scan
  // What the runner says after submitgate (and the sender it started), in order: the sending,
  // the ticket updates, and for a day that does not count, that it is not committed.
  std::vector<std::string> lines;
  // Of a failed run, for its record (runs): what went wrong, and what to do about it.
  std::string failure, fix;
};

// The verdict of a run that got to its end (not stopped).
Verdict dayVerdict(const DayFacts& facts);

// A run that a step stopped for a cause its own verdict names (run.stoppedBy).
struct Stop {
  int status = 1;     // the run's exit status: 78 a setting is wrong, 1 a peer is down or failing
  std::string cause;  // for the scan (and with the fix for the run's record)
  std::string fix;
  // What the runner says: the peers' own words ("  | ..."), the stop, and its fix.
  std::vector<std::string> lines;
};
Stop stepStop(const DayFacts& facts);

// The run's one summary line, "daily-run: summary: ...", of the scan as it stands now; the names
// of authors without an account with their control characters escaped (shown_text.h).
std::string summaryLine(const DayFacts& facts);

// Gathers the facts, applies the verdict and prints its lines to `out` (the runner says each),
// then the summary line: to `summaryFile` when given, else last to `out`. What the ledger did
// goes to `log`, and so do the verdict's lines of a day that counted with nothing failed (a
// quiet day: the summary line is all it says). With run.stopped, only the cause (with the day's
// scan, when begun) and the summary; with run.stoppedBy, the stop's lines, its cause (likewise)
// and the summary. Either way the run is recorded (runs.h), in the transaction that commits the
// day or records its cause. A fault of defects.db (database.h: databaseTrouble) that keeps the
// day from being committed or the run from being recorded is said on `out` with its cause and
// fix, unless the run stopped for it (its fix is run.fix). Returns the exit status: 0 when the
// day counted and nothing failed; for a stop, the stop's status; else 1.
int closeDay(const RunFacts& run, const std::string& summaryFile, std::ostream& out,
             std::ostream& log);
