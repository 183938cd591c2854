#include "shared/timeutils/timeutils.h"

namespace {

// Days before the first of each month in a common year, then the year's length.
constexpr uint16_t days_since_jan1[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Month lengths from March to February (February last, with its leap-year length).
constexpr uint8_t days_in_month_from_march[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

uint32_t clamp_month(uint32_t month) {
    if (month < 1) {
        return 1;
    }
    return month > 12 ? 12 : month;
}

bool is_leap(int64_t year) { return year % 4 == 0; }

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

uint32_t timeutils_days_in_month(uint32_t year, uint32_t month) {
    month = clamp_month(month);
    uint32_t days = days_since_jan1[month] - days_since_jan1[month - 1];
    if (month == 2 && is_leap(year)) {
        days += 1;
    }
    return days;
}

uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t date) {
    month = clamp_month(month);
    uint32_t yday = date + days_since_jan1[month - 1];
    if (month > 2 && is_leap(year)) {
        yday += 1;
    }
    return yday;
}

uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t date, uint32_t hour, uint32_t minute,
                                      uint32_t second) {
    // 719051 is 1970 * 365 + 1, so that 1970-01-01 is day 0.
    uint32_t days = year * 365 + (year - 1969) / 4 + timeutils_year_day(year, month, date) - 719051;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

void timeutils_seconds_since_1970_to_struct_time(uint32_t seconds, timeutils_struct_time_t *tm) {
    uint32_t s = seconds % 86400;
    tm->tm_hour = s / 3600;
    tm->tm_min = (s / 60) % 60;
    tm->tm_sec = s % 60;

    uint32_t days = seconds / 86400;
    tm->tm_wday = (days + 3) % 7;  // 1970-01-01 was a Thursday

    // Count from 1968-03-01, the day after a leap day, in 4-year cycles of 1461 days.
    uint32_t d = days + 671;
    uint32_t y = (d % 1461) / 365;
    if (y > 3) {
        y = 3;  // the cycle's last day is a February 29th
    }
    uint32_t year = 1968 + 4 * (d / 1461) + y;
    uint32_t rest = d % 1461 - 365 * y;

    uint32_t m = 0;
    while (m < 11 && rest >= days_in_month_from_march[m]) {
        rest -= days_in_month_from_march[m];
        m++;
    }
    if (m >= 10) {
        tm->tm_mon = m - 9;  // January and February belong to the next calendar year
        year += 1;
    } else {
        tm->tm_mon = m + 3;
    }
    tm->tm_year = year;
    tm->tm_mday = rest + 1;
    tm->tm_yday = timeutils_year_day(tm->tm_year, tm->tm_mon, tm->tm_mday);
}

uint32_t timeutils_mktime_1970(int32_t year_in, int32_t month_in, int32_t mday_in, int32_t hours_in, int32_t minutes_in,
                               int32_t seconds_in) {
    // 64-bit intermediates: borrowing and carrying never wrap, whatever the inputs.
    int64_t seconds = seconds_in, minutes = minutes_in, hours = hours_in, mday = mday_in;
    minutes += floor_div(seconds, 60);
    seconds = floor_mod(seconds, 60);
    hours += floor_div(minutes, 60);
    minutes = floor_mod(minutes, 60);
    mday += floor_div(hours, 24);
    hours = floor_mod(hours, 24);

    int64_t year = int64_t(year_in) + floor_div(int64_t(month_in) - 1, 12);
    int64_t month = floor_mod(int64_t(month_in) - 1, 12) + 1;

    // Whole 4-year cycles first (1461 days each), so huge day counts take no long walk.
    if (mday > 1461 || mday < -1461) {
        int64_t cycles = floor_div(mday - 1, 1461);
        mday -= cycles * 1461;
        year += cycles * 4;
    }
    while (mday <= 0) {
        if (--month == 0) {
            month = 12;
            year -= 1;
        }
        mday += timeutils_days_in_month(uint32_t(year), uint32_t(month));
    }
    for (;;) {
        int64_t dim = timeutils_days_in_month(uint32_t(year), uint32_t(month));
        if (mday <= dim) {
            break;
        }
        mday -= dim;
        if (++month == 13) {
            month = 1;
            year += 1;
        }
    }
    return timeutils_seconds_since_1970(uint32_t(year), uint32_t(month), uint32_t(mday), uint32_t(hours),
                                        uint32_t(minutes), uint32_t(seconds));
}
