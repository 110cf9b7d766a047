/*
 * Formats Unix seconds as local-time text through one strftime helper, and turns the ISO form back
 * into seconds.
 */
#include "dates.h"

std::string formatLocalTime(std::time_t when, const char* format) {
  char buffer[80];
  std::tm local{};
  localtime_r(&when, &local);
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string DateTime() { return formatLocalTime(std::time(nullptr), "%d-%m-%Y"); }

std::string currentDT() { return formatLocalTime(std::time(nullptr), "%d%m%Y"); }

std::string isoTime(std::int64_t unixSeconds) {
  return formatLocalTime(static_cast<std::time_t>(unixSeconds), "%Y-%m-%dT%H:%M:%S%z");
}

std::string isoNow() { return isoTime(std::time(nullptr)); }

std::int64_t parseIsoTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S%z", &tm);
  if (end == nullptr || *end != '\0') return 0;
  // Taken before timegm, which normalises tm as UTC and may reset this field. 13:00:00+0100 reads
  // as 13:00 UTC, less 3600 seconds: 12:00 UTC.
  const long offset = tm.tm_gmtoff;
  return timegm(&tm) - offset;
}
