/*
 * Turns a snapshot of the defect history into two downloadable texts, a CSV table and a SARIF log,
 * each built in one string and returned. Both walk the snapshot's defects in their given order and
 * skip those that are not open, so the two list the same defects. They share the author basis, and
 * both look up the date of first sight by using the defect's index into the snapshot's scans,
 * which must therefore be in range.
 */
#include "exports.h"

#include <map>

#include "text.h"

// Baseline ownership is tested first, so it wins even when the author is empty. The empty string
// means there is no basis to report.
const char* authorBasis(const Defect& d) {
  if (d.baselineOwner) return "baseline";
  return d.author.empty() ? "" : "new";
}

std::string renderCsv(const Snapshot& snap) {
  std::string csv =
      "file,line,severity,checker,message,author,mail,account,first seen,ticket,author basis,"
      "ticket status,triage\r\n";
  // A guess at the row size that saves reallocations; longer rows still fit, as the string grows.
  csv.reserve(snap.defects.size() * 160);
  for (const Defect& d : snap.defects) {
    if (!d.open()) continue;
    appendCsvField(&csv, d.file);
    csv += ',';
    // Without a positive line number the cell stays empty, but its commas remain, so later columns
    // keep their places under the header.
    if (d.line > 0) csv += std::to_string(d.line);
    for (const std::string* field : {&d.severity, &d.checker, &d.message, &d.author, &d.mail,
                                     &d.account, &snap.scans[d.firstSeen].date, &d.ticket}) {
      csv += ',';
      appendCsvField(&csv, *field);
    }
    csv += ',';
    // Needs no CSV escaping, since the result is one of two plain words or empty.
    csv += authorBasis(d);
    csv += ',';
    appendCsvField(&csv, d.ticketStatus);
    csv += ',';
    if (d.triaged()) appendCsvField(&csv, d.ticketResolution);
    csv += "\r\n";
  }
  return csv;
}

const char* sarifLevel(const std::string& severity) {
  if (severity == "error") return "error";
  if (severity == "warning") return "warning";
  if (severity == "style" || severity == "performance" || severity == "portability" ||
      severity == "information")
    return "note";
  return "warning";  // what SARIF assumes for a result without a level
}

namespace {

// Appends `"name":` and the value as a JSON string.
void member(std::string* out, const char* name, std::string_view value) {
  *out += '"';
  *out += name;
  *out += "\":";
  appendJsonString(out, value);
}

}  // namespace

std::string renderSarif(const Snapshot& snap, const SarifOptions& options) {
  // Rules in the order of their ids; results point at them by index.
  std::map<std::string, int> rules;
  // Many defects may share a checker; emplace ignores the repeats, leaving one rule for each.
  for (const Defect& d : snap.defects)
    if (d.open()) rules.emplace(d.checker, 0);

  std::string s =
      "{\"$schema\":\"https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
      "sarif-schema-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{"
      "\"name\":\"Cppcheck\"";
  if (!snap.empty() && !snap.latest().cppcheckVersion.empty()) {
    s += ',';
    member(&s, "version", snap.latest().cppcheckVersion);
  }
  s += ",\"rules\":[";
  int index = 0;
  for (auto& [id, at] : rules) {
    // The map iterates in sorted order, so memleak, nullPointer and uninitvar get 0, 1 and 2,
    // matching their positions in the array being written.
    at = index++;
    s += at == 0 ? "{" : ",{";
    member(&s, "id", id);
    s += '}';
  }
  s += "]}}";
  if (!snap.empty() && !options.repoWebBase.empty()) {
    s += ",\"versionControlProvenance\":[{";
    member(&s, "repositoryUri", options.repoWebBase);
    if (!snap.latest().commit.empty()) {
      s += ',';
      member(&s, "revisionId", snap.latest().commit);
    }
    if (!snap.latest().tag.empty()) {
      s += ',';
      member(&s, "revisionTag", snap.latest().tag);
    }
    s += "}]";
  }
  s += ",\"results\":[\n";

  // One result a line, so that a reader can take the file apart with line tools too.
  bool first = true;
  for (const Defect& d : snap.defects) {
    if (!d.open()) continue;
    s += first ? "{" : ",\n{";
    first = false;
    member(&s, "ruleId", d.checker);
    // The lookup finds an existing rule because the first pass used the same open filter; a
    // checker missed there would be inserted here with index 0 and point at the wrong rule.
    s += ",\"ruleIndex\":" + std::to_string(rules[d.checker]) + ",\"level\":\"" +
         sarifLevel(d.severity) + "\",\"message\":{";
    member(&s, "text", d.message);
    s += "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{";
    member(&s, "uri", uriPath(repositoryPath(d.file)));
    s += '}';
    // A column is written only inside a region that has a start line.
    if (d.line > 0) {
      s += ",\"region\":{\"startLine\":" + std::to_string(d.line);
      if (d.column > 0) s += ",\"startColumn\":" + std::to_string(d.column);
      s += '}';
    }
    s += "}}],\"partialFingerprints\":{";
    member(&s, "teskalIdentity/v1", d.identity);
    s += '}';
    // A person resolved its ticket as a defect that stays: accepted outside the source.
    if (d.triaged()) {
      s += ",\"suppressions\":[{\"kind\":\"external\",\"status\":\"accepted\",";
      member(&s, "justification", d.ticketResolution);
      s += "}]";
    }
    s += ",\"properties\":{";
    member(&s, "severity", d.severity);
    s += ',';
    member(&s, "firstSeen", snap.scans[d.firstSeen].date);
    // Both an empty value and "0" count as no CWE.
    if (!d.cwe.empty() && d.cwe != "0") {
      s += ',';
      member(&s, "cwe", d.cwe);
    }
    if (!d.ticket.empty()) {
      s += ',';
      member(&s, "ticket", d.ticket);
    }
    if (!d.ticketStatus.empty()) {
      s += ',';
      member(&s, "ticketStatus", d.ticketStatus);
    }
    if (!d.author.empty()) {
      s += ',';
      member(&s, "author", d.author);
    }
    if (!d.mail.empty()) {
      s += ',';
      member(&s, "authorMail", d.mail);
    }
    if (*authorBasis(d) != '\0') {
      s += ',';
      member(&s, "authorBasis", authorBasis(d));
    }
    s += "}}";
  }
  s += "\n]}]}\n";
  return s;
}
