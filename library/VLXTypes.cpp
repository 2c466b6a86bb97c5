/*
 * Turns numbers, colours, dates and strings into the text a PDF carries, and turns dates and
 * escaped strings back. Numbers pass through _ClampNumber before they are formatted, and colours
 * go the same way, one component at a time. The two escape functions share one loop and differ in
 * a single flag. The functions keep no state between calls; those that look at characters rather
 * than bytes depend on the system ANSI code page.
 */
#include "VLXTypes.h"

#include <algorithm>
#include <cmath>

#include "Classes.h"
#include "CodePages.h"

namespace vlx {

long double _ClampNumber(long double Value)
{
    // This test has to come first: std::clamp would hand a NaN straight back and turn an infinity
    // into the bound, while both are to be written as 0.
    if (!std::isfinite(Value))
        return 0;
    return std::clamp(Value, -MaxNumberText, MaxNumberText);
}

std::string _FloatToStrR(long double Value) { return FormatFixed(_ClampNumber(Value), 2, true); }

std::string _CutFloat(long double Value) { return FormatFixed(_ClampNumber(Value), 4, false); }

std::string _ColorToStrR(TColor Color)
{
    // A negative colour has no red, green and blue bytes to read, so it is written as black.
    if (Color <= 0)
        Color = 0;
    const auto C = static_cast<std::uint32_t>(Color);
    // Red sits in the lowest byte: 0x0000FF gives red 1, green 0, blue 0.
    return _FloatToStrR((C & 0xFF) / 255.0L) + " " + _FloatToStrR(((C >> 8) & 0xFF) / 255.0L) + " " +
           _FloatToStrR(((C >> 16) & 0xFF) / 255.0L);
}

std::string _StrToHex(const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string R;
    R.reserve(Text.size() * 2);
    // Unsigned, so that a byte above 0x7F can't become a negative index into Hex.
    for (unsigned char C : Text) {
        R += Hex[C >> 4];
        R += Hex[C & 15];
    }
    return R;
}

namespace {

std::string Escape(const std::string& Text, bool Full)
{
    std::string R;
    R.reserve(Text.size() + 8);
    for (char C : Text) {
        switch (C) {
        case '(': R += "\\("; break;
        case ')': R += "\\)"; break;
        case '\\': R += "\\\\"; break;
        // CR and LF are escaped in both modes because a PDF reader takes a raw line end in a
        // literal string as LF, which would lose a CR.
        case '\r': R += "\\r"; break;
        case '\n': R += "\\n"; break;
        case '\t': if (Full) R += "\\t"; else R += C; break;
        case '\b': if (Full) R += "\\b"; else R += C; break;
        case '\f': if (Full) R += "\\f"; else R += C; break;
        default: R += C;
        }
    }
    return R;
}

}  // namespace

std::string _EscapeText(const std::string& Text) { return Escape(Text, true); }

std::string _SmEscapeText(const std::string& Text) { return Escape(Text, false); }

std::string _UnEscapeText(const std::string& Text)
{
    std::string R;
    R.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        // A backslash that ends the text has no partner and is copied by the last line of the
        // loop.
        if (Text[I] == '\\' && I + 1 < Text.size()) {
            const char N = Text[I + 1];
            char Out = 0;
            switch (N) {
            case '(': case ')': case '\\': Out = N; break;
            case 'n': Out = '\n'; break;
            case 'r': Out = '\r'; break;
            case 't': Out = '\t'; break;
            case 'b': Out = '\b'; break;
            case 'f': Out = '\f'; break;
            default: break;
            }
            // Out stays 0 for a pair that is no known escape. Both characters are consumed
            // together, so an escaped backslash followed by n yields a backslash and an n, not a
            // line feed.
            if (Out) {
                R += Out;
                ++I;
                continue;
            }
            // Any other pair stays as it is.
            R += Text[I];
            R += N;
            ++I;
            continue;
        }
        R += Text[I];
    }
    return R;
}

std::string _DateTimeToPdfDate(TDateTime Value) { return FormatDateTime("D:yyyymmddhhnnss", Value); }

TDateTime _PdfDateToDateTime(const std::string& Text)
{
    // Two characters of prefix and fourteen digits.
    if (Text.size() != 16)
        throw EConvertError("");
    // Checks the digits itself, so a sign or blank inside a field is refused. In D:20240305143000,
    // Field(2, 4) is 2024 and Field(6, 2) is 3.
    auto Field = [&](std::size_t Pos, std::size_t Len) {
        const std::string F = Text.substr(Pos, Len);
        for (char C : F)
            if (C < '0' || C > '9')
                throw EConvertError("'" + F + "' is not a valid integer value");
        return static_cast<int>(StrToInt(F));
    };
    return EncodeDate(Field(2, 4), Field(6, 2), Field(8, 2)) + EncodeTime(Field(10, 2), Field(12, 2), Field(14, 2), 0);
}

std::string _StrToUnicodeHex(const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string R;
    for (char16_t C : MultiByteToWide(CP_ACP, Text)) {
        R += Hex[(C >> 12) & 15];
        R += Hex[(C >> 8) & 15];
        R += Hex[(C >> 4) & 15];
        R += Hex[C & 15];
    }
    return R;
}

bool _HasMultiByteString(const std::string& Text)
{
    for (unsigned char C : Text)
        if (IsDBCSLeadByte(CP_ACP, C))
            return true;
    return false;
}

void _WriteString(const std::string& Text, TStream& Stream) { Stream.WriteString(Text); }

std::string _GetUnicodeHeader() { return "FEFF001B" + _StrToHex("en") + "001B"; }

int _GetCharCount(const std::string& Text)
{
    int N = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        ++N;
        // The trail byte is skipped without being looked at, as its value may equal that of an
        // ordinary character. A lead byte, its trail byte and an A count as 2.
        if (IsDBCSLeadByte(CP_ACP, static_cast<std::uint8_t>(Text[I])))
            ++I;
    }
    return N;
}

}  // namespace vlx
