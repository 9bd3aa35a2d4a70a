/*
 * Converts between RFC 3339 text and a Time, which holds Unix seconds, nanoseconds and an offset
 * from UTC. Formatting adds the offset, splits the sum into days and seconds of the day, and turns
 * the days into a date. Parsing goes the other way and subtracts the offset. FloorDiv keeps both
 * parts right for moments before 1970.
 */
#include "base/time.h"

#include <ctime>

namespace jotwick {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (the classic era-based civil calendar arithmetic).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, counted from March as 0: April gives (153 + 2) / 5 = 31, May (306 + 2)
  // / 5 = 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01 era is 4 and doe 135080, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. On the last day of an era, 146096, this is 145999 /
  // 365 = 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Rounds down where / rounds toward zero: -1 by 86400 gives -1, which leaves 86399 seconds, or
// 23:59:59 of the day before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Digits come out lowest first, so they are buffered and written backwards. width is a minimum,
// and v must not be negative.
void PutDigits(std::string* out, int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) out->push_back(buf[--n]);
}

bool Digits(std::string_view s, size_t pos, size_t n, int* v) {
  if (pos + n > s.size()) return false;
  int r = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    r = r * 10 + (s[i] - '0');
  }
  *v = r;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  Time t;
  t.unix_sec = ts.tv_sec;
  t.nsec = static_cast<int32_t>(ts.tv_nsec);
  t.offset_sec = static_cast<int32_t>(local.tm_gmtoff);
  return t;
}

Time Time::FromUnixNano(int64_t ns, int32_t offset_sec) {
  Time t;
  t.unix_sec = FloorDiv(ns, 1'000'000'000);
  t.nsec = static_cast<int32_t>(ns - t.unix_sec * 1'000'000'000);
  t.offset_sec = offset_sec;
  return t;
}

void AppendRFC3339(const Time& t, std::string* out) {
  const int64_t local = t.unix_sec + t.offset_sec;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  PutDigits(out, y, 4);
  out->push_back('-');
  PutDigits(out, m, 2);
  out->push_back('-');
  PutDigits(out, d, 2);
  out->push_back('T');
  PutDigits(out, secs / 3600, 2);
  out->push_back(':');
  PutDigits(out, secs / 60 % 60, 2);
  out->push_back(':');
  PutDigits(out, secs % 60, 2);
  if (t.nsec != 0) {
    char frac[9];
    int32_t v = t.nsec;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    // Trailing zeros are cut, so 120000000 is written as .12; nsec is not 0 here, so the loop
    // stops at a digit.
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out->push_back('.');
    out->append(frac, len);
  }
  if (t.offset_sec == 0) {
    out->push_back('Z');
  } else {
    int32_t off = t.offset_sec;
    out->push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    const int32_t minutes = off / 60;
    PutDigits(out, minutes / 60, 2);
    out->push_back(':');
    PutDigits(out, minutes % 60, 2);
  }
}

std::string FormatRFC3339(const Time& t) {
  std::string s;
  AppendRFC3339(t, &s);
  return s;
}

bool ParseRFC3339(std::string_view s, Time* out) {
  int year, month, day, hour, minute, second;
  // The size test precedes s[4] and covers the fixed positions after it; 20 is the shortest form,
  // 19 characters and a Z.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) ||
      s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  size_t pos = 19;
  int32_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // For .25 this adds 200000000 and 50000000. After nine digits scale is 0, and further ones
      // are read but dropped, not rounded.
      if (scale > 0) {
        nsec += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return false;
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool neg = s[pos] == '-';
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return false;
    }
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Written only after every check, so a failed parse leaves *out as it was. 01:00:00+02:00 gives
  // 3600 - 7200, which is 23:00 UTC of the day before.
  out->unix_sec = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  out->nsec = nsec;
  out->offset_sec = offset;
  return true;
}

}  // namespace jotwick
