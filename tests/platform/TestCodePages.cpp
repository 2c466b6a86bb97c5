#include "Classes.h"
#include "CodePages.h"

#include <gtest/gtest.h>

using namespace vlx;

TEST(CodePages, SingleBytePagesBothWays)
{
    struct Case {
        unsigned Page;
        std::string Byte;
        char16_t Code;
    };
    const Case Cases[] = {
        {1252, "\x80", 0x20AC}, {1252, "\x81", 0x0081}, {1252, "\xE9", 0x00E9}, {1250, "\x8A", 0x0160},
        {1251, "\xC0", 0x0410}, {1253, "\xC1", 0x0391}, {1254, "\xD0", 0x011E}, {1255, "\xE0", 0x05D0},
        {1255, "\xCA", 0x05BA}, {1256, "\xC7", 0x0627}, {1257, "\xC0", 0x0104}, {1258, "\xC3", 0x0102},
        {874, "\xA1", 0x0E01},  {10000, "\x80", 0x00C4}, {0, "\x80", 0x20AC},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(MultiByteToWide(C.Page, C.Byte), std::u16string(1, C.Code)) << C.Page;
        EXPECT_EQ(WideToMultiByte(C.Page, std::u16string(1, C.Code)), C.Byte) << C.Page;
    }
    EXPECT_EQ(WideToMultiByte(1252, u"\u0416x"), "?x");
    EXPECT_EQ(MultiByteToWide(874, "\xDB"), u"\uFFFD");  // undefined in Thai
}

TEST(CodePages, DoubleBytePagesThroughIconv)
{
    EXPECT_EQ(MultiByteToWide(932, "\x82\xA0" "a"), u"\u3042a");
    EXPECT_EQ(WideToMultiByte(932, u"\u3042"), "\x82\xA0");
    EXPECT_TRUE(IsDBCSLeadByte(932, 0x82));
    EXPECT_FALSE(IsDBCSLeadByte(1252, 0x82));
    EXPECT_EQ(MultiByteToWide(936, "\xC4\xE3"), u"\u4F60");
    EXPECT_THROW(MultiByteToWide(12345, "x"), EConvertError);
    EXPECT_EQ(CodePageOfCharset(204), 1251u);
    EXPECT_EQ(CodePageOfCharset(0), 1252u);
}
