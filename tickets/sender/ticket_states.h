// The read-back: every run of the sender where a tracker is configured reads back what became of
// the pipeline's tickets there, before the day's ticket updates (and so before the dashboard):
// one search by the label teskal-defect, in every project its tickets live in (JIRA_PROJECT_KEY
// and each project an earlier ticket's key names), paged by a Paging and asked through the one
// retry policy, for each ticket's status (with its category) and resolution. What it finds goes
// into defects.db in one transaction, with the triage each resolution makes
// (JIRA_TRIAGE_RESOLUTIONS, ticket_standing.h). A ticket the search does not show (deleted, moved
// away, its label taken off) keeps its last known state.
//
// A read-back that fails (the tracker down, a search that does not page as asked, an answer
// without the fields asked for) keeps every last known state and says why: then what a person
// decided since the last run is not known, so the day's ticket updates wait for the next run,
// and the run fails as it does for updates kept (the day still counts: nothing is lost).
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "retry.h"
#include "sender_settings.h"
#include "sqlite.h"
#include "tracker.h"

class TicketStates {
 public:
  // `tracker` null: no request goes out (the tracker's settings are unusable). Progress goes to
  // `out`; why a read-back failed to `warn` (the terminal shows it).
  TicketStates(const SenderSettings& settings, TrackerClient* tracker, sqlite::Database& db,
               std::ostream& out, std::ostream& warn);

  // Reads the states back and records them. `down` non-empty: no request goes out in this run
  // (why), and the read-back fails with it. Without JIRA_BASE_URL nothing is read, and nothing
  // fails.
  void readBack(const std::string& down);

  // Why the read-back failed; empty when it was done (or no tracker is configured).
  const std::string& failure() const { return failure_; }
  // Tickets whose state was recorded.
  int read() const { return read_; }

  void setSleep(std::function<void(std::chrono::seconds)> sleep) {
    exchange_.setSleep(std::move(sleep));
  }
  void setClock(std::function<std::time_t()> clock) { exchange_.setClock(std::move(clock)); }

 private:
  // One paged search of `projects`; false with *why (and *unknownProject, when the tracker
  // refused the query for one of them).
  bool search(const std::vector<std::string>& projects, std::map<std::string, IssueState>* found,
              std::string* why, std::string* unknownProject);
  void fail(const std::string& why);
  void note(const std::string& text);

  const SenderSettings& settings_;
  RetryingExchange exchange_;
  sqlite::Database& db_;
  std::ostream& out_;
  std::ostream& warn_;
  std::string failure_;
  int read_ = 0;
};
