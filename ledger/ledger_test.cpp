// The ledger against real files: identities as documented, the snapshot put back byte for
// byte, the pairing file read strictly, and whole days with the real comparison scripts over
// reports in Cppcheck's format and a checkout in git.
#include "ledger.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "carry.h"
#include "close.h"
#include "database.h"
#include "file_io.h"
#include "identity.h"
#include "journal.h"
#include "kept.h"
#include "pairing.h"
#include "status_file.h"
#include "testing/test_util.h"

namespace {

using sqlite::Database;
using sqlite::Statement;

// ---- identities -------------------------------------------------------------------------------

TEST(Identity, IsTheDocumentedHash) {
  ScopedTempDir dir;
  // The input as ARCHITECTURE.md gives it, hashed by another program.
  std::string input = "src/a b.cpp";
  for (const char* part :
       {"nullPointer", "Null pointer dereference: &apos;p&apos;", "return *p;", "0"})
    input += std::string(1, '\0') + part;
  spit("input", input);
  const std::string expected = run("sha256sum input | cut -c1-16").out;
  EXPECT_EQ(deriveIdentity("teskal/src/a b.cpp", "nullPointer",
                           "Null pointer dereference: &apos;p&apos;", "return *p;", 0) +
                "\n",
            expected);
  // Only the checkout's own prefix comes off the path.
  EXPECT_EQ(deriveIdentity("src/a b.cpp", "nullPointer", "Null pointer dereference: &apos;p&apos;",
                           "return *p;", 0),
            deriveIdentity("teskal/src/a b.cpp", "nullPointer",
                           "Null pointer dereference: &apos;p&apos;", "return *p;", 0));
  EXPECT_NE(deriveIdentity("other/src/a.cpp", "x", "m", "c", 0),
            deriveIdentity("teskal/src/a.cpp", "x", "m", "c", 0));
}

TEST(Identity, CodeIsTrimmedAndItsInnerWhiteSpaceCollapsed) {
  const struct {
    const char* line;
    const char* code;
  } cases[] = {
      {"  return  *p;\r", "return *p;"},
      {"\tif (a)\t\t{ b(); }  ", "if (a) { b(); }"},
      {"   ", ""},
      {"", ""},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeCode(c.line), c.code) << c.line;
}

TEST(Identity, TwinsTakeTheNextOrdinalAndCarriedOnesComeFirst) {
  const std::string twin0 = deriveIdentity("teskal/a.cpp", "id", "m", "f();", 0);
  const std::string twin1 = deriveIdentity("teskal/a.cpp", "id", "m", "f();", 1);
  const std::string twin2 = deriveIdentity("teskal/a.cpp", "id", "m", "f();", 2);
  IdentitySet today;
  // Yesterday's twin 0 is carried: the first sighting of another such defect is twin 1.
  EXPECT_TRUE(today.carry(twin0));
  EXPECT_FALSE(today.carry(twin0));
  EXPECT_EQ(today.derive("teskal/a.cpp", "id", "m", "f();"), twin1);
  EXPECT_EQ(today.derive("teskal/a.cpp", "id", "m", "f();"), twin2);
  EXPECT_EQ(today.derive("teskal/b.cpp", "id", "m", "f();"),
            deriveIdentity("teskal/b.cpp", "id", "m", "f();", 0));
}

// The table the comparison scripts' key is tested against too (compare/test/index.test.js):
// both read a message's line references alike.
TEST(Identity, LineReferencesAreNoPartOfTheKey) {
  std::string table;
  std::string err;
  ASSERT_TRUE(readFile(SOURCE_DIR "/compare/test/fixtures/line-references.tsv", &table, &err))
      << err;
  int rows = 0;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string message = line.substr(0, tab), key = line.substr(tab + 1);
    EXPECT_EQ(messageKey(message), key) << message;
    EXPECT_EQ(hasLineReference(message), key != message) << message;
    // The identity hashes the key; the earlier one the message as written.
    EXPECT_EQ(deriveIdentity("teskal/a.cpp", "id", message, "f();", 1),
              earlierIdentity("teskal/a.cpp", "id", key, "f();", 1))
        << message;
    EXPECT_EQ(deriveIdentity("teskal/a.cpp", "id", message, "f();", 1) ==
                  earlierIdentity("teskal/a.cpp", "id", message, "f();", 1),
              key == message)
        << message;
    ++rows;
  }
  EXPECT_GE(rows, 10);
}

// A defect first seen by a version that hashed its message as written keeps that identity,
// twin by twin, while the ledger holds it for an open defect; nothing else takes it.
TEST(Identity, AHeldEarlierIdentityIsTakenBeforeANewOne) {
  const std::string moved = "Virtual function &apos;f&apos; is called from constructor at line 7.";
  const auto earlier = [&](int twin) {
    return earlierIdentity("teskal/a.cpp", "virtualCallInConstructor", moved, "f();", twin);
  };
  const auto now = [&](int twin) {
    return deriveIdentity("teskal/a.cpp", "virtualCallInConstructor", moved, "f();", twin);
  };
  const struct {
    const char* what;
    std::vector<int> held;         // twin ordinals of earlier identities the ledger holds
    std::vector<int> carried;      // of earlier identities carried today
    std::vector<std::string> got;  // three defects of that message derived, in order
  } cases[] = {
      {"none held", {}, {}, {now(0), now(1), now(2)}},
      {"twins held", {0, 1}, {}, {earlier(0), earlier(1), now(0)}},
      {"twin 0 carried", {0, 1}, {0}, {earlier(1), now(0), now(1)}},
      // The lowest free ordinal is not held: as a version before would, and then new.
      {"a gap", {1}, {}, {now(0), now(1), now(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unordered_set<std::string> held;
    for (int t : c.held) held.insert(earlier(t));
    held.insert(deriveIdentity("teskal/a.cpp", "id", "another at line 3", "f();", 0));
    IdentitySet today;
    for (int t : c.carried) today.carry(earlier(t));
    today.keep(held);
    for (const std::string& want : c.got)
      EXPECT_EQ(today.derive("teskal/a.cpp", "virtualCallInConstructor", moved, "f();"), want);
    // A message without a line reference is derived as ever.
    EXPECT_EQ(today.derive("teskal/a.cpp", "id", "m", "f();"),
              earlierIdentity("teskal/a.cpp", "id", "m", "f();", 0));
  }
}

TEST(Identity, SourceLinesComeFromTheCheckoutOrAreEmpty) {
  ScopedTempDir dir;
  spit("teskal/src/it's.cpp", "int a;\n  int  *p = 0;  \nlast");
  SourceLines source;
  EXPECT_EQ(source.code("teskal/src/it&apos;s.cpp", 2), "int *p = 0;");
  EXPECT_EQ(source.code("teskal/src/it&apos;s.cpp", 3), "last");
  EXPECT_EQ(source.code("teskal/src/it&apos;s.cpp", 4), "");
  EXPECT_EQ(source.code("teskal/src/it&apos;s.cpp", 0), "");
  EXPECT_EQ(source.code("teskal/src/missing.cpp", 1), "");
}

// ---- the snapshot -----------------------------------------------------------------------------

std::string inode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "-";
}

// Every file of a day, with its content (or "-") and inode, for comparison before and after.
std::string state() {
  std::string text;
  for (const std::string& n : replacedFiles())
    text += n + " " + (exists(n) ? slurp(n) : "-") + " " + inode(n) + "\n";
  for (const std::string& n : appendedFiles())
    text += n + " " + (exists(n) ? slurp(n) : "-") + "\n";
  return text;
}

// What a day does to them: the rotation, new reports and lists by rename, the appends (one
// killed midway), and a file that was not there.
void aDay() {
  std::remove("Defectsprev.xml");
  std::rename("Defectsold.xml", "Defectsprev.xml");
  std::rename("Defectsnew.xml", "Defectsold.xml");
  write("Defectsnew.xml", "today's report\n");
  std::remove("results.xml");
  write("results.xml", "today's new\n");
  write("current_fixed_diff.xml", "today's fixed\n");
  appendLines("overalldefects.xml", "<error day=\"new\"/>\n<error torn=\"li");
  appendLines("overall_fixed_diff.xml", "<error day=\"fixed\"/>\n");
}

TEST(Journal, PutsTheDayBackByteForByteAndAgainWhenCutShort) {
  ScopedTempDir dir;
  spit("Defectsnew.xml", "yesterday's report\n");
  spit("Defectsold.xml", "the day before's\n");
  spit("results.xml", "yesterday's new\n");
  // A cumulative list whose last line has no line end: it keeps it, and nothing before the
  // day is ever cut.
  spit("overalldefects.xml", "<error seeded=\"by hand\"/>");
  const std::string before = state();

  std::vector<DayFile> files;
  std::string err;
  ASSERT_TRUE(takeSnapshot(&files, &err)) << err;
  EXPECT_EQ(files.size(), 7u);
  aDay();
  EXPECT_NE(state(), before);
  EXPECT_EQ(slurp("overalldefects.xml"),
            "<error seeded=\"by hand\"/>\n<error day=\"new\"/>\n<error torn=\"li");

  std::vector<std::string> notes;
  ASSERT_TRUE(putBack(files, &notes, &err)) << err;
  EXPECT_EQ(state(), before);
  EXPECT_EQ(notes, (std::vector<std::string>{"Defectsprev.xml removed (the day made it)",
                                             "current_fixed_diff.xml removed (the day made it)",
                                             "overalldefects.xml cut back from 60 to 25 bytes",
                                             "overall_fixed_diff.xml removed (the day made it)"}));

  // Put back again, as after a recover that died: the same.
  notes.clear();
  ASSERT_TRUE(putBack(files, &notes, &err)) << err;
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(notes.empty());

  // The next day's automate appends after the hand-written line, which stays.
  aDay();
  ASSERT_TRUE(putBack(files, &notes, &err)) << err;
  EXPECT_EQ(state(), before);

  ASSERT_TRUE(dropSnapshot(&err)) << err;
  EXPECT_FALSE(exists(kDayDir));
  ASSERT_TRUE(dropSnapshot(&err)) << err;
}

TEST(Journal, SaysWhatItCannotPutBack) {
  ScopedTempDir dir;
  spit("Defectsnew.xml", "report\n");
  spit("overalldefects.xml", "0123456789\n");
  ASSERT_EQ(symlink("elsewhere.xml", "Defectsold.xml"), 0);
  std::vector<DayFile> files;
  std::string err;
  ASSERT_TRUE(takeSnapshot(&files, &err)) << err;
  // Someone cut the cumulative list and removed a kept link meanwhile.
  spit("overalldefects.xml", "0123\n");
  std::remove(".day/Defectsnew.xml");
  std::remove("Defectsnew.xml");
  std::remove("Defectsold.xml");
  std::vector<std::string> notes;
  ASSERT_TRUE(putBack(files, &notes, &err)) << err;
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "cannot put back Defectsnew.xml: .day/Defectsnew.xml is missing; "
                       "Defectsnew.xml is left as it is",
                       "overalldefects.xml is shorter (5 bytes) than before the day (11); left "
                       "as it is"}));
  // A symbolic link is kept as itself.
  EXPECT_EQ(run("readlink Defectsold.xml").out, "elsewhere.xml\n");
}

// The operator's links stay links, and what they lead to is put back: the day's lists made
// links (the runner removes the file a link leads to at the day's start, and the day writes
// its lists through the link; one led to nothing before the day), a cumulative list behind a
// link, and one whose link led to nothing before the day.
TEST(Journal, LinksStayLinksAndWhatTheyLeadToIsPutBack) {
  ScopedTempDir dir;
  spit("www/new.xml", "published new\n");
  spit("www/all.xml", "<error kept=\"1\"/>\n");
  ASSERT_EQ(symlink("www/new.xml", "results.xml"), 0);
  ASSERT_EQ(symlink("www/gone.xml", "current_fixed_diff.xml"), 0);
  ASSERT_EQ(symlink("www/all.xml", "overalldefects.xml"), 0);
  ASSERT_EQ(symlink("www/fixed.xml", "overall_fixed_diff.xml"), 0);
  const std::string links = run("find . -maxdepth 1 -type l -printf '%p %l\\n' | sort").out;
  std::vector<DayFile> files;
  std::string err;
  ASSERT_TRUE(takeSnapshot(&files, &err)) << err;
  // The runner's day start, then the day, through the links.
  std::remove("www/new.xml");
  write("results.xml", "today's new\n");
  write("current_fixed_diff.xml", "today's fixed\n");
  appendLines("overalldefects.xml", "<error day=\"new\"/>\n");
  appendLines("overall_fixed_diff.xml", "<error day=\"fixed\"/>\n");
  EXPECT_EQ(slurp("www/new.xml"), "today's new\n");
  EXPECT_EQ(slurp("www/gone.xml"), "today's fixed\n");
  std::vector<std::string> notes;
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    ASSERT_TRUE(putBack(files, &notes, &err)) << err;
    EXPECT_EQ(run("find . -maxdepth 1 -type l -printf '%p %l\\n' | sort").out, links);
    EXPECT_EQ(slurp("www/new.xml"), "published new\n");
    EXPECT_FALSE(exists("www/gone.xml"));
    EXPECT_EQ(slurp("www/all.xml"), "<error kept=\"1\"/>\n");
    EXPECT_FALSE(exists("www/fixed.xml"));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "current_fixed_diff.xml -> www/gone.xml removed (the day made it)",
                       "overalldefects.xml cut back from 37 to 18 bytes",
                       "overall_fixed_diff.xml removed (the day made it)"}));
}

// ---- the pairing file -------------------------------------------------------------------------

const char kHead[] = "compare-pairing\t1\tpaired\tDefectsnew.xml\tK1\tDefectsold.xml\tK2\n";

