#include "ledger.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "carry.h"
#include "checkout.h"
#include "database.h"
#include "dates.h"
#include "defect_line.h"
#include "git.h"
#include "history_walk.h"
#include "identity.h"
#include "journal.h"
#include "kept.h"
#include "list_reader.h"
#include "pairing.h"
#include "process.h"
#include "runs.h"
#include "scan_options.h"
#include "settings.h"
#include "window.h"

namespace {

using sqlite::Database;
using sqlite::ReadTransaction;
using sqlite::Statement;
using sqlite::Transaction;

const char kToday[] = "Defectsnew.xml";
const char kPrevious[] = "Defectsold.xml";
const char kNewList[] = "results.xml";
const char kFixedList[] = "current_fixed_diff.xml";

// What makes a report the same one on a later day: its content, as SHA-256. (The pairing
// file's keys tell only whether a file changed since main.js read it: they hold the inode and
// the change time, which a copy or a restore from a backup changes.) Of the file open as `fd`,
// which it closes; empty when it cannot be read.
std::string contentIdentity(int fd) {
  if (fd < 0) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    ok = ok && EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex = "sha256:";
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

int openToRead(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

// The content identity of `path`, read on a thread of its own (here when none can be had). The
// file is opened at once: the day goes into the checkout now and then (InCheckout).
std::future<std::string> identityMeanwhile(const char* path) {
  const int fd = openToRead(path);
  try {
    return std::async(std::launch::async, contentIdentity, fd);
  } catch (const std::system_error&) {
    std::promise<std::string> now;
    now.set_value(contentIdentity(fd));
    return now.get_future();
  }
}

std::string reportIdentity(const std::string& path) {
  return contentIdentity(openToRead(path.c_str()));
}

std::int64_t toNumber(std::string_view text) {
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// The defect lines of a day's list, in order.
std::vector<std::string> defectLines(const std::string& path) {
  std::vector<std::string> lines;
  ListReader in(path);
  std::string line;
  while (in.next(&line))
    if (isStrictDefectLine(line)) lines.push_back(line);
  return lines;
}

// One entry of a day's list as the ledger keeps it.
struct ListEntry {
  std::int64_t ordinal = 0;
  std::string identity, file, line, message;
  std::int64_t row = 0;                             // fixed: the defects row it closes, when known
  std::int64_t reappears = 0;                       // new: the fixed incarnation it takes up again
  std::string author = "", mail = "", mrdate = "";  // the stamps, as the list has them now
  std::string code = "";                            // new: its code line (identity.h)
  bool analyzerChange = false;   // on a line no commit of the window touched, on a day the
                                 // analyzer changed (ANALYZER_CHANGE=quiet)
  LastCommit suppressedBy = {};  // fixed: the commit whose cppcheck-suppress comment silenced it
};

// Whether the day's list on disk holds these defects, in this order; each entry gets the
// stamps its line has.
bool listMatches(const std::string& path, std::vector<ListEntry>* list, std::string* why) {
  std::vector<ListEntry>& entries = *list;
  const std::vector<std::string> lines = defectLines(path);
  if (lines.size() != entries.size()) {
    *why = path + " holds " + std::to_string(lines.size()) + " defect lines, the pairing " +
           std::to_string(entries.size());
    return false;
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (attribute(lines[k], "file") != entries[k].file ||
        attribute(lines[k], "line") != entries[k].line) {
      *why = path + " defect line " + std::to_string(k + 1) + " is " + attribute(lines[k], "file") +
             ":" + attribute(lines[k], "line") + ", the pairing has " + entries[k].file + ":" +
             entries[k].line;
      return false;
    }
    entries[k].author = attribute(lines[k], "author");
    entries[k].mail = attribute(lines[k], "mail");
    entries[k].mrdate = attribute(lines[k], "mrdate");
  }
  return true;
}

// The version Cppcheck wrote into the head of its report.
std::string cppcheckVersion() {
  ListReader in(kToday);
  std::string line;
  for (int n = 0; n < 10 && in.next(&line); ++n) {
    const std::size_t at = line.find("<cppcheck ");
    if (at != std::string::npos) return attribute(line.substr(at), "version");
  }
  return "";
}

// What today's scan ran with: the version in its report, the effective options as the
// settings give them, and the content of the files they name, read in the checkout.
Analyzer todaysAnalyzer() {
  Analyzer a;
  a.version = cppcheckVersion();
  ScanOptions options;
  std::string err;
  if (!readScanOptions(&options, &err)) return a;  // refused before: loadSettings checks them
  a.options = effectiveScanOptions(options);
  for (const std::string& path : {options.project, options.suppressionsFile}) {
    if (path.empty()) continue;
    const std::string file = checkoutPathArgument(path);
    const std::string hash = reportIdentity(file);
    a.inputs += (a.inputs.empty() ? "" : "\n") + file + " " + (hash.empty() ? "unreadable" : hash);
  }
  return a;
}

// The checkout's HEAD and newest tag, asked locally (nothing is fetched).
void checkoutFacts(std::string* commit, std::string* tag) {
  InCheckout checkout;
  if (!checkout.entered()) return;
  *commit = trimmed(exec("git rev-parse HEAD 2>/dev/null"));
  *tag = trimmed(exec("git describe --tags --abbrev=0 2>/dev/null"));
}

bool scanFact(Database& db, std::int64_t scan, const char* column, std::string* value,
              std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db, std::string("SELECT ") + column + " FROM scans WHERE id = ?1", err) ||
      !st.bindInt(1, scan, err) || !st.step(&row, err))
    return false;
  *value = row ? st.columnText(0) : "";
  return true;
}

bool loadDayFiles(Database& db, std::int64_t scan, std::vector<DayFile>* files, std::string* err) {
  Statement st;
  if (!st.prepare(db,
                  "SELECT name, kind, existed, length FROM day_files WHERE scan_id = ?1 "
                  "ORDER BY kind DESC, name",
                  err) ||
      !st.bindInt(1, scan, err))
    return false;
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) return true;
    DayFile f;
    f.name = st.columnText(0);
    f.appended = st.columnText(1) == "length";
    f.existed = st.columnInt(2) != 0;
    f.length = st.columnInt(3);
    files->push_back(f);
  }
}

// The ledger's day statements keep their references by construction (scan ids they made, row
// ids they read), and SQLite's checks of them would cost a third of the commit of a day of
// 100,000 defects: the ledger's own transactions run without them. (A pragma outside any
// transaction; so this goes before the Transaction and ends after it.)
class UncheckedReferences {
 public:
  explicit UncheckedReferences(Database& db) : db_(db) {
    db_.exec("PRAGMA foreign_keys = OFF", nullptr);
  }
  ~UncheckedReferences() { db_.exec("PRAGMA foreign_keys = ON", nullptr); }
  UncheckedReferences(const UncheckedReferences&) = delete;
  UncheckedReferences& operator=(const UncheckedReferences&) = delete;

 private:
  Database& db_;
};

// The local date `days` before the date of an ISO time (isoTime's form), as YYYY-MM-DD.
std::string daysBefore(const std::string& iso, int days) {
  std::tm tm{};
  if (strptime(iso.substr(0, 10).c_str(), "%Y-%m-%d", &tm) == nullptr) return "";
  tm.tm_mday -= days;
  tm.tm_hour = 12;  // far from any change of the clocks
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  return formatLocalTime(when, "%Y-%m-%d");
}

