// Text as the dashboard's outputs need it: valid UTF-8, escaped for HTML, quoted for CSV,
// percent-encoded for a URI path; and the scan dates as day numbers.
#pragma once

#include <string>
#include <string_view>

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so that a
// file name in another encoding still shows (and still parses as JSON).
std::string validUtf8(std::string_view text);

// Escapes &, <, >, " and ' for HTML text and attribute values. Control characters, which no
// HTML document may hold, become U+FFFD; invalid UTF-8 as in validUtf8.
std::string htmlEscape(std::string_view text);

// Appends one CSV field (RFC 4180) to *out: quoted when it holds a comma, a quote, CR or LF,
// with quotes doubled; invalid UTF-8 as in validUtf8. A text that a spreadsheet would run as a
// formula (=, +, -, @, tab or CR first) gets an apostrophe in front, so that it shows as
// written.
void appendCsvField(std::string* out, std::string_view text);

// Appends `text` as a JSON string, quotes included; invalid UTF-8 as in validUtf8. <, > and &
// are written as \u escapes too, so that the string can stand inside an HTML script element.
void appendJsonString(std::string* out, std::string_view text);

// A relative URI reference for a repository path: every byte outside the unreserved set and
// "/" percent-encoded.
std::string uriPath(std::string_view path);

// The repository path of a file as the report writes it: without the checkout's "teskal/".
std::string_view repositoryPath(std::string_view file);

// "DD-MM-YYYY" (the lists' scan dates) as "YYYY-MM-DD"; empty when it is not such a date.
std::string isoDate(std::string_view dashed);

// Days since 1970-01-01 of a "YYYY-MM-DD" date; false when it is not one.
bool dayNumber(std::string_view iso, long* day);

// 1234567 as "1,234,567".
std::string grouped(long long n);
