// The ticket sender's work: what earlier runs kept in outbox/ first, then the day's issues,
// in chunks to the tracker's bulk call, keeping in the working directory what happened:
//   defects.db, tickets  one row per ticket of a defect's incarnation (or per issue without
//                        identity), through its states: 'sending' before the request goes out,
//                        then 'created', 'rejected', 'unclear' or 'kept'
//   jira_created.tsv     one line per created issue (ticket_record.h), as before the database
//   outbox/*.json        chunks not delivered (a settings error, the tracker down, 401/403, no
//                        clear answer after the retries), with their labels; sent first by the
//                        next run
//   outbox/rejected/     elements the tracker refused, with its messages, for a person to look
//                        at; a corrected file moved back into outbox/ is sent again
//   jiraticketcreator.status   the outcome for the day's end (writeStatus; common/status_file.h)
// A defect that has a ticket never gets a second: before a chunk of issues with identities
// goes out, the tracker is searched for their labels (also after an answer that did not come
// back whole, once the search index can have caught up), and what is found is recorded, not
// sent. A search answer that cannot be trusted (it does not page as asked, its issues lack the
// labels asked for) is never taken for "not there": the chunk is kept. Issues without identity
// (no day in progress: the sender run by hand) go by the old rule: never again once their
// fingerprint is recorded.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "database.h"
#include "lifecycle.h"
#include "payload.h"
#include "retry.h"
#include "sender_settings.h"
#include "sqlite.h"
#include "ticket_record.h"
#include "tracker.h"

extern const char kPayloadFile[];  // jj.txt
extern const char kOutboxDir[];    // outbox
extern const char kRejectedDir[];  // outbox/rejected
extern const char kOutboxLock[];   // outbox/.lock

// How long a second sender waits for the one that holds the outbox.
constexpr int kOutboxLockWait = 600;  // seconds

// Takes the sender's own lock, flock on outbox/.lock (made with outbox/ when missing), held
// until the process ends; nothing the sender starts inherits it. When another sender holds it,
// `waiting` is called once and the lock is waited for up to `seconds`. False with *err when it
// is not got; *busy (when given) tells whether another sender held it all that time.
bool lockOutbox(int seconds, const std::function<void()>& waiting, std::string* err,
                bool* busy = nullptr);

struct SendCounts {
  int created = 0;     // created by a request of this run (its answer, or found by label)
  int known = 0;       // had a ticket already (database, record, or found by label): not sent
  int rejected = 0;    // refused by the tracker (or unreadable outbox files)
  int kept = 0;        // in an outbox file, waiting for the next run
  int unrecorded = 0;  // on no record: created, but defects.db or jira_created.tsv could not
                       // take it; or neither delivered nor written to an outbox file
  int quiet = 0;       // the day's issues not sent: their defects came with an analyzer change
                       // on lines no commit touched (ANALYZER_CHANGE=quiet)
};

class Sender {
 public:
  // Messages go to `out`, one line each: "created ID KEY", "found ID KEY" (a ticket the search
  // found under the issue's label), "failed ID: why", and notes starting with
  // "jiraticketcreator: ". `tracker` may be null when refuseTracker() is called.
  Sender(const SenderSettings& settings, TrackerClient* tracker, sqlite::Database& db,
         std::ostream& out);

  // No request goes out in this run (a settings error): every issue not created before is
  // kept in outbox/.
  void refuseTracker(const std::string& why);

  // Reads jira_created.tsv, turns tickets a dead sender left 'sending' into 'unclear', finds
  // the day in progress. False with *err when defects.db cannot be used.
  bool start(std::string* err);
  // Gives the day's issues (jj.txt, in order) the identities of the pending scan's new defects,
  // and takes out those whose defect gets no ticket (SendCounts::quiet).
  bool identify(std::vector<Issue>* issues, std::string* err);
  // Sends every outbox/*.json; what is still not delivered stays in its file.
  void sendOutbox();
  // Sends the day's issues; what is not delivered goes into new outbox files.
  void sendPayload(const std::vector<Issue>& issues);
  // Prints the closing count line (and why nothing more was delivered).
  void summarise();
  // Writes jiraticketcreator.status (common/status_file.h) whole: the counts of SendCounts, of
  // the ticket updates (UpdateCounts) and of the read-back (`statesRead`, and whether it was
  // due and failed). It exists only after a run that got this far.
  bool writeStatus(const UpdateCounts& updates, int statesRead, bool statesUnread,
                   std::string* err) const;

  const SendCounts& counts() const { return counts_; }
  // Every issue is created, now or before, and recorded.
  bool delivered() const {
    return counts_.rejected == 0 && counts_.kept == 0 && counts_.unrecorded == 0;
  }
  // Why no more requests went out in this run; empty when nothing stopped them.
  const std::string& down() const { return trackerDown_; }

  // Tests shorten the waits between attempts and for the search index, and keep the time.
  void setSleep(std::function<void(std::chrono::seconds)> sleep) {
    exchange_.setSleep(std::move(sleep));
  }
  void setClock(std::function<std::time_t()> clock) { exchange_.setClock(std::move(clock)); }

 private:
  // What this run knows of one issue (by identity, or by fingerprint without one).
  struct Track {
    bool loaded = false;      // what defects.db knows of it has been read
    Ticket row;               // its tickets row; id 0 until it has one
    bool requested = false;   // a request of this run carried it
    std::time_t unclear = 0;  // when the last request with an unclear outcome went out
    bool unrecorded = false;  // counted in SendCounts::unrecorded
  };

  std::string trackKey(const Issue& issue) const;
  bool known(const Issue& issue, bool* has);
  std::vector<Issue> sendIssues(const std::vector<Issue>& issues);
  void sendChunk(std::vector<Issue> chunk, std::vector<Issue>* pending);
  bool lookUp(std::vector<Issue>* chunk);
  bool search(const std::vector<std::string>& projects, const std::vector<std::string>& identities,
              std::map<std::string, std::vector<std::string>>* found);
  bool ask(const HttpRequest& request, HttpResult* result);
  void answered(const std::vector<Issue>& chunk, const HttpResult& result,
                std::vector<Issue>* pending);
  // An attempt at the chunk without a final answer: true when the chunk (what is left of it)
  // goes again.
  bool unanswered(const Failure& failure, std::vector<Issue>* chunk, std::vector<Issue>* pending);
  bool record(const std::vector<Issue>& issues, const std::function<void(Ticket&, int)>& change,
              std::string* err);
  void addToRecordFile(const std::vector<Issue>& issues, const std::vector<std::string>& keys,
                       const std::string& when);
  void unrecorded(const Issue& issue);
  void keep(const std::vector<Issue>& chunk, std::vector<Issue>* pending);
  void writeRejected(const std::vector<Issue>& chunk, const std::vector<ElementOutcome>& rows,
                     long status);
  std::string newName(const std::string& dir);
  void note(const std::string& text);

  const SenderSettings& settings_;
  RetryingExchange exchange_;  // every request to the tracker
  sqlite::Database& db_;
  std::ostream& out_;
  TicketRecord record_;
  std::int64_t scanId_ = 0;  // the day in progress (pending scan), 0 when none
  // The day's new defects that came back and take up a fixed incarnation's ticket (ledger
  // record): identity -> that incarnation's defects row.
  std::map<std::string, std::int64_t> comeBack_;
  std::set<std::string> queued_;  // track keys placed in a chunk in this run
  std::map<std::string, Track> tracks_;
  SendCounts counts_;
  std::string trackerDown_;  // why sending more in this run is pointless
  int seq_ = 0;
};