// A defect that comes back: a first sighting of today with the file, checker and message of an
// incarnation fixed on or after `since` (a date; none when empty) that had a created ticket, or
// of one whose ticket a person triaged (whenever it was fixed), takes up that incarnation's
// identity, so that its ticket goes on instead of a new one (the sender counts it as the
// defect's ticket, ledger commit attaches it to the new incarnation). Only the latest
// incarnation of an identity can come back, and only while no defect of today holds its
// identity. First sightings choose in report order; among the candidates of the same file,
// checker and message each takes the one fixed last, then the one whose line was nearest its
// own, then the one first seen first: so twins that come back find their own tickets as far as
// their lines tell. (*reappears)[i] is the incarnation defect i takes up (0: none), identity[i]
// its identity. Messages match as messageKey reads them: a line they name may have moved.
bool takeUpFixed(Database& db, const std::string& since, const std::vector<PairedDefect>& defects,
                 const std::vector<std::size_t>& firsts, IdentitySet* taken,
                 std::vector<std::string>* identity, std::vector<std::int64_t>* reappears,
                 std::string* err) {
  Statement st;
  if (!st.prepare(db,
                  // From the scans of the last REOPEN_DAYS to what they fixed to its tickets
                  // (CROSS JOIN keeps that order), not from every ticket ever created; and from
                  // the few triaged tickets (their partial index) to what they were filed for.
                  "SELECT d.id, d.identity, d.file || char(0) || ifnull(d.checker, '') || "
                  "char(0), ifnull(d.message, ''), d.fixed_in, ifnull(d.line, 0) FROM scans s "
                  "CROSS JOIN defects d ON d.fixed_in = s.id CROSS JOIN tickets t ON t.defect_id "
                  "= d.id WHERE ?1 <> '' AND t.state = 'created' AND substr(s.started_at, 1, 10) "
                  ">= ?1 AND NOT EXISTS (SELECT 1 FROM defects l WHERE l.identity = d.identity AND "
                  "l.id > d.id) GROUP BY d.id UNION SELECT d.id, d.identity, d.file || char(0) || "
                  "ifnull(d.checker, '') || char(0), ifnull(d.message, ''), d.fixed_in, "
                  "ifnull(d.line, 0) FROM tickets t CROSS JOIN defects d ON d.id = t.defect_id "
                  "WHERE t.triage IS NOT NULL AND t.state = 'created' AND d.fixed_in IS NOT NULL "
                  "AND NOT EXISTS (SELECT 1 FROM defects l WHERE l.identity = d.identity AND l.id "
                  "> d.id) ORDER BY 1",
                  err) ||
      !st.bindText(1, since, err))
    return false;
  struct Candidate {
    std::int64_t row;  // 0 once taken
    std::string identity;
    std::int64_t fixedIn, line;
  };
  std::map<std::string, std::vector<Candidate>> byKey;
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) break;
    byKey[st.columnText(2) + messageKey(st.columnText(3))].push_back(
        {st.columnInt(0), st.columnText(1), st.columnInt(4), st.columnInt(5)});
  }
  if (byKey.empty()) return true;
  for (std::size_t i : firsts) {
    const PairedDefect& d = defects[i];
    std::string key(d.file);
    key += '\0';
    key += d.id;
    key += '\0';
    key += messageKey(d.msg);
    const auto it = byKey.find(key);
    if (it == byKey.end()) continue;
    const std::int64_t line = toNumber(d.line);
    for (;;) {
      Candidate* best = nullptr;
      for (Candidate& c : it->second) {
        if (c.row == 0) continue;
        if (best == nullptr || c.fixedIn > best->fixedIn ||
            (c.fixedIn == best->fixedIn &&
             std::llabs(c.line - line) < std::llabs(best->line - line)))
          best = &c;
      }
      if (best == nullptr) break;
      const std::int64_t row = best->row;
      best->row = 0;
      if (!taken->carry(best->identity)) continue;  // a defect of today holds it
      (*identity)[i] = best->identity;
      (*reappears)[i] = row;
      break;
    }
  }
  return true;
}

// An owner for each defect of the day that is not new and has none: a first sighting that
// matches no open row (the baseline's defects, those a report from before this database shares
// with today, identities derived afresh that find no row), and one whose open row has no author
// (kept by a database from before owners). Each gets its file's last commit at the commit
// scanned, asked of git at once for all of their distinct files (the history walk), as the
// lists carry stamps. That person last changed the file, and did not necessarily bring the
// defect: the row is marked so (defects.baseline_owner) when ledger commit stores it.
struct Owners {
  std::vector<bool> wanted;       // per defect
  std::vector<LastCommit> owner;  // per defect; asked only when `asked`
  std::size_t count = 0;          // defects that want one
  std::size_t files = 0;          // their distinct files
  bool asked = false;             // git was asked (the checkout has a commit)
};

bool findOwners(Database& db, const std::vector<PairedDefect>& defects,
                const std::vector<std::string>& identity, const std::vector<std::int64_t>& row,
                const std::vector<bool>& onNewList, bool haveCommit, Owners* owners,
                std::string* err) {
  Owners& o = *owners;
  o.wanted.assign(defects.size(), false);
  o.owner.assign(defects.size(), LastCommit{});
  // A carried defect knows its open row; rows without an author are few (none once a day of
  // schema 2 has committed). A first sighting is matched with an open row by its identity, as
  // ledger commit matches it; a database without open rows (the first day) needs no asking.
  std::unordered_set<std::int64_t> ownerless;
  Statement st, openRow;
  bool found = false;
  // Through its partial index: the plan SQLite picks by itself walks every open row.
  if (!st.prepare(db,
                  "SELECT id FROM defects INDEXED BY defects_ownerless WHERE fixed_in IS NULL AND "
                  "author IS NULL",
                  err))
    return false;
  for (;;) {
    if (!st.step(&found, err)) return false;
    if (!found) break;
    ownerless.insert(st.columnInt(0));
  }
  if (!st.prepare(db, "SELECT EXISTS (SELECT 1 FROM defects WHERE fixed_in IS NULL)", err) ||
      !st.step(&found, err))
    return false;
  const bool anyOpen = st.columnInt(0) != 0;
  if (!openRow.prepare(
          db, "SELECT author IS NULL FROM defects WHERE identity = ?1 AND fixed_in IS NULL", err))
    return false;
  // The path git knows a report's file value by; false for one outside the checkout.
  const auto gitPath = [](std::string_view file, std::string* path) {
    if (file.compare(0, kCheckoutPrefix.size(), kCheckoutPrefix) != 0) return false;
    *path = xmlUnescape(std::string(file.substr(kCheckoutPrefix.size())));
    return true;
  };
  std::set<std::string> files;
  for (std::size_t i = 0; i < defects.size(); ++i) {
    if (onNewList[i]) continue;
    bool wanted = true;
    if (row[i] != 0) {
      wanted = ownerless.count(row[i]) != 0;
    } else if (anyOpen) {
      if (!openRow.bindText(1, identity[i], err) || !openRow.step(&found, err)) return false;
      wanted = !found || openRow.columnInt(0) != 0;
      if (!openRow.reset(err)) return false;
    }
    if (!wanted) continue;
    o.wanted[i] = true;
    ++o.count;
    files.insert(std::string(defects[i].file));
  }
  o.files = files.size();
  if (o.count == 0 || !haveCommit) return true;
  std::set<std::string> paths;
  std::string path;
  for (const std::string& file : files)
    if (gitPath(file, &path)) paths.insert(path);
  std::map<std::string, LastCommit> last;
  {
    InCheckout checkout;
    if (!checkout.entered()) return true;
    const AuthorNames names =
        settingValue("GIT_MAILMAP") == "1" ? AuthorNames::kMailmap : AuthorNames::kAsRecorded;
    last = lastCommits(paths, HistoryQuery::kAuto, nullptr, names);
  }
  o.asked = true;
  for (std::size_t i = 0; i < defects.size(); ++i) {
    if (!o.wanted[i] || !gitPath(defects[i].file, &path)) continue;
    const auto it = last.find(path);
    if (it != last.end()) o.owner[i] = it->second;
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, const char* with) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : with) + p;
  return text;
}

}  // namespace

