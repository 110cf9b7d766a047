// What the sender's tests share: a tracker that answers from a script, its answers, and one
// value of defects.db.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sqlite.h"
#include "tracker.h"

// Answers from a script, the last one again once it is used up; keeps what it was asked.
class ScriptedTracker : public TrackerClient {
 public:
  explicit ScriptedTracker(std::vector<HttpResult> answers) : answers_(std::move(answers)) {}
  HttpResult exchange(const HttpRequest& request) override {
    requests.push_back(request);
    return answers_[std::min(requests.size(), answers_.size()) - 1];
  }
  std::vector<HttpRequest> requests;

 private:
  std::vector<HttpResult> answers_;
};

// A whole answer, and an attempt without one.
inline HttpResult answer(long status, const std::string& body = "") {
  return {true, status, body, true, "", false, ""};
}
inline HttpResult noReply(long status, bool sentWhole, const std::string& error) {
  return {false, status, "", sentWhole, error, false, ""};
}

// The first column of the first row `sql` selects; SQLite's message when it fails.
inline std::string one(sqlite::Database& db, const std::string& sql) {
  sqlite::Statement st;
  std::string err;
  bool row = false;
  if (!st.prepare(db, sql, &err) || !st.step(&row, &err)) return err;
  return row ? st.columnText(0) : "";
}
