// The test peers' one start/stop path: ready when started, gone when stopped, and gone too
// when whatever started them dies without stopping them (kill -9).
#include "testing/peers.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "testing/test_util.h"

namespace {

bool running(const std::string& pidFile) {
  const std::string pid = slurp(pidFile);
  return !pid.empty() && run("s=$(sed 's/.*) //' /proc/" + pid.substr(0, pid.find('\n')) +
                             "/stat 2>/dev/null | cut -c1); [ -n \"$s\" ] && [ \"$s\" != Z ]")
                                 .status == 0;
}

bool stopsWithin(const std::string& pidFile, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (!running(pidFile)) return true;
    run("sleep 0.1");
  }
  return false;
}

class PeersTest : public TempDirTest {};

TEST_F(PeersTest, TrackerStandinAnswersAndStops) {
  std::string pidFile;
  {
    TrackerStandin tracker(dir_.path() + "/srv", "", "STANDIN_TOKEN=t");
    ASSERT_FALSE(tracker.port().empty());
    EXPECT_EQ(
        run("curl -s -o /dev/null -w '%{http_code}' " + tracker.url() + "/rest/api/2/search").out,
        "401");
    pidFile = dir_.path() + "/srv/pid";
    EXPECT_TRUE(running(pidFile));
  }
  EXPECT_TRUE(stopsWithin(pidFile, 1));
}

// An owner that is killed outright: each helper's watcher stops the peer.
TEST_F(PeersTest, APeerGoesWithItsOwner) {
  spit("users.ldif",
       "dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
       "o: Orvex\ndc: orvex\n");
  struct Case {
    const char* peer;
    std::string start;
    std::string pidFile;
  } cases[] = {
      {"tracker", "tracker-sandbox start srv", "srv/pid"},
      {"slapd", "ldap-sandbox start ldap users.ldif", "ldap/slapd.pid"},
      {"silent", "silent-sandbox start silent", "silent/pid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    // The owner: a shell that starts the peer and then waits to be killed.
    run("(sh -c 'echo $$ >owner.pid; " PEERS_DIR "/" + c.start +
        " --owner $$ >started 2>&1; echo done >>started; exec sleep 60' &) >/dev/null 2>&1");
    for (int i = 0; i < 100 && slurp("started").find("done") == std::string::npos; ++i)
      run("sleep 0.1");
    ASSERT_NE(slurp("started").find("done"), std::string::npos);
    ASSERT_TRUE(running(c.pidFile)) << slurp("started");
    ASSERT_EQ(kill(std::stoi(slurp("owner.pid")), SIGKILL), 0);
    EXPECT_TRUE(stopsWithin(c.pidFile, 5));
    run("rm -f started owner.pid");
  }
}

// The hung peer: it takes the connection, reads what comes, and never says a word; a client
// without a bound of its own would wait for ever.
TEST_F(PeersTest, SilentServerTakesConnectionsAndNeverAnswers) {
  std::string pidFile;
  {
    SilentServer silent(dir_.path() + "/silent");
    ASSERT_FALSE(silent.address().empty());
    EXPECT_EQ(silent.connections(), 0);
    const RunResult r =
        run("curl -s -m 1 -o /dev/null -w '%{http_code}' http://" + silent.address() + "/");
    EXPECT_EQ(r.status, 28);  // curl: the time ran out
    EXPECT_EQ(r.out, "000");
    EXPECT_EQ(silent.connections(), 1);
    for (int i = 0; i < 50 && silent.open() != 0; ++i) run("sleep 0.1");
    EXPECT_EQ(silent.open(), 0);  // curl gave up and closed it
    pidFile = dir_.path() + "/silent/pid";
    EXPECT_TRUE(running(pidFile));
  }
  EXPECT_TRUE(stopsWithin(pidFile, 1));
}

TEST_F(PeersTest, ARepositoryOfAnotherUserIsRefusedByGit) {
  git(".", "init -q repo");
  if (!giveToAnotherUser("repo")) GTEST_SKIP() << "changing the owner needs root";
  const RunResult r = run("git -C repo status 2>&1");
  EXPECT_EQ(r.status, 128);
  EXPECT_NE(r.out.find("detected dubious ownership in repository"), std::string::npos) << r.out;
}

}  // namespace