bool recoverDay(Database& db, std::ostream& out, std::string* err) {
  std::int64_t scan = 0;
  std::string state;
  int unclear = 0;
  if (!currentScan(db, &scan, &state, err)) return false;
  if (scan == 0) {
    // A sender run by hand may have died with a request out; and a begin that died before its
    // row counted leaves links that stand for nothing.
    if (!sendingToUnclear(db, &unclear, err) || !dropSnapshot(err)) return false;
    out << "ledger: nothing to recover: every day was committed";
    if (unclear > 0) out << "; " << unclear << " ticket(s) left sending are now unclear";
    out << std::endl;
    return true;
  }

  std::vector<DayFile> files;
  std::vector<std::string> notes;
  std::string started, cause;
  if (!loadDayFiles(db, scan, &files, err) || !scanFact(db, scan, "started_at", &started, err) ||
      !scanFact(db, scan, "outcome", &cause, err) || !putBack(files, &notes, err))
    return false;
  if (cause.empty()) cause = "the run did not finish (stopped or killed)";

  Transaction tx;
  int kept = 0;
  // The identities its tickets were filed under stay known: the day done again gives them to
  // the same defects, whatever changed on their lines meanwhile (kept.h).
  if (!tx.begin(db, err) || !keepTicketedIdentities(db, scan, &kept, err)) return false;
  for (const char* sql :
       {"DELETE FROM scan_defects WHERE scan_id = ?1", "DELETE FROM scan_rows WHERE scan_id = ?1",
        "DELETE FROM day_defects WHERE scan_id = ?1", "DELETE FROM day_files WHERE scan_id = ?1",
        // What the day called for and the tracker never saw goes with it; the day done again
        // calls for it once more if it still holds.
        "DELETE FROM ticket_updates WHERE scan_id = ?1 AND state = 'pending'",
        "UPDATE scans SET state = ?2, outcome = ?3, finished_at = ?4 WHERE id = ?1"}) {
    Statement st;
    if (!st.prepare(db, sql, err) || !st.bindInt(1, scan, err)) return false;
    if (std::string(sql).find("?2") != std::string::npos &&
        (!st.bindText(2, kScanAbandoned, err) || !st.bindText(3, cause, err) ||
         !st.bindText(4, isoNow(), err)))
      return false;
    if (!st.run(err)) return false;
  }
  // A run that ended without ledger close (killed, the machine down) is recorded now.
  Statement recorded;
  bool known = false;
  if (!recorded.prepare(db, "SELECT 1 FROM runs WHERE scan_id = ?1", err) ||
      !recorded.bindInt(1, scan, err) || !recorded.step(&known, err))
    return false;
  if (!known) {
    RunRow dead;
    dead.startedAt = started;
    dead.scanId = scan;
    dead.failed = true;
    dead.cause = cause;
    dead.fix = "see its log in logs/ for where it ended; the runs after it do its day again";
    if (!insertRun(db, dead, err)) return false;
  }
  if (!db.exec("UPDATE tickets SET state = 'unclear' WHERE state = 'sending'", err)) return false;
  unclear = sqlite3_changes(db.handle());
  if (!db.exec("UPDATE ticket_updates SET state = 'unclear' WHERE state = 'sending'", err))
    return false;
  if (!tx.commit(err)) return false;

  std::string dropped;
  if (!dropSnapshot(&dropped)) notes.push_back("cannot remove " + dropped);
  out << "ledger: scan " << scan << " (begun " << started << ", " << state
      << ") abandoned: " << cause << "; its files are put back";
  if (unclear > 0) out << "; " << unclear << " ticket(s) left sending are now unclear";
  if (kept > 0)
    out << "; the identities of " << kept
        << " new defect(s) with a ticket are kept for the day done again";
  out << std::endl;
  for (const std::string& n : notes) out << "ledger: " << n << std::endl;
  return true;
}

bool beginDay(Database& db, std::ostream& out, std::string* err) {
  std::int64_t scan = 0;
  std::string state;
  if (!currentScan(db, &scan, &state, err)) return false;
  if (scan != 0) {
    *err = "scan " + std::to_string(scan) + " is still " + state +
           "; ledger recover puts its day back first";
    return false;
  }
  // The links first, then the row that makes them count: a begin that dies between the two
  // leaves links that the next one clears away.
  std::vector<DayFile> files;
  ScannedBefore before;
  if (!takeSnapshot(&files, err) || !lastScanned(db, &before, err) ||
      !notePreviousScan(before.commit, before.reportKey, err))
    return false;

  Transaction tx;
  Statement insertScan, insertFile;
  if (!tx.begin(db, err) ||
      !insertScan.prepare(db, "INSERT INTO scans(started_at, scan_date, state) VALUES (?1, ?2, ?3)",
                          err) ||
      !insertScan.bindText(1, isoNow(), err) || !insertScan.bindText(2, DateTime(), err) ||
      !insertScan.bindText(3, kScanOpen, err) || !insertScan.run(err))
    return false;
  scan = db.lastInsertRowId();
  if (!insertFile.prepare(db,
                          "INSERT INTO day_files(scan_id, name, kind, existed, length) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
                          err))
    return false;
  int kept = 0;
  for (const DayFile& f : files) {
    kept += !f.appended && f.existed;
    if (!insertFile.bindInt(1, scan, err) || !insertFile.bindText(2, f.name, err) ||
        !insertFile.bindText(3, f.appended ? "length" : "link", err) ||
        !insertFile.bindInt(4, f.existed ? 1 : 0, err) ||
        !(f.appended ? insertFile.bindInt(5, f.length, err) : insertFile.bindNull(5, err)) ||
        !insertFile.run(err) || !insertFile.reset(err))
      return false;
  }
  if (!tx.commit(err)) return false;
  out << "ledger: scan " << scan << " begun; " << kept << " file(s) kept in " << kDayDir
      << "/, the lengths of " << joined(appendedFiles(), " and ") << " recorded" << std::endl;
  return true;
}

