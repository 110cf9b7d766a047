/*
 * Parses the tab-separated pairing file into one Pairing and tells whether the report files it
 * names are still those on disk. readPairing goes through the text once: a header, then report,
 * fixed and new records in whatever order, then one end record whose counts must match. The
 * caller's Pairing is assigned only after the whole text has passed. pairingIsCurrent then
 * compares the keys kept there with fresh ones from reportFileKey.
 */
#include "pairing.h"

#include <sys/stat.h>

#include <string_view>

#include "file_io.h"

const char kPairingFile[] = "compare-pairing.tsv";

namespace {

// The fields of one record, cut at each tab; they point into the file's text.
void split(const std::string& text, std::size_t from, std::size_t end,
           std::vector<std::string_view>* fields) {
  // The caller hands in the same vector for each record, so it is emptied first. An empty line
  // still gives one empty field, so f[0] exists for whatever line was split; "a", tab, tab, "b"
  // gives three fields, the middle one empty.
  fields->clear();
  const std::string_view line(text.data() + from, end - from);
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    if (tab == std::string_view::npos) {
      fields->push_back(line.substr(at));
      return;
    }
    fields->push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
}

// Plain decimal only: "0" and "17" pass, while "", "-1" and "007" do not. At most 18 digits keep n
// within 64 bits, and *value stays untouched on failure.
bool number(std::string_view text, std::int64_t* value) {
  if (text.empty() || text.size() > 18 || (text[0] == '0' && text.size() > 1)) return false;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

}  // namespace

std::string reportFileKey(const std::string& path) {
  struct stat st {};
  // stat follows links, so the key is that of the link's target.
  if (::stat(path.c_str(), &st) != 0) return "-";
  const auto ns = [](const timespec& t) {
    return std::to_string(static_cast<unsigned long long>(t.tv_sec) * 1000000000ULL +
                          static_cast<unsigned long long>(t.tv_nsec));
  };
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" +
         std::to_string(static_cast<long long>(st.st_size)) + ":" + ns(st.st_mtim) + ":" +
         ns(st.st_ctim);
}

bool readPairing(const std::string& path, Pairing* pairing, std::string* err) {
  // The text sits on the heap because the string_views point into it: moving a short std::string
  // itself may move its characters, moving the pointer does not.
  auto file = std::make_unique<std::string>();
  if (!readFile(path, file.get(), err)) return false;
  const std::string& text = *file;
  Pairing p;
  // Some 240 bytes a defect: room for them all at once.
  p.defects.reserve(text.size() / 200);
  std::vector<std::string_view> f;
  std::size_t from = 0;
  int number_of_line = 0;
  bool ended = false;
  const auto bad = [&](const std::string& why) {
    *err = path + " line " + std::to_string(number_of_line) + ": " + why;
    return false;
  };
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    // The last line needs its line end too; without one, a value cut in the middle could pass for
    // a whole one.
    if (end == std::string::npos) {
      ++number_of_line;
      return bad("cut short (no line end)");
    }
    split(text, from, end, &f);
    from = end + 1;
    ++number_of_line;
    if (ended) return bad("a record after the end record");
    if (number_of_line == 1) {
      if (f.size() != 7 || f[0] != "compare-pairing")
        return bad("not a pairing file (no compare-pairing header)");
      if (f[1] != "1")
        return bad("format version " + std::string(f[1]) +
                   ", this program reads version 1; update it");
      if (f[2] != "paired" && f[2] != "baseline" && f[2] != "unusable")
        return bad("unknown outcome " + std::string(f[2]));
      p.outcome = f[2];
      p.today = f[3];
      p.todayKey = f[4];
      p.previous = f[5];
      p.previousKey = f[6];
    } else if (f[0] == "report") {
      PairedReport r;
      if (f.size() != 7 || !number(f[4], &r.located) || !number(f[5], &r.unlocated))
        return bad("malformed report record");
      r.name = f[1];
      r.key = f[2];
      r.state = f[3];
      r.reason = f[6];
      p.reports.push_back(std::move(r));
    } else if (f[0] == "fixed") {
      FixedDefect d;
      // The defect line may itself hold no tab (lineSafe), so three fields exactly.
      if (f.size() != 3 || !number(f[1], &d.ordinal)) return bad("malformed fixed record");
      d.line = f[2];
      p.fixed.push_back(std::move(d));
    } else if (f[0] == "new") {
      PairedDefect d;
      if (f.size() != 11 || !number(f[1], &d.ordinal) || (f[2] != "-" && !number(f[2], &d.partner)))
        return bad("malformed new record");
      // Ordinals run 0, 1, 2 and so on without a gap, so a defect's ordinal is also its index in
      // p.defects. Partner keeps its -1 when the field is "-".
      if (d.ordinal != static_cast<std::int64_t>(p.defects.size()))
        return bad("ordinal " + std::string(f[1]) + " out of order");
      d.file = f[3];
      d.line = f[4];
      d.column = f[5];
      d.id = f[6];
      d.severity = f[7];
      d.msg = f[8];
      d.verbose = f[9];
      d.cwe = f[10];
      p.defects.push_back(std::move(d));
    } else if (f[0] == "end") {
      std::int64_t news = 0, fixed = 0;
      if (f.size() != 3 || !number(f[1], &news) || !number(f[2], &fixed))
        return bad("malformed end record");
      // The counts catch records lost from the middle, which the end record's mere presence would
      // not show.
      if (news != static_cast<std::int64_t>(p.defects.size()) ||
          fixed != static_cast<std::int64_t>(p.fixed.size()))
        return bad("the end record counts " + std::string(f[1]) + " new and " + std::string(f[2]) +
                   " fixed records, the file holds " + std::to_string(p.defects.size()) + " and " +
                   std::to_string(p.fixed.size()));
      ended = true;
    } else {
      return bad("unknown record " + std::string(f[0]));
    }
  }
  if (number_of_line == 0) {
    *err = path + ": empty";
    return false;
  }
  if (!ended) {
    *err = path + ": cut short (no end record)";
    return false;
  }
  // p.text goes in before p is handed over, so the views and the text they need travel together.
  p.text = std::move(file);
  *pairing = std::move(p);
  return true;
}

bool pairingIsCurrent(const Pairing& pairing, std::string* why) {
  std::vector<std::pair<std::string, std::string>> named = {{pairing.today, pairing.todayKey}};
  if (pairing.previous != "-") named.push_back({pairing.previous, pairing.previousKey});
  for (const PairedReport& r : pairing.reports) named.push_back({r.name, r.key});
  for (const auto& [name, key] : named) {
    const std::string now = reportFileKey(name);
    // A key of "?" can match no file, so it is refused before comparing. A report keyed "-" that
    // is still absent compares equal and passes.
    if (key == "?" || now != key) {
      *why = name + " is not the file main.js read (" +
             (key == "?" ? std::string("it changed while being read")
                         : "key " + key + ", now " + now) +
             ")";
      return false;
    }
  }
  return true;
}
