// newlistpage: publishes the day's new defects (results.xml) as newdefects.html, with the
// FILE and LINE cells linking into the repository's web interface at the release tag, or at
// the commit scanned with LINK_REVISION=commit.
#include <charconv>
#include <iostream>
#include <string>

#include "checkout.h"
#include "dates.h"
#include "defect_line.h"
#include "exit_status.h"
#include "file_io.h"
#include "git.h"
#include "list_reader.h"
#include "page.h"
#include "settings.h"

namespace {

std::string cDT() { return DateTime(); }

constexpr std::size_t kCheckoutNameLength = sizeof kCheckoutDir - 1;

// A link as the page writes it: the address in double quotes, nothing else on the tag.
void appendLink(std::string& out, std::string_view address, std::string_view text) {
  out += "<a href=\"";
  out += address;
  out += "\">";
  out += text;
  out += "</a>";
}

}  // namespace

int main() {
  std::string webBase;
  std::string err;
  if (!loadSettings(&err) || !repoWebBase(&webBase, &err)) {
    std::cerr << "newlistpage: " << err << "\n";
    return exit_status::kConfig;
  }

  // Git allows quotes and angle brackets in tag names; the tag comes from whoever may push
  // to the repository, so it is escaped before it goes into the href. (loadSettings has
  // checked LINK_REVISION: tag or commit.)
  const bool atCommit = settingValue("LINK_REVISION") == "commit";
  const std::string tag = xmlEscape(atCommit ? scannedCommit() : releaseTag());
  const std::string treeBase = webBase + "/tree/" + tag;

  ListReader list("results.xml");
  FileWriter out("newdefects.html");
  std::string& page = out.buffer();
  beginPage(page, pageHead("Cppcheck-List", kStatusRule), cDT());
  const std::string stamp = currentDT();
  std::string line;
  std::string id = stamp;
  std::string address;
  std::string fileCell;
  std::string lineCell;
  std::string linkText;
  int number = 1;
  char digits[16];
  while (list.next(&line)) {
    if (!isDefectLine(line)) continue;
    const DefectValues v = lookUpDefect(line);

    id.resize(stamp.size());
    id.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);

    // A file value too short to hold the checkout name gives an empty repository path.
    const std::string_view repoPath = v.file.size() > kCheckoutNameLength
                                          ? std::string_view(v.file).substr(kCheckoutNameLength)
                                          : std::string_view();
    address.assign(treeBase).append(repoPath);
    linkText.assign(kCheckoutDir).append(repoPath);
    fileCell.clear();
    appendLink(fileCell, address, linkText);
    address.append("#L").append(v.line);
    lineCell.clear();
    appendLink(lineCell, address, v.line);

    appendRow(page, {id, v.scanDate, fileCell, v.mrdate, lineCell, v.msg, v.author, v.mail});
    out.spill();
    ++number;
  }
  endPage(page);

  std::cout << "Converting defects.xml to .html table" << std::endl;
  if (!out.commit(&err)) {
    std::cerr << "newlistpage: cannot write " << err << "; the old page is left as it was\n";
    return exit_status::kFailed;
  }
  return exit_status::kOk;
}