TEST(Pairing, IsReadStrictly) {
  ScopedTempDir dir;
  const std::string good = std::string(kHead) +
                           "report\tDefectsnew.xml\tK1\tusable\t2\t0\t\n"
                           "report\tDefectsold.xml\tK2\tusable\t1\t1\t\n"
                           "fixed\t0\t    <error file=\"teskal/x.cpp\" line=\"1\" id=\"a\"/>\n"
                           "new\t0\t-\tteskal/a.cpp\t3\t1\tid\terror\tmsg\tverbose\t476\n"
                           "new\t1\t0\tteskal/b.cpp\t\t\tid\t\t\t\t\n"
                           "end\t2\t1\n";
  spit("p.tsv", good);
  Pairing p;
  std::string err;
  ASSERT_TRUE(readPairing("p.tsv", &p, &err)) << err;
  EXPECT_EQ(p.outcome, "paired");
  EXPECT_EQ(p.previousKey, "K2");
  ASSERT_EQ(p.reports.size(), 2u);
  EXPECT_EQ(p.reports[1].unlocated, 1);
  ASSERT_EQ(p.fixed.size(), 1u);
  EXPECT_EQ(p.fixed[0].line, "    <error file=\"teskal/x.cpp\" line=\"1\" id=\"a\"/>");
  ASSERT_EQ(p.defects.size(), 2u);
  EXPECT_EQ(p.defects[0].partner, -1);
  EXPECT_EQ(p.defects[0].cwe, "476");
  EXPECT_EQ(p.defects[1].partner, 0);
  EXPECT_EQ(p.defects[1].line, "");

  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"", "p.tsv: empty"},
      {good.substr(0, good.size() - 1), "p.tsv line 7: cut short (no line end)"},
      {good.substr(0, good.rfind("end")), "p.tsv: cut short (no end record)"},
      {good + "new\t2\t-\ta\t1\t1\ti\ts\tm\tv\tc\n", "p.tsv line 8: a record after the end record"},
      {"compare-pairing\t2\tpaired\ta\tb\tc\td\n",
       "p.tsv line 1: format version 2, this program "
       "reads version 1; update it"},
      {"something else\n", "p.tsv line 1: not a pairing file (no compare-pairing header)"},
      {std::string(kHead) + "new\t1\t-\ta\t1\t1\ti\ts\tm\tv\tc\n",
       "p.tsv line 2: ordinal 1 out of order"},
      {std::string(kHead) + "new\t0\tx\ta\t1\t1\ti\ts\tm\tv\tc\n",
       "p.tsv line 2: malformed new record"},
      {std::string(kHead) + "end\t1\t0\n",
       "p.tsv line 2: the end record counts 1 new and 0 fixed records, the file holds 0 and 0"},
  };
  for (const auto& c : cases) {
    spit("p.tsv", c.text);
    EXPECT_FALSE(readPairing("p.tsv", &p, &err)) << c.says;
    EXPECT_EQ(err, c.says);
  }
  EXPECT_FALSE(readPairing("none.tsv", &p, &err));
  EXPECT_EQ(err, "none.tsv: No such file or directory");
}

// ---- carried defects --------------------------------------------------------------------------

// A carried defect's row is written again when the commit would change it: the file, line,
// column or severity, and a text only where today's names a line (the pairing matched the rest,
// and the row keeps its own). How a report's number is stored goes with it.
TEST(Carry, ARowIsWrittenAgainOnlyWhenTodaysValuesChangeIt) {
  const std::string moving = "Member 'x' is not initialized at line 12.";
  PairedDefect today;
  today.file = "teskal/a.cpp";
  today.line = "7";
  today.column = "3";
  today.id = "uninitMemberVar";
  today.severity = "warning";
  today.msg = moving;
  today.verbose = "Member x";
  today.cwe = "398";
  const HeldRow same{"teskal/a.cpp",    7,      3,          "warning", true,
                     "uninitMemberVar", moving, "Member x", "398"};
  const struct {
    const char* what;
    std::function<void(HeldRow*, PairedDefect*)> change;
    bool changes;
  } cases[] = {
      {"nothing", [](HeldRow*, PairedDefect*) {}, false},
      {"a line", [](HeldRow* r, PairedDefect*) { r->line = 6; }, true},
      {"a column", [](HeldRow* r, PairedDefect*) { r->column = std::nullopt; }, true},
      {"no line either side",
       [](HeldRow* r, PairedDefect* d) { r->line = std::nullopt, d->line = ""; }, false},
      {"a file moved", [](HeldRow* r, PairedDefect*) { r->file = "teskal/old/a.cpp"; }, true},
      {"a severity the row lacks", [](HeldRow* r, PairedDefect*) { r->severity = std::nullopt; },
       true},
      {"a message naming another line",
       [](HeldRow* r, PairedDefect*) { r->message = "Member 'x' is not initialized at line 11."; },
       true},
      {"a message without a line: the row's stays",
       [](HeldRow* r, PairedDefect* d) { r->message = "old words", d->msg = "new words"; }, false},
      {"a verbose text naming a line the row lacks",
       [](HeldRow* r, PairedDefect* d) { r->verbose = std::nullopt, d->verbose = "see at line 4"; },
       true},
      {"the texts not read: no line named today",
       [](HeldRow* r, PairedDefect* d) {
         r->texts = false, r->message = std::nullopt, d->msg = "m";
       },
       false},
  };
  for (const auto& c : cases) {
    HeldRow row = same;
    PairedDefect d = today;
    c.change(&row, &d);
    EXPECT_EQ(rowChanges(row, d), c.changes) << c.what;
  }
  EXPECT_TRUE(keepsTexts(today));
  today.msg = "Member 'x' is not initialized.";
  EXPECT_FALSE(keepsTexts(today));
  for (const auto& [text, stored] :
       std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"", std::nullopt},
           {"12", 12},
           {"007", 7},
           {"12a", 12},
           {" 5", 5},
           {"123456789012345678901", INT64_MAX}})
    EXPECT_EQ(storedNumber(text), stored) << text;
}

// ---- whole days -------------------------------------------------------------------------------

struct Found {
  std::string file;
  int line;
  std::string id, msg;
};

// A report in Cppcheck's form; `cut` leaves off its end, as a scan that crashed.
std::string report(const std::vector<Found>& errors, bool cut = false) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results version=\"2\">\n"
      "    <cppcheck version=\"2.10\"/>\n    <errors>\n";
  for (const Found& e : errors)
    text += "        <error id=\"" + e.id + "\" severity=\"error\" msg=\"" + e.msg +
            "\" verbose=\"" + e.msg + "\" cwe=\"476\" file0=\"" + e.file +
            "\">\n            <location file=\"" + e.file + "\" line=\"" + std::to_string(e.line) +
            "\" column=\"3\"/>\n        </error>\n";
  if (!cut) text += "    </errors>\n</results>\n";
  return text;
}

class DayTest : public TempDirTest {
 protected:
  void SetUp() override {
    if (!exists(SOURCE_DIR "/compare/node_modules"))
      GTEST_SKIP() << "compare/node_modules is missing; `make` installs it with npm ci";
    run("ln -s " SOURCE_DIR "/compare/main.js main.js && ln -s " SOURCE_DIR
        "/compare/compare.js compare.js");
    run("git init -q teskal");
    std::string err;
    ASSERT_TRUE(openDatabase(&db_, &err)) << err;
  }

  // The checkout at a commit of `files` (path in the repository -> content).
  void checkout(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files)
      makeCommit("teskal", path, text, "Pat O'Brien", "pat@orvex.test", "2024-03-04");
  }

  // What automate does to the files, with today's report instead of a scan, and the stamps of
  // the enrichment and the account lookup on the day's lists.
  void automate(const std::string& today) {
    std::remove("Defectsprev.xml");
    std::rename("Defectsold.xml", "Defectsprev.xml");
    std::rename("Defectsnew.xml", "Defectsold.xml");
    spit("Defectsnew.xml", today);
    run("rm -f results.xml current_fixed_diff.xml compare-pairing.tsv; node main.js >/dev/null "
        "2>&1; node compare.js >/dev/null 2>&1");
    for (const char* list : {"results.xml", "current_fixed_diff.xml"}) {
      run(std::string("sed -i 's|/>$| scan_date=\"05-03-2024\" author=\"Pat O\\&apos;Brien\" "
                      "mail=\"pat@orvex.test\" mrdate=\"04-03-2024\" username=\"pobrien\"/>|' ") +
          list);
      appendLines(
          std::string(list) == "results.xml" ? "overalldefects.xml" : "overall_fixed_diff.xml",
          slurp(list));
    }
  }

  bool step(bool (*f)(Database&, std::ostream&, std::string*), std::string* said = nullptr) {
    std::ostringstream out;
    std::string err;
    const bool ok = f(db_, out, &err);
    if (said != nullptr) *said = ok ? out.str() : err;
    if (!ok && said == nullptr) ADD_FAILURE() << err;
    return ok;
  }

  // A day that goes through.
  void day(const std::string& today) {
    ASSERT_TRUE(step(recoverDay));
    ASSERT_TRUE(step(beginDay));
    automate(today);
    ASSERT_TRUE(step(recordDay));
    ASSERT_TRUE(step(commitDay));
  }

  // A copy of the working directory (the day's files, the snapshot when there is one, the
  // checkout, defects.db) in `name`/, entered: each row of a table starts from the same day.
  void enterCopy(const std::string& name) {
    run("mkdir " + name +
        " && cp -a defects.db* Defects*.xml results.xml current_fixed_diff.xml overall*.xml "
        "teskal main.js compare.js " +
        name + " && { [ ! -d .day ] || cp -a .day " + name + "; }");
    ASSERT_EQ(chdir(name.c_str()), 0);
  }

  // A ticket created for `identity` while scan `scan` is pending, as the sender records it.
  void ticketCreated(const std::string& identity, const std::string& key, std::int64_t scan) {
    std::vector<Ticket> ticket(1);
    ticket[0].identity = identity;
    ticket[0].state = kTicketCreated;
    ticket[0].issueKey = key;
    ticket[0].scanId = scan;
    std::string err;
    ASSERT_TRUE(recordTickets(db_, &ticket, &err)) << err;
  }

  std::string query(const std::string& sql) {
    Statement st;
    std::string err, text;
    EXPECT_TRUE(st.prepare(db_, sql, &err)) << err;
    for (;;) {
      bool row = false;
      EXPECT_TRUE(st.step(&row, &err)) << err;
      if (!row) break;
      if (!text.empty()) text += "\n";
      text += st.columnText(0);
    }
    return text;
  }

  Database db_;
};

const char kA[] = "int f(int* p) {\n  return *p;\n}\nint g(int* p) {\n  return *p;\n}\n";
const char kShifted[] =
    "// a new first line\nint f(int* p) {\n  return *p;\n}\nint g(int* p) {\n  return *p;\n}\n"
    "int h(int* q) {\n  return   *q;\n}\n";

