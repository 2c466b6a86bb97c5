/*
 * Exercises the in-memory object model (dictionaries, arrays, streams, numbers) and the helpers
 * that turn numbers, colours, strings and dates into text and back. Objects are built with a null
 * parent on the test's stack, filled through typed adders, then read back by index or key. The
 * adders return pointers into the container, so these are used only while the container lives. The
 * text tests compare results character by character, because the exact spelling matters as well as
 * the value.
 */
#include "VLXObjects.h"
#include "VLXTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vlx;

TEST(Dictionary, KeysThatDifferInCaseAreDistinct)
{
    TVLXDictionaryObject D(nullptr);
    D.AddNameValue("Type", "Page");
    D.AddNumericValue("CA", 0.5f);
    D.AddNumericValue("ca", 0.25f);
    D.AddNameValue("Type", "Pages");
    // Four adds leave three entries: the second "Type" overwrites the value in slot 0, while "CA"
    // and "ca" take slots 1 and 2.
    ASSERT_EQ(D.Count(), 3);
    EXPECT_EQ(D.GetIndexedKey(0), "Type");
    EXPECT_EQ(static_cast<TVLXNameObject*>(D.GetIndexedItem(0))->Value, "Pages");
    EXPECT_EQ(static_cast<TVLXNumericObject*>(D.GetValue("CA"))->Value, 0.5f);
    EXPECT_EQ(static_cast<TVLXNumericObject*>(D.GetValue("ca"))->Value, 0.25f);
    EXPECT_EQ(D.FindValue("TYPE"), -1);
    EXPECT_EQ(D.FindValue("Missing"), -1);
    D.DeleteValue("ca");
    // Had the deletion ignored case and removed "CA" instead, this lookup would give -1.
    EXPECT_EQ(D.FindValue("CA"), 1);
}

TEST(Dictionary, ReplaceMovesToEndAddKeepsPosition)
{
    TVLXDictionaryObject D(nullptr);
    D.AddNumericValue("A", 1);
    D.AddNumericValue("B", 2);
    D.AddNumericValue("C", 3);
    D.AddNumericValue("A", 4);
    EXPECT_EQ(D.GetIndexedKey(0), "A");
    // Adding "A" again kept the order A, B, C. Replacing takes the entry out and appends it,
    // giving B, C, A, so "A" is now at index 2.
    D.ReplaceValue("A", std::make_unique<TVLXNullObject>());
    EXPECT_EQ(D.GetIndexedKey(2), "A");
    EXPECT_EQ(D.GetIndexedItem(2)->ObjectType, otNull);
    // A null replacement removes the entry and puts nothing back, leaving C, A.
    D.ReplaceValue("B", nullptr);
    EXPECT_EQ(D.Count(), 2);
    EXPECT_EQ(D.FindValue("B"), -1);
}

TEST(Dictionary, NilAndSameObjectChangeNothing)
{
    TVLXDictionaryObject D(nullptr);
    EXPECT_EQ(D.AddValue("X", nullptr), nullptr);
    EXPECT_EQ(D.Count(), 0);
    auto* N = D.AddNumericValue("X", 5);
    // N is already the value under "X". Handling it as a new value could destroy the very object
    // being stored, so the entry must stay untouched.
    D.AddValue("X", N);
    ASSERT_EQ(D.Count(), 1);
    EXPECT_EQ(D.GetIndexedItem(0), N);
    D.AddNumericValue("Y", 1);
    D.ReplaceValue("X", N);  // same object: moves to the end, keeps its value
    EXPECT_EQ(D.GetIndexedKey(1), "X");
    EXPECT_EQ(D.GetIndexedItem(1), N);
}

