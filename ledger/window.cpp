/*
 * Tells whether the commits between the last scan and HEAD touched the lines of new and vanished
 * defects, and which commit brought a comment that suppresses a vanished one. lookAtWindow drives
 * this: parseDiff turns git's diff into hunks by old path, lineTouched and lineAtHead place each
 * fixed defect, suppressionLine searches the file at HEAD, and one windowCommits call answers for
 * the lines collected. Where git cannot answer, lines count as touched. analyzerChange stands
 * apart: it puts into words how two analyzer setups differ.
 */
#include "window.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "checkout.h"
#include "defect_line.h"
#include "file_io.h"
#include "git.h"
#include "identity.h"
#include "process.h"
#include "window_rule.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string trimmed(const std::string& text) {
  std::size_t from = 0, to = text.size();
  while (from < to && isBlank(text[from])) ++from;
  while (to > from && isBlank(text[to - 1])) --to;
  return text.substr(from, to - from);
}

// "N" or "N,M" of a hunk header.
void range(const std::string& text, std::int64_t* start, std::int64_t* count) {
  // A header leaves out a count of 1: "12" gives start 12 and count 1, "12,0" gives start 12 and
  // count 0, a side without lines.
  const std::size_t comma = text.find(',');
  *start = std::atoll(text.substr(0, comma).c_str());
  *count = comma == std::string::npos ? 1 : std::atoll(text.substr(comma + 1).c_str());
}

// The path of a "--- a/PATH" or "+++ b/PATH" line: C-quoted when it holds a quote, a backslash
// or a control character, followed by a tab when it holds a blank.
std::string diffPath(std::string text, const char* prefix) {
  // The tab stands after the closing quote, so it has to go before the path is unquoted.
  if (!text.empty() && text.back() == '\t') text.pop_back();
  text = unquotePath(text);
  const std::string p = prefix;
  // /dev/null carries no prefix and gives an empty path, which parseDiff takes as a file without
  // an old side.
  return text.compare(0, p.size(), p) == 0 ? text.substr(p.size()) : "";
}

// The path git knows a report's file value by; empty for one outside the checkout.
std::string gitPath(const std::string& file) {
  // The prefix is compared with the value as the report wrote it; only the rest is unescaped,
  // since git knows the plain name.
  if (file.compare(0, kCheckoutPrefix.size(), kCheckoutPrefix) != 0) return "";
  std::string path;
  return canonicalPath(xmlUnescape(file.substr(kCheckoutPrefix.size())), &path) ? path : "";
}

// git pinned as blame is (window_rule.cpp): no configuration of the user decides which lines a
// hunk holds.
const int kPathsPerDiff = 200;

// With noprefix or mnemonicPrefix on, paths would lack the a/ and b/ that diffPath asks for and
// come back empty. The indent heuristic decides which of several equal lines a hunk takes, so it
// is fixed as well.
const std::string kPinnedGit = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 " + kGit +
                               "-c diff.indentHeuristic=true -c diff.noprefix=false "
                               "-c diff.mnemonicPrefix=false ";

}  // namespace

bool suppressionNames(const std::string& body, const std::string& checker) {
  static const std::string kWord = "cppcheck-suppress";
  std::size_t i = 0;
  while (i < body.size() && isBlank(body[i])) ++i;
  if (body.compare(i, kWord.size(), kWord) != 0) return false;
  i += kWord.size();
  // Remembers where the keyword ended, so that the single form can tell whether a blank followed
  // it.
  const std::size_t word = i;
  while (i < body.size() && isBlank(body[i])) ++i;
  if (i < body.size() && body[i] == '[') {
    const std::size_t close = body.find(']', i);
    if (close == std::string::npos) return false;
    const std::string list = body.substr(i + 1, close - i - 1);
    // For "a, b" (size 4) the first round takes "a" and sets from to 2, the second takes "b" and
    // sets it to 5, which ends the loop. An empty list gives one empty ID, which is passed over.
    for (std::size_t from = 0; from <= list.size();) {
      std::size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      const std::string id = trimmed(list.substr(from, comma - from));
      if (!id.empty() && (id == checker || id == "*")) return true;
      from = comma + 1;
    }
    return false;
  }
  if (i == word || i >= body.size()) return false;  // "cppcheck-suppressX", or no ID
  // The ID ends at a blank, a semicolon or a further "//": "nullPointer; checked above" names
  // nullPointer.
  std::size_t end = i;
  while (end < body.size() && !isBlank(body[end]) && body[end] != ';' &&
         body.compare(end, 2, "//") != 0)
    ++end;
  const std::string id = body.substr(i, end - i);
  return id == checker || id == "*";
}

