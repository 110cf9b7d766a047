#include "lifecycle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "dates.h"
#include "defect_line.h"
#include "sender_note.h"
#include "ticket_standing.h"
#include "wiki.h"

namespace {

using sqlite::Statement;

// An issue's comments that a look for a marker reads at most: past them its list does not page
// as asked.
const std::size_t kCommentPages = 100;  // of 100 comments

bool isComment(const std::string& kind) {
  return kind == kUpdateFixedComment || kind == kUpdateSuppressedComment ||
         kind == kUpdateReappearedComment || kind == kUpdateFixWithdrawnComment ||
         kind == kUpdateReturnWithdrawnComment || kind == kUpdateStillOpenComment;
}

// Whether this transition leads to a done status (else it reopens).
bool resolves(const std::string& transition) {
  return transition == kUpdateResolve || transition == kUpdateReturnWithdrawnResolve;
}

// What an update belongs to: the defect's leaving (its comment, a fix's or a suppression's,
// then the resolve transition), its return (the comment, then reopen), or the taking back of
// either (the comment, then the opposite transition); a still-open comment is a stage of its
// own. A transition waits for the comment of its own stage and round.
const char* stageOf(const std::string& kind) {
  if (kind == kUpdateReappearedComment || kind == kUpdateReopen) return "back";
  if (kind == kUpdateFixWithdrawnComment || kind == kUpdateFixWithdrawnReopen)
    return "gone withdrawn";
  if (kind == kUpdateReturnWithdrawnComment || kind == kUpdateReturnWithdrawnResolve)
    return "back withdrawn";
  if (kind == kUpdateStillOpenComment) return "still open";  // a comment without a transition
  return "gone";
}

// What a comment says, in the sender's line about it.
const char* commentTells(const std::string& kind) {
  if (kind == kUpdateFixedComment) return "fixed";
  if (kind == kUpdateSuppressedComment) return "suppressed";
  if (kind == kUpdateFixWithdrawnComment) return "not fixed after all";
  if (kind == kUpdateReturnWithdrawnComment) return "not back after all";
  if (kind == kUpdateStillOpenComment) return "still found";
  return "came back";
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which bytes above 127 can be as plain char. It works byte by byte, so multi-byte
// letters are not folded.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string joined(const std::vector<std::string>& parts, const char* with) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : with) + p;
  return text;
}

// A value as the lists carry it (XML-escaped), as plain wiki text.
std::string plainText(const std::string& listValue) { return wikiText(xmlUnescape(listValue)); }

}  // namespace

// The day in progress, as the comments name it.
struct ScanFacts {
  std::int64_t id = 0;  // the pending scan
  std::string date;     // DD-MM-YYYY
  std::string commit;
  std::string tag;
};

namespace {

bool scanFacts(sqlite::Database& db, std::int64_t scan, ScanFacts* facts, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT scan_date, ifnull(commit_id, ''), ifnull(release_tag, '') FROM scans "
                  "WHERE id = ?1",
                  err) ||
      !st.bindInt(1, scan, err) || !st.step(&row, err))
    return false;
  if (row) *facts = {scan, st.columnText(0), st.columnText(1), st.columnText(2)};
  return true;
}

// "at commit 0123456789ab", a link to the commit with LINK_REVISION=commit.
std::string atCommit(const ScanFacts& facts, const SenderSettings& settings) {
  if (facts.commit.empty()) return "at a commit that was not recorded";
  // Only the shown text is cut to 12 characters; the link keeps the whole commit id. A shorter id
  // is shown in full.
  const std::string shown = facts.commit.substr(0, 12);
  std::string text = "at commit ";
  if (settings.linkCommit && !settings.webBase.empty())
    text += "[" + shown + "|" + settings.webBase + "/commit/" + facts.commit + "]";
  else
    text += shown;
  if (!facts.tag.empty()) text += " (newest tag " + plainText(facts.tag) + ")";
  return text;
}

// The fixed list's stamps are those of the last commit that touched the file: likely the fix,
// which is all the history tells.
std::string fixedComment(const ScanFacts& facts, const SenderSettings& settings,
                         const std::string& file, const std::string& author,
                         const std::string& mrdate, const std::string& marker) {
  std::string text = "This defect is fixed: the scan of " + facts.date + " no longer finds it in " +
                     plainText(file) + ", " + atCommit(facts, settings) + ".\n";
  // Without an author the date is left out as well, even if there is one.
  if (author.empty())
    text += "Who changed " + plainText(file) + " last is not known.\n";
  else
    text += "The last commit to " + plainText(file) + " before that scan is by " +
            plainText(author) + (mrdate.empty() ? "" : " (" + plainText(mrdate) + ")") + ".\n";
  // The marker has to reach the tracker unchanged: findMarker() searches the issue's comments for
  // it to tell whether this very comment was posted.
  return text + "(" + marker + ")";
}

// The defect left because a person silenced it: no word of a fix.
std::string suppressedComment(const ScanFacts& facts, const SenderSettings& settings,
                              const std::string& file, const std::string& checker,
                              const std::string& commit, const std::string& author,
                              const std::string& date, const std::string& marker) {
  const ScanFacts by{0, "", commit, ""};
  return "This defect was suppressed in the source: a cppcheck-suppress comment" +
         (checker.empty() ? "" : " naming " + plainText(checker)) + " came in with " +
         atCommit(by, settings).substr(3) + " by " + plainText(author) +
         (date.empty() ? "" : " (" + date + ")") + ", and the scan of " + facts.date +
         " no longer reports it in " + plainText(file) + ", " + atCommit(facts, settings) + ".\n(" +
         marker + ")";
}

// The text in an update's comment that finds it again: "teskal-WHAT-<identity>-<row>", with the
// round after WHAT when it is told again ("teskal-fixed-r1-..."), so that no round's marker is
// part of another's.
std::string updateMarker(const char* what, const std::string& identity, std::int64_t defect,
                         int round) {
  return std::string("teskal-") + what + "-" +
         (round > 0 ? "r" + std::to_string(round) + "-" : "") + identity + "-" +
         std::to_string(defect);
}

