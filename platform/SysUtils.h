// Dates, text helpers and locale-independent number text.
#pragma once

#include <cstdint>
#include <string>

namespace vlx {

// Days since 1899-12-30, the fraction being the time of day (local time).
using TDateTime = double;

TDateTime Now();
// Raise EConvertError for a date or time out of range.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MilliSecond);
// Day of the week, 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime Value);
// Formats with the tokens yyyy mm dd ddd hh nn ss zzz (English day names); other bytes are copied.
std::string FormatDateTime(const std::string& Format, TDateTime Value);

// ASCII case folding and comparison.
std::string LowerCase(const std::string& S);
std::string UpperCase(const std::string& S);
bool SameText(const std::string& A, const std::string& B);

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& S);
std::u16string Utf8ToUtf16(const std::string& S);

// Integer text, never touched by the C locale.
std::string IntToStr(std::int64_t Value);
// Parses a whole decimal number (optional sign); EConvertError when it is not one.
std::int64_t StrToInt(const std::string& S);

// A number rounded to Decimals places with the halves rounded up (toward +infinity when
// HalfUp, else away from zero), written with a point, no trailing zeros and no exponent.
// Non-finite values give "0".
std::string FormatFixed(long double Value, int Decimals, bool HalfUp);

}  // namespace vlx
