// The peers' check: what every answer of the directory and the tracker means (tables of cases,
// in milliseconds), the two calls through the retry policy, and then the program against the
// real slapd and the tracker stand-in.
#include "peer_check.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "status_file.h"
#include "testing/peers.h"
#include "testing/test_util.h"

namespace {

// The day's status, and words the cause and the fix must hold.
struct Expect {
  // Compared exactly, while the two texts below are only searched for; 78 stands for a wrong
  // setting and 1 for a peer that is down or failing.
  int status;
  std::string cause;
  std::string fix;
};

// The status must match exactly, the cause and the fix need only contain the given words, so the
// sentences around them may change. An empty expected string would match any text. The checks are
// EXPECTs, so one mismatch does not hide the others, and each prints the verdict's own text.
void expectVerdict(const Verdict& v, const Expect& e) {
  EXPECT_EQ(v.status, e.status) << v.cause;
  EXPECT_NE(v.cause.find(e.cause), std::string::npos) << v.cause;
  EXPECT_NE(v.fix.find(e.fix), std::string::npos) << v.fix;
}

// With no bind the search is anonymous and has no password file. With one, the path need not exist
// on the machine: the tests hand this only to judgeBaseSearch, which works from a status and an
// output.
DirectoryCheck directory(const std::string& bind = "") {
  DirectoryCheck d;
  d.access = {"ldap://ldap.orvex.test", "ou=Users,dc=orvex,dc=test", bind,
              bind.empty() ? "" : "/etc/teskal/ldap-pw"};
  d.server = "ldap.orvex.test";
  d.timeout = "30";
  return d;
}

// What each status of the search means: ldap_search_test.cpp.
TEST(DirectoryAnswers, TheBaseMustComeBackAsAnEntry) {
  // Exit status 0 alone does not make the base good. This output holds a "dn:" line for the base;
  // the next one also ends in 0 but has no entry, and is judged 78.
  const Verdict there =
      judgeBaseSearch(0,
                      "# extended LDIF\n#\n\ndn: ou=Users,dc=orvex,dc=test\n\n# search result\n"
                      "search: 2\nresult: 0 Success\n\n# numEntries: 1\n",
                      directory("cn=bot"));
  EXPECT_EQ(there.status, 0);
  EXPECT_EQ(there.found,
            "the directory at ldap://ldap.orvex.test took the bind as cn=bot and holds "
            "LDAP_SEARCH_BASE ou=Users,dc=orvex,dc=test");

  // A base the account may not read comes back as no entry at all.
  const Verdict hidden =
      judgeBaseSearch(0, "# search result\nsearch: 2\nresult: 0 Success\n", directory());
  // The same missing entry could come from a bind with too few rights, so the fix speaks of the
  // account and not only of the base.
  expectVerdict(hidden, {78,
                         "the directory check failed: the directory shows no entry "
                         "ou=Users,dc=orvex,dc=test to a search bound anonymously",
                         "LDAP_BIND_DN to an account that may read it"});
  // Of the three lines only the result is kept; the LDIF comment and "search: 2" say nothing about
  // the cause.
  EXPECT_EQ(hidden.said, std::vector<std::string>{"result: 0 Success"});

  // Status 32 is LDAP's noSuchObject. matchedDN is the part of the name that does exist: here
  // dc=orvex,dc=test is there and ou=Users below it is not, which tells the reader which part of
  // LDAP_SEARCH_BASE to look at.
  const Verdict missing = judgeBaseSearch(
      32, "# search result\nsearch: 2\nresult: 32 No such object\nmatchedDN: dc=orvex,dc=test\n",
      directory());
  expectVerdict(missing, {78, "the directory check failed: no such base", "LDAP_SEARCH_BASE"});
  EXPECT_EQ(missing.said,
            (std::vector<std::string>{"result: 32 No such object", "matchedDN: dc=orvex,dc=test"}));

  // A bind that fails ends before any search, so its message has no "result:" in front. It must
  // reach `said` all the same.
  EXPECT_EQ(judgeBaseSearch(49, "ldap_bind: Invalid credentials (49)\n", directory("cn=bot")).said,
            std::vector<std::string>{"ldap_bind: Invalid credentials (49)"});
}

// ---- the tracker -------------------------------------------------------------------------------

HttpResult answer(long status, const std::string& body, const std::string& location = "") {
  // A reply that came in whole. `location` matters only for a redirect, where the judging names
  // the target in the cause and may work out the right address from it.
  HttpResult r;
  r.complete = true;
  r.sentWhole = true;
  r.status = status;
  r.body = body;
  r.location = location;
  return r;
}

// A call that ended without a reply, with curl's message as the error. `badAddress` is what turns
// it from a peer that is down into a wrong setting: curl's (7) without it gives 1, curl's (6) with
// it gives 78.
HttpResult noAnswer(const std::string& error, bool sentWhole = false, bool badAddress = false) {
  HttpResult r;
  r.sentWhole = sentWhole;
  r.error = error;
  r.badAddress = badAddress;
  return r;
}

// The user and password in the address are there so that the tests can see them left out of the
// messages. No project key is set here, so the ORVEXSQ that the tests expect comes from outside
// this helper.
SenderSettings sender(bool basic = false) {
  SenderSettings s;
  s.baseUrl = "https://bot:pw@jira.orvex.test";
  s.basic = basic;
  s.user = basic ? "bot" : "";
  return s;
}

// Built before main starts, so trackerCheck must not depend on another file's global that is
// itself set up at run time: the order between files is not fixed.
const TrackerCheck kTracker = trackerCheck(sender(), "/etc/teskal/jira-token");
const char kNotAuthenticated[] =
    R"({"errorMessages":["You are not authenticated. Authentication required to perform this operation."],"errors":{}})";
// The tracker's own JSON error about the key. It lets judgeProject tell a missing project from a
// 404 that some other server gives.
const char kNoProject[] =
    R"({"errorMessages":["No project could be found with key 'ORVEXSQ'."],"errors":{}})";
// This 404 does come as JSON in the tracker's error format, yet for the account call it still
// counts as a wrong address, just as the HTML page below does.
const char kNullForUri[] =
    R"({"errorMessages":["null for uri: https://jira.orvex.test/rest/api/2/myself"],"errors":{}})";
// The title is the part worth quoting from a page, and its entity has to be decoded: `said` must
// read "you've", not "you&#39;ve".
const char kPage[] = "<html><head><title>Oops, you&#39;ve found a dead link.</title></head></html>";

TEST(TrackerAnswers, WhatMyselfSays) {
  const std::string call = "GET https://jira.orvex.test/rest/api/2/myself";
  const std::string notTracker =
      "JIRA_BASE_URL https://jira.orvex.test is not the tracker's address: ";
  const std::string contextPath = "with its context path if it has one";
  const struct {
    const char* what;
    HttpResult last;
    // Goes into the cause when the call was repeated: 4 attempts that end in a 503 give "answered
    // HTTP 503 (4 attempts)".
    int attempts;
    Expect e;
    // Empty for the 5xx and no-connection rows because checkTracker records the failed attempts
    // itself. If judgeMyself added the last one too, three refused attempts would give four lines
    // where the test of both calls wants three.
    std::string said;  // the answer's words; empty: none
  } cases[] = {
      {"a redirect to a login page",
       answer(302, "", "https://sso.orvex.test/login"),
       1,
       {78, notTracker + call + " answered HTTP 302, a redirect to https://sso.orvex.test/login",
        "the address the tracker answers at"},
       "GET https://jira.orvex.test/rest/api/2/myself: HTTP 302"},
      {"a redirect to the tracker's real address",
       answer(301, "", "https://jira.orvex.test/jira/rest/api/2/myself"),
       1,
       {78, "a redirect to https://jira.orvex.test/jira/rest/api/2/myself",
        "(https://jira.orvex.test/jira, it seems)"},
       call + ": HTTP 301"},
      {"credentials refused",
       answer(401, kNotAuthenticated),
       1,
       {78,
        "the tracker refused the credentials: " + call +
            " answered HTTP 401 (JIRA_AUTH=bearer, the token from JIRA_TOKEN_FILE "
            "/etc/teskal/jira-token)",
        "put a valid personal access token of the pipeline's account into /etc/teskal/jira-token"},
       call + ": HTTP 401: You are not authenticated. Authentication required to perform this "
              "operation."},
      {"the account refused",
       answer(403, ""),
       1,
       {78, "the tracker refused the account", "CAPTCHA"},
       call + ": HTTP 403"},
      {"no tracker there, or no context path",
       answer(404, kPage),
       1,
       {78, notTracker + call + " answered HTTP 404", contextPath},
       call + ": HTTP 404: Oops, you've found a dead link."},
      {"a REST API without that call",
       answer(404, kNullForUri),
       1,
       {78, notTracker + call + " answered HTTP 404", contextPath},
       call + ": HTTP 404: null for uri: https://jira.orvex.test/rest/api/2/myself"},
      {"a login page with 200",
       answer(200, "<html><body>Sign in</body></html>"),
       1,
       {78, "does not answer as the tracker: " + call + " answered HTTP 200 with a page",
        contextPath},
       ""},
      {"JSON that is no account",
       answer(200, R"({"status":"ok"})"),
       1,
       {78, "answered HTTP 200 with a reply that is not the tracker's", contextPath},
       ""},
      {"another 4xx",
       answer(405, ""),
       1,
       {78, "does not answer as the tracker: " + call + " answered HTTP 405", contextPath},
       call + ": HTTP 405"},
      {"too many requests",
       answer(429, ""),
       1,
       {1, "turned the request away", "rate limit"},
       call + ": HTTP 429"},
      {"failing after every attempt",
       answer(503, ""),
       4,
       {1, "the tracker is failing: " + call + " answered HTTP 503 (4 attempts)",
        "the next run does the day again"},
       ""},
      {"failing once", answer(500, ""), 1, {1, "answered HTTP 500", "tell its administrators"}, ""},
      {"no connection",
       noAnswer("curl: (7) Failed to connect to jira.orvex.test port 443"),
       4,
       {1,
        "the tracker cannot be reached: " + call +
            ": curl: (7) Failed to connect to jira.orvex.test port 443 (4 attempts)",
        "reaches it at https://jira.orvex.test (JIRA_BASE_URL)"},
       ""},
      {"no answer in time",
       noAnswer("curl: (28) Operation timed out", true),
       2,
       {1, "the tracker cannot be reached", "the next run does the day again"},
       ""},
      {"a host that does not resolve",
       noAnswer("curl: (6) Could not resolve host: jira.orvex.tset", false, true),
       4,
       {78, "JIRA_BASE_URL https://jira.orvex.test cannot work: " + call + ": curl: (6)",
        "a host name this machine resolves"},
       ""},
      {"https to a server that speaks http",
       noAnswer("curl: (35) wrong version number", false, true),
       1,
       {78, "cannot work", "http:// or https:// as the server speaks"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each row, so the check for "" below shows that a failing answer leaves no account
    // behind for the project's messages.
    std::string account;
    const Verdict v = judgeMyself(c.last, c.attempts, kTracker, &account);
    expectVerdict(v, c.e);
    EXPECT_EQ(account, "");
    EXPECT_EQ(v.said,
              c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
    // No user name or password of the address on any line.
    EXPECT_EQ((v.cause + v.fix).find(":pw@"), std::string::npos);
  }

  // The account is the login in "name", not the display name, since the messages tell an
  // administrator which account to give a permission to.
  std::string account;
  EXPECT_EQ(judgeMyself(answer(200, R"({"name":"bot","displayName":"Teskal Report"})"), 1, kTracker,
                        &account)
                .status,
            0);
  EXPECT_EQ(account, "bot");
  // A cloud site names no account, only its id.
  EXPECT_EQ(
      judgeMyself(answer(200, R"({"accountId":"5b10a2844c20165700ede21g"})"), 1, kTracker, &account)
          .status,
      0);
  // The variable still held "bot" from the call before, so this also shows that a later answer
  // replaces the account.
  EXPECT_EQ(account, "5b10a2844c20165700ede21g");
}

// Unlike the account call, a 404 here has two meanings, told apart by the body: the tracker's JSON
// error points to the key or the Browse Projects permission, an HTML page to JIRA_BASE_URL.
TEST(TrackerAnswers, WhatTheProjectSays) {
  const std::string call = "GET https://jira.orvex.test/rest/api/2/project/ORVEXSQ";
  const struct {
    const char* what;
    HttpResult last;
    Expect e;
  } cases[] = {
      {"no such project, or hidden from the account",
       answer(404, kNoProject),
       {78,
        "the tracker has no project ORVEXSQ that bot may see: " + call +
            " answered HTTP 404 (No project could be found with key 'ORVEXSQ'.)",
        "set JIRA_PROJECT_KEY in pipeline.conf to the key of the project the tickets go to, as "
        "the tracker shows it; if that is ORVEXSQ, give bot the Browse Projects permission in "
        "it"}},
      {"a 404 that is not the tracker's",
       answer(404, kPage),
       {78, "is not the tracker's address", "context path"}},
      {"credentials refused",
       answer(401, kNotAuthenticated),
       {78, "refused the credentials", "personal access token"}},
      {"a gateway failing",
       answer(502, ""),
       {1, "the tracker is failing: " + call + " answered HTTP 502", "next run"}},
      {"a page with 200",
       answer(200, "<html></html>"),
       {78, "with a page that is not the tracker's", "JIRA_BASE_URL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // "bot" is the account that judgeMyself would have found; the first row wants it in both the
    // cause and the fix.
    expectVerdict(judgeProject(c.last, 1, kTracker, "bot"), c.e);
  }
  // The name in parentheses comes from the reply's "name", the key from the settings.
  const Verdict there =
      judgeProject(answer(200, R"({"id":"10000","key":"ORVEXSQ","name":"Orvex Static Analysis"})"),
                   1, kTracker, "bot");
  EXPECT_EQ(there.status, 0);
  EXPECT_EQ(there.found,
            "the tracker at https://jira.orvex.test took the credentials of bot and holds the "
            "project ORVEXSQ (Orvex Static Analysis)");
}

// The fix follows from two choices, bearer or basic and file or variable. A token given in
// JIRA_TOKEN has no file to mend, so there the advice is to set up JIRA_TOKEN_FILE.
TEST(TrackerAnswers, TheCredentialsAsTheyAreGiven) {
  const struct {
    TrackerCheck t;
    std::string credentials;
    std::string fix;
  } cases[] = {
      {trackerCheck(sender(), "/etc/teskal/jira-token"),
       "JIRA_AUTH=bearer, the token from JIRA_TOKEN_FILE /etc/teskal/jira-token",
       "into /etc/teskal/jira-token"},
      {trackerCheck(sender(), ""), "JIRA_AUTH=bearer, the token from JIRA_TOKEN",
       "set JIRA_TOKEN_FILE to a file (mode 600) that holds a valid personal access token"},
      {trackerCheck(sender(true), "/etc/teskal/jira-pw"),
       "JIRA_AUTH=basic, JIRA_USER bot, the password from JIRA_TOKEN_FILE /etc/teskal/jira-pw",
       "check JIRA_USER and the password in JIRA_TOKEN_FILE /etc/teskal/jira-pw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.credentials, c.credentials);
    EXPECT_NE(c.t.credentialsFix.find(c.fix), std::string::npos) << c.t.credentialsFix;
    // The same in all three rows: the bot:pw@ that sender() puts into the address is gone.
    EXPECT_EQ(c.t.base, "https://jira.orvex.test");
    EXPECT_EQ(c.t.project, "ORVEXSQ");
  }
}

// Answers from a script, one per request; the requests are kept.
class ScriptedTracker : public TrackerClient {
 public:
  explicit ScriptedTracker(std::vector<HttpResult> answers) : answers_(std::move(answers)) {}
  // The request is recorded first, so the count less one is the index of its answer: the first
  // request gets answers_[0]. at() throws once the script runs out, so one request too many fails
  // the test instead of reading past the end.
  HttpResult exchange(const HttpRequest& request) override {
    paths.push_back(request.method + " " + request.path);
    return answers_.at(paths.size() - 1);
  }
  std::vector<std::string> paths;

 private:
  std::vector<HttpResult> answers_;
};

TEST(TrackerCheckCalls, BothCallsThroughTheRetryPolicy) {
  // Two further attempts after the first, three in all, with no waiting between them.
  const RetryPolicy policy{2, 0, 0};
  const HttpResult myself = answer(200, R"({"name":"bot"})");
  const HttpResult project = answer(200, R"({"key":"ORVEXSQ"})");
  const HttpResult refused = noAnswer("curl: (7) Failed to connect");
  {
    // A 503 is tried again; then the project is asked for.
    ScriptedTracker tracker({answer(503, ""), myself, project});
    const Verdict v = checkTracker(&tracker, policy, kTracker);
    EXPECT_EQ(v.status, 0) << v.cause;
    // Only the failed call is repeated, and the project comes after the account call has
    // succeeded.
    EXPECT_EQ(tracker.paths,
              (std::vector<std::string>{"GET /rest/api/2/myself", "GET /rest/api/2/myself",
                                        "GET /rest/api/2/project/ORVEXSQ"}));
    // A verdict of 0 still carries the failure on the way to it; the two successful calls add no
    // line.
    EXPECT_EQ(
        v.said,
        std::vector<std::string>{
            "GET https://jira.orvex.test/rest/api/2/myself: attempt 1: HTTP 503; again in 0 s"});
  }
  {
    // JIRA_RETRIES more attempts, then the last one's cause.
    ScriptedTracker tracker({refused, refused, refused});
    // The script holds exactly three answers, so a fourth attempt would throw.
    const Verdict v = checkTracker(&tracker, policy, kTracker);
    expectVerdict(
        v, {1, "curl: (7) Failed to connect (3 attempts)", "the next run does the day again"});
    // An ASSERT, because the next check reads the third element.
    ASSERT_EQ(v.said.size(), 3u);
    EXPECT_NE(v.said[2].find("attempt 3: curl: (7) Failed to connect; giving up"),
              std::string::npos);
  }
  {
    // Credentials refused: the project is not asked for.
    ScriptedTracker tracker({answer(401, kNotAuthenticated)});
    expectVerdict(checkTracker(&tracker, policy, kTracker),
                  {78, "refused the credentials", "token"});
    // One request shows two things: a 401 is not tried again, and the project call does not follow
    // it.
    EXPECT_EQ(tracker.paths.size(), 1u);
  }
  {
    // The account read from the first reply has to reach the second judgement, as "that bot may
    // see" shows. The 404 is final: a repeat would find the script empty.
    ScriptedTracker tracker({myself, answer(404, kNoProject)});
    expectVerdict(checkTracker(&tracker, policy, kTracker),
                  {78, "has no project ORVEXSQ that bot may see", "Browse Projects"});
  }
}

// ---- the program, against the real peers --------------------------------------------------------

class PeercheckProgram : public TempDirTest {
 protected:
  // Each test gets its own slapd. The LDIF has to be written before the sandbox that loads it,
  // with parents ahead of their children, and the secrets need mode 600 before peercheck runs, or
  // it refuses them.
  void SetUp() override {
    spit("users.ldif",
         "dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Orvex\n"
         "dc: orvex\n\n"
         "dn: cn=reader,dc=orvex,dc=test\nobjectClass: organizationalRole\n"
         "objectClass: simpleSecurityObject\ncn: reader\nuserPassword: reader-pass\n\n"
         "dn: ou=Users,dc=orvex,dc=test\nobjectClass: organizationalUnit\nou: Users\n\n");
    ldap_ = std::make_unique<LdapSandbox>(dir_.path() + "/ldap", dir_.path() + "/users.ldif");
    ASSERT_FALSE(ldap_->uri().empty()) << "slapd did not start";
    spit("secret/token", "t0ken\n");
    spit("secret/pw", "reader-pass");
    run("chmod 700 secret && chmod 600 secret/token secret/pw && mkdir -p work");
  }

  // peercheck in work/ with `settings` (NAME=value words) on top of a directory and a tracker
  // that take them.
  RunResult peercheck(const TrackerStandin& tracker, const std::string& settings) {
    // env -i keeps the caller's own LDAP_ and JIRA_ variables out. `settings` comes after the
    // defaults, and env lets the last assignment of a name win, which is how a test replaces or
    // empties one. The values pass through the shell unquoted, so they must not hold spaces. The
    // program runs in work/, where its status file and lock are; its errors go to err.txt one
    // level up.
    const std::string root = dir_.path();
    return run("cd work && env -i PATH=/usr/bin:/bin LDAP_SERVER=" + ldap_->uri() +
               " LDAP_SEARCH_BASE=ou=Users,dc=orvex,dc=test LDAP_BIND_DN=cn=reader,dc=orvex,dc=test"
               " LDAP_BIND_PASSWORD_FILE=" +
               root + "/secret/pw JIRA_BASE_URL=" + tracker.url() + " JIRA_TOKEN_FILE=" + root +
               "/secret/token JIRA_RETRY_DELAY=0 " + settings + " " +
               PEERCHECK_BIN " 2>../err.txt");
  }

  // Destroyed before the base class and its dir_, so the temporary directory is still there while
  // the sandbox is taken down.
  std::unique_ptr<LdapSandbox> ldap_;
};

TEST_F(PeercheckProgram, AsksTheRealPeersAndLeavesItsVerdict) {
  TrackerStandin tracker(dir_.path() + "/tracker",
                         R"({"queue":[{"on":"GET .*/myself","status":503}]})",
                         "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(tracker.port().empty());
  RunResult r = peercheck(tracker, "");
  EXPECT_EQ(r.status, 0) << slurp("err.txt");
  EXPECT_EQ(r.out, "peercheck: the directory at " + ldap_->uri() +
                       " took the bind as cn=reader,dc=orvex,dc=test and holds LDAP_SEARCH_BASE "
                       "ou=Users,dc=orvex,dc=test\npeercheck: the tracker at " +
                       tracker.url() +
                       " took the credentials of teskal-bot and holds the project ORVEXSQ (Orvex "
                       "Static Analysis)\n");
  PeerStatus verdict;
  ASSERT_TRUE(readPeerStatus("work/peercheck.status", &verdict));
  EXPECT_EQ(verdict.status, 0);
  EXPECT_TRUE(verdict.causes.empty());
  // The 503 went again: three requests, none of them changing anything.
  EXPECT_EQ(
      tracker.query("map(.method + \" \" + .path)"),
      R"(["GET /rest/api/2/myself","GET /rest/api/2/myself","GET /rest/api/2/project/ORVEXSQ"])"
      "\n");

  // Both peers wrong at once: both said, the status file holding each cause and fix.
  spit("secret/pw", "not-the-password");
  // One file now serves as both the password and the token and is wrong for each, so both peers
  // refuse in the same run. Rewriting it must leave its mode at 600, or the permissions would be
  // the cause instead.
  r = peercheck(tracker, "JIRA_TOKEN_FILE=" + dir_.path() + "/secret/pw");
  EXPECT_EQ(r.status, 78);
  ASSERT_TRUE(readPeerStatus("work/peercheck.status", &verdict));
  EXPECT_EQ(verdict.status, 78);
  ASSERT_FALSE(verdict.said.empty());
  // The directory is checked first, so its words, its cause and its fix come before the tracker's.
  EXPECT_EQ(verdict.said.front(), "ldap_bind: Invalid credentials (49)");
  ASSERT_EQ(verdict.causes.size(), 2u);
  // rfind with position 0 tests that the text starts with these words.
  EXPECT_EQ(verdict.causes[0].rfind("the directory check failed: invalid credentials", 0), 0u)
      << verdict.causes[0];
  EXPECT_EQ(verdict.causes[1].rfind("the tracker refused the credentials", 0), 0u)
      << verdict.causes[1];
  EXPECT_EQ(verdict.fixes.size(), 2u);
  EXPECT_EQ(slurp("err.txt").find("not-the-password"), std::string::npos);

  // Without JIRA_BASE_URL the tracker is not asked: the sender keeps the issues in outbox/.
  spit("secret/pw", "reader-pass");
  // The password is put back first, as the directory is still checked and would otherwise make
  // this run end in 78.
  r = peercheck(tracker, "JIRA_BASE_URL=");
  EXPECT_EQ(r.status, 0) << slurp("err.txt");
  EXPECT_NE(r.out.find("the tracker is not configured (JIRA_BASE_URL is not set): not asked"),
            std::string::npos);
}

// By hand while a run holds the working directory (flock(1) standing in for the runner), it
// asks nobody and leaves the run's verdict as it is: 75, the holder named.
TEST_F(PeercheckProgram, ByHandDuringARunItAsksNothing) {
  TrackerStandin tracker(dir_.path() + "/tracker", "", "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(tracker.port().empty());
  // The shell opens the lock file as descriptor 9, locks it and then becomes sleep by exec. The
  // pid stays the same and the descriptor stays open, so the pid in holder.pid is the lock's
  // holder and shows as "sleep 60". Sending the output to /dev/null keeps the background process
  // from holding run()'s pipe open.
  run("cd work && (sh -c 'exec 9>>.daily-run.lock && flock 9 && exec sleep 60' & echo $! > "
      "../holder.pid) >/dev/null 2>&1");
  // Waits until the lock is really taken, which is when flock -n fails: up to 100 rounds of 20 ms,
  // about 2 s plus the commands. Without it peercheck could start first and find the directory
  // free. A probe may hold the lock for a moment, but the holder's flock waits for it.
  for (int i = 0; i < 100 && run("flock -n work/.daily-run.lock true").status == 0; ++i)
    usleep(20000);
  const std::string holder = slurp("holder.pid").substr(0, slurp("holder.pid").find('\n'));
  // A text that peercheck would not write itself, so that any rewriting of the file shows at the
  // end.
  spit("work/peercheck.status", "the run's verdict\n");
  const RunResult r = peercheck(tracker, "");
  // Ended before the checks, so that the sleeping process does not outlive a failed one.
  run("kill " + holder);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(slurp("err.txt"), "peercheck: .daily-run.lock: held by pid " + holder +
                                  " (sleep 60): another run (or a program started by hand) is "
                                  "at work in this working directory; run this again once it "
                                  "has finished\n");
  EXPECT_EQ(tracker.requests(), "");
  EXPECT_EQ(slurp("work/peercheck.status"), "the run's verdict\n");
}

// The secrets' files: as ssh with a private key, one that group or others may read is refused,
// for the tracker's token and the directory's password alike, before anything is asked.
TEST_F(PeercheckProgram, ASecretsFileOthersMayReadIsRefused) {
  TrackerStandin tracker(dir_.path() + "/tracker", "", "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(tracker.port().empty());
  // The token comes first on purpose: the tracker's request log is checked after its rounds,
  // before the password's rounds, in which the tracker may be asked with a good token.
  for (const char* file : {"secret/token", "secret/pw"}) {
    // 644 opens the file to group and others, 640 to the group alone and 604 to others alone, so
    // each of the two is shown to be enough for a refusal.
    for (const char* mode : {"644", "640", "604"}) {
      SCOPED_TRACE(std::string(file) + " " + mode);
      run(std::string("chmod ") + mode + " " + file);
      const RunResult r = peercheck(tracker, "");
      EXPECT_EQ(r.status, 78);
      const std::string path = dir_.path() + "/" + file;
      EXPECT_NE(slurp("err.txt").find(std::string("permissions 0") + mode + " for '" + path +
                                      "' are too open"),
                std::string::npos)
          << slurp("err.txt");
      PeerStatus verdict;
      ASSERT_TRUE(readPeerStatus("work/peercheck.status", &verdict));
      // Exactly one fix: the other secret is still at 600. That is why each round puts the mode
      // back at its end.
      EXPECT_EQ(verdict.fixes, std::vector<std::string>{"chmod 600 " + path});
      run(std::string("chmod 600 ") + file);
    }
    if (std::string(file) == "secret/token") {
      EXPECT_EQ(tracker.requests(), "") << "asked the tracker with a token others may read";
    }
  }
}

// The stand-in answers the two calls as the tracker does (PLATFORM.md), its context path too.
TEST_F(PeercheckProgram, TheStandInAnswersTheChecksAsTheTracker) {
  TrackerStandin tracker(dir_.path() + "/tracker", R"({"context_path":"/jira"})",
                         "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(tracker.port().empty());
  spit("auth.conf", "header = \"Authorization: Bearer t0ken\"\n");
  // Gives the body, a space and the HTTP status as one string, so one search can cover both. -q
  // comes first, where curl takes it as the order to skip the user's own curlrc. The token is read
  // from auth.conf, and without it the request goes out with no credentials.
  const auto get = [&](const std::string& path, bool token = true) {
    return run("curl -q -s -w ' %{http_code}' " + std::string(token ? "--config auth.conf " : "") +
               tracker.url() + path)
        .out;
  };
  EXPECT_NE(get("/jira/rest/api/2/myself").find(R"("name":"teskal-bot")"), std::string::npos);
  // The brace before the status shows that the refusal is JSON, as the tracker's is, and not a
  // page.
  EXPECT_NE(get("/jira/rest/api/2/myself", false).find("} 401"), std::string::npos);
  EXPECT_NE(get("/jira/rest/api/2/project/ORVEXSQ").find(R"("key":"ORVEXSQ")"), std::string::npos);
  EXPECT_NE(get("/jira/rest/api/2/project/ORVEXSQ").find(R"("issueTypes":[)"), std::string::npos);
  // Compared whole, since judgeProject relies on this form of answer to tell a missing project
  // from a wrong address.
  EXPECT_EQ(get("/jira/rest/api/2/project/NOPE"),
            R"({"errorMessages":["No project could be found with key 'NOPE'."],"errors":{}} 404)");
  // Outside the context path, and outside the REST API: pages, not the tracker's JSON.
  EXPECT_NE(get("/rest/api/2/myself").find("<title>HTTP Status 404"), std::string::npos);
  // The same kind of page as kPage, which the judging must take for something other than the REST
  // API.
  EXPECT_NE(get("/jira/secure/Dashboard.jspa").find("found a dead link"), std::string::npos);
}

}  // namespace
