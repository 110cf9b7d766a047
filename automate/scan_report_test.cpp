// Tests of the report of several jobs put into the plain scan's order, on reports and analysis
// files written as Cppcheck 2.10 writes them. (The real Cppcheck's reports of several jobs are
// held against its plain scan in scan_cache_test.cpp.)
#include "scan_report.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// The cases compare whole reports byte for byte, so this text and kTail also pin that
// canonicalReport passes the report's head and tail through unchanged.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results version=\"2\">\n"
    "    <cppcheck version=\"2.10\"/>\n    <errors>\n";
const std::string kTail = "    </errors>\n</results>\n";

// An error as Cppcheck writes it: `where` is "FILE:LINE" (none: no location), `symbol` empty for
// none, `file0` empty for none (the report of several jobs leaves symbols out).
std::string error(const std::string& id, const std::string& msg, const std::string& where,
                  const std::string& file0, const std::string& symbol = "") {
  std::string text = "        <error id=\"" + id + "\" severity=\"error\" msg=\"" + msg +
                     "\" verbose=\"" + msg + "\"" +
                     (file0.empty() ? "" : " file0=\"" + file0 + "\"");
  // Without a location the element closes itself, and a symbol passed along with it is not
  // written.
  if (where.empty()) return text + "/>\n";
  const std::size_t colon = where.rfind(':');
  text += ">\n            <location file=\"" + where.substr(0, colon) + "\" line=\"" +
          where.substr(colon + 1) + "\" column=\"3\"/>\n";
  if (!symbol.empty()) text += "            <symbol>" + symbol + "</symbol>\n";
  return text + "        </error>\n";
}

// The text of one analysis file: the errors in the order the check found them, then the FileInfo
// blocks that the whole-program checks read. Either part may be empty.
std::string analysis(const std::string& errors, const std::string& fileInfo = "") {
  return "<?xml version=\"1.0\"?>\n<analyzerinfo hash=\"123\">\n" + errors + fileInfo +
         "</analyzerinfo>\n";
}

// A source whose check ran to its end. Its time stays 0 and its preprocessing report empty, which
// means that the preprocessing was not asked.
SourceAnalysis source(const std::string& path, const std::string& errors,
                      const std::string& fileInfo = "") {
  return SourceAnalysis{path, true, analysis(errors, fileInfo), 0, ""};
}

// A source whose check left no analysis file. An error located in such a source can still be
// placed, by its path.
SourceAnalysis stopped(const std::string& path) { return SourceAnalysis{path, false, "", 0, ""}; }

// `s` with the report of its preprocessing alone.
SourceAnalysis preprocessed(SourceAnalysis s, const std::string& errors) {
  // Even with no errors this is a whole report, not an empty string, so a preprocessing that found
  // nothing differs from one that was not asked. `s` is a copy, so the source passed in keeps its
  // own value.
  s.preprocessed = kHead + errors + kTail;
  return s;
}

// The shared header's defect as source A and source B report it.
const std::string kHeaderA =
    error("arrayIndexOutOfBounds", "Array", "teskal/h.h:3", "teskal/a.cpp", "a");
// The same location, severity and message as kHeaderA, with another file0: the two count as one
// error, and the earlier source's copy is the one to be written.
const std::string kHeaderB =
    error("arrayIndexOutOfBounds", "Array", "teskal/h.h:3", "teskal/b.cpp", "a");
// What the jobs send when B finishes before A: B as file0 and no symbol. The expected report has
// kHeaderA in its place, so the text must come from the analysis and not from the report.
const std::string kHeaderSent =
    error("arrayIndexOutOfBounds", "Array", "teskal/h.h:3", "teskal/b.cpp");
