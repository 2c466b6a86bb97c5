#include "SysUtils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "Classes.h"

namespace vlx {

namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t Y, unsigned M, unsigned D)
{
    Y -= M <= 2;
    const std::int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
    const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
    const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
    const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
    return Era * 146097 + static_cast<std::int64_t>(Doe) - 719468;
}

void CivilFromDays(std::int64_t Z, int& Y, int& M, int& D)
{
    Z += 719468;
    const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
    const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const std::int64_t Yr = static_cast<std::int64_t>(Yoe) + Era * 400;
    const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const unsigned Mp = (5 * Doy + 2) / 153;
    D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
    M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
    Y = static_cast<int>(Yr + (M <= 2));
}

constexpr std::int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a TDateTime

std::int64_t MillisOfDay(TDateTime Value)
{
    const double Frac = std::fabs(Value - std::trunc(Value));
    std::int64_t Ms = static_cast<std::int64_t>(std::llround(Frac * 86400000.0));
    if (Ms >= 86400000)
        Ms = 86399999;
    return Ms;
}

}  // namespace

TDateTime Now()
{
    using namespace std::chrono;
    const auto T = system_clock::now();
    const std::time_t Secs = system_clock::to_time_t(T);
    const auto Ms = duration_cast<milliseconds>(T.time_since_epoch()).count() % 1000;
    std::tm Local {};
    localtime_r(&Secs, &Local);
    return EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
           EncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec, static_cast<int>(Ms));
}

TDateTime EncodeDate(int Year, int Month, int Day)
{
    static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1)
        throw EConvertError("Invalid argument to date encode");
    const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    const int Max = Days[Month - 1] + (Month == 2 && Leap ? 1 : 0);
    if (Day > Max)
        throw EConvertError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + kUnixEpochDays);
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond)
{
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
        MilliSecond > 999)
        throw EConvertError("Invalid argument to time encode");
    return (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MilliSecond) / 86400000.0;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day)
{
    CivilFromDays(static_cast<std::int64_t>(std::trunc(Value)) - kUnixEpochDays, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MilliSecond)
{
    std::int64_t Ms = MillisOfDay(Value);
    MilliSecond = static_cast<int>(Ms % 1000);
    Ms /= 1000;
    Second = static_cast<int>(Ms % 60);
    Ms /= 60;
    Minute = static_cast<int>(Ms % 60);
    Hour = static_cast<int>(Ms / 60);
}

int DayOfWeek(TDateTime Value)
{
    // 1899-12-30 was a Saturday.
    const std::int64_t D = static_cast<std::int64_t>(std::trunc(Value));
    return static_cast<int>(((D + 6) % 7 + 7) % 7) + 1;
}

std::string FormatDateTime(const std::string& Format, TDateTime Value)
{
    static const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    int Y, Mo, D, H, Mi, S, Ms;
    DecodeDate(Value, Y, Mo, D);
    DecodeTime(Value, H, Mi, S, Ms);
    auto Pad = [](int V, int W) {
        std::string T = std::to_string(V);
        return T.size() < static_cast<std::size_t>(W) ? std::string(static_cast<std::size_t>(W) - T.size(), '0') + T : T;
    };
    std::string R;
    std::size_t I = 0;
    auto At = [&](const char* Tok) { return Format.compare(I, std::char_traits<char>::length(Tok), Tok) == 0; };
    while (I < Format.size()) {
        if (At("yyyy")) { R += Pad(Y, 4); I += 4; }
        else if (At("ddd")) { R += DayNames[DayOfWeek(Value) - 1]; I += 3; }
        else if (At("dd")) { R += Pad(D, 2); I += 2; }
        else if (At("mm")) { R += Pad(Mo, 2); I += 2; }
        else if (At("hh")) { R += Pad(H, 2); I += 2; }
        else if (At("nn")) { R += Pad(Mi, 2); I += 2; }
        else if (At("ss")) { R += Pad(S, 2); I += 2; }
        else if (At("zzz")) { R += Pad(Ms, 3); I += 3; }
        else { R += Format[I]; ++I; }
    }
    return R;
}

std::string LowerCase(const std::string& S)
{
    std::string R = S;
    for (char& C : R)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    return R;
}

std::string UpperCase(const std::string& S)
{
    std::string R = S;
    for (char& C : R)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return R;
}

bool SameText(const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
        if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
        if (X != Y)
            return false;
    }
    return true;
}

std::string Utf16ToUtf8(const std::u16string& S)
{
    std::string R;
    R.reserve(S.size());
    for (std::size_t I = 0; I < S.size(); ++I) {
        std::uint32_t C = S[I];
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
            C = 0x10000 + ((C - 0xD800) << 10) + (static_cast<std::uint32_t>(S[I + 1]) - 0xDC00);
            ++I;
        } else if (C >= 0xD800 && C <= 0xDFFF) {
            C = 0xFFFD;
        }
        if (C < 0x80) {
            R += static_cast<char>(C);
        } else if (C < 0x800) {
            R += static_cast<char>(0xC0 | (C >> 6));
            R += static_cast<char>(0x80 | (C & 0x3F));
        } else if (C < 0x10000) {
            R += static_cast<char>(0xE0 | (C >> 12));
            R += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            R += static_cast<char>(0x80 | (C & 0x3F));
        } else {
            R += static_cast<char>(0xF0 | (C >> 18));
            R += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
            R += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            R += static_cast<char>(0x80 | (C & 0x3F));
        }
    }
    return R;
}

