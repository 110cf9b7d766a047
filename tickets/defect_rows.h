// The rows of a ticket's description that show which defect it was made from (File, Line,
// Defect Message), as issuebatch writes them into jj.txt and as the sender checks that an issue
// stands in its place. One rendering for both: the check compares what issuebatch would write
// for the defect with what the issue holds, never the escaped text with the raw value, so a file
// name or message of any bytes confirms its place.
#pragma once

#include <string>

// The path inside the repository: the report's file value less the checkout's name; "" for a
// value too short to hold that name (its links then point at the tree root).
std::string repoPath(const std::string& file);

// The start of each row as plain wiki text, up to where issuebatch's own part follows, values as
// the day's list writes them (XML references kept):
//   ||File||[teskal<path>|           then the file's address, "]| "
//   ||Line||[<line>|                 then the line's address, "]| "
//   ||Defect Message||{color:red}<msg>{color}|
std::string fileRow(const std::string& file);
std::string lineRow(const std::string& line);
std::string messageRow(const std::string& msg);