// The two kinds of update that take back a fix (comment, then transition) or a return.
struct Pair {
  const char* comment;
  const char* otherComment;  // the fix's: a suppression's in its place
  const char* transition;
  const char* withdrawnComment;
  const char* withdrawnTransition;
};
const Pair kFixPair = {kUpdateFixedComment, kUpdateSuppressedComment, kUpdateResolve,
                       kUpdateFixWithdrawnComment, kUpdateFixWithdrawnReopen};
const Pair kReturnPair = {kUpdateReappearedComment, kUpdateReappearedComment, kUpdateReopen,
                          kUpdateReturnWithdrawnComment, kUpdateReturnWithdrawnResolve};

// The round a fix (or a suppression) or a return of `defect` (`pair`) is told in on `ticket`:
// that of the last time it was told, unless that was taken back since (a day that told it was
// abandoned, and the day done again found the opposite); then the next one. 0 the first time.
bool tellingRound(sqlite::Database& db, std::int64_t ticket, const Pair& pair, std::int64_t defect,
                  int* round, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "WITH last AS (SELECT max(round) AS r FROM ticket_updates WHERE ticket_id = ?1 "
                  "AND kind IN (?2, ?6) AND defect_id = ?3) SELECT ifnull(last.r, -1), EXISTS "
                  "(SELECT 1 FROM ticket_updates w WHERE w.ticket_id = ?1 AND w.defect_id = ?3 AND "
                  "w.round = last.r AND w.kind IN (?4, ?5)) FROM last",
                  err) ||
      !st.bindInt(1, ticket, err) || !st.bindText(2, pair.comment, err) ||
      !st.bindInt(3, defect, err) || !st.bindText(4, pair.withdrawnComment, err) ||
      !st.bindText(5, pair.withdrawnTransition, err) || !st.bindText(6, pair.otherComment, err) ||
      !st.step(&row, err))
    return false;
  const int last = static_cast<int>(st.columnInt(0));
  *round = last < 0 ? 0 : last + (st.columnInt(1) != 0 ? 1 : 0);
  return true;
}

// A fix or a return that a day told the tracker (the comment, the transition, or both went out
// or may have), and that day was abandoned: its ticket, the incarnation, the round.
struct Told {
  std::int64_t ticket = 0, defect = 0;
  int round = 0;
  bool fix = false;         // else a return
  bool suppressed = false;  // the fix told was a suppression in the source
  bool transition = false;
  std::string identity, file, line, toldOn;  // toldOn: the date of the abandoned day's scan
  std::string issueKey, triage;              // the ticket's, as last read back
};

// What abandoned days told and the day in progress (`scan`) contradicts, each once: a fix (or a
// suppression) of an incarnation that is still open and in today's scan, a return of a fixed one
// whose identity today's scan does not hold; for a ticket that still follows that incarnation, not
// yet taken back. (A fix or return that today tells again is no contradiction: ledger recover
// dropped what never went out, and the day's own call takes over what did.)
bool contradicted(sqlite::Database& db, std::int64_t scan, std::vector<Told>* told,
                  std::string* err) {
  Statement st;
  if (!st.prepare(
          db,
          "SELECT u.ticket_id, u.kind, u.defect_id, u.round, d.identity, d.file, "
          "ifnull(a.scan_date, ''), d.fixed_in IS NULL, t.issue_key, ifnull(t.triage, '') FROM "
          "ticket_updates u JOIN scans a ON a.id = u.scan_id JOIN tickets t ON t.id = u.ticket_id "
          "JOIN defects d ON d.id = u.defect_id WHERE a.state = ?2 "
          "AND t.state = 'created' AND t.defect_id = u.defect_id AND u.kind IN (?3, ?4, ?5, ?6, "
          "?11) "
          "AND u.state IN ('done', 'unclear', 'sending') AND u.round = (SELECT max(v.round) FROM "
          "ticket_updates v WHERE v.ticket_id = u.ticket_id AND v.kind = u.kind AND v.defect_id = "
          "u.defect_id) AND NOT EXISTS (SELECT 1 FROM ticket_updates w WHERE w.ticket_id = "
          "u.ticket_id AND w.defect_id = u.defect_id AND w.round = u.round AND w.kind IN (CASE "
          "WHEN u.kind IN (?3, ?4, ?11) THEN ?7 ELSE ?9 END, CASE WHEN u.kind IN (?3, ?4, ?11) "
          "THEN "
          "?8 ELSE ?10 END)) ORDER BY u.id",
          err) ||
      !st.bindText(2, kScanAbandoned, err) || !st.bindText(3, kFixPair.comment, err) ||
      !st.bindText(4, kFixPair.transition, err) || !st.bindText(5, kReturnPair.comment, err) ||
      !st.bindText(6, kReturnPair.transition, err) ||
      !st.bindText(7, kFixPair.withdrawnComment, err) ||
      !st.bindText(8, kFixPair.withdrawnTransition, err) ||
      !st.bindText(9, kReturnPair.withdrawnComment, err) ||
      !st.bindText(10, kReturnPair.withdrawnTransition, err) ||
      !st.bindText(11, kFixPair.otherComment, err))
    return false;
  std::map<std::tuple<std::int64_t, std::int64_t, int, bool>, Told> byTelling;
  std::vector<std::tuple<std::int64_t, std::int64_t, int, bool>> order;
  std::unordered_map<std::string, ScanPlace> places;  // today's scan, read at the first telling
  bool placesRead = false;
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) break;
    const std::string kind = st.columnText(1);
    const bool fix =
        kind == kFixPair.comment || kind == kFixPair.otherComment || kind == kFixPair.transition;
    const bool open = st.columnInt(7) != 0;
    if (!placesRead && !scanPlaces(db, scan, &places, err)) return false;
    placesRead = true;
    const auto today = places.find(st.columnText(4));
    const bool found = today != places.end();
    // A fix holds while the incarnation is fixed or gone from today's scan; a return while
    // today's scan holds its identity.
    if (fix ? !open || !found : open || found) continue;
    const auto key =
        std::make_tuple(st.columnInt(0), st.columnInt(2), static_cast<int>(st.columnInt(3)), fix);
    auto it = byTelling.find(key);
    if (it == byTelling.end()) {
      Told t;
      t.ticket = st.columnInt(0);
      t.defect = st.columnInt(2);
      t.round = static_cast<int>(st.columnInt(3));
      t.fix = fix;
      t.identity = st.columnText(4);
      t.file = st.columnText(5);
      t.toldOn = st.columnText(6);
      t.issueKey = st.columnText(8);
      t.triage = st.columnText(9);
      if (found) {
        t.file = today->second.file;
        t.line = today->second.line;
      }
      it = byTelling.emplace(key, t).first;
      order.push_back(key);
    }
    if (kind == kFixPair.transition || kind == kReturnPair.transition) it->second.transition = true;
    if (kind == kFixPair.otherComment) it->second.suppressed = true;
  }
  for (const auto& key : order) told->push_back(byTelling[key]);
  return true;
}

