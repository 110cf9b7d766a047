// What the page tests share: the published page head, the expected page and row texts, and
// running the programs at a fixed date.
#pragma once

#include <string>

#include "process.h"
#include "testing/test_util.h"

// The cumulative pages' head, as published.
inline const std::string kDefectsHead =
    "<!DOCTYPE html><html><head><title>Defects List</title><meta http-equiv=\"Cache-Control\" c"
    "ontent=\"no-store\"><meta http-equiv=\"Pragma\" content=\"no-cache\"><meta "
    "http-equiv=\"Expires"
    "\" content=\"0\"><style>table {border: 2px dotted black; width: 100%; height: 100%;} th {bo"
    "rder: 1px solid black; padding: 5px;} tr {min-height: 150px;}.header {font-size: 17px; f"
    "ont-weight: 900;border: 0px; border-bottom: 10px solid black;} .file {max-width: 400px; "
    "min-width: 150px; font-size: 13px; overflow-wrap: break-word;} .id_num {font-size: 13px;"
    "font-weight: 900;}.scan_date {font-size: 13px;font-weight: 900;}.mrdate {font-size: 13px"
    ";font-weight: 900;}.line {font-size: 13px;font-weight: 900;}.msg {max-width: 300px; min-"
    "width: 150px; font-size: 13px; font-weight: 900;color:red; overflow-wrap: break-word;}.a"
    "uthor {font-size: 13px; font-weight: 900;}.mail{font-size: 13px; font-weight: 900;}.date"
    "{display:inline-block; background-color: white; color: red; padding: 6px 10px; margin: 5"
    "px 20px; text-align: center; font-size: 12px; font-weight: 600;}</style></head><body>";

// The new-defects page's head, made from the cumulative one as its definition says.
inline std::string newListHead() {
  std::string head = kDefectsHead;
  head.replace(head.find("Defects List"), 12, "Cppcheck-List");
  head.insert(head.find(".id_num"),
              ".status {background-color: lime; font-size: 13px; font-weight: 900;}");
  return head;
}

inline const std::string kHeader =
    "<tr class='header'><th>ID</th><th>SCAN DATE</th><th>FILE</th><th>MR DATE</th>"
    "<th>LINE</th><th>DEFECT MESSAGE</th><th>AUTHOR</th><th>MAIL</th>";

// A whole page dated 5 March 2024 holding `rows`.
inline std::string pageOn0503(const std::string& head, const std::string& rows) {
  return head + "<div id=\"date\" class=\"date\">Updated:05-03-2024</div><table>" + kHeader + rows +
         "</table></body></html>";
}

inline std::string expectedRow(const std::string& id, const std::string& scanDate,
                               const std::string& file, const std::string& mrdate,
                               const std::string& line, const std::string& msg,
                               const std::string& author, const std::string& mail) {
  return "<tr><th class='id_num'>" + id + "</th><th class='scan_date'>" + scanDate +
         "</th><th class='file'>" + file + "</th><th class='mrdate'>" + mrdate +
         "</th><th class='line'>" + line + "</th><th class='msg'>" + msg +
         "</th><th class='author'>" + author + "</th><th class='mail'>" + mail + "</th></tr>";
}

inline std::string link(const std::string& address, const std::string& text) {
  return "<a href=\"" + address + "\">" + text + "</a>";
}

// The fixture list: four defect lines among declaration, container and closing lines, a
// 40-byte line that is skipped and a 41-byte one that is not.
inline std::string sampleList() { return slurp(PAGES_TESTDATA "/sample_list.xml"); }

// Runs `program` in the current directory on 5 March 2024, standard error into "stderr.txt".
inline RunResult runOn0503(const std::string& program, const std::string& env = "") {
  return run(env + " faketime '2024-03-05 12:00:00' " + shellQuote(program) + " 2>stderr.txt");
}

// The files in the current directory, one per line, less the test's own (.home, stderr.txt).
inline std::string listing() { return run("ls -A | grep -v -x -e .home -e stderr.txt").out; }

// An upstream repository `upstream.git` and the checkout `teskal` cloned from it, one commit,
// no tag.
inline void makeCheckout() {
  git(".", "init -q --bare upstream.git");
  git(".", "clone -q upstream.git teskal 2>/dev/null");
  makeCommit("teskal", "src/a.cpp", "int a;\n", "Ann", "ann@orvex.test", "2024-02-28");
  git("teskal", "push -q origin main");
}

// Tags the checkout's commit upstream only, so that only a fetch brings the tag into teskal.
inline void tagUpstream(const std::string& tag) {
  git(".", "clone -q upstream.git other 2>/dev/null");
  git("other", "tag -a -m release " + shellQuote(tag));
  git("other", "push -q origin --tags");
  run("rm -rf other");
}
