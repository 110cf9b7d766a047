// The exports: open-defects.csv read back as RFC 4180, open-defects.sarif parsed and checked
// against the SARIF 2.1.0 structure and its published schema.
#include "exports.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "dashboard_test_util.h"
#include "text.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads RFC 4180 text strictly: every record ends in CRLF; a field in quotes may hold
// commas, doubled quotes and line ends; a quote anywhere else fails the test.
Records parseCsv(const std::string& text) {
  // One record with one empty field to begin with, so records.back().back() exists for every byte;
  // each branch below keeps it so.
  Records records(1, std::vector<std::string>(1));
  std::size_t i = 0;
  bool fieldStart = true;
  while (i < text.size()) {
    const char c = text[i];
    std::string& field = records.back().back();
    // A quote opens a quoted field only as the field's first byte. In a"b it falls through to the
    // stray-quote branch and fails the test.
    if (fieldStart && c == '"') {
      // No loop condition: the loop ends at the closing quote or, when the text runs out first,
      // with a failure and the records read so far.
      for (++i;; ++i) {
        if (i >= text.size()) {
          ADD_FAILURE() << "unterminated quoted field";
          return records;
        }
        // The pair must be tested before the single quote, or the first half of a doubled one
        // would end the field. The bytes "say ""hi""" read as say "hi": each pair adds one quote,
        // and the last, with no quote after it, closes.
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (text[i] == '"') {
          ++i;
          break;
        } else {
          field += text[i];
        }
      }
      // The index already stands past the closing quote, so the step at the loop's end has to be
      // skipped or the comma or CR that follows would be lost.
      fieldStart = false;
      continue;
    }
    if (c == ',') {
      records.back().emplace_back();
      fieldStart = true;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The argument is a count: a new record of one empty field. After the final CRLF this record
      // stays empty, which the check at the end relies on.
      records.emplace_back(1);
      fieldStart = true;
      ++i;
    } else if (c == '"' || c == '\r' || c == '\n') {
      ADD_FAILURE() << "stray quote or line end at byte " << i;
      return records;
    } else {
      field += c;
      fieldStart = false;
    }
    ++i;
  }
  // Text that ends in CRLF leaves just the empty record opened after it, which is then dropped.
  // Text cut off inside its last line leaves a record with content here and fails.
  EXPECT_EQ(records.back(), std::vector<std::string>(1)) << "the last record has no CRLF";
  records.pop_back();
  return records;
}

// Each test gets its own run of the dashboard and then reads the files that the run left. A failed
// assertion in SetUp keeps the test body from running, so a broken run shows up as its own stderr
// text and not as missing exports.
class ExportsTest : public TempDirTest {
 protected:
  void SetUp() override {
    makeFourDaysWithDecisions();
    ASSERT_EQ(runDashboard("JIRA_BASE_URL=https://jira.orvex.test").status, 0)
        << slurp("stderr.txt");
  }
};

// The whole table is compared, order included: latest first-seen date first, and here records of
// one date stand by file and then line (socket.cpp 10 before 48). The accented name is split into
// two literals because a hex escape takes in each hex digit after it, and the next letter, e, is
// one.
TEST_F(ExportsTest, CsvHasOneRecordPerOpenDefectWithTheTextDecoded) {
  const Records records = parseCsv(slurp("open-defects.csv"));
  // The author basis: A and B (first seen on the baseline) have their file's last author. Each
  // ticket's status as last read (ORVEX-1 never read), and H's triage: H is found, and listed.
  const Records want = {
      {"file", "line", "severity", "checker", "message", "author", "mail", "account", "first seen",
       "ticket", "author basis", "ticket status", "triage"},
      {"teskal/lib/parse.c", "77", "error", "memleak", "Memory leak: node", "Ann", "ann@orvex.test",
       "", "2024-03-05", "", "new", "", ""},
      {"teskal/src/net/dns.cpp", "21", "warning", "nullPointer",
       "Possible null pointer dereference: r",
       "Ren\xc3\xa9"
       "e Lef\xc3\xa8vre",
       "renee@orvex.test", "rlefevre", "2024-03-05", "ORVEX-5", "new", "Done", ""},
      {"teskal/main.cpp", "12", "style", "unusedVariable", "Unused variable: tmp", "Ann",
       "ann@orvex.test", "ann", "2024-03-04", "ORVEX-3", "new", "In Progress", ""},
      {"teskal/src/we\"ird 'name'.cpp", "5", "error", "nullPointer",
       "<script>alert(\"x\")</script> &amp; <b>bold</b>", "Tom \"TJ\" & Co", "tj@orvex.test", "tj",
       "2024-03-04", "ORVEX-4", "new", "Done", "Won't Fix"},
      {"teskal/src/ui/window.cpp", "99", "error", "uninitvar", "Uninitialized variable: h", "Bo",
       "ann@orvex.test", "bo", "2024-03-02", "ORVEX-1", "new", "", ""},
      {"teskal/src/net/socket.cpp", "10", "error", "nullPointer", "Null pointer dereference: p",
       "Ann", "ann@orvex.test", "ann", "2024-03-01", "", "baseline", "", ""},
      {"teskal/src/net/socket.cpp", "48", "error", "memleak", "Memory leak: buffer", "Ann",
       "ann@orvex.test", "ann", "2024-03-01", "", "baseline", "", ""},
  };
  // Equality of the whole list also fails on an extra record, such as a defect that is already
  // fixed, or on a changed header.
  EXPECT_EQ(records, want);
}

