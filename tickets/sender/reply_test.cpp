// What the sender makes of each kind of answer to one chunk, with the HTTP exchange replaced
// by a scripted one: what it prints, records, rejects and keeps, and how often it asks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database.h"
#include "dates.h"
#include "sender.h"
#include "sender_test_util.h"
#include "testing/test_util.h"

namespace {

// A JSON member without its braces, to be pasted into an elementErrors object after errorMessages.
// The sender joins field and message, so the cases expect it as "assignee: User 'ghost' does not
// exist.", after any plain error messages and a semicolon.
const char kGhost[] = R"("errors":{"assignee":"User 'ghost' does not exist."})";

// Builds three issues by way of readBody(), so they get their text and fingerprint as payload
// issues do. They carry no labels, so their identity stays empty: the sender cannot look them up
// by label and goes straight to the bulk call. Their fields name no project either.
std::vector<Issue> threeIssues() {
  std::string body = "{\"issueUpdates\":[";
  // Only the ID that begins with A goes without a leading comma, so A1 must stay first. IDs need
  // exactly two characters, because outboxIds() cuts them out with a two-character pattern. The \n
  // is a JSON escape: the decoded description is the line " ||ID||A1| " and a second line holding
  // one space.
  for (const char* id : {"A1", "B2", "C3"})
    body += std::string(id[0] == 'A' ? "" : ",") +
            R"({"fields":{"summary":"s","description":" ||ID||)" + id +
            "| \\n "
            R"("}})";
  std::vector<Issue> issues;
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns the issues.
  EXPECT_EQ(readBody(body + "]}", &issues), BodyCheck::kOk);
  return issues;
}

// Defect IDs of the issues in outbox/*.json, and the "ID: messages" of outbox/rejected/*.json.
std::string outboxIds() {
  // The glob does not reach into outbox/rejected/, so refused issues are not listed here. jq
  // prints a description over two lines, and sed keeps just the one that is wholly the ID row. tr
  // turns each line end into a space, hence the trailing one in the expected "A1 B2 C3 "; without
  // outbox files the result is empty.
  return run("cat outbox/*.json 2>/dev/null | jq -r '.issueUpdates[].fields.description' | "
             "sed -n 's/^ ||ID||\\(..\\)| $/\\1/p' | tr '\\n' ' '")
      .out;
}
std::string rejectedMessages() {
  // replyStatus is the status of the whole HTTP answer, not of the element: where one element of a
  // 400 reply carries status 403, the record reads "B2 400: HTTP 403".
  return run("cat outbox/rejected/*.json 2>/dev/null | jq -r '.errors[] | \"\\(.defectId) "
             "\\(.replyStatus): \\(.messages)\"'")
      .out;
}

// The issues of threeIssues() with identities: what ledger record gives the day's defects.
std::vector<Issue> threeWithIdentity() {
  std::vector<Issue> issues = threeIssues();
  const char* identities[] = {"aaaa", "bbbb", "cccc"};
  // Identities go by position: A1 gets aaaa, B2 bbbb, C3 cccc. The array needs an entry for every
  // issue, since the loop is bounded by the issues alone.
  for (std::size_t i = 0; i < issues.size(); ++i) issues[i].identity = identities[i];
  return issues;
}

// A search's answer: the issues found, with the labels of the identities named (none when
// `labels` is false: fields.labels left out), on the page at `startAt` of `total`.
HttpResult hits(const std::vector<std::pair<std::string, std::string>>& found, int total = -1,
                int startAt = 0, bool labels = true) {
  Json body = {{"startAt", startAt}, {"maxResults", 100}, {"issues", Json::array()}};
  // A negative total stands for a search complete on one page, so total becomes the number found,
  // and hits({}) says that nothing was found. A total above that makes the sender ask for a
  // further page, as with two hits of 3 followed by one hit at startAt 2.
  body["total"] = total < 0 ? found.size() : static_cast<std::size_t>(total);
  // With labels false the entry still has a fields object, holding a status instead. The sender
  // must take that as an answer that tells nothing, not as "no ticket found", or it would send
  // issues that already have one.
  for (const auto& [key, identity] : found)
    body["issues"].push_back(
        {{"key", key},
         {"fields", labels ? Json{{"labels", {"teskal-defect", "teskal-defect-" + identity}}}
                           : Json{{"status", {{"name", "Open"}}}}}});
  return answer(200, body.dump());
}

// defects.db at `path` with `tickets` created tickets ORVEXSQ-1, -2, ..., each of a fixed defect,
// each with its fix comment pending and, with `resolve`, its resolve transition.
bool pendingUpdates(const std::string& path, int tickets, bool resolve, sqlite::Database* db,
                    std::string* err) {
  std::string sql =
      "INSERT INTO scans(id, started_at, scan_date, state) VALUES "
      "(1, '2024-03-05T06:30:00+0100', '05-03-2024', 'committed');";
  for (int k = 1; k <= tickets; ++k) {
    const std::string n = std::to_string(k);
    // Number k is the ID of both the defect and its ticket, so ticket_id and defect_id are equal.
    // For k = 1 the rows give identity id1, key ORVEXSQ-1 and a comment "b (m-1)" whose marker m-1
    // is part of its body. The resolve row is a second tuple of the same INSERT, so a ticket's
    // comment comes before its transition when updates are read by id.
    sql += "INSERT INTO defects(id, identity, file, first_seen, last_seen, fixed_in) VALUES (" + n +
           ", 'id" + n + "', 'teskal/a" + n + ".cpp', 1, 1, 1);" +
           "INSERT INTO tickets(id, identity, defect_id, issue_key, state) VALUES (" + n + ", 'id" +
           n + "', " + n + ", 'ORVEXSQ-" + n + "', 'created');" +
           "INSERT INTO ticket_updates(ticket_id, kind, defect_id, scan_id, state, body, marker) "
           "VALUES (" +
           n + ", 'fixed_comment', " + n + ", 1, 'pending', 'b (m-" + n + ")', 'm-" + n + "')" +
           (resolve ? ", (" + n + ", 'resolve', " + n + ", 1, 'pending', NULL, NULL);" : ";");
  }
  return openDatabaseAt(path, "", db, err) && db->exec(sql, err);
}