const std::string kA5 = error("nullPointer", "Null p", "teskal/a.cpp:5", "teskal/a.cpp", "p");
// The "Sent" forms lack the symbol, as errors that came through a job do. Those without such a
// twin, such as kB2, have the same text in the analysis and in the report.
const std::string kA5Sent = error("nullPointer", "Null p", "teskal/a.cpp:5", "teskal/a.cpp");
const std::string kA7 = error("uninitvar", "Uninit v", "teskal/a.cpp:7", "teskal/a.cpp", "v");
const std::string kB2 = error("memleak", "Leak", "teskal/b.cpp:2", "teskal/b.cpp");
// No source's analysis in these tests holds this error, and its file is no source of the cases
// either: it has to be known as a whole-program finding by other means than its place.
const std::string kCtu = error("ctunullpointer", "Null q", "teskal/r.cpp:3", "");
const std::string kUnusedZ = error("unusedFunction", "Unused z", "teskal/b.cpp:9", "", "z");
const std::string kUnusedA = error("unusedFunction", "Unused a", "teskal/b.cpp:10", "", "a");
const std::string kStray = error("syntaxError", "Unhandled", "teskal/c.cpp:1", "");
// A location in a header names no source, so a stopped source cannot claim this error by its path,
// unlike kStray.
const std::string kStrayHeader = error("syntaxError", "Unhandled", "teskal/s.h:1", "");
const std::string kUnmatchedB = error("unmatchedSuppression", "Unmatched: x", "teskal/b.cpp:4", "");
const std::string kUnmatchedA = error("unmatchedSuppression", "Unmatched: y", "teskal/a.cpp:1", "");
const std::string kUnmatchedAll = error("unmatchedSuppression", "Unmatched: z", "", "");
const std::string kBadComment =
    error("preprocessorErrorDirective", "Bad suppression", "teskal/w.h:3", "");

TEST(CanonicalReportTest, PutsTheReportOfSeveralJobsInThePlainScansOrder) {
  // A's analysis holds kA7, which no report below except the twice-listed case contains: that is
  // how a suppressed error looks, and it must not be added to the output. In the first case B2,
  // the header's error and A5 arrive in that order and leave as header (A's copy), A5, B2.
  const std::vector<SourceAnalysis> ab = {source("teskal/a.cpp", kHeaderA + kA5 + kA7),
                                          source("teskal/b.cpp", kHeaderB + kB2)};
  const struct {
    std::string what;
    std::vector<SourceAnalysis> sources;
    std::string report, plain;
  } cases[] = {
      {"each source's errors in its order, in source order, with their symbols; the header's "
       "defect owned by the first source that reports it; a suppressed one (A:7) left out",
       ab, kB2 + kHeaderSent + kA5Sent, kHeaderA + kA5 + kB2},
      {"the whole-program findings after them, in their order; unused functions after those, by "
       "file and line",
       ab, kUnusedA + kUnusedZ + kB2 + kCtu + kA5Sent, kA5 + kB2 + kCtu + kUnusedZ + kUnusedA},
      {"a check stopped before its analysis: its error in its place",
       {source("teskal/a.cpp", kA5), stopped("teskal/c.cpp"), source("teskal/b.cpp", kB2)},
       kB2 + kStray + kA5Sent,
       kA5 + kStray + kB2},
      {"what a header's preprocessing reports: owned by the first source whose preprocessing "
       "reports it, ahead of its analysis's errors; a stopped source's own error from its "
       "preprocessing, once",
       {preprocessed(source("teskal/a.cpp", kA5), ""),
        preprocessed(source("teskal/b.cpp", kB2), kBadComment),
        preprocessed(stopped("teskal/c.cpp"), kBadComment + kStray)},
       kStray + kB2 + kBadComment + kA5Sent,
       kA5 + kBadComment + kB2 + kStray},
      {"unmatched suppressions: each source's in source order, then the rest", ab,
       kUnmatchedB + kA5Sent + kUnmatchedAll + kUnmatchedA,
       kA5 + kUnmatchedA + kUnmatchedB + kUnmatchedAll},
      {"a source a database lists twice: each entry's analysis in its place",
       {source("teskal/a.cpp", kA5), source("teskal/b.cpp", kB2), source("teskal/a.cpp", kA7)},
       kA7 + kB2 + kA5Sent,
       kA5 + kB2 + kA7},
      {"no errors", ab, "", ""},
  };
  for (const auto& c : cases) {
    JobsReport report;
    std::string why, out;
    // An unread report would leave nothing to compare, so the test stops here instead of going on
    // with the other checks.
    ASSERT_TRUE(readJobsReport(kHead + c.report + kTail, &report, &why)) << c.what << ": " << why;
    ASSERT_TRUE(canonicalReport(report, c.sources, &out, &why)) << c.what << ": " << why;
    EXPECT_EQ(out, kHead + c.plain + kTail) << c.what;
  }
}

