#include "exports.h"

#include <map>
#include <nlohmann/json.hpp>

#include "text.h"

namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string renderCsv(const Snapshot& snap) {
  std::string csv = "file,line,severity,checker,message,author,mail,account,first seen,ticket\r\n";
  for (const Defect& d : snap.defects) {
    if (!d.open()) continue;
    csv += csvField(d.file) + ',' + (d.line > 0 ? std::to_string(d.line) : "") + ',' +
           csvField(d.severity) + ',' + csvField(d.checker) + ',' + csvField(d.message) + ',' +
           csvField(d.author) + ',' + csvField(d.mail) + ',' + csvField(d.account) + ',' +
           csvField(snap.scans[d.firstSeen].date) + ',' + csvField(d.ticket) + "\r\n";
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

std::string renderSarif(const Snapshot& snap, const SarifOptions& options) {
  // Rules in the order of their ids; results point at them by index.
  std::map<std::string, int> rules;
  for (const Defect& d : snap.defects)
    if (d.open()) rules.emplace(d.checker, 0);
  ordered_json ruleList = ordered_json::array();
  for (auto& [id, index] : rules) {
    index = static_cast<int>(ruleList.size());
    ruleList.push_back({{"id", id}});
  }
  ordered_json driver = {{"name", "Cppcheck"}};
  if (!snap.empty() && !snap.latest().cppcheckVersion.empty())
    driver["version"] = snap.latest().cppcheckVersion;
  driver["rules"] = ruleList;

  ordered_json run = {{"tool", {{"driver", driver}}}};
  if (!snap.empty() && !options.repoWebBase.empty()) {
    ordered_json vcs = {{"repositoryUri", options.repoWebBase}};
    if (!snap.latest().commit.empty()) vcs["revisionId"] = snap.latest().commit;
    if (!snap.latest().tag.empty()) vcs["revisionTag"] = snap.latest().tag;
    run["versionControlProvenance"] = ordered_json::array({vcs});
  }
  run["results"] = ordered_json::array();

  // The results are written one per line as they are made, not held as one document.
  std::string head = dump({{"$schema",
                            "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
                            "sarif-schema-2.1.0.json"},
                           {"version", "2.1.0"},
                           {"runs", ordered_json::array({run})}});
  const std::string tail = "]}]}";
  head.resize(head.size() - tail.size());
  std::string sarif = head + "\n";
  bool first = true;
  for (const Defect& d : snap.defects) {
    if (!d.open()) continue;
    ordered_json location = {{"artifactLocation", {{"uri", uriPath(repositoryPath(d.file))}}}};
    if (d.line > 0) {
      location["region"] = {{"startLine", d.line}};
      if (d.column > 0) location["region"]["startColumn"] = d.column;
    }
    ordered_json properties = {{"severity", d.severity},
                               {"firstSeen", snap.scans[d.firstSeen].date}};
    if (!d.cwe.empty() && d.cwe != "0") properties["cwe"] = d.cwe;
    if (!d.ticket.empty()) properties["ticket"] = d.ticket;
    const ordered_json result = {
        {"ruleId", d.checker},
        {"ruleIndex", rules[d.checker]},
        {"level", sarifLevel(d.severity)},
        {"message", {{"text", d.message}}},
        {"locations", ordered_json::array({{{"physicalLocation", location}}})},
        {"partialFingerprints", {{"teskalIdentity/v1", d.identity}}},
        {"properties", properties}};
    if (!first) sarif += ",\n";
    first = false;
    sarif += dump(result);
  }
  sarif += "\n" + tail + "\n";
  return sarif;
}
