/*
 * Checks the date stamps and the ISO form against one fixed instant, setting TZ first because the
 * results depend on the local zone.
 */
#include "dates.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "testing/test_util.h"

namespace {

TEST(DateStamps, Formats) {
  setenv("TZ", "UTC", 1);
  const std::time_t march5 = 1709640000;  // 2024-03-05 12:00:00 UTC
  EXPECT_EQ(formatLocalTime(march5, "%d-%m-%Y"), "05-03-2024");
  EXPECT_EQ(formatLocalTime(march5, "%d%m%Y"), "05032024");
  // Today's date changes from run to run, so only the length is checked.
  EXPECT_EQ(DateTime().size(), 10u);
  EXPECT_EQ(currentDT().size(), 8u);
}

TEST(IsoTime, CarriesTheOffsetBothWays) {
  {
    // One hour east of UTC, no daylight saving: needs no time zone database.
    ScopedEnv zone(EnvSettings{{"TZ", "XYZ-1"}});
    tzset();
    const std::time_t march5 = 1709640000;  // 2024-03-05 12:00:00 UTC
    EXPECT_EQ(isoTime(march5), "2024-03-05T13:00:00+0100");
    EXPECT_EQ(parseIsoTime(isoTime(march5)), march5);
    EXPECT_EQ(parseIsoTime("2024-03-05T12:00:00+0000"), march5);
    // 04:00 at eight hours behind UTC is 12:00 UTC, the same instant.
    EXPECT_EQ(parseIsoTime("2024-03-05T04:00:00-0800"), march5);
    for (const char* bad : {"", "2024-03-05", "2024-03-05T12:00:00", "2024-03-05T12:00:00+0000x"})
      EXPECT_EQ(parseIsoTime(bad), 0) << bad;
  }
  // Runs once zone has gone out of scope, so the C library rereads TZ.
  tzset();
}

}  // namespace