// The updates in `db` carried out against a tracker that gives `answers`; what it was asked.
std::vector<HttpRequest> carryOut(sqlite::Database& db, const std::vector<HttpResult>& answers,
                                  SenderSettings::OnFixed onFixed, std::ostream& out,
                                  UpdateCounts* counts) {
  ScriptedTracker tracker(answers);
  SenderSettings settings;
  settings.baseUrl = "http://t";
  settings.onFixed = onFixed;
  // One retry makes two attempts: a project that cannot be reached is asked twice in the expected
  // requests. With no index lag and a sleep that does nothing, the run takes no real waiting time.
  settings.retries = 1;
  settings.indexLag = 0;
  TicketUpdater updater(settings, &tracker, db, out);
  updater.setSleep([](std::chrono::seconds) {});
  updater.send("");
  updater.summarise();
  *counts = updater.counts();
  // The requests are returned by value, because the tracker that holds them ends with this
  // function; the counts were copied out for the same reason.
  return tracker.requests;
}

class ReplyTest : public TempDirTest {};

// A list in pages ends where it is complete, and is unusable at the first page that does not
// page as asked.
TEST(Paging, EndsAListThatDoesNotPageAsAsked) {
  struct Page {
    bool hasStartAt;
    std::size_t startAt, total;
    std::vector<std::string> ids;
  };
  // The next position is the one asked plus the number of ids on the page, repeated ones included.
  // Where b comes twice, pages of 2, 2 and 1 move it over 0, 2 and 4, and 4 + 1 reaches the total
  // of 5. The latest total counts: when it shrinks from 3 to 2, an empty page at 2 ends the list.
  // Repeated ids are accepted as long as the page also brings a new one.
  const struct {
    const char* what;
    std::size_t maxPages;
    std::vector<Page> pages;  // the answers, in order
    std::string next;         // what take() said to each: more, done, unusable
    std::string why;
  } cases[] = {
      {"nothing there", 5, {{true, 0, 0, {}}}, "0:done", ""},
      {"one page", 5, {{true, 0, 2, {"K-1", "K-2"}}}, "0:done", ""},
      {"three pages",
       5,
       {{true, 0, 5, {"a", "b"}}, {true, 2, 5, {"c", "d"}}, {true, 4, 5, {"e"}}},
       "0:more 2:more 4:done",
       ""},
      {"a total that shrank between pages",
       5,
       {{true, 0, 3, {"a", "b"}}, {true, 2, 2, {}}},
       "0:more 2:done",
       ""},
      {"startAt ignored",
       5,
       {{true, 0, 9, {"a"}}, {true, 0, 9, {"a"}}},
       "0:more 1:unusable",
       "its page starts at 0, not at the 1 asked"},
      {"no startAt",
       5,
       {{false, 0, 1, {"a"}}},
       "0:unusable",
       "its page says no startAt where 0 was asked"},
      {"the startAt asked, the same page",
       5,
       {{true, 0, 9, {"a"}}, {true, 1, 9, {"a"}}},
       "0:more 1:unusable",
       "its page at 1 brings nothing not seen before; its total says 9"},
      {"an empty page while the total says more",
       5,
       {{true, 0, 1000000, {}}},
       "0:unusable",
       "its page at 0 is empty; its total says 1000000"},
      {"a page that repeats one and brings one",
       5,
       {{true, 0, 5, {"a", "b"}}, {true, 2, 5, {"b", "c"}}, {true, 4, 5, {"d"}}},
       "0:more 2:more 4:done",
       ""},
      {"past the bound",
       2,
       {{true, 0, 9, {"a"}}, {true, 1, 9, {"b"}}},
       "0:more 1:unusable",
       "it runs past 2 pages; its total says 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Paging paging(c.maxPages);
    std::string said;
    for (const Page& p : c.pages) {
      // startAt() has to be read before take(), which moves it on. The text then pairs the
      // position asked with the verdict on its page, as in "0:more 2:more 4:done".
      said += (said.empty() ? "" : " ") + std::to_string(paging.startAt()) + ":";
      const Paging::Next next = paging.take(p.hasStartAt, p.startAt, p.total, p.ids);
      said += next == Paging::Next::kMore   ? "more"
              : next == Paging::Next::kDone ? "done"
                                            : "unusable";
    }
    EXPECT_EQ(said, c.next);
    EXPECT_EQ(paging.why(), c.why);
  }
}

// Runs the three issues through a new Sender for each scripted answer and compares what a person
// or a later run could see: output, requests, counts, recorded tickets, outbox and rejected files.
// The issues have no identity, so an unclear outcome cannot be settled by a search. The sender
// must then keep them without a second POST, while a 503 or a failed connection permits retries.
TEST_F(ReplyTest, EachKindOfAnswer) {
  struct Case {
    const char* what;
    std::vector<HttpResult> answers;
    int batch;
    // Keys are handed out in order to the elements not listed as failed. In the first case
    // failedElementNumber 1, counted from 0, is B2, so the two keys go to A1 and C3. Where a reply
    // names one key and no error, A1 takes it and the other two are reported as failed.
    std::string printed;   // the created and failed lines, in order
    // Looked for as a substring of the output; an empty note matches any output and so checks
    // nothing.
    std::string note;      // a note the sender gives
    // With chunks of two, C3 would need a second request. A count of 1 therefore shows that the
    // sender stopped after the first bad answer, and a kept count of 3 that the chunk it did not
    // send went to the outbox as well.
    int requests;          // how often it asked
    SendCounts counts;     // created, known, rejected, kept
    std::string rejected;  // what outbox/rejected/ holds
  } cases[] = {
      {"201: some created, some failed",
       {answer(201, std::string(R"({"issues":[{"id":"10","key":"ORVEXSQ-7","self":"x"},)"
                                R"({"id":"11","key":"ORVEXSQ-8"}],"errors":[{"status":400,)"
                                R"("elementErrors":{"errorMessages":[],)") +
                        kGhost + R"(},"failedElementNumber":1}]})")},
       3,
       "created A1 ORVEXSQ-7\nfailed B2: assignee: User 'ghost' does not exist.\n"
       "created C3 ORVEXSQ-8\n",
       "rejected element(s) kept in outbox/rejected/",
       1,
       {2, 0, 1, 0},
       "B2 201: assignee: User 'ghost' does not exist.\n"},
      {"201 naming fewer issues than elements without an error",
       {answer(201, R"({"issues":[{"key":"ORVEXSQ-9"}],"errors":[]})")},
       3,
       "created A1 ORVEXSQ-9\nfailed B2: the reply names no created issue for it\n"
       "failed C3: the reply names no created issue for it\n",
       "",
       1,
       {1, 0, 2, 0},
       "B2 201: the reply names no created issue for it\n"
       "C3 201: the reply names no created issue for it\n"},
      {"400: every element failed",
       {answer(400, std::string(R"({"issues":[],"errors":[)"
                                R"({"status":400,"elementErrors":{"errorMessages":["No\nway"],)") +
                        kGhost + R"(},"failedElementNumber":0},)" +
                        R"({"status":400,"elementErrors":{"errorMessages":["Too long"]},)"
                        R"("failedElementNumber":2},)"
                        R"({"status":403,"failedElementNumber":1}]})")},
       3,
       "failed A1: No way; assignee: User 'ghost' does not exist.\nfailed B2: HTTP 403\n"
       "failed C3: Too long\n",
       "",
       1,
       {0, 0, 3, 0},
       "A1 400: No way; assignee: User 'ghost' does not exist.\nB2 400: HTTP 403\n"
       "C3 400: Too long\n"},
      {"400: a plain error collection",
       {answer(400, R"({"errorMessages":["Nothing to create."],"errors":{"project":"required"}})")},
       3,
       "failed A1: Nothing to create.; project: required\n"
       "failed B2: Nothing to create.; project: required\n"
       "failed C3: Nothing to create.; project: required\n",
       "",
       1,
       {0, 0, 3, 0},
       "A1 400: Nothing to create.; project: required\nB2 400: Nothing to create.; project: "
       "required\nC3 400: Nothing to create.; project: required\n"},
      {"400 that is not JSON",
       {answer(400, "<html>Bad Request</html>")},
       3,
       "failed A1: HTTP 400\nfailed B2: HTTP 400\nfailed C3: HTTP 400\n",
       "",
       1,
       {0, 0, 3, 0},
       "A1 400: HTTP 400\nB2 400: HTTP 400\nC3 400: HTTP 400\n"},
      // The tracker took the request and may have created any of them: unclear, not refused.
      {"201 that is not JSON: issues may exist, so nothing is sent again",
       {answer(201, "<html>Created</html>")},
       3,
       "",
       "no complete answer from the tracker (HTTP 201 with a reply that is not the bulk answer); "
       "the request had gone out, so it is not repeated in this run",
       1,
       {0, 0, 0, 3},
       ""},
      // From here on the chunks are of two: a second request would show.
      {"401",
       {answer(401, R"({"errorMessages":["You are not authenticated."],"errors":{}})")},
       2,
       "",
       "the tracker refused the credentials (HTTP 401); check JIRA_AUTH, JIRA_USER and the token",
       1,
       {0, 0, 0, 3},
       ""},
      {"403",
       {answer(403, "")},
       2,
       "",
       "the tracker refused the credentials (HTTP 403); check JIRA_AUTH, JIRA_USER and the token",
       1,
       {0, 0, 0, 3},
       ""},
      {"404",
       {answer(404, R"({"errorMessages":["null for uri"]})")},
       2,
       "",
       "no bulk call at http://tracker.test/ctx (HTTP 404); check JIRA_BASE_URL",
       1,
       {0, 0, 0, 3},
       ""},
      {"429", {answer(429, "")}, 2, "", "unexpected answer HTTP 429", 1, {0, 0, 0, 3}, ""},
      {"5xx on every attempt",
       {answer(503, "<html>Service Unavailable</html>")},
       2,
       "",
       "attempt 2 failed (HTTP 503); retrying in 2s\n"
       "jiraticketcreator: giving up after 3 attempt(s): HTTP 503",
       3,
       {0, 0, 0, 3},
       ""},
      {"a 503, then the answer",
       {answer(503, ""), answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-2"}]})"),
        answer(201, R"({"issues":[{"key":"K-3"}]})")},
       2,
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       "attempt 1 failed (HTTP 503); retrying in 1s",
       3,
       {3, 0, 0, 0},
       ""},
      // Any other 5xx may come after the tracker created some or all of them (a gateway that
      // gave up while it went on): issues without identity cannot be looked for, so they wait.
      {"500",
       {answer(500, "")},
       2,
       "",
       "no complete answer from the tracker (HTTP 500); the request had gone out, so it is not "
       "repeated in this run",
       1,
       {0, 0, 0, 3},
       ""},
      {"504",
       {answer(504, "<html>Gateway Timeout</html>")},
       2,
       "",
       "no complete answer from the tracker (HTTP 504)",
       1,
       {0, 0, 0, 3},
       ""},
      {"nothing listening",
       {noReply(0, false, "curl: (7) Failed to connect")},
       2,
       "",
       "giving up after 3 attempt(s): curl: (7) Failed to connect",
       3,
       {0, 0, 0, 3},
       ""},
      {"no reply after the request went out",
       {noReply(0, true, "curl: (28) Operation timed out")},
       2,
       "",
       "no complete answer from the tracker (curl: (28) Operation timed out); the request had "
       "gone out, so it is not repeated in this run",
       1,
       {0, 0, 0, 3},
       ""},
      {"an answer cut short",
       {noReply(201, false, "curl: (18) transfer closed")},
       2,
       "",
       "no complete answer from the tracker (curl: (18) transfer closed)",
       1,
       {0, 0, 0, 3},
       ""},
  };
  SenderSettings settings;
  settings.baseUrl = "http://tracker.test/ctx";
  // Two retries make three attempts, with waits of 1 and 2 seconds between them. The case of a 503
  // on every attempt lists one answer and expects three requests, so it relies on the script to go
  // on giving its last answer.
  settings.retries = 2;
  settings.retryDelay = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases run in one directory, so the database, the record and the outbox of the case
    // before must go first, or its tickets and files would be counted again. The star after
    // defects.db also takes the side files SQLite may leave next to a database.
    run("rm -rf outbox jira_created.tsv defects.db*");
    settings.batchSize = c.batch;
    ScriptedTracker tracker(c.answers);
    std::ostringstream out;
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabase(&db, &err)) << err;
    Sender sender(settings, &tracker, db, out);
    std::vector<int> waits;
    sender.setSleep([&](std::chrono::seconds s) { waits.push_back(static_cast<int>(s.count())); });
    sender.sendPayload(threeIssues());

    std::string printed;
    // Notes share the stream with the result lines, so only lines that start with created or
    // failed are compared exactly and in order. The notes are covered by the search for c.note.
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("created ", 0) == 0 || line.rfind("failed ", 0) == 0) printed += line + "\n";
    EXPECT_EQ(printed, c.printed) << out.str();
    EXPECT_NE(out.str().find(c.note), std::string::npos) << out.str();
    ASSERT_EQ(tracker.requests.size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(tracker.requests[0].method, "POST");
    EXPECT_EQ(tracker.requests[0].path, "/rest/api/2/issue/bulk");
    const SendCounts& n = sender.counts();
    EXPECT_EQ(n.created, c.counts.created);
    EXPECT_EQ(n.rejected, c.counts.rejected);
    EXPECT_EQ(n.kept, c.counts.kept);
    EXPECT_EQ(n.unrecorded, 0);

    // Created ones are recorded, kept ones wait in the outbox, refused ones are put aside.
    EXPECT_EQ(run("cut -f1 jira_created.tsv 2>/dev/null | wc -l").out,
              std::to_string(c.counts.created) + "\n");
    // No case here keeps some issues and settles others, so the outbox holds all three or none.
    // The order also shows that, where there are several files, their names sort in payload order.
    EXPECT_EQ(outboxIds(), c.counts.kept ? "A1 B2 C3 " : "");
    EXPECT_EQ(rejectedMessages(), c.rejected);
    // Retries wait longer each time.
    if (c.requests == 3 && c.counts.kept) {
      EXPECT_EQ(waits, (std::vector<int>{1, 2}));
    }
  }
}