namespace {

// A committed baseline scan for the previous report a day was compared with when the database
// holds no scan before it: dated by the report's file, nothing new or fixed in it. Its defects
// are not kept (no report key): the days after it derive their identities.
bool recordEarlierReport(Database& db, const Pairing& pairing, std::int64_t* id, std::string* err) {
  struct stat st {};
  const std::time_t when =
      ::stat(pairing.previous.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
  std::int64_t located = 0;
  for (const PairedReport& r : pairing.reports)
    if (r.name == pairing.previous) located = r.located;
  Statement insert;
  return insert.prepare(db,
                        "INSERT INTO scans(started_at, finished_at, scan_date, state, baseline, "
                        "defects, new_defects, fixed_defects, outcome) VALUES "
                        "(?1, ?1, ?2, ?5, 1, ?3, 0, 0, ?4)",
                        err) &&
         insert.bindText(1, isoTime(when), err) &&
         insert.bindText(2, formatLocalTime(when, "%d-%m-%Y"), err) &&
         insert.bindInt(3, located, err) &&
         insert.bindText(4, pairing.previous + ", the report this database started from", err) &&
         insert.bindText(5, kScanCommitted, err) && insert.run(err) &&
         (*id = db.lastInsertRowId(), true);
}

// Scans are ordered by id, so the day that follows an earlier report recorded now moves to a
// new id after it. Only its snapshot refers to it yet.
bool renumberOpenScan(Database& db, std::int64_t* scan, std::string* err) {
  Statement copy, files, drop;
  if (!copy.prepare(db,
                    "INSERT INTO scans(started_at, scan_date, state) "
                    "SELECT started_at, scan_date, state FROM scans WHERE id = ?1",
                    err) ||
      !copy.bindInt(1, *scan, err) || !copy.run(err))
    return false;
  const std::int64_t moved = db.lastInsertRowId();
  if (!files.prepare(db, "UPDATE day_files SET scan_id = ?2 WHERE scan_id = ?1", err) ||
      !files.bindInt(1, *scan, err) || !files.bindInt(2, moved, err) || !files.run(err) ||
      !drop.prepare(db, "DELETE FROM scans WHERE id = ?1", err) || !drop.bindInt(1, *scan, err) ||
      !drop.run(err))
    return false;
  *scan = moved;
  return true;
}

}  // namespace

bool recordDay(Database& db, std::ostream& out, std::string* err) {
  std::int64_t scan = 0;
  std::string state;
  if (!currentScan(db, &scan, &state, err)) return false;
  if (scan == 0 || state != kScanOpen) {
    *err = scan == 0 ? "no day is open (ledger begin starts one)"
                     : "scan " + std::to_string(scan) + " is recorded already";
    return false;
  }
  // The reports' SHA-256, tens of megabytes each, read meanwhile.
  std::future<std::string> previousKey = identityMeanwhile(kPrevious);
  std::future<std::string> todayKey = identityMeanwhile(kToday);

  Pairing pairing;
  std::string why;
  if (!readPairing(kPairingFile, &pairing, err)) {
    *err += "; main.js did not leave the pairing of today's report";
    return false;
  }
  if (!pairingIsCurrent(pairing, &why)) {
    *err = std::string(kPairingFile) + " does not belong to the reports on disk: " + why;
    return false;
  }
  if (pairing.outcome == "unusable") {
    std::string reason;
    for (const PairedReport& r : pairing.reports)
      if (r.name == pairing.today) reason = r.reason;
    *err = pairing.today + " is unusable (" + reason +
           "): the scan failed or was cut short; the last good report stays the baseline";
    return false;
  }

  // Identities are carried from the last committed scan when the previous report is its
  // report; otherwise (no committed scan yet, a lost baseline, a report that is not ours) they
  // are all derived, which gives the same identity to a defect whose code did not change.
  // What the day reads of defects.db (a row for each defect it carries, one for each first
  // sighting) it reads in one snapshot.
  ReadTransaction reads;
  std::int64_t last = 0;
  if (!reads.begin(db, err) || !lastCommittedScan(db, &last, err)) return false;
  std::vector<std::int64_t> previousRow;  // the open row of each defect of the previous report
  bool carry = false;
  if (last != 0 && pairing.outcome == "paired") {
    std::string key;
    if (!scanFact(db, last, "report_key", &key, err)) return false;
    if (key.empty()) {
      // A report from before the database, kept without its defects: nothing to carry.
    } else if (pairing.previous != kPrevious || previousKey.get() != key) {
      out << "ledger: " << pairing.previous << " is not the report of scan " << last
          << ", the last committed one: identities are derived afresh" << std::endl;
    } else {
      if (!scanRowIds(db, last, &previousRow, err)) return false;
      std::int64_t located = -1;
      for (const PairedReport& r : pairing.reports)
        if (r.name == pairing.previous) located = r.located;
      carry = located == static_cast<std::int64_t>(previousRow.size());
      if (!carry)
        out << "ledger: scan " << last << " holds " << previousRow.size() << " defects, "
            << pairing.previous << " " << located << ": identities are derived afresh" << std::endl;
    }
  }

  // A defect paired with one of the previous report keeps its open row, and with it its
  // identity; its row is written again only when today's values change it (moved). Nearly every
  // defect of a day is carried unchanged: of those only the row is known here, and the
  // identities the day's first sightings take are checked against theirs one at a time.
  const std::vector<PairedDefect>& defects = pairing.defects;
  Carried carried;
  if (carry) {
    bool whole = false;
    if (!carryRows(db, pairing, previousRow, &carried, &whole, err)) return false;
    if (!whole) {
      out << "ledger: scan " << last << " names defects rows that are not open: identities are "
          << "derived afresh" << std::endl;
      carry = false;
    }
  }
  if (!carry) carried = Carried(defects.size());
  const std::vector<std::int64_t>& row = carried.row;
  std::vector<std::string> identity(defects.size());  // a carried one's when its row is written
  IdentitySet taken(defects.size());
  CarriedIdentities carriedIdentities;
  if (!carriedIdentities.prepare(db, row, err)) return false;
  taken.carriedAre([&](const std::string& id) { return carriedIdentities.holds(id); });
  // The identity of the previous report's defect `ordinal`, whose row is open (carryRows).
  Statement named;
  if (carry && !named.prepare(db, "SELECT identity FROM defects WHERE id = ?1", err)) return false;
  const auto previousIdentity = [&](std::int64_t ordinal, std::string* found) {
    bool known = false;
    if (!named.bindInt(1, previousRow[static_cast<std::size_t>(ordinal)], err) ||
        !named.step(&known, err))
      return false;
    *found = known ? named.columnText(0) : "";
    return named.reset(err);
  };
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < defects.size(); ++i)
    if (row[i] == 0) firsts.push_back(i);
  // The code of each first sighting, reading each file once.
  std::vector<std::size_t> byFile = firsts;
  std::stable_sort(byFile.begin(), byFile.end(),
                   [&](std::size_t a, std::size_t b) { return defects[a].file < defects[b].file; });
  std::vector<std::string> code(defects.size());
  SourceLines source;
  for (std::size_t i : byFile)
    code[i] = source.code(std::string(defects[i].file), toNumber(defects[i].line));

  // A day done again gives its defects the identities its abandoned attempt filed tickets
  // under, before anything else (kept.h).
  std::size_t keptBack = 0;
  if (!claimKeptIdentities(db, defects, firsts, code, &taken, &identity, &keptBack, err))
    return false;
  std::vector<std::size_t> unnamed;
  for (std::size_t i : firsts)
    if (identity[i].empty()) unnamed.push_back(i);

  // A defect that comes back takes up its fixed incarnation's identity first (when tickets
  // follow their defects: JIRA_ON_FIXED not off, within REOPEN_DAYS; and always when a person
  // triaged that incarnation's ticket), so that no twin ordinal is given it.
  std::vector<std::int64_t> reappears(defects.size(), 0);
  const int reopenDays = std::atoi(settingValue("REOPEN_DAYS").c_str());
  if (pairing.outcome == "paired" && !unnamed.empty()) {
    std::string started, since;
    if (!scanFact(db, scan, "started_at", &started, err)) return false;
    if (settingValue("JIRA_ON_FIXED") != "off" && reopenDays > 0)
      since = daysBefore(started, reopenDays);
    if (!takeUpFixed(db, since, defects, unnamed, &taken, &identity, &reappears, err)) return false;
  }
  std::size_t comeBack = 0;
  for (std::int64_t r : reappears) comeBack += r != 0;

  // Derived afresh, a defect whose message has a line reference and that a version before
  // messageKey first saw keeps the identity its open row holds (IdentitySet::keep).
  IdentitySet gone(pairing.fixed.size());
  if (!carry) {
    bool references = false;
    for (std::size_t i : firsts) references = references || hasLineReference(defects[i].msg);
    for (const FixedDefect& f : pairing.fixed)
      references = references || hasLineReference(attribute(f.line, "msg"));
    std::unordered_set<std::string> held;
    if (references && !heldIdentities(db, &held, err)) return false;
    taken.keep(held);
    gone.keep(std::move(held));
  }

  // The identities in report order, for the twin ordinals.
  for (std::size_t i : unnamed)
    if (reappears[i] == 0)
      identity[i] = taken.derive(std::string(defects[i].file), std::string(defects[i].id),
                                 std::string(defects[i].msg), code[i]);

  if (!carriedIdentities.failure().empty()) {
    *err = carriedIdentities.failure();
    return false;
  }

