// What a person decided in the tracker, through the sender with the HTTP exchange replaced by a
// scripted one: the read-back of the tickets' states (what it asks, records and says, and that a
// read that fails keeps the last known states), and what the ticket updates then call for and
// send by those states.
#include "ticket_states.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "database.h"
#include "lifecycle.h"
#include "payload.h"
#include "sender_test_util.h"
#include "testing/test_util.h"

namespace {

// One page of the read-back's answer: each issue as key, status, category, resolution ("-":
// null; "?": the field left out).
using Row = std::vector<std::string>;
HttpResult states(const std::vector<Row>& issues, int startAt = 0, int total = -1) {
  Json body = {{"startAt", startAt}, {"maxResults", 100}, {"issues", Json::array()}};
  body["total"] = total < 0 ? issues.size() : static_cast<std::size_t>(total);
  for (const Row& r : issues) {
    Json fields = {{"status", {{"name", r[1]}, {"statusCategory", {{"key", r[2]}}}}}};
    if (r[3] != "?") fields["resolution"] = r[3] == "-" ? Json() : Json{{"name", r[3]}};
    body["issues"].push_back({{"key", r[0]}, {"fields", fields}});
  }
  return answer(200, body.dump());
}

const std::vector<std::string> kTriage = {"Won't Fix", "Won't Do", "Not a Bug", "False Positive",
                                          "Duplicate"};

SenderSettings settings() {
  SenderSettings s;
  s.baseUrl = "http://t";
  s.retries = 1;
  s.indexLag = 0;
  s.triageResolutions = kTriage;
  return s;
}

class TicketStatesTest : public TempDirTest {};

// Three created tickets (one in a project an earlier JIRA_PROJECT_KEY named), one rejected: the
// read-back asks once for them all, pages, and records each ticket's state with its triage.
TEST_F(TicketStatesTest, ReadBackRecordsWhatThePersonDecidedOrKeepsTheLastKnown) {
  const std::string sql =
      "INSERT INTO tickets(id, identity, issue_key, state, tracker_status, tracker_category, "
      "tracker_resolution, triage, tracker_read_at) VALUES "
      "(1, 'a', 'ORVEXSQ-1', 'created', 'Open', 'new', NULL, NULL, 't0'), "
      "(2, 'b', 'ORVEXSQ-2', 'created', 'Done', 'done', 'Won''t Fix', 'Won''t Fix', 't0'), "
      "(3, 'c', 'OLD-3', 'created', NULL, NULL, NULL, NULL, NULL), "
      "(4, 'd', NULL, 'rejected', NULL, NULL, NULL, NULL, NULL)";
  const std::string before = "1 Open new - - | 2 Done done Won't Fix Won't Fix | 3 - - - -";
  const Row one1 = {"ORVEXSQ-1", "Done", "done", "False Positive"};
  const Row one2 = {"ORVEXSQ-2", "Open", "new", "-"};  // reopened by a person
  const Row old3 = {"OLD-3", "In Progress", "indeterminate", "-"};
  const HttpResult unknownOld = answer(
      400,
      R"({"errorMessages":["The value 'OLD' does not exist for the field 'project'."],"errors":{}})");
  const HttpResult down = noReply(0, false, "curl: (7) Failed to connect");
  const struct {
    const char* what;
    std::vector<HttpResult> answers;
    std::string down;  // the sender's: no request goes out
    std::string baseUrl;
    std::string requests;  // the projects and startAt of each search
    std::string after;     // each ticket: id status category resolution triage
    int read;
    std::string failure;  // in what failure() says
    std::string note;     // in what it said
  } cases[] = {
      {"two pages",
       {states({one1, one2}, 0, 3), states({old3}, 2, 3)},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0; project in ("ORVEXSQ", "OLD") @2)",
       "1 Done done False Positive False Positive | 2 Open new - - | 3 In Progress indeterminate "
       "- -",
       3,
       "",
       "ORVEXSQ-1 is triaged now (False Positive)"},
      {"a reopened ticket is no longer triaged",
       {states({one2})},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0)",
       "1 Open new - - | 2 Open new - - | 3 - - - -",
       1,
       "",
       "ORVEXSQ-2 is no longer triaged (Open)"},
      // A status (the tracker's text) that would clear the terminal is shown inert, and kept
      // as it is.
      {"a status named with terminal controls",
       {states({{"ORVEXSQ-2", "Open\x1b[2J", "new", "-"}})},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0)",
       "1 Open new - - | 2 Open\x1b[2J new - - | 3 - - - -",
       1,
       "",
       "ORVEXSQ-2 is no longer triaged (Open\\x1b[2J)"},
      {"a project the tracker does not have is left out",
       {unknownOld, states({one1, one2})},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0; project = "ORVEXSQ" @0)",
       "1 Done done False Positive False Positive | 2 Open new - - | 3 - - - -",
       2,
       "",
       "the tracker knows no project OLD (or the account may not see it): its tickets keep their "
       "last known states"},
      {"none of the projects shown (a lost Browse permission)",
       {unknownOld,
        answer(400, R"({"errorMessages":["The value 'ORVEXSQ' does not exist for the field )"
                    R"('project'."],"errors":{}})")},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0; project = "ORVEXSQ" @0)",
       before,
       0,
       "the tracker shows none of the tickets' projects (OLD, ORVEXSQ: the tracker refused the "
       "search for the tickets' states (HTTP 400: The value 'ORVEXSQ' does not exist",
       ""},
      {"a search that ignores startAt",
       {states({one1, one2}, 0, 3), states({one1, one2}, 0, 3)},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0; project in ("ORVEXSQ", "OLD") @2)",
       before,
       0,
       "the tracker's search for the tickets' states does not page as asked (its page starts at "
       "0, not at the 2 asked)",
       ""},
      {"issues without the resolution asked for",
       {states({{"ORVEXSQ-1", "Done", "done", "?"}})},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0)",
       before,
       0,
       "the search answer lists ORVEXSQ-1 without the status and resolution asked for",
       ""},
      {"the tracker down",
       {down},
       "",
       "http://t",
       R"(project in ("ORVEXSQ", "OLD") @0; project in ("ORVEXSQ", "OLD") @0)",
       before,
       0,
       "the tracker is unreachable or failing: curl: (7) Failed to connect",
       "attempt 1 failed (curl: (7) Failed to connect)"},
      {"the sender's requests stopped",
       {},
       "the tracker did not answer",
       "http://t",
       "",
       before,
       0,
       "the tracker did not answer",
       ""},
      {"no tracker configured", {}, "JIRA_BASE_URL is not set", "", "", before, 0, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("s" + std::to_string(++n) + ".db", "", &db, &err)) << err;
    ASSERT_TRUE(db.exec(sql, &err)) << err;
    ScriptedTracker tracker(c.answers);
    SenderSettings s = settings();
    s.baseUrl = c.baseUrl;
    std::ostringstream out, warn;
    TicketStates read(s, &tracker, db, out, warn);
    read.setSleep([](std::chrono::seconds) {});
    read.readBack(c.down);

    std::string requests;
    for (const HttpRequest& r : tracker.requests) {
      EXPECT_EQ(r.path, "/rest/api/2/search");
      const Json body = Json::parse(r.body);
      const std::string jql = body["jql"];
      EXPECT_NE(jql.find(R"( AND labels = "teskal-defect" ORDER BY key ASC)"), std::string::npos)
          << jql;
      EXPECT_EQ(body["fields"], Json::array({"status", "resolution"}));
      requests += (requests.empty() ? "" : "; ") + jql.substr(0, jql.find(" AND ")) + " @" +
                  std::to_string(body["startAt"].get<int>());
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(one(db,
                  "SELECT group_concat(id || ' ' || ifnull(tracker_status, '-') || ' ' || "
                  "ifnull(tracker_category, '-') || ' ' || ifnull(tracker_resolution, '-') || ' ' "
                  "|| ifnull(triage, '-'), ' | ') FROM (SELECT * FROM tickets WHERE state = "
                  "'created' ORDER BY id)"),
              c.after);
    EXPECT_EQ(read.read(), c.read);
    if (c.failure.empty()) {
      EXPECT_EQ(read.failure(), "");
      EXPECT_EQ(warn.str(), "");
    } else {
      EXPECT_NE(read.failure().find(c.failure), std::string::npos) << read.failure();
      EXPECT_NE(warn.str().find("their last known states are kept, and the ticket updates wait "
                                "for the next run"),
                std::string::npos)
          << warn.str();
    }
    EXPECT_NE(out.str().find(c.note), std::string::npos) << out.str();
  }
}

