#include "VLXCrypt.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace vlx;
using namespace vlxtest;

namespace {

bool AllZero(const void* Data, std::size_t Size)
{
    const auto* P = static_cast<const std::uint8_t*>(Data);
    for (std::size_t i = 0; i < Size; ++i)
        if (P[i] != 0)
            return false;
    return true;
}

std::string Pattern(std::size_t Size)
{
    std::string S(Size, '\0');
    for (std::size_t i = 0; i < Size; ++i)
        S[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return S;
}

} // namespace

TEST(MD5, Rfc1321Suite)
{
    struct Case {
        const char* Text;
        const char* Hex;
    };
    static const Case Cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(MD5CalcString(C.Text), C.Hex) << '"' << C.Text << '"';
        const std::string T = C.Text;
        EXPECT_EQ(MD5Print(MD5String(T.data(), static_cast<std::int32_t>(T.size()))), C.Hex);
    }
}

TEST(MD5, BlockBoundariesMatchKnownDigests)
{
    // Lengths around the 56-byte padding limit and the 64-byte block (digests from md5sum).
    struct Case {
        std::size_t Count;
        const char* Hex;
    };
    static const Case Cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(MD5CalcString(std::string(C.Count, 'a')), C.Hex) << C.Count << " bytes";
}

TEST(MD5, ChunkedUpdatesEqualOneShot)
{
    const std::string Data = Pattern(1000);
    const MD5Digest OneShot = MD5String(Data.data(), static_cast<std::int32_t>(Data.size()));
    // Splits that land inside, on and across block boundaries, including empty updates.
    const std::vector<std::vector<std::uint32_t>> Splits = {
        {10, 100, 890}, {1, 63, 64, 872}, {0, 64, 0, 936}, {55, 1, 8, 936}, {127, 129, 744}, {999, 1},
    };
    for (const auto& Split : Splits) {
        MD5Context Context;
        MD5Init(Context);
        std::size_t Pos = 0;
        for (const std::uint32_t Len : Split) {
            MD5Update(Context, Data.data() + Pos, Len);
            Pos += Len;
        }
        ASSERT_EQ(Pos, Data.size());
        MD5Digest Digest;
        MD5Final(Context, Digest);
        EXPECT_EQ(Digest, OneShot) << "first chunk " << Split[0];
    }
}

TEST(MD5, FinalWipesTheContext)
{
    MD5Context Context;
    MD5Init(Context);
    MD5Update(Context, "some secret bytes", 17);
    MD5Digest Digest;
    MD5Final(Context, Digest);
    EXPECT_TRUE(AllZero(&Context, sizeof(Context)));
    EXPECT_EQ(MD5Print(Digest), MD5CalcString("some secret bytes"));
}

TEST(MD5, NegativeLengthDigestsNoBytes)
{
    EXPECT_EQ(MD5Print(MD5String("abc", -1)), MD5CalcString(""));
}

TEST(MD5, PadStrIsThePasswordPadding)
{
    EXPECT_EQ(MD5Print(MD5String(PadStr.data(), 32)), "512147b99e71e575780779a1b6451448");
}

TEST(MD5, FileEqualsMd5sum)
{
    VLX_REQUIRE_TOOL("md5sum");
    // More than one read chunk, not a multiple of 64, with every byte value.
    const std::string Data = Pattern(200 * 1024 + 37);
    const std::filesystem::path Path = TempFile("md5file.bin");
    WriteFile(Path, Data);
    const ToolResult R = RunTool({"md5sum", Path.string()});
    ASSERT_EQ(R.ExitCode, 0) << R.Out;
    const std::string Expected = R.Out.substr(0, 32);
    EXPECT_EQ(MD5Print(MD5File(Path.string())), Expected);
    // The UTF-16 name reaches the file system as UTF-8.
    const std::u16string Wide = Utf8ToUtf16(TempDir().string()) + u"/pr\u00fcfsumme-\u6587.bin";
    WriteFile(Utf16ToUtf8(Wide), Data);
    EXPECT_EQ(MD5Print(MD5File(Wide)), Expected);
    EXPECT_TRUE(MD5Match(MD5File(Path.string()), MD5String(Data.data(), static_cast<std::int32_t>(Data.size()))));
}

TEST(MD5, UnreadableFileGivesDigestOfNoBytes)
{
    const MD5Digest Empty = MD5String(nullptr, 0);
    EXPECT_EQ(MD5File(TempFile("does-not-exist.bin").string()), Empty);
    EXPECT_EQ(MD5File(std::u16string(u"/nonexistent/\u00e9t\u00e9.bin")), Empty);
    EXPECT_EQ(MD5File(TempDir().string()), Empty); // a directory
}

TEST(MD5, MatchComparesEveryByte)
{
    const MD5Digest A = MD5String("abc", 3);
    for (std::size_t i = 0; i < A.size(); ++i) {
        MD5Digest B = A;
        B[i] ^= 0x01;
        EXPECT_FALSE(MD5Match(A, B)) << "byte " << i;
    }
    EXPECT_TRUE(MD5Match(A, MD5String("abc", 3)));
}

