/*
 * Reads the states of the recorded tickets back from the tracker and stores them in defects.db, so
 * that later steps can tell which tickets are triaged. readBack drives it: it loads the tickets,
 * gathers their projects, has search fetch the issues page by page, compares each with its ticket,
 * then writes the states in one call. A failure before that write leaves the stored states as they
 * were. Failures end in fail, which keeps the reason and warns; progress goes through note to the
 * other stream.
 */
#include "ticket_states.h"

#include <algorithm>

#include "database.h"
#include "sender_note.h"
#include "shown_text.h"
#include "ticket_standing.h"

namespace {

const std::size_t kStatePage = 100;
// 100,000 tickets: past them the search does not page as asked.
const std::size_t kStatePages = 1000;

// Joins with ", " between names only: {"A", "B"} gives "A, B", and no names give "".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

TicketStates::TicketStates(const SenderSettings& settings, TrackerClient* tracker,
                           sqlite::Database& db, std::ostream& out, std::ostream& warn)
    : settings_(settings),
      exchange_(tracker, {settings.retries, settings.retryDelay, settings.indexLag}),
      db_(db),
      out_(out),
      warn_(warn) {}

void TicketStates::note(const std::string& text) { senderNote(out_, text); }

// Returns nothing so that readBack can leave with `return fail(...)`. failure_ keeps the reason as
// it came; only the printed copy has its control characters escaped.
void TicketStates::fail(const std::string& why) {
  failure_ = why;
  warn_ << "jiraticketcreator: the tickets' states were not read back from the tracker ("
        << withControlsEscaped(why)
        << "); their last known states are kept, and the ticket updates wait for the next run"
        << std::endl;
}

// False always comes with a reason in *why, but *unknownProject is set only from an unusable page.
// readBack takes an empty one as final and a filled one as a cue to search again without that
// project.
bool TicketStates::search(const std::vector<std::string>& projects,
                          std::map<std::string, IssueState>* found, std::string* why,
                          std::string* unknownProject) {
  // A repeated search must not keep issues from pages the previous one had already taken in.
  found->clear();
  for (Paging paging(kStatePages);;) {
    HttpResult result;
    const bool answered = exchange_.read(
        {"POST", kSearchPath, stateSearchBody(projects, paging.startAt(), kStatePage)}, &result,
        [&](const Failure& f) {
          if (f.last) {
            *why = "the tracker is unreachable or failing: " + f.why;
            return;
          }
          note("search for the tickets' states: attempt " + std::to_string(f.attempt) +
               " failed (" + f.why + "); retrying in " + std::to_string(f.delay) + "s");
        });
    if (!answered) return false;
    const StatePage page = readStatePage(result.status, result.body, settings_.baseUrl, projects);
    if (!page.ok) {
      *why = page.message;
      *unknownProject = page.unknownProject;
      return false;
    }
    // Keyed by issue, so one that turns up on two pages counts once, with the later page's state.
    for (const IssueState& issue : page.issues) (*found)[issue.key] = issue;
    const Paging::Next next = paging.take(page.hasStartAt, page.startAt, page.total, page.ids);
    if (next == Paging::Next::kDone) return true;
    if (next == Paging::Next::kUnusable) {
      *why = "the tracker's search for the tickets' states does not page as asked (" +
             paging.why() + "); check the tracker (or a proxy before it)";
      return false;
    }
  }
}

void TicketStates::readBack(const std::string& down) {
  if (settings_.baseUrl.empty()) return;  // no tracker configured: nothing to read
  std::vector<Ticket> tickets;
  std::string err;
  if (!createdTickets(db_, &tickets, &err)) return fail("defects.db cannot be read: " + err);
  if (tickets.empty()) return;
  // Checked after the tickets are loaded: with no tickets there is nothing to read back, and a
  // tracker that is down is not worth a warning.
  if (!down.empty()) return fail(down);
  if (!exchange_.usable()) return fail("no tracker");

  // JIRA_PROJECT_KEY, then every other project a ticket's key names, in the order first seen.
  std::vector<std::string> projects{settings_.projectKey};
  for (const Ticket& t : tickets) {
    const std::string p = issueProject(t.issueKey, settings_.projectKey);
    if (std::find(projects.begin(), projects.end(), p) == projects.end()) projects.push_back(p);
  }
  // The tracker refuses the whole query for a project it does not have (or that the account
  // may not see): that one is left out, and its tickets keep their last known states.
  std::vector<std::string> unknown;
  std::map<std::string, IssueState> found;
  // Every further round has one project fewer, so this ends: with three projects of which one is
  // unknown, the second search covers the other two.
  for (;;) {
    std::string why, missing;
    if (search(projects, &found, &why, &missing)) break;
    if (missing.empty()) return fail(why);
    unknown.push_back(missing);
    projects.erase(std::find(projects.begin(), projects.end(), missing));
    if (projects.empty())
      return fail("the tracker shows none of the tickets' projects (" + listed(unknown) + ": " +
                  why + "); check the account's Browse permission and JIRA_PROJECT_KEY");
  }
  if (!unknown.empty())
    note("the tracker knows no project " + listed(unknown) +
         " (or the account may not see it): its tickets keep their last known states");

  std::vector<TrackerState> states;
  int triaged = 0, unseen = 0;
  for (const Ticket& t : tickets) {
    const auto f = found.find(t.issueKey);
    // Also met by tickets of the projects left out above. Without an entry in `states`, nothing is
    // written for them.
    if (f == found.end()) {
      ++unseen;
      continue;
    }
    const IssueState& s = f->second;
    TrackerState state{t.id, s.status, s.category, s.resolution,
                       triageOf(s.resolution, settings_.triageResolutions)};
    if (!state.triage.empty()) ++triaged;
    // Only a change against the stored triage is announced, while `triaged` counts unchanged ones
    // too. A ticket never read before cannot be "no longer" triaged, hence the trackerReadAt test.
    if (state.triage != t.triage) {
      if (!state.triage.empty())
        note(t.issueKey + " is triaged now (" + state.triage +
             "): its defect gets no comment, transition or new ticket from now on");
      else if (!t.trackerReadAt.empty())
        note(t.issueKey + " is no longer triaged (" + s.status +
             (s.resolution.empty() ? "" : ", " + s.resolution) + ")");
    }
    states.push_back(std::move(state));
  }
  if (!recordTrackerStates(db_, states, &err)) return fail("defects.db cannot be written: " + err);
  // Set only once the write has succeeded, and without the unseen tickets: five tickets with two
  // unseen give 3.
  read_ = static_cast<int>(states.size());
  note("read back the states of " + std::to_string(read_) + " ticket(s), " +
       std::to_string(triaged) + " triaged" +
       (unseen == 0 ? std::string()
                    : "; " + std::to_string(unseen) +
                          " the search does not show (deleted, moved, or without the label "
                          "teskal-defect) keep their last known states"));
}
