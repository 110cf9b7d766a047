// issuebatch: turns the day's new defects in results.xml into jj.txt, the body of one bulk
// issue-creation request for the tracker. Every issue object is followed by a comma, the last
// one too; batchtrim removes that last comma.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "checkout.h"
#include "dates.h"
#include "defect_line.h"
#include "file_io.h"
#include "git.h"
#include "list_reader.h"
#include "project_key.h"
#include "settings.h"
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
};

// One issue object for one defect line, without the separator comma. Every value that goes
// into the description is made plain wiki text first, then JSON string content.
std::string issueObject(const std::string& line, const Context& ctx, int number) {
  const auto text = [](const std::string& value) { return jsonEscape(wikiText(value)); };
  const std::string scanDate = jsonEscape(GetData("scan_date", line));
  const std::string file = GetData("file", line);
  const std::string lineNo = GetData("line", line);
  // An author the directory does not know leaves username empty; such tickets go to the
  // team's account for them, when it has one. username itself stays the directory's answer.
  const std::string account = GetData("username", line);
  const std::string username = jsonEscape(account.empty() ? ctx.defaultAssignee : account);

  // The path inside the repository: the file value less the checkout name. A value too short
  // to hold that name has no path; the links then point at the tree root.
  constexpr std::size_t kCheckoutNameLength = sizeof kCheckoutDir - 1;
  const std::string repoPath =
      file.size() >= kCheckoutNameLength ? file.substr(kCheckoutNameLength) : "";
  const std::string fileAddress = jsonEscape(linkAddress(ctx.webBase) + "/tree/" +
                                             linkAddress(ctx.tag) + linkAddress(repoPath));
  const std::string lineAddress = fileAddress + "#L" + jsonEscape(linkAddress(lineNo));
  const auto linkText = [](const std::string& value) {
    return jsonEscape(wikiText(value, /*alsoClosing=*/true));
  };

  // "\\n" is the JSON escape of a line end in the decoded description: one per table row.
  std::string description;
  description +=
      "||[Full Defect List Site|" + jsonEscape(linkAddress(ctx.defectListSite)) + "]||  || \\n ";
  description += "||ID||" + ctx.stamp + std::to_string(number) + "| \\n ";
  description += "||Scan Date||" + text(GetData("scan_date", line)) + "| \\n ";
  description += "||Mr Date||" + text(GetData("mrdate", line)) + "| \\n ";
  description +=
      "||File||[" + std::string(kCheckoutDir) + linkText(repoPath) + "|" + fileAddress + "]| \\n ";
  description += "||Line||[" + linkText(lineNo) + "|" + lineAddress + "]| \\n ";
  description += "||Defect Message||{color:red}" + text(GetData("msg", line)) + "{color}| \\n ";
  description += "||Author||" + text(GetData("author", line)) + "| \\n ";
  description += "||Mail||" + text(GetData("mail", line)) + "| \\n ";

  return "{\"update\":{},\"fields\":{\"project\":{\"key\":\"" + std::string(kProjectKey) +
         "\"},"
         "\"summary\": \"Cppcheck Scan Report:" +
         scanDate +
         "\","
         "\"description\": \"" +
         description +
         "\","
         "\"issuetype\": {\"name\": \"Bug\" },"
         "\"assignee\": {\"name\": \"" +
         username + "\"}}}";
}

}  // namespace

int main() {
  Context ctx;
  std::string err;
  if (!loadSettings(&err) || !repoWebBase(&ctx.webBase, &err) ||
      !defectListSite(&ctx.defectListSite, &err) || !defaultAssignee(&ctx.defaultAssignee, &err)) {
    std::cerr << "issuebatch: " << err << "\n";
    return 78;
  }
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
    return 1;
  }
  return 0;
}
