// Value text: numbers, colours, dates, hexadecimal text and literal-string escapes as PDF text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Classes.h"
#include "Graphics.h"
#include "SysUtils.h"

namespace vlx {

enum TVLXDestinationType : std::uint8_t { dtXYZ, dtFit, dtFitH, dtFitV, dtFitR, dtFitB, dtFitBH, dtFitBV };

// A metafile pen as the player keeps it: the GDI style (5 = PS_NULL), the width in device units
// with zoom and world scale applied, the colour.
struct TVLXPen {
    std::uint32_t lopnStyle = 0;
    long double lopnWidth = 0;
    TColor lopnColor = 0;
};

struct TVLXRectangle {
    long double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Every number this library writes, in objects and in content streams, lies within
// +-MaxNumberText, the largest 32-bit integer. Past it readers part ways: mupdf and Ghostscript
// wrap 2147483648 to a negative number or to 0 (written with a fraction too), and qpdf rejects
// integer tokens past 2^63; within it qpdf, poppler, mupdf and Ghostscript all read the number
// as written. A finite value past the bound is written as the bound with its sign (a width of
// 1e30 or a transform of 3e38 becomes 2147483647), a value that is not finite as 0. Exact
// integers that count bytes or objects (lengths, sizes) are the writer's and are not clamped.
constexpr long double MaxNumberText = 2147483647.0L;
// Value clamped to +-MaxNumberText; 0 for a value that is not finite.
long double _ClampNumber(long double Value);
// At most two decimals, halves rounded upward; a point as separator whatever the locale.
std::string _FloatToStrR(long double Value);
// At most four decimals ("0.####"); a point as separator whatever the locale.
std::string _CutFloat(long double Value);
// Three fractions of 255 (red green blue) separated by single spaces.
std::string _ColorToStrR(TColor Color);
// Two uppercase hexadecimal digits per byte.
std::string _StrToHex(const std::string& Text);
// Escapes ( ) \ CR LF TAB BS FF for a literal string; every other byte is copied.
std::string _EscapeText(const std::string& Text);
// Like _EscapeText, but escapes only ( ) \ CR LF.
std::string _SmEscapeText(const std::string& Text);
// Undoes the escapes \( \) \\ \n \r \t \b \f; other backslash pairs are kept as they are.
std::string _UnEscapeText(const std::string& Text);
// "D:" and fourteen digits, year to second.
std::string _DateTimeToPdfDate(TDateTime Value);
// Parses what _DateTimeToPdfDate writes; EConvertError for any other text.
TDateTime _PdfDateToDateTime(const std::string& Text);
// The text (system ANSI code page) as UTF-16BE hexadecimal, four digits per code unit.
std::string _StrToUnicodeHex(const std::string& Text);
// True when some byte is part of a multi-byte character of the system ANSI code page.
bool _HasMultiByteString(const std::string& Text);
void _WriteString(const std::string& Text, TStream& Stream);
// "FEFF001B" "656E" "001B": byte-order mark, escape, language code "en", escape.
std::string _GetUnicodeHeader();
// Characters of the text in the system ANSI code page (trail bytes do not count).
int _GetCharCount(const std::string& Text);

// EMR_SMALLTEXTOUT as a metafile stores it. The record is read in place; the structures give
// its fields and cString the byte offset of its text (nChars bytes with ETO_SMALL_CHARS, else
// nChars UTF-16 units). EMR_SMALLTEXTOUTA is the form with a clip rectangle; TEMR_SMALLTEXTOUTA,
// the form without one, is used when fuOptions holds ETO_NO_RECT.
struct TVLXEmr {
    std::uint32_t iType = 0;
    std::uint32_t nSize = 0;
};
struct TVLXPointL {
    std::int32_t x = 0, y = 0;
};
struct TVLXRectL {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct TEMR_SMALLTEXTOUTA {
    TVLXEmr EMR;
    TVLXPointL ptlReference;
    std::uint32_t nChars = 0;
    std::uint32_t fuOptions = 0;
    std::uint32_t iGraphicsMode = 0;
    float exScale = 0, eyScale = 0;
    static constexpr std::size_t cString = 36;
};
struct EMR_SMALLTEXTOUTA : TEMR_SMALLTEXTOUTA {
    TVLXRectL rclClip;
    static constexpr std::size_t cString = 52;
};
constexpr std::uint32_t ETO_NO_RECT = 0x100;
constexpr std::uint32_t ETO_SMALL_CHARS = 0x200;

}  // namespace vlx
