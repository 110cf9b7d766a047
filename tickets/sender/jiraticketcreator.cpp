// jiraticketcreator: the ticket sender. Posts jj.txt from the working directory to the
// tracker's bulk creation call, POST {JIRA_BASE_URL}/rest/api/2/issue/bulk, in chunks, each
// issue labelled with the identity of its defect, and keeps what happened in defects.db and the
// working directory (sender.h). Then, with JIRA_ON_FIXED, what became of earlier tickets: a
// comment (and a transition) for a fixed defect's ticket and for one whose defect came back
// (lifecycle.h). No arguments.
// Exit status: 0 when every issue is created (now or before) and recorded, and every ticket
// update is done (or refused by the workflow, or its ticket gone); 1 when some are not
// (rejected, kept in outbox/ — also all of them when the tracker's settings are unusable — or
// on no record; updates waiting for the next run, or not recorded); 2 when nothing was done: a
// setting refused, jj.txt or defects.db unusable, or the outbox held by another sender for too
// long (then nothing is sent or kept, and there is no status file).
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "curl_client.h"
#include "database.h"
#include "file_io.h"
#include "lifecycle.h"
#include "payload.h"
#include "sender.h"
#include "sender_settings.h"
#include "settings.h"
#include "sqlite.h"

namespace {

int unusable(const std::string& why) {
  std::cerr << "jiraticketcreator: " << why << std::endl;
  return 2;
}

std::string workingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

}  // namespace

int main() {
  std::string err;
  if (!loadSettings(&err)) return unusable(err);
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
  if (!lockOutbox(
          kOutboxLockWait,
          [] {
            std::cout << "jiraticketcreator: another sender is at work on " << kOutboxDir << "/ ("
                      << kOutboxLock << " is locked); waiting up to " << kOutboxLockWait
                      << " s for it to finish" << std::endl;
          },
          &err))
    return unusable(err + "; nothing sent (run it again once the other sender has finished)");
  sqlite::Database db;
  if (!openDatabase(&db, &err)) return unusable(err + "; nothing sent");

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

  // What an earlier run could not deliver goes first; then what became of earlier tickets
  // (JIRA_ON_FIXED), once the day's own tickets are there.
  sender.sendOutbox();
  if (!outboxOnly) sender.sendPayload(issues);
  TicketUpdater updater(settings, usable ? &tracker : nullptr, db, std::cout);
  updater.derive();
  updater.send(sender.down());
  sender.summarise();
  updater.summarise();
  const bool written = sender.writeStatus(updater.counts(), &err);
  if (!written) std::cerr << "jiraticketcreator: cannot write " << err << std::endl;
  if (curlReady) curl_global_cleanup();
  const UpdateCounts& updates = updater.counts();
  return written && sender.delivered() && updates.kept == 0 && updates.unrecorded == 0 ? 0 : 1;
}
