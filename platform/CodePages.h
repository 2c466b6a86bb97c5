// Conversion between 8-bit code pages and UTF-16.
#pragma once

#include <cstdint>
#include <string>

namespace vlx {

// The system ANSI code page of this platform layer: Windows-1252.
constexpr unsigned CP_ACP = 1252;

// Bytes in code page CodePage to UTF-16. Single-byte pages 1250..1258 and 874 use our own
// tables; double-byte pages (932, 936, 949, 950) go through iconv. Unknown pages raise
// EConvertError. Bytes with no mapping become U+FFFD.
std::u16string MultiByteToWide(unsigned CodePage, const std::string& Text);
// UTF-16 to code page CodePage; characters with no mapping become DefaultChar.
std::string WideToMultiByte(unsigned CodePage, const std::u16string& Text, char DefaultChar = '?');

// True when Byte is a lead byte of a double-byte character in CodePage.
bool IsDBCSLeadByte(unsigned CodePage, std::uint8_t Byte);

// The code page that a font character set (as in the desktop's LOGFONT) selects.
unsigned CodePageOfCharset(int Charset);

}  // namespace vlx
