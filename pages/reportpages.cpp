// reportpages: publishes the cumulative new-defect list and the two fixed-defect lists as
// static HTML tables, one page per list.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>

#include "dates.h"
#include "defect_line.h"
#include "exit_status.h"
#include "file_io.h"
#include "list_reader.h"
#include "page.h"
#include "settings.h"

namespace {

std::string currDT() { return DateTime(); }

// Turns one defect list into one page, written out as the list is read, so that a list of
// any length takes the same memory. The page replaces the old one only after the whole list
// was read. False when the page could not be written, with "PATH: reason" in *err.
bool convertor(const std::string& input, const std::string& output, std::string* err) {
  ListReader list(input);
  FileWriter out(output);
  std::string& page = out.buffer();
  beginPage(page, pageHead("Defects List", ""), currDT());
  std::string line;
  int number = 1;
  char id[16];
  while (list.next(&line)) {
    if (!isDefectLine(line)) continue;
    const DefectValues v = lookUpDefect(line);
    const auto end = std::to_chars(id, id + sizeof id, number).ptr;
    appendRow(page, {std::string_view(id, end - id), v.scanDate, v.file, v.mrdate, v.line, v.msg,
                     v.author, v.mail});
    out.spill();
    ++number;
  }
  endPage(page);
  return out.commit(err);
}

}  // namespace

int main() {
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "reportpages: " << err << std::endl;
    return exit_status::kConfig;
  }
  std::cout << "====== Converting .xml files to .html ======" << std::endl;
  const char* lists[][2] = {
      {"overalldefects.xml", "overalldefects.html"},
      {"current_fixed_diff.xml", "current_fixed_diff.html"},
      {"overall_fixed_diff.xml", "overall_fixed_diff.html"},
  };
  int status = exit_status::kOk;
  for (const auto& l : lists) {
    // One page that cannot be written does not keep the others from being published.
    if (!convertor(l[0], l[1], &err)) {
      std::cerr << "reportpages: cannot write " << err << "; the old page is left as it was\n";
      status = exit_status::kFailed;
    }
  }
  return status;
}
