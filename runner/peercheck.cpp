// peercheck: the day's look at its peers before anything is fetched, scanned or sent (daily-run
// runs it right after ledger begin, on every day, also one without new defects): the directory
// (the bind as configured, and LDAP_SEARCH_BASE there) and the tracker (the credentials, and the
// project there). A tracker that is not configured (no JIRA_BASE_URL) is not asked: the sender
// then keeps the day's issues in outbox/, as it always has.
//
//   peercheck                        both looks; the verdict in peercheck.status
//   peercheck --ldapsearch-status N  what ldapsearch's exit status N means, for the runner when
//                                    a search of ldap.sh failed: STATUS=, CAUSE=, FIX= lines
//
// Standard output says what was found; standard error, for each peer that failed, the peer's
// own words, then "peercheck: CAUSE" and "peercheck: fix: FIX". peercheck.status (written whole,
// read by daily-run) holds STATUS=, then SAID= (the peers' words), CAUSE= and FIX= lines, one
// CAUSE and FIX for each peer that failed.
// Exit status: 0 both are well (or the tracker is not configured); 78 a setting is wrong (an
// address, a base, a bind, credentials, the project, a secret's file others may read); 1 a peer
// is down or failing (unreachable, no answer in time, 5xx); 64 wrong command line.
#include <curl/curl.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "curl_client.h"
#include "file_io.h"
#include "peer_check.h"
#include "secret_file.h"
#include "sender_settings.h"
#include "settings.h"
#include "waits.h"

namespace {

const char kStatusFile[] = "peercheck.status";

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

int explainLdapsearch(const std::string& number) {
  char* end = nullptr;
  const long status = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || status < 0 || status > 255) {
    std::cerr << "peercheck: --ldapsearch-status takes an exit status (0 to 255), got '" << number
              << "'" << std::endl;
    return 64;
  }
  DirectoryCheck d;
  if (!readSettings(&d)) return 78;
  const Verdict v = ldapsearchMeaning(static_cast<int>(status), d);
  std::cout << "STATUS=" << v.status << "\nCAUSE=" << v.cause << "\nFIX=" << v.fix << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ldapsearch-status") return explainLdapsearch(argv[2]);
  if (argc != 1) {
    std::cerr << "usage: peercheck [--ldapsearch-status N]" << std::endl;
    return 64;
  }
  DirectoryCheck directory;
  if (!readSettings(&directory)) return 78;
  // ldapsearch's waits, bounded as in the day's other searches (the runner has set them
  // already; a run by hand gets the same).
  applyOutsideBounds();

  const Verdict verdicts[] = {checkDirectory(directory), tracker()};
  int status = kPeersFine;
  std::string record;
  for (const Verdict& v : verdicts) {
    if (v.status == kPeersFine) {
      std::cout << "peercheck: " << v.found << std::endl;
      continue;
    }
    if (status != kWrongSetting) status = v.status;
    for (const std::string& line : v.said) {
      std::cerr << "  " << line << std::endl;
      record += "SAID=" + line + "\n";
    }
    std::cerr << "peercheck: " << v.cause << "\npeercheck: fix: " << v.fix << std::endl;
  }
  for (const Verdict& v : verdicts)
    if (v.status != kPeersFine) record += "CAUSE=" + v.cause + "\nFIX=" + v.fix + "\n";
  std::string err;
  if (!write(kStatusFile, "STATUS=" + std::to_string(status) + "\n" + record, &err))
    std::cerr << "peercheck: cannot write " << err << std::endl;
  return status;
}
