// The ticket sender's settings, JIRA_*, read and checked together in one place.
#pragma once

#include <string>
#include <vector>

struct SenderSettings {
  std::string baseUrl;  // JIRA_BASE_URL without slashes at the end
  bool basic = false;   // JIRA_AUTH=basic; a bearer token otherwise
  std::string user;     // JIRA_USER, for basic
  std::string secret;   // the token (or password): never printed, never written, never in argv
  int batchSize = 50;
  int connectTimeout = 10;  // seconds
  int maxTime = 120;        // seconds
  int retries = 3;
  int retryDelay = 2;  // seconds, doubled after each retry
  int indexLag = 30;   // seconds the tracker's search may lag behind creation
  bool outboxOnly = false;
  // JIRA_PROJECT_KEY: searched for an issue whose body names no project.
  std::string projectKey = "ORVEXSQ";

  // What a fixed defect does to its ticket, and a defect that comes back (JIRA_ON_FIXED).
  enum class OnFixed { kOff, kComment, kResolve };
  OnFixed onFixed = OnFixed::kOff;
  std::string resolveTransition = "Done";   // JIRA_RESOLVE_TRANSITION
  std::string reopenTransition = "Reopen";  // JIRA_REOPEN_TRANSITION
  // JIRA_TRIAGE_RESOLUTIONS: the resolutions that triage a ticket's defect (ticket_standing.h).
  std::vector<std::string> triageResolutions;
  bool stillOpenComment = false;  // JIRA_ON_STILL_OPEN=comment
  std::string webBase;            // REPO_WEB_BASE, for the comments' commit links
  bool linkCommit = false;        // LINK_REVISION=commit: the comments link the commit
};

// Reads every JIRA_* setting through settingValue() and the secret from JIRA_TOKEN_FILE (a file
// that group or others may read is refused: secret_file.h) or JIRA_TOKEN (which is then dropped
// from the environment). False with *err naming the setting and what it must be when one is
// unusable; the numbers, outboxOnly, the project and the ticket updates' settings (the triage's
// among them) are read even then, so that the issues can still be kept in the outbox in chunks of
// the right size and the day's updates recorded for a later run.
bool readSenderSettings(SenderSettings* s, std::string* err);