// The comment that takes back a fix (or a suppression) that did not hold, or a return that did
// not.
std::string withdrawnComment(const ScanFacts& facts, const SenderSettings& settings, const Told& t,
                             const std::string& marker) {
  const std::string day = t.toldOn.empty() ? "an earlier scan" : "the scan of " + t.toldOn;
  if (t.fix)
    return std::string("This defect is not ") + (t.suppressed ? "suppressed" : "fixed") +
           " after all: " + day + ", which found it " +
           (t.suppressed ? "suppressed in the source" : "fixed") +
           ", did not count (its day was done again), and the scan of " + facts.date +
           " finds it in " + plainText(t.file) + (t.line.empty() ? "" : " line " + t.line) + ", " +
           atCommit(facts, settings) + ". This ticket follows it again.\n(" + marker + ")";
  return "This defect is not back after all: " + day +
         ", which found it again, did not count (its day was done again), and the scan of " +
         facts.date + " does not find it in " + plainText(t.file) + ", " +
         atCommit(facts, settings) + ". It stays fixed.\n(" + marker + ")";
}

std::string reappearedComment(const ScanFacts& facts, const SenderSettings& settings,
                              const std::string& file, const std::string& line,
                              const std::string& fixedDate, const std::string& marker) {
  // An empty line or an empty date of the fix drops its phrase, so the sentence reads on without a
  // gap.
  return "This defect is back: the scan of " + facts.date + " finds it again in " +
         plainText(file) + (line.empty() ? "" : " line " + line) + ", " +
         atCommit(facts, settings) +
         (fixedDate.empty() ? "" : ", after the scan of " + fixedDate + " had found it fixed") +
         ". This ticket follows it again; no new ticket is filed for it.\n(" + marker + ")";
}

// A person closed the ticket while the scan still finds its defect: said once.
std::string stillOpenComment(const ScanFacts& facts, const SenderSettings& settings,
                             const std::string& file, std::int64_t line, const std::string& status,
                             const std::string& resolution, const std::string& marker) {
  std::string names;
  for (const std::string& r : settings.triageResolutions)
    names += (names.empty() ? "" : ", ") + wikiText(r);
  return "The scan of " + facts.date + " still finds this ticket's defect in " + plainText(file) +
         (line > 0 ? ":" + std::to_string(line) : "") + ", " + atCommit(facts, settings) +
         ", while the ticket is closed (" + wikiText(status) +
         (resolution.empty() ? "" : ", " + wikiText(resolution)) +
         "). The defect is still counted open; this is said once. A ticket resolved as one of " +
         names + " tells the pipeline that the defect stays.\n(" + marker + ")";
}

}  // namespace

TicketUpdater::TicketUpdater(const SenderSettings& settings, TrackerClient* tracker,
                             sqlite::Database& db, std::ostream& out)
    : settings_(settings),
      exchange_(tracker, {settings.retries, settings.retryDelay, settings.indexLag}),
      db_(db),
      out_(out) {}

void TicketUpdater::note(const std::string& text) { senderNote(out_, text); }

bool TicketUpdater::derive() {
  const bool fixes = settings_.onFixed != SenderSettings::OnFixed::kOff;
  if (!fixes && !settings_.stillOpenComment) return true;
  std::int64_t scan = 0;
  ScanFacts facts;
  std::string err;
  if (!pendingScan(db_, &scan, &err) || (scan != 0 && !scanFacts(db_, scan, &facts, &err))) {
    note("cannot record the ticket updates of the day in defects.db: " + err +
         "; the day is done again");
    ++counts_.unrecorded;
    return false;
  }
  if (scan == 0) return true;
  const bool fixed = !fixes || deriveFixes(facts);
  return (!settings_.stillOpenComment || deriveStillOpen(facts)) && fixed;
}

