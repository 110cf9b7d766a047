/*
 * Builds a defect page piece by piece in a string that the caller owns. pageHead joins the fixed
 * head texts with a title and extra style rules; beginPage, appendRow and endPage then append to
 * the same buffer and must be called in that order, as nothing here checks it. lookUpDefect
 * supplies the values for a row from one list line. Nothing is escaped on the way.
 */
#include "page.h"

#include "defect_line.h"

namespace {

// The page head around its title and around the place where extra style rules go.
constexpr std::string_view kHeadBeforeTitle = "<!DOCTYPE html><html><head><title>";
// Ends in a space, so whatever rule follows is set apart from the .file rule.
constexpr std::string_view kHeadBeforeRules =
    "</title><meta http-equiv=\"Cache-Control\" content=\"no-store\"><meta http-equiv=\"Pragma\" "
    "content=\"no-cache\"><meta http-equiv=\"Expires\" content=\"0\"><style>table {border: 2px "
    "dotted black; width: 100%; height: 100%;} th {border: 1px solid black; padding: 5px;} tr "
    "{min-height: 150px;}.header {font-size: 17px; font-weight: 900;border: 0px; border-bottom: "
    "10px solid black;} .file {max-width: 400px; min-width: 150px; font-size: 13px; "
    "overflow-wrap: break-word;} ";
// Starts with the .id_num rule, which fixes where the extra rules land.
constexpr std::string_view kHeadAfterRules =
    ".id_num {font-size: 13px;font-weight: 900;}.scan_date {font-size: 13px;font-weight: "
    "900;}.mrdate {font-size: 13px;font-weight: 900;}.line {font-size: 13px;font-weight: "
    "900;}.msg {max-width: 300px; min-width: 150px; font-size: 13px; font-weight: 900;color:red; "
    "overflow-wrap: break-word;}.author {font-size: 13px; font-weight: 900;}.mail{font-size: "
    "13px; font-weight: 900;}.date{display:inline-block; background-color: white; color: red; "
    "padding: 6px 10px; margin: 5px 20px; text-align: center; font-size: 12px; font-weight: "
    "600;}</style></head><body>";

constexpr std::string_view kDateBoxOpen = "<div id=\"date\" class=\"date\">Updated:";
constexpr std::string_view kDateBoxClose = "</div><table>";

// Writes `value` as it is, which lets newlistpage pass a whole link as a cell; plain text must
// already be escaped.
void cell(std::string& page, std::string_view open, std::string_view value) {
  page += open;
  page += value;
  page += "</th>";
}

}  // namespace

std::string pageHead(std::string_view title, std::string_view extraRules) {
  std::string head;
  // The exact final length, so the appends below need no further allocation.
  head.reserve(kHeadBeforeTitle.size() + title.size() + kHeadBeforeRules.size() +
               extraRules.size() + kHeadAfterRules.size());
  head += kHeadBeforeTitle;
  head += title;
  head += kHeadBeforeRules;
  head += extraRules;
  head += kHeadAfterRules;
  return head;
}

// Appends and never clears, so text already in `page` stays in front of the head.
void beginPage(std::string& page, const std::string& head, const std::string& dashedDate) {
  page += head;
  page += kDateBoxOpen;
  page += dashedDate;
  page += kDateBoxClose;
  page += kHeaderRow;
}

// The cells are views: the strings behind them must live until this call returns, and are not
// needed after it.
void appendRow(std::string& page, const RowCells& c) {
  page += "<tr>";
  cell(page, "<th class='id_num'>", c.id);
  cell(page, "<th class='scan_date'>", c.scanDate);
  cell(page, "<th class='file'>", c.file);
  cell(page, "<th class='mrdate'>", c.mrdate);
  cell(page, "<th class='line'>", c.line);
  cell(page, "<th class='msg'>", c.msg);
  cell(page, "<th class='author'>", c.author);
  cell(page, "<th class='mail'>", c.mail);
  page += "</tr>";
}

void endPage(std::string& page) { page += kPageTail; }

// Entities stay as the list has them, so the values can go into cells directly. An absent
// attribute gives an empty string.
DefectValues lookUpDefect(const std::string& line) {
  DefectValues v;
  v.scanDate = GetData("scan_date", line);
  v.file = GetData("file", line);
  v.mrdate = GetData("mrdate", line);
  v.line = GetData("line", line);
  v.msg = GetData("msg", line);
  v.author = GetData("author", line);
  v.mail = GetData("mail", line);
  return v;
}
