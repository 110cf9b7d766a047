#include "scan_report.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "defect_line.h"

namespace {

// These are matched byte for byte, indentation and line ends included, so a report laid out in
// another way is refused rather than misread.
const std::string kErrorsOpen = "    <errors>\n";
const std::string kErrorsClose = "    </errors>\n";
const std::string kErrorStart = "        <error ";
const std::string kErrorEnd = "\n        </error>\n";

// The findings of Cppcheck 2.10's whole-program checks, which its several jobs report after
// every source's check, from what the analysis files hold.
const std::set<std::string> kWholeProgram = {
    "ctunullpointer",  "ctuuninitvar",   "ctuArrayIndex",
    "ctuPointerArith", "unusedFunction", "ctuOneDefinitionRuleViolation",
};

bool fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// Reads the <error> element that starts at `at` in `text` into *e; *end is where it ends (after
// its line end). False when it does not end as Cppcheck ends one.
bool readError(const std::string& text, std::size_t at, JobsReport::Error* e, std::size_t* end) {
  // The first '>' is taken as the end of the start tag, which holds as long as attribute values
  // write that character as an entity.
  const std::size_t close = text.find('>', at);
  if (close == std::string::npos) return false;
  const std::string tag = text.substr(at, close - at);
  std::size_t stop;
  std::string body;
  // An element without a body ends in "/>" and must be followed at once by its line end; `stop`
  // lies just after that.
  if (text[close - 1] == '/') {
    if (close + 1 >= text.size() || text[close + 1] != '\n') return false;
    stop = close + 2;
  } else {
    const std::size_t last = text.find(kErrorEnd, close);
    if (last == std::string::npos) return false;
    stop = last + kErrorEnd.size();
    body = text.substr(close + 1, last - close - 1);
  }
  // The element is kept whole, with its indentation and line end, so that writing a report is only
  // joining such texts.
  e->text = text.substr(at, stop - at);
  e->id = attribute(tag, "id");
  // Fields are parted by NUL, which XML text cannot hold, so "ab" with "c" never equals "a" with
  // "bc". The id, the columns and the symbol are not part of the key: errors that differ only
  // there count as one.
  e->key = attribute(tag, "severity") + '\0' + attribute(tag, "inconclusive") + '\0' +
           attribute(tag, "msg");
  e->file.clear();
  e->line.clear();
  e->symbol.clear();
  bool first = true;
  // Every location goes into the key, but only the first gives the error its file and line. An
  // error without locations leaves both empty.
  for (std::size_t l = body.find("<location "); l != std::string::npos;
       l = body.find("<location ", l + 1)) {
    const std::string loc = body.substr(l, body.find('>', l) - l);
    const std::string file = attribute(loc, "file"), line = attribute(loc, "line");
    e->key += '\0' + file + '\0' + line;
    if (first) {
      e->file = file;
      e->line = line;
      first = false;
    }
  }
  const std::size_t symbol = body.find("<symbol>");
  if (symbol != std::string::npos) {
    const std::size_t from = symbol + 8;
    e->symbol = body.substr(from, body.find("</symbol>", from) - from);
  }
  *end = stop;
  return true;
}

// The errors an analysis file holds, in its order.
std::vector<JobsReport::Error> analysisErrors(const std::string& text) {
  std::vector<JobsReport::Error> out;
  std::size_t at = 0;
  // The leading line end ties the match to the start of a line. An element that does not end
  // properly stops the loop, and the errors read before it are still returned.
  while ((at = text.find("\n" + kErrorStart, at)) != std::string::npos) {
    JobsReport::Error e;
    std::size_t end = 0;
    if (!readError(text, at + 1, &e, &end)) break;
    out.push_back(e);
    // Goes back to the line end that closes this element, because the next search needs it as its
    // first character. Starting at `end` would skip an error that follows directly.
    at = end - 1;
  }
  return out;
}

// Text that is no number, the empty one included, gives 0, so an unused function without a line
// sorts first in its file.
long long number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The keys of every error the sources' analysis files hold.
std::unordered_set<std::string> analysedKeys(const std::vector<SourceAnalysis>& sources) {
  // Errors of the preprocessing are left out here; only what the analysis files hold counts.
  std::unordered_set<std::string> keys;
  for (const SourceAnalysis& s : sources)
    if (s.analysed)
      for (const JobsReport::Error& e : analysisErrors(s.text)) keys.insert(e.key);
  return keys;
}

}  // namespace

