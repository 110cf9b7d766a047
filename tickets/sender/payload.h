// Bulk bodies ({"issueUpdates":[...]}) as the sender reads and writes them: jj.txt and the
// outbox files, their issues, and each issue's defect ID and fingerprint.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Insertion order is kept: the fingerprint hashes an issue's text as it was written.
using Json = nlohmann::ordered_json;

struct Issue {
  std::string text;         // the issue object in compact form: what is sent and kept
  std::string id;           // the value of the description's ||ID|| row
  std::string fingerprint;  // SHA-1 of text and a line end
};

enum class BodyCheck {
  kOk,
  kBad,   // not one JSON object with an issueUpdates list
  kNoId,  // an issue without an ||ID|| row in its description
};

// Reads a bulk body; on kOk *issues holds its issues in order (possibly none).
BodyCheck readBody(const std::string& text, std::vector<Issue>* issues);

// A bulk body of these issues, compact.
std::string bulkBody(const std::vector<Issue>& issues);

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
