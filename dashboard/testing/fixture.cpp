/*
 * Builds the pipeline databases that the dashboard's tests read, in two ways. History writes one
 * as a sequence of days through record, failedRun and uncommitted: each record carries the open
 * defect rows on, adds new ones and closes those the day no longer found, so days must be recorded
 * oldest first. generateDefectsDb fills a large database in bulk, planning each defect's lifetime
 * in memory before it writes a row. Both keep the counts stored on a scan in step with the defect
 * and ticket rows, and both take dates as DD-MM-YYYY and store timestamps in ISO order.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "database.h"

namespace {

// Cuts by position, so the input must be exactly DD-MM-YYYY: "05-03-2024" gives "2024-03-05".
std::string isoOf(const std::string& dashed) {
  return dashed.substr(6, 4) + "-" + dashed.substr(3, 2) + "-" + dashed.substr(0, 2);
}

}  // namespace

// The real database, made and migrated as the ledger makes it.
bool createDefectsDb(const std::string& path, sqlite::Database* db, std::string* err) {
  return openDatabaseAt(path, "", db, err);
}

bool createDefectsDbAtVersion(const std::string& path, int version, sqlite::Database* db,
                              std::string* err) {
  return openDatabaseAtVersion(path, "", version, db, err);
}

namespace {

// A run in `runs`, as ledger close records one; scan 0: none.
bool addRun(sqlite::Database& db, const std::string& started, std::int64_t scan, bool failed,
            const std::string& cause, const std::string& fix, std::int64_t tickets,
            std::string* err) {
  // Empty cause or fix is stored as NULL, and so is the ticket count of a failed run. readRuns
  // tells an unknown count from zero by that NULL (ticketsKnown). The start time also serves as
  // the finish time, through the shared ?1.
  sqlite::Statement st;
  const auto optional = [&](int index, const std::string& text) {
    return text.empty() ? st.bindNull(index, err) : st.bindText(index, text, err);
  };
  return st.prepare(db,
                    "INSERT INTO runs(started_at, finished_at, scan_id, outcome, cause, fix, "
                    "tickets_created, tickets_updated) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, 0)",
                    err) &&
         (scan != 0 ? st.bindInt(2, scan, err) : st.bindNull(2, err)) &&
         st.bindText(1, started, err) && st.bindText(3, failed ? "failed" : "ok", err) &&
         optional(4, cause) && optional(5, fix) &&
         (failed ? st.bindNull(6, err) : st.bindInt(6, tickets, err)) && st.run(err);
}

}  // namespace

// With a null scanState the run is recorded without a scan. Otherwise a scan row in that state
// goes in first, because the run needs its id, and the cause is stored on both rows. scans_ is
// left alone, so such a day does not use up the baseline.
bool History::failedRun(const std::string& date, const std::string& time, const std::string& cause,
                        const std::string& fix, const char* scanState, std::string* err) {
  const std::string started = isoOf(date) + "T" + time;
  std::int64_t scan = 0;
  if (scanState != nullptr) {
    sqlite::Statement st;
    if (!st.prepare(db_,
                    "INSERT INTO scans(started_at, scan_date, state, outcome) VALUES (?1, ?2, "
                    "?3, ?4)",
                    err) ||
        !st.bindText(1, started, err) || !st.bindText(2, date, err) ||
        !st.bindText(3, scanState, err) || !st.bindText(4, cause, err) || !st.run(err))
      return false;
    scan = db_.lastInsertRowId();
  }
  return addRun(db_, started, scan, true, cause, fix, 0, err);
}

// Leaves a scan row with neither defects nor a run, for a day that stopped halfway. readScans
// takes only committed scans, so with another state the row stays out of the history shown, though
// it still uses up a scan id.
bool History::uncommitted(const std::string& date, const char* state, std::string* err) {
  sqlite::Statement st;
  return st.prepare(db_,
                    "INSERT INTO scans(started_at, scan_date, state) VALUES (?1 || 'T06:30:00', "
                    "?2, ?3)",
                    err) &&
         st.bindText(1, isoOf(date), err) && st.bindText(2, date, err) &&
         st.bindText(3, state, err) && st.run(err);
}

// Records one day's scan with its defects, tickets and successful run in one transaction. The
// order matters: the scan row gives the id the other rows refer to, the open rows are read before
// new ones are added, and the scan becomes committed only at the end, with its counts.
bool History::record(const Day& day, std::string* err) {
  using sqlite::Statement;
  sqlite::Transaction tx;
  if (!tx.begin(db_, err)) return false;
  // The first recorded day is the baseline: its defects get baseline_owner set, and its new and
  // unassigned counts are stored as 0 however many it saw.
  const bool baseline = scans_ == 0;

  Statement st;
  if (!st.prepare(db_,
                  "INSERT INTO scans(started_at, scan_date, commit_id, release_tag, "
                  "cppcheck_version, state, baseline, tickets_updated, outcome) VALUES "
                  "(?1 || 'T06:30:00', ?2, ?3, ?4, ?5, 'open', ?6, ?7, 'ok')",
                  err) ||
      !st.bindText(1, isoOf(day.date), err) || !st.bindText(2, day.date, err) ||
      !st.bindText(3, day.commit, err) || !st.bindText(4, day.tag, err) ||
      !st.bindText(5, day.cppcheckVersion, err) || !st.bindInt(6, baseline, err) ||
      !st.bindInt(7, day.ticketsUpdated, err) || !st.run(err))
    return false;
  const std::int64_t scan = db_.lastInsertRowId();

  // The open incarnations before this scan, by identity.
  std::map<std::string, std::int64_t> open;
  bool row = false;
  // Only rows without fixed_in count as open, so an identity that was fixed and comes back is not
  // found here and gets a new row, a new incarnation.
  if (!st.prepare(db_, "SELECT identity, id FROM defects WHERE fixed_in IS NULL", err))
    return false;
  while (st.step(&row, err) && row) open[st.columnText(0)] = st.columnInt(1);
  // The loop ends both at the last row and on an error, and only err tells them apart. The caller
  // must therefore pass err in empty.
  if (!err->empty()) return false;

  // A carried row changes only its file and line; its message, author and account stay as first
  // stored. IS NOT compares NULL like any other value. In the insert, ?7 fills both message and
  // verbose, and ?12 both first_seen and last_seen.
  Statement carry, add;
  // As ledger commit writes them: a carried row only when it moved (an open row's last_seen is
  // not kept), a fixed one with the scan that last found it.
  if (!carry.prepare(db_,
                     "UPDATE defects SET file = ?1, line = ?2 WHERE id = ?3 AND (file IS NOT ?1 OR "
                     "line IS NOT ?2)",
                     err) ||
      !add.prepare(db_,
                   "INSERT INTO defects(identity, file, line, column_no, checker, severity, "
                   "message, verbose, cwe, author, mail, mrdate, account, baseline_owner, "
                   "first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10, "
                   "'2024-01-01', ?11, ?13, ?12, ?12)",
                   err))
    return false;
  // The identities found today; whatever is in `open` but not in here gets closed below.
  std::set<std::string> seen;
  std::int64_t added = 0, unassigned = 0;
  // The defect row of each identity seen today, carried or new, so that the day's tickets can
  // point at it.
  std::map<std::string, std::int64_t> rowOf;
  // An identity belongs in day.seen once: `open` does not learn of the rows added here, and the
  // size of day.seen is stored as the scan's defect count.
  for (const SeenDefect& d : day.seen) {
    seen.insert(d.identity);
    const auto it = open.find(d.identity);
    if (it != open.end()) {
      if (!carry.bindText(1, d.file, err) || !carry.bindInt(2, d.line, err) ||
          !carry.bindInt(3, it->second, err) || !carry.run(err) || !carry.reset(err))
        return false;
      rowOf[d.identity] = it->second;
      continue;
    }
    if (!add.bindText(1, d.identity, err) || !add.bindText(2, d.file, err) ||
        !add.bindInt(3, d.line, err) || !add.bindInt(4, d.column, err) ||
        !add.bindText(5, d.checker, err) || !add.bindText(6, d.severity, err) ||
        !add.bindText(7, d.message, err) || !add.bindText(8, d.cwe, err) ||
        !add.bindText(9, d.author, err) || !add.bindText(10, d.mail, err) ||
        !add.bindText(11, d.account, err) || !add.bindInt(12, scan, err) ||
        !add.bindInt(13, baseline ? 1 : 0, err) || !add.run(err) || !add.reset(err))
      return false;
    rowOf[d.identity] = db_.lastInsertRowId();
    ++added;
    if (d.account.empty()) ++unassigned;
  }
  std::int64_t fixed = 0;
  // The last scan that found the defect is the newest committed one before this. If scans 1 and 2
  // are committed, 3 is not, and 4 misses the defect, the row gets fixed_in 4 and last_seen 2.
  // With no earlier committed scan last_seen stays as it is.
  Statement fix;
  if (!fix.prepare(db_,
                   "UPDATE defects SET fixed_in = ?1, last_seen = ifnull((SELECT max(id) FROM "
                   "scans WHERE state = 'committed' AND id < ?1), last_seen) WHERE id = ?2",
                   err))
    return false;
  for (const auto& [identity, id] : open) {
    if (seen.count(identity) != 0) continue;
    if (!fix.bindInt(1, scan, err) || !fix.bindInt(2, id, err) || !fix.run(err) || !fix.reset(err))
      return false;
    ++fixed;
  }

  Statement ticket;
  if (!ticket.prepare(db_,
                      "INSERT INTO tickets(identity, defect_id, issue_key, state, scan_id, "
                      "sent_at, created_at) VALUES (?1, ?2, ?3, 'created', ?4, ?5, ?5)",
                      err))
    return false;
  for (const auto& [identity, key] : day.tickets) {
    // A ticket for an identity not seen today is stored without a defect_id; readDefects then
    // matches it by identity.
    const auto it = rowOf.find(identity);
    if (!ticket.bindText(1, identity, err) ||
        !(it != rowOf.end() ? ticket.bindInt(2, it->second, err) : ticket.bindNull(2, err)) ||
        !ticket.bindText(3, key, err) || !ticket.bindInt(4, scan, err) ||
        !ticket.bindText(5, isoOf(day.date) + "T06:40:00", err) || !ticket.run(err) ||
        !ticket.reset(err))
      return false;
  }

  // The run is added inside the same transaction, so the scan and its run appear together.
  if (!st.prepare(db_,
                  "UPDATE scans SET state = 'committed', defects = ?1, new_defects = ?2, "
                  "fixed_defects = ?3, tickets_created = ?4, unassigned = ?5 WHERE id = ?6",
                  err) ||
      !st.bindInt(1, static_cast<std::int64_t>(day.seen.size()), err) ||
      !st.bindInt(2, baseline ? 0 : added, err) || !st.bindInt(3, fixed, err) ||
      !st.bindInt(4, static_cast<std::int64_t>(day.tickets.size()), err) ||
      !st.bindInt(5, baseline ? 0 : unassigned, err) || !st.bindInt(6, scan, err) || !st.run(err) ||
      !addRun(db_, isoOf(day.date) + "T06:30:00", scan, false, "", "",
              static_cast<std::int64_t>(day.tickets.size()), err))
    return false;
  if (!tx.commit(err)) return false;
  // Counted only after the commit, so a first day that failed leaves the next one to be the
  // baseline.
  ++scans_;
  return true;
}

namespace {

// A small fixed-seed generator, so that every run makes the same database.
class Random {
 public:
  // A xorshift step. It never turns a nonzero state into zero, so the nonzero seed keeps it from
  // getting stuck. All draws share one sequence: adding, dropping or moving one changes every
  // value generated after it.
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Gives 0 to n - 1; n must be positive, as it is the divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

std::string dashedDay(int day) {
  // Days after 2024-01-01, as DD-MM-YYYY.
  static const int kMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 2024, month = 0;
  // Reads the current year and month on each call, so the loop below must subtract the length
  // before it moves to the next month. The table holds 29 for February, and other years get 28.
  // Day 60 is 01-03-2024: less 31 and 29, it leaves 0 in March.
  auto length = [&]() {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 1 && !leap ? 28 : kMonth[month];
  };
  while (day >= length()) {
    day -= length();
    if (++month == 12) month = 0, ++year;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", day + 1, month + 1, year);
  return text;
}

}  // namespace

// Needs at least one scan. With a single scan nothing can be fixed later, so the `fixed` defects
// stay open too. It writes no runs.
bool generateDefectsDb(const std::string& path, int scans, int open, int fixed, std::string* err) {
  static const char* kSeverities[] = {"error",       "warning",     "style",
                                      "performance", "portability", "information"};
  static const char* kWords[] = {"buffer", "node", "ptr",    "len",    "count", "item",
                                 "ctx",    "s",    "handle", "result", "tmp",   "index"};
  sqlite::Database db;
  if (!createDefectsDb(path, &db, err)) return false;
  sqlite::Transaction tx;
  if (!tx.begin(db, err)) return false;
  Random random;
  const int total = open + fixed;
  // Zero-based scan indexes, with fixedIn -1 while open; the ids in the database are one higher.
  struct Row {
    int first, last, fixedIn;
  };
  std::vector<Row> rows(static_cast<std::size_t>(total));
  std::vector<std::int64_t> seen(scans), gone(scans), tickets(scans);
  for (int i = 0; i < total; ++i) {
    // A third were there at the baseline; the rest came later, spread over the year. The
    // fixed ones are fixed in a later scan.
    const bool fixes = i >= open && scans > 1;
    // A defect to be fixed must first appear before the last scan, to leave one that can fix it.
    // With 120 scans `first` is at most 118, and then below(1) is 0 and fixedIn is 119, the last
    // index.
    const int span = fixes ? scans - 1 : scans;
    // The second draw can give 0 as well, so somewhat more than a third start at the baseline.
    const int first = random.below(3) == 0 ? 0 : random.below(span);
    const int fixedIn = fixes ? first + 1 + random.below(scans - 1 - first) : -1;
    rows[i] = {first, fixedIn < 0 ? scans - 1 : fixedIn - 1, fixedIn};
    ++seen[first];
    if (fixedIn >= 0) ++gone[fixedIn];
    if (first > 0) ++tickets[first];
  }

  sqlite::Statement st;
  if (!st.prepare(db,
                  "INSERT INTO scans(id, started_at, scan_date, commit_id, release_tag, "
                  "cppcheck_version, state, baseline, defects, new_defects, fixed_defects, "
                  "tickets_created, tickets_updated, unassigned, outcome) VALUES (?1, ?2, ?3, ?4, "
                  "?5, '2.10', 'committed', ?6, ?7, ?8, ?9, ?10, 0, 0, 'ok')",
                  err))
    return false;
  std::int64_t openNow = 0;
  for (int k = 0; k < scans; ++k) {
    // A running total: what was open before, plus what this scan first saw, less what it fixed.
    openNow += seen[k] - gone[k];
    const std::string date = dashedDay(k);
    // Forty hex digits and the terminating zero.
    char commit[41];
    std::snprintf(commit, sizeof commit, "%040x", k + 1);
    if (!st.bindInt(1, k + 1, err) ||
        !st.bindText(
            2, date.substr(6, 4) + "-" + date.substr(3, 2) + "-" + date.substr(0, 2) + "T06:30:00",
            err) ||
        !st.bindText(3, date, err) || !st.bindText(4, commit, err) ||
        !st.bindText(5, "v" + std::to_string(k / 30 + 1) + ".0", err) ||
        !st.bindInt(6, k == 0, err) || !st.bindInt(7, openNow, err) ||
        !st.bindInt(8, k == 0 ? 0 : seen[k], err) || !st.bindInt(9, gone[k], err) ||
        !st.bindInt(10, tickets[k], err) || !st.run(err) || !st.reset(err))
      return false;
  }

  sqlite::Statement defect, ticket;
  if (!defect.prepare(db,
                      "INSERT INTO defects(id, identity, file, line, column_no, checker, severity, "
                      "message, verbose, cwe, author, mail, mrdate, account, first_seen, "
                      "last_seen, fixed_in, baseline_owner) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                      "?8, ?8, ?9, ?10, ?11, '2023-12-01', ?12, ?13, ?14, ?15, ?13 = 1)",
                      err) ||
      !ticket.prepare(db,
                      "INSERT INTO tickets(identity, defect_id, issue_key, state, scan_id, "
                      "sent_at, created_at) VALUES (?1, ?2, ?3, 'created', ?4, '', '')",
                      err))
    return false;
  for (int i = 0; i < total; ++i) {
    const Row& r = rows[i];
    char identity[17];
    std::snprintf(identity, sizeof identity, "%016llx",
                  static_cast<unsigned long long>(random.next()));
    // One number drives several fields, which keeps them consistent: an author number always has
    // the same name, mail and account, and a checker the same severity and CWE. Directory 45 is
    // teskal/module5/part45.
    const int dir = random.below(200), author = random.below(150), checker = random.below(60);
    const std::string file = "teskal/module" + std::to_string(dir % 20) + "/part" +
                             std::to_string(dir) + "/file" + std::to_string(random.below(10)) +
                             ".cpp";
    const std::string word = kWords[random.below(12)];
    // Written already XML-escaped, as the database keeps its texts; readDefects decodes it to
    // quotes and <see>.
    const std::string message = "Possible problem &apos;" + word + std::to_string(i % 997) +
                                "&apos; in check " + std::to_string(checker) + " (&lt;see&gt;)";
    const std::string name = "Author " + std::to_string(author);
    // Author numbers divisible by ten have no account, so the data also holds unassigned defects.
    const std::string account = author % 10 == 0 ? "" : "user" + std::to_string(author);
    if (!defect.bindInt(1, i + 1, err) || !defect.bindText(2, identity, err) ||
        !defect.bindText(3, file, err) || !defect.bindInt(4, 1 + random.below(3000), err) ||
        !defect.bindInt(5, 1 + random.below(80), err) ||
        !defect.bindText(6, "checker" + std::to_string(checker), err) ||
        !defect.bindText(7, kSeverities[checker % 6], err) || !defect.bindText(8, message, err) ||
        !defect.bindText(9, std::to_string(100 + checker), err) ||
        !defect.bindText(10, name, err) ||
        !defect.bindText(11, "author" + std::to_string(author) + "@orvex.test", err) ||
        !defect.bindText(12, account, err) || !defect.bindInt(13, r.first + 1, err) ||
        !defect.bindInt(14, r.last + 1, err) ||
        !(r.fixedIn < 0 ? defect.bindNull(15, err) : defect.bindInt(15, r.fixedIn + 1, err)) ||
        !defect.run(err) || !defect.reset(err))
      return false;
    // Baseline defects get no ticket, which matches the per-scan ticket counts made above.
    if (r.first == 0) continue;
    if (!ticket.bindText(1, identity, err) || !ticket.bindInt(2, i + 1, err) ||
        !ticket.bindText(3, "ORVEX-" + std::to_string(i + 1), err) ||
        !ticket.bindInt(4, r.first + 1, err) || !ticket.run(err) || !ticket.reset(err))
      return false;
  }
  return tx.commit(err);
}
