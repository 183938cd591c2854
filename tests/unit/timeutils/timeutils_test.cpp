/*
 * Checks the conversions between seconds since 1970 and calendar fields in both directions, first
 * on a few fixed dates and then on each day from 1970 through 2099. Further tables give the
 * seconds builder fields outside their normal ranges, and the month helpers months outside 1 to
 * 12. The tests share no state, so they can run in any order.
 */
#include <chrono>
#include <gtest/gtest.h>

#include "shared/timeutils/timeutils.h"

namespace {

struct Civil {
    int year, month, day, hour, minute, second;
};

// Weekdays count from Monday as 0 and days of the year from 1. 29 February 2000, a Tuesday,
// therefore has weekday 1 and year day 31 + 29 = 60.
TEST(Timeutils, KnownDates) {
    struct Case {
        // Unsigned because the last case, 4102444799, lies above INT32_MAX.
        uint32_t seconds;
        Civil civil;
        int wday, yday;
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}, 3, 1},
        {946684800, {2000, 1, 1, 0, 0, 0}, 5, 1},
        {951782400, {2000, 2, 29, 0, 0, 0}, 1, 60},
        {946684799, {1999, 12, 31, 23, 59, 59}, 4, 365},
        {4102444799u, {2099, 12, 31, 23, 59, 59}, 3, 365},
    };
    for (const Case &c : cases) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(c.seconds, &tm);
        EXPECT_EQ(tm.tm_year, c.civil.year) << c.seconds;
        EXPECT_EQ(tm.tm_mon, c.civil.month) << c.seconds;
        EXPECT_EQ(tm.tm_mday, c.civil.day) << c.seconds;
        EXPECT_EQ(tm.tm_hour, c.civil.hour) << c.seconds;
        EXPECT_EQ(tm.tm_min, c.civil.minute) << c.seconds;
        EXPECT_EQ(tm.tm_sec, c.civil.second) << c.seconds;
        EXPECT_EQ(tm.tm_wday, c.wday) << c.seconds;
        EXPECT_EQ(tm.tm_yday, c.yday) << c.seconds;
        EXPECT_EQ(timeutils_seconds_since_1970(c.civil.year, c.civil.month, c.civil.day, c.civil.hour, c.civil.minute,
                                               c.civil.second),
                  c.seconds);
    }
}

// Within 1970..2099 the every-fourth-year rule agrees with the Gregorian calendar.
TEST(Timeutils, EveryDayAgreesWithGregorianCalendar) {
    using namespace std::chrono;
    const sys_days epoch = sys_days{year{1970} / January / 1};
    const sys_days end = sys_days{year{2099} / December / 31};
    for (sys_days d = epoch; d <= end; d += days{1}) {
        year_month_day ymd{d};
        // The added 12345 seconds are 3:25:45 (10800 + 1500 + 45), the time passed to the reverse
        // conversion below. The cast comes before the multiplication, so the sum stays in 32
        // unsigned bits, which the last day of 2099 still fits.
        uint32_t secs = uint32_t((d - epoch).count()) * 86400u + 12345;
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(secs, &tm);
        // ASSERT ends the test at the first wrong day; EXPECT would repeat one error for thousands
        // of days.
        ASSERT_EQ(tm.tm_year, int(ymd.year()));
        ASSERT_EQ(tm.tm_mon, unsigned(ymd.month()));
        ASSERT_EQ(tm.tm_mday, unsigned(ymd.day()));
        // iso_encoding runs from 1 for Monday to 7 for Sunday, one more than tm_wday.
        ASSERT_EQ(tm.tm_wday, (weekday{d}.iso_encoding() - 1));
        ASSERT_EQ(timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, 3, 25, 45), secs);
    }
}

TEST(Timeutils, MktimeNormalises) {
    struct Case {
        int32_t y, mo, d, h, mi, s;
        uint32_t expect;
    } cases[] = {
        {2000, 1, 1, 0, 0, -1, 946684799},          // borrows into the previous year
        {2023, 13, 1, 0, 0, 0, 1704067200},         // month 13 is January of the next year
        {2024, 3, 0, 0, 0, 0, 1709164800},          // day 0 of March is 29 February (leap year)
        {2023, 3, 0, 0, 0, 0, 1677542400},          // ... and 28 February otherwise
        {2000, 1, 1, 48, 0, 0, 946857600},          // hours carry into days
        {1970, 1, 1, 0, 0, 86400 * 365, 31536000},  // seconds carry across a year
        {2000, 1, 1000, 0, 0, 0, 946684800 + 999u * 86400},
        {2000, -11, 1, 0, 0, 0, 915148800},  // month -11 of 2000 is January 1999
        {2000, 1, -3000, 0, 0, 0, 946684800 - 3001u * 86400},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(timeutils_mktime_1970(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expect) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(Timeutils, MonthsOutOfRangeStayInTables) {
    // The four-year rule makes 2100 a leap year here, although the Gregorian calendar does not.
    EXPECT_EQ(timeutils_days_in_month(2100, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2023, 0), 31u);   // clamped to January
    EXPECT_EQ(timeutils_days_in_month(2023, 15), 31u);  // clamped to December
    EXPECT_EQ(timeutils_year_day(2023, 0, 1), 1u);
    // Month 13 counts as December, which begins after 334 days in 2023.
    EXPECT_EQ(timeutils_year_day(2023, 13, 1), 335u);
    // Extreme inputs normalise without overflow or a long walk.
    (void)timeutils_mktime_1970(2000, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    (void)timeutils_mktime_1970(2000, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN);
}

}  // namespace