bool TicketUpdater::deriveFixes(const ScanFacts& facts) {
  const bool resolve = settings_.onFixed == SenderSettings::OnFixed::kResolve;
  const std::int64_t scan = facts.id;
  std::vector<TicketUpdate> updates;
  std::string err;
  const auto fail = [&](const std::string& why) {
    note("cannot record the ticket updates of the day in defects.db: " + why +
         "; the day is done again");
    counts_.unrecorded += std::max<int>(1, static_cast<int>(updates.size()));
    return false;
  };

  const auto add = [&](std::int64_t ticket, const char* kind, std::int64_t defect, int round,
                       const std::string& body, const std::string& marker) {
    TicketUpdate u;
    u.ticketId = ticket;
    u.kind = kind;
    u.defectId = defect;
    u.round = round;
    u.scanId = scan;
    u.state = kUpdatePending;
    u.body = body;
    u.marker = marker;
    updates.push_back(std::move(u));
  };

  // Fixed: each defect of the fixed list whose incarnation has a created ticket. Its open row
  // is the one the list closes; for a list whose identities were derived afresh (no carried
  // baseline), the open row of that identity, unless today's scan holds it after all.
  // One gone with an analyzer change from a line no commit touched is no news
  // (ANALYZER_CHANGE=quiet); one a cppcheck-suppress comment silenced is told so.
  Statement fixed, open;
  if (!fixed.prepare(db_,
                     "SELECT identity, file, ifnull(author, ''), ifnull(mrdate, ''), "
                     "ifnull(defect_id, 0), ifnull(suppressed_commit, ''), "
                     "ifnull(suppressed_author, ''), ifnull(suppressed_date, '') FROM day_defects "
                     "WHERE scan_id = ?1 AND list = 'fixed' AND analyzer_change = 0 "
                     "ORDER BY position",
                     &err) ||
      !fixed.bindInt(1, scan, &err) ||
      !open.prepare(db_, "SELECT id FROM defects WHERE identity = ?1 AND fixed_in IS NULL", &err))
    return fail(err);
  Statement checkerOf;
  if (!checkerOf.prepare(db_, "SELECT ifnull(checker, '') FROM defects WHERE id = ?1", &err))
    return fail(err);
  std::unordered_map<std::string, ScanPlace> today;
  bool todayRead = false;
  std::vector<std::string> triaged;  // the keys of the triaged tickets left alone
  for (;;) {
    bool row = false;
    if (!fixed.step(&row, &err)) return fail(err);
    if (!row) break;
    const std::string identity = fixed.columnText(0);
    std::int64_t defect = fixed.columnInt(4);
    if (defect == 0) {
      if (!todayRead && !scanPlaces(db_, scan, &today, &err)) return fail(err);
      todayRead = true;
      if (today.count(identity) == 0) {
        bool found = false;
        if (!open.bindText(1, identity, &err) || !open.step(&found, &err)) return fail(err);
        defect = found ? open.columnInt(0) : 0;
        if (!open.reset(&err)) return fail(err);
      }
      if (defect == 0) continue;
    }
    Ticket ticket;
    bool has = false;
    if (!createdTicket(db_, identity, &ticket, &has, &err)) return fail(err);
    if (!has || (ticket.defectId != 0 && ticket.defectId != defect)) continue;
    // A person decided the defect stays: its leaving is no news to the ticket.
    if (!ticket.triage.empty()) {
      triaged.push_back(ticket.issueKey);
      continue;
    }
    int round = 0;
    if (!tellingRound(db_, ticket.id, kFixPair, defect, &round, &err)) return fail(err);
    const std::string commit = fixed.columnText(5);
    if (commit.empty()) {
      const std::string marker = updateMarker("fixed", identity, defect, round);
      add(ticket.id, kUpdateFixedComment, defect, round,
          fixedComment(facts, settings_, fixed.columnText(1), fixed.columnText(2),
                       fixed.columnText(3), marker),
          marker);
    } else {
      std::string checker;
      if (!checkerOf.bindInt(1, defect, &err) || !checkerOf.step(&has, &err)) return fail(err);
      if (has) checker = checkerOf.columnText(0);
      if (!checkerOf.reset(&err)) return fail(err);
      const std::string marker = updateMarker("suppressed", identity, defect, round);
      add(ticket.id, kUpdateSuppressedComment, defect, round,
          suppressedComment(facts, settings_, fixed.columnText(1), checker, commit,
                            fixed.columnText(6), fixed.columnText(7), marker),
          marker);
    }
    if (resolve) add(ticket.id, kUpdateResolve, defect, round, "", "");
  }

  // Came back: each new defect that ledger record gave a fixed incarnation's identity; that
  // incarnation's ticket is its ticket.
  Statement back;
  if (!back.prepare(db_,
                    "SELECT n.identity, n.file, ifnull(n.line, ''), n.reappears, "
                    "ifnull(s.scan_date, '') FROM day_defects n JOIN defects d ON "
                    "d.id = n.reappears LEFT JOIN scans s ON s.id = d.fixed_in WHERE "
                    "n.scan_id = ?1 AND n.list = 'new' AND n.reappears IS NOT NULL AND "
                    "n.analyzer_change = 0 ORDER BY n.position",
                    &err) ||
      !back.bindInt(1, scan, &err))
    return fail(err);
  for (;;) {
    bool row = false;
    if (!back.step(&row, &err)) return fail(err);
    if (!row) break;
    const std::int64_t defect = back.columnInt(3);
    Ticket ticket;
    bool has = false;
    if (!attachedTicket(db_, defect, &ticket, &has, &err)) return fail(err);
    if (!has) continue;
    // Triaged: its return neither reopens nor tells the ticket; it stays the defect's.
    if (!ticket.triage.empty()) {
      triaged.push_back(ticket.issueKey);
      continue;
    }
    int round = 0;
    if (!tellingRound(db_, ticket.id, kReturnPair, defect, &round, &err)) return fail(err);
    const std::string marker = updateMarker("reappeared", back.columnText(0), defect, round);
    add(ticket.id, kUpdateReappearedComment, defect, round,
        reappearedComment(facts, settings_, back.columnText(1), back.columnText(2),
                          back.columnText(4), marker),
        marker);
    if (resolve) add(ticket.id, kUpdateReopen, defect, round, "", "");
  }

  // What an abandoned day told the tracker and this day contradicts is taken back, once: a fix
  // that did not hold (the fix reverted before the day was done again) with a comment saying so
  // and, when the ticket was resolved, the reopen; a return that did not, with a comment and,
  // when it was reopened, the resolve. Not on a triaged ticket.
  std::vector<Told> told;
  std::vector<std::string> triagedSince;  // the keys of the triaged tickets not taken back
  if (!contradicted(db_, scan, &told, &err)) return fail(err);
  std::set<std::tuple<std::int64_t, std::string, std::int64_t, int>> toldToday;
  for (const TicketUpdate& u : updates) toldToday.insert({u.ticketId, u.kind, u.defectId, u.round});
  for (const Told& t : told) {
    // A person triaged the ticket since: whatever the pipeline told it, the person's decision
    // stands, and nothing is taken back.
    if (!t.triage.empty()) {
      triagedSince.push_back(t.issueKey);
      continue;
    }
    const Pair& pair = t.fix ? kFixPair : kReturnPair;
    // Told again today: the day's own call takes it over.
    if (toldToday.count({t.ticket, pair.comment, t.defect, t.round}) != 0 ||
        toldToday.count({t.ticket, pair.otherComment, t.defect, t.round}) != 0)
      continue;
    const std::string marker =
        updateMarker(t.fix ? "fix-withdrawn" : "return-withdrawn", t.identity, t.defect, t.round);
    add(t.ticket, pair.withdrawnComment, t.defect, t.round,
        withdrawnComment(facts, settings_, t, marker), marker);
    if (t.transition) add(t.ticket, pair.withdrawnTransition, t.defect, t.round, "", "");
  }

  if (!triaged.empty())
    note(std::to_string(triaged.size()) +
         " defect(s) of the day gone or back have a triaged ticket, which is told nothing: " +
         joined(triaged, ", "));
  if (!triagedSince.empty())
    note(std::to_string(triagedSince.size()) +
         " fix(es) or return(s) told on an abandoned day that the day done again contradicts have "
         "a triaged ticket, which is told nothing: " +
         joined(triagedSince, ", "));
  int made = 0;
  if (!recordUpdates(db_, &updates, &made, &err)) return fail(err);
  if (made > 0)
    note(std::to_string(made) + " ticket update(s) of the day recorded (JIRA_ON_FIXED=" +
         (resolve ? "resolve" : "comment") + ")");
  return true;
}

