// Bodies are judged, and issues fingerprinted, exactly as the earlier jq-based sender did:
// jira_created.tsv and outbox/ files of an existing installation stay valid. jq is the
// reference here, run on the same bodies.
#include "payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

// The earlier sender's check and defect ID, verbatim.
const char kJqDefs[] = R"(def defect_id:
  ((.fields.description // "") | tostring
   | (capture("\\|\\|ID\\|\\|(?<id>[^|\\n]+)\\|") | .id) // "");)";

std::string jqCheck(const std::string& file) {
  return run("jq -s -r " +
             shellQuote(std::string(kJqDefs) +
                        R"( if length == 1 and (.[0] | type) == "object" and)"
                        R"( (.[0].issueUpdates | type) == "array")"
                        R"( then .[0].issueUpdates)"
                        R"( | if all(.[]; (defect_id) != "") then length else "no-id" end)"
                        R"( else "bad" end)") +
             " " + shellQuote(file) + " 2>/dev/null")
      .out;
}

class PayloadTest : public TempDirTest {};

TEST_F(PayloadTest, BodiesAreJudgedAsBefore) {
  const char* const bodies[] = {
      "{\"issueUpdates\":[]}",
      R"({"issueUpdates":[{"fields":{"description":" ||ID||42| "}},{"fields":{"description":5}}]})",
      R"({"issueUpdates":[{"fields":{"description":"|||ID||| ||ID||7|x"}}]})",
      R"({"issueUpdates":[{"fields":{"description":"||ID||a\nb| ||ID||c|"}}]})",
      R"({"issueUpdates":[{"fields":{"description":{"row":"||ID||9|"}}}]})",
      R"({"issueUpdates":[{"fields":{"description":"no row"}}]})",
      R"({"issueUpdates":[{"fields":{}}]})",
      R"({"issueUpdates":[null]})",
      R"({"issueUpdates":[5]})",
      R"({"issueUpdates":[{"fields":"x"}]})",
      R"({"issueUpdates":{}})",
      R"([{"issueUpdates":[]}])",
      R"({"issueUpdates":[]} {"issueUpdates":[]})",
      R"({"issueUpdates":[{"a":1},]})",
      "",
      " ",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    spit("body.json", body);
    std::vector<Issue> issues;
    const BodyCheck check = readBody(body, &issues);
    std::string verdict = check == BodyCheck::kBad    ? "bad"
                          : check == BodyCheck::kNoId ? "no-id"
                                                      : std::to_string(issues.size());
    std::string reference = jqCheck("body.json");
    if (reference.empty()) reference = "bad\n";  // jq failed: the body was refused as bad
    EXPECT_EQ(verdict + "\n", reference);
    if (check == BodyCheck::kOk && !issues.empty()) {
      const std::string ids =
          run("jq -r " + shellQuote(std::string(kJqDefs) + " .issueUpdates[] | defect_id") +
              " body.json")
              .out;
      EXPECT_EQ(issues[0].id + "\n", ids);
    }
  }
}

TEST_F(PayloadTest, IssuesKeepTheirFingerprintsFromBefore) {
  // Key order, escapes, DEL, characters beyond ASCII, bytes that are not UTF-8, numbers.
  spit("jj.txt",
       "{\"issueUpdates\":[\n"
       "{\"update\":{},\"fields\":{\"summary\":\"Cppcheck Scan Report:05-03-2024\","
       "\"description\":\" ||ID||050320241| \\n ||Author||Ren\xc3\xa9"
       "e \\\"R\\\" L\\u00e8"
       "fevre\\t\x7f\\u0001 \\/ | \",\"issuetype\":{\"name\":\"Bug\"},\"assignee\":{\"name\":"
       "\"rlefevre\"}}},\n"
       "{\"fields\":{\"description\":\" ||ID||050320242| Lat\xe9n1 \xc3 \xe2\x82\","
       "\"b\":[1,1.0,-2.5,0.1,1e-5,1e15,1e16,12e15,1.5e300,123456789012345678901,true,null]}}\n"
       "]}");
  std::string text;
  ASSERT_TRUE(readFile("jj.txt", &text));
  std::vector<Issue> issues;
  ASSERT_EQ(readBody(text, &issues), BodyCheck::kOk);
  ASSERT_EQ(issues.size(), 2u);
  const std::string compact = run("jq -c '.issueUpdates[]' jj.txt").out;
  EXPECT_EQ(issues[0].text + "\n" + issues[1].text + "\n", compact);
  const std::string sums =
      run("jq -c '.issueUpdates[]' jj.txt | while IFS= read -r l; do printf '%s\\n' \"$l\" | "
          "sha1sum | cut -c1-40; done")
          .out;
  EXPECT_EQ(issues[0].fingerprint + "\n" + issues[1].fingerprint + "\n", sums);
  EXPECT_EQ(issues[0].id, "050320241");

  // Sent and kept with the sender's labels; read back from a body of our own (an outbox file)
  // they are the same issues, with their identities.
  issues[0].identity = "0123456789abcdef";
  spit("outbox.json", bulkBody(issues));
  EXPECT_EQ(run("jq -c '[.issueUpdates[].fields.labels]' outbox.json").out,
            "[[\"teskal-defect\",\"teskal-defect-0123456789abcdef\"],[\"teskal-defect\"]]\n");
  std::vector<Issue> again;
  ASSERT_EQ(readBody(slurp("outbox.json"), &again), BodyCheck::kOk);
  EXPECT_EQ(again[0].fingerprint, issues[0].fingerprint);
  EXPECT_EQ(again[1].fingerprint, issues[1].fingerprint);
  EXPECT_EQ(again[0].identity, "0123456789abcdef");
  EXPECT_EQ(again[1].identity, "");

  // Labels of someone else's stay where they are.
  const std::string element = R"({"fields":{"description":" ||ID||1| ","labels":["team-a"]}})";
  std::vector<Issue> own;
  ASSERT_EQ(readBody("{\"issueUpdates\":[" + element + "]}", &own), BodyCheck::kOk);
  own[0].identity = "ab";
  EXPECT_EQ(labeledText(own[0]),
            R"({"fields":{"description":" ||ID||1| ","labels":["team-a","teskal-defect",)"
            R"("teskal-defect-ab"]}})");
  std::vector<Issue> back;
  ASSERT_EQ(readBody(bulkBody(own), &back), BodyCheck::kOk);
  EXPECT_EQ(back[0].text, element);
  EXPECT_EQ(back[0].identity, "ab");
}

}  // namespace

// Issues from the real issuebatch with the team's project and labels: sent with the pipeline's
// labels after the team's, and read back from such a body (an outbox file) as the same issue,
// with its identity and its project.
TEST_F(PayloadTest, TheTeamsLabelsTravelBesideThePipelinesOwn) {
  spit("results.xml",
       R"(<error file="teskal/src/a.cpp" line="3" id="nullPointer" severity="error" msg="m" )"
       R"(scan_date="05-03-2024"  mrdate="01-03-2024"  author="A"  mail="a@x"  username="a" />)"
       "\n");
  const struct {
    std::string settings;
    std::string identity;
    std::string project;
    std::string sent;  // the labels as they go out
  } cases[] = {
      {"", "", "ORVEXSQ", R"(["teskal-defect"])"},
      {"", "0123456789abcdef", "ORVEXSQ", R"(["teskal-defect","teskal-defect-0123456789abcdef"])"},
      {"JIRA_PROJECT_KEY=ACME JIRA_LABELS=static-analysis,team-core ", "0123456789abcdef", "ACME",
       R"(["static-analysis","team-core","teskal-defect","teskal-defect-0123456789abcdef"])"},
      {"JIRA_LABELS=teskal-defects ", "", "ORVEXSQ", R"(["teskal-defects","teskal-defect"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + c.identity);
    ASSERT_EQ(
        run(c.settings + shellQuote(ISSUEBATCH_BIN) + " && " + shellQuote(BATCHTRIM_BIN)).status,
        0);
    std::vector<Issue> issues;
    ASSERT_EQ(readBody(slurp("jj.txt"), &issues), BodyCheck::kOk);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].project, c.project);
    issues[0].identity = c.identity;
    spit("outbox.json", bulkBody(issues));
    EXPECT_EQ(run("jq -c '.issueUpdates[0].fields.labels' outbox.json").out, c.sent + "\n");
    std::vector<Issue> back;
    ASSERT_EQ(readBody(slurp("outbox.json"), &back), BodyCheck::kOk);
    EXPECT_EQ(back[0].text, issues[0].text);
    EXPECT_EQ(back[0].fingerprint, issues[0].fingerprint);
    EXPECT_EQ(back[0].identity, c.identity);
    EXPECT_EQ(back[0].project, c.project);
  }
}
