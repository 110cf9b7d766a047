// issuebatch: turns the day's new defects in results.xml into jj.txt, the body of one bulk
// issue-creation request for the tracker. Every issue object is followed by a comma, the last
// one too; batchtrim removes that last comma. The project, issue type, summary, priority,
// component and labels come from the JIRA_ settings; their defaults give the original payload.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "checkout.h"
#include "dates.h"
#include "defect_line.h"
#include "defect_rows.h"
#include "exit_status.h"
#include "file_io.h"
#include "git.h"
#include "list_reader.h"
#include "settings.h"
#include "tracker_text.h"
#include "wiki.h"

// This program's name for the toolkit's compact date stamp.
std::string jmDT() { return currentDT(); }

namespace {

// JSON string content (RFC 8259): quotation mark, backslash and control characters are
// escaped; every other byte, non-ASCII included, is copied. XML references stay as they are.
std::string jsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

struct Context {
  std::string stamp;            // compact date stamp, taken once for the whole run
  std::string tag;              // release tag or commit scanned (LINK_REVISION), as git gives it
  std::string webBase;          // checked: no markup characters
  std::string defectListSite;   // checked: no markup characters
  std::string defaultAssignee;  // DEFAULT_ASSIGNEE; empty: none
  std::string projectKey;       // JIRA_PROJECT_KEY
  std::string issueType;        // JIRA_ISSUE_TYPE
  std::vector<SummaryPiece> summary;              // JIRA_SUMMARY
  std::map<std::string, std::string> priorities;  // JIRA_PRIORITY_BY_SEVERITY
  std::string component;                          // JIRA_COMPONENT; empty: none
  std::vector<std::string> labels;                // JIRA_LABELS
};

// The tracker takes at most this many characters for a summary.
const std::size_t kSummaryLimit = 255;

// The summary: JIRA_SUMMARY with the defect's values, as plain text. The summary is a field of
// its own on the tracker, not wiki text: the values are decoded from their XML references and
// stand as they are, only line ends and other control characters (which the tracker refuses in
// a summary) become spaces.
std::string summary(const std::string& line, const Context& ctx) {
  const auto value = [&line](const std::string& name) {
    if (name == "file") {
      const std::string file = GetData("file", line);
      return xmlUnescape(file.compare(0, kCheckoutPrefix.size(), kCheckoutPrefix) == 0
                             ? file.substr(kCheckoutPrefix.size())
                             : file);
    }
    if (name == "author") return authorName(line);
    // The checker's attribute is id, which the blank keeps from matching the tail of a longer
    // name.
    if (name == "checker") return xmlUnescape(GetData(" id", line));
    return xmlUnescape(GetData(name == "message" ? "msg" : name, line));
  };
  std::string text;
  for (const SummaryPiece& piece : ctx.summary)
    text += piece.placeholder ? value(piece.text) : piece.text;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return trackerCut(text, kSummaryLimit);
}

// The members after the assignee that the settings ask for: priority, components, labels.
std::string moreFields(const std::string& line, const Context& ctx) {
  std::string fields;
  const auto priority = ctx.priorities.find(GetData("severity", line));
  if (priority != ctx.priorities.end())
    fields += ",\"priority\":{\"name\":\"" + jsonEscape(priority->second) + "\"}";
  if (!ctx.component.empty())
    fields += ",\"components\":[{\"name\":\"" + jsonEscape(ctx.component) + "\"}]";
  if (!ctx.labels.empty()) {
    fields += ",\"labels\":[";
    for (std::size_t i = 0; i < ctx.labels.size(); ++i)
      fields += (i == 0 ? "\"" : ",\"") + jsonEscape(ctx.labels[i]) + "\"";
    fields += "]";
  }
  return fields;
}

// One issue object for one defect line, without the separator comma. Every value that goes
// into the description is made plain wiki text first, then JSON string content.
std::string issueObject(const std::string& line, const Context& ctx, int number) {
  const auto text = [](const std::string& value) { return jsonEscape(wikiText(value)); };
  const std::string file = GetData("file", line);
  const std::string lineNo = GetData("line", line);
  // An author the directory does not know leaves username empty; such tickets go to the
  // team's account for them, when it has one. username itself stays the directory's answer.
  const std::string account = GetData("username", line);
  const std::string username = jsonEscape(account.empty() ? ctx.defaultAssignee : account);

  const std::string fileAddress = jsonEscape(linkAddress(ctx.webBase) + "/tree/" +
                                             linkAddress(ctx.tag) + linkAddress(repoPath(file)));
  const std::string lineAddress = fileAddress + "#L" + jsonEscape(linkAddress(lineNo));

  // "\\n" is the JSON escape of a line end in the decoded description: one per table row.
  std::string description;
  description +=
      "||[Full Defect List Site|" + jsonEscape(linkAddress(ctx.defectListSite)) + "]||  || \\n ";
  description += "||ID||" + ctx.stamp + std::to_string(number) + "| \\n ";
  description += "||Scan Date||" + text(GetData("scan_date", line)) + "| \\n ";
  description += "||Mr Date||" + text(GetData("mrdate", line)) + "| \\n ";
  // The rows that show the defect are the sender's check of each issue's place (defect_rows.h).
  description += jsonEscape(fileRow(file)) + fileAddress + "]| \\n ";
  description += jsonEscape(lineRow(lineNo)) + lineAddress + "]| \\n ";
  description += jsonEscape(messageRow(GetData("msg", line))) + " \\n ";
  description += "||Author||" + text(GetData("author", line)) + "| \\n ";
  description += "||Mail||" + text(GetData("mail", line)) + "| \\n ";

  return "{\"update\":{},\"fields\":{\"project\":{\"key\":\"" + jsonEscape(ctx.projectKey) +
         "\"},"
         "\"summary\": \"" +
         jsonEscape(summary(line, ctx)) +
         "\","
         "\"description\": \"" +
         description +
         "\","
         "\"issuetype\": {\"name\": \"" +
         jsonEscape(ctx.issueType) +
         "\" },"
         "\"assignee\": {\"name\": \"" +
         username + "\"}" + moreFields(line, ctx) + "}}";
}

}  // namespace

