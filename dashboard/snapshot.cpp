#include "snapshot.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "defect_line.h"
#include "run_states.h"
#include "scan_states.h"
#include "text.h"

namespace {

using sqlite::Database;
using sqlite::Statement;

// The stored text decoded; most texts hold no reference and are taken as they are.
std::string decoded(std::string text) {
  return text.find('&') == std::string::npos ? text : xmlUnescape(text);
}

bool checkSchema(Database& db, std::int64_t* schema, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db, "PRAGMA user_version", err) || !st.step(&row, err)) return false;
  const std::int64_t version = row ? st.columnInt(0) : 0;
  *schema = version;
  if (version > kSchemaVersion) {
    *err = db.path() + ": schema version " + std::to_string(version) +
           " is newer than this dashboard knows (" + std::to_string(kSchemaVersion) +
           "); install the programs that wrote it (git pull && make)";
    return false;
  }
  if (version < 1) {
    *err = db.path() + ": not a pipeline database (schema version " + std::to_string(version) +
           "); the daily run creates defects.db in its working directory";
    return false;
  }
  return true;
}

// Index of the committed scan with the largest id <= `id`, -1 when there is none.
int scanAtOrBefore(const std::vector<Scan>& scans, std::int64_t id) {
  // Needs the scans in ascending id order. With ids 1, 3 and 7, id 5 finds the scan 7 at index 2
  // and gives 1; id 0 finds index 0 and gives -1.
  const auto it = std::upper_bound(scans.begin(), scans.end(), id,
                                   [](std::int64_t v, const Scan& s) { return v < s.id; });
  return static_cast<int>(it - scans.begin()) - 1;
}

bool readScans(Database& db, std::int64_t schema, Snapshot* snap, std::string* err) {
  // Tickets created per scan, for scans whose row does not carry the count.
  std::map<std::int64_t, std::int64_t> created;
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT scan_id, count(*) FROM tickets WHERE state = 'created' AND scan_id IS "
                  "NOT NULL GROUP BY scan_id",
                  err))
    return false;
  while (st.step(&row, err) && row) created[st.columnInt(0)] = st.columnInt(1);
  if (!err->empty()) return false;

  if (!st.prepare(db,
                  std::string("SELECT id, started_at, scan_date, commit_id, release_tag, "
                              "cppcheck_version, baseline, tickets_created, tickets_updated, ") +
                      (schema >= 4 ? "analyzer_change" : "NULL") +
                      " FROM scans WHERE state = ?1 ORDER BY id",
                  err) ||
      !st.bindText(1, kScanCommitted, err))
    return false;
  while (st.step(&row, err) && row) {
    Scan s;
    s.id = st.columnInt(0);
    s.date = isoDate(st.columnText(2));
    long day;
    if (s.date.empty() && dayNumber(st.columnText(1).substr(0, 10), &day))
      s.date = st.columnText(1).substr(0, 10);
    s.commit = st.columnText(3);
    s.tag = xmlUnescape(st.columnText(4));
    s.cppcheckVersion = st.columnText(5);
    s.baseline = st.columnInt(6) != 0;
    s.ticketsCreated = st.isNull(7) ? created[s.id] : st.columnInt(7);
    s.ticketsUpdated = st.columnInt(8);
    s.analyzerChange = st.columnText(9);
    snap->scans.push_back(std::move(s));
  }
  return err->empty();
}

// The schema version that brought the tickets' states read back from the tracker.
constexpr std::int64_t kTicketStatesSince = 7;

