// jiraticketcreator: the ticket sender. Posts jj.txt from the working directory to the
// tracker's bulk creation call, POST {JIRA_BASE_URL}/rest/api/2/issue/bulk, in chunks, and
// keeps what happened in the working directory (sender.h). No arguments.
// Exit status: 0 when every issue is created (now or before), 1 when some are not, 2 when the
// settings or jj.txt are unusable (then nothing is sent).
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "command.h"
#include "curl_client.h"
#include "payload.h"
#include "sender.h"
#include "sender_settings.h"
#include "settings.h"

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
  SenderSettings settings;
  if (!readSenderSettings(&settings, &err)) return unusable(err);
  umask(077);

  std::vector<Issue> issues;
  if (!settings.outboxOnly) {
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

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return unusable("cannot set up libcurl; nothing sent");
  CurlClient tracker(settings);
  Sender sender(settings, &tracker, std::cout);
  sender.loadRecord();
  // What an earlier run could not deliver goes first.
  sender.sendOutbox();
  if (!settings.outboxOnly) sender.sendPayload(issues);
  sender.summarise();
  const bool written = sender.writeStatus(&err);
  if (!written) std::cerr << "jiraticketcreator: cannot write " << err << std::endl;
  curl_global_cleanup();
  return written && sender.delivered() ? 0 : 1;
}
