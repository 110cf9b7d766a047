#include "close.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include "database.h"
#include "file_io.h"
#include "ledger.h"
#include "settings.h"
#include "submitgate.h"

namespace {

const char kNotCounted[] = "its tickets are not all created or kept";

std::string n(int count) { return std::to_string(count); }

// The regular files of `dir` (links not followed) whose names end in `suffix`.
int filesIn(const std::string& dir, const std::string& suffix) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int found = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        ::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    ++found;
  }
  ::closedir(d);
  return found;
}

// What the sender left, as the runner says it once the sender has run: false when the sending
// failed (then the run fails, whether the day counts or not).
bool saySending(const DayFacts& f, std::vector<std::string>* lines) {
  const SenderStatus& s = f.sender;
  bool ok = true;
  const auto fail = [&](const std::string& line) {
    lines->push_back("daily-run: sending failed: " + line);
    ok = false;
  };
  bool told = false;  // the runner's lines on what the sender said, once
  const auto said = [&] {
    if (!told) lines->insert(lines->end(), f.run.said.begin(), f.run.said.end());
    told = true;
  };
  if (!f.senderKnown) {
    fail("the ticket sender did not finish; what it said:");
    said();
  } else if (s.rejected != 0 || s.kept != 0) {
    fail(n(s.created) + " created, " + n(s.createdBefore) + " created before, " + n(s.rejected) +
         " rejected, " + n(s.kept) + " kept for the next run");
    said();
  } else {
    lines->push_back("daily-run: sent: " + n(s.created) + " ticket(s) created, " +
                     n(s.createdBefore) + " created before");
  }
  if (s.unrecorded != 0)
    fail(n(s.unrecorded) +
         " issue(s) are on no record (defects.db, jira_created.tsv or outbox/ could not be "
         "written; the log says why); the day is done again and the tickets already created "
         "are found by their labels");
  if (s.updated != 0 || s.updatesKept != 0 || s.updatesRefused != 0 || s.updatesGone != 0)
    lines->push_back("daily-run: ticket updates: " + n(s.updated) + " done, " + n(s.updatesKept) +
                     " kept for the next run, " + n(s.updatesRefused) +
                     " refused by the workflow, " + n(s.updatesGone) +
                     " ticket(s) gone from the tracker");
  if (s.statesUnread != 0) {
    fail(
        "the tickets' states could not be read back from the tracker (what a person decided "
        "there); the last known ones are kept, and the next run reads them again; what the "
        "sender said:");
    said();
  }
  if (s.updatesKept != 0)
    fail(n(s.updatesKept) + " ticket update(s) wait in defects.db for the next run");
  if (s.updatesUnrecorded != 0)
    fail(
        "the day's ticket updates could not be recorded in defects.db (the log says why); the "
        "day is done again");
  if (f.outboxChunks > 0) fail(n(f.outboxChunks) + " chunk(s) wait in outbox/ for the next run");
  if (f.rejectedNow > f.run.rejectedBefore)
    fail("the tracker refused issues; see outbox/rejected/");
  return ok;
}

// Everything of the day's issues is created, refused and kept for a person, or kept for the
// next run, and the day's ticket updates are recorded: doing the day again would add nothing.
bool keptAll(const DayFacts& f) {
  return f.senderKnown && f.sender.unrecorded == 0 && f.sender.updatesUnrecorded == 0;
}

std::string shortCommit(const std::string& commit) { return commit.substr(0, 12); }

std::string orUnknown(const std::string& figure) { return figure.empty() ? "?" : figure; }