  // The day's lists as main.js and compare.js wrote them: the unpaired defects of each side.
  std::vector<ListEntry> fresh, fixed;
  if (pairing.outcome == "paired") {
    for (std::size_t i = 0; i < defects.size(); ++i)
      if (defects[i].partner < 0) {
        fresh.push_back({defects[i].ordinal, identity[i], std::string(defects[i].file),
                         std::string(defects[i].line), std::string(defects[i].msg), 0,
                         reappears[i]});
        if (reappears[i] == 0) fresh.back().code = code[i];
      }
  }
  for (const FixedDefect& f : pairing.fixed) {
    ListEntry e{f.ordinal, "", attribute(f.line, "file"), attribute(f.line, "line"),
                attribute(f.line, "msg")};
    if (carry && f.ordinal < static_cast<std::int64_t>(previousRow.size())) {
      if (!previousIdentity(f.ordinal, &e.identity)) return false;
      e.row = previousRow[static_cast<std::size_t>(f.ordinal)];
    } else {  // from the code as it is now, which is all there is
      e.identity = gone.derive(e.file, attribute(f.line, "id"), e.message,
                               source.code(e.file, toNumber(e.line)));
    }
    fixed.push_back(std::move(e));
  }
  if (!listMatches(kNewList, &fresh, &why) || !listMatches(kFixedList, &fixed, &why)) {
    *err = why + ": the day's lists are not those of " + kPairingFile;
    return false;
  }

  std::string commit, tag, scanDate;
  checkoutFacts(&commit, &tag);
  for (const char* list : {kNewList, kFixedList}) {
    const std::vector<std::string> lines = defectLines(list);
    if (scanDate.empty() && !lines.empty()) scanDate = attribute(lines.front(), "scan_date");
  }
  // The analyzer against the last committed scan's, and what the day's window did to the
  // lists' lines: a fixed defect a cppcheck-suppress comment of the window silenced; with
  // ANALYZER_CHANGE=quiet on a day the analyzer changed, the defects on lines no commit of the
  // window touched. Both read the fixed defects' lines as lines of the last committed scan's
  // commit, which they are when its report was the previous one (carry).
  const Analyzer analyzer = todaysAnalyzer();
  std::string analyzerWhy, since;
  if (last != 0) {
    Analyzer before;
    if (!scanFact(db, last, "cppcheck_version", &before.version, err) ||
        !scanFact(db, last, "scan_options", &before.options, err) ||
        !scanFact(db, last, "scan_inputs", &before.inputs, err) ||
        !scanFact(db, last, "commit_id", &since, err))
      return false;
    analyzerWhy = analyzerChange(before, analyzer);
  }
  const bool quiet = !analyzerWhy.empty() && settingValue("ANALYZER_CHANGE") == "quiet";
  std::size_t quietNew = 0, quietFixed = 0, suppressed = 0;
  std::vector<std::string> windowNotes;
  if (carry && !since.empty() && !commit.empty()) {
    std::vector<WindowDefect> askFresh, askFixed;
    for (const ListEntry& e : fresh) askFresh.push_back({e.file, toNumber(e.line), ""});
    for (std::size_t k = 0; k < fixed.size(); ++k)
      askFixed.push_back(
          {fixed[k].file, toNumber(fixed[k].line), attribute(pairing.fixed[k].line, "id")});
    const WindowFindings found = lookAtWindow(
        since, commit, askFresh, quiet, askFixed,
        settingValue("GIT_MAILMAP") == "1" ? AuthorNames::kMailmap : AuthorNames::kAsRecorded);
    windowNotes = found.notes;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      fresh[k].analyzerChange = quiet && !found.freshTouched[k];
      quietNew += fresh[k].analyzerChange;
    }
    for (std::size_t k = 0; k < fixed.size(); ++k) {
      fixed[k].suppressedBy = found.suppressedBy[k];
      const bool isSuppressed = !fixed[k].suppressedBy.commit.empty();
      suppressed += isSuppressed;
      // A suppression is a person's decision, whatever else changed that day.
      fixed[k].analyzerChange = quiet && !isSuppressed && !found.fixedTouched[k];
      quietFixed += fixed[k].analyzerChange;
    }
  } else if (quiet) {
    windowNotes.push_back(
        "the window since the last committed scan cannot be told (" +
        std::string(!carry ? "its report was not the previous one" : "no commit recorded") +
        "): every new defect gets its ticket");
  }

  // Only a comparison without a previous report makes a baseline: when there was one, its
  // unpaired defects are new and get their tickets, also on the first day of this database.
  const bool baseline = pairing.outcome == "baseline";
  std::vector<bool> onNewList(defects.size(), false);
  for (std::size_t i = 0; i < defects.size(); ++i)
    onNewList[i] = pairing.outcome == "paired" && defects[i].partner < 0;
  Owners owners;
  if (!findOwners(db, defects, identity, row, onNewList, !commit.empty(), &owners, err))
    return false;

  reads.end();
  UncheckedReferences unchecked(db);
  Transaction tx;
  Statement insert, listRow, update;
  if (!tx.begin(db, err)) return false;
  std::string earlierNote;
  // The first day of this database compared with a report from before it (an installation that
  // had no database, a lost one): that report becomes the committed baseline scan the defects
  // it shares with today were first seen in, so that only the day's new list counts as new.
  if (last == 0 && !baseline) {
    std::int64_t earlier = 0;
    if (!recordEarlierReport(db, pairing, &earlier, err) || !renumberOpenScan(db, &scan, err))
      return false;
    earlierNote = pairing.previous + ", from before this database, is kept as baseline scan " +
                  std::to_string(earlier) + "; today is scan " + std::to_string(scan);
  }
  if (!insert.prepare(db,
                      "INSERT INTO scan_defects(scan_id, ordinal, identity, partner, file, line, "
                      "column_no, checker, severity, message, verbose, cwe, defect_id, "
                      "owner_author, owner_mail, owner_mrdate) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                      "?16)",
                      err) ||
      !listRow.prepare(db,
                       "INSERT INTO day_defects(scan_id, list, position, ordinal, identity, "
                       "file, line, message, defect_id, reappears, author, mail, mrdate, "
                       "analyzer_change, suppressed_commit, suppressed_author, suppressed_mail, "
                       "suppressed_date, code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                       "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
                       err))
    return false;
  const auto optionalNumber = [&](Statement& st, int index, std::string_view text) {
    const std::optional<std::int64_t> n = storedNumber(text);
    return n ? st.bindInt(index, *n, err) : st.bindNull(index, err);
  };
  // A carried defect's checker and message are its partner's (the pairing matched them), and
  // its row in defects holds them: only what can move is kept for it, a message or verbose text
  // with a line reference included (the pairing reads it without the number: messageKey). One
  // carried unchanged that needs no owner has no row: scan_rows names its defects row.
  std::vector<std::int64_t> unchanged(defects.size(), 0);
  for (std::size_t i = 0; i < defects.size(); ++i) {
    const PairedDefect& d = defects[i];
    const bool isCarried = row[i] != 0;
    const bool owned = owners.asked && owners.wanted[i];
    if (isCarried && !carried.moved[i] && !owned) {
      unchanged[i] = row[i];
      continue;
    }
    if (isCarried && identity[i].empty() && !previousIdentity(d.partner, &identity[i]))
      return false;
    Statement& st = insert;
    const auto text = [&](int index, std::string_view value) {
      return isCarried && !hasLineReference(value) ? st.bindNull(index, err)
                                                   : st.bindText(index, value, err);
    };
    if (!st.bindInt(1, scan, err) || !st.bindInt(2, d.ordinal, err) ||
        !st.bindText(3, identity[i], err) ||
        !(isCarried ? st.bindInt(4, d.partner, err) : st.bindNull(4, err)) ||
        !st.bindText(5, d.file, err) || !optionalNumber(st, 6, d.line) ||
        !optionalNumber(st, 7, d.column) || !text(8, d.id) || !st.bindText(9, d.severity, err) ||
        !text(10, d.msg) || !text(11, d.verbose) || !text(12, d.cwe) ||
        !(isCarried ? st.bindInt(13, row[i], err) : st.bindNull(13, err)))
      return false;
    const LastCommit& owner = owners.owner[i];
    if (!(owned ? st.bindText(14, xmlEscape(owner.author), err) : st.bindNull(14, err)) ||
        !(owned ? st.bindText(15, xmlEscape(owner.mail), err) : st.bindNull(15, err)) ||
        !(owned ? st.bindText(16, listDate(owner), err) : st.bindNull(16, err)) || !st.run(err) ||
        !st.reset(err))
      return false;
  }
  Statement rowsOfDay;
  if (!rowsOfDay.prepare(db, "INSERT INTO scan_rows(scan_id, rows) VALUES (?1, ?2)", err) ||
      !rowsOfDay.bindInt(1, scan, err) || !rowsOfDay.bindBlob(2, packRowIds(unchanged), err) ||
      !rowsOfDay.run(err))
    return false;
  for (const auto& [name, list] :
       {std::pair<const char*, const std::vector<ListEntry>*>{"new", &fresh}, {"fixed", &fixed}}) {
    for (std::size_t k = 0; k < list->size(); ++k) {
      const ListEntry& e = (*list)[k];
      if (!listRow.bindInt(1, scan, err) || !listRow.bindText(2, name, err) ||
          !listRow.bindInt(3, static_cast<std::int64_t>(k), err) ||
          !listRow.bindInt(4, e.ordinal, err) || !listRow.bindText(5, e.identity, err) ||
          !listRow.bindText(6, e.file, err) || !optionalNumber(listRow, 7, e.line) ||
          !listRow.bindText(8, e.message, err) ||
          !(e.row != 0 ? listRow.bindInt(9, e.row, err) : listRow.bindNull(9, err)) ||
          !(e.reappears != 0 ? listRow.bindInt(10, e.reappears, err) : listRow.bindNull(10, err)) ||
          !listRow.bindText(11, e.author, err) || !listRow.bindText(12, e.mail, err) ||
          !listRow.bindText(13, e.mrdate, err) ||
          !listRow.bindInt(14, e.analyzerChange ? 1 : 0, err))
        return false;
      const LastCommit& by = e.suppressedBy;
      const bool isSuppressed = !by.commit.empty();
      if (!(isSuppressed ? listRow.bindText(15, by.commit, err) : listRow.bindNull(15, err)) ||
          !(isSuppressed ? listRow.bindText(16, xmlEscape(by.author), err)
                         : listRow.bindNull(16, err)) ||
          !(isSuppressed ? listRow.bindText(17, xmlEscape(by.mail), err)
                         : listRow.bindNull(17, err)) ||
          !(isSuppressed ? listRow.bindText(18, by.date, err) : listRow.bindNull(18, err)) ||
          !(name == std::string("new") && e.reappears == 0 ? listRow.bindText(19, e.code, err)
                                                           : listRow.bindNull(19, err)) ||
          !listRow.run(err) || !listRow.reset(err))
        return false;
    }
  }
  if (!update.prepare(db,
                      "UPDATE scans SET state = ?12, commit_id = ?2, release_tag = ?3, "
                      "cppcheck_version = ?4, baseline = ?5, defects = ?6, new_defects = ?7, "
                      "fixed_defects = ?8, report_key = ?9, scan_date = coalesce(?10, scan_date), "
                      "carried_from = ?11, scan_options = ?13, scan_inputs = ?14, "
                      "analyzer_change = ?15 WHERE id = ?1",
                      err) ||
      !update.bindInt(1, scan, err) ||
      !(commit.empty() ? update.bindNull(2, err) : update.bindText(2, commit, err)) ||
      !(tag.empty() ? update.bindNull(3, err) : update.bindText(3, tag, err)) ||
      !update.bindText(4, analyzer.version, err) || !update.bindInt(5, baseline ? 1 : 0, err) ||
      !update.bindInt(6, static_cast<std::int64_t>(defects.size()), err) ||
      !update.bindInt(7, static_cast<std::int64_t>(fresh.size()), err) ||
      !update.bindInt(8, static_cast<std::int64_t>(fixed.size()), err) ||
      !update.bindText(9, todayKey.get(), err) ||
      !(scanDate.empty() ? update.bindNull(10, err) : update.bindText(10, scanDate, err)) ||
      !(carry ? update.bindInt(11, last, err) : update.bindNull(11, err)) ||
      !update.bindText(12, kScanPending, err) ||
      !(analyzer.options.empty() ? update.bindNull(13, err)
                                 : update.bindText(13, analyzer.options, err)) ||
      !(analyzer.options.empty() ? update.bindNull(14, err)
                                 : update.bindText(14, analyzer.inputs, err)) ||
      !(analyzerWhy.empty() ? update.bindNull(15, err) : update.bindText(15, analyzerWhy, err)) ||
      !update.run(err) || !tx.commit(err))
    return false;

  if (!earlierNote.empty()) out << "ledger: " << earlierNote << std::endl;
  out << "ledger: scan " << scan << " recorded: " << defects.size() << " defects ("
      << defects.size() - firsts.size() << " carried, " << firsts.size() << " first seen), "
      << fresh.size() << " new, " << fixed.size() << " fixed" << (baseline ? "; a baseline" : "");
  if (comeBack > 0)
    out << "; " << comeBack << " of the new came back (each takes up the ticket of its fixed "
        << "incarnation)";
  if (keptBack > 0)
    out << "; " << keptBack << " of the first seen have the identity an abandoned attempt of "
        << "the day filed a ticket under";
  out << std::endl;
  for (const std::string& note : windowNotes)
    out << "ledger: the day's window: " << note << std::endl;
  if (!analyzerWhy.empty()) {
    out << "ledger: the analyzer is not that of scan " << last << " (" << analyzerWhy << "): ";
    if (quiet)
      out << "ANALYZER_CHANGE=quiet: " << quietNew << " new defect(s) on lines no commit of the "
          << "window touched get no ticket, " << quietFixed << " fixed one(s) on such lines no "
          << "fix comment" << std::endl;
    else
      out << "ANALYZER_CHANGE=ticket: every new defect gets its ticket" << std::endl;
  }
  if (suppressed > 0)
    out << "ledger: " << suppressed << " of the fixed defect(s) were suppressed in the source (a "
        << "cppcheck-suppress comment of the window names their checker)" << std::endl;
  if (owners.count > 0 && owners.asked)
    out << "ledger: " << owners.count << " defect(s) already there when first seen: their owner "
        << "is their file's last author at this commit (" << owners.files
        << " file(s)), marked baseline: not necessarily who brought them" << std::endl;
  else if (owners.count > 0)
    out << "ledger: " << kCheckoutPrefix << " has no commit to ask for the owners of "
        << owners.count << " defect(s) already there when first seen; a later day gives them"
        << std::endl;
  return true;
}

