// The report of a scan with several jobs, put into the order the plain single-job scan writes.
//
// With several jobs Cppcheck writes each error when the job that found it sends it, so the
// report's order is the order the files end in, different from run to run; of an error that
// several sources report (a defect in a shared header) it keeps the copy that came first, with
// that source as file0; and errors that pass through a job lose their <symbol> elements. The
// plain scan checks the sources one after the other in its order and writes, in this order:
//   - each source's errors as its check reported them, an error already written (the same
//     locations, severity and message) left out, so the first source that reports it owns it;
//   - the findings of the whole-program checks;
//   - unused functions, by file and line;
//   - unmatched suppressions of each source, in source order, then the other ones.
// Every check wrote its errors, in its order and with their symbols, into the source's analysis
// file in the build directory (which a scan with several jobs always has), suppressed ones
// included: what the report of several jobs shows tells which of them the plain scan shows.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "scan_options.h"

// A source of the scan, in the order the plain scan checks it, and what its check left in the
// build directory.
struct SourceAnalysis {
  std::string path;       // as the report names it: "teskal/..."
  bool analysed = false;  // it has an analysis file (a check that an error stopped before its
                          // analysis, such as a character the tokenizer cannot read, has none)
  std::string text;       // the text of its analysis files, one after the other
  double modified = 0;    // when they were last written, in seconds since the epoch
  // The report of its preprocessing alone (cppcheck -E), when it was asked: what the
  // preprocessing reports (a character it does not take, an #error, a malformed suppression
  // comment) is in no analysis file, and comes before the rest of the source's errors.
  std::string preprocessed;
};

// The report of several jobs, read against the analysis of its sources.
struct JobsReport {
  std::string head, tail;  // the text before the first error and after the last
  struct Error {
    std::string text;  // the element as it stands, line end included
    std::string key;   // what Cppcheck tells errors apart by (locations, severity, message)
    std::string id;
    std::string file;  // of the first location; empty for none
    std::string line;
    std::string symbol;
  };
  std::vector<Error> errors;
};

// Splits a report as Cppcheck writes it. False, with *why, when it is not one: no <errors>
// element, text between the errors, a report cut short.
bool readJobsReport(const std::string& report, JobsReport* parsed, std::string* why);

// The report as the plain scan writes it, into *out. `sources` are the scan's sources in the plain
// scan's order (a source listed twice by a compile database twice). False, with *why, when an
// error of the report is one of unplacedErrors(), or placed twice.
bool canonicalReport(const JobsReport& report, const std::vector<SourceAnalysis>& sources,
                     std::string* out, std::string* why);

// The errors of the report that what `sources` hold cannot place: no analysis file or
// preprocessing report holds them, they are no finding of the whole-program checks and no
// unmatched suppression, and their location names no source whose check stopped before its
// analysis. What a header's preprocessing reports is such an error until the preprocessing of
// the sources that include it is asked (every one of them reports it; the first owns it).
std::vector<JobsReport::Error> unplacedErrors(const JobsReport& report,
                                              const std::vector<SourceAnalysis>& sources);

// Which of the sources feed Cppcheck's whole-program checks (true at their index). Cppcheck
// reads their inputs from the analysis files in the order of the files, and a finding names the
// first path it meets, so what it reports depends on the order of these sources among
// themselves, and on nothing else of the order. A source feeds them when it holds a part of a
// path from a call with a known value (null, uninitialised, a buffer's size) through calls that
// pass the argument on to a function that uses it unsafely (at any depth: more than Cppcheck
// follows, never less); a definition of a class that another source defines otherwise (which
// two are reported depends on which comes first); input of a kind not known here; and with
// `unusedFunction` the functions' declarations and calls. Without the other sources the checks
// report the same.
std::vector<bool> wholeProgramInputs(const std::vector<SourceAnalysis>& sources,
                                     bool unusedFunction);

// Whether the report holds findings of the whole-program checks.
bool hasWholeProgramFindings(const JobsReport& report, const std::vector<SourceAnalysis>& sources);

// The report `checks` with the whole-program findings of `wholeProgram` in place of its own (a
// second scan in the plain order, of the sources that feed them).
JobsReport withWholeProgramOf(const JobsReport& checks, const JobsReport& wholeProgram,
                              const std::vector<SourceAnalysis>& sources);

// Whether a cppcheck-suppress comment can silence a whole-program finding of the report in the
// plain scan: one in the file of the finding's first location that names its check. Several jobs
// do not pass such comments on to the whole-program checks, so they report it all the same.
// `read` reads a file ("teskal/..."); *why names the file and the check.
bool wholeProgramFindingSilenced(const JobsReport& report,
                                 const std::vector<SourceAnalysis>& sources,
                                 const std::function<bool(const std::string&, std::string*)>& read,
                                 std::string* why);

// The checks the scan's options enable: the fixed ones (warning, portability, performance), then
// SCAN_OPTIONS' --enable= and --disable= in their order; `all` stands for each.
std::set<std::string> enabledChecks(const ScanOptions& options);

// Whether a scan of the checkout with several jobs or a build directory can report what the plain
// scan reports with these options. Not so when they enable what Cppcheck 2.10 reports otherwise
// then (measured): `information` (unmatched suppressions: the jobs do not share which
// suppressions matched), `missingInclude` (its note is left out) and `unusedFunction` (a function
// defined in two files is reported at the other one), alone or through `all`. False with *why
// naming them.
bool jobsReportAsPlain(const ScanOptions& options, std::string* why);
