#include "Graphics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace vlx;

namespace {

void Put32(std::string& S, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        S += static_cast<char>((V >> (8 * I)) & 0xFF);
}

void Put16(std::string& S, std::uint16_t V)
{
    S += static_cast<char>(V & 0xFF);
    S += static_cast<char>(V >> 8);
}

// A BMP file with a BITMAPINFOHEADER, optional BI_BITFIELDS masks and the given pixel bytes.
std::string Bmp(std::int32_t W, std::int32_t H, std::uint16_t Bits, std::uint32_t Compression,
                const std::vector<std::uint32_t>& Masks, const std::string& Pixels)
{
    std::string Info;
    Put32(Info, 40);
    Put32(Info, static_cast<std::uint32_t>(W));
    Put32(Info, static_cast<std::uint32_t>(H));
    Put16(Info, 1);
    Put16(Info, Bits);
    Put32(Info, Compression);
    Put32(Info, static_cast<std::uint32_t>(Pixels.size()));
    Put32(Info, 2835);
    Put32(Info, 2835);
    Put32(Info, 0);
    Put32(Info, 0);
    for (auto M : Masks)
        Put32(Info, M);
    std::string F = "BM";
    Put32(F, static_cast<std::uint32_t>(14 + Info.size() + Pixels.size()));
    Put32(F, 0);
    Put32(F, static_cast<std::uint32_t>(14 + Info.size()));
    return F + Info + Pixels;
}

}  // namespace

TEST(HostileBitmaps, FullWidthColourMaskIsOneField)
{
    // One 32-bit field covering the whole pixel: read, not shifted past the word.
    TStringStream S(Bmp(1, 1, 32, 3, {0xFFFFFFFFu, 0xFF00u, 0xFFu}, std::string("\x10\x20\x30\x40", 4)));
    TBitmap B;
    EXPECT_NO_THROW(B.LoadFromStream(S));
    EXPECT_EQ(B.Width(), 1);
}

TEST(HostileBitmaps, HugeSizeWithoutDataIsRefusedBeforeAllocation)
{
    const auto Start = std::chrono::steady_clock::now();
    TStringStream S(Bmp(16384, 16384, 32, 0, {}, ""));
    TBitmap B;
    try {
        B.LoadFromStream(S);
        FAIL();
    } catch (const EInvalidGraphic& E) {
        EXPECT_NE(std::string(E.what()).find("truncated"), std::string::npos) << E.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(500));
    EXPECT_EQ(B.Width(), 0);
}

// JPEG data cut short, with or without an end marker after it, never decodes to a picture whose
// missing rows are invented; the large one is refused before its bitmap is allocated.
TEST(HostileJpeg, CutDataIsRefusedWhateverFollows)
{
    for (int Side : {64, 2100}) {
        TBitmap Src;
        Src.SetSize(Side, Side);
        for (int Y = 0; Y < Side; ++Y)
            for (int X = 0; X < Side; ++X)
                Src.SetPixels(X, Y, static_cast<TColor>((X * 7 + Y * 13) % 256 | ((X ^ Y) % 256) << 8));
        TJPEGImage Whole;
        Whole.Assign(Src);
        TMemoryStream Data;
        Whole.SaveToStream(Data);
        const std::string Bytes = Data.DataString();
        for (const std::string& Tail : {std::string(), std::string("\xFF\xD9")}) {
            SCOPED_TRACE(std::to_string(Side) + (Tail.empty() ? ", cut" : ", cut, end marker appended"));
            TStringStream S(Bytes.substr(0, Bytes.size() / 2) + Tail);
            TJPEGImage J;
            J.LoadFromStream(S);
            EXPECT_THROW(J.Check(), EInvalidGraphic);
            EXPECT_THROW((void)J.Bitmap(), EInvalidGraphic);
            EXPECT_THROW(J.DecodeRows([](int, const std::uint8_t*) {}), EInvalidGraphic);
        }
    }
}
