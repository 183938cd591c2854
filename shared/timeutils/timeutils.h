// Calendar arithmetic between seconds since 1970-01-01 00:00:00 and a broken-down time.
// No time zones, no leap seconds; every fourth year is a leap year (exact 1970..2099).
// The board has no real-time clock: nothing here reads one.
#pragma once
#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year;  // full year, e.g. 2024
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;   // 0..23
    uint8_t tm_min;    // 0..59
    uint8_t tm_sec;    // 0..59
    uint8_t tm_wday;   // 0..6, 0 = Monday
    uint16_t tm_yday;  // 1..366
};

// Months outside 1..12 (a FAT date written elsewhere can hold 0 or 13..15) are clamped into range,
// so the month tables are never indexed out of bounds.
uint32_t timeutils_days_in_month(uint32_t year, uint32_t month);
uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t date);
uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t date, uint32_t hour, uint32_t minute,
                                      uint32_t second);
void timeutils_seconds_since_1970_to_struct_time(uint32_t seconds, timeutils_struct_time_t *tm);
// Normalises any signed values first (negative values borrow), then converts.
uint32_t timeutils_mktime_1970(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes,
                               int32_t seconds);
