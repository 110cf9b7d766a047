#include "sender.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "command.h"

const char kPayloadFile[] = "jj.txt";
const char kRecordFile[] = "jira_created.tsv";
const char kOutboxDir[] = "outbox";
const char kRejectedDir[] = "outbox/rejected";
const char kStatusFile[] = "jiraticketcreator.status";

namespace {

const char kBulkPath[] = "/rest/api/2/issue/bulk";

bool makeDir(const std::string& dir, std::string* err) {
  std::string sofar;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    sofar = dir.substr(0, at);
    if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
      *err = sofar + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// outbox/*.json in name order; hidden files are half-written ones of a writer.
std::vector<std::string> outboxFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(kOutboxDir);
  if (dir == nullptr) return files;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name[0] == '.' || name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    const std::string path = std::string(kOutboxDir) + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Sender::Sender(const SenderSettings& settings, TrackerClient* tracker, std::ostream& out)
    : settings_(settings),
      tracker_(tracker),
      out_(out),
      record_(kRecordFile),
      sleep_([](std::chrono::seconds s) { std::this_thread::sleep_for(s); }) {}

void Sender::note(const std::string& text) { out_ << "jiraticketcreator: " << text << std::endl; }

std::string Sender::newName(const std::string& dir) {
  char seq[16];
  std::snprintf(seq, sizeof seq, "%03d", ++seq_);
  return dir + "/" + formatLocalTime(std::time(nullptr), "%Y%m%dT%H%M%S") + "-" +
         std::to_string(getpid()) + "-" + seq + ".json";
}

void Sender::loadRecord() { record_.load(); }

Sender::Posted Sender::post(const HttpRequest& request, HttpResult* result) {
  int delay = settings_.retryDelay;
  for (int attempt = 1;; ++attempt) {
    *result = tracker_->exchange(request);
    std::string why;
    switch (judgeAttempt(*result, &why)) {
      case Attempt::kAnswered:
        return Posted::kAnswered;
      case Attempt::kUnclear:
        note("no complete answer from the tracker (" + why +
             "); the request had gone out, so it is not repeated in this run");
        return Posted::kUnclear;
      case Attempt::kRetry:
        break;
    }
    if (attempt > settings_.retries) {
      note("giving up after " + std::to_string(attempt) + " attempt(s): " + why);
      return Posted::kDown;
    }
    note("attempt " + std::to_string(attempt) + " failed (" + why + "); retrying in " +
         std::to_string(delay) + "s");
    sleep_(std::chrono::seconds(delay));
    delay *= 2;
  }
}

void Sender::keep(const std::vector<Issue>& chunk, std::vector<Issue>* pending) {
  pending->insert(pending->end(), chunk.begin(), chunk.end());
  counts_.kept += static_cast<int>(chunk.size());
}

void Sender::sendChunk(const std::vector<Issue>& chunk, std::vector<Issue>* pending) {
  if (!trackerDown_.empty()) return keep(chunk, pending);

  HttpResult result;
  switch (post({"POST", kBulkPath, bulkBody(chunk)}, &result)) {
    case Posted::kAnswered:
      break;
    case Posted::kDown:
      trackerDown_ = "the tracker is unreachable or failing";
      return keep(chunk, pending);
    case Posted::kUnclear:
      trackerDown_ = "the tracker did not answer";
      return keep(chunk, pending);
  }

  const BulkReply reply =
      readBulkReply(result.status, result.body, chunk.size(), settings_.baseUrl);
  if (reply.stop) {
    note(reply.message);
    trackerDown_ = reply.message;
    return keep(chunk, pending);
  }

  const std::string when = formatLocalTime(std::time(nullptr), "%Y-%m-%dT%H:%M:%S%z");
  std::vector<RecordEntry> entries;
  std::vector<ElementOutcome> rejected;
  for (const auto& e : reply.elements) {
    if (e.created)
      entries.push_back({chunk[e.index].id, e.text, when, chunk[e.index].fingerprint});
    else
      rejected.push_back(e);
  }
  // Recorded before anything else happens: a created issue must never be sent again.
  std::string err;
  if (!record_.add(entries, &err)) {
    note("cannot append to " + std::string(kRecordFile) + ": " + err);
    counts_.unrecorded += static_cast<int>(entries.size());
  }
  for (const auto& e : reply.elements) {
    if (e.created)
      out_ << "created " << chunk[e.index].id << " " << e.text << std::endl;
    else
      out_ << "failed " << chunk[e.index].id << ": " << e.text << std::endl;
  }
  counts_.created += static_cast<int>(entries.size());
  counts_.rejected += static_cast<int>(rejected.size());
  if (!rejected.empty()) writeRejected(chunk, rejected, result.status);
}

void Sender::writeRejected(const std::vector<Issue>& chunk, const std::vector<ElementOutcome>& rows,
                           long status) {
  Json kept = {{"issueUpdates", Json::array()}, {"errors", Json::array()}};
  for (const auto& row : rows) {
    kept["issueUpdates"].push_back(Json::parse(chunk[row.index].text));
    kept["errors"].push_back(
        {{"defectId", chunk[row.index].id}, {"replyStatus", status}, {"messages", row.text}});
  }
  const std::string file = newName(kRejectedDir);
  std::string err;
  if (!makeDir(kRejectedDir, &err) ||
      !write(file, kept.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", &err)) {
    note("cannot write " + file + ": " + err);
    return;
  }
  note("rejected element(s) kept in " + file);
}

std::vector<Issue> Sender::sendIssues(const std::vector<Issue>& issues) {
  std::vector<Issue> todo;
  for (const auto& issue : issues) {
    if (record_.has(issue.fingerprint))
      ++counts_.known;
    else if (queued_.insert(issue.fingerprint).second)
      todo.push_back(issue);
    // else: the same issue once more in this run (in the outbox and in this payload)
  }
  std::vector<Issue> pending;
  const std::size_t batch = static_cast<std::size_t>(settings_.batchSize);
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
    if (!readFile(file, &text) || readBody(text, &issues) != BodyCheck::kOk) {
      const std::string dest = newName(kRejectedDir);
      std::string err;
      if (!makeDir(kRejectedDir, &err) || std::rename(file.c_str(), dest.c_str()) != 0) {
        if (err.empty()) err = std::strerror(errno);
        note(file + " is not a bulk body with defect IDs and cannot be moved to " + dest + ": " +
             err);
      } else {
        note(file + " is not a bulk body with defect IDs; moved to " + dest);
      }
      ++counts_.rejected;
      continue;
    }
    note("sending " + file);
    const std::vector<Issue> pending = sendIssues(issues);
    if (pending.empty()) {
      std::remove(file.c_str());
      continue;
    }
    std::string err;
    if (!write(file, bulkBody(pending), &err)) note("cannot rewrite " + err);
    note(std::to_string(pending.size()) + " issue(s) stay in " + file);
  }
}

void Sender::sendPayload(const std::vector<Issue>& issues) {
  const std::vector<Issue> pending = sendIssues(issues);
  const std::size_t batch = static_cast<std::size_t>(settings_.batchSize);
  for (std::size_t start = 0; start < pending.size(); start += batch) {
    const std::vector<Issue> part(pending.begin() + start,
                                  pending.begin() + std::min(pending.size(), start + batch));
    const std::string file = newName(kOutboxDir);
    std::string err;
    if (!makeDir(kOutboxDir, &err) || !write(file, bulkBody(part), &err)) {
      note("cannot write " + file + ": " + err);
      continue;
    }
    note("kept " + std::to_string(part.size()) + " issue(s) in " + file);
  }
}

void Sender::summarise() {
  note(std::to_string(counts_.created) + " created, " + std::to_string(counts_.known) +
       " already created before, " + std::to_string(counts_.rejected) + " rejected, " +
       std::to_string(counts_.kept) + " kept for the next run");
  if (!trackerDown_.empty()) note("not delivered: " + trackerDown_);
}

bool Sender::writeStatus(std::string* err) const {
  return write(kStatusFile,
               "CREATED=" + std::to_string(counts_.created) + "\n" +
                   "CREATED_BEFORE=" + std::to_string(counts_.known) + "\n" +
                   "REJECTED=" + std::to_string(counts_.rejected) + "\n" +
                   "KEPT=" + std::to_string(counts_.kept) + "\n" +
                   "UNRECORDED=" + std::to_string(counts_.unrecorded) + "\n",
               err);
}
