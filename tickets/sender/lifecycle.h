// What becomes of a ticket after it was created (JIRA_ON_FIXED): when its defect is fixed it
// gets one comment (fixed in which scan, at which commit, who changed the file last) and, with
// `resolve`, the resolve transition; when the defect comes back (ledger record gave it the
// fixed incarnation's identity) one comment that it is back and, with `resolve`, the reopen
// transition. A ticket a person triaged (resolved with one of JIRA_TRIAGE_RESOLUTIONS, as the
// read-back of ticket_states.h last saw it) gets none of them; one a person closed otherwise
// while the scan still finds its defect gets, with JIRA_ON_STILL_OPEN=comment, one comment
// saying so.
//
// Exactly once, like creation: every update is a row of ticket_updates (per ticket, kind and
// incarnation) recorded before any request goes out, 'sending' while one is out, then 'done',
// 'refused' (the workflow offers no such transition, or a validator says no: left alone),
// 'gone' (the issue answers 404 while the tracker shows its project: the ticket is marked gone
// and left alone; when the project answers 404 too, the account cannot see it for now, and the
// update waits like one the tracker was down for), 'unclear' (the
// request went out, no whole answer came back) or back to 'pending' (nothing was acted on:
// the next run tries again). What is unclear is looked at before it is sent again: a comment
// is looked for by its marker among the comments, a transition by the status.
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
#include "retry.h"
#include "sender_settings.h"
#include "sqlite.h"
#include "tracker.h"

struct ScanFacts;  // the day in progress (lifecycle.cpp)

struct UpdateCounts {
  int done = 0;        // carried out in this run (or found done on the tracker)
  int kept = 0;        // recorded and waiting for a later run (the tracker down or refusing us)
  int refused = 0;     // a transition the workflow does not offer or refuses: left alone
  int gone = 0;        // the ticket is no longer on the tracker: left alone
  int unrecorded = 0;  // updates the day calls for that defects.db could not take
  int dropped = 0;     // not sent: a person triaged (or reopened) the ticket before they went out
};

class TicketUpdater {
 public:
  // `tracker` null: no request goes out (the tracker's settings are unusable).
  TicketUpdater(const SenderSettings& settings, TrackerClient* tracker, sqlite::Database& db,
                std::ostream& out);

  // Records the updates that the day in progress (the pending scan) calls for, by the tickets'
  // states as last read back (ticket_states.h): with JIRA_ON_FIXED, a comment (and the resolve
  // transition) for the ticket of each defect on its fixed list, a comment (and the reopen
  // transition) for the ticket each defect that came back takes up, none of them for a triaged
  // ticket; with JIRA_ON_STILL_OPEN=comment, a comment for each ticket a person closed
  // otherwise while the scan still finds its defect (once an incarnation; none for one the
  // pipeline's own resolve closed, the reopen path, or whose return its comment told already).
  // Updates called for before are kept as they are. False, counted in `unrecorded`, when
  // defects.db cannot take them: then the day must be done again.
  bool derive();

  // Carries out every unfinished update, oldest first, the comment of a fix or return before
  // its transition; one whose ticket a person triaged meanwhile (or reopened, for a still-open
  // comment) is dropped. `down` non-empty: nothing goes out in this run (why), they wait.
  void send(const std::string& down);

  // One line: what was done, and once each, what the workflow did not allow.
  void summarise();

  // Why no more updates went out in this run; empty when nothing stopped them.
  const std::string& down() const { return stop_; }

  const UpdateCounts& counts() const { return counts_; }

  void setSleep(std::function<void(std::chrono::seconds)> sleep) {
    exchange_.setSleep(std::move(sleep));
  }
  void setClock(std::function<std::time_t()> clock) { exchange_.setClock(std::move(clock)); }

 private:
  enum class Outcome { kDone, kKept, kRefused, kGone };

  // The day's updates of each kind, for the pending scan (the facts the comments name).
  bool deriveFixes(const ScanFacts& day);
  bool deriveStillOpen(const ScanFacts& day);
  Outcome comment(TicketUpdate& u);
  Outcome transition(TicketUpdate& u);
  bool findMarker(TicketUpdate& u, bool* found, Outcome* failed);
  // GET, tried again while nothing came back whole or a 5xx did; false with *failed when the
  // answer is not a 2xx (a 404 of the tracker's: the ticket is gone).
  bool get(const std::string& path, HttpResult* result, Outcome* failed, TicketUpdate& u);
  // An attempt without a final answer, recorded as what the tracker can have done with it:
  // nothing ('pending') or perhaps something ('unclear'). The last one ends this run's updates
  // (`what` names the update in its note). True when the update is tried again.
  bool unanswered(TicketUpdate& u, const Failure& failure, const std::string& what);
  // After an answer that did not come back whole the tracker may still be at the request: the
  // look at the issue waits until JIRA_INDEX_LAG has passed since it went out.
  void waiting(const TicketUpdate& u, std::time_t seconds);
  Outcome refusedWhole(const HttpResult& result, TicketUpdate& u, bool posted);
  // The tracker's own 404 for the ticket's issue (`why`: its messages). The ticket is gone only
  // while the tracker still shows its project, or another issue of it answered in this run; else
  // the account cannot see the project now: nothing is marked gone, the update is kept (and,
  // `posted`, back to 'pending') and no more updates go out in this run.
  Outcome notFound(TicketUpdate& u, const std::string& why, bool posted);
  // What GET .../project/KEY said in this run, asked once for each project.
  enum class Sight { kUnknown, kSeen, kHidden };
  struct ProjectSight {
    Sight sight = Sight::kUnknown;  // kUnknown: not asked, or no answer came
    long status = 0;
    std::string said;  // its messages, or why no answer came
  };
  // Whether the tracker shows us the project of `key`: another issue of it that answered a 2xx
  // in this run, else GET .../project/KEY; *witness names which, *sight is what the project
  // said (when it was asked).
  bool shown(const std::string& key, std::string* witness, const ProjectSight** sight);
  bool save(TicketUpdate& u, const char* state, const std::string& reply);
  // Where the pipeline's own transition (or its look at the issue) left the ticket, for the
  // morning page until the next read-back.
  void recordStatus(const TicketUpdate& u, const std::string& status, const std::string& category,
                    bool reopened);
  void note(const std::string& text);

  const SenderSettings& settings_;
  RetryingExchange exchange_;  // every request to the tracker
  sqlite::Database& db_;
  std::ostream& out_;
  UpdateCounts counts_;
  std::string stop_;  // why no more requests go out in this run
  // What says a 404 for an issue is its absence: another issue of its project that answered a
  // 2xx in this run, or the project itself.
  std::set<std::string> answered_;
  std::map<std::string, ProjectSight> projects_;
  // What the workflow did not allow, said once at the end: (setting, transition) -> tickets.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> notOffered_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> refusedBy_;
};