// Reads strictly from front to back: each error must begin exactly where the one before it ended.
// *parsed is set only on success, and then head, the errors' texts and tail joined together give
// the report again.
bool readJobsReport(const std::string& report, JobsReport* parsed, std::string* why) {
  JobsReport r;
  const std::size_t open = report.find(kErrorsOpen);
  if (open == std::string::npos) return fail(why, "it has no <errors> element");
  std::size_t at = open + kErrorsOpen.size();
  r.head = report.substr(0, at);
  if (r.head.find("<error ") != std::string::npos)
    return fail(why, "an error stands before its <errors> element");
  for (;;) {
    // `at` is at most the report's size, which compare() accepts; at the very end both comparisons
    // fail and the report counts as cut short. The tail starts with the closing tag itself.
    if (report.compare(at, kErrorsClose.size(), kErrorsClose) == 0) {
      r.tail = report.substr(at);
      break;
    }
    if (report.compare(at, kErrorStart.size(), kErrorStart) != 0)
      return fail(why, at >= report.size() ? "it is cut short" : "text stands between its errors");
    JobsReport::Error e;
    std::size_t end = 0;
    if (!readError(report, at, &e, &end)) return fail(why, "an error is cut short");
    r.errors.push_back(e);
    at = end;
  }
  *parsed = r;
  return true;
}

namespace {

// The errors of a report against what its sources hold: by source, in the plain order, those of
// its preprocessing (when it was asked) then those of its analysis files; and where each error
// of the report that they do not hold goes.
struct Placement {
  std::vector<std::vector<JobsReport::Error>> checked;  // each source's, in its order
  // These point into the report's own errors, so the report must outlive the Placement and stay
  // unchanged meanwhile.
  std::vector<const JobsReport::Error*> whole, unused, otherUnmatched, unplaced;
  std::map<std::string, std::vector<const JobsReport::Error*>> stopped, unmatched;  // by path
};

// Takes the sources first, to learn which keys they hold and which checks stopped, then sorts the
// report's remaining errors by id and file. Nothing is refused here: what fits no group lands in
// `unplaced`, for the callers to judge.
Placement place(const JobsReport& report, const std::vector<SourceAnalysis>& sources) {
  Placement p;
  p.checked.resize(sources.size());
  std::unordered_set<std::string> held;       // keys the sources hold
  std::map<std::string, bool> stoppedSource;  // path -> whether its check stopped
  for (std::size_t i = 0; i < sources.size(); ++i) {
    p.checked[i] = analysisErrors(sources[i].preprocessed);
    if (sources[i].analysed) {
      const std::vector<JobsReport::Error> analysis = analysisErrors(sources[i].text);
      p.checked[i].insert(p.checked[i].end(), analysis.begin(), analysis.end());
    }
    for (const JobsReport::Error& e : p.checked[i]) held.insert(e.key);
    // A path can occur more than once. emplace leaves an existing value alone, so the next line
    // settles it: a path counts as stopped only when none of its entries was analysed.
    auto s = stoppedSource.emplace(sources[i].path, !sources[i].analysed).first;
    s->second = s->second && !sources[i].analysed;
  }
  for (const JobsReport::Error& e : report.errors) {
    if (held.count(e.key)) continue;
    const auto source = stoppedSource.find(e.file);
    // The order of these tests matters. Unmatched suppressions and whole-program findings go to
    // their own groups even when their file is a source whose check stopped; only what is left can
    // count as that source's own error.
    if (e.id == "unmatchedSuppression")
      (source != stoppedSource.end() ? p.unmatched[e.file] : p.otherUnmatched).push_back(&e);
    else if (kWholeProgram.count(e.id))
      (e.id == "unusedFunction" ? p.unused : p.whole).push_back(&e);
    else if (source != stoppedSource.end() && source->second)
      p.stopped[e.file].push_back(&e);
    else
      p.unplaced.push_back(&e);
  }
  return p;
}

}  // namespace

std::vector<JobsReport::Error> unplacedErrors(const JobsReport& report,
                                              const std::vector<SourceAnalysis>& sources) {
  std::vector<JobsReport::Error> out;
  // The loop binds to a member of the temporary Placement, which keeps the whole of it alive until
  // the loop ends. The errors are copied, so the result does not depend on the report.
  for (const JobsReport::Error* e : place(report, sources).unplaced) out.push_back(*e);
  return out;
}