int main() {
  Context ctx;
  std::string err;
  if (!loadSettings(&err) || !repoWebBase(&ctx.webBase, &err) ||
      !defectListSite(&ctx.defectListSite, &err) || !defaultAssignee(&ctx.defaultAssignee, &err) ||
      !jiraSummary(&ctx.summary, &err) || !jiraPriorities(&ctx.priorities, &err) ||
      !jiraLabels(&ctx.labels, &err)) {
    std::cerr << "issuebatch: " << err << "\n";
    return exit_status::kConfig;
  }
  // Checked by loadSettings.
  ctx.projectKey = settingValue("JIRA_PROJECT_KEY");
  ctx.issueType = settingValue("JIRA_ISSUE_TYPE");
  ctx.component = settingValue("JIRA_COMPONENT");
  // LINK_REVISION, checked by loadSettings: the release tag, or the commit scanned.
  ctx.tag = settingValue("LINK_REVISION") == "commit" ? scannedCommit() : releaseTag();
  ctx.stamp = jmDT();

  std::string issues;
  int number = 1;
  // A missing or unreadable results.xml reads as a day without defects.
  ListReader in("results.xml");
  std::string line;
  while (in.next(&line)) {
    if (!isDefectLine(line)) continue;
    issues += issueObject(line, ctx, number) + ",";
    ++number;
  }

  if (!write("jj.txt", "{\"issueUpdates\":[" + issues + "]}", &err)) {
    // Left in place, yesterday's payload would be sent again; say so instead of ending quietly.
    std::cerr << "issuebatch: cannot write " << err << "\n";
    return exit_status::kFailed;
  }
  return exit_status::kOk;
}
