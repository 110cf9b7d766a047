#include "ticket_standing.h"

#include <cctype>

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// The resolve of a fix and the one that takes back a return close the ticket; the reopen of a
// return and the one that takes back a fix open it.
const char kPipelineClosedSql[] =
    "coalesce((SELECT (u.kind IN ('resolve', 'return_withdrawn_resolve') AND u.state IN "
    "('done', 'pending', 'sending', 'unclear')) OR (u.kind IN ('reopen', "
    "'fix_withdrawn_reopen') AND u.state <> 'done') FROM ticket_updates u WHERE u.ticket_id = "
    "t.id AND u.kind IN ('resolve', 'return_withdrawn_resolve', 'reopen', "
    "'fix_withdrawn_reopen') AND u.state NOT IN ('gone', 'dropped') ORDER BY u.id DESC LIMIT 1), "
    "0)";

std::string triageOf(const std::string& resolution,
                     const std::vector<std::string>& triageResolutions) {
  if (resolution.empty()) return "";
  for (const std::string& name : triageResolutions)
    if (sameName(name, resolution)) return resolution;
  return "";
}

Standing ticketStanding(const TicketFacts& f) {
  if (!f.triage.empty()) return Standing::kTriaged;
  if (!f.read) return Standing::kUnread;
  // A site's workflow may leave a resolved issue in a status of another category, or a done
  // status without a resolution: either is closed.
  const bool closed = f.category == "done" || !f.resolution.empty();
  if (!closed) return Standing::kOpen;
  if (f.defectFound && !f.pipelineClosed) return Standing::kClosedStillFound;
  return Standing::kClosed;
}

const char* standingMark(Standing standing) {
  switch (standing) {
    case Standing::kTriaged:
      return "triaged";
    case Standing::kClosedStillFound:
      return "closed, still found";
    default:
      return "";
  }
}