bool TicketUpdater::deriveStillOpen(const ScanFacts& facts) {
  const std::int64_t scan = facts.id;
  std::string err;
  const auto fail = [&](const std::string& why) {
    note("cannot record the still-open comments of the day in defects.db: " + why +
         "; the day is done again");
    ++counts_.unrecorded;
    return false;
  };

  // The open defects whose ticket looked closed, and not triaged, when it was last read: few
  // (ticketStanding decides below). Each with whether the pipeline's own transition closed it,
  // and whether its return was told to it already (the comment of its return: its incarnation
  // before took it up).
  struct Candidate {
    std::int64_t ticket, defect;
    std::string key, identity;
    TicketFacts facts;
    std::string status;
    bool toldBack;
  };
  std::vector<Candidate> candidates;
  Statement st;
  if (!st.prepare(
          db_,
          std::string("SELECT t.id, d.id, t.issue_key, d.identity, ifnull(t.tracker_status, "
                      "''), ifnull(t.tracker_category, ''), ifnull(t.tracker_resolution, "
                      "''), ") +
              kPipelineClosedSql +
              ", EXISTS (SELECT 1 FROM ticket_updates r WHERE r.ticket_id = t.id AND "
              "r.kind = 'reappeared_comment' AND r.defect_id = (SELECT max(p.id) FROM "
              "defects p WHERE p.identity = d.identity AND p.id < d.id)) FROM defects d "
              "INDEXED BY defects_open JOIN tickets t ON t.defect_id = d.id WHERE "
              "d.fixed_in IS NULL AND t.state = 'created' AND t.triage IS NULL AND "
              "(t.tracker_category = 'done' OR t.tracker_resolution IS NOT NULL) ORDER BY "
              "t.id",
          &err))
    return fail(err);
  for (bool row = true;;) {
    if (!st.step(&row, &err)) return fail(err);
    if (!row) break;
    Candidate c{st.columnInt(0),  st.columnInt(1),     st.columnText(2), st.columnText(3), {},
                st.columnText(4), st.columnInt(8) != 0};
    c.facts.read = true;
    c.facts.category = st.columnText(5);
    c.facts.resolution = st.columnText(6);
    c.facts.pipelineClosed = st.columnInt(7) != 0;
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return true;

  // Where today's scan finds them (a defect on today's fixed list is not found).
  std::unordered_map<std::string, ScanPlace> places;
  if (!scanPlaces(db_, scan, &places, &err)) return fail(err);
  std::map<std::string, std::pair<std::string, std::int64_t>> found;
  for (const auto& [identity, at] : places)
    found[identity] = {at.file, std::strtoll(at.line.c_str(), nullptr, 10)};
  std::vector<TicketUpdate> updates;
  for (Candidate& c : candidates) {
    const auto where = found.find(c.identity);
    c.facts.defectFound = where != found.end();
    if (ticketStanding(c.facts) != Standing::kClosedStillFound || c.toldBack) continue;
    TicketUpdate u;
    u.ticketId = c.ticket;
    u.kind = kUpdateStillOpenComment;
    u.defectId = c.defect;
    u.scanId = scan;
    u.state = kUpdatePending;
    u.marker = updateMarker("still-open", c.identity, c.defect, 0);
    u.body = stillOpenComment(facts, settings_, where->second.first, where->second.second, c.status,
                              c.facts.resolution, u.marker);
    updates.push_back(std::move(u));
  }
  int made = 0;
  if (!recordUpdates(db_, &updates, &made, &err)) return fail(err);
  if (made > 0)
    note(std::to_string(made) +
         " ticket(s) closed while the scan still finds their defect get a comment "
         "(JIRA_ON_STILL_OPEN=comment)");
  return true;
}

void TicketUpdater::send(const std::string& down) {
  std::vector<TicketUpdate> open;
  std::string err;
  if (!openUpdates(db_, &open, &err)) {
    note("cannot read the ticket updates in defects.db: " + err + "; they wait for the next run");
    return;
  }
  if (open.empty()) return;
  // What a person decided since an update was called for wins: a ticket triaged meanwhile is
  // told nothing more, and a still-open comment is no news on a ticket reopened meanwhile.
  std::vector<TicketUpdate> due;
  std::vector<std::string> dropped;
  int idleFixes = 0, idleStillOpen = 0;
  for (TicketUpdate& u : open) {
    const bool stillOpen = u.kind == kUpdateStillOpenComment;
    TicketFacts facts;
    facts.read = u.ticketRead;
    facts.category = u.ticketCategory;
    facts.resolution = u.ticketResolution;
    facts.triage = u.ticketTriage;
    facts.defectFound = true;
    const Standing standing = ticketStanding(facts);
    if (standing == Standing::kTriaged || (stillOpen && standing != Standing::kClosedStillFound)) {
      if (!save(u, kUpdateDropped,
                standing == Standing::kTriaged ? "the ticket is triaged (" + u.ticketTriage + ")"
                                               : "the ticket is no longer closed"))
        return;
      ++counts_.dropped;
      dropped.push_back(u.issueKey);
      continue;
    }
    if (stillOpen ? !settings_.stillOpenComment
                  : settings_.onFixed == SenderSettings::OnFixed::kOff) {
      ++(stillOpen ? idleStillOpen : idleFixes);
      continue;
    }
    due.push_back(u);
  }
  if (!dropped.empty())
    note(std::to_string(dropped.size()) +
         " ticket update(s) not sent: a person triaged (or reopened) their tickets before they "
         "went out: " +
         joined(dropped, ", "));
  if (idleFixes > 0)
    note(std::to_string(idleFixes) +
         " ticket update(s) recorded earlier wait: JIRA_ON_FIXED is off, so none is sent");
  if (idleStillOpen > 0)
    note(std::to_string(idleStillOpen) +
         " still-open comment(s) recorded earlier wait: JIRA_ON_STILL_OPEN is off");
  open = std::move(due);
  if (open.empty()) return;
  if (!down.empty() || !exchange_.usable()) {
    counts_.kept += static_cast<int>(open.size());
    note(std::to_string(open.size()) + " ticket update(s) wait in defects.db for the next run: " +
         (down.empty() ? "no tracker" : down));
    return;
  }
  // Whether the comment of a fix, return or taking back (ticket, incarnation, round, stage) was
  // finished in this run; its transition waits for it.
  std::map<std::tuple<std::int64_t, std::int64_t, int, std::string>, bool> finished;
  std::set<std::int64_t> goneTickets;
  for (TicketUpdate& u : open) {
    if (goneTickets.count(u.ticketId) != 0) continue;  // gone with its ticket
    if (!stop_.empty()) {
      ++counts_.kept;
      continue;
    }
    Outcome outcome;
    if (isComment(u.kind)) {
      outcome = comment(u);
      finished[{u.ticketId, u.defectId, u.round, stageOf(u.kind)}] =
          outcome == Outcome::kDone || outcome == Outcome::kRefused;
    } else {
      const auto c = finished.find({u.ticketId, u.defectId, u.round, stageOf(u.kind)});
      if (c != finished.end() && !c->second) {
        ++counts_.kept;
        continue;
      }
      outcome = transition(u);
    }
    switch (outcome) {
      case Outcome::kDone:
        ++counts_.done;
        break;
      case Outcome::kKept:
        ++counts_.kept;
        break;
      case Outcome::kRefused:
        ++counts_.refused;
        break;
      case Outcome::kGone:
        ++counts_.gone;
        goneTickets.insert(u.ticketId);
        break;
    }
  }
}

void TicketUpdater::recordStatus(const TicketUpdate& u, const std::string& status,
                                 const std::string& category, bool reopened) {
  std::string err;
  // Only what the page shows until the next read-back: a failure here loses nothing.
  if (!recordOwnTransition(db_, u.ticketId, status, category, reopened, &err))
    note("cannot record in defects.db where " + u.issueKey + " stands (" + status + "): " + err);
}

// Writes a changed copy first and updates u only after that worked, so the state in memory never
// runs ahead of the database. On failure stop_ is set, which ends the sending for this run.
bool TicketUpdater::save(TicketUpdate& u, const char* state, const std::string& reply) {
  TicketUpdate changed = u;
  changed.state = state;
  changed.reply = reply;
  // Only the sending state sets this time. A later change to unclear keeps it, and settle()
  // measures its wait from it.
  if (changed.state == kUpdateSending) changed.sentAt = isoNow();
  if (changed.state == kUpdateDone || changed.state == kUpdateRefused) changed.doneAt = isoNow();
  std::vector<TicketUpdate> one{changed};
  std::string err;
  if (!recordUpdates(db_, &one, nullptr, &err)) {
    note("cannot record in defects.db: " + err + "; no more ticket updates in this run");
    stop_ = "defects.db cannot be written: " + err;
    return false;
  }
  u = one[0];
  return true;
}

TicketUpdater::Outcome TicketUpdater::notFound(TicketUpdate& u, const std::string& why,
                                               bool posted) {
  std::string witness;
  const ProjectSight* seen = nullptr;
  if (!shown(u.issueKey, &witness, &seen)) {
    // Nothing was acted on; the ticket stays as it is, and what it waits for goes out once the
    // tracker shows the project again.
    const std::string project = "the project " + issueProject(u.issueKey, settings_.projectKey);
    const bool hidden = seen->sight == Sight::kHidden;
    const std::string said =
        "HTTP " + std::to_string(seen->status) + (seen->said.empty() ? "" : ": " + seen->said);
    if (stop_.empty())
      stop_ = hidden ? "the tracker shows neither " + u.issueKey + " nor " + project + " (" + said +
                           "); check the account's Browse permission"
                     : project + " could not be asked (" + seen->said + ")";
    note(u.issueKey + " answers HTTP 404" + (why.empty() ? "" : " (" + why + ")") + ", and " +
         project +
         (hidden ? " answers HTTP " + std::to_string(seen->status) +
                       (seen->said.empty() ? "" : " (" + seen->said + ")")
                 : " could not be asked") +
         ": the account may not see the project now (a lost Browse permission looks like a "
         "deleted issue), so the ticket is not taken for gone and its updates wait for the next "
         "run");
    if (posted) save(u, kUpdatePending, stop_);
    return Outcome::kKept;
  }
  std::string err;
  if (!ticketGone(db_, u.ticketId, why, &err)) {
    note("cannot record in defects.db that " + u.issueKey + " is gone: " + err);
    stop_ = "defects.db cannot be written: " + err;
    return Outcome::kKept;
  }
  out_ << "gone " << u.issueKey << std::endl;
  note(u.issueKey + " is no longer on the tracker (HTTP 404" + (why.empty() ? "" : ": " + why) +
       ", while " + witness + " answers): its ticket is marked gone and left alone");
  return Outcome::kGone;
}

bool TicketUpdater::shown(const std::string& key, std::string* witness,
                          const ProjectSight** sight) {
  const std::string project = issueProject(key, settings_.projectKey);
  for (const std::string& other : answered_) {
    if (other == key || issueProject(other, settings_.projectKey) != project) continue;
    *witness = other;
    return true;
  }
  ProjectSight& p = projects_[project];
  *sight = &p;
  *witness = "the project " + project;
  if (p.sight != Sight::kUnknown) return p.sight == Sight::kSeen;
  HttpResult r;
  const std::string path = projectPath(project);
  const bool answered = exchange_.read({"GET", path, ""}, &r, [&](const Failure& f) {
    if (!f.last)
      note("GET " + path + " failed (" + f.why + "); retrying in " + std::to_string(f.delay) + "s");
    p.said = f.why;
  });
  if (answered) {
    // Asked once a run: a project hidden now stays so for this run.
    p.sight = r.status / 100 == 2 ? Sight::kSeen : Sight::kHidden;
    p.status = r.status;
    p.said = errorText(r.body);
  }
  return p.sight == Sight::kSeen;
}

// For answers that speak against the whole setup and not against one issue, hence stop_. Callers
// take a 404 with the tracker's own error body as a missing issue before they get here, so a 404
// seen here points to the address. With posted set, the saved sending state goes back to pending.
TicketUpdater::Outcome TicketUpdater::refusedWhole(const HttpResult& r, TicketUpdate& u,
                                                   bool posted) {
  if (r.status == 401 || r.status == 403)
    stop_ = "the tracker refused the credentials (HTTP " + std::to_string(r.status) +
            "); check JIRA_AUTH, JIRA_USER and the token";
  else if (r.status == 404)
    stop_ = "no issue call at " + settings_.baseUrl + " (HTTP 404); check JIRA_BASE_URL";
  else
    stop_ = "unexpected answer HTTP " + std::to_string(r.status) + " about " + u.issueKey;
  note(stop_);
  // Refused as a whole: nothing was acted on.
  if (posted) save(u, kUpdatePending, stop_);
  return Outcome::kKept;
}

bool TicketUpdater::get(const std::string& path, HttpResult* r, Outcome* failed, TicketUpdate& u) {
  const bool answered = exchange_.read({"GET", path, ""}, r, [&](const Failure& f) {
    if (f.last) {
      stop_ = "the tracker is unreachable or failing (" + f.why + ")";
      note("giving up GET " + path + " after " + std::to_string(f.attempt) +
           " attempt(s): " + f.why);
      return;
    }
    note("GET " + path + " failed (" + f.why + "); retrying in " + std::to_string(f.delay) + "s");
  });
  if (!answered) {
    *failed = Outcome::kKept;
    return false;
  }
  if (r->status / 100 == 2) {
    answered_.insert(u.issueKey);
    return true;
  }
  *failed = r->status == 404 && isErrorCollection(r->body) ? notFound(u, errorText(r->body), false)
                                                           : refusedWhole(*r, u, false);
  return false;
}

bool TicketUpdater::unanswered(TicketUpdate& u, const Failure& f, const std::string& what) {
  const bool retry = f.kind == Attempt::kRetry;
  save(u, retry ? kUpdatePending : kUpdateUnclear, f.why);
  if (!f.last) return true;
  stop_ = (retry ? "the tracker is unreachable or failing (" : "the tracker did not answer (") +
          f.why + ")";
  if (retry)
    note("giving up " + what + " after " + std::to_string(f.attempt) + " attempt(s): " + f.why +
         "; it waits for the next run");
  return false;
}

void TicketUpdater::waiting(const TicketUpdate& u, std::time_t seconds) {
  note("waiting " + std::to_string(seconds) + " s (JIRA_INDEX_LAG) before looking at " +
       u.issueKey);
}

bool TicketUpdater::findMarker(TicketUpdate& u, bool* found, Outcome* failed) {
  *found = false;
  for (Paging paging(kCommentPages);;) {
    HttpResult r;
    if (!get(issuePath(u.issueKey, "comment") + "?startAt=" + std::to_string(paging.startAt()) +
                 "&maxResults=100",
             &r, failed, u))
      return false;
    const CommentPage page = readCommentPage(r.body);
    if (!page.ok) {
      stop_ = "the tracker's answer about the comments of " + u.issueKey +
              " is not a list of comments; check the tracker";
      note(stop_);
      *failed = Outcome::kKept;
      return false;
    }
    for (const std::string& body : page.bodies)
      if (body.find(u.marker) != std::string::npos) *found = true;
    if (*found) return true;
    const Paging::Next next = paging.take(page.hasStartAt, page.startAt, page.total, page.ids);
    if (next == Paging::Next::kDone) return true;
    if (next == Paging::Next::kUnusable) {
      // Not found in a list that cannot be trusted is not "not there": nothing is posted again.
      stop_ = "the tracker's list of the comments of " + u.issueKey + " does not page as asked (" +
              paging.why() + "); check the tracker (or a proxy before it)";
      note(stop_);
      *failed = Outcome::kKept;
      return false;
    }
  }
}

TicketUpdater::Outcome TicketUpdater::comment(TicketUpdate& u) {
  const std::string what = commentTells(u.kind);
  Outcome outcome = Outcome::kKept;
  RetryingExchange::Write call;
  call.unclearSince = [&] { return static_cast<std::time_t>(parseIsoTime(u.sentAt)); };
  call.waiting = [&](std::time_t seconds) { waiting(u, seconds); };
  // A comment that may have been posted is looked for by its marker before it goes again.
  call.look = [&] {
    bool found = false;
    if (!findMarker(u, &found, &outcome)) return false;
    if (!found) return true;
    save(u, kUpdateDone, "found on the tracker");
    out_ << "commented " << u.issueKey << " (" << what << "): found" << std::endl;
    outcome = Outcome::kDone;
    return false;
  };
  call.prepare = [&](HttpRequest* request) {
    if (!save(u, kUpdateSending, "")) return false;
    *request = {"POST", issuePath(u.issueKey, "comment"), commentBody(u.body)};
    return true;
  };
  call.answered = [&](const HttpResult& r) {
    if (r.status / 100 == 2) {
      answered_.insert(u.issueKey);
      save(u, kUpdateDone, "");
      out_ << "commented " << u.issueKey << " (" << what << ")" << std::endl;
      outcome = Outcome::kDone;
    } else if (r.status == 404 && isErrorCollection(r.body)) {
      outcome = notFound(u, errorText(r.body), true);
    } else if (r.status == 400) {
      const std::string message = "HTTP 400: " + errorText(r.body);
      save(u, kUpdateRefused, message);
      note("the tracker refused the comment on " + u.issueKey + " (" + message + ")");
      outcome = Outcome::kRefused;
    } else {
      outcome = refusedWhole(r, u, true);
    }
  };
  call.failed = [&](const Failure& f) {
    const bool more = unanswered(u, f, "the comment on " + u.issueKey);
    if (f.kind == Attempt::kRetry) {
      if (more)
        note("comment on " + u.issueKey + ": attempt " + std::to_string(f.attempt) + " failed (" +
             f.why + "); retrying in " + std::to_string(f.delay) + "s");
    } else if (more) {
      note("no complete answer to the comment on " + u.issueKey + " (" + f.why +
           "); it is looked for on the issue before it is posted again");
    } else {
      note("no complete answer to the comment on " + u.issueKey + " (" + f.why + ") after " +
           std::to_string(f.attempt) +
           " attempt(s); the next run looks for it on the issue before it posts it again");
    }
    return more;
  };
  exchange_.run(call, u.state == kUpdateUnclear);
  return outcome;
}

TicketUpdater::Outcome TicketUpdater::transition(TicketUpdate& u) {
  const bool resolve = resolves(u.kind);
  const std::string& wanted = resolve ? settings_.resolveTransition : settings_.reopenTransition;
  const char* setting = resolve ? "JIRA_RESOLVE_TRANSITION" : "JIRA_REOPEN_TRANSITION";
  Outcome outcome = Outcome::kKept;
  IssueStatus status;
  Transition chosen;
  RetryingExchange::Write call;
  call.unclearSince = [&] {
    return u.state == kUpdateUnclear ? static_cast<std::time_t>(parseIsoTime(u.sentAt)) : 0;
  };
  call.waiting = [&](std::time_t seconds) { waiting(u, seconds); };
  // Where the issue stands decides, before every attempt and so also after an unclear answer:
  // a transition done needs no second one.
  call.prepare = [&](HttpRequest* request) {
    HttpResult r;
    if (!get(issuePath(u.issueKey) + "?fields=status", &r, &outcome, u)) return false;
    status = readIssueStatus(r.body);
    if (!status.ok) {
      stop_ = "the tracker's answer about " + u.issueKey + " holds no status; check the tracker";
      note(stop_);
      outcome = Outcome::kKept;
      return false;
    }
    // Where it stands now is what the morning page shows.
    recordStatus(u, status.name, status.category, false);
    if (resolve == (status.category == "done")) {
      save(u, kUpdateDone, "already " + status.name);
      out_ << (resolve ? "resolved " : "reopened ") << u.issueKey << " (already " << status.name
           << ")" << std::endl;
      outcome = Outcome::kDone;
      return false;
    }
    if (!get(issuePath(u.issueKey, "transitions"), &r, &outcome, u)) return false;
    const TransitionList list = readTransitions(r.body);
    if (!list.ok) {
      stop_ = "the tracker's answer about the transitions of " + u.issueKey +
              " is not a list of transitions; check the tracker";
      note(stop_);
      outcome = Outcome::kKept;
      return false;
    }
    const Transition* found = nullptr;
    std::vector<std::string> offered;
    for (const Transition& t : list.transitions) {
      offered.push_back(t.name);
      if (found == nullptr && lower(t.name) == lower(wanted)) found = &t;
    }
    if (found == nullptr) {
      save(u, kUpdateRefused,
           "the workflow offers no transition named " + wanted + " from " + status.name +
               " (offered: " + (offered.empty() ? "none" : joined(offered, ", ")) + ")");
      notOffered_[{setting, wanted}].push_back(u.issueKey + " (" + status.name + ")");
      outcome = Outcome::kRefused;
      return false;
    }
    chosen = *found;
    outcome = Outcome::kKept;
    if (!save(u, kUpdateSending, "")) return false;
    *request = {"POST", issuePath(u.issueKey, "transitions"), transitionBody(chosen.id)};
    return true;
  };
  call.answered = [&](const HttpResult& r) {
    if (r.status / 100 == 2) {
      answered_.insert(u.issueKey);
      save(u, kUpdateDone, status.name + " -> " + chosen.to);
      recordStatus(u, chosen.to, chosen.toCategory, !resolve);
      out_ << (resolve ? "resolved " : "reopened ") << u.issueKey << " (" << chosen.name << ": "
           << status.name << " -> " << chosen.to << ")" << std::endl;
      outcome = Outcome::kDone;
    } else if (r.status == 404 && isErrorCollection(r.body)) {
      outcome = notFound(u, errorText(r.body), true);
    } else if (r.status == 400) {
      const std::string message = errorText(r.body);
      save(u, kUpdateRefused, "HTTP 400: " + message);
      refusedBy_[{setting, chosen.name}].push_back(u.issueKey + ": " + message);
      outcome = Outcome::kRefused;
    } else {
      outcome = refusedWhole(r, u, true);
    }
  };
  call.failed = [&](const Failure& f) {
    const bool more = unanswered(u, f, "the transition of " + u.issueKey);
    if (f.kind == Attempt::kUnclear)
      note("no complete answer to the transition of " + u.issueKey + " (" + f.why + "); " +
           (more ? "its status is looked at before anything else"
                 : "the next run looks at its status first"));
    return more;
  };
  // The status is looked at on every attempt (prepare); the look itself is only the wait.
  exchange_.run(call, true);
  return outcome;
}

void TicketUpdater::summarise() {
  const UpdateCounts& c = counts_;
  if (c.done + c.kept + c.refused + c.gone + c.unrecorded == 0) return;
  note(std::to_string(c.done) + " ticket update(s) done, " + std::to_string(c.kept) +
       " kept for the next run, " + std::to_string(c.refused) + " refused, " +
       std::to_string(c.gone) + " ticket(s) gone");
  for (const auto& [which, tickets] : notOffered_)
    note("the workflow offers no transition named " + which.second + " (" + which.first + ") for " +
         joined(tickets, ", ") + ": the comments stay, the tickets are left as they are");
  for (const auto& [which, tickets] : refusedBy_)
    note("the tracker refused the transition " + which.second + " (" + which.first + ") for " +
         joined(tickets, "; ") + ": the comments stay, the tickets are left as they are");
}