bool readDefects(Database& db, std::int64_t schema, Snapshot* snap, std::string* err) {
  // The tracker's key per incarnation and, for records that name no incarnation, per
  // identity; a later ticket wins.
  std::unordered_map<std::int64_t, std::string> keyByDefect;
  std::unordered_map<std::string, std::string> keyByIdentity;
  Statement st;
  bool row = false;
  // What the sender last read back of each ticket (schema 7): its status and resolution, the
  // triage that made, and whether the pipeline's own transition closed it.
  struct Read {
    std::string status;
    TicketFacts facts;
  };
  std::unordered_map<std::string, Read> readByKey;
  if (schema >= kTicketStatesSince) {
    if (!st.prepare(db,
                    std::string("SELECT t.issue_key, ifnull(t.tracker_status, ''), "
                                "ifnull(t.tracker_category, ''), ifnull(t.tracker_resolution, "
                                "''), ifnull(t.triage, ''), t.tracker_read_at IS NOT NULL, ") +
                        kPipelineClosedSql +
                        " FROM tickets t WHERE t.issue_key IS NOT NULL AND t.issue_key <> '' AND "
                        "t.state NOT IN ('rejected', 'gone') ORDER BY t.id",
                    err))
      return false;
    while (st.step(&row, err) && row) {
      Read& r = readByKey[st.columnText(0)];
      r.status = st.columnText(1);
      r.facts.category = st.columnText(2);
      r.facts.resolution = st.columnText(3);
      r.facts.triage = st.columnText(4);
      r.facts.read = st.columnInt(5) != 0;
      r.facts.pipelineClosed = st.columnInt(6) != 0;
    }
    if (!err->empty()) return false;
  }
  // A ticket that went on with its defect when the defect came back (JIRA_ON_FIXED) is still
  // the ticket of the incarnation it was filed for: its updates name that one.
  if (!st.prepare(db,
                  "SELECT DISTINCT u.defect_id, t.issue_key FROM ticket_updates u JOIN tickets t "
                  "ON t.id = u.ticket_id WHERE t.issue_key IS NOT NULL AND t.issue_key <> '' AND "
                  "t.state NOT IN ('rejected', 'gone') ORDER BY u.id",
                  err))
    return false;
  while (st.step(&row, err) && row) keyByDefect[st.columnInt(0)] = st.columnText(1);
  if (!err->empty()) return false;
  if (!st.prepare(db,
                  "SELECT defect_id, identity, issue_key FROM tickets WHERE issue_key IS NOT NULL "
                  "AND issue_key <> '' AND state NOT IN ('rejected', 'gone') ORDER BY id",
                  err))
    return false;
  while (st.step(&row, err) && row) {
    if (!st.isNull(0))
      keyByDefect[st.columnInt(0)] = st.columnText(2);
    else if (!st.isNull(1))
      keyByIdentity[st.columnText(1)] = st.columnText(2);
  }
  if (!err->empty()) return false;

  if (!st.prepare(db, "SELECT count(*) FROM defects", err) || !st.step(&row, err)) return false;
  snap->defects.reserve(row ? static_cast<std::size_t>(st.columnInt(0)) : 0);
  // Version 1 (a database the ledger has not opened since the update) has no baseline owners,
  // the versions before 4 no suppressions and no analyzer changes.
  if (!st.prepare(db,
                  std::string("SELECT id, identity, file, line, column_no, checker, severity, "
                              "message, cwe, author, mail, account, first_seen, last_seen, "
                              "fixed_in, ") +
                      (schema >= 2 ? "baseline_owner" : "0") + ", " +
                      (schema >= 4 ? "ifnull(fixed_as, ''), analyzer_change" : "'', 0") +
                      " FROM defects ORDER BY first_seen DESC, file, line, identity",
                  err))
    return false;
  const std::vector<Scan>& scans = snap->scans;
  const std::int64_t latestId = scans.empty() ? 0 : scans.back().id;
  while (st.step(&row, err) && row) {
    // Rows of a scan that is not committed yet are not part of the history shown.
    const std::int64_t first = st.columnInt(12);
    if (scans.empty() || first > latestId) continue;
    Defect d;
    d.firstSeen = scanAtOrBefore(scans, first);
    if (d.firstSeen < 0) continue;
    if (!st.isNull(14) && st.columnInt(14) <= latestId)
      d.fixedIn = std::max(d.firstSeen, scanAtOrBefore(scans, st.columnInt(14)));
    // Every committed scan finds every open row (the ledger writes an open row's last_seen no
    // more: schema 8); a fixed one was last seen where its row says.
    d.lastSeen = d.fixedIn < 0 ? static_cast<int>(scans.size()) - 1
                               : std::max(d.firstSeen, scanAtOrBefore(scans, st.columnInt(13)));
    d.identity = st.columnText(1);
    d.file = decoded(st.columnText(2));
    d.line = st.columnInt(3);
    d.column = st.columnInt(4);
    d.checker = decoded(st.columnText(5));
    d.severity = decoded(st.columnText(6));
    d.message = decoded(st.columnText(7));
    d.cwe = decoded(st.columnText(8));
    d.author = decoded(st.columnText(9));
    d.mail = decoded(st.columnText(10));
    d.baselineOwner = st.columnInt(15) != 0;
    if (d.fixedIn >= 0) {
      d.suppressed = st.columnText(16) == "suppressed";
      d.analyzerGone = st.columnText(16) == "analyzer_change";
    }
    d.analyzerNew = st.columnInt(17) != 0;
    d.account = decoded(st.columnText(11));
    const auto byDefect = keyByDefect.find(st.columnInt(0));
    if (byDefect != keyByDefect.end()) {
      d.ticket = byDefect->second;
    } else {
      const auto byIdentity = keyByIdentity.find(d.identity);
      if (byIdentity != keyByIdentity.end()) d.ticket = byIdentity->second;
    }
    const auto read = d.ticket.empty() ? readByKey.end() : readByKey.find(d.ticket);
    if (read != readByKey.end()) {
      TicketFacts facts = read->second.facts;
      facts.defectFound = d.open();
      // As the tracker names them: not XML-escaped, as the lists' texts are.
      d.ticketStatus = read->second.status;
      d.ticketResolution = facts.resolution;
      d.standing = ticketStanding(facts);
    }
    snap->defects.push_back(std::move(d));
  }
  return err->empty();
}

