#include "VLXCrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vlx;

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
