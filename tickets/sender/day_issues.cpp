/*
 * Pairs issues with defects in two passes. The first settles the issues whose place, number, file
 * and line agree; the second looks for the others among the defects still free, by their rows. The
 * first must finish before the second starts, or a misplaced issue could take a defect that a
 * later issue confirms by its place.
 */
#include "day_issues.h"

#include "defect_rows.h"

namespace {

// The compact date stamp: the day, month and year as eight digits.
const std::size_t kStampSize = 8;

// For k = 2, "050320242" fits, while "0503202421" is one character too long. The length is tested
// first because compare throws when the id is shorter than the stamp. The stamp's own digits are
// not checked.
bool numbered(const std::string& id, std::size_t k) {
  const std::string n = std::to_string(k);
  return id.size() == kStampSize + n.size() && id.compare(kStampSize, n.size(), n) == 0;
}

// Whether the description holds the rows issuebatch writes for the defect, through the same
// rendering (defect_rows.h) and the same reading: jj.txt carries the list's bytes, which
// readBody made UTF-8 before it decoded the JSON.
bool shows(const std::string& description, const DayDefect& d, bool message) {
  const auto holds = [&](const std::string& row) {
    return description.find(replaceBadUtf8(row)) != std::string::npos;
  };
  // At an issue's own place the message is left out, so a changed message alone does not cost it
  // its defect.
  return holds(fileRow(d.file)) && holds(lineRow(std::to_string(d.line))) &&
         (!message || holds(messageRow(d.message)));
}

std::string where(const DayDefect& d) { return d.file + ":" + std::to_string(d.line); }

}  // namespace

std::vector<std::string> assignIdentities(const std::vector<DayDefect>& defects,
                                          std::vector<Issue>* issues) {
  std::vector<std::string> notes;
  // Differing counts are only noted; the pairing still runs for the issues there are.
  if (defects.empty()) {
    if (!issues->empty())
      notes.push_back("jj.txt holds " + std::to_string(issues->size()) +
                      " issue(s), defects.db no new defect of the day");
  } else if (defects.size() != issues->size()) {
    notes.push_back("jj.txt holds " + std::to_string(issues->size()) + " issue(s), defects.db " +
                    std::to_string(defects.size()) + " new defect(s) of the day");
  }
  std::vector<bool> taken(defects.size(), false);
  std::vector<std::string> descriptions(issues->size());
  std::vector<std::size_t> unplaced;
  for (std::size_t i = 0; i < issues->size(); ++i) {
    Issue& issue = (*issues)[i];
    // Such an issue never enters unplaced, so its empty description is not read.
    if (!issue.identity.empty()) continue;
    descriptions[i] = issueDescription(issue);
    if (i < defects.size() && numbered(issue.id, i + 1) &&
        shows(descriptions[i], defects[i], false)) {
      issue.identity = defects[i].identity;
      taken[i] = true;
    } else {
      unplaced.push_back(i);
    }
  }
  for (std::size_t i : unplaced) {
    Issue& issue = (*issues)[i];
    std::size_t match = defects.size();
    int matches = 0;
    // Runs through all defects instead of stopping at the first match, so that twins are counted:
    // two alike give matches == 2 and no identity.
    for (std::size_t j = 0; j < defects.size(); ++j) {
      if (taken[j] || !shows(descriptions[i], defects[j], true)) continue;
      match = j;
      ++matches;
    }
    std::string text = "jj.txt: issue " + std::to_string(i + 1) + " (ID " + issue.id + ") is not";
    text += i < defects.size()
                ? " the day's new defect " + std::to_string(i + 1) + " (" + where(defects[i]) + ")"
                : " one of the day's new defects";
    if (matches == 1) {
      issue.identity = defects[match].identity;
      // Keeps a later unplaced issue from getting the same identity; if one of two twins is taken,
      // the other becomes a single match.
      taken[match] = true;
      text += "; it shows new defect " + std::to_string(match + 1) + " (" + where(defects[match]) +
              ") by file, line and message and takes its identity";
    } else {
      text += matches == 0 ? "; it shows none of them"
                           : "; it shows " + std::to_string(matches) + " of them alike";
      text += ", so it goes without identity (label " + std::string(kDefectLabel) +
              " only): a lost answer to it cannot be checked on the tracker, and a rebuilt working "
              "directory does not find its ticket";
    }
    notes.push_back(text);
  }
  return notes;
}