// The refusals: errors that canonicalReport cannot place, or would place twice, and texts that
// readJobsReport does not take for a report. The reason given is checked along with the result.
TEST(CanonicalReportTest, SaysWhatCannotBePlaced) {
  const struct {
    std::string what, report;
    std::vector<SourceAnalysis> sources;
    std::string says;
  } cases[] = {
      {"a header's error that stopped the checks of the sources that include it",
       kHead + kStrayHeader + kTail,
       {stopped("teskal/a.cpp"), stopped("teskal/b.cpp")},
       "no analysis file holds its error syntaxError at teskal/s.h:1"},
      {"an error no analysis holds, of a source whose check went on",
       kHead + kStray + kTail,
       {source("teskal/c.cpp", kA5)},
       "no analysis file holds its error syntaxError at teskal/c.cpp:1"},
      {"an error without a location that nothing else explains",
       kHead + error("missingInclude", "Missing", "", "") + kTail,
       {source("teskal/a.cpp", kA5)},
       "no analysis file holds its error missingInclude at no location"},
      {"one error twice",
       kHead + kA5Sent + kA5Sent + kTail,
       {source("teskal/a.cpp", kA5)},
       "it holds one error twice (nullPointer at teskal/a.cpp:5)"},
  };
  for (const auto& c : cases) {
    JobsReport report;
    std::string why, out;
    ASSERT_TRUE(readJobsReport(c.report, &report, &why)) << c.what << ": " << why;
    EXPECT_FALSE(canonicalReport(report, c.sources, &out, &why)) << c.what;
    // The beginning of the reason is compared, so whatever advice follows it may change without
    // touching these cases.
    EXPECT_EQ(why.substr(0, c.says.size()), c.says) << c.what;
  }
  // What only a preprocessing can place, until it is asked.
  JobsReport report;
  std::string why;
  ASSERT_TRUE(readJobsReport(kHead + kBadComment + kA5Sent + kTail, &report, &why)) << why;
  // kA5Sent is found in A's analysis despite its missing symbol, so the header's bad comment is
  // the one error left over. Once A's preprocessing report holds that comment, nothing is left.
  const std::vector<JobsReport::Error> unplaced =
      unplacedErrors(report, {source("teskal/a.cpp", kA5)});
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(unplaced.size(), 1u);
  EXPECT_EQ(unplaced[0].text, kBadComment);
  EXPECT_TRUE(
      unplacedErrors(report, {preprocessed(source("teskal/a.cpp", kA5), kBadComment)}).empty());

  const struct {
    std::string what, report, says;
  } unread[] = {
      {"a cut report", kHead + kA5Sent.substr(0, 50), "an error is cut short"},
      {"no closing", kHead + kA5Sent, "it is cut short"},
      {"text among the errors", kHead + kA5Sent + "cppcheck: internal error\n" + kTail,
       "text stands between its errors"},
      {"no report at all", "report 1\n", "it has no <errors> element"},
  };
  for (const auto& c : unread) {
    JobsReport report;
    std::string why;
    EXPECT_FALSE(readJobsReport(c.report, &report, &why)) << c.what;
    // Here the whole reason is compared, not just its beginning.
    EXPECT_EQ(why, c.says) << c.what;
  }
}