// The search's query names the projects the issues were made for, each value quoted as JQL
// wants: a key from an outbox file a person edited cannot change the query.
TEST_F(ReplyTest, TheSearchNamesTheIssuesProjects) {
  // One project is compared with =, several with in and a list. In the last case the value itself
  // holds quotes and the word OR: each inner quote comes out as \" and the whole stays one string
  // literal.
  const struct {
    std::vector<std::string> projects;
    std::string jql;
  } cases[] = {
      {{"ACME"}, R"(project = "ACME" AND labels in ("teskal-defect-aa", "teskal-defect-bb"))"},
      {{"ACME", "ORVEXSQ"},
       R"(project in ("ACME", "ORVEXSQ") AND labels in ("teskal-defect-aa", "teskal-defect-bb"))"},
      {{R"(X" OR project = "Y)"},
       R"(project = "X\" OR project = \"Y" AND labels in ("teskal-defect-aa", "teskal-defect-bb"))"},
  };
  for (const auto& c : cases) {
    const Json body =
        Json::parse(searchBody(c.projects, {"teskal-defect-aa", "teskal-defect-bb"}, 100, 50));
    // The fixed order matters for paging: without it a later page could repeat some issues and
    // miss others.
    EXPECT_EQ(body["jql"], c.jql + " ORDER BY key ASC");
    EXPECT_EQ(body["startAt"], 100);
    EXPECT_EQ(body["maxResults"], 50);
    EXPECT_EQ(body["fields"], Json::array({"labels"}));
  }
}

