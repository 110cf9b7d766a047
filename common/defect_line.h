// Defect lines: one <error .../> element per line of a defect list file,
// read and extended with plain text searches (the lists are never parsed as XML).
#pragma once

#include <string>
#include <string_view>

// Value of attribute `name` on `line`, exactly as written; empty when absent.
// The search is textual: "date" also finds the tail of "scan_date".
std::string GetData(const std::string& name, const std::string& line);

// Value of the attribute named exactly `name` (" name=\"": "line" is not the tail of "outline"),
// as written; empty when absent, the rest of the text when left open.
std::string attribute(std::string_view text, const std::string& name);

// The line's author as a person (and the directory) writes it: GetData("author") with the
// XML references decoded. The directory query and the account lookup must both use it, so
// that a name holding & or " matches.
std::string authorName(const std::string& line);

// Inserts ` name="value" ` in front of the line's closing pair ("/>").
void insertAttribute(std::string& line, const std::string& name, const std::string& value);

// Longer than 40 bytes and holds "<error" anywhere.
bool isDefectLine(const std::string& line);

// Longer than 40 bytes and holds "<error " (with the blank) anywhere.
bool isStrictDefectLine(const std::string& line);

// Escapes &, <, > and " for an XML attribute value.
std::string xmlEscape(const std::string& text);

// Decodes the five predefined XML references (&amp; &lt; &gt; &quot; &apos;);
// anything else, numeric references included, is left as it stands.
std::string xmlUnescape(const std::string& text);
