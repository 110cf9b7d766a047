// The ticket sender's work: what earlier runs kept in outbox/ first, then the day's issues,
// in chunks to the tracker's bulk call, keeping in the working directory what happened:
//   jira_created.tsv    one line per created issue (ticket_record.h)
//   outbox/*.json       chunks not delivered (tracker down, 5xx after the retries, 401/403,
//                       no complete answer); sent first by the next run
//   outbox/rejected/    elements the tracker refused, with its messages, for a person to look
//                       at; a corrected file moved back into outbox/ is sent again
//   jiraticketcreator.status   the outcome for the runner (writeStatus)
// An issue is never sent twice in one run, and never again once it is in the record.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "payload.h"
#include "sender_settings.h"
#include "ticket_record.h"
#include "tracker.h"

extern const char kPayloadFile[];  // jj.txt
extern const char kRecordFile[];   // jira_created.tsv
extern const char kOutboxDir[];    // outbox
extern const char kRejectedDir[];  // outbox/rejected
extern const char kStatusFile[];   // jiraticketcreator.status

struct SendCounts {
  int created = 0;     // created in this run
  int known = 0;       // in the record already: not sent
  int rejected = 0;    // refused by the tracker (or unreadable outbox files)
  int kept = 0;        // waiting in outbox/ for the next run
  int unrecorded = 0;  // created, but the record could not be written
};

class Sender {
 public:
  // Messages go to `out`, one line each: "created ID KEY", "failed ID: why", and notes
  // starting with "jiraticketcreator: ".
  Sender(const SenderSettings& settings, TrackerClient* tracker, std::ostream& out);

  // Reads jira_created.tsv.
  void loadRecord();
  // Sends every outbox/*.json; what is still not delivered stays in its file.
  void sendOutbox();
  // Sends the day's issues; what is not delivered goes into new outbox files.
  void sendPayload(const std::vector<Issue>& issues);
  // Prints the closing count line (and why nothing more was delivered).
  void summarise();
  // Writes jiraticketcreator.status whole: one KEY=VALUE line each of
  //   CREATED, CREATED_BEFORE, REJECTED, KEPT, UNRECORDED
  // (counts, as in SendCounts). It exists only after a run that got this far.
  bool writeStatus(std::string* err) const;

  const SendCounts& counts() const { return counts_; }
  // Every issue is created, now or before, and recorded.
  bool delivered() const {
    return counts_.rejected == 0 && counts_.kept == 0 && counts_.unrecorded == 0;
  }

  // Tests shorten the waits between attempts.
  void setSleep(std::function<void(std::chrono::seconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  enum class Posted { kAnswered, kDown, kUnclear };
  Posted post(const HttpRequest& request, HttpResult* result);
  std::vector<Issue> sendIssues(const std::vector<Issue>& issues);
  void sendChunk(const std::vector<Issue>& chunk, std::vector<Issue>* pending);
  void keep(const std::vector<Issue>& chunk, std::vector<Issue>* pending);
  void writeRejected(const std::vector<Issue>& chunk, const std::vector<ElementOutcome>& rows,
                     long status);
  std::string newName(const std::string& dir);
  void note(const std::string& text);

  const SenderSettings& settings_;
  TrackerClient* tracker_;
  std::ostream& out_;
  TicketRecord record_;
  std::set<std::string> queued_;  // fingerprints placed in a chunk in this run
  SendCounts counts_;
  std::string trackerDown_;  // why sending more in this run is pointless
  int seq_ = 0;
  std::function<void(std::chrono::seconds)> sleep_;
};
