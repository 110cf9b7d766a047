// The status files: what a program leaves in the working directory for the day's end (ledger
// close, which takes them into the verdict, the words of a stop and the summary line). Each is
// written whole (write(): a temporary file renamed over it) as KEY=VALUE lines after a version
// line (VERSION=1; the sender's VERSION=2), by its one writer here, and read by its one reader
// here: the keys below are named nowhere else. A file without the version line is one written
// before the line came in (format 0, the same keys), which a working directory can hold across an
// upgrade; a newer version than these readers know is no answer, as if there were no file.
#pragma once

#include <string>
#include <vector>

extern const char kSenderStatusFile[];   // jiraticketcreator.status
extern const char kAccountStatusFile[];  // accountmap.status
extern const char kPeerStatusFile[];     // peercheck.status

// jiraticketcreator.status: how the ticket sender's run ended. Written at its end only: no file
// means that it did not get there (the runner removes the last one before it starts a sender).
struct SenderStatus {
  int created = 0;         // CREATED: created by a request of this run (its answer said so, or
                           // the search found it)
  int createdBefore = 0;   // CREATED_BEFORE: had a ticket already (recorded, or found by its
                           // label): not sent
  int rejected = 0;        // REJECTED: refused by the tracker (kept in outbox/rejected/), or an
                           // unreadable outbox file
  int kept = 0;            // KEPT: in an outbox file, waiting for the next run
  int unrecorded = 0;      // UNRECORDED: on no record: created, but defects.db or
                           // jira_created.tsv could not take it, or neither delivered nor written
                           // to an outbox file (the day must be done again)
  int updated = 0;         // UPDATED: ticket updates done in this run (a comment and a
                           // transition count two)
  int updatesKept = 0;     // UPDATES_KEPT: recorded in defects.db, waiting for the next run
  int updatesRefused = 0;  // UPDATES_REFUSED: refused by the workflow or the tracker
  int updatesGone = 0;     // UPDATES_GONE: their tickets are no longer on the tracker
  int updatesUnrecorded = 0;  // UPDATES_UNRECORDED: the day's updates could not be recorded (the
                              // day must be done again)
  int statesRead = 0;         // STATES_READ: tickets whose state the read-back recorded
  int statesUnread = 0;       // STATES_UNREAD: 1 when a tracker is configured and the read-back of
                              // the tickets' states failed (the last known ones are kept)
};

bool writeSenderStatus(const std::string& path, const SenderStatus& status, std::string* err);
// False when there is no file or it is no whole status: a count missing (format 0 has no update
// counts yet, format 1 no read-back, which read as 0), given twice or not a whole number, or a
// version it does not know.
bool readSenderStatus(const std::string& path, SenderStatus* status);

// accountmap.status: what the directory gave the day's new defects.
struct AccountStatus {
  int defects = 0;                   // DEFECTS: the defect lines of results.xml
  int unassigned = 0;                // UNASSIGNED: those without an account
  int unknownAuthors = 0;            // UNKNOWN_AUTHORS: their distinct authors
  std::vector<std::string> unknown;  // UNKNOWN, one line each: those authors that have a name
};

bool writeAccountStatus(const std::string& path, const AccountStatus& status, std::string* err);
// False when there is no file or a count is missing, given twice or not a whole number.
bool readAccountStatus(const std::string& path, AccountStatus* status);

// peercheck.status: the peers' check's verdict. Written at its end only (the runner removes the
// last one before it starts peercheck): no file means that it did not get there. What it holds
// carries no address's user name or password (secret_file.h), whatever the peers said.
struct PeerStatus {
  int status = 0;                   // STATUS: peercheck's exit status: 0 both peers are well, 78
                                    // a setting is wrong, 1 a peer is down or failing
  std::vector<std::string> said;    // SAID, one line each: the peers' own words
  std::vector<std::string> causes;  // CAUSE, for each peer that failed, in order
  std::vector<std::string> fixes;   // FIX, the fix of the cause in the same place
};

bool writePeerStatus(const std::string& path, const PeerStatus& status, std::string* err);
// False when there is no file or it is no whole verdict: STATUS missing, given twice or not a
// whole number, a CAUSE without its FIX, or a version it does not know.
bool readPeerStatus(const std::string& path, PeerStatus* status);