// Sources are given by their FileInfo blocks alone. The expected value is a string with one digit
// per source, in their order: "1100" means that the first two feed the whole-program checks and
// the other two do not.
TEST(CanonicalReportTest, TellsWhichSourcesFeedTheWholeProgramChecks) {
  const auto info = [](const std::string& check, const std::string& body) {
    return "  <FileInfo check=\"" + check + "\">\n" + body + "  </FileInfo>\n";
  };
  // The function `id` uses its argument number `argnr` unsafely: the end of a path.
  const auto use = [&](const std::string& id, const std::string& argnr) {
    return info("Null pointer", "    <unsafe-usage my-id=\"" + id + "\" my-argnr=\"" + argnr +
                                    "\" my-argname=\"p\" "
                                    "file=\"teskal/a.cpp\" line=\"2\" col=\"3\" value=\"0\"/>\n");
  };
  // A call of function `id`. Without `passesOn` the argument is a null pointer, the start of a
  // path; with it the caller hands its own first argument on, a middle link that matters only when
  // a value reaches it and an unsafe use follows. In the "111" case null goes to Y, Y passes it to
  // X and X uses it, so all three sources count.
  const auto call = [&](const std::string& id, const std::string& argnr,
                        const std::string& passesOn = "") {
    return info("ctu", "<function-call call-id=\"" + id + "\" call-funcname=\"f\" call-argnr=\"" +
                           argnr + "\" file=\"teskal/b.cpp\" line=\"2\" col=\"3\"" +
                           (passesOn.empty() ? std::string(" call-argexpr=\"nullptr\"")
                                             : " my-id=\"" + passesOn + "\" my-argnr=\"1\"") +
                           "/>\n");
  };
  // File, line and column are the same for every class built here, so the hash alone tells two
  // definitions of one name apart: S with "1" and "2" marks both sources, S with "1" twice marks
  // neither.
  const auto defines = [&](const std::string& name, const std::string& hash = "1") {
    return info("Class", "<class name=\"" + name +
                             "\" file=\"teskal/x.h\" line=\"1\" col=\"1\" hash=\"" + hash +
                             "\"/>\n");
  };
  const std::string functions =
      info("CheckUnusedFunctions", "    <functiondecl functionName=\"f\" lineNumber=\"2\"/>\n");
  const struct {
    std::string what;
    std::vector<std::string> infos;  // each source's
    bool unusedFunction;
    std::string feeds;
  } cases[] = {
      {"a use, a call that reaches it, a call of another function, nothing",
       {use("X", "1"), call("X", "1"), call("Y", "1"), ""},
       false,
       "1100"},
      {"a call that passes its argument on, and a call of that function",
       {use("X", "1"), call("X", "1", "Y"), call("Y", "1")},
       false,
       "111"},
      {"a call with the argument at another place", {use("X", "1"), call("X", "2")}, false, "00"},
      {"an argument passed on to a use, no value reaching it",
       {use("X", "1"), call("X", "1", "Y")},
       false,
       "00"},
      {"a value passed on to a function with no use",
       {call("Y", "1"), call("Z", "1", "Y")},
       false,
       "00"},
      {"a class defined otherwise in two sources, one defined once",
       {defines("S", "1"), defines("S", "2"), defines("T")},
       false,
       "110"},
      {"a header's class, the same in every source", {defines("S"), defines("S")}, false, "00"},
      {"input of a kind not known here", {info("Something new", "<thing/>\n"), ""}, false, "10"},
      {"functions, without unusedFunction", {functions}, false, "0"},
      {"functions, with unusedFunction", {functions}, true, "1"},
  };
  for (const auto& c : cases) {
    std::vector<SourceAnalysis> sources;
    // The sources get distinct paths by index, so none of them is taken for a source listed twice.
    for (std::size_t i = 0; i < c.infos.size(); ++i)
      sources.push_back(source("teskal/s" + std::to_string(i) + ".cpp", "", c.infos[i]));
    std::string feeds;
    for (const bool f : wholeProgramInputs(sources, c.unusedFunction)) feeds += f ? "1" : "0";
    EXPECT_EQ(feeds, c.feeds) << c.what;
  }

  // The whole-program findings of the second pass in place of the first's.
  const std::string other = error("ctunullpointer", "Null q", "teskal/r.cpp:7", "");
  JobsReport first, second;
  std::string why;
  ASSERT_TRUE(readJobsReport(kHead + kA5Sent + kCtu + kTail, &first, &why)) << why;
  // The second report also holds an ordinary error, kStray. It must not reach the merged report,
  // since only whole-program findings are taken from there.
  ASSERT_TRUE(readJobsReport(kHead + kStray + other + kTail, &second, &why)) << why;
  const std::vector<SourceAnalysis> a = {source("teskal/a.cpp", kA5)};
  EXPECT_TRUE(hasWholeProgramFindings(first, a));
  EXPECT_FALSE(hasWholeProgramFindings(JobsReport{}, a));
  const JobsReport merged = withWholeProgramOf(first, second, a);
  // Two errors: the first report's kA5Sent, kept, and the second report's finding. The first's
  // kCtu and the second's kStray are both gone.
  ASSERT_EQ(merged.errors.size(), 2u);
  EXPECT_EQ(merged.errors[0].text + merged.errors[1].text, kA5Sent + other);
}

