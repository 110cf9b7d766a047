#include "close.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include "database.h"
#include "dates.h"
#include "exit_status.h"
#include "file_io.h"
#include "ledger.h"
#include "runs.h"
#include "settings.h"
#include "shown_text.h"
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
// failed (then the run fails, whether the day counts or not), with what failed in *failed.
bool saySending(const DayFacts& f, std::vector<std::string>* lines,
                std::vector<std::string>* failed) {
  const SenderStatus& s = f.sender;
  bool ok = true;
  // `line` as the runner says it, `what` (when it differs) for the record.
  const auto fail = [&](const std::string& line, const std::string& what = "") {
    lines->push_back("daily-run: sending failed: " + line);
    failed->push_back(what.empty() ? line : what);
    ok = false;
  };
  bool told = false;  // the runner's lines on what the sender said, once
  const auto said = [&] {
    if (!told) lines->insert(lines->end(), f.run.said.begin(), f.run.said.end());
    told = true;
  };
  if (!f.senderKnown) {
    fail("the ticket sender did not finish; what it said:", "the ticket sender did not finish");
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
    const std::string unread =
        "the tickets' states could not be read back from the tracker (what a person decided "
        "there); the last known ones are kept, and the next run reads them again";
    fail(unread + "; what the sender said:", unread);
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

// The parts that say something, separated by semicolons.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts)
    if (!p.empty()) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// Everything of the day's issues is created, refused and kept for a person, or kept for the
// next run, and the day's ticket updates are recorded: doing the day again would add nothing.
bool keptAll(const DayFacts& f) {
  return f.senderKnown && f.sender.unrecorded == 0 && f.sender.updatesUnrecorded == 0;
}

std::string shortCommit(const std::string& commit) { return commit.substr(0, 12); }

// A stop as the runner says its own: the cause, then the fix.
Stop stop(int status, const std::string& cause, const std::string& fix) {
  Stop s;
  s.status = status;
  s.cause = cause;
  s.fix = fix;
  s.lines = {"daily-run: stopped: " + cause + "; nothing was sent", "daily-run: fix: " + fix};
  return s;
}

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
                  "d.list = 'fixed' AND d.analyzer_change = 1), id, started_at FROM scans "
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
  scan->id = st.columnInt(9);
  scan->startedAt = st.columnText(10);
  return true;
}

}  // namespace

Verdict dayVerdict(const DayFacts& f) {
  Verdict v;
  const RunFacts& r = f.run;
  bool sent = false;  // a sender ran whose outcome counts
  // For the run's record: what failed, and what to do about each.
  std::vector<std::string> causes, fixes;
  const char kAgain[] = "; the next run does the day again";
  if (r.gateTimedOut) {
    v.failed = true;
    causes.push_back("submitgate ran longer than STEP_TIMEOUT");
    fixes.push_back(
        "see in the log what the sender waited for (what it sent is in jira_created.tsv and "
        "outbox/); a larger STEP_TIMEOUT in pipeline.conf gives it longer");
  } else {
    switch (r.gateStatus) {
      case gate_status::kSenderStarted:
        sent = true;
        v.counts = keptAll(f);
        break;
      case gate_status::kNoResults:
        // accountmap always leaves one: without it nobody can tell what was to be sent.
        v.failed = true;
        causes.push_back("no results.xml: nothing to send, and the day cannot count");
        fixes.push_back(std::string("see in the log why accountmap left none") + kAgain);
        break;
      case gate_status::kNoDefects:
        v.counts = true;
        break;
      default:
        v.failed = true;
        causes.push_back("step submitgate failed (exit " + n(r.gateStatus) + ")");
        fixes.push_back(std::string("see in the log what submitgate said") + kAgain);
    }
    // On a day without new defects the runner starts the sender for what waits in outbox/ and
    // for the ticket updates, which the sender records first: a day whose updates it did not
    // record is done again.
    if (r.senderRun) {
      sent = true;
      if (f.ticketUpdates && !keptAll(f)) v.counts = false;
    }
  }
  std::vector<std::string> sending;
  if (sent && !saySending(f, &v.lines, &sending)) {
    v.failed = true;
    causes.push_back("sending failed: " + joined(sending));
    fixes.push_back(!r.fix.empty() ? r.fix
                                   : "see in the log what the sender said; the next run sends "
                                     "what waits in outbox/");
  }
  if (!v.counts) {
    v.failed = true;
    v.cause = kNotCounted;
    v.lines.push_back("daily-run: the day is not committed: " + v.cause +
                      "; the next run does it again");
    if (causes.empty()) causes.push_back(std::string("the day is not committed: ") + kNotCounted);
  }
  if (v.failed) {
    v.failure = joined(causes);
    v.fix = joined(fixes);
  }
  return v;
}

Stop stepStop(const DayFacts& f) {
  const RunFacts& r = f.run;
  const std::string step = r.stoppedBy;
  const std::string exit = " (exit " + std::to_string(r.stepStatus) + ")";
  if (step == "peercheck") {
    const PeerStatus& p = f.peers;
    if (!f.peersKnown || p.causes.empty() ||
        (p.status != exit_status::kConfig && p.status != exit_status::kFailed))
      return stop(exit_status::kFailed,
                  "step peercheck failed" + exit + "; its verdict in " + kPeerStatusFile +
                      " cannot be read",
                  "see what peercheck said in the log");
    // Each peer that failed: its words, then all causes and all fixes.
    Stop s = stop(p.status, joined(p.causes), joined(p.fixes));
    std::vector<std::string> said;
    for (const std::string& line : p.said)
      if (!line.empty()) said.push_back("  | " + shownLine(line));
    s.lines.insert(s.lines.begin(), said.begin(), said.end());
    return s;
  }
  // ldap.sh, whose first search that failed ended it with ldapsearch's status.
  if (!f.directoryKnown)
    return stop(
        exit_status::kFailed,
        "the directory lookup failed (ldapsearch exit " + std::to_string(r.stepStatus) + ")",
        "see what ldapsearch said above and in the log");
  const LdapsearchMeaning m = ldapsearchMeaning(r.stepStatus, f.directory);
  return stop(m.status, "the directory lookup failed: " + m.cause, m.fix);
}