namespace {

std::vector<std::uint8_t> FromHex(const std::string& Hex)
{
    std::vector<std::uint8_t> Out;
    for (std::size_t i = 0; i + 1 < Hex.size(); i += 2)
        Out.push_back(static_cast<std::uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return Out;
}

std::vector<std::uint8_t> KeyStream(const std::vector<std::uint8_t>& Key, std::size_t Size)
{
    TRC4Data Data;
    RC4Init(Data, Key.data(), static_cast<std::int32_t>(Key.size()));
    std::vector<std::uint8_t> Zero(Size, 0), Out(Size);
    RC4Crypt(Data, Zero.data(), Out.data(), static_cast<std::int32_t>(Size));
    return Out;
}

} // namespace

TEST(RC4, Rfc6229KeyStream)
{
    // Keys 01 02 03 ... of the given length; 16 key-stream bytes at each offset.
    struct Case {
        int Bits;
        std::size_t Offset;
        const char* Hex;
    };
    static const Case Cases[] = {
        {40, 0, "b2396305f03dc027ccc3524a0a1118a8"},     {40, 16, "6982944f18fc82d589c403a47a0d0919"},
        {40, 240, "28cb1132c96ce286421dcaadb8b69eae"},   {40, 4080, "068326a2118416d21f9d04b2cd1ca050"},
        {56, 0, "293f02d47f37c9b633f2af5285feb46b"},     {56, 1520, "d2aa902bd42d0d7cfd340cd45810529f"},
        {64, 0, "97ab8a1bf0afb96132f2f67258da15a8"},     {64, 240, "9636ebc9841926f4f7d1f362bddf6e18"},
        {80, 0, "ede3b04643e586cc907dc21851709902"},     {80, 4080, "1f135ed14ce60a91369d2322bef25e3c"},
        {128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},    {128, 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {128, 1520, "b40110c4190b5622a96116b0017ed297"}, {128, 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
        {192, 0, "0595e57fe5f0bb3c706edac8a4b2db11"},    {192, 240, "b06b9b1e195d13d8f4a7995c4553ac05"},
        {256, 0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},    {256, 4080, "a13a7c79c7e119b5ab0296ab28c300b9"},
    };
    for (const Case& C : Cases) {
        std::vector<std::uint8_t> Key;
        for (int i = 1; i <= C.Bits / 8; ++i)
            Key.push_back(static_cast<std::uint8_t>(i));
        const std::vector<std::uint8_t> Stream = KeyStream(Key, C.Offset + 16);
        const std::vector<std::uint8_t> Got(Stream.begin() + static_cast<std::ptrdiff_t>(C.Offset), Stream.end());
        EXPECT_EQ(Got, FromHex(C.Hex)) << C.Bits << " bits at offset " << C.Offset;
    }
}

TEST(RC4, InPlaceEqualsSeparateBuffersAndResetRestartsTheStream)
{
    const std::string Text = "The quick brown fox jumps over the lazy dog";
    const auto Len = static_cast<std::int32_t>(Text.size());
    TRC4Data Data;
    RC4Init(Data, "Secret", 6);
    std::string Separate(Text.size(), '\0');
    RC4Crypt(Data, Text.data(), Separate.data(), Len);
    EXPECT_NE(Separate, Text);

    RC4Reset(Data);
    std::string InPlace = Text;
    RC4Crypt(Data, InPlace.data(), InPlace.data(), Len);
    EXPECT_EQ(InPlace, Separate);

    RC4Reset(Data);
    RC4Crypt(Data, InPlace.data(), InPlace.data(), Len);
    EXPECT_EQ(InPlace, Text);
}

TEST(RC4, EachCallStartsItsOwnStream)
{
    const std::vector<std::uint8_t> Key = {1, 2, 3, 4, 5};
    TRC4Data Data;
    RC4Init(Data, Key.data(), 5);
    std::uint8_t Zero[10] = {}, Two[10];
    RC4Crypt(Data, Zero, Two, 5);
    RC4Crypt(Data, Zero, Two + 5, 5);
    const std::vector<std::uint8_t> One = KeyStream(Key, 10);
    EXPECT_TRUE(std::equal(Two, Two + 5, One.begin()));
    EXPECT_FALSE(std::equal(Two + 5, Two + 10, One.begin() + 5));
}

TEST(RC4, InitRefusesBadLengthsAndLeavesDataAsItWas)
{
    const std::vector<std::uint8_t> Key(257, 0x5A);
    TRC4Data Data;
    RC4Init(Data, "abc", 3);
    const TRC4Data Before = Data;
    for (const std::int32_t Length : {0, 257, -1}) {
        try {
            RC4Init(Data, Key.data(), Length);
            ADD_FAILURE() << "length " << Length << " accepted";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), "RC4: Invalid key length");
        }
        EXPECT_EQ(Data.Key, Before.Key);
        EXPECT_EQ(Data.OrgKey, Before.OrgKey);
    }
    for (const std::int32_t Length : {1, 256}) {
        EXPECT_NO_THROW(RC4Init(Data, Key.data(), Length));
        EXPECT_EQ(Data.Key, Data.OrgKey);
    }
}

TEST(RC4, BurnFillsBothArraysWithFF)
{
    TRC4Data Data;
    RC4Init(Data, "key", 3);
    RC4Burn(Data);
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(Data.Key[i], 0xFF) << i;
        ASSERT_EQ(Data.OrgKey[i], 0xFF) << i;
    }
}

TEST(RC4, SelfTestPasses)
{
    EXPECT_TRUE(RC4SelfTest());
}

TEST(SecureZero, ClearsTheBytesAndAcceptsEmpty)
{
    std::uint8_t Bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    SecureZero(Bytes, sizeof(Bytes));
    EXPECT_TRUE(AllZero(Bytes, sizeof(Bytes)));
    SecureZero(nullptr, 0);
}