namespace {

struct Reply {
  std::string status;  // "000" when no answer came
  std::string body;
};

// One call to the stand-in with the token it expects.
Reply call(const TrackerStandin& t, const std::string& method, const std::string& path,
           const std::string& body = "", const std::string& curlOptions = "") {
  spit("auth.conf", "header = \"Authorization: Bearer t0ken\"\n");
  spit("body.json", body);
  const std::string out = run("curl -q -s --config auth.conf -o reply.json -w '%{http_code}' -X " +
                              method + " " + curlOptions +
                              (body.empty() ? ""
                                            : " -H 'Content-Type: application/json' "
                                              "--data-binary @body.json") +
                              " " + shellQuote(t.url() + path))
                              .out;
  return {out, slurp("reply.json")};
}

// jq -c over a reply.
std::string jq(const Reply& r, const std::string& filter) {
  spit("jq-in.json", r.body);
  std::string out = run("jq -c " + shellQuote(filter) + " jq-in.json").out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string searchPath(const std::string& jql, const std::string& more = "") {
  std::string encoded;
  for (unsigned char c : jql) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return "/rest/api/2/search?jql=" + encoded + more;
}

std::string bulk(const std::vector<std::string>& labelLists) {
  std::string body = "{\"issueUpdates\":[";
  for (std::size_t i = 0; i < labelLists.size(); ++i)
    body += std::string(i ? "," : "") +
            R"({"fields":{"project":{"key":"ORVEXSQ"},"summary":"s","issuetype":{"name":"Bug"},)"
            R"("labels":)" +
            labelLists[i] + "}}";
  return body + "]}";
}

}  // namespace

// What issue 11 and 15 rely on, with the default workflow: labels, search with paging,
// transitions, comments, and an issue that went away.
TEST_F(PeersTest, TrackerStandinLabelsSearchTransitionsAndComments) {
  TrackerStandin t(dir_.path() + "/srv", R"({"max_results": 2})", "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(t.port().empty());

  Reply r = call(t, "POST", "/rest/api/2/issue/bulk",
                 bulk({R"(["teskal-defect","teskal-defect-aa"])",
                       R"(["teskal-defect","teskal-defect-bb"])", R"(["two words"])"}));
  EXPECT_EQ(r.status, "201");
  EXPECT_EQ(jq(r,
               "[.issues[].key, .errors[0].failedElementNumber, "
               "(.errors[0].elementErrors.errors | keys[0])]"),
            R"(["ORVEXSQ-1","ORVEXSQ-2",2,"labels"])");

  const std::string both =
      R"(project = ORVEXSQ AND labels in ("teskal-defect-aa", "teskal-defect-bb"))";
  r = call(t, "GET", searchPath(both, "&fields=labels,status&maxResults=1&startAt=1"));
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(jq(r,
               "[.startAt, .maxResults, .total, .issues[0].key, .issues[0].fields.labels, "
               ".issues[0].fields.status.name, .issues[0].fields.status.statusCategory.key, "
               "(.issues[0].fields | keys)]"),
            R"([1,1,2,"ORVEXSQ-2",["teskal-defect","teskal-defect-bb"],"Open","new",)"
            R"(["labels","status"]])");
  // maxResults is cut to what the tracker allows; POST takes the same query.
  r = call(t, "POST", "/rest/api/2/search",
           R"({"jql":"labels = teskal-defect AND statusCategory != Done","fields":["labels"],)"
           R"("maxResults":50,"startAt":0})");
  EXPECT_EQ(jq(r, "[.maxResults, .total, [.issues[].key]]"), R"([2,2,["ORVEXSQ-1","ORVEXSQ-2"]])");

  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1/transitions");
  EXPECT_EQ(jq(r, "[.transitions[] | .name, .to.statusCategory.key]"),
            R"(["Start Progress","indeterminate","Done","done"])");
  EXPECT_EQ(call(t, "POST", "/rest/api/2/issue/ORVEXSQ-1/transitions",
                 R"({"transition":{"id":"31"},"fields":{"resolution":{"name":"Fixed"}}})")
                .status,
            "204");
  r = call(t, "GET", searchPath("statusCategory = Done"));
  EXPECT_EQ(jq(r, "[.issues[] | .key, .fields.status.name]"), R"(["ORVEXSQ-1","Done"])");
  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1/transitions");
  EXPECT_EQ(jq(r, "[.transitions[].name]"), R"(["Reopen"])");
  r = call(t, "POST", "/rest/api/2/issue/ORVEXSQ-1/transitions", R"({"transition":{"id":"31"}})");
  EXPECT_EQ(r.status, "400");

  r = call(t, "POST", "/rest/api/2/issue/ORVEXSQ-1/comment", R"({"body":"Fixed in scan 3."})");
  EXPECT_EQ(r.status, "201");
  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1/comment");
  EXPECT_EQ(jq(r, "[.total, .comments[].body]"), R"([1,"Fixed in scan 3."])");
  EXPECT_EQ(call(t, "POST", "/rest/api/2/issue/ORVEXSQ-1/comment", R"({"body":""})").status, "400");

  // Deleted or moved away: 404 everywhere, and search no longer finds it.
  EXPECT_EQ(call(t, "POST", "/standin/delete/ORVEXSQ-2").status, "204");
  for (const char* path : {"/rest/api/2/issue/ORVEXSQ-2", "/rest/api/2/issue/ORVEXSQ-2/comment",
                           "/rest/api/2/issue/ORVEXSQ-2/transitions"}) {
    r = call(t, "GET", path);
    EXPECT_EQ(r.status + " " + jq(r, ".errorMessages"), R"(404 ["Issue Does Not Exist"])") << path;
  }
  r = call(t, "GET", searchPath("labels = teskal-defect"));
  EXPECT_EQ(jq(r, "[.total, [.issues[].key]]"), R"([1,["ORVEXSQ-1"]])");

  for (const char* bad : {"labels = a OR labels = b", "labels ~ a", "project = OTHER"}) {
    r = call(t, "GET", searchPath(bad));
    EXPECT_EQ(r.status, "400") << bad;
    EXPECT_NE(jq(r, ".errorMessages[0]"), "null") << bad;
  }
}

// The faults: 503 before creating, 504 after creating, a dropped connection after creating, an
// answer later than the client waits (having created); a search index that lags; a workflow
// without Done and Reopen, and a transition it refuses.
TEST_F(PeersTest, TrackerStandinFaults) {
  TrackerStandin t(dir_.path() + "/srv",
                   R"({"workflow": "no-done", "refuse_transitions": ["Start Progress"],)"
                   R"( "index_lag_ms": 1500, "queue": [)"
                   R"({"on": "POST .*/bulk", "status": 503},)"
                   R"({"on": "POST .*/bulk", "status": 504, "act": true},)"
                   R"({"on": "POST .*/bulk", "status": "close", "act": true},)"
                   R"({"on": "POST .*/bulk", "status": "late", "delay_ms": 3000}]})",
                   "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(t.port().empty());
  const std::string one = bulk({R"(["x-1"])"});
  EXPECT_EQ(call(t, "POST", "/rest/api/2/issue/bulk", one).status, "503");
  EXPECT_EQ(call(t, "POST", "/rest/api/2/issue/bulk", one).status, "504");
  EXPECT_EQ(call(t, "POST", "/rest/api/2/issue/bulk", one).status, "000");
  EXPECT_EQ(call(t, "POST", "/rest/api/2/issue/bulk", one, "--max-time 1").status, "000");
  // The search index has not caught up yet; then it has, with the three that were created.
  Reply r = call(t, "GET", searchPath("labels = x-1"));
  EXPECT_EQ(jq(r, ".total"), "0");
  run("sleep 1.6");
  r = call(t, "GET", searchPath("labels in (x-1) AND status = Open"));
  EXPECT_EQ(jq(r, "[.issues[].key]"), R"(["ORVEXSQ-1","ORVEXSQ-2","ORVEXSQ-3"])");
  EXPECT_EQ(t.query("[.[] | select(.path | endswith(\"/bulk\")) | [.behaviour, .created]]"),
            R"([["status",[]],["status",["ORVEXSQ-1"]],["close",["ORVEXSQ-2"]],)"
            R"(["late",["ORVEXSQ-3"]]])"
            "\n");

  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1/transitions");
  EXPECT_EQ(jq(r, "[.transitions[].name]"), R"(["Start Progress"])");
  r = call(t, "POST", "/rest/api/2/issue/ORVEXSQ-1/transitions", R"({"transition":{"id":"11"}})");
  EXPECT_EQ(r.status, "400");
  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1");
  EXPECT_EQ(jq(r, ".fields.status.name"), R"("Open")");
}

// A team's own project: the issue types and components it offers, and the tracker's priorities.
// An element asking for anything else fails as the tracker fails it, and a search must name a
// project the tracker has.
TEST_F(PeersTest, TrackerStandinProjectsAndTheirFields) {
  TrackerStandin t(dir_.path() + "/srv",
                   R"({"projects": {"ACME": {"issue_types": ["Defect", "Task"],)"
                   R"( "components": ["Core", "Net"]}}})",
                   "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(t.port().empty());
  const auto element = [](const std::string& project, const std::string& type,
                          const std::string& more) {
    return R"({"fields":{"project":{"key":")" + project +
           R"("},"summary":"s","issuetype":)"
           R"({"name":")" +
           type + "\"}" + more + "}}";
  };
  std::string grins;  // 128 characters beyond U+FFFF: 256 UTF-16 units
  for (int i = 0; i < 128; ++i) grins += "\xf0\x9f\x98\x80";
  const std::string elements[] = {
      element("ACME", "Defect",
              R"(,"priority":{"name":"High"},"components":[{"name":"Core"}],"labels":["x"])"),
      element("ORVEXSQ", "Bug", ""),
      element("ACME", "Bug", ""),
      element("ACME", "Task", R"(,"components":[{"name":"Core"},{"name":"Storage"}])"),
      element("ACME", "Task", R"(,"priority":{"name":"Urgent"})"),
      R"({"fields":{"project":{"key":"ACME"},"summary":")" + grins +
          R"(","issuetype":{"name":"Task"}}})",
      R"({"fields":{"project":{"key":"ACME"},"summary":"a\nb","issuetype":{"name":"Task"}}})",
      element("ACME", "Task", ""),
  };
  std::string body = "{\"issueUpdates\":[";
  for (const std::string& e : elements) body += (body.back() == '[' ? "" : ",") + e;
  Reply r = call(t, "POST", "/rest/api/2/issue/bulk", body + "]}");
  EXPECT_EQ(r.status, "201");
  EXPECT_EQ(jq(r, "[.issues[].key]"), R"(["ACME-1","ACME-2"])");
  EXPECT_EQ(jq(r, "[.errors[] | [.failedElementNumber, .elementErrors.errors]]"),
            R"([[1,{"project":"valid project is required"}],)"
            R"([2,{"issuetype":"valid issue type is required"}],)"
            R"([3,{"components":"Component name 'Storage' is not valid"}],)"
            R"([4,{"priority":"Priority name 'Urgent' is not valid"}],)"
            R"([5,{"summary":"Summary must be less than 255 characters."}],)"
            R"([6,{"summary":"The summary is invalid because it contains newline characters."}]])");
  EXPECT_EQ(run("curl -q -s " + t.url() +
                "/standin/issues | jq -c '.[0] | [.key, .project, "
                ".issuetype, .priority, .components, .labels]'")
                .out,
            R"(["ACME-1","ACME","Defect","High",["Core"],["x"]])"
            "\n");

  r = call(t, "GET", searchPath("project = ACME"));
  EXPECT_EQ(jq(r, "[.total, [.issues[].key]]"), R"([2,["ACME-1","ACME-2"]])");
  for (const char* unknown : {"project = ORVEXSQ", "project in (\"ACME\", \"OLD\")"}) {
    r = call(t, "GET", searchPath(unknown));
    EXPECT_EQ(r.status, "400") << unknown;
    EXPECT_NE(jq(r, ".errorMessages[0]").find("does not exist for the field 'project'"),
              std::string::npos)
        << unknown;
  }
}