namespace {

// The stamps of a day's list entry, from the list's final form.
struct Stamps {
  bool found = false;
  std::string author, mail, mrdate, account;
};

// The stamps of each entry of the day's list `list` from the file `path`, which holds the same
// defects in the same order (file and line are checked); an entry that does not match gets
// none. *mismatched counts those.
bool listStamps(Database& db, std::int64_t scan, const char* list, const char* path,
                std::vector<Stamps>* stamps, int* mismatched, std::string* err) {
  Statement st;
  if (!st.prepare(db,
                  "SELECT file, ifnull(line, '') FROM day_defects WHERE scan_id = ?1 AND "
                  "list = ?2 ORDER BY position",
                  err) ||
      !st.bindInt(1, scan, err) || !st.bindText(2, list, err))
    return false;
  const std::vector<std::string> lines = defectLines(path);
  stamps->clear();
  *mismatched = 0;
  for (std::size_t k = 0;; ++k) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) break;
    Stamps s;
    if (k < lines.size() && attribute(lines[k], "file") == st.columnText(0) &&
        attribute(lines[k], "line") == st.columnText(1)) {
      s.found = true;
      s.author = attribute(lines[k], "author");
      s.mail = attribute(lines[k], "mail");
      s.mrdate = attribute(lines[k], "mrdate");
      s.account = attribute(lines[k], "username");
    } else {
      ++*mismatched;
    }
    stamps->push_back(s);
  }
  return true;
}