// Succeeds only when every error of the report finds exactly one place; *out is written only then.
// The errors' texts are moved, never changed.
bool canonicalReport(const JobsReport& report, const std::vector<SourceAnalysis>& sources,
                     std::string* out, std::string* why) {
  // Serves twice: it finds an error reported twice, and later it tells which of the sources'
  // errors the report has.
  std::unordered_set<std::string> reported;
  for (const JobsReport::Error& e : report.errors)
    if (!reported.insert(e.key).second)
      return fail(why, "it holds one error twice (" + e.id + " at " + e.file + ":" + e.line + ")");
  Placement p = place(report, sources);
  if (!p.unplaced.empty()) {
    const JobsReport::Error& e = *p.unplaced.front();
    return fail(why, "no analysis file holds its error " + e.id + " at " +
                         (e.file.empty() ? "no location" : e.file + ":" + e.line) +
                         ", nor the preprocessing of a source, and its check is not known to " +
                         "have stopped before the analysis");
  }
  // Unused functions go by file, then line, then symbol. Lines are compared as numbers, so 9 comes
  // before 10, which as text would be the other way round.
  std::stable_sort(p.unused.begin(), p.unused.end(), [](const auto* a, const auto* b) {
    if (a->file != b->file) return a->file < b->file;
    if (number(a->line) != number(b->line)) return number(a->line) < number(b->line);
    return a->symbol < b->symbol;
  });

  std::string text = report.head;
  std::size_t written = 0;
  std::unordered_set<std::string> done;
  const auto put = [&](const JobsReport::Error& e) {
    // The first place wins: an error that several sources hold, such as one in a shared header, is
    // written once, with the first of them.
    if (!done.insert(e.key).second) return;
    text += e.text;
    ++written;
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // An analysis file may hold errors that the report lacks; those are passed over, so the output
    // gains nothing.
    for (const JobsReport::Error& e : p.checked[i])
      if (reported.count(e.key)) put(e);
    const auto s = p.stopped.find(sources[i].path);
    if (s == p.stopped.end()) continue;
    for (const JobsReport::Error* e : s->second) put(*e);
    p.stopped.erase(s);
  }
  for (const auto* e : p.whole) put(*e);
  for (const auto* e : p.unused) put(*e);
  std::set<std::string> seen;
  // Goes through the sources and not the map, to follow the order of the sources rather than that
  // of the paths as text. `seen` passes over a path listed again.
  for (const SourceAnalysis& s : sources) {
    const auto u = p.unmatched.find(s.path);
    if (u == p.unmatched.end() || !seen.insert(s.path).second) continue;
    for (const auto* e : u->second) put(*e);
  }
  for (const auto* e : p.otherUnmatched) put(*e);
  // The keys are distinct by now, so equal counts prove that no error was lost on the way.
  if (written != report.errors.size())
    return fail(why, std::to_string(report.errors.size()) + " errors in, " +
                         std::to_string(written) + " placed");
  *out = text + report.tail;
  return true;
}

namespace {

// The <FileInfo check="NAME"> blocks of an analysis file: name -> body, in their order.
std::vector<std::pair<std::string, std::string>> fileInfos(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string open = "<FileInfo check=\"";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    // A find() that starts at npos gives npos again, so a failure in any of these steps reaches
    // the single test below.
    const std::size_t quote = text.find('"', from);
    const std::size_t body = text.find('>', quote);
    const std::size_t end = text.find("</FileInfo>", body);
    if (quote == std::string::npos || body == std::string::npos || end == std::string::npos) break;
    out.emplace_back(text.substr(from, quote - from), text.substr(body + 1, end - body - 1));
  }
  return out;
}

// The start tags named `tag` in `body`.
std::vector<std::string> tags(const std::string& body, const std::string& tag) {
  std::vector<std::string> out;
  // The space after the name keeps a longer tag name with the same start from matching. The
  // returned text stops before the '>'.
  for (std::size_t at = body.find("<" + tag + " "); at != std::string::npos;
       at = body.find("<" + tag + " ", at + 1))
    out.push_back(body.substr(at, body.find('>', at) - at));
  return out;
}

// The unsafe uses of arguments that Cppcheck's checks write for its whole-program pass.
const std::set<std::string> kUnsafeUses = {"Null pointer", "Uninitialized variables",
                                           "Bounds checking"};

}  // namespace