TEST_F(DayTest, IdentitiesSurviveLineShiftsAndEveryDefectIsAppliedOnce) {
  checkout({{"src/a.cpp", kA}, {"src/b.cpp", "void b() {\n  delete[] x;\n}\n"}});
  // Day 1, the baseline: two identical defects (twins) and one more.
  day(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"},
              {"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: p"},
              {"teskal/src/b.cpp", 2, "mismatch", "Mismatch &apos;x&apos;"}}));
  const std::string twin0 =
      deriveIdentity("teskal/src/a.cpp", "nullPointer", "Null pointer: p", "return *p;", 0);
  const std::string twin1 =
      deriveIdentity("teskal/src/a.cpp", "nullPointer", "Null pointer: p", "return *p;", 1);
  const std::string gone =
      deriveIdentity("teskal/src/b.cpp", "mismatch", "Mismatch &apos;x&apos;", "delete[] x;", 0);
  EXPECT_EQ(query("SELECT identity || ' ' || first_seen || ' ' || ifnull(fixed_in, '-') FROM "
                  "defects ORDER BY id"),
            twin0 + " 1 -\n" + twin1 + " 1 -\n" + gone + " 1 -");
  EXPECT_EQ(query("SELECT baseline || ' ' || new_defects || ' ' || state FROM scans"),
            "1 0 committed");

  // Day 2: every line moved down by one, a third null pointer, and b.cpp's defect fixed.
  checkout({{"src/a.cpp", kShifted}, {"src/b.cpp", "void b() {\n  delete x;\n}\n"}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({{"teskal/src/a.cpp", 3, "nullPointer", "Null pointer: p"},
                   {"teskal/src/a.cpp", 6, "nullPointer", "Null pointer: p"},
                   {"teskal/src/a.cpp", 9, "nullPointer", "Null pointer: q"}}));
  std::string said;
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said, "ledger: scan 2 recorded: 3 defects (2 carried, 1 first seen), 1 new, 1 fixed\n");
  const std::string fresh =
      deriveIdentity("teskal/src/a.cpp", "nullPointer", "Null pointer: q", "return *q;", 0);
  EXPECT_EQ(query("SELECT identity FROM scan_defects WHERE scan_id = 2 ORDER BY ordinal"),
            twin0 + "\n" + twin1 + "\n" + fresh);
  // The sender's view of the day.
  std::int64_t pending = 0;
  std::vector<DayDefect> news;
  std::string err;
  ASSERT_TRUE(pendingNewDefects(db_, &pending, &news, &err)) << err;
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].identity, fresh);
  EXPECT_EQ(news[0].line, 9);
  // A ticket for it, sent while the day is pending, is attached when it commits.
  ticketCreated(fresh, "ORVEXSQ-1", pending);

  ASSERT_TRUE(step(commitDay, &said));
  EXPECT_EQ(said, "ledger: scan 2 committed: 1 new, 1 fixed\n");
  EXPECT_EQ(query("SELECT identity || ' ' || line || ' ' || first_seen || ' ' || last_seen || ' ' "
                  "|| ifnull(fixed_in, '-') || ' ' || ifnull(account, '-') || ' ' || "
                  "ifnull(fixed_author, '-') FROM defects ORDER BY id"),
            // An open row keeps the last_seen it was first seen with: every committed scan
            // finds it. A fixed one was last seen by the scan before its fix.
            twin0 + " 3 1 1 - - -\n" + twin1 + " 6 1 1 - - -\n" + gone +
                " 2 1 1 2 - Pat O&apos;Brien\n" + fresh + " 9 2 2 - pobrien -");
  EXPECT_EQ(query("SELECT t.issue_key || ' ' || d.identity FROM tickets t JOIN defects d ON "
                  "d.id = t.defect_id"),
            "ORVEXSQ-1 " + fresh);
  EXPECT_EQ(query("SELECT tickets_created || ' ' || unassigned FROM scans WHERE id = 2"), "1 0");
  // Only the last committed scan's rows are kept for carrying, packed.
  EXPECT_EQ(query("SELECT scan_id FROM scan_rows"), "2");
  EXPECT_EQ(query("SELECT count(*) FROM scan_defects"), "0");
  EXPECT_FALSE(exists(kDayDir));

  // A working directory rebuilt from scratch finds the same identities for the same report.
  run("mkdir rebuilt && cp Defectsnew.xml rebuilt/ && cp -r teskal rebuilt/ && ln -s " SOURCE_DIR
      "/compare/main.js rebuilt/main.js && ln -s " SOURCE_DIR
      "/compare/compare.js rebuilt/compare.js");
  ASSERT_EQ(chdir("rebuilt"), 0);
  Database other;
  ASSERT_TRUE(openDatabase(&other, &err)) << err;
  std::swap(db_, other);
  // Its first day compares with the report it was given: that report becomes the baseline scan
  // the shared defects were first seen in (each with its file's last author as owner), and only
  // today's own defect is new.
  const std::string kOwnersOfThree =
      "ledger: 3 defect(s) already there when first seen: their owner is their file's last author "
      "at this commit (1 file(s)), marked baseline: not necessarily who brought them\n";
  const std::string today = report({{"teskal/src/a.cpp", 3, "nullPointer", "Null pointer: p"},
                                    {"teskal/src/a.cpp", 6, "nullPointer", "Null pointer: p"},
                                    {"teskal/src/a.cpp", 9, "nullPointer", "Null pointer: q"},
                                    {"teskal/src/a.cpp", 2, "unusedFn", "Unused: f"}});
  // A day that fails after it was recorded keeps the baseline scan; the day done again
  // derives the same identities.
  ASSERT_TRUE(step(beginDay));
  automate(today);
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said,
            "ledger: Defectsold.xml, from before this database, is kept as baseline scan 2; today "
            "is scan 3\nledger: scan 3 recorded: 4 defects (0 carried, 4 first seen), 1 new, 0 "
            "fixed\n" +
                kOwnersOfThree);
  std::ostringstream failed;
  ASSERT_TRUE(failDay(db_, "step jiraticketcreator failed (exit 75)", failed, &err)) << err;
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(today);
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said, "ledger: scan 4 recorded: 4 defects (0 carried, 4 first seen), 1 new, 0 fixed\n" +
                      kOwnersOfThree);
  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(query("SELECT identity FROM defects ORDER BY id"),
            twin0 + "\n" + twin1 + "\n" + fresh + "\n" +
                deriveIdentity("teskal/src/a.cpp", "unusedFn", "Unused: f", "int f(int* p) {", 0));
  EXPECT_EQ(query("SELECT id || ' ' || baseline || ' ' || new_defects || ' ' || state FROM scans "
                  "ORDER BY id"),
            "2 1 0 committed\n3 0 1 abandoned\n4 0 1 committed");
  EXPECT_EQ(query("SELECT group_concat(first_seen, ' ') FROM defects"), "2 2 2 4");
  EXPECT_EQ(query("SELECT group_concat(baseline_owner, ' ') FROM defects"), "1 1 1 0");
  std::swap(db_, other);
  ASSERT_EQ(chdir(".."), 0);
}

// A day writes what changed that day: the defects rows of the defect that moved, of the one
// fixed and of the new one, and no other; scan_defects rows only for the new and the moved one,
// while scan_rows names the rows of all three. A day on which nothing changed writes no defects
// row at all.
TEST_F(DayTest, ADayWritesWhatChangedThatDay) {
  checkout({{"src/a.cpp", kA}, {"src/b.cpp", "void b() {\n  delete[] x;\n}\n"}});
  const Found p2{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"};
  const Found b2{"teskal/src/b.cpp", 2, "mismatch", "Mismatch"};
  const auto p = [](int line) { return Found{"teskal/src/a.cpp", line, "nullPointer", "Null: q"}; };
  day(report({p2, p(5), b2}));
  std::string err;
  ASSERT_TRUE(db_.exec(
      "CREATE TEMP TABLE written(what TEXT);"
      "CREATE TEMP TRIGGER added AFTER INSERT ON main.defects BEGIN INSERT INTO written VALUES "
      "('new ' || new.file || ':' || new.line); END;"
      "CREATE TEMP TRIGGER changed AFTER UPDATE ON main.defects BEGIN INSERT INTO written VALUES "
      "('row ' || old.file || ':' || old.line); END;"
      "CREATE TEMP TRIGGER kept AFTER INSERT ON main.scan_defects BEGIN INSERT INTO written "
      "VALUES ('scan ' || new.file || ':' || new.line); END;",
      &err))
      << err;
  const auto written = [&] {
    const std::string what = query("SELECT what FROM written ORDER BY what");
    EXPECT_TRUE(db_.exec("DELETE FROM written", nullptr));
    return what;
  };
  const auto rowsOf = [&](int scan) {
    std::vector<std::int64_t> ids;
    std::string e;
    EXPECT_TRUE(scanRowIds(db_, scan, &ids, &e)) << e;
    std::string text;
    for (std::int64_t id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
  };
  EXPECT_EQ(rowsOf(1), "1 2 3");

  // Day 2: a line above the second defect of a.cpp, b.cpp's fixed, one new in c.cpp.
  checkout(
      {{"src/a.cpp", "int f(int* p) {\n  return *p;\n}\n// g\nint g(int* p) {\n  return *p;\n}\n"},
       {"src/b.cpp", "void b() {\n  delete x;\n}\n"},
       {"src/c.cpp", "int c(int* q) {\n  return *q;\n}\n"}});
  const Found c2{"teskal/src/c.cpp", 2, "nullPointer", "Null pointer: q"};
  day(report({p2, p(6), c2}));
  EXPECT_EQ(written(),
            "new teskal/src/c.cpp:2\nrow teskal/src/a.cpp:5\nrow teskal/src/b.cpp:2\n"
            "scan teskal/src/a.cpp:6\nscan teskal/src/c.cpp:2");
  EXPECT_EQ(rowsOf(2), "1 2 4");
  EXPECT_EQ(query("SELECT count(*) FROM scan_rows"), "1");

  // Day 3: the same report.
  day(report({p2, p(6), c2}));
  EXPECT_EQ(written(), "");
  EXPECT_EQ(rowsOf(3), "1 2 4");
  EXPECT_EQ(query("SELECT group_concat(file || ':' || line || ' ' || first_seen || ' ' || "
                  "last_seen || ' ' || ifnull(fixed_in, '-'), ', ') FROM defects"),
            "teskal/src/a.cpp:2 1 1 -, teskal/src/a.cpp:6 1 1 -, teskal/src/b.cpp:2 1 1 2, "
            "teskal/src/c.cpp:2 2 2 -");
}

// A file with two defects moved by git mv, and an unrelated new defect: only that one is new,
// nothing is fixed, and the moved ones keep their identities, their rows (now at the new path)
// and their ticket.
TEST_F(DayTest, MovedDefectsKeepTheirIdentitiesRowsAndTickets) {
  checkout({{"src/a.cpp", kA}});
  day(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"},
              {"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: p"}}));
  const std::string before = query("SELECT id || ' ' || identity FROM defects ORDER BY id");
  const std::string twin0 = before.substr(2, 16);
  ticketCreated(twin0, "ORVEXSQ-7", 1);
  std::string err;

  const std::string scanned = git("teskal", "rev-parse HEAD");
  run("mkdir teskal/lib");
  git("teskal", "mv src/a.cpp lib/a.cpp");
  git("teskal", "-c user.name=x -c user.email=x commit -q -m move");
  checkout({{"src/c.cpp", "int c(int* q) {\n  return *q;\n}\n"}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  EXPECT_EQ(slurp(kPreviousScanFile), "commit\t" + scanned + "report\t" +
                                          query("SELECT report_key FROM scans WHERE id = 1") +
                                          "\n");
  automate(report({{"teskal/lib/a.cpp", 2, "nullPointer", "Null pointer: p"},
                   {"teskal/lib/a.cpp", 5, "nullPointer", "Null pointer: p"},
                   {"teskal/src/c.cpp", 2, "nullPointer", "Null pointer: q"}}));
  EXPECT_EQ(run("grep -c '<error ' results.xml").out, "1\n");
  std::string said;
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said, "ledger: scan 2 recorded: 3 defects (2 carried, 1 first seen), 1 new, 0 fixed\n");
  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(
      query("SELECT id || ' ' || identity || ' ' || file || ' ' || first_seen || ' ' || "
            "ifnull(fixed_in, '-') FROM defects ORDER BY id"),
      before.substr(0, 18) + " teskal/lib/a.cpp 1 -\n" + before.substr(19, 18) +
          " teskal/lib/a.cpp 1 -\n3 " +
          deriveIdentity("teskal/src/c.cpp", "nullPointer", "Null pointer: q", "return *q;", 0) +
          " teskal/src/c.cpp 2 -");
  std::vector<Ticket> tickets;
  ASSERT_TRUE(incarnationTickets(db_, twin0, &tickets, &err)) << err;
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].issueKey + " " + std::to_string(tickets[0].defectId), "ORVEXSQ-7 1");
}

// A previous report that is not the last committed scan's (edited, or from elsewhere) carries
// nothing: every identity is derived again, which for an unchanged line is the same one, and
// the defects that went are still found.
TEST_F(DayTest, WithoutTheCommittedReportIdentitiesAreDerivedAgain) {
  checkout({{"src/a.cpp", kA}});
  day(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"},
              {"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: p"}}));
  const std::string before = query("SELECT group_concat(identity, ' ') FROM defects");
  checkout({{"src/a.cpp", kShifted}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  spit("Defectsnew.xml", slurp("Defectsnew.xml") + "\n");  // what the day finds is not ours
  automate(report({{"teskal/src/a.cpp", 3, "nullPointer", "Null pointer: p"},
                   {"teskal/src/a.cpp", 9, "nullPointer", "Null pointer: q"}}));
  std::string said;
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said,
            "ledger: Defectsold.xml is not the report of scan 1, the last committed one: "
            "identities are derived afresh\n"
            "ledger: scan 2 recorded: 2 defects (0 carried, 2 first seen), 1 new, 1 fixed\n");
  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(
      query("SELECT identity || ' ' || line || ' ' || ifnull(fixed_in, '-') FROM defects "
            "ORDER BY id"),
      before.substr(0, 16) + " 3 -\n" + before.substr(17) + " 5 2\n" +
          deriveIdentity("teskal/src/a.cpp", "nullPointer", "Null pointer: q", "return *q;", 0) +
          " 9 -");
}