// Separates one line into its code and the texts of its comments. inBlock says that the line
// begins inside a block comment; the caller carries it from the inBlockAfter of the line before.
SourceLine readSourceLine(const std::string& text, bool inBlock) {
  SourceLine out;
  std::string code;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (inBlock) {
    // What precedes the end mark belongs to a comment begun on an earlier line; it is neither code
    // nor listed among this line's comments.
    const std::size_t end = text.find("*/");
    if (end == std::string::npos) {
      out.inBlockAfter = true;
      return out;
    }
    i = end + 2;
  }
  while (i < n) {
    const char c = text[i];
    // A literal, so that a "//" in a string is no comment. A quote after a digit or a letter is
    // a digit separator (1'000) or follows a prefix: no literal begins there.
    if (c == '"' || (c == '\'' && (i == 0 || !isWordChar(text[i - 1])))) {
      code += c;
      for (++i; i < n; ++i) {
        code += text[i];
        // An escaped character is taken along with its backslash, so that \" does not end the
        // literal. A literal left open runs to the end of the line.
        if (text[i] == '\\' && i + 1 < n) {
          code += text[++i];
        } else if (text[i] == c) {
          ++i;
          break;
        }
      }
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      out.comments.push_back(text.substr(i + 2));
      break;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) {
        out.comments.push_back(text.substr(i + 2));
        out.inBlockAfter = true;
        break;
      }
      out.comments.push_back(text.substr(i + 2, end - i - 2));
      code += ' ';
      i = end + 2;
      continue;
    }
    code += c;
    ++i;
  }
  out.codeText = normalizeCode(code);
  out.code = !out.codeText.empty();
  return out;
}

std::int64_t suppressionLine(const std::vector<std::string>& lines, std::int64_t at,
                             const std::string& checker) {
  if (at < 1 || at > static_cast<std::int64_t>(lines.size())) return 0;
  std::vector<SourceLine> read;
  read.reserve(static_cast<std::size_t>(at));
  bool inBlock = false;
  // Reading starts at the first line, because only the lines above tell whether a line begins
  // inside a block comment.
  for (std::int64_t k = 0; k < at; ++k) {
    read.push_back(readSourceLine(lines[static_cast<std::size_t>(k)], inBlock));
    inBlock = read.back().inBlockAfter;
  }
  const auto names = [&](const SourceLine& line) {
    return std::any_of(line.comments.begin(), line.comments.end(),
                       [&](const std::string& body) { return suppressionNames(body, checker); });
  };
  if (names(read.back())) return at;
  // Upwards over the lines without code; a line with code takes its own comments.
  for (std::int64_t k = at - 1; k >= 1; --k) {
    const SourceLine& line = read[static_cast<std::size_t>(k - 1)];
    // Tested before the comments: a comment behind code on an upper line speaks for that code, not
    // for the defect below.
    if (line.code) break;
    if (names(line)) return k;
  }
  return 0;
}

