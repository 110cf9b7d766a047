#include "sender_settings.h"

#include <cstdlib>
#include <fstream>

#include "secret_file.h"
#include "settings.h"

namespace {

bool refuse(std::string* err, const std::string& why) {
  *err = why;
  return false;
}

// A whole number that loadSettings() already checked against its range.
int number(const char* name) { return std::atoi(settingValue(name).c_str()); }

// The first line of the file, without its line end; the file passed secretFileUsable().
bool readTokenFile(const std::string& path, std::string* secret) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, *secret);
  if (in.bad()) return false;
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  return true;
}

}  // namespace

// loadSettings() has checked the form of every value; what is left here is what only the
// sender needs: which settings must be there, and the token file.
bool readSenderSettings(SenderSettings* s, std::string* err) {
  s->batchSize = number("JIRA_BATCH_SIZE");
  s->connectTimeout = number("JIRA_CONNECT_TIMEOUT");
  s->maxTime = number("JIRA_MAX_TIME");
  s->retries = number("JIRA_RETRIES");
  s->retryDelay = number("JIRA_RETRY_DELAY");
  s->indexLag = number("JIRA_INDEX_LAG");
  s->outboxOnly = settingValue("JIRA_OUTBOX_ONLY") == "1";
  s->projectKey = settingValue("JIRA_PROJECT_KEY");
  const std::string onFixed = settingValue("JIRA_ON_FIXED");
  s->onFixed = onFixed == "resolve"   ? SenderSettings::OnFixed::kResolve
               : onFixed == "comment" ? SenderSettings::OnFixed::kComment
                                      : SenderSettings::OnFixed::kOff;
  s->resolveTransition = settingValue("JIRA_RESOLVE_TRANSITION");
  s->reopenTransition = settingValue("JIRA_REOPEN_TRANSITION");
  s->stillOpenComment = settingValue("JIRA_ON_STILL_OPEN") == "comment";
  std::string ignored;
  jiraTriageResolutions(&s->triageResolutions, &ignored);  // checked by loadSettings() already
  repoWebBase(&s->webBase, &ignored);                      // checked by loadSettings() already
  s->linkCommit = settingValue("LINK_REVISION") == "commit";

  std::string base = settingValue("JIRA_BASE_URL");
  if (base.empty())
    return refuse(
        err, "JIRA_BASE_URL is not set (the tracker's address, e.g. https://jira.example.com)");
  while (!base.empty() && base.back() == '/') base.pop_back();
  s->baseUrl = base;

  s->basic = settingValue("JIRA_AUTH") == "basic";
  if (s->basic) {
    s->user = settingValue("JIRA_USER");
    if (s->user.empty()) return refuse(err, "JIRA_USER is not set (needed for JIRA_AUTH=basic)");
  }

  const std::string tokenFile = settingValue("JIRA_TOKEN_FILE");
  if (!tokenFile.empty()) {
    std::string cause, fix;
    if (!secretFileUsable("JIRA_TOKEN_FILE", tokenFile, &cause, &fix))
      return refuse(err, cause + "; " + fix);
    if (!readTokenFile(tokenFile, &s->secret))
      return refuse(err, "JIRA_TOKEN_FILE: cannot read '" + tokenFile + "'");
  } else if (!settingValue("JIRA_TOKEN").empty()) {
    s->secret = settingValue("JIRA_TOKEN");
  } else {
    return refuse(err, "no secret: set JIRA_TOKEN_FILE (a file holding the token) or JIRA_TOKEN");
  }
  // Nothing this process starts has any business with it.
  unsetenv("JIRA_TOKEN");
  if (s->secret.empty()) return refuse(err, "the token is empty");
  for (unsigned char c : s->secret)
    if (c < 0x20 || c == 0x7f) return refuse(err, "the token must not hold control characters");
  return true;
}