TEST(Array, IndirectObjectsAreStoredAsLinksAndStayAlive)
{
    TVLXDictionaryObject Indirect(nullptr);
    Indirect.IsIndirect = true;
    Indirect.ID = {7, 2};
    {
        TVLXArrayObject A(nullptr);
        A.AddObject(&Indirect);
        EXPECT_EQ(A.AddObject(nullptr), nullptr);
        ASSERT_EQ(A.Count(), 1);
        auto* L = dynamic_cast<TVLXLink*>(A.GetIndexedItem(0));
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(L->Value.ObjectNumber, 7);
        EXPECT_EQ(L->Value.GenerationNumber, 2);
        A.AddNumericValue(1);
        // Setting an item inserts it and shifts the rest: link, number becomes link, link, number,
        // which is why the count rises to 3 and the number moves to index 2.
        A.SetIndexedItem(0, &Indirect);
        EXPECT_EQ(A.Count(), 3);
        EXPECT_EQ(A.GetIndexedItem(0)->ObjectType, otLink);
        EXPECT_EQ(A.GetIndexedItem(2)->ObjectType, otNumeric);
        EXPECT_THROW(A.SetIndexedItem(9, std::make_unique<TVLXNullObject>().release()), Exception);
    }
    // The array is gone by now. Had it owned the dictionary rather than a link to it, it would
    // have destroyed an object living on the stack.
    EXPECT_EQ(Indirect.ObjectType, otDictionary);
}

TEST(Objects, TypedAddersSetParentAndTypes)
{
    TVLXArrayObject A(nullptr);
    EXPECT_EQ(A.AddStringValue("x")->FParent, &A);
    EXPECT_FALSE(A.AddStringValue("x")->IsHexadecimal);
    TVLXStreamObject S(nullptr);
    EXPECT_EQ(S.Dictionary->FParent, &S);
    EXPECT_EQ(S.Stream->Size(), 0);
    EXPECT_FALSE(S.IsIndirect);
    EXPECT_EQ(S.ID.ObjectNumber, 0);
}

TEST(Objects, NumberIsSinglePrecision)
{
    TVLXNumericObject N(nullptr);
    // A float has 24 bits of precision, so 2^24 + 1 rounds to 2^24. SetInteger keeps the whole
    // number beside the float, and a later assignment to Value drops it, even for a whole value
    // such as 3.
    N.Value = 16777217.0f;
    EXPECT_EQ(N.Value, 16777216.0f);
    N.SetInteger(16777217);
    ASSERT_TRUE(N.Exact());
    EXPECT_EQ(*N.Exact(), 16777217);
    N.Value = 3;
    EXPECT_FALSE(N.Exact());
}

TEST(Stream, LengthNeedsTheEntry)
{
    TVLXStreamObject S(nullptr);
    try {
        (void)S.Length();
        FAIL();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "This stream without a length item");
    }
    // Setting the length does not create the entry: it throws and leaves the dictionary empty.
    EXPECT_THROW(S.SetLength(3), Exception);
    EXPECT_EQ(S.Dictionary->Count(), 0);
    S.Dictionary->AddNumericValue("Length", 2.6f);
    EXPECT_EQ(S.Length(), 3);
    // The first length, 2.6, was rounded to 3. This one is odd and above 2^24, so a float would
    // turn it into 20000000; it survives only if the exact integer is stored and read.
    S.SetLength(20000001);
    EXPECT_EQ(S.Length(), 20000001);
}

struct FloatCase {
    long double In;
    const char* R2;
    const char* R4;
};