// Hunks by the path before the window, since a fixed defect is known by its old file and line.
// `current` is the list of the file being read, `hunk` the one taking lines; both are null until
// their headers have come.
FileHunks parseDiff(const std::string& text) {
  FileHunks files;
  std::vector<Hunk>* current = nullptr;
  Hunk* hunk = nullptr;
  std::string oldPath;
  for (const std::string& line : textLines(text)) {
    // With -U0 there are no context lines, and lines inside a hunk begin with a sign or a
    // backslash, so "diff " at the start of a line can only open the next file.
    if (line.compare(0, 5, "diff ") == 0) {
      current = nullptr;
      hunk = nullptr;
      oldPath.clear();
    } else if (hunk == nullptr && line.compare(0, 4, "--- ") == 0) {
      // Taken as a header only ahead of the file's first hunk: inside one, "--- x" is a removed
      // line with the text "-- x".
      oldPath = diffPath(line.substr(4), "a/");
    } else if (hunk == nullptr && line.compare(0, 4, "+++ ") == 0) {
      // A file the window added has no old side: no defect of the last scan was in it.
      current = oldPath.empty() ? nullptr : &files[oldPath];
    } else if (line.compare(0, 3, "@@ ") == 0 && current != nullptr) {
      // @@ -OLD +NEW @@ context
      const std::size_t minus = line.find(" -"), plus = line.find(" +", minus + 1);
      if (minus == std::string::npos || plus == std::string::npos) continue;
      Hunk h;
      range(line.substr(minus + 2, plus - minus - 2), &h.oldStart, &h.oldCount);
      range(line.substr(plus + 2, line.find(' ', plus + 2) - plus - 2), &h.newStart, &h.newCount);
      current->push_back(std::move(h));
      // Set anew after each push_back, which may move the earlier hunks and leave the old pointer
      // dangling.
      hunk = &current->back();
    } else if (hunk != nullptr && !line.empty() && line[0] == '-') {
      hunk->oldLines.push_back(line.substr(1));
    } else if (hunk != nullptr && !line.empty() && line[0] == '+') {
      hunk->newLines.push_back(line.substr(1));
    }
  }
  return files;
}

bool lineTouched(const std::vector<Hunk>& hunks, std::int64_t line) {
  for (const Hunk& h : hunks)
    if (h.oldCount > 0 && line >= h.oldStart && line < h.oldStart + h.oldCount) return true;
  return false;
}

std::int64_t lineAtHead(const std::vector<Hunk>& hunks, std::int64_t line) {
  std::int64_t shift = 0;
  for (const Hunk& h : hunks) {
    // Lines removed or added after the line itself leave it where it is. A hunk without old
    // lines adds its lines after line oldStart.
    const std::int64_t firstOld = h.oldCount == 0 ? h.oldStart + 1 : h.oldStart;
    if (line < firstOld) break;
    if (h.oldCount > 0 && line < h.oldStart + h.oldCount) {
      const std::size_t index = static_cast<std::size_t>(line - h.oldStart);
      if (index >= h.oldLines.size()) return 0;
      // Only code is compared, so a line that merely gained a trailing suppression comment is
      // found again among the new lines.
      const std::string code = readSourceLine(h.oldLines[index], false).codeText;
      if (code.empty()) return 0;
      std::int64_t best = 0;
      std::int64_t bestDistance = 0;
      for (std::size_t k = 0; k < h.newLines.size(); ++k) {
        if (readSourceLine(h.newLines[k], false).codeText != code) continue;
        const std::int64_t distance =
            std::llabs(static_cast<std::int64_t>(k) - static_cast<std::int64_t>(index));
        // best == 0 means nothing found yet. Among several equal lines the one nearest to the old
        // position in the hunk wins, and on a tie the earlier one, as the comparison is strict.
        if (best == 0 || distance < bestDistance) {
          best = h.newStart + static_cast<std::int64_t>(k);
          bestDistance = distance;
        }
      }
      return best;
    }
    // The hunk lies wholly before the line, so the line moves by the hunk's net growth.
    shift += h.newCount - h.oldCount;
  }
  return line + shift;
}

namespace {

// The words of a canonical options line (effectiveScanOptions): blanks separate them, except
// between single quotes.
std::vector<std::string> optionWords(const std::string& line) {
  // The quotes stay in the word: -DX='a b' -I. gives the two words -DX='a b' and -I.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : line) {
    if (c == '\'') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// What `from` holds that `other` does not, a word as often as it is more in `from`.
std::vector<std::string> lacking(const std::vector<std::string>& from,
                                 std::vector<std::string> other) {
  // `other` is a copy, used up match by match: a, a, b against a leaves a and b.
  std::vector<std::string> more;
  for (const std::string& w : from) {
    const auto it = std::find(other.begin(), other.end(), w);
    if (it == other.end())
      more.push_back(w);
    else
      other.erase(it);
  }
  return more;
}

std::string joined(const std::vector<std::string>& parts, const char* with) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : with) + p;
  return text;
}

// "PATH sha256:HEX" lines -> PATH -> hash.
std::map<std::string, std::string> inputHashes(const std::string& inputs) {
  std::map<std::string, std::string> hashes;
  for (const std::string& line : textLines(inputs)) {
    // Cut at the last blank, since the path may hold blanks itself and the hash does not.
    const std::size_t space = line.rfind(' ');
    if (space != std::string::npos) hashes[line.substr(0, space)] = line.substr(space + 1);
  }
  return hashes;
}

}  // namespace

