// jiraticketcreator: the ticket sender. Posts jj.txt from the working directory to the
// tracker's bulk creation call, POST {JIRA_BASE_URL}/rest/api/2/issue/bulk, in chunks, each
// issue labelled with the identity of its defect, and keeps what happened in defects.db and the
// working directory (sender.h). Then it reads back the state of every ticket of the pipeline's on
// the tracker (ticket_states.h: what a person decided there), and, with JIRA_ON_FIXED, what
// became of earlier tickets: a comment (and a transition) for a fixed defect's ticket and for one
// whose defect came back, none for a triaged one; with JIRA_ON_STILL_OPEN=comment, a comment for
// a ticket closed while its defect is still found (lifecycle.h). No arguments.
// Exit status (common/exit_status.h): 0 when every issue is created (now or before) and
// recorded, the tickets' states were read back (with a tracker configured), and every ticket
// update is done (or refused by the workflow, or its ticket gone); 1 when some are not (rejected,
// kept in outbox/ — also all of them when the tracker's settings are unusable — or on no record;
// the states not read; updates waiting for the next run, or not recorded), and also when nothing
// could be done because jj.txt or defects.db is unusable; 75 when another run holds the working
// directory (common/run_lock.h: the daily run that started it passes its lock on), or another
// sender held the outbox for too long; 78 when a setting is refused. Only a run that got to its
// end leaves the status file (jiraticketcreator.status); after 75, 78 or "nothing sent" nothing
// is sent or kept.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "curl_client.h"
#include "database.h"
#include "exit_status.h"
#include "file_io.h"
#include "lifecycle.h"
#include "payload.h"
#include "run_lock.h"
#include "sender.h"
#include "sender_settings.h"
#include "settings.h"
#include "shown_text.h"
#include "sqlite.h"
#include "ticket_states.h"

namespace {

int unusable(const std::string& why, int status = exit_status::kFailed) {
  std::cerr << "jiraticketcreator: " << why << std::endl;
  return status;
}

std::string workingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

}  // namespace

int main() {
  std::string err;
  if (!loadSettings(&err)) return unusable(err, exit_status::kConfig);
  switch (takeRunLock(&err)) {
    case RunLock::kHeld:
      break;
    case RunLock::kBusy:
      return unusable(err + "; nothing sent", exit_status::kBusy);
    case RunLock::kFailed:
      return unusable(err + "; nothing sent");
  }
  umask(077);
  const bool outboxOnly = settingValue("JIRA_OUTBOX_ONLY") == "1";

  std::vector<Issue> issues;
  if (!outboxOnly) {
    std::string text;
    if (!readFile(kPayloadFile, &text))
      return unusable(std::string(kPayloadFile) + " not found in " + workingDirectory() +
                      "; nothing sent");
    switch (readBody(text, &issues)) {
      case BodyCheck::kBad:
        return unusable(std::string(kPayloadFile) +
                        " is not valid JSON of the form {\"issueUpdates\":[...]}; nothing sent");
      case BodyCheck::kNoId:
        return unusable(std::string(kPayloadFile) +
                        " holds an issue without an ||ID|| row in its description; nothing sent");
      case BodyCheck::kOk:
        if (issues.empty())
          return unusable(std::string(kPayloadFile) + " holds no issues; nothing sent");
    }
  }

  // One sender at a time on the outbox and the tickets.
  bool busy = false;
  if (!lockOutbox(
          kOutboxLockWait,
          [] {
            std::cout << "jiraticketcreator: another sender is at work on " << kOutboxDir << "/ ("
                      << kOutboxLock << " is locked); waiting up to " << kOutboxLockWait
                      << " s for it to finish" << std::endl;
          },
          &err, &busy))
    return unusable(err + "; nothing sent (run it again once the other sender has finished)",
                    busy ? exit_status::kBusy : exit_status::kFailed);
  sqlite::Database db;
  if (!openDatabase(&db, &err)) {
    DatabaseTrouble trouble;
    if (!databaseTrouble(db, err, &trouble)) return unusable(err + "; nothing sent");
    return unusable(trouble.cause + "; nothing sent\njiraticketcreator: fix: " + trouble.fix);
  }

  // A setting the tracker needs that is missing (the address, the token) keeps the issues in
  // the outbox, with their labels: nothing of the day is lost, and they go out once it is set.
  SenderSettings settings;
  std::string refused;
  bool usable = readSenderSettings(&settings, &refused);
  bool curlReady = false;
  if (usable) {
    curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curlReady) {
      usable = false;
      refused = "cannot set up libcurl";
    }
  }
  CurlClient tracker(settings);
  Sender sender(settings, usable ? &tracker : nullptr, db, std::cout);
  if (!usable) {
    std::cerr << "jiraticketcreator: " << refused << "; nothing is sent, the issues wait in "
              << kOutboxDir << "/" << std::endl;
    sender.refuseTracker(refused);
  }
  if (!sender.start(&err)) return unusable(err + "; nothing sent");
  if (!outboxOnly && !sender.identify(&issues, &err)) return unusable(err + "; nothing sent");

  // What an earlier run could not deliver goes first; then, once the day's own tickets are
  // there, what a person decided on the tickets, and by it what became of earlier tickets
  // (JIRA_ON_FIXED, JIRA_ON_STILL_OPEN). Without the states read, the updates wait.
  sender.sendOutbox();
  if (!outboxOnly) sender.sendPayload(issues);
  TicketStates states(settings, usable ? &tracker : nullptr, db, std::cout, std::cerr);
  states.readBack(sender.down());
  TicketUpdater updater(settings, usable ? &tracker : nullptr, db, std::cout);
  updater.derive();
  updater.send(!sender.down().empty() ? sender.down()
               : states.failure().empty()
                   ? ""
                   : "the tickets' states were not read back (" + states.failure() + ")");
  sender.summarise();
  updater.summarise();
  // Why what waits was not delivered: the tracker's answer (an HTTP status and its message, curl's
  // "Failed to connect"), a record that could not be written. On standard error, for the
  // terminal where the sending failed (a read-back that failed has said why already).
  if (!sender.down().empty())
    std::cerr << "jiraticketcreator: not delivered: " << withControlsEscaped(sender.down())
              << std::endl;
  if (!updater.down().empty() && updater.down() != sender.down())
    std::cerr << "jiraticketcreator: ticket updates not delivered: "
              << withControlsEscaped(updater.down()) << std::endl;
  const bool statesUnread = !states.failure().empty();
  const bool written = sender.writeStatus(updater.counts(), states.read(), statesUnread, &err);
  if (!written) std::cerr << "jiraticketcreator: cannot write " << err << std::endl;
  if (curlReady) curl_global_cleanup();
  const UpdateCounts& updates = updater.counts();
  return written && sender.delivered() && !statesUnread && updates.kept == 0 &&
                 updates.unrecorded == 0
             ? exit_status::kOk
             : exit_status::kFailed;
}