namespace {

// The knobs of the ways a proxy or the tracker misbehaves: paging that ignores
// startAt or lies about the total, search answers without the labels asked for, an account
// that lost its Browse permission, a 2xx with a body that is not the tracker's; each set by the
// script or later by POST /standin/knobs, and lifted the same way.
TEST_F(PeersTest, TrackerStandinKnobs) {
  TrackerStandin t(dir_.path() + "/srv",
                   R"({"existing": [{"labels": ["x"]}, {"labels": ["x"]}, {"labels": ["x"]}],)"
                   R"( "ignore_start_at": true, "queue": [)"
                   R"({"on": "POST .*/bulk", "status": 201, "act": true,)"
                   R"( "body": "<html>Created</html>", "knobs": {"report_total": 7}}]})",
                   "STANDIN_TOKEN=t0ken");
  ASSERT_FALSE(t.port().empty());
  const auto knobs = [&](const std::string& set) { return call(t, "POST", "/standin/knobs", set); };
  const std::string page2 = searchPath("labels = x", "&fields=labels&maxResults=2&startAt=2");

  // startAt ignored: the first page again, said to start at 0; "echo": said to start where asked.
  Reply r = call(t, "GET", page2);
  EXPECT_EQ(jq(r, "[.startAt, .total, [.issues[].key]]"), R"([0,3,["ORVEXSQ-1","ORVEXSQ-2"]])");
  EXPECT_EQ(knobs(R"({"ignore_start_at": "echo", "report_total": 1000000})").status, "204");
  r = call(t, "GET", page2);
  EXPECT_EQ(jq(r, "[.startAt, .total, [.issues[].key]]"),
            R"([2,1000000,["ORVEXSQ-1","ORVEXSQ-2"]])");
  call(t, "POST", "/rest/api/2/issue/ORVEXSQ-1/comment", R"({"body":"one"})");
  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1/comment?startAt=1");
  EXPECT_EQ(jq(r, "[.startAt, .total, [.comments[].body]]"), R"([1,1000000,["one"]])");

  EXPECT_EQ(knobs(R"({"ignore_start_at": false, "report_total": null,)"
                  R"( "search_without_labels": true})")
                .status,
            "204");
  r = call(t, "GET", page2);
  EXPECT_EQ(jq(r, "[.startAt, .total, [.issues[] | .key, (.fields | has(\"labels\"))]]"),
            R"([2,3,["ORVEXSQ-3",false]])");

  // A 201 whose body is a page, having created; its entry's knobs hold from then on.
  EXPECT_EQ(jq(call(t, "GET", page2), ".total"), "3");
  r = call(t, "POST", "/rest/api/2/issue/bulk", bulk({R"(["y"])"}));
  EXPECT_EQ(r.status + " " + r.body, "201 <html>Created</html>");
  EXPECT_EQ(jq(call(t, "GET", "/rest/api/2/issue/ORVEXSQ-4"), ".fields.labels"), R"(["y"])");
  EXPECT_EQ(jq(call(t, "GET", page2), ".total"), "7");

  // Browse lost: the project and every issue 404, a search in the project 400, no creation.
  r = call(t, "GET", "/rest/api/2/project/ORVEXSQ");
  EXPECT_EQ(r.status + " " + jq(r, "[.key, .issueTypes[0].name]"), R"(200 ["ORVEXSQ","Bug"])");
  EXPECT_EQ(knobs(R"({"search_without_labels": false, "browse_lost": true})").status, "204");
  r = call(t, "GET", "/rest/api/2/project/ORVEXSQ");
  EXPECT_EQ(r.status + " " + jq(r, ".errorMessages"),
            R"(404 ["No project could be found with key 'ORVEXSQ'."])");
  r = call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1/comment");
  EXPECT_EQ(r.status + " " + jq(r, ".errorMessages"), R"(404 ["Issue Does Not Exist"])");
  r = call(t, "GET", searchPath("project = ORVEXSQ AND labels = x"));
  EXPECT_EQ(r.status + " " + jq(r, ".errorMessages"),
            R"(400 ["The value 'ORVEXSQ' does not exist for the field 'project'."])");
  r = call(t, "POST", "/rest/api/2/issue/bulk", bulk({R"(["y"])"}));
  EXPECT_EQ(r.status + " " + jq(r, ".errors[0].elementErrors.errors.project"),
            R"(400 "valid project is required")");
  EXPECT_EQ(knobs(R"({"browse_lost": false})").status, "204");
  EXPECT_EQ(call(t, "GET", "/rest/api/2/issue/ORVEXSQ-1").status, "200");

  // Knobs it does not know, or values they do not take, are refused.
  EXPECT_EQ(knobs(R"({"browse": false})").status, "400");
  EXPECT_EQ(knobs(R"({"report_total": -1})").status, "400");
}

}  // namespace