// Issues with an identity (a day in progress) are looked for by their labels before a chunk
// goes out, and again after an answer that did not come back whole, once the search can have
// caught up; only what is not found is sent.
TEST_F(ReplyTest, IssuesWithIdentityAreLookedForBeforeTheyAreSent) {
  const HttpResult none = hits({});
  const HttpResult all3 = answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-2"},{"key":"K-3"}]})");
  // One base time serves both the sent_at written to the database and the test's clock, so the
  // unclear request of an earlier run lies exactly 10 seconds back, however long the test has been
  // running.
  const std::time_t base = std::time(nullptr);
  struct Case {
    const char* what;
    // Puts tickets of earlier runs in place. In the incarnation case K-9 belongs to defect 1,
    // which was fixed in scan 2, so the hit on its label must not stop a new ticket for aaaa.
    std::string sql;  // run on the database first
    std::vector<HttpResult> answers;
    // The number after bulk shows which issues go again. After a 504 with K-1 found, "search bulk3
    // search bulk2" means that A1 was left out the second time. After a 503 or a failed connection
    // no search comes between the two bulk3, since these answers count as proof that nothing was
    // created.
    std::string requests;  // "search" or "bulk<issues>", in order
    std::string printed;   // created, found and failed lines
    // A ticket found after an unclear answer of this run counts as created, one found before this
    // run sent anything for it as known. So the 504 case gives {3, 0, 0, 0} and the tickets of an
    // earlier run {0, 3, 0, 0}, though both print the same found lines.
    SendCounts counts;     // created, known, rejected, kept
    // The state is what the next run goes by: unclear means that a ticket may exist and has to be
    // looked for, kept that the last attempt created nothing. Where the first search fails the
    // text is empty, because no row is written before a search has given a usable answer.
    std::string tickets;   // identity:state:key (or the tracker's word), by identity
    // There are two kinds of wait. Retries after a clear failure wait 1 and then 2 seconds. After
    // an unclear answer the wait is the index lag of 30 plus 1, so 31. A request that went out 10
    // seconds before this run has 31 - 10 = 21 left.
    std::vector<int> waits;
    std::string note;
  } cases[] = {
      {"nothing there yet: one search, then the chunk",
       "",
       {none, all3},
       "search bulk3",
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {},
       ""},
      {"504 after creating: found once the search caught up, nothing sent again",
       "",
       {none, answer(504, "Gateway Timeout"),
        hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}, {"K-3", "cccc"}})},
       "search bulk3 search",
       "found A1 K-1\nfound B2 K-2\nfound C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {31},
       "waiting 31 s (JIRA_INDEX_LAG) for the tracker's search to catch up before looking for 3 "
       "issues by label"},
      {"no answer after the request went out: the same",
       "",
       {none, noReply(0, true, "curl: (28) Operation timed out"),
        hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}, {"K-3", "cccc"}})},
       "search bulk3 search",
       "found A1 K-1\nfound B2 K-2\nfound C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {31},
       "no complete answer from the tracker (curl: (28) Operation timed out); the request had "
       "gone out, so its issues are looked for by label before any is sent again"},
      {"504 after creating one: only the others go again",
       "",
       {none, answer(504, ""), hits({{"K-1", "aaaa"}}),
        answer(201, R"({"issues":[{"key":"K-2"},{"key":"K-3"}]})")},
       "search bulk3 search bulk2",
       "found A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {31},
       ""},
      {"500 that created nothing: sent again once the search shows none",
       "",
       {none, answer(500, ""), none, all3},
       "search bulk3 search bulk3",
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {31},
       ""},
      {"unclear on every attempt: kept, and unclear for the next run",
       "",
       {none, answer(502, ""), none, answer(502, ""), none, answer(502, "")},
       "search bulk3 search bulk3 search bulk3",
       "",
       {0, 0, 0, 3},
       "aaaa:unclear:HTTP 502 bbbb:unclear:HTTP 502 cccc:unclear:HTTP 502",
       {31, 31},
       "no complete answer from the tracker (HTTP 502) after 3 attempt(s); the issues wait in "
       "outbox/, and the next run looks for them on the tracker before it sends any"},
      {"503: nothing was created, so it goes again at once",
       "",
       {none, answer(503, ""), all3},
       "search bulk3 bulk3",
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {1},
       "attempt 1 failed (HTTP 503); retrying in 1s"},
      {"no connection: the same",
       "",
       {none, noReply(0, false, "curl: (7) Failed to connect"), all3},
       "search bulk3 bulk3",
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {1},
       ""},
      {"the tracker down on every attempt: kept, and the last attempt created nothing",
       "",
       {none, answer(503, "")},
       "search bulk3 bulk3 bulk3",
       "",
       {0, 0, 0, 3},
       "aaaa:kept:HTTP 503 bbbb:kept:HTTP 503 cccc:kept:HTTP 503",
       {1, 2},
       "giving up after 3 attempt(s): HTTP 503"},
      {"a search that fails on every attempt: nothing is sent",
       "",
       {answer(503, "")},
       "search search search",
       "",
       {0, 0, 0, 3},
       "",
       {1, 2},
       "giving up the search for the issues' labels after 3 attempt(s): HTTP 503"},
      {"a search refused: nothing is sent",
       "",
       {answer(401, "")},
       "search",
       "",
       {0, 0, 0, 3},
       "",
       {},
       "the tracker refused the credentials (HTTP 401)"},
      {"201 with an HTML body after creating: unclear, found once the search caught up",
       "",
       {none, answer(201, "<html><body>Created</body></html>"),
        hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}, {"K-3", "cccc"}})},
       "search bulk3 search",
       "found A1 K-1\nfound B2 K-2\nfound C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {31},
       "no complete answer from the tracker (HTTP 201 with a reply that is not the bulk answer); "
       "the request had gone out, so its issues are looked for by label"},
      // A proxy that ignores startAt and reports a huge total would be asked for ever; what its
      // pages show cannot tell what is there, so nothing is sent, before or after a 504.
      {"a search that ignores startAt: nothing is sent",
       "",
       {hits({{"K-1", "aaaa"}}, 1000000), hits({{"K-1", "aaaa"}}, 1000000)},
       "search search",
       "",
       {0, 0, 0, 3},
       "",
       {},
       "the tracker's search for the issues' labels does not page as asked (its page starts at 0, "
       "not at the 1 asked): its answer cannot tell which issues have their ticket, so none of "
       "them is sent"},
      {"504 after creating, then a search that ignores startAt: kept, unclear",
       "",
       {none, answer(504, ""), hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}}, 1000000),
        hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}}, 1000000)},
       "search bulk3 search search",
       "",
       {0, 0, 0, 3},
       "aaaa:unclear:HTTP 504 bbbb:unclear:HTTP 504 cccc:unclear:HTTP 504",
       {31},
       "does not page as asked (its page starts at 0, not at the 2 asked)"},
      {"a search that says the startAt asked and shows the first page again",
       "",
       {hits({{"K-1", "aaaa"}}, 1000000), hits({{"K-1", "aaaa"}}, 1000000, 1)},
       "search search",
       "",
       {0, 0, 0, 3},
       "",
       {},
       "does not page as asked (its page at 1 brings nothing not seen before; its total says "
       "1000000)"},
      {"504 after creating, then a search without the labels asked for: kept, unclear",
       "",
       {none, answer(504, ""),
        hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}, {"K-3", "cccc"}}, -1, 0, false)},
       "search bulk3 search",
       "",
       {0, 0, 0, 3},
       "aaaa:unclear:HTTP 504 bbbb:unclear:HTTP 504 cccc:unclear:HTTP 504",
       {31},
       "the search answer lists K-1 without the labels asked for (fields.labels), so it cannot "
       "tell which issues have their ticket"},
      {"a refused element is rejected with the tracker's word",
       "",
       {none, answer(201, std::string(R"({"issues":[{"key":"K-1"},{"key":"K-2"}],"errors":[)"
                                      R"({"status":400,"elementErrors":{"errorMessages":[],)") +
                              kGhost + R"(},"failedElementNumber":1}]})")},
       "search bulk3",
       "created A1 K-1\nfailed B2: assignee: User 'ghost' does not exist.\ncreated C3 K-2\n",
       {2, 0, 1, 0},
       "aaaa:created:K-1 bbbb:rejected:assignee: User 'ghost' does not exist. cccc:created:K-2",
       {},
       ""},
      {"tickets of an earlier run, found on two pages: none sent",
       "",
       {hits({{"K-1", "aaaa"}, {"K-2", "bbbb"}}, 3), hits({{"K-3", "cccc"}}, 3, 2)},
       "search search",
       "found A1 K-1\nfound B2 K-2\nfound C3 K-3\n",
       {0, 3, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {},
       ""},
      {"two tickets under one label: the first counts",
       "",
       {hits({{"K-1", "aaaa"}, {"K-5", "aaaa"}}),
        answer(201, R"({"issues":[{"key":"K-6"},{"key":"K-7"}]})")},
       "search bulk2",
       "found A1 K-1\ncreated B2 K-6\ncreated C3 K-7\n",
       {2, 1, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-6 cccc:created:K-7",
       {},
       "2 tickets carry the label teskal-defect-aaaa: K-1, K-5; K-1 is taken as its ticket"},
      {"the ticket of an earlier, fixed incarnation does not count",
       "INSERT INTO scans(id, started_at, scan_date, state) VALUES (1, 'x', '01-03-2024', "
       "'committed'), (2, 'x', '02-03-2024', 'committed'); INSERT INTO defects(id, identity, "
       "file, first_seen, last_seen, fixed_in) VALUES (1, 'aaaa', 'teskal/a.cpp', 1, 1, 2); "
       "INSERT INTO tickets(identity, defect_id, issue_key, state) VALUES "
       "('aaaa', 1, 'K-9', 'created')",
       {hits({{"K-9", "aaaa"}}), all3},
       "search bulk3",
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       {3, 0, 0, 0},
       "aaaa:created:K-9 aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {},
       "K-9 carries the label teskal-defect-aaaa but is the ticket of an earlier incarnation of "
       "that defect, fixed since; it does not count"},
      {"an unclear request of an earlier run: waited for from when it went out",
       "INSERT INTO tickets(identity, state, sent_at) VALUES ('bbbb', 'unclear', '" +
           isoTime(base - 10) + "')",
       {hits({{"K-2", "bbbb"}}), answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-3"}]})")},
       "search bulk2",
       "found B2 K-2\ncreated A1 K-1\ncreated C3 K-3\n",
       {2, 1, 0, 0},
       "aaaa:created:K-1 bbbb:created:K-2 cccc:created:K-3",
       {21},
       ""},
  };
  SenderSettings settings;
  settings.baseUrl = "http://tracker.test";
  settings.retries = 2;
  settings.retryDelay = 1;
  settings.indexLag = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf outbox jira_created.tsv defects.db*");
    ScriptedTracker tracker(c.answers);
    std::ostringstream out;
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(openDatabase(&db, &err)) << err;
    // Run after openDatabase(), since the tables have to exist, and before the Sender is made, so
    // that it finds the rows as an earlier run would have left them.
    if (!c.sql.empty()) {
      ASSERT_TRUE(db.exec(c.sql, &err)) << err;
    }
    Sender sender(settings, &tracker, db, out);
    std::vector<int> waits;
    // This clock stands still except when the sleep below moves it on. That makes the expected
    // waits exact, and lets the sender see after a wait that the lag has passed.
    std::time_t now = base;
    sender.setClock([&] { return now; });
    sender.setSleep([&](std::chrono::seconds s) {
      waits.push_back(static_cast<int>(s.count()));
      now += s.count();
    });
    sender.sendPayload(threeWithIdentity());

    std::string requests;
    for (const HttpRequest& r : tracker.requests) {
      requests += requests.empty() ? "" : " ";
      if (r.path == "/rest/api/2/search") {
        requests += "search";
        // rfind with position 0 tests for a prefix. The issues name no project of their own, yet
        // the query is expected to ask for ORVEXSQ, so the sender has to fall back to a default
        // project for them.
        EXPECT_EQ(Json::parse(r.body)["jql"].get<std::string>().rfind(
                      R"(project = "ORVEXSQ" AND labels in ("teskal-defect-)", 0),
                  0u)
            << r.body;
      } else {
        requests += "bulk" + std::to_string(Json::parse(r.body)["issueUpdates"].size());
      }
    }
    EXPECT_EQ(requests, c.requests);
    std::string printed;
    // The order of these lines matters too: tickets found by a search are printed before the rest
    // of the chunk is sent, so in the last case "found B2" comes ahead of "created A1".
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("created ", 0) == 0 || line.rfind("found ", 0) == 0 ||
          line.rfind("failed ", 0) == 0)
        printed += line + "\n";
    EXPECT_EQ(printed, c.printed) << out.str();
    EXPECT_NE(out.str().find(c.note), std::string::npos) << out.str();
    const SendCounts& n = sender.counts();
    EXPECT_EQ(n.created, c.counts.created);
    EXPECT_EQ(n.known, c.counts.known);
    EXPECT_EQ(n.rejected, c.counts.rejected);
    EXPECT_EQ(n.kept, c.counts.kept);
    EXPECT_EQ(n.unrecorded, 0);
    // The inner ORDER BY sets the order in which the rows are joined. Going by id within an
    // identity puts an older ticket first, as in "aaaa:created:K-9 aaaa:created:K-1". coalesce
    // shows the key where there is one, else the tracker's word, else a dash.
    EXPECT_EQ(one(db,
                  "SELECT group_concat(identity || ':' || state || ':' || coalesce(issue_key, "
                  "reply, '-'), ' ') FROM (SELECT * FROM tickets ORDER BY identity, id)"),
              c.tickets);
    EXPECT_EQ(waits, c.waits);
    // Every issue sent or kept carries its labels.
    for (const HttpRequest& r : tracker.requests) {
      if (r.path == "/rest/api/2/search") continue;
      for (const auto& u : Json::parse(r.body)["issueUpdates"]) {
        EXPECT_EQ(u["fields"]["labels"].size(), 2u) << r.body;
      }
    }
    if (c.counts.kept) {
      // The second label is the one with the identity. It has to be in the outbox file, since
      // without it a later run would read the issue back with no identity and could not search for
      // it. A single line of output means that the three kept issues share one file.
      EXPECT_EQ(run("jq -c '[.issueUpdates[].fields.labels[1]]' outbox/*.json").out,
                "[\"teskal-defect-aaaa\",\"teskal-defect-bbbb\",\"teskal-defect-cccc\"]\n");
    }
  }
}