std::string analyzerChange(const Analyzer& before, const Analyzer& now) {
  // Without a version and options on record there is nothing to compare with, so no change is
  // claimed.
  if (before.version.empty() || before.options.empty()) return "";
  std::vector<std::string> parts;
  if (before.version != now.version)
    parts.push_back("Cppcheck " + before.version + " -> " +
                    (now.version.empty() ? "unknown" : now.version));
  if (before.options != now.options) {
    const std::vector<std::string> was = optionWords(before.options), is = optionWords(now.options);
    // Compared in both directions as words with their number. When both results are empty although
    // the lines differ, the words are the same and only their arrangement is not.
    const std::vector<std::string> added = lacking(is, was), removed = lacking(was, is);
    std::vector<std::string> said;
    if (!added.empty()) said.push_back(joined(added, " ") + " added");
    if (!removed.empty()) said.push_back(joined(removed, " ") + " removed");
    parts.push_back(said.empty() ? "the scan options' order changed"
                                 : "scan options: " + joined(said, ", "));
  }
  if (before.inputs != now.inputs) {
    const std::map<std::string, std::string> was = inputHashes(before.inputs),
                                             is = inputHashes(now.inputs);
    std::vector<std::string> changed;
    // Only paths present on both sides with different hashes are listed.
    for (const auto& [path, hash] : is) {
      const auto it = was.find(path);
      if (it != was.end() && it->second != hash) changed.push_back(path);
    }
    // A file named or no longer named is in the options already.
    if (!changed.empty()) parts.push_back("another content of " + joined(changed, ", "));
  }
  return joined(parts, "; ");
}

