// What the day asks of its peers before anything else: that the directory takes the configured
// bind and holds LDAP_SEARCH_BASE, and that the tracker takes the credentials and holds the
// project. Every look ends in a Verdict: all is well; a setting is wrong (78: no run gets
// through until it is mended); or a peer is down or failing (1: the next run may find it back).
// Either way the day stops before anything is fetched, scanned or sent, and the next run does it
// again.
//
// The judging is pure, over what the peer answered (ldapsearch's exit status and output, the
// tracker's last answer to a call), so that tables of cases cover every kind of answer
// (peer_check_test.cpp). The checks around it ask the real peers: ldapsearch as ldap.sh starts
// it, its statuses read as ledger close reads those of ldap.sh (common/ldap_search.h), the
// tracker through the sender's client and its one retry policy
// (tickets/sender/retry.h), each within the bounds the day keeps (LDAPNETWORK_TIMEOUT,
// LDAPTIMEOUT; JIRA_CONNECT_TIMEOUT, JIRA_MAX_TIME, JIRA_RETRIES, JIRA_RETRY_DELAY).
#pragma once

#include <string>
#include <vector>

#include "exit_status.h"
#include "ldap_search.h"
#include "retry.h"
#include "sender_settings.h"
#include "tracker.h"

inline constexpr int kPeersFine = exit_status::kOk;
inline constexpr int kPeerDown = exit_status::kFailed;
inline constexpr int kWrongSetting = exit_status::kConfig;

struct Verdict {
  int status = kPeersFine;
  std::string cause;              // what is wrong, naming the settings involved
  std::string fix;                // what to do about it
  std::vector<std::string> said;  // the peer's own words (ldapsearch's messages, the answers)
  std::string found;              // when all is well: what was found
};

// ---- the directory -----------------------------------------------------------------------------

// The search that looks at LDAP_SEARCH_BASE itself (scope base, no attributes), bound as
// configured, for /bin/sh; its messages go to standard output as well.
std::string baseSearchCommand(const DirectoryCheck& d);

// Judges that search by ldapsearch's exit status (ldapsearchMeaning) and output: the base must
// come back as an entry. `said` gets ldapsearch's messages (its result, matchedDN and error
// lines).
Verdict judgeBaseSearch(int exitStatus, const std::string& output, const DirectoryCheck& d);

// The bind password's file (secret_file.h), then the search, judged.
Verdict checkDirectory(const DirectoryCheck& d);

// ---- the tracker -------------------------------------------------------------------------------

struct TrackerCheck {
  std::string base;         // JIRA_BASE_URL as shown: no user name or password
  std::string credentials;  // how they are given: "JIRA_AUTH=bearer, the token from ..."
  std::string credentialsFix;
  std::string project;  // JIRA_PROJECT_KEY
};

// The description of the sender's settings that the messages use; `tokenFile` is
// JIRA_TOKEN_FILE (empty when the secret is JIRA_TOKEN).
TrackerCheck trackerCheck(const SenderSettings& s, const std::string& tokenFile);

// The two calls, which change nothing on the tracker: GET kMyselfPath, and GET
// projectPath(KEY) (tracker.h).
extern const char kMyselfPath[];  // /rest/api/2/myself

// Judges the last answer to GET /rest/api/2/myself after `attempts` attempts (a final one, or
// the one after which the retry policy gave up): the account, into *account, when the tracker
// took the credentials.
Verdict judgeMyself(const HttpResult& last, int attempts, const TrackerCheck& t,
                    std::string* account);

// Judges the last answer to GET /rest/api/2/project/KEY, asked as `account`.
Verdict judgeProject(const HttpResult& last, int attempts, const TrackerCheck& t,
                     const std::string& account);

// Both calls through the retry policy, the second once the first is well; each failed attempt
// goes into the verdict's `said`.
Verdict checkTracker(TrackerClient* client, const RetryPolicy& policy, const TrackerCheck& t);