TEST(Csv, QuotesWhatRfc4180NeedsAndDefusesFormulas) {
  // Input and expected field. A comma, a quote or a line end brings quotes around the field; a
  // leading =, +, - or @ gets an apostrophe, while the = inside a=b does not. HYPERLINK needs
  // both, and the apostrophe goes inside the quotes. A byte that is not UTF-8 becomes U+FFFD, the
  // three bytes ef bf bd.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-x", "'-x"},
      {"@sum", "'@sum"},
      {"a=b", "a=b"},
      {"Latin-1 \xe9t\xe9", "Latin-1 \xef\xbf\xbdt\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    // A fresh string for each case, since appendCsvField adds to what the string holds.
    std::string field;
    appendCsvField(&field, in);
    EXPECT_EQ(field, out) << in;
  }
}

TEST_F(ExportsTest, SarifHasTheStructureOf210AndOneResultPerOpenDefect) {
  // Both parse and at() throw on bad input or a missing key, which googletest reports as a failure
  // of this test.
  const nlohmann::json log = nlohmann::json::parse(slurp("open-defects.sarif"));
  ASSERT_TRUE(log.is_object());
  EXPECT_EQ(log.at("version"), "2.1.0");
  ASSERT_TRUE(log.at("runs").is_array());
  ASSERT_EQ(log["runs"].size(), 1u);
  const nlohmann::json& run = log["runs"][0];
  const nlohmann::json& driver = run.at("tool").at("driver");
  EXPECT_EQ(driver.at("name"), "Cppcheck");
  EXPECT_EQ(driver.at("version"), "2.10");

  std::vector<std::string> rules;
  for (const auto& rule : driver.at("rules")) rules.push_back(rule.at("id").get<std::string>());
  // The ids are sorted and each stands once, although nullPointer belongs to three of the open
  // defects and memleak to two.
  EXPECT_EQ(rules,
            (std::vector<std::string>{"memleak", "nullPointer", "uninitvar", "unusedVariable"}));
  const nlohmann::json& vcs = run.at("versionControlProvenance").at(0);
  EXPECT_EQ(vcs.at("repositoryUri"), "https://git.orvex.example/orvex/teskal");
  EXPECT_EQ(vcs.at("revisionId"), "4444444444444444444444444444444444444444");
  EXPECT_EQ(vcs.at("revisionTag"), "v1.2");

  const nlohmann::json& results = run.at("results");
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), 7u);
  std::set<std::string> identities;
  const std::set<std::string> levels = {"none", "note", "warning", "error"};
  for (const auto& r : results) {
    SCOPED_TRACE(r.dump());
    ASSERT_TRUE(r.at("ruleId").is_string());
    ASSERT_TRUE(r.at("ruleIndex").is_number_integer());
    // The index and the id of a result must name the same rule; rules.at throws when the index is
    // out of range.
    EXPECT_EQ(rules.at(r["ruleIndex"].get<std::size_t>()), r["ruleId"]);
    EXPECT_EQ(levels.count(r.at("level").get<std::string>()), 1u);
    EXPECT_TRUE(r.at("message").at("text").is_string());
    const nlohmann::json& location = r.at("locations").at(0).at("physicalLocation");
    const std::string uri = location.at("artifactLocation").at("uri");
    EXPECT_EQ(uri.find("teskal/"), std::string::npos) << "the checkout's name is no part of it";
    EXPECT_TRUE(location.at("region").at("startLine").is_number_integer());
    EXPECT_GE(location["region"]["startLine"].get<int>(), 1);
    // A set would swallow a repeated fingerprint. With seven results counted above and seven ids
    // expected below, a repeat leaves the set too small and fails.
    identities.insert(r.at("partialFingerprints").at("teskalIdentity/v1").get<std::string>());
  }
  EXPECT_EQ(identities,
            (std::set<std::string>{"a000000000000000", "b000000000000000", "e000000000000000",
                                   "f000000000000000", "h000000000000000", "i000000000000000",
                                   "j000000000000000"}));

  // The hostile one: text as written, the path a valid relative reference.
  const nlohmann::json& h = results[3];
  EXPECT_EQ(h["message"]["text"], "<script>alert(\"x\")</script> &amp; <b>bold</b>");
  const nlohmann::json& where = h["locations"][0]["physicalLocation"];
  // Percent-encoded as a URI needs it: the quote as %22, the space as %20, the apostrophe as %27.
  // The slash stays as the separator.
  EXPECT_EQ(where["artifactLocation"]["uri"], "src/we%22ird%20%27name%27.cpp");
  EXPECT_EQ(where["region"], (nlohmann::json{{"startLine", 5}, {"startColumn", 9}}));
  EXPECT_EQ(h["properties"]["cwe"], "476");
  EXPECT_EQ(h["properties"]["ticket"], "ORVEX-4");
  EXPECT_EQ(h["properties"]["author"], "Tom \"TJ\" & Co");
  EXPECT_EQ(h["properties"]["authorMail"], "tj@orvex.test");
  EXPECT_EQ(h["properties"]["authorBasis"], "new");
  // Triaged: a person's decision in the tracker, accepted outside the source.
  EXPECT_EQ(h["suppressions"],
            nlohmann::json::parse(R"([{"kind": "external", "status": )"
                                  R"("accepted", "justification": "Won't Fix"}])"));
  EXPECT_EQ(h["properties"]["ticketStatus"], "Done");
  // Compares addresses, so r has to stay a reference into the same array as h. With a copy, no
  // address would match and h itself would be expected to have no suppression.
  for (const auto& r : results)
    if (&r != &h) EXPECT_FALSE(r.contains("suppressions")) << r.dump();
  // A, of the baseline: its file's last author, marked.
  EXPECT_EQ(results[5]["partialFingerprints"]["teskalIdentity/v1"], "a000000000000000");
  EXPECT_EQ(results[5]["properties"]["author"], "Ann");
  EXPECT_EQ(results[5]["properties"]["authorBasis"], "baseline");
  // Results come in the order of the CSV records: 1 is the warning in dns.cpp, 2 the style defect
  // in main.cpp, whose level becomes note.
  EXPECT_EQ(results[1]["level"], "warning");
  EXPECT_EQ(results[2]["level"], "note");
}

TEST_F(ExportsTest, SarifPassesThePublishedSchema) {
  // A log missing what the schema requires must fail, so that a pass means something.
  spit("broken.sarif",
       R"({"version":"2.1.0","runs":[{"tool":{"driver":{}},"results":[{"ruleId":"x"}]}]})");
  // The directory macro is a string literal joined to the file name at compile time; the result is
  // quoted for the shell, and the space at the end separates the log's name.
  const std::string check = "node " + shellQuote(DASHBOARD_TEST_DIR "/check-sarif.js") + " ";
  const RunResult bad = run(check + "broken.sarif 2>&1");
  // The messages are checked besides the status, because a script that breaks for another reason
  // can end with 1 too. The two expected texts match the two gaps in broken.sarif: a driver
  // without a name and a result without a message.
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("should have required property 'name'"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("should have required property 'message'"), std::string::npos);

  const RunResult good = run(check + "open-defects.sarif 2>&1");
  EXPECT_EQ(good.status, 0) << good.out;
}

}  // namespace