std::u16string Utf8ToUtf16(const std::string& S)
{
    std::u16string R;
    R.reserve(S.size());
    std::size_t I = 0;
    while (I < S.size()) {
        const unsigned char B = static_cast<unsigned char>(S[I]);
        std::uint32_t C = 0xFFFD;
        std::size_t Len = 1;
        if (B < 0x80) {
            C = B;
        } else if ((B >> 5) == 6) {
            Len = 2;
        } else if ((B >> 4) == 14) {
            Len = 3;
        } else if ((B >> 3) == 30) {
            Len = 4;
        }
        if (Len > 1) {
            bool Ok = I + Len <= S.size();
            std::uint32_t V = B & (0x7F >> Len);
            for (std::size_t K = 1; Ok && K < Len; ++K) {
                const unsigned char T = static_cast<unsigned char>(S[I + K]);
                if ((T >> 6) != 2)
                    Ok = false;
                else
                    V = (V << 6) | (T & 0x3F);
            }
            static const std::uint32_t Min[] = {0, 0, 0x80, 0x800, 0x10000};
            if (Ok && V >= Min[Len] && V <= 0x10FFFF && !(V >= 0xD800 && V <= 0xDFFF))
                C = V;
            else
                Len = 1;
        }
        if (C >= 0x10000) {
            C -= 0x10000;
            R += static_cast<char16_t>(0xD800 + (C >> 10));
            R += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
        } else {
            R += static_cast<char16_t>(C);
        }
        I += Len;
    }
    return R;
}

std::string IntToStr(std::int64_t Value)
{
    char Buf[24];
    auto Res = std::to_chars(Buf, Buf + sizeof Buf, Value);
    return std::string(Buf, Res.ptr);
}

std::int64_t StrToInt(const std::string& S)
{
    std::int64_t V = 0;
    const char* B = S.data();
    const char* E = S.data() + S.size();
    if (B != E && *B == '+')
        ++B;
    auto Res = std::from_chars(B, E, V);
    if (Res.ec != std::errc() || Res.ptr != E || B == E)
        throw EConvertError("'" + S + "' is not a valid integer value");
    return V;
}

std::string FormatFixed(long double Value, int Decimals, bool HalfUp)
{
    if (!std::isfinite(Value))
        return "0";
    // Whole values, the most common in content lines, need no rounding.
    if (Value == std::trunc(Value) && std::fabs(Value) < 1.0e15L) {
        char Buf[24];
        auto Res = std::to_chars(Buf, Buf + sizeof Buf, static_cast<std::int64_t>(Value));
        return std::string(Buf, Res.ptr);
    }
    // Beyond 18 decimals the scaled value no longer fits the integer it is rounded to.
    Decimals = std::clamp(Decimals, 0, 18);
    long double Scale = 1;
    for (int I = 0; I < Decimals; ++I)
        Scale *= 10;
    const long double Scaled = Value * Scale;
    // Beyond 2^62 the fraction has no digits left to show; write the integer part exactly, which
    // for the largest long double takes 4933 digits.
    if (std::fabs(Scaled) >= 4.0e18L) {
        std::string Out(4940, '\0');
        auto Res = std::to_chars(Out.data(), Out.data() + Out.size(), std::trunc(Value), std::chars_format::fixed, 0);
        Out.resize(Res.ec == std::errc() ? static_cast<std::size_t>(Res.ptr - Out.data()) : 0);
        return Out;
    }
    const long double Rounded = HalfUp ? std::floor(Scaled + 0.5L) : std::round(Scaled);
    std::int64_t R = static_cast<std::int64_t>(Rounded);
    const bool Neg = R < 0;
    std::uint64_t A = Neg ? static_cast<std::uint64_t>(-(R + 1)) + 1 : static_cast<std::uint64_t>(R);
    const std::uint64_t Div = static_cast<std::uint64_t>(Scale);
    // Built in place: every coordinate of a content line passes through here.
    char Buf[48];
    char* P = Buf;
    if (Neg && A != 0)
        *P++ = '-';
    P = std::to_chars(P, Buf + 24, A / Div).ptr;
    if (Decimals > 0) {
        std::uint64_t Frac = A % Div;
        if (Frac != 0) {
            char Digits[20];
            for (int I = Decimals - 1; I >= 0; --I) {
                Digits[I] = static_cast<char>('0' + Frac % 10);
                Frac /= 10;
            }
            int Len = Decimals;
            while (Len > 0 && Digits[Len - 1] == '0')
                --Len;
            *P++ = '.';
            std::memcpy(P, Digits, static_cast<std::size_t>(Len));
            P += Len;
        }
    }
    return std::string(Buf, P);
}

}  // namespace vlx