// A ticket created and not recorded in defects.db is never sent again, the run fails, and
// nothing more goes out in it: what is left waits in the outbox.
TEST_F(ReplyTest, ACreatedTicketTheDatabaseCannotTakeStopsTheRun) {
  // Chunks of two leave C3 for a second one. The search finds nothing, the first chunk gets K-1
  // and K-2, and then recording them fails; no request may follow these two.
  ScriptedTracker tracker({hits({}), answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-2"}]})")});
  SenderSettings settings;
  settings.batchSize = 2;
  std::ostringstream out;
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(openDatabase(&db, &err)) << err;
  // The trigger plays a full disk at the worst moment: the rows can still be written as sending
  // before the request, and only their change to created, when the tickets already exist, is
  // aborted.
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER full BEFORE UPDATE ON tickets WHEN NEW.state = 'created' "
              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
              &err))
      << err;
  Sender sender(settings, &tracker, db, out);
  const std::vector<Issue> issues = threeWithIdentity();
  sender.sendPayload(issues);
  // The second call shows that the stop lasts as long as the Sender: it adds no request, and the
  // counts below are those of the first call alone.
  sender.sendPayload(issues);
  EXPECT_EQ(tracker.requests.size(), 2u);  // the search and the first chunk
  EXPECT_NE(out.str().find("cannot record in defects.db: defects.db: database or disk is full; "
                           "2 created tickets of this request are on no record there"),
            std::string::npos)
      << out.str();
  // A1 and B2 have tickets but no record, so they are the 2 unrecorded; C3 was not sent and went
  // to the outbox, so it is the 1 kept.
  EXPECT_EQ(sender.counts().unrecorded, 2);
  EXPECT_EQ(sender.counts().kept, 1);
  EXPECT_FALSE(sender.delivered());
  // Left 'sending': the next run takes them as unclear and finds them by label.
  EXPECT_EQ(one(db, "SELECT group_concat(identity || ':' || state, ' ') FROM tickets"),
            "aaaa:sending bbbb:sending");
}

