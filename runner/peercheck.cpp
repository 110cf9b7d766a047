// peercheck: the day's look at its peers before anything is fetched, scanned or sent (daily-run
// runs it right after ledger begin, on every day, also one without new defects): the directory
// (the bind as configured, and LDAP_SEARCH_BASE there) and the tracker (the credentials, and the
// project there). A tracker that is not configured (no JIRA_BASE_URL) is not asked: the sender
// then keeps the day's issues in outbox/, as it always has.
//
//   peercheck
//
// Standard output says what was found; standard error, for each peer that failed, the peer's
// own words, then "peercheck: CAUSE" and "peercheck: fix: FIX". The verdict goes to
// peercheck.status (common/status_file.h: the status, the peers' words, a cause and a fix for
// each peer that failed), which ledger close reads when the runner stops the day for it. So it
// holds the working directory's lock (common/run_lock.h) while it asks: inherited from the daily
// run, or taken when it is run by hand, so that it cannot put its verdict in place of the
// run's.
// Exit status (common/exit_status.h): 0 both are well (or the tracker is not configured); 78 a
// setting is wrong (an address, a base, a bind, credentials, the project, a secret's file others
// may read); 1 a peer is down or failing (unreachable, no answer in time, 5xx), or the lock
// cannot be taken; 64 wrong command line; 75 another run, or a program started by hand, holds
// the working directory (the holders named; nothing is asked).
#include <curl/curl.h>

#include <iostream>
#include <string>

#include "curl_client.h"
#include "exit_status.h"
#include "peer_check.h"
#include "run_lock.h"
#include "secret_file.h"
#include "sender_settings.h"
#include "settings.h"
#include "shown_text.h"
#include "status_file.h"
#include "waits.h"

namespace {

// The tracker, unless JIRA_BASE_URL is unset.
Verdict tracker() {
  Verdict v;
  if (settingValue("JIRA_BASE_URL").empty()) {
    v.found =
        "the tracker is not configured (JIRA_BASE_URL is not set): not asked; the sender keeps "
        "the day's issues in outbox/";
    return v;
  }
  const std::string tokenFile = settingValue("JIRA_TOKEN_FILE");
  std::string cause, fix;
  if (!tokenFile.empty() && !secretFileUsable("JIRA_TOKEN_FILE", tokenFile, &cause, &fix)) {
    v.status = kWrongSetting;
    v.cause = cause;
    v.fix = fix;
    return v;
  }
  SenderSettings settings;
  if (!readSenderSettings(&settings, &cause)) {
    v.status = kWrongSetting;
    v.cause = "the tracker's settings are incomplete: " + cause;
    v.fix =
        "set them in pipeline.conf (JIRA_BASE_URL, JIRA_AUTH, JIRA_USER for basic, "
        "JIRA_TOKEN_FILE), or unset JIRA_BASE_URL to keep the tickets in outbox/";
    return v;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    v.status = kPeerDown;
    v.cause = "cannot set up libcurl to ask the tracker";
    v.fix = "see the log; the next run tries again";
    return v;
  }
  CurlClient client(settings);
  v = checkTracker(&client, {settings.retries, settings.retryDelay, settings.indexLag},
                   trackerCheck(settings, tokenFile));
  curl_global_cleanup();
  return v;
}

// The settings, the directory's among them; false, said on standard error, when refused.
bool readSettings(DirectoryCheck* d) {
  std::string err;
  if (loadSettings(&err) && directoryCheck(d, &err)) return true;
  std::cerr << "peercheck: " << err << std::endl;
  return false;
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::cerr << "usage: peercheck" << std::endl;
    return exit_status::kUsage;
  }
  DirectoryCheck directory;
  if (!readSettings(&directory)) return exit_status::kConfig;
  std::string err;
  switch (takeRunLock(&err)) {
    case RunLock::kHeld:
      break;
    case RunLock::kBusy:
      std::cerr << "peercheck: " << err << std::endl;
      return exit_status::kBusy;
    case RunLock::kFailed:
      std::cerr << "peercheck: " << err << std::endl;
      return exit_status::kFailed;
  }
  // ldapsearch's waits, bounded as in the day's other searches (the runner has set them
  // already; a run by hand gets the same).
  applyOutsideBounds();

  const Verdict verdicts[] = {checkDirectory(directory), tracker()};
  PeerStatus record;
  for (const Verdict& v : verdicts) {
    if (v.status == kPeersFine) {
      std::cout << "peercheck: " << v.found << std::endl;
      continue;
    }
    if (record.status != kWrongSetting) record.status = v.status;
    for (const std::string& line : v.said) {
      std::cerr << "  " << shownLine(line) << std::endl;
      record.said.push_back(line);
    }
    std::cerr << "peercheck: " << v.cause << "\npeercheck: fix: " << v.fix << std::endl;
    record.causes.push_back(v.cause);
    record.fixes.push_back(v.fix);
  }
  if (!writePeerStatus(kPeerStatusFile, record, &err))
    std::cerr << "peercheck: cannot write " << err << std::endl;
  return record.status;
}
