// Dates and times in local time: the stamps the lists and pages carry (DD-MM-YYYY, DDMMYYYY)
// and the ISO 8601 form of defects.db's time columns.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// `when` in local time, formatted with strftime.
std::string formatLocalTime(std::time_t when, const char* format);

// Today as DD-MM-YYYY.
std::string DateTime();

// Today as DDMMYYYY.
std::string currentDT();

// Local time as ISO 8601 with the offset, the form of every time column:
// 2024-03-05T06:30:00+0100.
std::string isoTime(std::int64_t unixSeconds);
std::string isoNow();
// A value of that form back to seconds; 0 when it is not one.
std::int64_t parseIsoTime(const std::string& text);
