// Bulk bodies ({"issueUpdates":[...]}) as the sender reads and writes them: jj.txt and the
// outbox files, their issues, and each issue's defect ID, fingerprint and identity.
//
// Every issue the sender sends or keeps carries the label teskal-defect, and the one made from a
// defect with an identity also teskal-defect-<identity> (ticket_labels.h): that is how the
// tracker's search finds the tickets this pipeline filed. jj.txt holds none of them (only the
// team's JIRA_LABELS); outbox files hold them, so that a later run knows each kept issue's
// identity.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ticket_labels.h"

// Insertion order is kept: the fingerprint hashes an issue's text as it was written.
using Json = nlohmann::ordered_json;

struct Issue {
  std::string text;         // the issue object in compact form, without the sender's labels
  std::string id;           // the value of the description's ||ID|| row
  std::string fingerprint;  // SHA-1 of text and a line end
  std::string identity;     // of the defect it was made from; empty when unknown
  std::string project;      // its fields.project.key, where its ticket is made; empty: none
};

enum class BodyCheck {
  kOk,
  kBad,   // not one JSON object with an issueUpdates list
  kNoId,  // an issue without an ||ID|| row in its description
};

// Reads a bulk body; on kOk *issues holds its issues in order (possibly none). The sender's
// labels are taken out of each issue's text (a teskal-defect-<identity> label gives its
// identity), so that an issue has the same text and fingerprint in jj.txt and in an outbox file.
BodyCheck readBody(const std::string& text, std::vector<Issue>* issues);

// The issue object as it is sent: its text with the sender's labels added to fields.labels.
std::string labeledText(const Issue& issue);

// A bulk body of these issues with their labels, compact.
std::string bulkBody(const std::vector<Issue>& issues);

// The label of an identity: teskal-defect-<identity>.
std::string identityLabel(const std::string& identity);

// The decoded text of the issue's fields.description ("" when it has none).
std::string issueDescription(const Issue& issue);

// The compact JSON text that existing records were made from (jq -c): keys in their order,
// numbers in their shortest round-trip form, control characters and DEL as \u00XX.
std::string compactJson(const Json& value);

// Bytes that are not UTF-8 become U+FFFD, one per bad sequence, as the earlier sender's JSON
// reader did; the payload carries author names from git, which may be in any encoding.
std::string replaceBadUtf8(const std::string& text);

// Line ends and tabs become one space: for messages that go onto one line of output.
std::string oneLine(const std::string& text);

// Hex SHA-1 of `text`.
std::string sha1Hex(const std::string& text);