// The schema version that brought the runs; the versions before it recorded none.
constexpr std::int64_t kRunsSince = 5;

bool readRuns(Database& db, Snapshot* snap, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT count(*) FROM runs WHERE id > ifnull((SELECT max(id) FROM runs WHERE "
                  "outcome = ?1), 0)",
                  err) ||
      !st.bindText(1, kRunOk, err) || !st.step(&row, err))
    return false;
  snap->failedRuns = row ? st.columnInt(0) : 0;
  if (!st.prepare(db,
                  "SELECT started_at, outcome, ifnull(cause, ''), ifnull(fix, ''), "
                  "ifnull(scan_id, 0), tickets_created, tickets_updated FROM runs "
                  "ORDER BY id DESC LIMIT ?1",
                  err) ||
      !st.bindInt(1, static_cast<std::int64_t>(kRunsShown), err))
    return false;
  const std::vector<Scan>& scans = snap->scans;
  while (st.step(&row, err) && row) {
    Run r;
    r.started = st.columnText(0);
    r.failed = st.columnText(1) != kRunOk;
    r.cause = st.columnText(2);
    r.fix = st.columnText(3);
    const std::int64_t scan = st.columnInt(4);
    const int at = scanAtOrBefore(scans, scan);
    if (scan != 0 && at >= 0 && scans[at].id == scan) r.scan = at;
    r.ticketsKnown = !st.isNull(5);
    r.ticketsCreated = st.columnInt(5);
    r.ticketsUpdated = st.columnInt(6);
    snap->runs.push_back(std::move(r));
  }
  return err->empty();
}

void countFigures(Snapshot* snap) {
  const std::size_t n = snap->scans.size();
  snap->figures.assign(n, ScanFigures{});
  std::vector<std::int64_t> seen(n);
  for (const Defect& d : snap->defects) {
    ++seen[d.firstSeen];
    ScanFigures& first = snap->figures[d.firstSeen];
    if (d.analyzerNew) ++first.analyzerNew;
    if (d.open()) continue;
    ScanFigures& gone = snap->figures[d.fixedIn];
    ++(d.suppressed ? gone.suppressed : gone.fixed);
    if (d.analyzerGone) ++gone.analyzerGone;
  }
  std::int64_t open = 0;
  for (std::size_t k = 0; k < n; ++k) {
    ScanFigures& f = snap->figures[k];
    open += seen[k] - f.fixed - f.suppressed;
    f.open = open;
    (snap->scans[k].baseline ? f.baseline : f.added) = seen[k];
  }
  for (const Defect& d : snap->defects) {
    if (!d.open()) continue;
    if (d.triaged()) ++snap->triaged;
    if (d.standing == Standing::kClosedStillFound) ++snap->closedStillFound;
  }
  if (n == 0 || snap->scans.back().baseline) return;
  for (const Defect& d : snap->defects)
    if (d.firstSeen == static_cast<int>(n - 1) && d.account.empty()) ++snap->unassigned;
}

}  // namespace

bool readSnapshot(Database& db, Snapshot* snapshot, std::string* err) {
  std::string why;
  Snapshot snap;
  std::int64_t schema = 0;
  if (!checkSchema(db, &schema, &why) || !readScans(db, schema, &snap, &why) ||
      !readDefects(db, schema, &snap, &why) ||
      (schema >= kRunsSince && !readRuns(db, &snap, &why))) {
    *err = why;
    return false;
  }
  countFigures(&snap);
  *snapshot = std::move(snap);
  return true;
}