std::vector<bool> wholeProgramInputs(const std::vector<SourceAnalysis>& sources,
                                     bool unusedFunction) {
  // First gathers value calls, passes, uses and class definitions over all the sources, since a
  // path can run through several of them, and only then marks who feeds. A source that was not
  // analysed stays false.
  std::vector<bool> feeds(sources.size(), false);
  using Argument = std::pair<std::string, std::string>;  // a function's id, an argument's number
  // A call with a value Cppcheck knows (null, uninitialised, a buffer's size), and an unsafe use
  // of an argument, each with its source.
  std::vector<std::pair<Argument, std::size_t>> valueCalls, uses;
  struct Pass {  // a call that passes its function's argument `from` on, as `to`
    Argument from, to;
    std::size_t source;
  };
  std::vector<Pass> passes;
  std::map<std::string, std::set<std::string>> hashes;       // class name -> its definitions
  std::map<std::string, std::vector<std::size_t>> defining;  // class name -> the sources
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].analysed) continue;
    for (const auto& [check, body] : fileInfos(sources[i].text)) {
      if (check == "ctu") {
        for (const std::string& t : tags(body, "function-call")) {
          const Argument to{attribute(t, "call-id"), attribute(t, "call-argnr")};
          // Without an id of its own, the call hands over a known value; with one, it passes on an
          // argument that the calling function was itself given.
          const std::string from = attribute(t, "my-id");
          if (from.empty())
            valueCalls.emplace_back(to, i);
          else
            passes.push_back(Pass{{from, attribute(t, "my-argnr")}, to, i});
        }
      } else if (kUnsafeUses.count(check)) {
        for (const std::string& t : tags(body, "unsafe-usage"))
          uses.emplace_back(Argument{attribute(t, "my-id"), attribute(t, "my-argnr")}, i);
      } else if (check == "Class") {
        for (const std::string& t : tags(body, "class")) {
          hashes[attribute(t, "name")].insert(attribute(t, "hash"));
          defining[attribute(t, "name")].push_back(i);
        }
      } else if (check == "CheckUnusedFunctions") {
        // The records of functions count only when that check is on. A '<' in the body means that
        // the block holds at least one element and not just white space.
        if (unusedFunction && body.find('<') != std::string::npos) feeds[i] = true;
      } else if (body.find('<') != std::string::npos) {
        // Any check not handled above makes its source count as soon as it wrote something, so an
        // unfamiliar record errs towards too many sources.
        feeds[i] = true;
      }
    }
  }
  // A finding is a path from a value call through calls that pass the argument on to an unsafe
  // use: what lies on one feeds the checks. `forward`: the arguments the value calls reach; else
  // the ones that reach a use.
  const auto reach = [&](const std::vector<std::pair<Argument, std::size_t>>& seeds, bool forward) {
    std::map<Argument, std::vector<Argument>> next;
    // Backwards, the same calls are followed from `to` to `from`, so one search serves both
    // directions.
    for (const Pass& p : passes) next[forward ? p.from : p.to].push_back(forward ? p.to : p.from);
    std::set<Argument> seen;
    std::vector<Argument> todo;
    for (const auto& seed : seeds) todo.push_back(seed.first);
    while (!todo.empty()) {
      const Argument a = todo.back();
      todo.pop_back();
      // An argument is expanded once, which also ends the search when functions call each other in
      // a circle.
      if (!seen.insert(a).second) continue;
      const auto n = next.find(a);
      if (n != next.end()) todo.insert(todo.end(), n->second.begin(), n->second.end());
    }
    return seen;
  };
  // Say A calls f with null, B's f passes its argument 1 to g, and C's g uses it unsafely. From
  // the values f/1 and g/1 are reached, from the uses g/1 and f/1, so A, B and C all feed. A
  // source that calls h with null, where no use of h's argument follows, does not.
  const std::set<Argument> fromValues = reach(valueCalls, true), toUses = reach(uses, false);
  for (const auto& [argument, i] : valueCalls)
    if (toUses.count(argument)) feeds[i] = true;
  for (const auto& [argument, i] : uses)
    if (fromValues.count(argument)) feeds[i] = true;
  // Both ends are needed: a value must be able to arrive at `from`, and a use must be reachable
  // from `to`.
  for (const Pass& p : passes)
    if (fromValues.count(p.from) && toUses.count(p.to)) feeds[p.source] = true;
  // Of a class defined otherwise somewhere, every definition: the first one met is held against
  // the rest. A class of a header, the same in every source, is none.
  for (const auto& [name, h] : hashes)
    if (h.size() > 1)
      for (const std::size_t i : defining[name]) feeds[i] = true;
  return feeds;
}

bool hasWholeProgramFindings(const JobsReport& report, const std::vector<SourceAnalysis>& sources) {
  const std::unordered_set<std::string> analysed = analysedKeys(sources);
  // An error with such an id that an analysis file already holds came from a source's own check,
  // so it does not count as a finding of the whole-program pass.
  for (const JobsReport::Error& e : report.errors)
    if (kWholeProgram.count(e.id) && !analysed.count(e.key)) return true;
  return false;
}

