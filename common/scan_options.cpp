#include "scan_options.h"

#include <cctype>
#include <cstring>

#include "checkout.h"
#include "process.h"
#include "settings.h"

// The pieces join into one string, so each piece but the last must end in a blank.
// effectiveScanOptions splits the string at white space again, so no single argument in it may
// hold a blank.
const char* const kFixedScanArguments =
    "--std=c++17 --enable=warning,portability,performance --suppress=useStlAlgorithm "
    "--suppress=assignmentInAssert:*_test.cxx --suppress=assertWithSideEffect:*_test.cxx "
    "--suppress=accessMoved --suppress=uninitMemberVar --suppress=useInitializationList "
    "--inline-suppr --xml -D__CPPCHECK__ -DATOMIC_POINTER_LOCK_FREE=2 --xml";

namespace {

// Returns false so that a parser can set its reason and give up in one statement: return fail(why,
// ...).
bool fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// Keeps empty parts, which the callers count on to refuse stray separators: "a::b" gives "a", "",
// "b", and "include:" gives "include", "". An empty text gives one empty part, not an empty list.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = text.find(separator, from);
    parts.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) return parts;
    from = to + 1;
  }
}

// Unlike splitOn, it never yields an empty word, however much white space there is;
// scanOptionWords relies on that when it looks at w[0]. Quotes mean nothing here, so a quoted
// value with a blank in it still falls into two words.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The normal form of a checkout-relative path as a setting gives it into *normal. False with
// the reason when it is absolute or climbs out of the checkout.
bool normalPath(const std::string& path, std::string* normal, std::string* why) {
  // Must come before normalCheckoutPath, which skips the empty part before a leading "/" and would
  // turn "/usr/include" into "usr/include", a path inside the checkout.
  if (!path.empty() && path[0] == '/')
    return fail(why, "\"" + path + "\" is absolute; give a path relative to the checkout " +
                         kCheckoutPrefix);
  if (!normalCheckoutPath(path, normal))
    return fail(why, "\"" + path + "\" leads out of the checkout " + kCheckoutPrefix);
  return true;
}

// A colon-separated list of checkout paths, each in its normal form.
bool pathList(const std::string& value, std::vector<std::string>* paths, std::string* why) {
  paths->clear();
  for (const std::string& item : splitOn(value, ':')) {
    // The item is tested before it is normalized, because "" and "." have the same normal form:
    // "." is a valid way to name the checkout, while an empty item is a mistyped list.
    if (item.empty()) return fail(why, "holds an empty path (two colons, or one at an end)");
    std::string normal;
    if (!normalPath(item, &normal, why)) return false;
    paths->push_back(normal);
  }
  return true;
}

// The second pass runs over the items as written, not over their normal forms, so that the message
// quotes what the setting holds.
bool includePaths(const std::string& value, std::vector<std::string>* paths, std::string* why) {
  if (!pathList(value, paths, why)) return false;
  // Cppcheck reads a compile database's include paths up to a blank or "=" and takes quotes
  // and backslashes as its own; the same paths go into the database's copy.
  for (const std::string& item : splitOn(value, ':'))
    if (item.find_first_of(" \t=\"\\") != std::string::npos)
      return fail(why, "\"" + item + "\" holds a blank, =, \" or \\, which Cppcheck cannot take " +
                           "in an include path");
  return true;
}

bool excludes(const std::string& value, std::vector<std::string>* paths, std::string* why) {
  if (!pathList(value, paths, why)) return false;
  // An empty normal form is the checkout itself, whether it was written ".", "./" or "a/..".
  // Blanks are accepted here, unlike in include paths: each exclude becomes one whole argument.
  for (const std::string& p : *paths)
    if (p.empty()) return fail(why, "\".\" would exclude the whole checkout");
  return true;
}

