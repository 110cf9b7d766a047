/*
 * Files issues on a tracker in bulk requests, writing a database row before each request and
 * updating it with the outcome. sendOutbox() and sendPayload() both go through sendIssues(), which
 * drops issues that already have a ticket and hands the rest in chunks to sendChunk(). What is not
 * delivered comes back in `pending` and goes to an outbox file. tracks_ holds the state per issue,
 * and a non-empty trackerDown_ sends later chunks straight to `pending`. The outbox lock and
 * start() come first, then identify(), the outbox and the payload, because each step reads what
 * the one before has set.
 */
#include "sender.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dates.h"
#include "day_issues.h"
#include "file_io.h"
#include "sender_note.h"
#include "shown_text.h"
#include "status_file.h"

// These paths are relative, so the process has to stay in one working directory from lockOutbox()
// to the last file it writes.
const char kPayloadFile[] = "jj.txt";
const char kOutboxDir[] = "outbox";
const char kRejectedDir[] = "outbox/rejected";
const char kOutboxLock[] = "outbox/.lock";

namespace {

const char kBulkPath[] = "/rest/api/2/issue/bulk";
// Labels in one search: a chunk's worth, which keeps the query short for any proxy.
const std::size_t kLabelsPerSearch = 50;
// Twice kLabelsPerSearch: with one ticket per label, the 50 labels of a search fit in one full
// page.
const std::size_t kSearchPage = 100;
// A chunk's labels find one ticket each, a few more where an incarnation came back: a search
// that runs past this many pages does not page as asked.
const std::size_t kSearchPages = 20;

// Makes each level in turn, as mkdir makes only one. For "outbox/rejected" the first pass makes
// "outbox"; in the second, find() gives npos, substr(0, npos) is the whole path, and the loop ends
// after making it.
bool makeDir(const std::string& dir, std::string* err) {
  std::string sofar;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    sofar = dir.substr(0, at);
    // EEXIST is the normal case from the second run on, so it does not count as a failure.
    if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
      *err = sofar + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// outbox/*.json in name order; hidden files are half-written ones of a writer, and the lock.
std::vector<std::string> outboxFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(kOutboxDir);
  // Without an outbox directory there is nothing waiting, so the caller gets an empty list and no
  // error.
  if (dir == nullptr) return files;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // The size test has to stand before compare(): for a name shorter than five characters, size()
    // - 5 would wrap round to a huge position.
    if (name[0] == '.' || name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    const std::string path = std::string(kOutboxDir) + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  closedir(dir);
  // readdir gives no useful order. Names from newName() begin with the local time, so name order
  // is roughly oldest first. The list is complete before the first file is sent, so files added
  // later wait for the next call.
  std::sort(files.begin(), files.end());
  return files;
}

// Only adds an "s": 1 gives "1 ticket", 0 and 2 give "0 tickets" and "2 tickets". `what` has to be
// a word with that plural.
std::string plural(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

bool lockOutbox(int seconds, const std::function<void()>& waiting, std::string* err, bool* busy) {
  if (busy != nullptr) *busy = false;
  if (!makeDir(kOutboxDir, err)) return false;
  // Never closed: the lock is held until the process ends. Nothing started inherits it.
  const int fd = ::open(kOutboxLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = std::string(kOutboxLock) + ": " + std::strerror(errno);
    return false;
  }
  // The steady clock keeps the wait at its length when the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool told = false;
  // Polled without blocking because a blocking flock has no timeout. The lock belongs to the open
  // file, not to the process, so a second call in this process would wait for the first one's
  // lock: call it once.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *err = std::string(kOutboxLock) + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (!told) waiting();
    told = true;
    // Checked after a failed attempt, so even with `seconds` at 0 the lock is tried once, and
    // waiting() is called before giving up.
    if (std::chrono::steady_clock::now() >= deadline) {
      *err = std::string(kOutboxLock) + ": another sender has held it for " +
             std::to_string(seconds) + " s";
      if (busy != nullptr) *busy = true;
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Settings, database and stream are held by reference and must outlive the Sender. The record file
// is only named here; start() loads it.
Sender::Sender(const SenderSettings& settings, TrackerClient* tracker, sqlite::Database& db,
               std::ostream& out)
    : settings_(settings),
      exchange_(tracker, {settings.retries, settings.retryDelay, settings.indexLag}),
      db_(db),
      out_(out),
      record_(kTicketRecordFile) {}

void Sender::note(const std::string& text) { senderNote(out_, text); }

// The time has a resolution of one second, so the process ID tells processes apart and the counter
// tells names of one process apart. seq_ is shared by both directories: the third name of a run
// ends in "-003.json" wherever it goes.
std::string Sender::newName(const std::string& dir) {
  char seq[16];
  std::snprintf(seq, sizeof seq, "%03d", ++seq_);
  return dir + "/" + formatLocalTime(std::time(nullptr), "%Y%m%dT%H%M%S") + "-" +
         std::to_string(getpid()) + "-" + seq + ".json";
}

// Sets the same flag as a failure during the run, so sendChunk() keeps its chunks without a
// request. An empty `why` would stop nothing.
void Sender::refuseTracker(const std::string& why) { trackerDown_ = why; }

// Has to run before the first known(): that reads an identity's rows just once, and takes the time
// of an unclear request from rows this call may have just turned to 'unclear'.
bool Sender::start(std::string* err) {
  record_.load();
  int changed = 0;
  // No other sender is at work (the outbox lock): a request still 'sending' died with its
  // sender, and may have been acted on.
  if (!sendingToUnclear(db_, &changed, err) || !pendingScan(db_, &scanId_, err)) return false;
  if (changed > 0)
    note(plural(changed, "ticket") +
         " left 'sending' by a sender that did not finish are now unclear: they are looked for "
         "on the tracker before they are sent again");
  return true;
}

// Must come before sendOutbox() as well as sendPayload(), since known() looks in comeBack_ for
// outbox issues too.
bool Sender::identify(std::vector<Issue>* issues, std::string* err) {
  std::int64_t scan = 0;
  std::vector<DayDefect> defects;
  if (!pendingNewDefects(db_, &scan, &defects, err)) return false;
  // No pending scan is not an error: the issues stay without identity and are tracked by
  // fingerprint.
  if (scan == 0) {
    note("no day in progress in defects.db: the issues go without identity (label " +
         std::string(kDefectLabel) + " only)");
    return true;
  }
  // The identities have to be in place before anything is looked up in tracks_, as trackKey()
  // gives another key once an issue has one.
  for (const std::string& text : assignIdentities(defects, issues)) note(text);
  std::set<std::string> quiet;
  for (const DayDefect& d : defects) {
    if (d.reappears != 0) comeBack_[d.identity] = d.reappears;
    if (d.analyzerChange) quiet.insert(d.identity);
  }
  // No ticket for a defect that came with an analyzer change on a line no commit touched
  // (ledger record marked it: ANALYZER_CHANGE=quiet).
  if (quiet.empty()) return true;
  // An issue that got no identity stays in the list, as nothing ties it to a quiet defect.
  const auto skipped = std::remove_if(issues->begin(), issues->end(), [&](const Issue& issue) {
    return !issue.identity.empty() && quiet.count(issue.identity) != 0;
  });
  // Counted before erase(), which makes `skipped` invalid. With 10 issues of which 3 are quiet,
  // `skipped` points at position 7 and the count is 3.
  counts_.quiet = static_cast<int>(issues->end() - skipped);
  issues->erase(skipped, issues->end());
  if (counts_.quiet > 0)
    note(plural(static_cast<std::size_t>(counts_.quiet), "issue") +
         " not sent: their defects came with the analyzer change on lines no commit of the "
         "window touched (ANALYZER_CHANGE=quiet)");
  return true;
}

// The two prefixes keep an identity and a fingerprint with the same text from sharing a Track.
std::string Sender::trackKey(const Issue& issue) const {
  return issue.identity.empty() ? "fingerprint " + issue.fingerprint : "identity " + issue.identity;
}

// Sets *has when the issue needs no new ticket. It asks for the identity's own rows first, then
// for the ticket of a fixed incarnation the defect takes up, then for the fingerprint. A false
// return means the database could not be read; trackerDown_ is then set, which is what keeps the
// issue from being sent.
bool Sender::known(const Issue& issue, bool* has) {
  *has = false;
  // operator[] makes an empty Track at first sight; its row is then filled from the database or by
  // record().
  Track& track = tracks_[trackKey(issue)];
  std::string err;
  if (!issue.identity.empty() && !track.loaded) {
    track.loaded = true;
    // First sight in this run: what the database knows of the identity's incarnation. A row
    // that is not 'created' is taken up again, so that the defect keeps one row per ticket.
    std::vector<Ticket> rows;
    if (!incarnationTickets(db_, issue.identity, &rows, &err)) {
      note(err + "; nothing more is sent in this run");
      trackerDown_ = "defects.db cannot be read: " + err;
      return false;
    }
    // Once a created or gone row is chosen, later rows no longer replace it: rejected, created,
    // kept gives the created one, while rejected, kept gives kept. The unclear time is gathered
    // from all rows, and the latest counts.
    for (const Ticket& row : rows) {
      if (row.state == kTicketUnclear)
        track.unclear = std::max(track.unclear, parseIsoTime(row.sentAt));
      // The first ticket it has, else its last row.
      if (track.row.state != kTicketCreated && track.row.state != kTicketGone) track.row = row;
    }
  }
  // A ticket in state gone still counts as the defect's ticket, so no new one is sent in its
  // place.
  if (track.row.state == kTicketCreated || track.row.state == kTicketGone) *has = true;
  if (*has) return true;
  // end() stands for both "no identity" and "did not come back", so one test covers the two.
  const auto back = issue.identity.empty() ? comeBack_.end() : comeBack_.find(issue.identity);
  if (back != comeBack_.end()) {
    // A defect that came back: the ticket of its fixed incarnation goes on (the updates say so
    // on it), and ledger commit attaches it to the new incarnation.
    Ticket old;
    if (!attachedTicket(db_, back->second, &old, has, &err)) {
      note(err + "; nothing more is sent in this run");
      trackerDown_ = "defects.db cannot be read: " + err;
      return false;
    }
    if (*has) {
      note("issue " + issue.id + ": its defect came back and takes up its ticket " + old.issueKey +
           "; no new ticket");
      return true;
    }
  }
  bool byFingerprint = record_.has(issue.fingerprint);
  if (!byFingerprint && !fingerprintCreated(db_, issue.fingerprint, &byFingerprint, &err)) {
    note(err + "; nothing more is sent in this run");
    trackerDown_ = "defects.db cannot be read: " + err;
    return false;
  }
  *has = byFingerprint;
  return true;
}

// Writes one row per issue: starts from the row in tracks_, refreshes what comes from the issue,
// and lets `change` set state and reply. `change` gets the issue's position, so callers can reach
// lists that run parallel to `issues`.
bool Sender::record(const std::vector<Issue>& issues,
                    const std::function<void(Ticket&, int)>& change, std::string* err) {
  if (issues.empty()) return true;
  std::vector<Ticket> rows;
  for (std::size_t k = 0; k < issues.size(); ++k) {
    const Issue& issue = issues[k];
    Ticket row = tracks_[trackKey(issue)].row;
    row.identity = issue.identity;
    row.defectRef = issue.id;
    row.fingerprint = issue.fingerprint;
    // Without a day in progress, a row taken up again keeps the scan it had.
    if (scanId_ != 0) row.scanId = scanId_;
    change(row, static_cast<int>(k));
    rows.push_back(row);
  }
  if (!recordTickets(db_, &rows, err)) return false;
  // Copied back only after the write succeeded, so tracks_ never runs ahead of the database.
  // recordTickets() gets the rows by pointer, and what it fills in is kept for the next change to
  // the same row.
  for (std::size_t k = 0; k < issues.size(); ++k) tracks_[trackKey(issues[k])].row = rows[k];
  return true;
}

// The flag makes each issue count once, although both the database and the record file may fail
// for it.
void Sender::unrecorded(const Issue& issue) {
  Track& track = tracks_[trackKey(issue)];
  if (track.unrecorded) return;
  track.unrecorded = true;
  ++counts_.unrecorded;
}

// `keys` runs parallel to `issues`: keys[k] is the ticket of issues[k]. A failed append does not
// stop the run, but the issues count as unrecorded, so delivered() turns false.
void Sender::addToRecordFile(const std::vector<Issue>& issues, const std::vector<std::string>& keys,
                             const std::string& when) {
  std::vector<RecordEntry> entries;
  for (std::size_t k = 0; k < issues.size(); ++k)
    entries.push_back({issues[k].id, keys[k], when, issues[k].fingerprint});
  std::string err;
  if (record_.add(entries, &err)) return;
  note("cannot append to " + std::string(kTicketRecordFile) + ": " + err);
  for (const Issue& issue : issues) unrecorded(issue);
}

void Sender::keep(const std::vector<Issue>& chunk, std::vector<Issue>* pending) {
  pending->insert(pending->end(), chunk.begin(), chunk.end());
}

bool Sender::ask(const HttpRequest& request, HttpResult* result) {
  // A search changes nothing: whatever became of one, it may be asked again.
  return exchange_.read(request, result, [&](const Failure& f) {
    if (f.last) {
      note("giving up the search for the issues' labels after " + std::to_string(f.attempt) +
           " attempt(s): " + f.why);
      trackerDown_ = "the tracker is unreachable or failing (" + f.why + ")";
      return;
    }
    note("search attempt " + std::to_string(f.attempt) + " failed (" + f.why + "); retrying in " +
         std::to_string(f.delay) + "s");
  });
}

// Fills `found` with the ticket keys per identity. On false it may hold only part of them, so the
// caller must not read a missing identity as "has no ticket".
bool Sender::search(const std::vector<std::string>& projects,
                    const std::vector<std::string>& identities,
                    std::map<std::string, std::vector<std::string>>* found) {
  const std::set<std::string> wanted(identities.begin(), identities.end());
  const std::string prefix = kIdentityLabelPrefix;
  // 120 identities make three searches, of 50, 50 and 20 labels, each with paging of its own.
  for (std::size_t from = 0; from < identities.size(); from += kLabelsPerSearch) {
    std::vector<std::string> labels;
    for (std::size_t i = from; i < std::min(identities.size(), from + kLabelsPerSearch); ++i)
      labels.push_back(identityLabel(identities[i]));
    for (Paging paging(kSearchPages);;) {
      HttpResult result;
      if (!ask({"POST", kSearchPath, searchBody(projects, labels, paging.startAt(), kSearchPage)},
               &result))
        return false;
      const SearchPage page = readSearchPage(result.status, result.body, settings_.baseUrl);
      if (!page.ok) {
        note(page.message);
        trackerDown_ = page.message;
        return false;
      }
      for (const FoundIssue& issue : page.issues) {
        for (const std::string& label : issue.labels) {
          if (label.compare(0, prefix.size(), prefix) != 0) continue;
          const std::string identity = label.substr(prefix.size());
          if (wanted.count(identity) == 0) continue;
          // The entry is made only when an issue with the wanted label turns up. lookUp() relies
          // on this: an identity missing from the map had no match.
          std::vector<std::string>& keys = (*found)[identity];
          if (std::find(keys.begin(), keys.end(), issue.key) == keys.end())
            keys.push_back(issue.key);
        }
      }
      const Paging::Next next = paging.take(page.hasStartAt, page.startAt, page.total, page.ids);
      if (next == Paging::Next::kDone) break;
      if (next == Paging::Next::kUnusable) {
        // Believed, it would be asked for ever; taken for what it shows, it would send again
        // what may be there.
        trackerDown_ = "the tracker's search for the issues' labels does not page as asked (" +
                       paging.why() + ")";
        note(trackerDown_ +
             ": its answer cannot tell which issues have their ticket, so none of them is sent; "
             "check the tracker (or a proxy before it)");
        return false;
      }
    }
  }
  return true;
}

// Takes the issues that already have a ticket out of *chunk and records them; what is left is
// still to be sent. When it returns false the chunk is unchanged, so the caller can keep all of
// it.
bool Sender::lookUp(std::vector<Issue>* chunk) {
  // Each issue is looked for in the project its body names: an outbox file from before a
  // change of JIRA_PROJECT_KEY holds issues that went, or go, to the earlier project.
  std::vector<std::string> identities, projects;
  for (const Issue& issue : *chunk) {
    if (issue.identity.empty()) continue;
    identities.push_back(issue.identity);
    const std::string& project = issue.project.empty() ? settings_.projectKey : issue.project;
    if (std::find(projects.begin(), projects.end(), project) == projects.end())
      projects.push_back(project);
  }
  if (identities.empty()) return true;
  std::map<std::string, std::vector<std::string>> found;
  if (!search(projects, identities, &found)) return false;

  std::vector<Issue> left, hits;
  std::vector<std::string> keys;
  for (const Issue& issue : *chunk) {
    const auto f = issue.identity.empty() ? found.end() : found.find(issue.identity);
    // Issues without identity land here too: they cannot be searched for and stay in the chunk.
    if (f == found.end()) {
      left.push_back(issue);
      continue;
    }
    std::vector<std::string> earlier;
    std::string err;
    // The label names the defect, not the incarnation, so a search also brings up tickets of
    // incarnations fixed since. Without this step such an old ticket would pass for the new one's.
    if (!earlierIncarnationKeys(db_, issue.identity, &earlier, &err)) {
      note(err + "; nothing more is sent in this run");
      trackerDown_ = "defects.db cannot be read: " + err;
      return false;
    }
    std::vector<std::string> ours;
    for (const std::string& key : f->second) {
      if (std::find(earlier.begin(), earlier.end(), key) == earlier.end())
        ours.push_back(key);
      else
        note(key + " carries the label " + identityLabel(issue.identity) +
             " but is the ticket of an earlier incarnation of that defect, fixed since; it does "
             "not count");
    }
    // All matches belonged to earlier incarnations, so the issue still needs a ticket.
    if (ours.empty()) {
      left.push_back(issue);
      continue;
    }
    if (ours.size() > 1) {
      std::string all;
      for (const std::string& key : ours) all += (all.empty() ? "" : ", ") + key;
      note(std::to_string(ours.size()) + " tickets carry the label " +
           identityLabel(issue.identity) + ": " + all + "; " + ours[0] + " is taken as its ticket");
    }
    hits.push_back(issue);
    keys.push_back(ours[0]);
  }
  *chunk = left;
  if (hits.empty()) return true;

  const std::string when = isoNow();
  std::string err;
  if (!record(
          hits,
          [&](Ticket& t, int k) {
            t.state = kTicketCreated;
            t.issueKey = keys[k];
            t.createdAt = when;
            t.reply.clear();
          },
          &err)) {
    note("cannot record in defects.db the tickets the search found: " + err +
         "; nothing more is sent in this run, and the next run finds them again");
    for (const Issue& issue : hits) unrecorded(issue);
    trackerDown_ = "defects.db cannot be written: " + err;
  }
  // Done even when the database write failed, so that the keys can still reach one of the two
  // records.
  addToRecordFile(hits, keys, when);
  for (std::size_t k = 0; k < hits.size(); ++k) {
    out_ << "found " << hits[k].id << " " << keys[k] << std::endl;
    // A ticket found after a request of this run carried the issue counts as created by that
    // request, whose answer got lost. Without such a request it was there before.
    if (tracks_[trackKey(hits[k])].requested)
      ++counts_.created;
    else
      ++counts_.known;
  }
  return true;
}

// Handles an answer that can be read: either the tracker refused the whole request and the chunk
// is kept, or each issue has an outcome of its own.
void Sender::answered(const std::vector<Issue>& chunk, const HttpResult& result,
                      std::vector<Issue>* pending) {
  const BulkReply reply =
      readBulkReply(result.status, result.body, chunk.size(), settings_.baseUrl);
  std::string err;
  if (reply.stop) {
    // Refused as a whole (credentials, address, an unexpected status): nothing was created.
    note(reply.message);
    trackerDown_ = reply.message;
    if (!record(
            chunk,
            [&](Ticket& t, int) {
              t.state = kTicketKept;
              t.reply = reply.message;
            },
            &err))
      note("cannot record in defects.db: " + err);
    return keep(chunk, pending);
  }

  const std::string when = isoNow();
  // Recorded before anything else happens: a created issue must never be sent again.
  const bool recorded = record(
      chunk,
      [&](Ticket& t, int k) {
        // Element k is taken as the outcome of chunk[k], so there has to be one per issue, in the
        // chunk's order.
        const ElementOutcome& e = reply.elements[static_cast<std::size_t>(k)];
        t.state = e.created ? kTicketCreated : kTicketRejected;
        t.issueKey = e.created ? e.text : "";
        t.createdAt = e.created ? when : "";
        t.reply = e.created ? "" : e.text;
      },
      &err);
  std::vector<Issue> made;
  std::vector<std::string> keys;
  std::vector<ElementOutcome> rejected;
  for (const auto& e : reply.elements) {
    if (e.created) {
      made.push_back(chunk[e.index]);
      keys.push_back(e.text);
    } else {
      rejected.push_back(e);
    }
  }
  // The tickets exist whatever the database says, so the rest still runs: the record file, the
  // output lines and the counts.
  if (!recorded) {
    note("cannot record in defects.db: " + err + "; " + plural(made.size(), "created ticket") +
         " of this request are on no record there: nothing more is sent in this run, and the "
         "next run finds them by their labels");
    for (const Issue& issue : made) unrecorded(issue);
    trackerDown_ = "defects.db cannot be written: " + err;
  }
  addToRecordFile(made, keys, when);
  for (const auto& e : reply.elements) {
    if (e.created)
      out_ << "created " << chunk[e.index].id << " " << e.text << std::endl;
    else
      out_ << "failed " << chunk[e.index].id << ": " << withControlsEscaped(e.text) << std::endl;
  }
  counts_.created += static_cast<int>(made.size());
  counts_.rejected += static_cast<int>(rejected.size());
  if (!rejected.empty()) writeRejected(chunk, rejected, result.status);
}

// Sets up the hooks that exchange_ calls for one chunk. `chunk` is a copy because the hooks shrink
// it as issues turn out to have tickets or are kept.
void Sender::sendChunk(std::vector<Issue> chunk, std::vector<Issue>* pending) {
  if (!trackerDown_.empty()) return keep(chunk, pending);
  // The hooks refer to this call's `chunk` and `pending`, so they must not be called after it has
  // returned.
  RetryingExchange::Write call;
  // Every issue with an identity is looked for first: one that has a ticket (filed by a run
  // whose record is lost, or by a request whose answer did not come back) is not sent. After an
  // unclear answer the issues may exist while the search does not show them yet.
  call.unclearSince = [&] {
    // Stays 0 when no request for these issues ended unclear. Otherwise the latest time counts, so
    // that the search has had time to show the youngest request's tickets.
    std::time_t since = 0;
    for (const Issue& issue : chunk)
      if (!issue.identity.empty()) since = std::max(since, tracks_[trackKey(issue)].unclear);
    return since;
  };
  call.waiting = [&](std::time_t wait) {
    const auto labeled = std::count_if(chunk.begin(), chunk.end(),
                                       [](const Issue& issue) { return !issue.identity.empty(); });
    note("waiting " + std::to_string(wait) +
         " s (JIRA_INDEX_LAG) for the tracker's search to catch up before looking for " +
         plural(static_cast<std::size_t>(labeled), "issue") + " by label");
  };
  call.look = [&] {
    // False has two meanings here: the search failed and the chunk was kept, or all issues were
    // found and nothing is left to send.
    if (!lookUp(&chunk)) {
      keep(chunk, pending);
      return false;
    }
    return !chunk.empty();
  };
  call.prepare = [&](HttpRequest* request) {
    std::string err;
    // Written before the request goes out: if the process dies in between, start() of the next run
    // finds the 'sending' rows and turns them to 'unclear'. When the row cannot be written, the
    // request is not made.
    if (!record(
            chunk,
            [&](Ticket& t, int) {
              t.state = kTicketSending;
              t.sentAt = isoNow();
            },
            &err)) {
      note("cannot record in defects.db: " + err + "; nothing more is sent in this run");
      trackerDown_ = "defects.db cannot be written: " + err;
      keep(chunk, pending);
      return false;
    }
    for (const Issue& issue : chunk) tracks_[trackKey(issue)].requested = true;
    *request = {"POST", kBulkPath, bulkBody(chunk)};
    return true;
  };
  // A 2xx that is not the bulk answer says the tracker took the request, not what it created:
  // unclear, so the chunk is looked for by label, never refused nor sent again blindly.
  call.readable = [](const HttpResult& result, std::string* why) {
    // The integer division takes 200 to 299 as 2. Other statuses count as readable here and are
    // not judged by the body.
    if (result.status / 100 != 2 || isBulkAnswer(result.body)) return true;
    *why = "HTTP " + std::to_string(result.status) + " with a reply that is not the bulk answer";
    return false;
  };
  call.answered = [&](const HttpResult& result) { answered(chunk, result, pending); };
  call.failed = [&](const Failure& f) { return unanswered(f, &chunk, pending); };
  exchange_.run(call, true);
}

// Tells apart a failure after which the same request may simply go again (kRetry) from one where
// the tracker may have acted on it. In the second case only issues with an identity may go again,
// after a search for their labels.
bool Sender::unanswered(const Failure& f, std::vector<Issue>* chunk, std::vector<Issue>* pending) {
  std::string err;
  if (f.kind == Attempt::kRetry) {
    if (f.last) {
      note("giving up after " + std::to_string(f.attempt) + " attempt(s): " + f.why);
      trackerDown_ = "the tracker is unreachable or failing (" + f.why + ")";
      // The state is 'kept' and not 'unclear', as this kind of failure leaves no doubt about
      // tickets having been created.
      if (!record(
              *chunk,
              [&](Ticket& t, int) {
                t.state = kTicketKept;
                t.reply = f.why;
              },
              &err))
        note("cannot record in defects.db: " + err);
      keep(*chunk, pending);
      return false;
    }
    note("attempt " + std::to_string(f.attempt) + " failed (" + f.why + "); retrying in " +
         std::to_string(f.delay) + "s");
    return true;
  }

  // The tracker may have created any of them.
  const std::time_t now = exchange_.now();
  // Without this record a later run would not know that these issues may already have tickets, so
  // a failed write ends the sending.
  if (!record(
          *chunk,
          [&](Ticket& t, int) {
            t.state = kTicketUnclear;
            t.reply = f.why;
          },
          &err)) {
    note("cannot record in defects.db: " + err + "; nothing more is sent in this run");
    trackerDown_ = "defects.db cannot be written: " + err;
    keep(*chunk, pending);
    return false;
  }
  std::vector<Issue> blind, labeled;
  for (const Issue& issue : *chunk) {
    // This time is what unclearSince returns before the next search in this run. A later run takes
    // the row's sentAt in its place.
    tracks_[trackKey(issue)].unclear = now;
    (issue.identity.empty() ? blind : labeled).push_back(issue);
  }
  // Kept at once and left out of the retry: sending an issue again that no search can find could
  // give it a second ticket.
  keep(blind, pending);
  if (labeled.empty()) {
    note("no complete answer from the tracker (" + f.why +
         "); the request had gone out, so it is not repeated in this run");
    trackerDown_ = "the tracker did not answer (" + f.why + ")";
    return false;
  }
  if (!blind.empty())
    note(plural(blind.size(), "issue") +
         " without identity in it are not repeated in this run: they cannot be looked for on "
         "the tracker");
  if (f.last) {
    note("no complete answer from the tracker (" + f.why + ") after " + std::to_string(f.attempt) +
         " attempt(s); the issues wait in outbox/, and the next run looks for them on the "
         "tracker before it sends any");
    trackerDown_ = "the tracker did not answer (" + f.why + ")";
    keep(labeled, pending);
    return false;
  }
  note("no complete answer from the tracker (" + f.why +
       "); the request had gone out, so its issues are looked for by label before any is sent "
       "again");
  *chunk = labeled;
  // From here the chunk holds only issues with an identity, and `look` can remove those that have
  // a ticket by now.
  return true;
}

void Sender::writeRejected(const std::vector<Issue>& chunk, const std::vector<ElementOutcome>& rows,
                           long status) {
  // The two arrays run parallel: errors[i] holds the tracker's messages for issueUpdates[i].
  Json kept = {{"issueUpdates", Json::array()}, {"errors", Json::array()}};
  for (const auto& row : rows) {
    kept["issueUpdates"].push_back(Json::parse(labeledText(chunk[row.index])));
    kept["errors"].push_back(
        {{"defectId", chunk[row.index].id}, {"replyStatus", status}, {"messages", row.text}});
  }
  const std::string file = newName(kRejectedDir);
  std::string err;
  // Bytes that are not valid UTF-8 are replaced in the output; by default dump() would throw on
  // them.
  if (!makeDir(kRejectedDir, &err) ||
      !write(file, kept.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", &err)) {
    note("cannot write " + file + ": " + err);
    return;
  }
  note("rejected element(s) kept in " + file);
}

// Returns the issues that were not delivered. Those with a ticket are only counted, and one whose
// key was queued before in this run is left out, so each goes into one chunk at most.
std::vector<Issue> Sender::sendIssues(const std::vector<Issue>& issues) {
  std::vector<Issue> todo;
  for (const auto& issue : issues) {
    bool has = false;
    // The result can be ignored: after a failed read trackerDown_ is set, so the issue goes into a
    // chunk that sendChunk() keeps.
    known(issue, &has);
    if (has)
      ++counts_.known;
    else if (queued_.insert(trackKey(issue)).second)
      todo.push_back(issue);
    // else: the same issue once more in this run (in the outbox and in this payload)
  }
  std::vector<Issue> pending;
  const std::size_t batch = static_cast<std::size_t>(settings_.batchSize);
  // batchSize has to be at least 1, as a step of 0 would never end the loop. With 120 issues and a
  // batch of 50, the chunks hold 50, 50 and 20.
  for (std::size_t start = 0; start < todo.size(); start += batch) {
    const std::vector<Issue> chunk(todo.begin() + start,
                                   todo.begin() + std::min(todo.size(), start + batch));
    sendChunk(chunk, &pending);
  }
  return pending;
}

void Sender::sendOutbox() {
  for (const std::string& file : outboxFiles()) {
    std::string text;
    std::vector<Issue> issues;
    // A file that cannot be read or parsed is moved out of the way, so that it does not come up
    // again in each run.
    if (!readFile(file, &text) || readBody(text, &issues) != BodyCheck::kOk) {
      const std::string dest = newName(kRejectedDir);
      std::string err;
      if (!makeDir(kRejectedDir, &err) || std::rename(file.c_str(), dest.c_str()) != 0) {
        // makeDir() fills `err` itself; an empty one means that rename() failed and errno has the
        // reason.
        if (err.empty()) err = std::strerror(errno);
        note(file + " is not a bulk body with defect IDs and cannot be moved to " + dest + ": " +
             err);
      } else {
        note(file + " is not a bulk body with defect IDs; moved to " + dest);
      }
      // Counts one per file, as its issues are not known, and it counts even when the move failed.
      ++counts_.rejected;
      continue;
    }
    note("sending " + file);
    const std::vector<Issue> pending = sendIssues(issues);
    // Also empty when an earlier file of this run held the same issues; they are then kept there
    // if undelivered, and this copy can go.
    if (pending.empty()) {
      std::remove(file.c_str());
      continue;
    }
    // Kept either way: a file that cannot be rewritten still holds them (and the ones just
    // created, which the next run finds recorded).
    std::string err;
    if (!write(file, bulkBody(pending), &err)) note("cannot rewrite " + err);
    counts_.kept += static_cast<int>(pending.size());
    note(std::to_string(pending.size()) + " issue(s) stay in " + file);
  }
}

// Runs after sendOutbox(), so an issue already queued from an outbox file is not sent or kept a
// second time. What is left is split by batchSize again, so a new file holds at most one chunk.
void Sender::sendPayload(const std::vector<Issue>& issues) {
  const std::vector<Issue> pending = sendIssues(issues);
  const std::size_t batch = static_cast<std::size_t>(settings_.batchSize);
  for (std::size_t start = 0; start < pending.size(); start += batch) {
    const std::vector<Issue> part(pending.begin() + start,
                                  pending.begin() + std::min(pending.size(), start + batch));
    const std::string file = newName(kOutboxDir);
    std::string err;
    if (!makeDir(kOutboxDir, &err) || !write(file, bulkBody(part), &err)) {
      note("cannot write " + file + ": " + err + "; its " + plural(part.size(), "issue") +
           " are neither sent nor kept (they are still in " + kPayloadFile + ")");
      // These issues are in no outbox file, so they count as unrecorded and not as kept;
      // delivered() is false either way.
      for (const Issue& issue : part) unrecorded(issue);
      continue;
    }
    counts_.kept += static_cast<int>(part.size());
    note("kept " + std::to_string(part.size()) + " issue(s) in " + file);
  }
}

void Sender::summarise() {
  note(std::to_string(counts_.created) + " created, " + std::to_string(counts_.known) +
       " already created before, " + std::to_string(counts_.rejected) + " rejected, " +
       std::to_string(counts_.kept) + " kept for the next run");
  if (counts_.unrecorded > 0)
    note(plural(counts_.unrecorded, "issue") +
         " on no record (see above): this run does not count, and the next run finds the "
         "tickets already created by their labels");
}

// To be called last, when the counts no longer change. The ticket updates and the read-back are
// not this class's work, so their numbers come in as arguments.
bool Sender::writeStatus(const UpdateCounts& updates, int statesRead, bool statesUnread,
                         std::string* err) const {
  SenderStatus status;
  status.created = counts_.created;
  status.createdBefore = counts_.known;
  status.rejected = counts_.rejected;
  status.kept = counts_.kept;
  status.unrecorded = counts_.unrecorded;
  status.updated = updates.done;
  status.updatesKept = updates.kept;
  status.updatesRefused = updates.refused;
  status.updatesGone = updates.gone;
  status.updatesUnrecorded = updates.unrecorded;
  status.statesRead = statesRead;
  status.statesUnread = statesUnread ? 1 : 0;
  return writeSenderStatus(kSenderStatusFile, status, err);
}