TEST(ValueText, Numbers)
{
    // R2 is the text with at most two decimals, R4 with at most four. Halves round away from zero
    // (0.125 gives 0.13), trailing zeros go, and a negative that rounds to nothing loses its sign
    // (-0.004 gives 0).
    const FloatCase Cases[] = {
        {2, "2", "2"},           {0.125L, "0.13", "0.125"}, {12.3456L, "12.35", "12.3456"},
        {-1.236L, "-1.24", "-1.236"}, {1234.5L, "1234.5", "1234.5"}, {-0.004L, "0", "-0.004"},
        {100, "100", "100"},     {-0.006L, "-0.01", "-0.006"}, {3, "3", "3"},
        {1.5L, "1.5", "1.5"},     {0.70710678L, "0.71", "0.7071"}, {-0.5L, "-0.5", "-0.5"},
        // Past what readers hold, numbers are clamped to the largest 32-bit integer.
        {2147483647.5L, "2147483647", "2147483647"}, {-2147483647.25L, "-2147483647", "-2147483647"},
        {1e20L, "2147483647", "2147483647"}, {-1e80L, "-2147483647", "-2147483647"},
        {3e38L, "2147483647", "2147483647"}, {std::numeric_limits<long double>::max(), "2147483647", "2147483647"},
        {std::numeric_limits<long double>::denorm_min(), "0", "0"}, {2147483646.125L, "2147483646.13", "2147483646.125"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(_FloatToStrR(C.In), C.R2) << static_cast<double>(C.In);
        EXPECT_EQ(_CutFloat(C.In), C.R4) << static_cast<double>(C.In);
    }
    // Infinities and NaN become "0" instead of being clamped like large finite values.
    EXPECT_EQ(_FloatToStrR(std::numeric_limits<long double>::infinity()), "0");
    EXPECT_EQ(_CutFloat(std::numeric_limits<long double>::quiet_NaN()), "0");
    EXPECT_EQ(_FloatToStrR(-std::numeric_limits<long double>::infinity()), "0");
    // The formatter below them writes every finite value whole and exactly, however long.
    for (long double V : {1e80L, -1e30L, -3e38L, std::numeric_limits<long double>::max()}) {
        const std::string T = FormatFixed(V, 2, true);
        EXPECT_EQ(T.find_first_not_of("-0123456789"), std::string::npos) << T;
        EXPECT_EQ(std::strtold(T.c_str(), nullptr), V) << T;
    }
    // The largest value is about 1.19e4932, which has 4933 digits, so the text holds no decimal
    // point. This count needs a long double with that exponent range.
    EXPECT_EQ(FormatFixed(std::numeric_limits<long double>::max(), 4, false).size(), 4933u);
}

TEST(ValueText, ColoursHexAndEscapes)
{
    // Red is the lowest byte and blue the third, so 0xFF8000 has no red, half green and full blue.
    // A value with the top bit set comes out black.
    EXPECT_EQ(_ColorToStrR(255), "1 0 0");
    EXPECT_EQ(_ColorToStrR(0x808080), "0.5 0.5 0.5");
    EXPECT_EQ(_ColorToStrR(0xFF8000), "0 0.5 1");
    EXPECT_EQ(_ColorToStrR(static_cast<TColor>(0x80000005)), "0 0 0");
    EXPECT_EQ(_StrToHex("AB"), "4142");
    EXPECT_EQ(_StrToHex(""), "");
    EXPECT_EQ(_EscapeText("()\\\r\xE9\t\b\f\n"), "\\(\\)\\\\\\r\xE9\\t\\b\\f\\n");
    EXPECT_EQ(_SmEscapeText("(\t)"), "\\(\t\\)");
    // An escaped backslash is consumed as a pair, so the n after it stays a letter. Octal codes,
    // unknown escapes and a lone final backslash pass through unchanged.
    const std::pair<std::string, std::string> Unescape[] = {
        {"\\n", "\n"}, {"\\\\n", "\\n"}, {"\\101", "\\101"}, {"\\(", "("}, {"a\\", "a\\"}, {"\\q", "\\q"},
    };
    for (const auto& [In, Out] : Unescape)
        EXPECT_EQ(_UnEscapeText(In), Out) << In;
    EXPECT_EQ(_GetUnicodeHeader(), "FEFF001B656E001B");
    // Byte 0x80 maps to the euro sign, 20AC, as in Windows code page 1252, not to U+0080.
    EXPECT_EQ(_StrToUnicodeHex("A\x80"), "004120AC");
}

TEST(ValueText, Dates)
{
    EXPECT_EQ(_DateTimeToPdfDate(EncodeDate(2010, 9, 29) + EncodeTime(14, 5, 9, 0)), "D:20100929140509");
    EXPECT_EQ(_DateTimeToPdfDate(EncodeDate(2001, 1, 1)), "D:20010101000000");
    EXPECT_DOUBLE_EQ(_PdfDateToDateTime("D:20100929140509"), EncodeDate(2010, 9, 29) + EncodeTime(14, 5, 9, 0));
    // Text that is too short, a month of 13 and a letter among the digits all raise the same
    // error.
    EXPECT_THROW(_PdfDateToDateTime("D:2010"), EConvertError);
    EXPECT_THROW(_PdfDateToDateTime("D:20101329140509"), EConvertError);
    EXPECT_THROW(_PdfDateToDateTime("D:2010x929140509"), EConvertError);
}