std::string summaryLine(const DayFacts& f) {
  const DayScan& scan = f.scan;
  std::string part;
  if (f.run.begun && !f.scanError.empty()) {
    part = "the day's scan cannot be read (" + f.scanError + ")";
  } else if (f.run.begun && scan.recorded) {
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
        unassigned += (i == 0 ? "\"" : ", \"") + withControlsEscaped(names[i]) + "\"";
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
  // What the step that stopped the run left.
  if (run.stoppedBy == "peercheck") f.peersKnown = readPeerStatus(kPeerStatusFile, &f.peers);
  if (run.stoppedBy == "ldap.sh") {
    std::string why;
    f.directoryKnown = directoryCheck(&f.directory, &why);
    if (!f.directoryKnown) log << "ledger close: " << why << std::endl;
  }

  // Without the database the lines are still said; what needs it is named in the log, and a
  // fault of defects.db itself on the terminal with its cause and fix (once: not again when the
  // run stopped for it).
  sqlite::Database db;
  std::string err;
  const bool usable = openDatabase(&db, &err);
  if (!usable) log << "ledger close: " << err << std::endl;
  std::string toldFix = run.fix;
  const auto unrecorded = [&](const std::string& why) {
    DatabaseTrouble t;
    if (!databaseTrouble(db, why, &t) || t.fix == toldFix) return;
    out << "daily-run: this run is not recorded in defects.db (the morning page does not show it): "
        << t.cause << "\n"
        << "daily-run: fix: " << t.fix << "\n";
    toldFix = t.fix;
  };
  const auto scanNow = [&] {
    std::string why;
    f.scanError = usable ? "" : err;
    if (usable && run.begun && !readDayScan(db, &f.scan, &why)) {
      log << "ledger close: " << why << std::endl;
      f.scanError = why;
    }
  };
  // The run's record: when it began (its day's scan, else now), and what its sender did.
  const auto runRecord = [&](bool failed, const std::string& cause, const std::string& fix) {
    RunRow r;
    r.finishedAt = isoNow();
    r.startedAt = run.begun && !f.scan.startedAt.empty() ? f.scan.startedAt : r.finishedAt;
    r.scanId = run.begun ? f.scan.id : 0;
    r.failed = failed;
    if (failed) r.cause = cause, r.fix = fix;
    r.ticketsKnown = f.senderKnown;
    r.ticketsCreated = f.sender.created;
    r.ticketsUpdated = f.sender.updated;
    return r;
  };
  // The cause with the day's scan (when this run began one) and the run, in one transaction.
  const auto recordFailure = [&](const std::string& dayCause, const std::string& cause,
                                 const std::string& fix) {
    if (!usable) return unrecorded(err);
    std::string why;
    sqlite::Transaction tx;
    if (!tx.begin(db, &why) || (run.begun && !failDay(db, dayCause, log, &why)) ||
        !insertRun(db, runRecord(true, cause, fix), &why) || !tx.commit(&why)) {
      log << "ledger close: cannot record the cause: " << why << std::endl;
      unrecorded(why);
    }
  };
  scanNow();

  bool clean = false;
  int stopped = exit_status::kFailed;
  if (run.stopped) {
    recordFailure(run.cause, run.cause, run.fix);
  } else if (!run.stoppedBy.empty()) {
    const Stop s = stepStop(f);
    for (const std::string& line : s.lines) out << line << "\n";
    recordFailure(s.cause, s.cause, s.fix);
    stopped = s.status;
  } else {
    const Verdict v = dayVerdict(f);
    std::vector<std::string> said = v.lines;
    clean = !v.failed;
    // A day that went well is quiet: its lines go to the log, and the terminal (what cron mails)
    // gets the summary line alone. Those of any other are said before what recording its failure
    // may add.
    const auto sayAll = [&] {
      for (const std::string& line : said) (clean ? log : out) << line << "\n";
      said.clear();
    };
    if (v.counts) {
      // Said as the step it always was.
      const auto began = std::chrono::steady_clock::now();
      std::string why = err;
      const RunRow record = runRecord(v.failed, v.failure, v.fix);
      const bool committed = usable && commitDay(db, log, &why, record);
      const long took = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
              .count());
      said.push_back("step ledger commit: exit " + std::string(committed ? "0" : "1") + ", " +
                     std::to_string(took) + " s");
      if (!committed) {
        // A fault of defects.db is said as such, with its fix.
        DatabaseTrouble t;
        const bool fault = databaseTrouble(db, why, &t);
        said.push_back("  | ledger commit: " + (fault ? t.cause : why));
        said.push_back(
            "daily-run: the day could not be committed (exit 1); the next run does it again");
        if (fault) {
          said.push_back("daily-run: fix: " + t.fix);
          toldFix = t.fix;
        }
        clean = false;
        sayAll();
        const std::string cause = "the day could not be committed: " + (fault ? t.cause : why);
        recordFailure(
            cause, joined({v.failure, cause}),
            joined({v.fix, fault ? t.fix + "; the next run does the day again"
                                 : "see in the log why; the next run does the day again"}));
      }
      sayAll();
    } else {
      sayAll();
      recordFailure(v.cause, v.failure, v.fix);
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
  return clean ? exit_status::kOk : stopped;
}