// The results line up by index with `fresh` and `fixed`. `since` is the commit the window starts
// after; line numbers in `fixed` are those of that commit, line numbers in `fresh` those of HEAD.
// What could not be asked is said in out.notes.
WindowFindings lookAtWindow(const std::string& since, const std::string& head,
                            const std::vector<WindowDefect>& fresh, bool askFresh,
                            const std::vector<WindowDefect>& fixed, AuthorNames names) {
  WindowFindings out;
  out.suppressedBy.assign(fixed.size(), LastCommit{});
  // An empty window touched nothing (a day without commits asks git nothing).
  const bool empty = since == head;
  // Touched is the answer until a later step finds otherwise, so each early return below leaves
  // the cautious one standing. For an empty window it is untouched from the start.
  out.freshTouched.assign(fresh.size(), !empty);
  out.fixedTouched.assign(fixed.size(), !empty);
  // What cannot be told leaves the day as it is without the question.
  if (empty || (fixed.empty() && (!askFresh || fresh.empty()))) return out;
  // Comes before the git commands and readFile, which take paths relative to the checkout.
  InCheckout checkout;
  if (!checkout.entered()) {
    out.notes.push_back(std::string(kCheckoutPrefix) + " cannot be entered");
    return out;
  }

  // The fixed defects' lines: what the window did to them, one diff for all of their files.
  std::set<std::string> fixedPaths;
  // Defects of the same file share one entry, and paths outside the checkout are left out, since
  // git cannot be asked about them.
  for (const WindowDefect& d : fixed) {
    const std::string path = gitPath(d.file);
    if (!path.empty()) fixedPaths.insert(path);
  }
  FileHunks hunks;
  bool diffed = true;
  // A bounded number of paths a command line.
  for (auto from = fixedPaths.begin(); from != fixedPaths.end() && diffed;) {
    std::string command = kPinnedGit +
                          "diff -U0 --no-renames --no-ext-diff --no-textconv --no-color "
                          "--src-prefix=a/ --dst-prefix=b/ " +
                          shellQuote(since) + " HEAD --";
    // :(literal) keeps git from reading a * or [ in a file name as a pattern; shellQuote does the
    // same for the shell.
    for (int n = 0; from != fixedPaths.end() && n < kPathsPerDiff; ++from, ++n)
      command += " " + shellQuote(":(literal)" + *from);
    std::string text;
    // Standard error goes into the same text, so that the note can quote git's first line on a
    // failure.
    const int status = execStatus(command + " 2>&1", &text);
    if (status != 0) {
      out.notes.push_back("git diff " + since.substr(0, 12) + " HEAD failed (" +
                          trimmed(text.substr(0, text.find('\n'))) +
                          "): the fixed defects count as changed by the window");
      // Results of earlier batches are dropped too, and diffed keeps the loop over the fixed
      // defects from running, so all of them stay touched, as the note says.
      hunks.clear();
      diffed = false;
      break;
    }
    FileHunks more = parseDiff(text);
    // fixedPaths holds a path once, so the batches ask about different files and no hunks have to
    // be merged.
    hunks.insert(std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }

  // Where a suppression comment could be: the fixed defect's line at HEAD, in a file the window
  // changed.
  std::map<std::string, std::set<long long>> blamed;
  std::vector<std::pair<std::string, std::int64_t>> comment(fixed.size());
  std::map<std::string, std::vector<std::string>> files;  // at HEAD, read once each
  for (std::size_t i = 0; i < fixed.size() && diffed; ++i) {
    const std::string path = gitPath(fixed[i].file);
    const auto it = path.empty() ? hunks.end() : hunks.find(path);
    if (it == hunks.end()) {
      // No hunks for a path inside the checkout means that the window left the file alone. A path
      // outside it cannot be told and stays touched.
      out.fixedTouched[i] = path.empty();
      continue;
    }
    out.fixedTouched[i] = lineTouched(it->second, fixed[i].line);
    const std::int64_t at = lineAtHead(it->second, fixed[i].line);
    // Without a line at HEAD or a checker's name there is no suppression comment to look for.
    if (at == 0 || fixed[i].checker.empty()) continue;
    auto file = files.find(path);
    // A file that cannot be read is kept as an empty list: it is not tried again, and
    // suppressionLine answers 0 for it.
    if (file == files.end()) {
      std::string text;
      file =
          files.emplace(path, readFile(path, &text) ? textLines(text) : std::vector<std::string>{})
              .first;
    }
    const std::int64_t line = suppressionLine(file->second, at, fixed[i].checker);
    if (line == 0) continue;
    // A line of 0, the initial value, marks a defect without such a comment when the commits are
    // assigned below.
    comment[i] = {path, line};
    blamed[path].insert(line);
  }
  if (askFresh)
    for (const WindowDefect& d : fresh) {
      // These defects come from the new scan, so their lines are asked about as they are, without
      // lineAtHead.
      const std::string path = gitPath(d.file);
      if (!path.empty() && d.line > 0) blamed[path].insert(d.line);
    }
  if (blamed.empty()) return out;

  std::map<std::string, std::map<long long, LastCommit>> found;
  WindowStats stats;
  std::string err;
  // Both kinds of lines go into one call, so that git is asked about a file once for comments and
  // fresh defects together.
  if (!windowCommits(blamed, since, names, &found, &stats, &err)) {
    out.notes.push_back(err + ": the window's lines cannot be told");
    return out;
  }
  if (stats.failedBlames > 0)
    out.notes.push_back("git blame failed for " + std::to_string(stats.failedBlames) +
                        " file(s) (" + stats.firstFailure + "): their lines count as touched");
  // Whether the window brought this line: a line missing from `found` counts as older. The commit
  // is handed out only when `by` is given.
  const auto brought = [&](const std::string& path, std::int64_t line, LastCommit* by) {
    const auto f = found.find(path);
    if (f == found.end()) return false;
    const auto l = f->second.find(line);
    if (l == f->second.end()) return false;
    if (by != nullptr) *by = l->second;
    return true;
  };
  // A comment older than the window leaves suppressedBy at its empty LastCommit, as the result of
  // `brought` is not needed here.
  for (std::size_t i = 0; i < fixed.size(); ++i)
    if (comment[i].second != 0) brought(comment[i].first, comment[i].second, &out.suppressedBy[i]);
  if (askFresh)
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      const std::string path = gitPath(fresh[i].file);
      // A file whose blame failed has no lines in `found` and would pass for untouched; skipping
      // it keeps the touched set at the start.
      if (path.empty() || stats.failedPaths.count(path) != 0) continue;
      out.freshTouched[i] = brought(path, fresh[i].line, nullptr);
    }
  return out;
}
