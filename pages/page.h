// The page layout that reportpages and newlistpage share: page head, date box, header row,
// rows of eight th cells, page tail, all on one line.
#pragma once

#include <string>
#include <string_view>

// Style rules that only the new-defects page adds; they go in front of the .id_num rule.
inline constexpr std::string_view kStatusRule =
    ".status {background-color: lime; font-size: 13px; font-weight: 900;}";

// The header row. It has no </tr>: the next <tr> (or the table's end) closes it.
inline constexpr std::string_view kHeaderRow =
    "<tr class='header'><th>ID</th><th>SCAN DATE</th><th>FILE</th><th>MR DATE</th>"
    "<th>LINE</th><th>DEFECT MESSAGE</th><th>AUTHOR</th><th>MAIL</th>";

inline constexpr std::string_view kPageTail = "</table></body></html>";

// The page head with `title` and `extraRules` placed before the .id_num rule.
std::string pageHead(std::string_view title, std::string_view extraRules);

// Starts a page in `page`: head, the date box for `dashedDate`, then the header row. The rows
// and the tail are appended after it (a page is written out as it is made: FileWriter).
void beginPage(std::string& page, const std::string& head, const std::string& dashedDate);

// The eight cell contents of one data row, already in their final HTML form.
struct RowCells {
  std::string_view id;
  std::string_view scanDate;
  std::string_view file;
  std::string_view mrdate;
  std::string_view line;
  std::string_view msg;
  std::string_view author;
  std::string_view mail;
};

void appendRow(std::string& page, const RowCells& cells);

void endPage(std::string& page);

// The seven attribute values a row shows, looked up in this order.
struct DefectValues {
  std::string scanDate;
  std::string file;
  std::string mrdate;
  std::string line;
  std::string msg;
  std::string author;
  std::string mail;
};

DefectValues lookUpDefect(const std::string& line);