bool libraries(const std::string& value, std::vector<std::string>* names, std::string* why) {
  names->clear();
  for (const std::string& name : splitOn(value, ',')) {
    // A name only: Cppcheck reads a --library that names a file (a path, NAME.cfg) from
    // wherever it points, and a path would not be checked to stay in the checkout.
    bool ok = !name.empty() && name[0] != '-';
    // The characters are taken as unsigned because std::isalnum is undefined for negative values,
    // which a plain char can have for bytes above 127. The dot is not in the set, so "my.cfg"
    // fails, as does any path with a "/".
    for (unsigned char c : name) ok = ok && (std::isalnum(c) || c == '_' || c == '-');
    if (!ok)
      return fail(why, "\"" + name + "\" is not the name of one of Cppcheck's libraries " +
                           "(letters, digits, _ and -: std, posix, qt, boost, ...)");
    names->push_back(name);
  }
  return true;
}

// ---- SCAN_OPTIONS -----------------------------------------------------------------------------

bool isNumber(const std::string& s) {
  // At most six digits and no sign: 999999 is the largest number that passes.
  if (s.empty() || s.size() > 6) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

bool oneOf(const std::string& s, const std::vector<const char*>& values) {
  for (const char* v : values)
    if (s == v) return true;
  return false;
}

// A stray comma fails as well: "style," splits into "style" and "", and "" is not in the list.
bool checkIds(const std::string& list) {
  if (list.empty()) return false;
  for (const std::string& id : splitOn(list, ','))
    if (!oneOf(id, {"all", "warning", "style", "performance", "portability", "information",
                    "unusedFunction", "missingInclude"}))
      return false;
  return true;
}

// Letters, digits and _ with no digit first. A macro with parameters, such as F(x), is refused at
// its parenthesis.
bool isMacroName(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

// What a refused option does, for the message.
const char kReport[] =
    "changes the report's format or where it goes, or keeps it from being written (the "
    "pipeline reads Cppcheck's XML report from Defectsnew.xml)";
const char kNoScan[] = "makes Cppcheck print something else instead of scanning";
const char kPaths[] =
    "names a file or folder; paths go only into SCAN_PROJECT, SCAN_INCLUDE_PATHS, SCAN_EXCLUDE "
    "and SCAN_SUPPRESSIONS_FILE, which are checked to stay in the checkout";
const char kPrograms[] = "makes Cppcheck run other programs";
const char kTimed[] =
    "cuts checks short after a time, so that two scans of one commit can report differently";
const char kExit[] = "changes Cppcheck's exit status, which the pipeline reads as a failed scan";

// The settings the pipeline sets these options from.
struct Managed {
  const char* option;
  bool prefix;  // also the option with its value attached
  // Ends the refusal, after "the pipeline sets it itself; ".
  const char* instead;
};
// Prefixes compare from the first character, so "-i" catches "-itest" but not "--inconclusive" or
// "--inline-suppr", whose second character is "-". Long names end in "=", so "--suppress-xml="
// does not get in the way of "--suppress=", which is allowed.
const Managed kManaged[] = {
    {"--project=", true, "set SCAN_PROJECT instead"},
    {"--project-configuration=", true, "set SCAN_PROJECT instead"},
    {"--file-list=", true, "the pipeline chooses the files (the checkout, or SCAN_PROJECT's)"},
    {"-j", true, "set SCAN_JOBS instead"},
    {"-l", true, "set SCAN_JOBS instead"},
    {"--cppcheck-build-dir=", true, "set SCAN_BUILD_DIR instead"},
    {"-I", true, "set SCAN_INCLUDE_PATHS instead"},
    {"--includes-file=", true, "set SCAN_INCLUDE_PATHS instead"},
    {"-i", true, "set SCAN_EXCLUDE instead"},
    {"--library=", true, "set SCAN_LIBRARIES instead"},
    {"--suppressions-list=", true, "set SCAN_SUPPRESSIONS_FILE instead"},
    {"--suppress-xml=", true, "set SCAN_SUPPRESSIONS_FILE instead"},
};

struct Refused {
  const char* option;
  bool prefix;  // any word that starts so
  // Completes the sentence "refused: it ...", so each text must begin with a verb.
  const char* why;
};
// The first match gives the reason, so the order counts: "--template-max-time=10" also starts with
// "--template", and the time limits must stay above that entry for the message to speak of time.
// Prefixes without "=" catch both the bare option and the one with a value, as with
// "--output-file" and "--output-file=out.xml".
const Refused kRefused[] = {
    {"--checks-max-time=", true, kTimed},
    {"--template-max-time=", true, kTimed},
    {"--typedef-max-time=", true, kTimed},
    {"--performance-valueflow-max-time=", true, kTimed},
    {"--output-file", true, kReport},
    {"--template", true, kReport},
    {"--xml", true, kReport},
    {"-q", false, kReport},
    {"--quiet", false, kReport},
    {"--plist-output", true, kReport},
    {"-rp", true, kReport},
    {"--relative-paths", true, kReport},
    {"--exception-handling", true, kReport},
    {"--dump", false, kReport},
    {"--debug", true, kReport},
    {"-E", false, kReport},
    {"--errorlist", false, kNoScan},
    {"--doc", false, kNoScan},
    {"--version", false, kNoScan},
    {"-h", false, kNoScan},
    {"--help", false, kNoScan},
    {"--check-config", false, kNoScan},
    {"--include=", true, kPaths},
    {"--config-exclude", true, kPaths},
    {"--rule-file=", true, kPaths},
    {"--addon", true, kPrograms},
    {"--clang", true, kPrograms},
    {"--error-exitcode=", true, kExit},
    {"--exitcode-suppressions=", true, kExit},
};

// The options that only change what Cppcheck looks for; false with the reason for any other.
bool allowedOption(const std::string& w, std::string* why) {
  // Only for a word already known to start with `name`. A word that ends there gives "", which the
  // value lists, isNumber and checkIds all refuse: "--std=" fails like "--std=c++98".
  const auto valueOf = [&](const char* name) { return w.substr(std::strlen(name)); };
  const auto bad = [&](const std::string& wanted) { return fail(why, w + ": " + wanted); };
  if (oneOf(w, {"--inconclusive", "--force", "-f", "--inline-suppr", "--check-library"}))
    return true;
  if (startsWith(w, "--enable=") || startsWith(w, "--disable=")) {
    const std::string ids = valueOf(startsWith(w, "--enable=") ? "--enable=" : "--disable=");
    if (checkIds(ids)) return true;
    return bad(
        "takes a comma-separated list of all, warning, style, performance, portability, "
        "information, unusedFunction, missingInclude");
  }
  if (startsWith(w, "--std=")) {
    if (oneOf(valueOf("--std="),
              {"c89", "c99", "c11", "c++03", "c++11", "c++14", "c++17", "c++20"}))
      return true;
    return bad("takes c89, c99, c11, c++03, c++11, c++14, c++17 or c++20");
  }
  if (startsWith(w, "--language=")) {
    if (oneOf(valueOf("--language="), {"c", "c++"})) return true;
    return bad("takes c or c++");
  }
  if (startsWith(w, "--platform=")) {
    if (oneOf(valueOf("--platform="),
              {"unix32", "unix64", "win32A", "win32W", "win64", "avr8", "elbrus-e1cp", "pic8",
               "pic8-enhanced", "pic16", "mips32", "native", "unspecified"}))
      return true;
    return bad(
        "takes one of Cppcheck's built-in platforms (unix32, unix64, win32A, win32W, "
        "win64, native, unspecified, ...), not a platform file");
  }
  for (const char* n : {"--max-configs=", "--max-ctu-depth=", "--valueflow-max-iterations="})
    if (startsWith(w, n)) {
      if (isNumber(valueOf(n))) return true;
      return bad("takes a whole number");
    }
  // The name is what stands before the first "=": "-DX=1" gives "X", and without "=" substr takes
  // the whole rest. "-D" alone leaves an empty name and fails. The value after "=" is not
  // examined, but only -D may have one, so "-UA=1" is refused.
  if (startsWith(w, "-D") || startsWith(w, "-U")) {
    const std::string def = w.substr(2);
    if (isMacroName(def.substr(0, def.find('='))) &&
        (w[1] == 'D' || def.find('=') == std::string::npos))
      return true;
    return bad(w[1] == 'D' ? "takes a macro name, written on to it: -DNAME or -DNAME=VALUE"
                           : "takes a macro name, written on to it: -UNAME");
  }
  if (startsWith(w, "--suppress=")) {
    if (w.size() > std::strlen("--suppress=")) return true;
    return bad("takes a suppression: ID, ID:FILE or ID:FILE:LINE");
  }
  return fail(why, w + ": not among the options the pipeline passes on (--enable=, --disable=, "
                       "--inconclusive, --force, --max-configs=, --max-ctu-depth=, "
                       "--valueflow-max-iterations=, --std=, --language=, --platform=, -D, -U, "
                       "--suppress=, --inline-suppr, --check-library)");
}

// The two tables come first only for their better messages: allowedOption would refuse the same
// words, but with its general text. On failure *out holds the words accepted before the bad one,
// so a caller must not use it then.
bool scanOptionWords(const std::string& value, std::vector<std::string>* out, std::string* why) {
  out->clear();
  for (const std::string& w : words(value)) {
    // Also stops a value given apart from its option, and the second half of a quoted value:
    // -DMSG="a b" splits into -DMSG="a and b", and the latter does not start with "-".
    if (w[0] != '-')
      return fail(why, w + ": not an option; the pipeline chooses what is scanned (the "
                           "checkout, or SCAN_PROJECT's files)");
    for (const Refused& r : kRefused)
      if (r.prefix ? startsWith(w, r.option) : w == r.option)
        return fail(why, w + ": refused: it " + r.why);
    for (const Managed& m : kManaged)
      if (m.prefix ? startsWith(w, m.option) : w == m.option)
        return fail(why, w + ": refused: the pipeline sets it itself; " + m.instead);
    if (!allowedOption(w, why)) return false;
    out->push_back(w);
  }
  return true;
}

// A word as a shell would read it back: unquoted when it holds nothing the shell treats
// specially, else shell-quoted.
std::string canonicalWord(const std::string& w) {
  // "*" is not among the plain characters, so --suppress=assignmentInAssert:*_test.cxx comes out
  // quoted, while --std=c++17 stays as it is. An empty word is quoted too, since it would vanish
  // from the line otherwise.
  bool plain = !w.empty();
  for (unsigned char c : w)
    plain = plain && (std::isalnum(c) || std::strchr("-_=,.:/+@%", c) != nullptr);
  return plain ? w : shellQuote(w);
}

// With a project, includesAlways decides whether the -I arguments appear. The real command line
// leaves them out, but the canonical line must show them, or two scans with different include
// paths would get the same line.
std::vector<std::string> arguments(const ScanOptions& o, const std::string& projectFile,
                                   bool includesAlways) {
  std::vector<std::string> args;
  if (!o.project.empty()) args.push_back("--project=" + projectFile);
  if (o.project.empty() || includesAlways)
    for (const std::string& p : o.includePaths) args.push_back("-I" + checkoutPathArgument(p));
  for (const std::string& p : o.excludes) args.push_back("-i" + checkoutPathArgument(p));
  for (const std::string& l : o.libraries) args.push_back("--library=" + l);
  if (!o.suppressionsFile.empty())
    args.push_back("--suppressions-list=" + checkoutPathArgument(o.suppressionsFile));
  // These come after the arguments of the other settings, in the order they were written.
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  return args;
}

}  // namespace

// Keeps the path as a stack of parts, where ".." takes off the last one. "tools/../supp.txt"
// pushes "tools", drops it and ends as "supp.txt"; in "build/../../x.json" the second ".." finds
// the stack empty and fails. On failure *normal is left untouched.
bool normalCheckoutPath(const std::string& path, std::string* normal) {
  std::vector<std::string> parts;
  for (const std::string& p : splitOn(path, '/')) {
    // An empty part comes from a leading, trailing or doubled "/".
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  normal->clear();
  for (const std::string& p : parts) *normal += (normal->empty() ? "" : "/") + p;
  return true;
}

bool checkCheckoutFile(const std::string& value, std::string* why) {
  std::string normal;
  if (!normalPath(value, &normal, why)) return false;
  if (normal.empty()) return fail(why, "\"" + value + "\" names the checkout, not a file in it");
  return true;
}

// This check and those below run the same parser as readScanOptions, so a value that passes here
// is not refused there on other grounds.
bool checkIncludePathList(const std::string& value, std::string* why) {
  std::vector<std::string> paths;
  return includePaths(value, &paths, why);
}

bool checkExcludeList(const std::string& value, std::string* why) {
  std::vector<std::string> paths;
  return excludes(value, &paths, why);
}

bool checkLibraryList(const std::string& value, std::string* why) {
  std::vector<std::string> names;
  return libraries(value, &names, why);
}

bool checkScanOptionWords(const std::string& value, std::string* why) {
  std::vector<std::string> out;
  return scanOptionWords(value, &out, why);
}

// Fills a local copy and hands it over only when all six settings have passed, so *options is
// unchanged on failure. The settings are read in a fixed order and the first bad one is reported.
bool readScanOptions(ScanOptions* options, std::string* err) {
  ScanOptions o;
  std::string why;
  // Holds `why` by reference, so it reports the reason left by the parser that has just failed.
  const auto refuse = [&](const char* name) {
    *err = settingRefusal(name, why);
    return false;
  };
  std::string v = settingValue("SCAN_PROJECT");
  // checkCheckoutFile has to run as well as normalPath: normalPath accepts "." and gives "", and
  // an empty project means that the whole checkout is scanned.
  if (!v.empty() && (!checkCheckoutFile(v, &why) || !normalPath(v, &o.project, &why)))
    return refuse("SCAN_PROJECT");
  v = settingValue("SCAN_INCLUDE_PATHS");
  // An unset list must skip its parser, which would see one empty item in "" and refuse it.
  if (!v.empty() && !includePaths(v, &o.includePaths, &why)) return refuse("SCAN_INCLUDE_PATHS");
  v = settingValue("SCAN_EXCLUDE");
  if (!v.empty() && !excludes(v, &o.excludes, &why)) return refuse("SCAN_EXCLUDE");
  v = settingValue("SCAN_LIBRARIES");
  if (!v.empty() && !libraries(v, &o.libraries, &why)) return refuse("SCAN_LIBRARIES");
  v = settingValue("SCAN_SUPPRESSIONS_FILE");
  if (!v.empty() && (!checkCheckoutFile(v, &why) || !normalPath(v, &o.suppressionsFile, &why)))
    return refuse("SCAN_SUPPRESSIONS_FILE");
  v = settingValue("SCAN_OPTIONS");
  if (!v.empty() && !scanOptionWords(v, &o.extra, &why)) return refuse("SCAN_OPTIONS");
  *options = o;
  return true;
}

std::string checkoutPathArgument(const std::string& path) {
  // The empty path gets the bare directory name, without the "/" that the prefix would leave at
  // its end.
  return path.empty() ? std::string(kCheckoutDir) : kCheckoutPrefix + path;
}

std::vector<std::string> optionArguments(const ScanOptions& options,
                                         const std::string& projectFile) {
  // projectFile goes unused when options.project is empty.
  return arguments(options, projectFile, false);
}

std::string effectiveScanOptions(const ScanOptions& options) {
  std::vector<std::string> all = words(kFixedScanArguments);
  const std::vector<std::string> more =
      arguments(options, checkoutPathArgument(options.project), true);
  all.insert(all.end(), more.begin(), more.end());
  // With a project, its files are scanned instead, and the line ends with the last option.
  if (options.project.empty()) all.push_back(kCheckoutDir);
  std::string line;
  for (const std::string& w : all) line += (line.empty() ? "" : " ") + canonicalWord(w);
  return line;
}