TEST(CanonicalReportTest, TellsAWholeProgramFindingACommentSilences) {
  // In s.cpp the check's name stands in a plain comment and the suppression names another check,
  // so a search for the name alone would wrongly count that file as silencing the finding.
  const std::map<std::string, std::string> files = {
      {"teskal/r.cpp", "int r(int *q) {\n  // cppcheck-suppress ctunullpointer\n  return *q;\n}\n"},
      {"teskal/s.cpp", "// cppcheck-suppress nullPointer\nint s;\n// ctunullpointer\n"}};
  // Stands in for reading the checkout; a path outside the map reads as a file that cannot be
  // opened.
  const auto read = [&](const std::string& path, std::string* text) {
    const auto f = files.find(path);
    if (f == files.end()) return false;
    *text = f->second;
    return true;
  };
  const struct {
    std::string what, report;
    bool silenced;
  } cases[] = {
      {"a comment naming its check in the file of its first location", kCtu, true},
      {"comments for other checks only", error("ctunullpointer", "Null q", "teskal/s.cpp:2", ""),
       false},
      {"no whole-program finding", kA5Sent, false},
  };
  for (const auto& c : cases) {
    JobsReport report;
    std::string why;
    ASSERT_TRUE(readJobsReport(kHead + c.report + kTail, &report, &why)) << c.what;
    // For kA5Sent the answer is false because A's analysis holds that error, which makes it no
    // whole-program finding.
    EXPECT_EQ(wholeProgramFindingSilenced(report, {source("teskal/a.cpp", kA5)}, read, &why),
              c.silenced)
        << c.what;
  }
}

// The options are read in their order, so a later --disable= takes back what an earlier --enable=
// brought, also when `all` stands for the names. An empty `refused` means that the jobs can report
// what the plain scan does.
TEST(CanonicalReportTest, KnowsWhatSeveralJobsReportOtherwise) {
  const struct {
    std::vector<std::string> extra;
    std::string refused;  // empty: the plain scan's report
  } cases[] = {
      {{}, ""},
      {{"--enable=style", "--inconclusive"}, ""},
      {{"--enable=information"}, "information"},
      {{"--enable=style,missingInclude"}, "missingInclude"},
      {{"--enable=all"}, "information, missingInclude, unusedFunction"},
      {{"--enable=all", "--disable=information,unusedFunction,missingInclude"}, ""},
      {{"--enable=unusedFunction", "--disable=all"}, ""},
  };
  for (const auto& c : cases) {
    ScanOptions o;
    o.extra = c.extra;
    std::string why;
    EXPECT_EQ(jobsReportAsPlain(o, &why), c.refused.empty()) << c.refused;
    if (!c.refused.empty()) {
      // "SCAN_OPTIONS enables " is 21 characters long, so the comparison covers that phrase and
      // the list of names, and leaves out what the reason says after them.
      EXPECT_EQ(why.substr(0, 21 + c.refused.size()), "SCAN_OPTIONS enables " + c.refused);
    }
  }
}

}  // namespace
