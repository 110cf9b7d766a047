#include "sender_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "settings.h"

namespace {

bool refuse(std::string* err, const std::string& why) {
  *err = why;
  return false;
}

bool hasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool wholeNumber(const char* name, int least, int most, int* value, std::string* err) {
  const std::string v = settingValue(name);
  if (v.empty()) return true;  // the built-in default stays
  bool digits = v.size() <= 9;
  for (unsigned char c : v) digits = digits && c >= '0' && c <= '9';
  const int n = digits ? std::atoi(v.c_str()) : -1;
  if (n < least || n > most)
    return refuse(err, std::string(name) + " must be a whole number from " + std::to_string(least) +
                           " to " + std::to_string(most) + ", got '" + v + "'");
  *value = n;
  return true;
}

// The address goes into request URLs only; what it must not hold is what would make it
// ambiguous there or in a log line.
bool usableBaseUrl(const std::string& v) {
  const std::size_t scheme = v.rfind("https://", 0) == 0 ? 8 : v.rfind("http://", 0) == 0 ? 7 : 0;
  if (scheme == 0 || v.size() == scheme) return false;
  for (unsigned char c : v)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\')
      return false;
  return true;
}

// The first line of the file, without its line end.
bool readTokenFile(const std::string& path, std::string* secret) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, *secret);
  if (in.bad()) return false;
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  return true;
}

}  // namespace

bool readSenderSettings(SenderSettings* s, std::string* err) {
  std::string base = settingValue("JIRA_BASE_URL");
  if (base.empty())
    return refuse(
        err, "JIRA_BASE_URL is not set (the tracker's address, e.g. https://jira.example.com)");
  if (!usableBaseUrl(base))
    return refuse(err,
                  "JIRA_BASE_URL must be an http:// or https:// address without spaces or quotes, "
                  "got '" +
                      base + "'");
  while (!base.empty() && base.back() == '/') base.pop_back();
  s->baseUrl = base;

  const std::string auth = settingValue("JIRA_AUTH");
  if (!auth.empty() && auth != "bearer" && auth != "basic")
    return refuse(err, "JIRA_AUTH must be bearer or basic, got '" + auth + "'");
  s->basic = auth == "basic";
  if (s->basic) {
    s->user = settingValue("JIRA_USER");
    if (s->user.empty()) return refuse(err, "JIRA_USER is not set (needed for JIRA_AUTH=basic)");
    if (s->user.find(':') != std::string::npos || hasControl(s->user))
      return refuse(err, "JIRA_USER must not hold a colon or control characters");
  }

  const std::string tokenFile = settingValue("JIRA_TOKEN_FILE");
  if (!tokenFile.empty()) {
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
  if (hasControl(s->secret)) return refuse(err, "the token must not hold control characters");

  if (!wholeNumber("JIRA_BATCH_SIZE", 1, 50, &s->batchSize, err) ||
      !wholeNumber("JIRA_CONNECT_TIMEOUT", 1, 600, &s->connectTimeout, err) ||
      !wholeNumber("JIRA_MAX_TIME", 1, 3600, &s->maxTime, err) ||
      !wholeNumber("JIRA_RETRIES", 0, 10, &s->retries, err) ||
      !wholeNumber("JIRA_RETRY_DELAY", 0, 600, &s->retryDelay, err))
    return false;

  const std::string outboxOnly = settingValue("JIRA_OUTBOX_ONLY");
  if (!outboxOnly.empty() && outboxOnly != "0" && outboxOnly != "1")
    return refuse(err, "JIRA_OUTBOX_ONLY must be 1 or unset, got '" + outboxOnly + "'");
  s->outboxOnly = outboxOnly == "1";
  return true;
}