TEST_F(DayTest, AFailedDayIsPutBackAndDoneAgainAgainstTheSameBaseline) {
  checkout({{"src/a.cpp", kA}});
  const std::string first = report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"}});
  day(first);
  const std::string before = state();

  // Day 2 dies after the record (a step failed, the run was killed: the same to the ledger).
  checkout({{"src/a.cpp", kShifted}});
  const std::string second = report({{"teskal/src/a.cpp", 3, "nullPointer", "Null pointer: p"},
                                     {"teskal/src/a.cpp", 9, "nullPointer", "Null pointer: q"}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(second);
  ASSERT_TRUE(step(recordDay));
  std::vector<Ticket> sending(1);
  sending[0].identity = "x";
  sending[0].state = kTicketSending;
  std::string err;
  ASSERT_TRUE(recordTickets(db_, &sending, &err)) << err;
  std::string said;
  std::ostringstream out;
  ASSERT_TRUE(failDay(db_, "step reportpages failed (exit 3)", out, &err)) << err;
  // A second begin would build on the failed day: refused.
  EXPECT_FALSE(step(beginDay, &said));
  EXPECT_EQ(said, "scan 2 is still pending; ledger recover puts its day back first");

  ASSERT_TRUE(step(recoverDay, &said));
  EXPECT_EQ(said.substr(0, said.find('\n')),
            "ledger: scan 2 (begun " + query("SELECT started_at FROM scans WHERE id = 2") +
                ", pending) abandoned: step reportpages failed (exit 3); its files are put back; "
                "1 ticket(s) left sending are now unclear");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(query("SELECT state || ' ' || outcome FROM scans WHERE id = 2"),
            "abandoned step reportpages failed (exit 3)");
  EXPECT_EQ(query("SELECT count(*) FROM scan_defects WHERE scan_id = 2"), "0");
  EXPECT_EQ(query("SELECT state FROM tickets"), "unclear");
  ASSERT_TRUE(step(recoverDay, &said));
  EXPECT_EQ(said, "ledger: nothing to recover: every day was committed\n");

  // Done again: the same defect is new, against day 1.
  day(second);
  EXPECT_EQ(query("SELECT new_defects || ' ' || fixed_defects FROM scans WHERE id = 3"), "1 0");
  EXPECT_EQ(query("SELECT count(*) FROM defects"), "2");
  // overalldefects.xml holds day 1's list and day 3's, nothing of the abandoned day.
  EXPECT_EQ(run("grep -c '<error ' overalldefects.xml").out, "1\n");
}

// A defect that comes back after its fix (same file, checker and message) takes up the identity
// of its fixed incarnation when that one had a ticket and tickets follow their defects
// (JIRA_ON_FIXED not off), within REOPEN_DAYS of the fix, or whenever a person triaged that
// ticket: the ticket goes on with the new incarnation. Day 2 brings twins with a ticket each, day 3
// fixes them (and a ticketless defect of the baseline); each row is a day 4 on a copy of that
// working directory.
TEST_F(DayTest, ADefectThatComesBackTakesUpItsTicket) {
  const char kTwins[] = "int g(int* q) {\n  return *q;\n}\nint h(int* q) {\n  return *q;\n}\n";
  const Found x{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"};
  const auto q = [](int line) {
    return Found{"teskal/src/b.cpp", line, "nullPointer", "Null pointer: q"};
  };
  ScopedEnv env({{"JIRA_ON_FIXED", "comment"}, {"REOPEN_DAYS", nullptr}});
  checkout({{"src/a.cpp", kA}});
  day(report({x}));
  checkout({{"src/b.cpp", kTwins}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({x, q(2), q(5)}));
  ASSERT_TRUE(step(recordDay));
  const std::string y0 =
      deriveIdentity("teskal/src/b.cpp", "nullPointer", "Null pointer: q", "return *q;", 0);
  const std::string y1 =
      deriveIdentity("teskal/src/b.cpp", "nullPointer", "Null pointer: q", "return *q;", 1);
  ticketCreated(y0, "ORVEXSQ-1", 2);
  ticketCreated(y1, "ORVEXSQ-2", 2);
  std::string err;
  ASSERT_TRUE(step(commitDay));
  checkout({{"src/b.cpp", "int g(int* q) {\n  return 0;\n}\n"}});
  day(report({}));  // day 3: all three fixed
  ASSERT_EQ(query("SELECT count(*) FROM defects WHERE fixed_in = 3"), "3");
  db_ = Database();

  const char kBackAtSix[] =
      "int g(int* q) {\n  return 0;\n}\nint h(int* q) {\n  int r = *q;\n  return *q + 1;\n}\n";
  const std::string fresh =
      deriveIdentity("teskal/src/b.cpp", "nullPointer", "Null pointer: q", "return *q + 1;", 0);
  const struct {
    const char* what;
    EnvSettings env;
    const char* sql;  // run on the copy's database before the day
    const char* code;
    std::vector<Found> today;
    bool failFirst;                       // the day fails once after its record, and is done again
    std::vector<std::string> identities;  // of b.cpp's open defects, by line
    const char* tickets;                  // key, line and fixed_in of each ticket's row
  } cases[] = {
      {"one back, its code changed: the nearest line's ticket",
       {},
       "",
       kBackAtSix,
       {x, q(6)},
       true,
       {y1},
       "ORVEXSQ-1 2 3\nORVEXSQ-2 6 -"},
      {"both back: each its own",
       {},
       "",
       kTwins,
       {q(2), q(5)},
       false,
       {y0, y1},
       "ORVEXSQ-1 2 -\nORVEXSQ-2 5 -"},
      {"JIRA_ON_FIXED=off: new, as before",
       {{"JIRA_ON_FIXED", "off"}},
       "",
       kBackAtSix,
       {q(6)},
       false,
       {fresh},
       "ORVEXSQ-1 2 3\nORVEXSQ-2 5 3"},
      {"fixed more than REOPEN_DAYS ago: new",
       {},
       "UPDATE scans SET started_at = date('now', '-31 days') || 'T12:00:00+0000' WHERE id = 3",
       kBackAtSix,
       {q(6)},
       false,
       {fresh},
       "ORVEXSQ-1 2 3\nORVEXSQ-2 5 3"},
      {"REOPEN_DAYS=0: new",
       {{"REOPEN_DAYS", "0"}},
       "",
       kBackAtSix,
       {q(6)},
       false,
       {fresh},
       "ORVEXSQ-1 2 3\nORVEXSQ-2 5 3"},
      // A person triaged the ticket: its defect takes it up whatever the settings say, so that
      // it gets no new ticket.
      {"triaged, JIRA_ON_FIXED=off: takes it up",
       {{"JIRA_ON_FIXED", "off"}},
       "UPDATE tickets SET triage = 'Won''t Fix' WHERE issue_key = 'ORVEXSQ-2'",
       kBackAtSix,
       {q(6)},
       false,
       {y1},
       "ORVEXSQ-1 2 3\nORVEXSQ-2 6 -"},
      {"triaged, fixed more than REOPEN_DAYS ago: takes it up",
       {},
       "UPDATE scans SET started_at = date('now', '-31 days') || 'T12:00:00+0000' WHERE id = 3; "
       "UPDATE tickets SET triage = 'Not a Bug' WHERE issue_key = 'ORVEXSQ-2'",
       kBackAtSix,
       {q(6)},
       false,
       {y1},
       "ORVEXSQ-1 2 3\nORVEXSQ-2 6 -"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    enterCopy("case" + std::to_string(++n));
    ScopedEnv caseEnv(c.env);
    ASSERT_TRUE(openDatabase(&db_, &err)) << err;
    if (*c.sql != '\0') {
      ASSERT_TRUE(db_.exec(c.sql, &err)) << err;
    }
    checkout({{"src/b.cpp", c.code}});
    if (c.failFirst) {
      ASSERT_TRUE(step(recoverDay));
      ASSERT_TRUE(step(beginDay));
      automate(report(c.today));
      ASSERT_TRUE(step(recordDay));
      // The sender called for two updates; one reached the tracker, one did not.
      ASSERT_TRUE(
          db_.exec("INSERT INTO ticket_updates(ticket_id, kind, defect_id, scan_id, state) "
                   "VALUES (2, 'reappeared_comment', 3, 4, 'done'), "
                   "(2, 'reopen', 3, 4, 'pending')",
                   &err))
          << err;
      std::ostringstream out;
      ASSERT_TRUE(failDay(db_, "killed", out, &err)) << err;
      ASSERT_TRUE(step(recoverDay));
      EXPECT_EQ(query("SELECT kind || ' ' || state FROM ticket_updates"),
                "reappeared_comment done");
    }
    ASSERT_TRUE(step(recoverDay));
    ASSERT_TRUE(step(beginDay));
    automate(report(c.today));
    std::string said;
    ASSERT_TRUE(step(recordDay, &said));
    const bool back = c.identities[0] != fresh;
    EXPECT_EQ(said.find("came back (each takes up the ticket") != std::string::npos, back) << said;
    ASSERT_TRUE(step(commitDay));
    std::string identities;
    for (const std::string& i : c.identities) identities += (identities.empty() ? "" : "\n") + i;
    EXPECT_EQ(query("SELECT identity FROM defects WHERE fixed_in IS NULL AND file = "
                    "'teskal/src/b.cpp' ORDER BY line"),
              identities);
    EXPECT_EQ(query("SELECT t.issue_key || ' ' || d.line || ' ' || ifnull(d.fixed_in, '-') FROM "
                    "tickets t JOIN defects d ON d.id = t.defect_id ORDER BY t.id"),
              c.tickets);
    // The ticketless defect of the baseline is new again whenever it is back.
    if (c.today.front().file == x.file) {
      EXPECT_EQ(query("SELECT count(*) FROM day_defects WHERE list = 'new' AND reappears IS NULL "
                      "AND file = 'teskal/src/a.cpp'"),
                "1");
    }
    db_ = Database();
    ASSERT_EQ(chdir(".."), 0);
  }
}

// A message that names a line of its own ("... at line 2 ..."): when code above it moves, the
// defect is carried with its identity and ticket; an identity a version before hashed over the
// message as written is kept on a day whose identities are derived afresh; and after its fix the
// defect comes back at another line, its message naming another, and takes up its ticket.
TEST_F(DayTest, ADefectWhoseMessageNamesAMovedLineKeepsItsIdentityAndTicket) {
  ScopedEnv env({{"JIRA_ON_FIXED", "comment"}, {"REOPEN_DAYS", nullptr}});
  const char kClass[] = "struct A {\n  A() { f(); }\n  virtual void f();\n};\n";
  const auto virtualCall = [](int line, int call) {
    return Found{"teskal/src/a.cpp", line, "virtualCallInConstructor",
                 "Virtual function &apos;f&apos; is called from constructor &apos;A()&apos; at "
                 "line " +
                     std::to_string(call) + ". Dynamic binding is not used."};
  };
  const std::string first = virtualCall(3, 2).msg;
  checkout({{"src/a.cpp", "int a;\n"}});
  day(report({}));
  checkout({{"src/a.cpp", kClass}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({virtualCall(3, 2)}));
  ASSERT_TRUE(step(recordDay));
  const std::string identity =
      deriveIdentity("teskal/src/a.cpp", "virtualCallInConstructor", first, "virtual void f();", 0);
  ticketCreated(identity, "ORVEXSQ-1", 2);
  ASSERT_TRUE(step(commitDay));

  // Two lines above it: carried; its row has today's line and message.
  checkout({{"src/a.cpp", std::string("// one\n// two\n") + kClass}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({virtualCall(5, 4)}));
  std::string said;
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said, "ledger: scan 3 recorded: 1 defects (1 carried, 0 first seen), 0 new, 0 fixed\n");
  ASSERT_TRUE(step(commitDay));
  const char kRow[] =
      "SELECT d.identity || ' ' || d.line || ' ' || d.first_seen || ' ' || ifnull(d.fixed_in, "
      "'-') || ' ' || ifnull(t.issue_key, '-') || ' ' || d.message FROM defects d LEFT JOIN "
      "tickets t ON t.defect_id = d.id ORDER BY d.id";
  EXPECT_EQ(query(kRow), identity + " 5 2 - ORVEXSQ-1 " + virtualCall(5, 4).msg);

  // As if a version before had first seen it: its identity hashed over the message as written.
  const std::string earlier = earlierIdentity("teskal/src/a.cpp", "virtualCallInConstructor", first,
                                              "virtual void f();", 0);
  ASSERT_NE(earlier, identity);
  std::string err;
  ASSERT_TRUE(db_.exec("UPDATE defects SET identity = '" + earlier +
                           "'; UPDATE scan_defects SET identity = '" + earlier +
                           "'; UPDATE tickets SET identity = '" + earlier + "'",
                       &err))
      << err;
  // A day whose identities are derived afresh (the previous report is not the committed one's)
  // with the message as that version saw it: the identity its open row holds.
  checkout({{"src/a.cpp", kClass}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  spit("Defectsnew.xml", slurp("Defectsnew.xml") + "\n");
  automate(report({virtualCall(3, 2)}));
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said.substr(said.find('\n') + 1),
            "ledger: scan 4 recorded: 1 defects (0 carried, 1 first seen), 0 new, 0 fixed\n");
  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(query(kRow), earlier + " 3 2 - ORVEXSQ-1 " + first);

  // Fixed, then back a line further down, its message naming another line: its ticket.
  checkout({{"src/a.cpp", "struct A {\n  A() {}\n};\n"}});
  day(report({}));
  checkout({{"src/a.cpp", std::string("// one\n") + kClass}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({virtualCall(4, 3)}));
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_NE(said.find("came back (each takes up the ticket"), std::string::npos) << said;
  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(query(kRow), earlier + " 3 2 5 - " + first + "\n" + earlier + " 4 6 - ORVEXSQ-1 " +
                             virtualCall(4, 3).msg);
}

// The defects a scan first sees that are not new get their file's last commit at that scan
// as owner, marked baseline; git is asked once per distinct file of theirs, and only on the day
// they need it. A database from before owners (version 1) gets the owners of its open defects
// on its next committed day.
TEST_F(DayTest, DefectsAlreadyThereGetTheirFilesLastAuthorAsOwner) {
  // Every git the ledger starts, logged before it runs.
  run("mkdir bin && printf '#!/bin/sh\necho \"$*\" >> %s/git.log\nexec %s \"$@\"\n' \"$PWD\" "
      "\"$(command -v git)\" > bin/git && chmod +x bin/git");
  const std::string path = dir_.path() + "/bin:" + getenv("PATH");
  ScopedEnv env(EnvSettings{{"PATH", path.c_str()}});
  const auto logsAsked = [] {
    const int n = std::stoi(run("grep -c 'log.* -n 1 ' git.log").out);
    std::remove("git.log");
    return n;
  };
  makeCommit("teskal", "src/a.cpp", kA, "Ann O'Neil", "ann@orvex.test", "2024-03-01");
  makeCommit("teskal", "src/b.cpp", "int b(int* p) {\n  return *p;\n}\n", "Bo \"B\" & Co",
             "bo@orvex.test", "2024-03-02");
  makeCommit("teskal", "src/a.cpp", std::string(kA) + "\n", "Cy", "cy@orvex.test", "2024-03-03");
  std::remove("git.log");
  const Found a2{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"};
  const Found a5{"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: p"};
  const Found b2{"teskal/src/b.cpp", 2, "nullPointer", "Null pointer: p"};
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({a2, a5, b2}));
  std::string said;
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said.substr(said.find('\n') + 1),
            "ledger: 3 defect(s) already there when first seen: their owner is their file's last "
            "author at this commit (2 file(s)), marked baseline: not necessarily who brought "
            "them\n");
  EXPECT_EQ(logsAsked(), 2);
  ASSERT_TRUE(step(commitDay));
  const std::string owners =
      "teskal/src/a.cpp 2 Cy cy@orvex.test 03-03-2024 1\n"
      "teskal/src/a.cpp 5 Cy cy@orvex.test 03-03-2024 1\n"
      "teskal/src/b.cpp 2 Bo &quot;B&quot; &amp; Co bo@orvex.test 02-03-2024 1";
  const char kOwners[] =
      "SELECT file || ' ' || line || ' ' || ifnull(author, '-') || ' ' || ifnull(mail, '-') || "
      "' ' || ifnull(mrdate, '-') || ' ' || baseline_owner FROM defects ORDER BY id";
  EXPECT_EQ(query(kOwners), owners);

  // Day 2: a new defect has the list's stamps, not an owner; the owners stay, and git is not
  // asked for them again.
  makeCommit("teskal", "src/c.cpp", "int c(int* q) {\n  return *q;\n}\n", "Dee", "dee@orvex.test",
             "2024-03-04");
  std::remove("git.log");
  day(report({a2, a5, b2, {"teskal/src/c.cpp", 2, "nullPointer", "Null pointer: q"}}));
  EXPECT_EQ(logsAsked(), 0);
  EXPECT_EQ(query(kOwners),
            owners + "\nteskal/src/c.cpp 2 Pat O&apos;Brien pat@orvex.test 04-03-2024 0");

  // A database from before owners (version 1), whose last scan is day 2's report: its open
  // defects of the baseline have none. The next committed day, carrying them, gives them theirs
  // at that day's commit, still marked baseline; the fixed ones are left as they were.
  db_ = Database();
  run("rm defects.db*");
  std::string err;
  {
    Database old;
    ASSERT_TRUE(openDatabaseAtVersion("defects.db", "", 1, &old, &err)) << err;
    const std::string key = "sha256:" + run("sha256sum Defectsnew.xml | cut -c1-64").out;
    ASSERT_TRUE(old.exec(
        "INSERT INTO scans(id, started_at, scan_date, state, baseline, report_key) VALUES "
        "(1, '2024-03-04T06:30:00+0000', '04-03-2024', 'committed', 1, '" +
            key.substr(0, key.size() - 1) +
            "');"
            "INSERT INTO defects(id, identity, file, line, author, first_seen, last_seen) VALUES "
            "(1, 'a2', 'teskal/src/a.cpp', 2, NULL, 1, 1), (2, 'a5', 'teskal/src/a.cpp', 5, "
            "NULL, 1, 1), (3, 'b2', 'teskal/src/b.cpp', 2, NULL, 1, 1), (4, 'c2', "
            "'teskal/src/c.cpp', 2, 'Dee', 1, 1);"
            "INSERT INTO scan_defects(scan_id, ordinal, identity, file, defect_id) VALUES "
            "(1, 0, 'a2', 'teskal/src/a.cpp', 1), (1, 1, 'a5', 'teskal/src/a.cpp', 2), "
            "(1, 2, 'b2', 'teskal/src/b.cpp', 3), (1, 3, 'c2', 'teskal/src/c.cpp', 4)",
        &err))
        << err;
  }
  ASSERT_TRUE(openDatabase(&db_, &err)) << err;
  makeCommit("teskal", "src/b.cpp", "int b(int* p) {\n  return *p;\n}\n\n", "Eve", "eve@orvex.test",
             "2024-03-05");
  std::remove("git.log");
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({a2, b2}));
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said,
            "ledger: scan 2 recorded: 2 defects (2 carried, 0 first seen), 0 new, 2 fixed\n"
            "ledger: 2 defect(s) already there when first seen: their owner is their file's last "
            "author at this commit (2 file(s)), marked baseline: not necessarily who brought "
            "them\n");
  EXPECT_EQ(logsAsked(), 2);
  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(query(kOwners),
            "teskal/src/a.cpp 2 Cy cy@orvex.test 03-03-2024 1\n"
            "teskal/src/a.cpp 5 - - - 0\n"
            "teskal/src/b.cpp 2 Eve eve@orvex.test 05-03-2024 1\n"
            "teskal/src/c.cpp 2 Dee - - 0");
  EXPECT_EQ(query("SELECT group_concat(fixed, ' ') FROM (SELECT ifnull(fixed_in, '-') AS fixed "
                  "FROM defects ORDER BY id)"),
            "- 2 - 2");
}

// SQLite's virtual machine steps of every statement run on `db` while an instance lives: what
// a statement costs, counted the same on every machine.
class StepCount {
 public:
  explicit StepCount(Database& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_PROFILE, &StepCount::onProfile, this);
  }
  ~StepCount() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  std::int64_t steps() const { return steps_; }

 private:
  static int onProfile(unsigned, void* self, void* stmt, void*) {
    static_cast<StepCount*>(self)->steps_ +=
        sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
  }
  Database& db_;
  std::int64_t steps_ = 0;
};

// Every statement of a day (the ledger's record, recover and commit, and the sender's per-day
// queries) costs what the day holds: the same day on top of a long history of fixed defects,
// their tickets and their updates takes as many steps as on top of a short one.
TEST_F(DayTest, ADayCostsTheSameWhateverTheHistoryHolds) {
  ScopedEnv env({{"JIRA_ON_FIXED", "comment"}, {"REOPEN_DAYS", nullptr}});
  const char kTwins[] = "int g(int* q) {\n  return *q;\n}\nint h(int* q) {\n  return *q;\n}\n";
  const Found x{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"};
  const Found w{"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: p"};
  const Found z{"teskal/src/c.cpp", 2, "mismatch", "Mismatch"};
  const auto q = [](int line) {
    return Found{"teskal/src/b.cpp", line, "nullPointer", "Null pointer: q"};
  };
  checkout(
      {{"src/a.cpp", kA}, {"src/b.cpp", kTwins}, {"src/c.cpp", "void c() {\n  delete[] x;\n}\n"}});
  day(report({x}));
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({x, q(2), q(5), z}));
  ASSERT_TRUE(step(recordDay));
  ASSERT_TRUE(
      db_.exec("INSERT INTO tickets(identity, state, issue_key, scan_id) SELECT identity, "
               "'created', 'ORVEXSQ-' || position, scan_id FROM day_defects",
               nullptr));
  ASSERT_TRUE(step(commitDay));
  checkout({{"src/b.cpp", "int g(int* q) {\n  return 0;\n}\n"}});
  day(report({x, z}));  // both of b.cpp's fixed
  db_ = Database();

  // Day 4: x carried, q(2) back (it takes up its ticket), w new, z fixed; done once in a copy
  // as it is, once in a copy with a long history: 2,000 incarnations fixed two years ago, each
  // with its ticket and that ticket's done comment.
  const char kHistory[] =
      "UPDATE scans SET started_at = '2022-01-03T06:00:00+0000' WHERE id = 1;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO defects(identity, file, line, checker, message, first_seen, last_seen, "
      "fixed_in) SELECT printf('%016x', i), 'teskal/old/f' || i || '.cpp', i, 'nullPointer', "
      "'Null pointer: q', 1, 1, 1 FROM n;"
      "INSERT INTO tickets(identity, defect_id, issue_key, state, scan_id) SELECT identity, id, "
      "'OLD-' || id, 'created', 1 FROM defects WHERE file LIKE 'teskal/old/%';"
      "INSERT INTO ticket_updates(ticket_id, kind, defect_id, scan_id, state) SELECT id, "
      "'fixed_comment', defect_id, 1, 'done' FROM tickets WHERE issue_key LIKE 'OLD-%';";
  std::int64_t steps[2] = {0, 0};
  for (int withHistory = 0; withHistory < 2; ++withHistory) {
    SCOPED_TRACE(withHistory ? "a long history" : "a short history");
    const std::string copy = withHistory ? "long" : "short";
    run("mkdir " + copy +
        " && cp -a defects.db* Defects*.xml results.xml current_fixed_diff.xml overall*.xml "
        "teskal main.js compare.js " +
        copy);
    ASSERT_EQ(chdir(copy.c_str()), 0);
    std::string err;
    ASSERT_TRUE(openDatabase(&db_, &err)) << err;
    ASSERT_TRUE(
        db_.exec(std::string(withHistory ? kHistory : "") +
                     "UPDATE scans SET started_at = '2022-01-03T06:00:00+0000' WHERE id = 1",
                 &err))
        << err;
    checkout({{"src/b.cpp", kTwins}});
    ASSERT_TRUE(step(recoverDay));
    ASSERT_TRUE(step(beginDay));
    automate(report({x, q(2), w}));
    {
      StepCount count(db_);
      // Recorded, failed and put back once, then done again and committed.
      ASSERT_TRUE(step(recordDay));
      std::ostringstream out;
      ASSERT_TRUE(failDay(db_, "killed", out, &err)) << err;
      ASSERT_TRUE(step(recoverDay));
      ASSERT_TRUE(step(beginDay));
      automate(report({x, q(2), w}));
      std::string said;
      ASSERT_TRUE(step(recordDay, &said));
      EXPECT_NE(said.find("1 of the new came back"), std::string::npos) << said;
      // What the sender asks of the day's issues.
      std::int64_t scan = 0;
      std::vector<DayDefect> news;
      ASSERT_TRUE(pendingNewDefects(db_, &scan, &news, &err)) << err;
      ASSERT_EQ(news.size(), 2u);
      for (const DayDefect& d : news) {
        std::vector<Ticket> known;
        bool found = false;
        Ticket ticket;
        ASSERT_TRUE(incarnationTickets(db_, d.identity, &known, &err)) << err;
        ASSERT_TRUE(fingerprintCreated(db_, "fingerprint of " + d.identity, &found, &err)) << err;
        if (d.reappears != 0) {
          ASSERT_TRUE(attachedTicket(db_, d.reappears, &ticket, &found, &err)) << err;
          EXPECT_TRUE(found);
          std::vector<TicketUpdate> comment(1);
          comment[0].ticketId = ticket.id;
          comment[0].kind = kUpdateReappearedComment;
          comment[0].defectId = d.reappears;
          comment[0].scanId = scan;
          comment[0].state = kUpdateDone;
          ASSERT_TRUE(recordUpdates(db_, &comment, nullptr, &err)) << err;
        }
      }
      std::vector<Ticket> unclear;
      std::vector<TicketUpdate> open;
      ASSERT_TRUE(sendingToUnclear(db_, nullptr, &err)) << err;
      ASSERT_TRUE(unclearTickets(db_, &unclear, &err)) << err;
      ASSERT_TRUE(openUpdates(db_, &open, &err)) << err;
      ASSERT_TRUE(step(commitDay, &said));
      EXPECT_EQ(said, "ledger: scan 5 committed: 2 new, 1 fixed\n");
      steps[withHistory] = count.steps();
    }
    EXPECT_EQ(query("SELECT t.issue_key FROM tickets t JOIN defects d ON d.id = t.defect_id "
                    "WHERE d.fixed_in IS NULL AND d.file = 'teskal/src/b.cpp'"),
              "ORVEXSQ-0");
    EXPECT_EQ(query("SELECT tickets_updated FROM scans WHERE id = 5"), "1");
    db_ = Database();
    ASSERT_EQ(chdir(".."), 0);
  }
  EXPECT_GT(steps[0], 0);
  EXPECT_LE(steps[1], steps[0] + 100)
      << "the day took " << steps[0] << " steps on a short history, " << steps[1]
      << " on 2,000 more fixed incarnations with their tickets";
}

// A cppcheck-suppress comment that a commit of the window adds above a defect: the defect
// leaves as suppressed, with that commit and its author. A day whose scan options changed, with
// ANALYZER_CHANGE=quiet: the defects on lines no commit of the window touched are marked (a new
// one gets no ticket, a fixed one no fix comment), those on the day's lines are not.
TEST_F(DayTest, ASuppressionAndAnAnalyzerChangeMarkTheirDefects) {
  checkout({{"src/a.cpp", "int f(int* p) {\n  return *p;\n}\nint g(int* q) {\n  return *q;\n}\n"}});
  const Found q{"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: q"};
  day(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"},
              {"teskal/src/a.cpp", 3, "knownStyle", "Found by style"},
              q}));
  EXPECT_EQ(query("SELECT (scan_options LIKE '--std=c++17 %') || ifnull(analyzer_change, '-') "
                  "FROM scans"),
            "1-");

  makeCommit("teskal", "src/a.cpp",
             "int f(int* p) {\n  // cppcheck-suppress nullPointer\n  return *p;\n}\nint g(int* q) "
             "{\n  return *q;\n}\nint h(int* r) {\n  return *r;\n}\n",
             "Sam Suppressor", "sam@orvex.test", "2024-03-05");
  const std::string head = git("teskal", "rev-parse HEAD").substr(0, 40);
  ScopedEnv env({{"SCAN_OPTIONS", "--enable=style"}, {"ANALYZER_CHANGE", "quiet"}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({{"teskal/src/a.cpp", 1, "styleNow", "Found by style"},  // an old line
                   {"teskal/src/a.cpp", 6, "nullPointer", "Null pointer: q"},
                   {"teskal/src/a.cpp", 9, "nullPointer", "Null pointer: r"}}));  // the day's
  std::string said;
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_NE(said.find("ledger: the analyzer is not that of scan 1 (scan options: --enable=style "
                      "added): ANALYZER_CHANGE=quiet: 1 new defect(s) on lines no commit of the "
                      "window touched get no ticket, 1 fixed one(s) on such lines no fix "
                      "comment\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("ledger: 1 of the fixed defect(s) were suppressed in the source"),
            std::string::npos)
      << said;
  EXPECT_EQ(
      query("SELECT list || ' ' || line || ' ' || analyzer_change || ' ' || "
            "ifnull(suppressed_author || ' ' || suppressed_mail || ' ' || suppressed_date, "
            "'-') FROM day_defects WHERE scan_id = 2 ORDER BY list, position"),
      "fixed 2 0 Sam Suppressor sam@orvex.test 2024-03-05\nfixed 3 1 -\nnew 1 1 -\nnew 9 0 -");
  std::int64_t scan = 0;
  std::vector<DayDefect> fresh;
  std::string err;
  ASSERT_TRUE(pendingNewDefects(db_, &scan, &fresh, &err)) << err;
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_TRUE(fresh[0].analyzerChange);
  EXPECT_FALSE(fresh[1].analyzerChange);

  ASSERT_TRUE(step(commitDay));
  EXPECT_EQ(query("SELECT checker || ' ' || ifnull(fixed_as, '-') || ' ' || analyzer_change || "
                  "' ' || ifnull(suppressed_author, '-') || ' ' || "
                  "ifnull(suppressed_commit = '" +
                  head + "', '-') FROM defects ORDER BY id"),
            "nullPointer suppressed 0 Sam Suppressor 1\nknownStyle analyzer_change 0 - -\n"
            "nullPointer - 0 - -\nstyleNow - 1 - -\nnullPointer - 0 - -");
  EXPECT_EQ(query("SELECT analyzer_change FROM scans WHERE id = 2"),
            "scan options: --enable=style added");

  // The next day runs with the same options: no change, nothing marked.
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({{"teskal/src/a.cpp", 6, "nullPointer", "Null pointer: q"}}));
  ASSERT_TRUE(step(recordDay, &said));
  EXPECT_EQ(said.find("analyzer"), std::string::npos) << said;
  EXPECT_EQ(query("SELECT count(*) FROM day_defects WHERE scan_id = 3 AND analyzer_change = 1"),
            "0");
}

TEST_F(DayTest, RecordRefusesADayItCannotVouchFor) {
  checkout({{"src/a.cpp", kA}});
  day(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"}}));
  const std::string next = report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"},
                                   {"teskal/src/a.cpp", 5, "nullPointer", "Null pointer: p"}});
  const struct {
    const char* what;
    std::string report;
    const char* after;  // a shell command run after automate
    const char* says;
  } cases[] = {
      {"a cut scan", report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"}}, true), "",
       "Defectsnew.xml is unusable (cut short: the closing </results> is missing): the scan "
       "failed or was cut short; the last good report stays the baseline"},
      {"a report changed after main.js", next, "touch Defectsnew.xml",
       "compare-pairing.tsv does not belong to the reports on disk: Defectsnew.xml is not the "
       "file main.js read"},
      {"no pairing file", next, "rm compare-pairing.tsv",
       "compare-pairing.tsv: No such file or directory; main.js did not leave the pairing of "
       "today's report"},
      {"a list that is not the pairing's", next, "sed -i 's/line=\"5\"/line=\"6\"/' results.xml",
       "results.xml defect line 1 is teskal/src/a.cpp:6, the pairing has teskal/src/a.cpp:5: the "
       "day's lists are not those of compare-pairing.tsv"},
  };
  const std::string before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(step(recoverDay));
    EXPECT_EQ(state(), before);
    ASSERT_TRUE(step(beginDay));
    automate(c.report);
    run(c.after);
    std::string said;
    EXPECT_FALSE(step(recordDay, &said));
    EXPECT_EQ(said.substr(0, std::string(c.says).size()), c.says);
    EXPECT_FALSE(step(commitDay, &said));
    EXPECT_EQ(said, "no recorded day to commit (ledger record stores one)");
  }
  ASSERT_TRUE(step(recoverDay));
  EXPECT_EQ(state(), before);
  // And then a good day reports what the failed ones did not.
  day(next);
  EXPECT_EQ(query("SELECT new_defects FROM scans ORDER BY id DESC LIMIT 1"), "1");
}

// Which kept identity a first sighting of a day done again takes: by checker and message key at
// its file or the file git moved it to, then the same code, then the nearest line.
TEST(KeptIdentities, AFirstSightingTakesTheOneItsTicketWasFiledUnder) {
  const auto kept = [](const char* identity, const char* file, int line, const char* code,
                       const char* message = "Null pointer: q") {
    return KeptDefect{identity, file, line, "nullPointer", message, code};
  };
  const auto seen = [](const char* file, int line, const char* code,
                       const char* message = "Null pointer: q",
                       const char* checker = "nullPointer") {
    return KeptDefect{"", file, line, checker, message, code};
  };
  const struct {
    const char* what;
    std::vector<KeptDefect> kept;
    std::vector<KeptDefect> today;
    std::vector<int> taken;
  } cases[] = {
      {"its line changed",
       {kept("a", "teskal/b.cpp", 2, "return *q;")},
       {seen("teskal/b.cpp", 2, "return *q; // checked")},
       {0}},
      {"another checker, message or file",
       {kept("a", "teskal/b.cpp", 2, "return *q;")},
       {seen("teskal/b.cpp", 2, "return *q;", "Null pointer: q", "other"),
        seen("teskal/b.cpp", 2, "return *q;", "Null pointer: r"),
        seen("teskal/c.cpp", 2, "return *q;")},
       {-1, -1, -1}},
      {"moved by git",
       {kept("a", "teskal/b.cpp", 2, "return *q;")},
       {seen("teskal/c.cpp", 2, "return *q;"), seen("teskal/lib/b.cpp", 2, "return *q;")},
       {-1, 0}},
      {"the message names a line that moved",
       {kept("a", "teskal/b.cpp", 2, "f();", "Called at line 3.")},
       {seen("teskal/b.cpp", 4, "f();", "Called at line 5.")},
       {0}},
      {"twins: the same code first, then the nearest line",
       {kept("a", "teskal/b.cpp", 2, "return *q;"), kept("b", "teskal/b.cpp", 9, "return *q;"),
        kept("c", "teskal/b.cpp", 20, "return 1 + *q;")},
       {seen("teskal/b.cpp", 8, "return *q; // x"), seen("teskal/b.cpp", 21, "return *q;"),
        seen("teskal/b.cpp", 3, "return *q; // y"), seen("teskal/b.cpp", 30, "return *q;")},
       {1, 0, 2, -1}},
      {"file values compared as the paths they name",
       {kept("a", "teskal/it&apos;s.cpp", 2, "x")},
       {seen("teskal/it's.cpp", 2, "x")},
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto moved = [&](std::size_t k) {
      return c.kept[k].file == std::string("teskal/b.cpp") ? "teskal/lib/b.cpp" : "";
    };
    const bool byGit = std::string(c.what) == "moved by git";
    EXPECT_EQ(matchKept(
                  c.kept, c.today,
                  byGit ? std::function<std::string(std::size_t)>(moved)
                        : [](std::size_t) { return std::string(); }),
              c.taken);
  }
}

// A day that dies after its tickets were created, and is done again after upstream changed: the
// new defects that went out as tickets keep the identities they were filed under (the sender
// finds their tickets), and the commit attaches them. Day 2 brings twins in b.cpp and one each
// in c.cpp and d.cpp, tickets for all but d.cpp's, and dies; each row is the day done again on
// a copy of that working directory.
TEST_F(DayTest, ADayDoneAgainKeepsTheIdentitiesItsTicketsWereFiledUnder) {
  const char kB[] = "int g(int* q) {\n  return *q;\n}\nint h(int* q) {\n  return *q;\n}\n";
  const char kC[] = "int c(int* r) {\n  return *r;\n}\n";
  const char kD[] = "int d(int* s) {\n  return *s;\n}\n";
  const auto q = [](int line) {
    return Found{"teskal/src/b.cpp", line, "nullPointer", "Null pointer: q"};
  };
  const auto r = [](const char* file) { return Found{file, 2, "nullPointer", "Null pointer: r"}; };
  const Found s{"teskal/src/d.cpp", 2, "nullPointer", "Null pointer: s"};
  checkout({{"src/a.cpp", kA}});
  day(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"}}));
  checkout({{"src/b.cpp", kB}, {"src/c.cpp", kC}, {"src/d.cpp", kD}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"},
                   q(2),
                   q(5),
                   r("teskal/src/c.cpp"),
                   s}));
  ASSERT_TRUE(step(recordDay));
  const std::string b0 =
      deriveIdentity("teskal/src/b.cpp", "nullPointer", "Null pointer: q", "return *q;", 0);
  const std::string b1 =
      deriveIdentity("teskal/src/b.cpp", "nullPointer", "Null pointer: q", "return *q;", 1);
  const std::string c0 =
      deriveIdentity("teskal/src/c.cpp", "nullPointer", "Null pointer: r", "return *r;", 0);
  ticketCreated(b0, "ORVEXSQ-1", 2);
  ticketCreated(b1, "ORVEXSQ-2", 2);
  ticketCreated(c0, "ORVEXSQ-3", 2);
  std::string said, err;
  ASSERT_TRUE(step(recoverDay, &said));
  EXPECT_NE(said.find("; the identities of 3 new defect(s) with a ticket are kept for the day done "
                      "again\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(query("SELECT group_concat(identity, ' ') FROM (SELECT identity FROM kept_identities "
                  "ORDER BY file, line)"),
            b0 + " " + b1 + " " + c0);
  db_ = Database();

  const char kCommented[] =
      "int g(int* q) {\n  return *q;  // checked\n}\nint h(int* q) {\n  return *q;  // "
      "checked\n}\n";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // committed upstream before
    const char* move;                                        // git mv arguments, before
    std::vector<Found> today;
    std::size_t claimed;  // of the first sightings
    const char* tickets;  // each ticket's key, file and line of its row; '-' unattached
    const char* note;     // in ledger commit's output
  } cases[] = {
      {"a comment added on their lines",
       {{"src/b.cpp", kCommented}, {"src/c.cpp", "int c(int* r) {\n  return *r;  // ok\n}\n"}},
       "",
       {q(2), q(5), r("teskal/src/c.cpp"), s},
       3,
       "ORVEXSQ-1 teskal/src/b.cpp 2\nORVEXSQ-2 teskal/src/b.cpp 5\nORVEXSQ-3 teskal/src/c.cpp 2",
       ""},
      {"c.cpp moved, b.cpp's twins apart",
       {{"src/b.cpp",
         "int g(int* q) {\n  return *q;\n}\n\n\n\n\nint h(int* q) {\n  return "
         "*q + 1;\n}\n"}},
       "src/c.cpp lib/c.cpp",
       {q(2), q(9), r("teskal/lib/c.cpp"), s},
       3,
       "ORVEXSQ-1 teskal/src/b.cpp 2\nORVEXSQ-2 teskal/src/b.cpp 9\nORVEXSQ-3 teskal/lib/c.cpp 2",
       ""},
      {"c.cpp's defect fixed before",
       {{"src/c.cpp", "int c(int* r) {\n  return 0;\n}\n"}},
       "",
       {q(2), q(5), s},
       2,
       "ORVEXSQ-1 teskal/src/b.cpp 2\nORVEXSQ-2 teskal/src/b.cpp 5\nORVEXSQ-3 - -",
       "ledger: 1 ticket(s) filed on an abandoned day have no defect in this scan, which did the "
       "day again (ORVEXSQ-3): their defect was gone before; they are left as they are\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    enterCopy("redo" + std::to_string(++n));
    ASSERT_TRUE(openDatabase(&db_, &err)) << err;
    if (*c.move != '\0') {
      run("mkdir -p teskal/lib");
      git("teskal", std::string("mv ") + c.move);
      git("teskal", "-c user.name=x -c user.email=x commit -q -m move");
    }
    if (!c.files.empty()) checkout(c.files);
    ASSERT_TRUE(step(beginDay));
    automate(report(c.today));
    ASSERT_TRUE(step(recordDay, &said));
    EXPECT_NE(said.find("; " + std::to_string(c.claimed) +
                        " of the first seen have the identity an abandoned attempt of the day "
                        "filed a ticket under\n"),
              std::string::npos)
        << said;
    // The sender counts them as had: none is new to it.
    std::int64_t pending = 0;
    std::vector<DayDefect> news;
    ASSERT_TRUE(pendingNewDefects(db_, &pending, &news, &err)) << err;
    std::size_t had = 0;
    for (const DayDefect& d : news) {
      Ticket t;
      bool found = false;
      ASSERT_TRUE(createdTicket(db_, d.identity, &t, &found, &err)) << err;
      had += found;
    }
    EXPECT_EQ(had, c.claimed);
    ASSERT_TRUE(step(commitDay, &said));
    EXPECT_EQ(said.substr(said.find('\n') + 1), c.note);
    EXPECT_EQ(query("SELECT t.issue_key || ' ' || ifnull(d.file, '-') || ' ' || ifnull(d.line, "
                    "'-') FROM tickets t LEFT JOIN defects d ON d.id = t.defect_id ORDER BY t.id"),
              c.tickets);
    EXPECT_EQ(query("SELECT count(*) FROM kept_identities"), "0");
    db_ = Database();
    ASSERT_EQ(chdir(".."), 0);
  }
}

// Every run is recorded once, in the transaction that ends its day (ledger close): a good one,
// one that stopped before its day began (no scan), one that stopped with its day begun (the
// cause with its scan too), one whose sending failed although its day counted; and one killed
// before its end, which the next recover records as it abandons that day.
TEST_F(DayTest, EveryRunIsRecordedOnceWithItsOutcome) {
  checkout({{"src/a.cpp", kA}});
  const std::string report1 = report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"}});
  const auto close = [](RunFacts facts) {
    std::ostringstream out, log;
    return closeDay(facts, "", out, log);
  };
  RunFacts good;
  good.begun = good.gateRan = true;
  good.gateStatus = 2;  // no new defects

  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report1);
  ASSERT_TRUE(step(recordDay));
  EXPECT_EQ(close(good), 0);

  RunFacts early;
  early.stopped = true;
  early.cause = "ledger recover failed (exit 1): the last day could not be put back";
  early.fix = "see the log; defects.db says which day";
  EXPECT_EQ(close(early), 1);

  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  RunFacts stopped = early;
  stopped.begun = true;
  stopped.cause = "the directory lookup failed: no such base";
  stopped.fix = "set LDAP_SEARCH_BASE in pipeline.conf to the DN that holds the users";
  EXPECT_EQ(close(stopped), 1);

  // Killed after its begin; the next run's recover finds it.
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  ASSERT_TRUE(step(recoverDay));

  ASSERT_TRUE(step(beginDay));
  automate(report1);
  ASSERT_TRUE(step(recordDay));
  SenderStatus kept;
  kept.created = 2;
  kept.kept = 1;
  std::string err;
  ASSERT_TRUE(writeSenderStatus(kSenderStatusFile, kept, &err)) << err;
  spit("outbox/chunk-1.json", "{}");
  RunFacts sending = good;
  sending.gateStatus = 0;
  sending.fix = "mend what the sender names above";
  EXPECT_EQ(close(sending), 1);

  EXPECT_EQ(query("SELECT id || ' ' || state || ' ' || outcome FROM scans"),
            "1 committed ok\n"
            "2 abandoned the directory lookup failed: no such base\n"
            "3 abandoned the run did not finish (stopped or killed)\n"
            "4 committed ok");
  EXPECT_EQ(query("SELECT ifnull(scan_id, '-') || ' ' || outcome || ' ' || ifnull(cause, '-') || "
                  "' | ' || ifnull(fix, '-') || ' | ' || ifnull(tickets_created, '-') || ' ' || "
                  "ifnull(tickets_updated, '-') || ' ' || (finished_at IS NOT NULL) || ' ' || "
                  "(started_at = ifnull((SELECT started_at FROM scans WHERE id = scan_id), "
                  "finished_at)) FROM runs ORDER BY id"),
            "1 ok - | - | - - 1 1\n"
            "- failed ledger recover failed (exit 1): the last day could not be put back | see "
            "the log; defects.db says which day | - - 1 1\n"
            "2 failed the directory lookup failed: no such base | set LDAP_SEARCH_BASE in "
            "pipeline.conf to the DN that holds the users | - - 1 1\n"
            "3 failed the run did not finish (stopped or killed) | see its log in logs/ for where "
            "it ended; the runs after it do its day again | - - 0 1\n"
            "4 failed sending failed: 2 created, 0 created before, 0 rejected, 1 kept for the "
            "next run; 1 chunk(s) wait in outbox/ for the next run | mend what the sender names "
            "above | 2 0 1 1");
}

// A fault of defects.db that ledger close meets itself is said with its cause and fix, once:
// a day that cannot be committed, a run that cannot be recorded; not again for a run that
// stopped for that very fault (the runner said it).
TEST_F(DayTest, AFaultOfTheDatabaseAtTheDaysEndIsSaidWithItsFix) {
  checkout({{"src/a.cpp", kA}});
  ASSERT_TRUE(step(recoverDay));
  ASSERT_TRUE(step(beginDay));
  automate(report({{"teskal/src/a.cpp", 2, "nullPointer", "Null pointer: p"}}));
  ASSERT_TRUE(step(recordDay));
  const std::string newer = std::to_string(kSchemaVersion + 1);
  std::string err;
  ASSERT_TRUE(db_.exec("PRAGMA user_version = " + newer, &err)) << err;
  db_ = Database();
  const std::string cause = "defects.db is of schema version " + newer +
                            ", newer than these programs know (" + std::to_string(kSchemaVersion) +
                            "): newer programs wrote it";
  const std::string fix = "daily-run: fix: update the programs (git pull && make in the project";
  const std::string unrecorded =
      "daily-run: this run is not recorded in defects.db (the morning page does not show it): ";
  const auto close = [](RunFacts facts) {
    std::ostringstream out, log;
    EXPECT_EQ(closeDay(facts, "", out, log), 1);
    return out.str();
  };

  RunFacts good;
  good.begun = good.gateRan = true;
  good.gateStatus = 2;  // no new defects
  std::string said = close(good);
  EXPECT_NE(said.find("  | ledger commit: " + cause +
                      "\ndaily-run: the day could not be committed (exit 1); the next run does it "
                      "again\n" +
                      fix),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(unrecorded), std::string::npos) << said;

  RunFacts stopped;
  stopped.begun = stopped.stopped = true;
  stopped.cause = "the directory lookup failed: no such base";
  stopped.fix = "set LDAP_SEARCH_BASE in pipeline.conf to the DN that holds the users";
  said = close(stopped);
  EXPECT_NE(said.find(unrecorded + cause + "\n" + fix), std::string::npos) << said;

  // Stopped for this fault: the runner has said it.
  DatabaseTrouble trouble;
  DatabaseFacts facts;
  facts.path = "defects.db";
  facts.newer = kSchemaVersion + 1;
  ASSERT_TRUE(describeTrouble(facts, &trouble));
  stopped.cause = "ledger recover failed (exit 1): " + trouble.cause;
  stopped.fix = trouble.fix;
  said = close(stopped);
  EXPECT_EQ(said.find("daily-run: fix:"), std::string::npos) << said;
  EXPECT_EQ(said.find(unrecorded), std::string::npos) << said;
}

// ---- the day's end ---------------------------------------------------------------------------

const char kSaid[] = "  | jiraticketcreator: not delivered: the tracker is down";
const char kFix[] = "daily-run: fix: mend what the sender names above";
const char kNotCommitted[] =
    "daily-run: the day is not committed: its tickets are not all created or kept; the next run "
    "does it again";

SenderStatus sent(int created, int before = 0) {
  SenderStatus s;
  s.created = created;
  s.createdBefore = before;
  return s;
}

// A run that got to its end: submitgate started the sender, which left `status`.
DayFacts sending(const SenderStatus& status) {
  DayFacts f;
  f.run.begun = true;
  f.run.gateRan = true;
  f.run.gateStatus = 0;
  f.run.said = {kSaid, kFix};
  f.senderKnown = true;
  f.sender = status;
  return f;
}

// A day without new defects (submitgate's 2), on which the runner started the sender itself
// (for the outbox or the ticket updates) when `senderRun`.
DayFacts noDefects(bool senderRun, bool updates) {
  DayFacts f = sending(SenderStatus());
  f.run.gateStatus = 2;
  f.run.senderRun = senderRun;
  f.senderKnown = senderRun;
  f.ticketUpdates = updates;
  return f;
}

TEST(DayVerdict, TheDayCountsWhenEveryIssueIsCreatedOrSafelyKept) {
  const auto with = [](DayFacts f, const std::function<void(DayFacts&)>& change) {
    change(f);
    return f;
  };
  const std::string sentOne = "daily-run: sent: 1 ticket(s) created, 0 created before";
  const struct {
    const char* what;
    DayFacts facts;
    bool counts, failed;
    std::vector<std::string> lines;
  } cases[] = {
      {"all delivered",
       sending(sent(1, 2)),
       true,
       false,
       {"daily-run: sent: 1 ticket(s) created, 2 created before"}},
      // Kept in outbox/: sent first by the next run, so the day counts, and the run fails.
      {"kept for the next run",
       with(sending(sent(0)), [](DayFacts& f) { f.sender.kept = 3, f.outboxChunks = 1; }),
       true,
       true,
       {"daily-run: sending failed: 0 created, 0 created before, 0 rejected, 3 kept for the next "
        "run",
        kSaid, kFix, "daily-run: sending failed: 1 chunk(s) wait in outbox/ for the next run"}},
      // Refused and kept in outbox/rejected/ for a person: doing the day again would only be
      // refused again.
      {"refused, kept for a person",
       with(
           sending(sent(1)),
           [](DayFacts& f) { f.sender.rejected = 2, f.run.rejectedBefore = 1, f.rejectedNow = 3; }),
       true,
       true,
       {"daily-run: sending failed: 1 created, 0 created before, 2 rejected, 0 kept for the next "
        "run",
        kSaid, kFix,
        "daily-run: sending failed: the tracker refused issues; see outbox/rejected/"}},
      {"refused before: nothing new in outbox/rejected/",
       with(sending(sent(1)), [](DayFacts& f) { f.run.rejectedBefore = f.rejectedNow = 2; }),
       true,
       false,
       {sentOne}},
      // Created but on no record: the day is done again, and the sender finds those by label.
      {"created but not recorded",
       with(sending(sent(1)), [](DayFacts& f) { f.sender.unrecorded = 1; }),
       false,
       true,
       {sentOne,
        "daily-run: sending failed: 1 issue(s) are on no record (defects.db, jira_created.tsv or "
        "outbox/ could not be written; the log says why); the day is done again and the tickets "
        "already created are found by their labels",
        kNotCommitted}},
      {"the sender did not finish (no status file, or one that is no whole status)",
       with(sending(sent(0)), [](DayFacts& f) { f.senderKnown = false; }),
       false,
       true,
       {"daily-run: sending failed: the ticket sender did not finish; what it said:", kSaid, kFix,
        kNotCommitted}},
      {"ticket updates kept for the next run",
       with(sending(sent(1)), [](DayFacts& f) { f.sender.updated = 1, f.sender.updatesKept = 2; }),
       true,
       true,
       {sentOne,
        "daily-run: ticket updates: 1 done, 2 kept for the next run, 0 refused by the workflow, 0 "
        "ticket(s) gone from the tracker",
        "daily-run: sending failed: 2 ticket update(s) wait in defects.db for the next run"}},
      {"ticket updates not recorded",
       with(sending(sent(1)), [](DayFacts& f) { f.sender.updatesUnrecorded = 3; }),
       false,
       true,
       {sentOne,
        "daily-run: sending failed: the day's ticket updates could not be recorded in defects.db "
        "(the log says why); the day is done again",
        kNotCommitted}},
      // Refused by the workflow, or the ticket gone: said, and the run still succeeds.
      {"ticket updates refused or gone",
       with(sending(sent(1)),
            [](DayFacts& f) { f.sender.updatesRefused = 1, f.sender.updatesGone = 2; }),
       true,
       false,
       {sentOne,
        "daily-run: ticket updates: 0 done, 0 kept for the next run, 1 refused by the workflow, 2 "
        "ticket(s) gone from the tracker"}},
      // The tickets' states not read back: nothing is lost (the last known kept, the updates
      // wait), so the day counts; the run fails, and says why.
      {"the tickets' states not read back",
       with(noDefects(true, false), [](DayFacts& f) { f.sender.statesUnread = 1; }),
       true,
       true,
       {"daily-run: sent: 0 ticket(s) created, 0 created before",
        "daily-run: sending failed: the tickets' states could not be read back from the tracker "
        "(what a person decided there); the last known ones are kept, and the next run reads them "
        "again; what the sender said:",
        kSaid, kFix}},
      {"no new defects, nothing waiting", noDefects(false, false), true, false, {}},
      {"no new defects, the updates done",
       with(noDefects(true, true), [](DayFacts& f) { f.sender.updated = 2; }),
       true,
       false,
       {"daily-run: sent: 0 ticket(s) created, 0 created before",
        "daily-run: ticket updates: 2 done, 0 kept for the next run, 0 refused by the workflow, 0 "
        "ticket(s) gone from the tracker"}},
      // The updates are recorded first: a day whose updates the sender did not record is done
      // again.
      {"no new defects, the sender started for the updates did not finish",
       with(noDefects(true, true), [](DayFacts& f) { f.senderKnown = false; }),
       false,
       true,
       {"daily-run: sending failed: the ticket sender did not finish; what it said:", kSaid, kFix,
        kNotCommitted}},
      // Without ticket updates, what the outbox run did changes nothing of the day.
      {"no new defects, the outbox run did not finish",
       with(noDefects(true, false), [](DayFacts& f) { f.senderKnown = false; }),
       true,
       true,
       {"daily-run: sending failed: the ticket sender did not finish; what it said:", kSaid, kFix}},
      // accountmap always leaves one: without it nobody can tell what was to be sent.
      {"no results.xml",
       with(noDefects(false, false), [](DayFacts& f) { f.run.gateStatus = 1; }),
       false,
       true,
       {kNotCommitted}},
      {"no results.xml, what waited in outbox/ delivered",
       with(noDefects(true, false), [](DayFacts& f) { f.run.gateStatus = 1, f.sender = sent(1); }),
       false,
       true,
       {sentOne, kNotCommitted}},
      {"submitgate ran longer than STEP_TIMEOUT",
       with(sending(sent(1)), [](DayFacts& f) { f.run.gateTimedOut = true; }),
       false,
       true,
       {kNotCommitted}},
      {"submitgate failed",
       with(sending(sent(1)), [](DayFacts& f) { f.run.gateStatus = 4; }),
       false,
       true,
       {kNotCommitted}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = dayVerdict(c.facts);
    EXPECT_EQ(v.counts, c.counts);
    EXPECT_EQ(v.failed, c.failed);
    EXPECT_EQ(v.cause, c.counts ? "" : "its tickets are not all created or kept");
    EXPECT_EQ(v.lines, c.lines);
  }
}

// What the record of a failed run says (runs, for the morning page): each thing that failed,
// and what to do about each; the sending's fix is the runner's, which has the sender's words.
TEST(DayVerdict, AFailedRunIsRecordedWithItsCauseAndFix) {
  const auto with = [](DayFacts f, const std::function<void(DayFacts&)>& change) {
    change(f);
    return f;
  };
  const std::string senderFix = "the token file /s/t (JIRA_TOKEN_FILE) is missing";
  const auto fixed = [&](DayFacts f) {
    f.run.fix = senderFix;
    return f;
  };
  const std::string again = "; the next run does the day again";
  const struct {
    const char* what;
    DayFacts facts;
    std::string failure, fix;  // both empty: the run did not fail
  } cases[] = {
      {"all delivered", fixed(sending(sent(1))), "", ""},
      {"kept for the next run",
       with(fixed(sending(sent(0))), [](DayFacts& f) { f.sender.kept = 3, f.outboxChunks = 1; }),
       "sending failed: 0 created, 0 created before, 0 rejected, 3 kept for the next run; 1 "
       "chunk(s) wait in outbox/ for the next run",
       senderFix},
      {"the sender did not finish, and the runner gave no fix",
       with(sending(sent(0)), [](DayFacts& f) { f.senderKnown = false; }),
       "sending failed: the ticket sender did not finish",
       "see in the log what the sender said; the next run sends what waits in outbox/"},
      {"the tickets' states not read back",
       with(fixed(noDefects(true, false)), [](DayFacts& f) { f.sender.statesUnread = 1; }),
       "sending failed: the tickets' states could not be read back from the tracker (what a "
       "person decided there); the last known ones are kept, and the next run reads them again",
       senderFix},
      {"no results.xml", with(noDefects(false, false), [](DayFacts& f) { f.run.gateStatus = 1; }),
       "no results.xml: nothing to send, and the day cannot count",
       "see in the log why accountmap left none" + again},
      {"no results.xml, and what waited in outbox/ kept again",
       with(fixed(noDefects(true, false)),
            [](DayFacts& f) { f.run.gateStatus = 1, f.sender.kept = 1, f.outboxChunks = 1; }),
       "no results.xml: nothing to send, and the day cannot count; sending failed: 0 created, 0 "
       "created before, 0 rejected, 1 kept for the next run; 1 chunk(s) wait in outbox/ for the "
       "next run",
       "see in the log why accountmap left none" + again + "; " + senderFix},
      {"submitgate ran longer than STEP_TIMEOUT",
       with(sending(sent(1)), [](DayFacts& f) { f.run.gateTimedOut = true; }),
       "submitgate ran longer than STEP_TIMEOUT",
       "see in the log what the sender waited for (what it sent is in jira_created.tsv and "
       "outbox/); a larger STEP_TIMEOUT in pipeline.conf gives it longer"},
      {"submitgate failed", with(sending(sent(1)), [](DayFacts& f) { f.run.gateStatus = 4; }),
       "step submitgate failed (exit 4)", "see in the log what submitgate said" + again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = dayVerdict(c.facts);
    EXPECT_EQ(v.failed, !c.failure.empty());
    EXPECT_EQ(v.failure, c.failure);
    EXPECT_EQ(v.fix, c.fix);
  }
}

// A run that a step stopped for a cause of its own verdict: peercheck's (peercheck.status) or a
// search of ldap.sh (ldapsearch's status). The words are the runner's for any stop: the peers'
// own words, the cause, the fix; the status is 78 for a wrong setting, else 1.
TEST(DayVerdict, AStepsOwnVerdictStopsTheDay) {
  const auto peers = [](int status, std::vector<std::string> said, std::vector<std::string> causes,
                        std::vector<std::string> fixes) {
    DayFacts f;
    f.run.begun = true;
    f.run.stoppedBy = "peercheck";
    f.run.stepStatus = status;
    f.peersKnown = true;
    f.peers.status = status;
    f.peers.said = std::move(said);
    f.peers.causes = std::move(causes);
    f.peers.fixes = std::move(fixes);
    return f;
  };
  const auto search = [](int status, bool known) {
    DayFacts f;
    f.run.begun = true;
    f.run.stoppedBy = "ldap.sh";
    f.run.stepStatus = status;
    f.directoryKnown = known;
    f.directory.access = {"ldap://ldap.orvex.test", "ou=Nobody,dc=orvex,dc=test", "", ""};
    f.directory.server = "ldap.orvex.test";
    f.directory.timeout = "30";
    return f;
  };
  DayFacts unreadable = peers(78, {}, {}, {});
  unreadable.peersKnown = false;
  const std::string nothing = "; nothing was sent";
  const struct {
    const char* what;
    DayFacts facts;
    int status;
    std::string cause;
    std::vector<std::string> lines;
  } cases[] = {
      {"a wrong setting",
       peers(78, {"ldap_bind: Invalid credentials (49)", ""},
             {"the directory check failed: invalid credentials"}, {"check LDAP_BIND_DN"}),
       78,
       "the directory check failed: invalid credentials",
       {"  | ldap_bind: Invalid credentials (49)",
        "daily-run: stopped: the directory check failed: invalid credentials" + nothing,
        "daily-run: fix: check LDAP_BIND_DN"}},
      // Both peers failed: both causes and fixes; an outage alone is 1. A user name and a
      // password in an address the tracker answered with stay off the terminal.
      {"both peers down",
       peers(1, {"GET http://bot:pw@jira.test/rest/api/2/myself: attempt 1: curl: (7) no"},
             {"the directory check failed: unreachable", "the tracker cannot be reached"},
             {"start it", "start that too"}),
       1,
       "the directory check failed: unreachable; the tracker cannot be reached",
       {"  | GET http://jira.test/rest/api/2/myself: attempt 1: curl: (7) no",
        "daily-run: stopped: the directory check failed: unreachable; the tracker cannot be "
        "reached" +
            nothing,
        "daily-run: fix: start it; start that too"}},
      {"a verdict that cannot be read",
       unreadable,
       1,
       "step peercheck failed (exit 78); its verdict in peercheck.status cannot be read",
       {"daily-run: stopped: step peercheck failed (exit 78); its verdict in peercheck.status "
        "cannot be read" +
            nothing,
        "daily-run: fix: see what peercheck said in the log"}},
      {"a verdict of all well",
       peers(0, {}, {}, {}),
       1,
       "step peercheck failed (exit 0); its verdict in peercheck.status cannot be read",
       {"daily-run: stopped: step peercheck failed (exit 0); its verdict in peercheck.status "
        "cannot be read" +
            nothing,
        "daily-run: fix: see what peercheck said in the log"}},
      {"a search of ldap.sh: a wrong base",
       search(32, true),
       78,
       "the directory lookup failed: no such base: the directory holds no "
       "ou=Nobody,dc=orvex,dc=test (LDAP_SERVER ldap.orvex.test, LDAP_SEARCH_BASE "
       "ou=Nobody,dc=orvex,dc=test)",
       {"daily-run: stopped: the directory lookup failed: no such base: the directory holds no "
        "ou=Nobody,dc=orvex,dc=test (LDAP_SERVER ldap.orvex.test, LDAP_SEARCH_BASE "
        "ou=Nobody,dc=orvex,dc=test)" +
            nothing,
        "daily-run: fix: set LDAP_SEARCH_BASE in pipeline.conf to the DN that holds the users"}},
      {"a search of ldap.sh: the directory gone",
       search(255, true),
       1,
       "the directory lookup failed: the directory server cannot be reached (LDAP_SERVER "
       "ldap.orvex.test, LDAP_SEARCH_BASE ou=Nobody,dc=orvex,dc=test)",
       {"daily-run: stopped: the directory lookup failed: the directory server cannot be reached "
        "(LDAP_SERVER ldap.orvex.test, LDAP_SEARCH_BASE ou=Nobody,dc=orvex,dc=test)" +
            nothing,
        "daily-run: fix: check LDAP_SERVER in pipeline.conf, and that the server runs and can be "
        "reached from here"}},
      {"a search of ldap.sh, the directory's settings not read",
       search(32, false),
       1,
       "the directory lookup failed (ldapsearch exit 32)",
       {"daily-run: stopped: the directory lookup failed (ldapsearch exit 32)" + nothing,
        "daily-run: fix: see what ldapsearch said above and in the log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Stop s = stepStop(c.facts);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.cause, c.cause);
    EXPECT_EQ(s.lines, c.lines);
    EXPECT_EQ("daily-run: fix: " + s.fix, c.lines.back());
  }
}

TEST(DayVerdict, TheSummaryLineSaysWhatTheRunDid) {
  const auto with = [](const std::function<void(DayFacts&)>& change) {
    DayFacts f;
    f.run.begun = true;
    f.run.fetched = "0123456789abcdef0123";
    f.scan.recorded = f.scan.committed = true;
    f.scan.commit = "fedcba9876543210fedc";
    f.scan.defects = "5", f.scan.fresh = "2", f.scan.fixed = "1";
    f.senderKnown = true;
    f.sender = sent(2, 1);
    f.accountsKnown = true;
    change(f);
    return f;
  };
  const std::string day =
      "daily-run: summary: commit fedcba987654 scanned: 5 defects in the scan, "
      "2 new, 1 fixed; tickets: ";
  const struct {
    const char* what;
    DayFacts facts;
    std::string line;
  } cases[] = {
      {"a day that counted", with([](DayFacts&) {}),
       day + "2 created, 1 already there, 0 kept for later, 0 unassigned"},
      {"a baseline", with([](DayFacts& f) { f.scan.baseline = true; }),
       "daily-run: summary: commit fedcba987654 scanned: 5 defects in the scan, 2 new, 1 fixed (a "
       "baseline: nothing counts as new); tickets: 2 created, 1 already there, 0 kept for later, 0 "
       "unassigned"},
      {"a day that did not count", with([](DayFacts& f) { f.scan.committed = false; }),
       "daily-run: summary: commit fedcba987654 scanned: 5 defects in the scan, 2 new, 1 fixed; "
       "the day does not count (the next run does it again); tickets: 2 created, 1 already there, "
       "0 kept for later, 0 unassigned"},
      {"figures not known", with([](DayFacts& f) { f.scan.defects = f.scan.fixed = ""; }),
       "daily-run: summary: commit fedcba987654 scanned: ? defects in the scan, 2 new, ? fixed; "
       "tickets: 2 created, 1 already there, 0 kept for later, 0 unassigned"},
      {"stopped before the scan was recorded", with([](DayFacts& f) {
         f.scan = DayScan();
         f.senderKnown = f.accountsKnown = false;
       }),
       "daily-run: summary: no scan recorded (commit 0123456789ab fetched from upstream); the day "
       "does not count (the next run does it again); tickets: 0 created, 0 already there, 0 kept "
       "for later, ? unassigned"},
      {"a scan that cannot be read", with([](DayFacts& f) {
         f.scan = DayScan();
         f.scanError = "defects.db: disk I/O error (No space left on device)";
         f.senderKnown = f.accountsKnown = false;
       }),
       "daily-run: summary: the day's scan cannot be read (defects.db: disk I/O error (No space "
       "left on device)); the day does not count (the next run does it again); tickets: 0 "
       "created, 0 already there, 0 kept for later, ? unassigned"},
      // ledger begin did not run (or failed): no day of this run to speak of.
      {"stopped before the day began", with([](DayFacts& f) {
         f.run = RunFacts();
         f.senderKnown = f.accountsKnown = false;
       }),
       "daily-run: summary: no scan recorded; tickets: 0 created, 0 already there, 0 kept for "
       "later, ? unassigned"},
      {"refused tickets, and the ticket updates", with([](DayFacts& f) {
         f.sender.rejected = 2, f.sender.updated = 3, f.sender.updatesRefused = 1;
         f.sender.updatesGone = 1, f.ticketUpdates = true;
       }),
       day + "2 created, 1 already there, 0 kept for later, 2 refused, 3 update(s) done, 0 "
             "update(s) kept for later, 1 refused (the workflow or the tracker), 1 gone from the "
             "tracker, 0 unassigned"},
      {"the tickets' states not read back", with([](DayFacts& f) { f.sender.statesUnread = 1; }),
       day + "2 created, 1 already there, 0 kept for later, their states not read back (the last "
             "known kept), 0 unassigned"},
      {"no ticket updates with JIRA_ON_FIXED off",
       with([](DayFacts& f) { f.sender.updated = 3, f.sender.updatesKept = 1; }),
       day + "2 created, 1 already there, 0 kept for later, 0 unassigned"},
      // ANALYZER_CHANGE=quiet says what it kept quiet about, and why; nothing when it kept
      // nothing (a day of ANALYZER_CHANGE=ticket, or one without news of the kind).
      {"an analyzer change kept quiet", with([](DayFacts& f) {
         f.scan.analyzerChange = "scan options: --enable=style added";
         f.scan.quietNew = 4, f.scan.quietFixed = 0;
       }),
       "daily-run: summary: commit fedcba987654 scanned: 5 defects in the scan, 2 new, 1 fixed; "
       "the analyzer changed (scan options: --enable=style added): 4 of the new on lines no "
       "commit touched get no ticket; tickets: 2 created, 1 already there, 0 kept for later, 0 "
       "unassigned"},
      {"and gone defects", with([](DayFacts& f) {
         f.scan.analyzerChange = "Cppcheck 2.10 -> 2.11";
         f.scan.quietNew = 1, f.scan.quietFixed = 3;
       }),
       "daily-run: summary: commit fedcba987654 scanned: 5 defects in the scan, 2 new, 1 fixed; "
       "the analyzer changed (Cppcheck 2.10 -> 2.11): 1 of the new on lines no commit touched "
       "get no ticket, 3 of the fixed on such lines no fix comment; tickets: 2 created, 1 already "
       "there, 0 kept for later, 0 unassigned"},
      {"an analyzer change with nothing kept quiet",
       with([](DayFacts& f) { f.scan.analyzerChange = "Cppcheck 2.10 -> 2.11"; }),
       day + "2 created, 1 already there, 0 kept for later, 0 unassigned"},
      {"authors without an account", with([](DayFacts& f) {
         f.accounts.unassigned = 1;
         f.accounts.unknown = {"Dana Nobody"};
       }),
       day + "2 created, 1 already there, 0 kept for later, 1 unassigned (no account for \"Dana "
             "Nobody\")"},
      {"many, with a default assignee", with([](DayFacts& f) {
         f.accounts.unassigned = 6;
         f.accounts.unknown = {"A", "B", "C", "D", "E"};
         f.defaultAssignee = "triage";
       }),
       day + "2 created, 1 already there, 0 kept for later, 6 to DEFAULT_ASSIGNEE triage (no "
             "account for \"A\", \"B\", \"C\" and 2 more)"},
      // A name from the repository that would clear the terminal and set its title.
      {"an author named with terminal controls", with([](DayFacts& f) {
         f.accounts.unassigned = 1;
         f.accounts.unknown = {
             "\x1b[2J\x1b]0;pwned\x07"
             "Eve"};
       }),
       day + "2 created, 1 already there, 0 kept for later, 1 unassigned (no account for "
             "\"\\x1b[2J\\x1b]0;pwned\\x07Eve\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summaryLine(c.facts), c.line);
  }
}

}  // namespace