// Runs `sql` with ?1 the scan and ?2, ?3, ... the `texts` in order.
bool run(Database& db, const char* sql, std::int64_t scan, std::initializer_list<const char*> texts,
         std::string* err) {
  Statement st;
  if (!st.prepare(db, sql, err) || !st.bindInt(1, scan, err)) return false;
  int index = 1;
  for (const char* text : texts)
    if (!st.bindText(++index, text, err)) return false;
  return st.run(err);
}

bool run(Database& db, const char* sql, std::int64_t scan, std::string* err) {
  return run(db, sql, scan, {}, err);
}

}  // namespace

namespace {

bool commit(Database& db, std::ostream& out, std::string* err, const RunRow* record) {
  std::int64_t scan = 0;
  if (!pendingScan(db, &scan, err)) return false;
  if (scan == 0) {
    *err = "no recorded day to commit (ledger record stores one)";
    return false;
  }
  std::vector<Stamps> fresh, fixed;
  int freshOff = 0, fixedOff = 0;
  if (!listStamps(db, scan, "new", kNewList, &fresh, &freshOff, err) ||
      !listStamps(db, scan, "fixed", kFixedList, &fixed, &fixedOff, err))
    return false;

  std::string carriedFrom;
  if (!scanFact(db, scan, "carried_from", &carriedFrom, err)) return false;

  UncheckedReferences unchecked(db);
  Transaction tx;
  Statement stamp;
  if (!tx.begin(db, err) ||
      !stamp.prepare(db,
                     "UPDATE day_defects SET author = ?4, mail = ?5, mrdate = ?6, account = ?7 "
                     "WHERE scan_id = ?1 AND list = ?2 AND position = ?3",
                     err))
    return false;
  for (const auto& [name, list] :
       {std::pair<const char*, const std::vector<Stamps>*>{"new", &fresh}, {"fixed", &fixed}}) {
    for (std::size_t k = 0; k < list->size(); ++k) {
      const Stamps& s = (*list)[k];
      if (!s.found) continue;
      if (!stamp.bindInt(1, scan, err) || !stamp.bindText(2, name, err) ||
          !stamp.bindInt(3, static_cast<std::int64_t>(k), err) ||
          !stamp.bindText(4, s.author, err) || !stamp.bindText(5, s.mail, err) ||
          !stamp.bindText(6, s.mrdate, err) || !stamp.bindText(7, s.account, err) ||
          !stamp.run(err) || !stamp.reset(err))
        return false;
    }
  }
  // Each defect of the scan is matched with its open row (carried ones know it already: scan_rows
  // names those carried unchanged, the others have their scan_defects row); then the open rows
  // the scan no longer holds are fixed, those whose values changed are written, and the first
  // sightings become rows. At no point are two incarnations of one identity open.
  std::vector<std::int64_t> rows;  // each defect's row in report order, as far as known
  if (!scanRowIds(db, scan, &rows, err)) return false;
  const char* const kMatch =
      "UPDATE scan_defects SET defect_id = (SELECT d.id FROM defects d WHERE d.identity = "
      "scan_defects.identity AND d.fixed_in IS NULL) WHERE scan_id = ?1 AND defect_id IS NULL";
  // A row fixed now was last seen by the last committed scan, which found every open row.
#define LAST_SEEN \
  "last_seen = ifnull((SELECT max(id) FROM scans WHERE state = ?2 AND id < ?1), last_seen)"
  // The open rows not in the scan. When the scan carried its identities from the last
  // committed one, whose defects are exactly the open rows, they are the fixed list's.
  const char* const kCloseFixedList =
      "UPDATE defects SET fixed_in = ?1, " LAST_SEEN
      ", fixed_author = f.author, fixed_mail = f.mail, fixed_mrdate = f.mrdate FROM day_defects f "
      "WHERE f.scan_id = ?1 AND f.list = 'fixed' AND f.defect_id = defects.id AND "
      "defects.fixed_in IS NULL";
  const char* const kCloseRow =
      "UPDATE defects SET fixed_in = ?1, " LAST_SEEN
      ", fixed_author = (SELECT f.author FROM day_defects f WHERE f.scan_id = ?1 AND "
      "f.list = 'fixed' AND f.identity = defects.identity), "
      "fixed_mail = (SELECT f.mail FROM day_defects f WHERE f.scan_id = ?1 AND "
      "f.list = 'fixed' AND f.identity = defects.identity), "
      "fixed_mrdate = (SELECT f.mrdate FROM day_defects f WHERE f.scan_id = ?1 AND "
      "f.list = 'fixed' AND f.identity = defects.identity) WHERE id = ?3";
#undef LAST_SEEN
  if (!run(db, kMatch, scan, err) ||
      (!carriedFrom.empty() && !run(db, kCloseFixedList, scan, {kScanCommitted}, err)))
    return false;
  // Whatever the fixed list did not close (another day's rows, a list that was not whole) is
  // found against every row the scan holds, which is slower.
  std::int64_t open = 0, seen = 0;
  {
    Statement count;
    bool row = false;
    if (!count.prepare(db,
                       "SELECT (SELECT count(*) FROM defects WHERE fixed_in IS NULL), "
                       "(SELECT count(*) FROM scan_defects WHERE scan_id = ?1 AND defect_id IS "
                       "NOT NULL)",
                       err) ||
        !count.bindInt(1, scan, err) || !count.step(&row, err))
      return false;
    open = count.columnInt(0);
    seen = count.columnInt(1);
  }
  for (std::int64_t id : rows) seen += id != 0;
  if (carriedFrom.empty() || open != seen) {
    std::unordered_set<std::int64_t> held(rows.begin(), rows.end());
    std::vector<std::int64_t> gone;
    Statement own, all, close;
    if (!own.prepare(db,
                     "SELECT defect_id FROM scan_defects WHERE scan_id = ?1 AND defect_id IS NOT "
                     "NULL",
                     err) ||
        !own.bindInt(1, scan, err) ||
        !all.prepare(db, "SELECT id FROM defects WHERE fixed_in IS NULL", err))
      return false;
    for (bool row = true;;) {
      if (!own.step(&row, err)) return false;
      if (!row) break;
      held.insert(own.columnInt(0));
    }
    for (bool row = true;;) {
      if (!all.step(&row, err)) return false;
      if (!row) break;
      if (held.count(all.columnInt(0)) == 0) gone.push_back(all.columnInt(0));
    }
    if (!close.prepare(db, kCloseRow, err)) return false;
    for (std::int64_t id : gone)
      if (!close.bindInt(1, scan, err) || !close.bindText(2, kScanCommitted, err) ||
          !close.bindInt(3, id, err) || !close.run(err) || !close.reset(err))
        return false;
  }
  if (!run(db,
           "UPDATE defects SET file = s.file, line = s.line, column_no = s.column_no, "
           "severity = s.severity, checker = coalesce(s.checker, defects.checker), "
           "message = coalesce(s.message, defects.message), "
           "verbose = coalesce(s.verbose, defects.verbose), cwe = coalesce(s.cwe, defects.cwe) "
           "FROM scan_defects s WHERE s.scan_id = ?1 AND s.defect_id = defects.id AND "
           // Only a row that changes: most of a day's are its first sightings' own.
           "(defects.file IS NOT s.file OR defects.line IS NOT s.line OR defects.column_no IS NOT "
           "s.column_no OR defects.severity IS NOT s.severity OR defects.checker IS NOT "
           "coalesce(s.checker, defects.checker) OR defects.message IS NOT coalesce(s.message, "
           "defects.message) OR defects.verbose IS NOT coalesce(s.verbose, defects.verbose) OR "
           "defects.cwe IS NOT coalesce(s.cwe, defects.cwe))",
           scan, err) ||
      // An open row without an author (from before owners) takes the owner record found.
      !run(db,
           "UPDATE defects SET author = s.owner_author, mail = s.owner_mail, "
           "mrdate = s.owner_mrdate, baseline_owner = 1 FROM scan_defects s WHERE "
           "s.scan_id = ?1 AND s.defect_id = defects.id AND defects.author IS NULL AND "
           "s.owner_author IS NOT NULL",
           scan, err) ||
      // A first sighting on the new list has the list's stamps; one that is not new, the owner
      // ledger record found for it, marked.
      !run(db,
           "INSERT INTO defects(identity, file, line, column_no, checker, severity, message, "
           "verbose, cwe, author, mail, mrdate, account, baseline_owner, first_seen, last_seen) "
           "SELECT s.identity, s.file, s.line, s.column_no, s.checker, s.severity, s.message, "
           "s.verbose, s.cwe, coalesce(n.author, s.owner_author), "
           "coalesce(n.mail, s.owner_mail), coalesce(n.mrdate, s.owner_mrdate), n.account, "
           "n.scan_id IS NULL AND s.owner_author IS NOT NULL, "
           // Not on the new list: it was in the previous report, so it was there by the
           // last committed scan already (one with no row for it: identities derived anew).
           "CASE WHEN n.scan_id IS NULL THEN ifnull((SELECT max(id) FROM scans WHERE "
           "state = ?2 AND id < ?1), ?1) ELSE ?1 END, ?1 "
           "FROM scan_defects s LEFT JOIN day_defects n INDEXED BY day_defects_by_ordinal "
           "ON n.scan_id = ?1 AND n.list = 'new' AND n.ordinal = s.ordinal "
           "WHERE s.scan_id = ?1 AND s.defect_id IS NULL ORDER BY s.ordinal",
           scan, {kScanCommitted}, err) ||
      // The next day carries the rows along with the identities; the new list knows its rows.
      !run(db, kMatch, scan, err) ||
      !run(db,
           "UPDATE day_defects SET defect_id = (SELECT s.defect_id FROM scan_defects s WHERE "
           "s.scan_id = ?1 AND s.ordinal = day_defects.ordinal) WHERE scan_id = ?1 AND "
           "list = 'new'",
           scan, err) ||
      // How the day's fixed list closed its rows: by a cppcheck-suppress comment (with its
      // commit and author), or with the analyzer change; and which new rows came with it. Each
      // entry finds its row by id, or by identity through its index, so that a day that closes
      // many stays linear.
      !run(db,
           "UPDATE defects SET fixed_as = CASE WHEN f.suppressed_commit IS NOT NULL THEN "
           "'suppressed' ELSE 'analyzer_change' END, suppressed_commit = f.suppressed_commit, "
           "suppressed_author = f.suppressed_author, suppressed_mail = f.suppressed_mail "
           "FROM day_defects f WHERE f.scan_id = ?1 AND f.list = 'fixed' AND "
           "(f.suppressed_commit IS NOT NULL OR f.analyzer_change = 1) AND "
           "defects.fixed_in = ?1 AND defects.id = coalesce(f.defect_id, (SELECT d.id FROM "
           "defects d INDEXED BY defects_by_identity WHERE d.identity = f.identity AND "
           "d.fixed_in = ?1))",
           scan, err) ||
      !run(db,
           "UPDATE defects SET analyzer_change = 1 FROM day_defects n WHERE n.scan_id = ?1 AND "
           "n.list = 'new' AND n.analyzer_change = 1 AND n.defect_id = defects.id",
           scan, err) ||
      // A defect that came back takes its fixed incarnation's ticket along.
      !run(db,
           "UPDATE tickets SET defect_id = n.defect_id FROM day_defects n WHERE n.scan_id = ?1 "
           "AND n.list = 'new' AND n.reappears IS NOT NULL AND n.defect_id IS NOT NULL AND "
           "tickets.defect_id = n.reappears AND tickets.state IN ('created', 'gone')",
           scan, err) ||
      !attachTickets(db, err))
    return false;
  std::vector<std::string> unattached;
  if (!dropKeptIdentities(db, &unattached, err)) return false;
  // The next day carries identities across this scan's rows, every one of them known by now.
  if (!keepScanRows(db, scan, &rows, err)) return false;
  Statement finish;
  if (!finish.prepare(db,
                      "UPDATE scans SET state = ?3, outcome = 'ok', finished_at = ?2, "
                      "tickets_created = (SELECT count(*) FROM tickets WHERE scan_id = ?1 AND "
                      "state = 'created'), tickets_updated = (SELECT count(DISTINCT ticket_id) "
                      "FROM ticket_updates WHERE scan_id = ?1 AND state = 'done'), "
                      "unassigned = (SELECT count(*) FROM day_defects "
                      "WHERE scan_id = ?1 AND list = 'new' AND ifnull(account, '') = '') "
                      "WHERE id = ?1",
                      err) ||
      !finish.bindInt(1, scan, err) || !finish.bindText(2, isoNow(), err) ||
      !finish.bindText(3, kScanCommitted, err) || !finish.run(err) ||
      // The next day carries identities from this scan's rows only.
      !run(db, "DELETE FROM scan_rows WHERE scan_id < ?1", scan, err) ||
      !run(db, "DELETE FROM scan_defects WHERE scan_id <= ?1", scan, err) ||
      !run(db, "DELETE FROM day_files WHERE scan_id = ?1", scan, err))
    return false;
  if (record != nullptr) {
    RunRow committed = *record;
    committed.scanId = scan;
    if (!insertRun(db, committed, err)) return false;
  }
  if (!tx.commit(err)) return false;

  std::string dropped;
  out << "ledger: scan " << scan << " committed: " << fresh.size() << " new, " << fixed.size()
      << " fixed" << std::endl;
  if (freshOff + fixedOff > 0)
    out << "ledger: " << freshOff << " new and " << fixedOff << " fixed defect(s) no longer match "
        << kNewList << " / " << kFixedList
        << " by file and line: their author, mail, date and account are not recorded" << std::endl;
  if (!unattached.empty()) {
    std::string keys;
    for (const std::string& k : unattached) keys += (keys.empty() ? "" : ", ") + k;
    out << "ledger: " << unattached.size() << " ticket(s) filed on an abandoned day have no defect "
        << "in this scan, which did the day again (" << keys
        << "): their defect was gone before; they are left as they are" << std::endl;
  }
  if (!dropSnapshot(&dropped))
    out << "ledger: cannot remove " << dropped << " (the next day's begin clears it)" << std::endl;
  return true;
}

}  // namespace