// Keeps the head, the tail and the sources' own errors of `checks`, and appends the whole-program
// findings of the other report. They stand at the end whatever their file; canonicalReport is what
// gives the errors their final order.
JobsReport withWholeProgramOf(const JobsReport& checks, const JobsReport& wholeProgram,
                              const std::vector<SourceAnalysis>& sources) {
  const std::unordered_set<std::string> analysed = analysedKeys(sources);
  const auto found = [&](const JobsReport::Error& e) {
    return kWholeProgram.count(e.id) && !analysed.count(e.key);
  };
  JobsReport out = checks;
  out.errors.clear();
  for (const JobsReport::Error& e : checks.errors)
    if (!found(e)) out.errors.push_back(e);
  for (const JobsReport::Error& e : wholeProgram.errors)
    if (found(e)) out.errors.push_back(e);
  return out;
}

// True means that such a comment was found, and *why then names the first one; otherwise *why is
// left alone. Findings without a file, and files that `read` cannot supply, are passed over.
bool wholeProgramFindingSilenced(const JobsReport& report,
                                 const std::vector<SourceAnalysis>& sources,
                                 const std::function<bool(const std::string&, std::string*)>& read,
                                 std::string* why) {
  const std::unordered_set<std::string> analysed = analysedKeys(sources);
  for (const JobsReport::Error& e : report.errors) {
    if (!kWholeProgram.count(e.id) || analysed.count(e.key) || e.file.empty()) continue;
    std::string text;
    if (!read(e.file, &text)) continue;
    // Every such comment in the finding's file is looked at, however far it stands from the
    // reported line. That can answer true for a comment meant for another place.
    for (std::size_t at = text.find("cppcheck-suppress"); at != std::string::npos;
         at = text.find("cppcheck-suppress", at + 1)) {
      // Only the rest of the comment's own line is searched for the id; on a last line without a
      // line end, that is the rest of the file.
      const std::size_t end = text.find('\n', at);
      if (text.substr(at, end == std::string::npos ? end : end - at).find(e.id) ==
          std::string::npos)
        continue;
      *why = e.file + " holds a cppcheck-suppress comment for " + e.id +
             ", which Cppcheck's several jobs do not pass on to its whole-program checks (a line " +
             "of SCAN_SUPPRESSIONS_FILE reaches both)";
      return true;
    }
  }
  return false;
}

// Applies the words from left to right, so later ones win: --enable=all and then
// --disable=unusedFunction leaves six checks on, while the reverse order leaves all seven.
std::set<std::string> enabledChecks(const ScanOptions& options) {
  const std::vector<std::string> all = {"style",         "warning",     "performance",
                                        "portability",   "information", "unusedFunction",
                                        "missingInclude"};
  std::set<std::string> on;
  std::vector<std::string> words;
  const std::string fixed = kFixedScanArguments;
  for (std::size_t at = 0; at < fixed.size();) {
    // The last word has no space after it; find() then gives npos, and min() turns that into the
    // end of the text.
    const std::size_t end = std::min(fixed.find(' ', at), fixed.size());
    words.push_back(fixed.substr(at, end - at));
    at = end + 1;
  }
  // The options come after the fixed arguments and can therefore switch off what those enable.
  words.insert(words.end(), options.extra.begin(), options.extra.end());
  for (const std::string& w : words) {
    const bool enable = w.compare(0, 9, "--enable=") == 0;
    if (!enable && w.compare(0, 10, "--disable=") != 0) continue;
    // The added comma lets the last item end like the others: "style,warning," splits into two ids
    // with no special case. The 9 and 10 are the lengths of the two prefixes.
    const std::string list = w.substr(enable ? 9 : 10) + ",";
    for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos;
         at = comma + 1) {
      const std::string id = list.substr(at, comma - at);
      // "all" matches on every pass and so touches each check; an id that is not in the list
      // changes nothing.
      for (const std::string& a : all)
        if (id == a || id == "all") {
          if (enable)
            on.insert(a);
          else
            on.erase(a);
        }
    }
  }
  return on;
}

bool jobsReportAsPlain(const ScanOptions& options, std::string* why) {
  const std::set<std::string> on = enabledChecks(options);
  std::string named;
  // The message names whichever of the three are on, in this order, as in "information,
  // unusedFunction". With none of them on, the options raise no objection.
  for (const char* id : {"information", "missingInclude", "unusedFunction"})
    if (on.count(id)) named += (named.empty() ? "" : ", ") + std::string(id);
  if (named.empty()) return true;
  return fail(why, "SCAN_OPTIONS enables " + named +
                       ", which Cppcheck reports otherwise with several jobs or a build "
                       "directory (unmatched suppressions, the note on missing includes, unused "
                       "functions defined twice)");
}
