// What the sender makes of each kind of answer to one chunk, with the HTTP exchange replaced
// by a scripted one: what it prints, records, rejects and keeps, and how often it asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command.h"
#include "sender.h"
#include "testing/test_util.h"

namespace {

// Answers from a script, the last one again once it is used up.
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

HttpResult answer(long status, const std::string& body) { return {true, status, body, true, ""}; }
HttpResult noReply(long status, bool sentWhole, const std::string& error) {
  return {false, status, "", sentWhole, error};
}

const char kGhost[] = R"("errors":{"assignee":"User 'ghost' does not exist."})";

std::vector<Issue> threeIssues() {
  std::string body = "{\"issueUpdates\":[";
  for (const char* id : {"A1", "B2", "C3"})
    body += std::string(id[0] == 'A' ? "" : ",") +
            R"({"fields":{"summary":"s","description":" ||ID||)" + id +
            "| \\n "
            R"("}})";
  std::vector<Issue> issues;
  EXPECT_EQ(readBody(body + "]}", &issues), BodyCheck::kOk);
  return issues;
}

// Defect IDs of the issues in outbox/*.json, and the "ID: messages" of outbox/rejected/*.json.
std::string outboxIds() {
  return run("cat outbox/*.json 2>/dev/null | jq -r '.issueUpdates[].fields.description' | "
             "sed -n 's/^ ||ID||\\(..\\)| $/\\1/p' | tr '\\n' ' '")
      .out;
}
std::string rejectedMessages() {
  return run("cat outbox/rejected/*.json 2>/dev/null | jq -r '.errors[] | \"\\(.defectId) "
             "\\(.replyStatus): \\(.messages)\"'")
      .out;
}

class ReplyTest : public TempDirTest {};

TEST_F(ReplyTest, EachKindOfAnswer) {
  struct Case {
    const char* what;
    std::vector<HttpResult> answers;
    int batch;
    std::string printed;   // the created and failed lines, in order
    std::string note;      // a note the sender gives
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
      {"201 that is not JSON: issues may exist, so nothing is sent again",
       {answer(201, "<html>Created</html>")},
       3,
       "failed A1: HTTP 201 with a reply that is not the bulk answer; check the tracker\n"
       "failed B2: HTTP 201 with a reply that is not the bulk answer; check the tracker\n"
       "failed C3: HTTP 201 with a reply that is not the bulk answer; check the tracker\n",
       "",
       1,
       {0, 0, 3, 0},
       "A1 201: HTTP 201 with a reply that is not the bulk answer; check the tracker\n"
       "B2 201: HTTP 201 with a reply that is not the bulk answer; check the tracker\n"
       "C3 201: HTTP 201 with a reply that is not the bulk answer; check the tracker\n"},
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
      {"a 5xx, then the answer",
       {answer(500, ""), answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-2"}]})"),
        answer(201, R"({"issues":[{"key":"K-3"}]})")},
       2,
       "created A1 K-1\ncreated B2 K-2\ncreated C3 K-3\n",
       "attempt 1 failed (HTTP 500); retrying in 1s",
       3,
       {3, 0, 0, 0},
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
  settings.retries = 2;
  settings.retryDelay = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf outbox jira_created.tsv");
    settings.batchSize = c.batch;
    ScriptedTracker tracker(c.answers);
    std::ostringstream out;
    Sender sender(settings, &tracker, out);
    std::vector<int> waits;
    sender.setSleep([&](std::chrono::seconds s) { waits.push_back(static_cast<int>(s.count())); });
    sender.sendPayload(threeIssues());

    std::string printed;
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
    EXPECT_EQ(outboxIds(), c.counts.kept ? "A1 B2 C3 " : "");
    EXPECT_EQ(rejectedMessages(), c.rejected);
    // Retries wait longer each time.
    if (c.requests == 3 && c.counts.kept) {
      EXPECT_EQ(waits, (std::vector<int>{1, 2}));
    }
  }
}

TEST_F(ReplyTest, ACreatedIssueThatCannotBeRecordedIsNotSentAgainAndFailsTheRun) {
  ScriptedTracker tracker(
      {answer(201, R"({"issues":[{"key":"K-1"},{"key":"K-2"},{"key":"K-3"}]})")});
  SenderSettings settings;
  std::ostringstream out;
  Sender sender(settings, &tracker, out);
  run("mkdir jira_created.tsv");  // cannot be appended to
  const std::vector<Issue> issues = threeIssues();
  sender.sendPayload(issues);
  sender.sendPayload(issues);
  EXPECT_EQ(tracker.requests.size(), 1u);
  EXPECT_NE(out.str().find("cannot append to jira_created.tsv: jira_created.tsv: "),
            std::string::npos)
      << out.str();
  EXPECT_EQ(sender.counts().unrecorded, 3);
  EXPECT_FALSE(sender.delivered());
}

}  // namespace