// What the day's updates call for by the tickets' states as read, and what a person's decision
// does to updates recorded before it. defects.db: scan 1 committed, scan 2 pending; the ticket
// ORVEXSQ-1 of the defect `a` in one of the stories below.
TEST_F(TicketStatesTest, WhatTheUpdatesCallForByThePersonsDecision) {
  enum class Story {
    kFixed,    // on the pending scan's fixed list
    kBack,     // fixed in scan 1, back today (ledger record took it up)
    kFound,    // open, and today's scan finds it
    kWaiting,  // fixed in scan 1; its fix comment waits since then
  };
  const struct {
    const char* what;
    Story story;
    std::string ticket;    // tracker_status, tracker_category, tracker_resolution, triage
    std::string updates;   // rows already there: kind, state (the pipeline's own before)
    bool stillOpen;        // JIRA_ON_STILL_OPEN=comment
    std::string after;     // kind state, in order, after derive() and send()
    std::string requests;  // method and path, in order
    std::string comment;   // in the comment posted
  } cases[] = {
      {"fixed, open ticket: the fix comment and Done", Story::kFixed, "'Open', 'new', NULL, NULL",
       "", false, "fixed_comment done, resolve done",
       "POST comment, GET ?fields=status, GET transitions, POST transitions", ""},
      {"fixed, triaged: nothing", Story::kFixed, "'Done', 'done', 'Won''t Fix', 'Won''t Fix'", "",
       true, "", "", ""},
      {"back, triaged: no reopen, no comment", Story::kBack,
       "'Done', 'done', 'False Positive', 'False Positive'", "", true, "", "", ""},
      {"back, the pipeline's own Done: the reopen path", Story::kBack,
       "'Done', 'done', 'Done', NULL", "('fixed_comment', 'done'), ('resolve', 'done')", true,
       "fixed_comment done, resolve done, reappeared_comment done, reopen done",
       "POST comment, GET ?fields=status", ""},
      {"found, a person's Done: one still-open comment", Story::kFound,
       "'Done', 'done', 'Done', NULL", "", true, "still_open_comment done", "POST comment",
       "The scan of 07-03-2024 still finds this ticket's defect in teskal/src/a.cpp:9, at commit "
       "3f2a9c1b0d4e, while the ticket is closed (Done, Done)."},
      {"found, a person's Done, JIRA_ON_STILL_OPEN off: nothing", Story::kFound,
       "'Done', 'done', 'Done', NULL", "", false, "", "", ""},
      {"found, closed after the pipeline's own reopen: a person's", Story::kFound,
       "'Closed', 'done', 'Fixed', NULL", "('resolve', 'done'), ('reopen', 'done')", true,
       "resolve done, reopen done, still_open_comment done", "POST comment", ""},
      {"found, the pipeline's reopen refused: the reopen path", Story::kFound,
       "'Done', 'done', 'Done', NULL", "('resolve', 'done'), ('reopen', 'refused')", true,
       "resolve done, reopen refused", "", ""},
      {"found, its return told already", Story::kFound, "'Done', 'done', 'Done', NULL",
       "('reappeared_comment', 'done')", true, "reappeared_comment done", "", ""},
      {"found, open: nothing", Story::kFound, "'In Progress', 'indeterminate', NULL, NULL", "",
       true, "", "", ""},
      {"found, triaged: nothing", Story::kFound, "'Done', 'done', 'Won''t Do', 'Won''t Do'", "",
       true, "", "", ""},
      {"a fix comment that waited, triaged since: dropped", Story::kWaiting,
       "'Done', 'done', 'Duplicate', 'Duplicate'", "('fixed_comment', 'pending')", true,
       "fixed_comment dropped", "", ""},
      {"a still-open comment that waited, reopened since: dropped", Story::kFound,
       "'Open', 'new', NULL, NULL", "('still_open_comment', 'pending')", true,
       "still_open_comment dropped", "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("u" + std::to_string(++n) + ".db", "", &db, &err)) << err;
    const bool fixedBefore = c.story == Story::kBack || c.story == Story::kWaiting;
    // Defect row 1: the incarnation of the ticket; for a return, row 2 would be made by the
    // commit, so today's new entry names row 1 as the one it takes up; for "its return told",
    // row 1 is an earlier incarnation and row 2 the open one.
    const bool told = c.updates.find("reappeared_comment") != std::string::npos;
    std::string sql =
        "INSERT INTO scans(id, started_at, scan_date, commit_id, state) VALUES "
        "(1, '2024-03-05T06:30:00+0100', '05-03-2024', 'aaaa', 'committed'), "
        "(2, '2024-03-07T06:30:00+0100', '07-03-2024', "
        "'3f2a9c1b0d4e5f60718293a4b5c6d7e8f9012345', 'pending');"
        "INSERT INTO defects(id, identity, file, line, checker, message, first_seen, last_seen, "
        "fixed_in) VALUES (1, 'a', 'teskal/src/a.cpp', 9, 'zerodiv', 'Division by zero.', 1, 1, " +
        std::string(fixedBefore || told ? "1" : "NULL") + ");";
    if (told)
      sql +=
          "INSERT INTO defects(id, identity, file, line, checker, message, first_seen, "
          "last_seen) VALUES (2, 'a', 'teskal/src/a.cpp', 9, 'zerodiv', 'Division by zero.', 1, "
          "1);";
    sql +=
        "INSERT INTO tickets(id, identity, defect_id, issue_key, state, scan_id, "
        "tracker_status, tracker_category, tracker_resolution, triage, tracker_read_at) "
        "VALUES (1, 'a', " +
        std::string(told ? "2" : "1") + ", 'ORVEXSQ-1', 'created', 1, " + c.ticket + ", 't');";
    if (c.story == Story::kFixed)
      sql +=
          "INSERT INTO day_defects(scan_id, list, position, ordinal, identity, file, line, "
          "message, author, mrdate, defect_id) VALUES (2, 'fixed', 0, 0, 'a', "
          "'teskal/src/a.cpp', 9, 'Division by zero.', 'Mei Chen', '07-03-2024', 1);";
    if (c.story == Story::kBack)
      sql +=
          "INSERT INTO day_defects(scan_id, list, position, ordinal, identity, file, line, "
          "message, reappears) VALUES (2, 'new', 0, 0, 'a', 'teskal/src/a.cpp', 9, 'Division "
          "by zero.', 1);";
    if (c.story != Story::kFixed && c.story != Story::kWaiting)
      sql +=
          "INSERT INTO scan_defects(scan_id, ordinal, identity, file, line) VALUES (2, 0, 'a', "
          "'teskal/src/a.cpp', 9);";
    if (!c.updates.empty()) {
      // Each (kind, state) of the ticket, for the incarnation fixed or found.
      std::string values = c.updates;
      for (std::size_t at = 0; (at = values.find("('", at)) != std::string::npos; ++at)
        values.insert(at + 1, "1, 1, 1, ");
      sql += "INSERT INTO ticket_updates(ticket_id, defect_id, scan_id, kind, state) VALUES " +
             values + ";";
    }
    ASSERT_TRUE(db.exec(sql, &err)) << err << "\n" << sql;

    ScriptedTracker tracker({answer(201, R"({"id":"1","body":"b"})"),
                             answer(200, R"({"fields":{"status":{"name":"Open",)"
                                         R"("statusCategory":{"key":"new"}}}})"),
                             answer(200, R"({"transitions":[{"id":"31","name":"Done","to":)"
                                         R"({"name":"Done","statusCategory":{"key":"done"}}},)"
                                         R"({"id":"41","name":"Reopen","to":{"name":"Open",)"
                                         R"("statusCategory":{"key":"new"}}}]})"),
                             answer(204, "")});
    SenderSettings s = settings();
    s.onFixed = SenderSettings::OnFixed::kResolve;
    s.stillOpenComment = c.stillOpen;
    std::ostringstream out;
    TicketUpdater updater(s, &tracker, db, out);
    updater.setSleep([](std::chrono::seconds) {});
    EXPECT_TRUE(updater.derive()) << out.str();
    updater.send("");
    EXPECT_EQ(one(db,
                  "SELECT ifnull(group_concat(kind || ' ' || state, ', '), '') FROM (SELECT * "
                  "FROM ticket_updates ORDER BY id)"),
              c.after)
        << out.str();
    std::string requests;
    for (const HttpRequest& r : tracker.requests) {
      const std::size_t last = r.path.find_last_of("/?");
      requests += (requests.empty() ? "" : ", ") + r.method + " " +
                  (r.path[last] == '?' ? r.path.substr(last) : r.path.substr(last + 1));
    }
    EXPECT_EQ(requests, c.requests);
    if (!c.comment.empty()) {
      const std::string body = Json::parse(tracker.requests.at(0).body)["body"];
      EXPECT_NE(body.find(c.comment), std::string::npos) << body;
      EXPECT_NE(body.find("(teskal-still-open-a-1)"), std::string::npos) << body;
    }
  }
}

}  // namespace
