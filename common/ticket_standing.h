// What a person's decision in the tracker makes of one of the pipeline's tickets, as the sender
// last read it back (its status, the status's category and its resolution): triaged, open,
// closed while its defect is still found, or closed. The sender decides by it what the day's
// ticket updates may say, the dashboard what the morning page shows; both take the rule from
// here.
#pragma once

#include <string>
#include <vector>

// The triage a resolution makes: the resolution (as the tracker names it) when it is one of
// `triageResolutions` (JIRA_TRIAGE_RESOLUTIONS, compared without case), else "". A person who
// resolved the ticket so has decided that its defect stays: it gets no fix comment, no
// transition, no reopen and no new ticket, and the morning page counts it apart.
std::string triageOf(const std::string& resolution,
                     const std::vector<std::string>& triageResolutions);

// A ticket as last read, and what defects.db knows of its defect.
struct TicketFacts {
  bool read = false;         // the tracker's state of it was read at least once
  std::string category;      // its status's category key: "new", "indeterminate", "done"
  std::string resolution;    // "" when it has none
  std::string triage;        // the triage its resolution made when it was read (triageOf)
  bool defectFound = false;  // the scan finds its defect
  // The pipeline's own transition is what closed it last: the ticket's latest transition that
  // the pipeline called for is its resolve (done, or still going out), or a reopen that is not
  // done (a defect that came back: the reopen path). A ticket closed after the pipeline's own
  // reopen, or one the pipeline never moved, was closed by a person.
  bool pipelineClosed = false;
};

enum class Standing {
  kUnread,            // never read back
  kOpen,              // not resolved, not in a done status
  kTriaged,           // resolved with a triage resolution: its defect is counted apart
  kClosedStillFound,  // a person closed it otherwise while the scan still finds its defect:
                      // still counted open
  kClosed,            // closed while its defect is gone, or by the pipeline itself
};

Standing ticketStanding(const TicketFacts& facts);

// TicketFacts::pipelineClosed as defects.db tells it: an SQL expression over a tickets row named
// t (schema 7 and later), 1 when the latest resolve or reopen the pipeline called for on the
// ticket (a fix's or a return's, or one that takes back a return or a fix) is a resolve that is
// done or still going out, or a reopen that is not done; else 0 (also when it called for none).
extern const char kPipelineClosedSql[];

// How the morning page and the exports name a standing's mark: "triaged", "closed, still
// found", or "" for the others.
const char* standingMark(Standing standing);
