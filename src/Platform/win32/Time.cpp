/*
 * Reads the system clock once and splits it into local calendar fields, so the milliseconds belong
 * to the same instant as the seconds.
 */
#include "win32/Time.h"

#include <sys/time.h>

#include <ctime>

void GetLocalTime(SYSTEMTIME* time) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm fields{};
  ::localtime_r(&now.tv_sec, &fields);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  time->wYear = static_cast<WORD>(fields.tm_year + 1900);
  time->wMonth = static_cast<WORD>(fields.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
  time->wDay = static_cast<WORD>(fields.tm_mday);
  time->wHour = static_cast<WORD>(fields.tm_hour);
  time->wMinute = static_cast<WORD>(fields.tm_min);
  time->wSecond = static_cast<WORD>(fields.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}