bool readDayScan(sqlite::Database& db, DayScan* scan, std::string* err) {
  sqlite::Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT state, ifnull(commit_id, ''), ifnull(defects, ''), "
                  "ifnull(new_defects, ''), ifnull(fixed_defects, ''), baseline, "
                  "ifnull(analyzer_change, ''), (SELECT count(*) FROM day_defects d WHERE "
                  "d.scan_id = scans.id AND d.list = 'new' AND d.analyzer_change = 1), "
                  "(SELECT count(*) FROM day_defects d WHERE d.scan_id = scans.id AND "
                  "d.list = 'fixed' AND d.analyzer_change = 1) FROM scans "
                  "ORDER BY id DESC LIMIT 1",
                  err) ||
      !st.step(&row, err))
    return false;
  *scan = DayScan();
  if (!row) return true;
  const std::string state = st.columnText(0);
  scan->committed = state == kScanCommitted;
  scan->recorded = scan->committed || state == kScanPending;
  scan->commit = st.columnText(1);
  scan->defects = st.columnText(2);
  scan->fresh = st.columnText(3);
  scan->fixed = st.columnText(4);
  scan->baseline = st.columnInt(5) == 1;
  scan->analyzerChange = st.columnText(6);
  scan->quietNew = static_cast<int>(st.columnInt(7));
  scan->quietFixed = static_cast<int>(st.columnInt(8));
  return true;
}

}  // namespace

Verdict dayVerdict(const DayFacts& f) {
  Verdict v;
  const RunFacts& r = f.run;
  bool sent = false;  // a sender ran whose outcome counts
  if (r.gateTimedOut) {
    v.failed = true;
  } else {
    switch (r.gateStatus) {
      case gate_status::kSenderStarted:
        sent = true;
        v.counts = keptAll(f);
        break;
      case gate_status::kNoResults:
        // accountmap always leaves one: without it nobody can tell what was to be sent.
        v.failed = true;
        break;
      case gate_status::kNoDefects:
        v.counts = true;
        break;
      default:
        v.failed = true;
    }
    // On a day without new defects the runner starts the sender for what waits in outbox/ and
    // for the ticket updates, which the sender records first: a day whose updates it did not
    // record is done again.
    if (r.senderRun) {
      sent = true;
      if (f.ticketUpdates && !keptAll(f)) v.counts = false;
    }
  }
  if (sent && !saySending(f, &v.lines)) v.failed = true;
  if (!v.counts) {
    v.failed = true;
    v.cause = kNotCounted;
    v.lines.push_back("daily-run: the day is not committed: " + v.cause +
                      "; the next run does it again");
  }
  return v;
}

std::string summaryLine(const DayFacts& f) {
  const DayScan& scan = f.scan;
  std::string part;
  if (f.run.begun && scan.recorded) {
    part = "commit " + shortCommit(scan.commit) + " scanned: " + orUnknown(scan.defects) +
           " defects in the scan, " + orUnknown(scan.fresh) + " new, " + orUnknown(scan.fixed) +
           " fixed";
    if (scan.baseline) part += " (a baseline: nothing counts as new)";
    // Said only on a day ANALYZER_CHANGE=quiet kept quiet about something.
    if (scan.quietNew + scan.quietFixed > 0) {
      part += "; the analyzer changed (" + scan.analyzerChange + "): ";
      if (scan.quietNew > 0)
        part += n(scan.quietNew) + " of the new on lines no commit touched get no ticket";
      if (scan.quietNew > 0 && scan.quietFixed > 0) part += ", ";
      if (scan.quietFixed > 0)
        part += n(scan.quietFixed) + " of the fixed on such lines no fix comment";
    }
  } else {
    part = "no scan recorded";
    if (!f.run.fetched.empty())
      part += " (commit " + shortCommit(f.run.fetched) + " fetched from upstream)";
  }
  if (f.run.begun && !scan.committed)
    part += "; the day does not count (the next run does it again)";

  std::string tickets = "0 created, 0 already there, 0 kept for later";
  if (f.senderKnown) {
    const SenderStatus& s = f.sender;
    tickets = n(s.created) + " created, " + n(s.createdBefore) + " already there, " + n(s.kept) +
              " kept for later";
    if (s.rejected != 0) tickets += ", " + n(s.rejected) + " refused";
    if (f.ticketUpdates) {
      tickets += ", " + n(s.updated) + " update(s) done, " + n(s.updatesKept) +
                 " update(s) kept for later";
      if (s.updatesRefused != 0)
        tickets += ", " + n(s.updatesRefused) + " refused (the workflow or the tracker)";
      if (s.updatesGone != 0) tickets += ", " + n(s.updatesGone) + " gone from the tracker";
    }
    if (s.statesUnread != 0) tickets += ", their states not read back (the last known kept)";
  }

  std::string unassigned = "? unassigned";
  if (f.accountsKnown) {
    unassigned =
        n(f.accounts.unassigned) +
        (f.defaultAssignee.empty() ? " unassigned" : " to DEFAULT_ASSIGNEE " + f.defaultAssignee);
    const std::vector<std::string>& names = f.accounts.unknown;
    if (!names.empty()) {
      unassigned += " (no account for ";
      for (std::size_t i = 0; i < names.size() && i < 3; ++i)
        unassigned += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
      if (names.size() > 3) unassigned += " and " + std::to_string(names.size() - 3) + " more";
      unassigned += ")";
    }
  }
  return "daily-run: summary: " + part + "; tickets: " + tickets + ", " + unassigned;
}