// Only what is in an outbox file counts as kept: a chunk whose file cannot be written is on no
// record, and the run must not count.
TEST_F(ReplyTest, AChunkThatCannotBeKeptIsNotCountedAsKept) {
  ScriptedTracker tracker({answer(503, "")});
  SenderSettings settings;
  // Without retries a single 503 brings the chunk to the point where it must be kept.
  settings.retries = 0;
  std::ostringstream out;
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(openDatabase(&db, &err)) << err;
  Sender sender(settings, &tracker, db, out);
  spit("outbox", "");  // a file: nothing can be written below it
  sender.sendPayload(threeIssues());
  // A 503 by itself would give kept 3; the failed write turns that into unrecorded 3, and this is
  // what makes delivered() false.
  EXPECT_EQ(sender.counts().kept, 0);
  EXPECT_EQ(sender.counts().unrecorded, 3);
  EXPECT_FALSE(sender.delivered());
  EXPECT_NE(out.str().find(": Not a directory; its 3 issues are neither sent nor kept (they are "
                           "still in jj.txt)"),
            std::string::npos)
      << out.str();
}

// A ticket's update when an answer is not the tracker's (a proxy's page, a wrong address) or
// refuses us: nothing is taken for done that may not be, nothing posted again that may be
// there, and a ticket is taken for gone only on the tracker's own word.
TEST_F(ReplyTest, ATicketsUpdateIsNeverGuessed) {
  // A login page with status 200: the status alone must not pass for success, so the sender has to
  // find the expected content in the body before it believes the answer.
  const HttpResult proxyPage = answer(200, "<html><body>Please log in</body></html>");
  const struct {
    const char* what;
    std::vector<HttpResult> answers;
    // POST is the comment or its repeat; GET reads something back. In the posted-once-more case
    // the 504 leaves the comment unclear, the first GET lists only someone else's comment, a
    // second POST gives done, and the last GET, made for the transition, meets the login page and
    // leaves that pending.
    std::string methods;  // the requests made, in order
    // The transition has its turn only once the comment is done: where the comment stays pending
    // or unclear, no request is made for the transition and it stays pending.
    std::string states;   // of the comment and the transition after the run
    std::string ticket;   // the ticket's state
    std::string note;
  } cases[] = {
      {"a 404 that is not the tracker's",
       {answer(404, "<html>Not Found</html>")},
       "POST",
       "pending pending",
       "created",
       "no issue call at http://t (HTTP 404); check JIRA_BASE_URL"},
      {"the credentials refused",
       {answer(401, "")},
       "POST",
       "pending pending",
       "created",
       "the tracker refused the credentials (HTTP 401)"},
      {"an unclear comment, then a page that is not a list of comments",
       {answer(504, ""), proxyPage},
       "POST GET",
       "unclear pending",
       "created",
       "is not a list of comments"},
      {"an unclear comment, not found: posted once more",
       {answer(504, ""),
        answer(200, R"({"startAt":0,"maxResults":100,"total":1,)"
                    R"("comments":[{"body":"someone else's"}]})"),
        answer(201, "{}"), proxyPage},
       "POST GET POST GET",
       "done pending",
       "created",
       "holds no status"},
      {"the tracker's 404 on the transition, while the project answers",
       {answer(201, "{}"), answer(404, R"({"errorMessages":["Issue Does Not Exist"],"errors":{}})"),
        answer(200, R"({"id":"10100","key":"ORVEXSQ"})")},
       "POST GET GET",
       "done gone",
       "gone",
       "ORVEXSQ-1 is no longer on the tracker (HTTP 404: Issue Does Not Exist, while the project "
       "ORVEXSQ answers)"},
      {"an unclear comment, then comments that do not page as asked",
       {answer(504, ""), answer(200, R"({"startAt":0,"maxResults":100,"total":1000000,)"
                                     R"("comments":[{"id":"1","body":"someone else's"}]})")},
       "POST GET GET",
       "unclear pending",
       "created",
       "the tracker's list of the comments of ORVEXSQ-1 does not page as asked (its page starts "
       "at 0, not at the 1 asked)"},
  };
  // Each case gets a database file of its own, u1.db, u2.db and so on. The cases share a
  // directory, and pendingUpdates() inserts fixed ids that would clash in a file used before.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Database db;
    std::string err;
    ASSERT_TRUE(pendingUpdates("u" + std::to_string(++n) + ".db", 1, true, &db, &err)) << err;
    std::ostringstream out;
    UpdateCounts counts;
    std::string methods;
    // The whole run takes place when the loop's range is evaluated, so out, counts and db are
    // complete before the first pass of the body.
    for (const HttpRequest& r :
         carryOut(db, c.answers, SenderSettings::OnFixed::kResolve, out, &counts))
      methods += (methods.empty() ? "" : " ") + r.method;
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(one(db,
                  "SELECT group_concat(state, ' ') FROM (SELECT state FROM ticket_updates "
                  "ORDER BY id)"),
              c.states);
    EXPECT_EQ(one(db, "SELECT state FROM tickets"), c.ticket);
    EXPECT_NE(out.str().find(c.note), std::string::npos) << out.str();
  }
}

// The tracker's 404 for an issue is also what an account that lost its Browse permission
// gets: the ticket counts as gone only while the project, or another issue, still answers.
TEST_F(ReplyTest, AFourOhFourIsGoneOnlyWhileTheTrackerShowsTheProject) {
  // The JSON body with errorMessages marks this 404 as the tracker's own. An HTML 404, as in the
  // test above, is taken as a sign of a wrong address and says nothing about the issue.
  const HttpResult notThere =
      answer(404, R"({"errorMessages":["Issue Does Not Exist"],"errors":{}})");
  const struct {
    const char* what;
    std::vector<HttpResult> answers;
    // What follows the 404 depends on who else answers. If the project does, ticket 1 is gone and
    // ticket 2 is still served. If the project gives a 404 too or cannot be reached, the run stops
    // there and ticket 2 is not asked, so both wait. If ORVEXSQ-1 has already taken its comment,
    // that is proof enough and the project is not asked. The double GET in the third case is the
    // one retry that carryOut() allows.
    std::string requests;  // method and path, in order
    std::string states;    // of the two comments
    std::string tickets;   // of the two tickets
    UpdateCounts counts;   // done, kept, refused, gone
    std::string note;
  } cases[] = {
      {"the project answers: gone",
       {notThere, answer(200, R"({"id":"10100","key":"ORVEXSQ"})"), answer(201, "{}")},
       "POST ORVEXSQ-1/comment, GET project/ORVEXSQ, POST ORVEXSQ-2/comment",
       "gone done",
       "gone created",
       {1, 0, 0, 1},
       "ORVEXSQ-1 is no longer on the tracker (HTTP 404: Issue Does Not Exist, while the project "
       "ORVEXSQ answers): its ticket is marked gone and left alone"},
      {"the project answers 404 too: nothing is gone, both wait",
       {notThere,
        answer(404, R"({"errorMessages":["No project could be found with key 'ORVEXSQ'."]})")},
       "POST ORVEXSQ-1/comment, GET project/ORVEXSQ",
       "pending pending",
       "created created",
       {0, 2, 0, 0},
       "ORVEXSQ-1 answers HTTP 404 (Issue Does Not Exist), and the project ORVEXSQ answers HTTP "
       "404 (No project could be found with key 'ORVEXSQ'.): the account may not see the project "
       "now (a lost Browse permission looks like a deleted issue), so the ticket is not taken "
       "for gone and its updates wait for the next run"},
      {"the project cannot be asked: nothing is gone",
       {notThere, noReply(0, false, "curl: (7) Failed to connect")},
       "POST ORVEXSQ-1/comment, GET project/ORVEXSQ, GET project/ORVEXSQ",
       "pending pending",
       "created created",
       {0, 2, 0, 0},
       "and the project ORVEXSQ could not be asked: the account may not see the project now"},
      {"another issue answered in this run: gone, the project not asked",
       {answer(201, "{}"), notThere},
       "POST ORVEXSQ-1/comment, POST ORVEXSQ-2/comment",
       "done gone",
       "created gone",
       {1, 0, 0, 1},
       "ORVEXSQ-2 is no longer on the tracker (HTTP 404: Issue Does Not Exist, while ORVEXSQ-1 "
       "answers)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Database db;
    std::string err;
    // Two tickets, so that one can vouch for the other, and no resolve transitions, so that each
    // ticket has a single update and the two lists of states line up.
    ASSERT_TRUE(pendingUpdates("g" + std::to_string(++n) + ".db", 2, false, &db, &err)) << err;
    std::ostringstream out;
    UpdateCounts got;
    std::string requests;
    for (const HttpRequest& r :
         carryOut(db, c.answers, SenderSettings::OnFixed::kComment, out, &got)) {
      // The cut goes by length, so paths are expected to start with this prefix. issue/ is then
      // dropped but project/ kept: /rest/api/2/issue/ORVEXSQ-1/comment becomes ORVEXSQ-1/comment,
      // while the project call reads project/ORVEXSQ.
      std::string path = r.path.substr(std::strlen("/rest/api/2/"));
      if (path.rfind("issue/", 0) == 0) path.erase(0, std::strlen("issue/"));
      requests += (requests.empty() ? "" : ", ") + r.method + " " + path;
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(one(db,
                  "SELECT group_concat(state, ' ') FROM (SELECT state FROM ticket_updates "
                  "ORDER BY id)"),
              c.states);
    EXPECT_EQ(
        one(db, "SELECT group_concat(state, ' ') FROM (SELECT state FROM tickets ORDER BY id)"),
        c.tickets);
    EXPECT_EQ(got.done, c.counts.done);
    EXPECT_EQ(got.kept, c.counts.kept);
    EXPECT_EQ(got.gone, c.counts.gone);
    EXPECT_NE(out.str().find(c.note), std::string::npos) << out.str();
  }
}

// The case for issues without identity, whose tickets are recorded in jira_created.tsv. The
// tracker creates all three at the first request and then the append fails. As they cannot be
// found again by label, sending them once more would file duplicates, so the sender must report
// the failure, count all three as unrecorded and send nothing more.
TEST_F(ReplyTest, ACreatedIssueThatCannotBeRecordedIsNotSentAgainAndFailsTheRun) {
  ScriptedTracker tracker(
      {answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-2"},{"key":"K-3"}]})")});
  SenderSettings settings;
  std::ostringstream out;
  sqlite::Database db;
  std::string err;
  ASSERT_TRUE(openDatabase(&db, &err)) << err;
  Sender sender(settings, &tracker, db, out);
  run("mkdir jira_created.tsv");  // cannot be appended to
  const std::vector<Issue> issues = threeIssues();
  sender.sendPayload(issues);
  sender.sendPayload(issues);
  EXPECT_EQ(tracker.requests.size(), 1u);
  // The expected text stops after the file name and colon, so the test does not depend on how the
  // system words the reason.
  EXPECT_NE(out.str().find("cannot append to jira_created.tsv: jira_created.tsv: "),
            std::string::npos)
      << out.str();
  EXPECT_EQ(sender.counts().unrecorded, 3);
  EXPECT_FALSE(sender.delivered());
}

}  // namespace