bool commitDay(Database& db, std::ostream& out, std::string* err) {
  return commit(db, out, err, nullptr);
}

bool commitDay(Database& db, std::ostream& out, std::string* err, const RunRow& record) {
  return commit(db, out, err, &record);
}

bool failDay(Database& db, const std::string& cause, std::ostream& out, std::string* err) {
  std::int64_t scan = 0;
  std::string state;
  if (!currentScan(db, &scan, &state, err)) return false;
  if (scan == 0) {
    out << "ledger: no day is open; nothing to note" << std::endl;
    return true;
  }
  Statement st;
  if (!st.prepare(db, "UPDATE scans SET outcome = ?2 WHERE id = ?1", err) ||
      !st.bindInt(1, scan, err) || !st.bindText(2, cause, err) || !st.run(err))
    return false;
  out << "ledger: scan " << scan << " failed: " << cause
      << "; the next run puts its files back and does the day again" << std::endl;
  return true;
}

bool summaryDay(Database& db, std::ostream& out, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT ifnull(commit_id, ''), ifnull(defects, ''), ifnull(new_defects, ''), "
                  "ifnull(fixed_defects, ''), baseline FROM scans "
                  "WHERE state IN (?1, ?2) ORDER BY id DESC LIMIT 1",
                  err) ||
      !st.bindText(1, kScanPending, err) || !st.bindText(2, kScanCommitted, err) ||
      !st.step(&row, err))
    return false;
  if (!row) return true;
  out << "COMMIT=" << st.columnText(0) << "\nDEFECTS=" << st.columnText(1)
      << "\nNEW=" << st.columnText(2) << "\nFIXED=" << st.columnText(3)
      << "\nBASELINE=" << st.columnInt(4) << std::endl;
  return true;
}