int closeDay(const RunFacts& run, const std::string& summaryFile, std::ostream& out,
             std::ostream& log) {
  DayFacts f;
  f.run = run;
  f.senderKnown = readSenderStatus(kSenderStatusFile, &f.sender);
  if (!f.senderKnown) f.sender = SenderStatus();
  // The day's start removes the last one: a file older than the day is no answer.
  f.accountsKnown = run.begun && readAccountStatus(kAccountStatusFile, &f.accounts);
  f.outboxChunks = filesIn("outbox", ".json");
  f.rejectedNow = filesIn("outbox/rejected", "");
  f.ticketUpdates =
      settingValue("JIRA_ON_FIXED") != "off" || settingValue("JIRA_ON_STILL_OPEN") == "comment";
  f.defaultAssignee = settingValue("DEFAULT_ASSIGNEE");

  // Without the database the lines are still said; what needs it is named in the log.
  sqlite::Database db;
  std::string err;
  const bool usable = openDatabase(&db, &err);
  if (!usable) log << "ledger close: " << err << std::endl;
  const auto scanNow = [&] {
    std::string why;
    if (usable && run.begun && !readDayScan(db, &f.scan, &why))
      log << "ledger close: " << why << std::endl;
  };
  const auto recordCause = [&](const std::string& cause) {
    std::string why;
    if (!usable || !run.begun) return;
    if (!failDay(db, cause, log, &why))
      log << "ledger close: cannot record the cause: " << why << std::endl;
  };
  scanNow();

  bool clean = false;
  if (run.stopped) {
    recordCause(run.cause);
  } else {
    const Verdict v = dayVerdict(f);
    for (const std::string& line : v.lines) out << line << "\n";
    clean = !v.failed;
    if (v.counts) {
      // Said as the step it always was on the terminal.
      const auto began = std::chrono::steady_clock::now();
      std::string why = err;
      const bool committed = usable && commitDay(db, log, &why);
      const long took = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
              .count());
      out << "step ledger commit: exit " << (committed ? 0 : 1) << ", " << took << " s\n";
      if (!committed) {
        out << "  | ledger commit: " << why << "\n"
            << "daily-run: the day could not be committed (exit 1); the next run does it again\n";
        recordCause("the day could not be committed: " + why);
        clean = false;
      }
    } else {
      recordCause(v.cause);
    }
    scanNow();
  }

  const std::string summary = summaryLine(f);
  if (summaryFile.empty()) {
    out << summary << "\n";
  } else if (!write(summaryFile, summary + "\n", &err)) {
    log << "ledger close: cannot write " << err << std::endl;
    out << summary << "\n";
  }
  out.flush();
  return clean ? 0 : 1;
}
