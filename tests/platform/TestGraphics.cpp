#include "Graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "BmpFixtures.h"
#include "Netpbm.h"
#include "SysUtils.h"
#include "TestSupport.h"

using namespace vlx;
using vlxtest::ReadNetpbm;
using namespace vlxtest::bmp;

namespace {

std::unique_ptr<TBitmap> LoadBmpBytes(const std::string& Bytes)
{
    TStringStream S(Bytes);
    auto B = std::make_unique<TBitmap>();
    B->LoadFromStream(S);
    return B;
}

// Every pixel of B against ImageMagick's own reading of the same file.
// Tolerance: ImageMagick widens odd-sized colour masks by shifting rather than scaling.
void ExpectSameAsImageMagick(const TBitmap& B, const std::filesystem::path& File, int Tolerance = 0)
{
    const auto Ppm = vlxtest::TempFile(File.stem().string() + "-ref.ppm");
    const auto R = vlxtest::RunTool({vlxtest::ConvertProgram(), File.string(), "-depth", "8", "PPM:" + Ppm.string()});
    ASSERT_EQ(R.ExitCode, 0) << R.Out;
    const auto Ref = ReadNetpbm(Ppm);
    ASSERT_EQ(Ref.Width, B.Width());
    ASSERT_EQ(Ref.Height, B.Height());
    int Bad = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            const TRGBQuad Q = ColorToRGBQuad(B.Pixels(X, Y));
            const bool Same = std::abs(Q.rgbRed - Ref.At(X, Y, 0)) <= Tolerance &&
                              std::abs(Q.rgbGreen - Ref.At(X, Y, 1)) <= Tolerance &&
                              std::abs(Q.rgbBlue - Ref.At(X, Y, 2)) <= Tolerance;
            if (!Same && Bad++ < 5)
                ADD_FAILURE() << File << " pixel " << X << "," << Y << ": ours " << int(Q.rgbRed) << " "
                              << int(Q.rgbGreen) << " " << int(Q.rgbBlue) << ", ImageMagick " << int(Ref.At(X, Y, 0))
                              << " " << int(Ref.At(X, Y, 1)) << " " << int(Ref.At(X, Y, 2));
        }
}

}  // namespace

TEST(BmpDecode, EveryHeaderDepthAndCompressionMatchesImageMagick)
{
    VLX_REQUIRE_TOOL("convert");
    for (const BmpCase& C : kBmpCases) {
        SCOPED_TRACE(C.Name);
        const std::string Bytes = MakeBmp(C);
        const auto File = vlxtest::TempFile(std::string(C.Name) + ".bmp");
        vlxtest::WriteFile(File, Bytes);
        const auto BP = LoadBmpBytes(Bytes);
        const TBitmap& B = *BP;
        EXPECT_EQ(B.Width(), kW);
        EXPECT_EQ(B.Height(), kH);
        ExpectSameAsImageMagick(B, File, C.Masks == k444 ? 15 : C.Masks == k10bit ? 1 : 0);
        // The packed DIB reader used for metafile records reads the same pixels.
        TBitmap P;
        LoadPackedDIB(reinterpret_cast<const std::uint8_t*>(Bytes.data()) + 14, Bytes.size() - 14, P);
        EXPECT_EQ(P.Bits(), B.Bits());
    }
}

TEST(BmpDecode, FilesWrittenByImageMagick)
{
    VLX_REQUIRE_TOOL("convert");
    // A source with many colours: every pixel different.
    std::string Ppm = "P6\n23 11\n255\n";
    for (int Y = 0; Y < 11; ++Y)
        for (int X = 0; X < 23; ++X)
            Ppm += std::string{static_cast<char>(X * 11), static_cast<char>(Y * 23), static_cast<char>((X * Y * 7) & 255)};
    const auto Src = vlxtest::TempFile("im-source.ppm");
    vlxtest::WriteFile(Src, Ppm);
    const std::vector<std::vector<std::string>> Variants = {
        {"BMP2:", "-type", "palette"},      {"BMP3:", "-monochrome"},
        {"BMP3:", "-type", "palette", "-compress", "RLE"}, {"BMP3:", "-colors", "16", "-compress", "RLE"},
        {"BMP:", "-colors", "16"},          {"BMP:", "-define", "bmp:subtype=RGB565"},
        {"BMP3:", "-type", "truecolor"},    {"BMP:", "-type", "truecolormatte"}};
    int N = 0;
    for (const auto& V : Variants) {
        const auto Out = vlxtest::TempFile("im-" + std::to_string(N++) + ".bmp");
        std::vector<std::string> Argv = {vlxtest::ConvertProgram(), Src.string()};
        Argv.insert(Argv.end(), V.begin() + 1, V.end());
        Argv.push_back(V[0] + Out.string());
        const auto R = vlxtest::RunTool(Argv);
        ASSERT_EQ(R.ExitCode, 0) << R.Out;
        SCOPED_TRACE(Out.string());
        TBitmap B;
        B.LoadFromFile(vlx::Utf8ToUtf16(Out.string()));
        ExpectSameAsImageMagick(B, Out);
    }
}

TEST(BmpDecode, RleDeltaAndEarlyEndLeaveIndexZero)
{
    BmpCase C{"rle-delta", 40, 8, kRLE8, false, kNoMasks};
    std::string Bytes = MakeBmp(C);
    const std::size_t Off = Bytes.size() - EncodeRLE(C).size();
    // Pixels that no record reaches are left undefined by the format; we leave index 0.
    // 3 pixels of 5, a delta of (2, 1), 2 pixels of 9, a run cut at the row end, end of bitmap.
    const std::string Rle("\x03\x05\x00\x02\x02\x01\x02\x09\xFF\x04\x00\x01", 12);
    Bytes = Bytes.substr(0, Off) + Rle;
    for (int I = 0; I < 4; ++I) Bytes[2 + static_cast<std::size_t>(I)] = static_cast<char>(Bytes.size() >> (8 * I));
    const auto BP = LoadBmpBytes(Bytes);
        const TBitmap& B = *BP;
    EXPECT_EQ(B.PixelValue(0, kH - 1), 5u);
    EXPECT_EQ(B.PixelValue(5, kH - 2), 9u);
    EXPECT_EQ(B.PixelValue(12, kH - 2), 4u);
    EXPECT_EQ(B.PixelValue(3, 0), 0u);
}

TEST(BmpDecode, DamagedFilesRaise)
{
    const std::string Good = MakeBmp({"good", 40, 8, kRGB, false, kNoMasks});
    const std::string Rle = MakeBmp({"rle", 40, 8, kRLE8, false, kNoMasks});
    auto Patch32 = [](std::string S, std::size_t At, std::uint32_t V) {
        for (int I = 0; I < 4; ++I) S[At + static_cast<std::size_t>(I)] = static_cast<char>(V >> (8 * I));
        return S;
    };
    struct Bad {
        const char* Name;
        std::string Bytes;
        const char* Message;
    };
    const std::size_t RleBits = Rle.size() - EncodeRLE({"rle", 40, 8, kRLE8, false, kNoMasks}).size();
    const Bad Cases[] = {
        {"empty", "", "too short"},
        {"not BM", "XY" + Good.substr(2), "BM"},
        {"header cut", Good.substr(0, 30), "offset"},
        {"header size", Patch32(Good, 14, 64), "header size"},
        {"offset past end", Patch32(Good, 10, 1u << 30), "offset"},
        {"bits cut", Good.substr(0, Good.size() - 3), "truncated"},
        {"huge", Patch32(Patch32(Good, 18, 100000), 22, 100000), "too large"},
        {"negative width", Patch32(Good, 18, 0xFFFFFFF0u), "negative"},
        {"bit count 7", Patch32(Good, 26, 1 | (7u << 16)), "bit count"},
        {"jpeg inside", Patch32(Good, 30, 4), "compression"},
        {"rle top-down", Patch32(Rle, 22, static_cast<std::uint32_t>(-kH)), "top-down"},
        {"rle absolute cut", Rle.substr(0, RleBits) + std::string("\x00\x09\x01\x02", 4), "RLE"},
        {"mask with a hole", Patch32(MakeBmp({"m", 40, 16, kBitfields, false, k565}), 54, 0xF0F0), "contiguous"},
    };
    for (const Bad& B : Cases) {
        SCOPED_TRACE(B.Name);
        try {
            LoadBmpBytes(B.Bytes);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& E) {
            EXPECT_NE(std::string(E.what()).find(B.Message), std::string::npos) << E.what();
        }
    }
    // A packed DIB whose colour table runs past the data.
    TBitmap Out;
    EXPECT_THROW(LoadPackedDIB(reinterpret_cast<const std::uint8_t*>(Good.data()) + 14, 40 + 100, Out), EInvalidGraphic);
}

TEST(Bitmap, ScanLineCountsFromTopAndPacksMostSignificantBitFirst)
{
    TBitmap B;
    B.SetPixelFormat(pf1bit);
    B.SetSize(10, 3);
    EXPECT_EQ(B.BytesPerScanLine(), 4u);
    B.SetPixelValue(0, 0, 1);
    B.SetPixelValue(9, 0, 1);
    EXPECT_EQ(B.ScanLine(0)[0], 0x80);
    EXPECT_EQ(B.ScanLine(0)[1], 0x40);
    // Bottom-up storage: the top row is the last one stored.
    EXPECT_EQ(B.ScanLine(0), B.Bits().data() + 8);
    EXPECT_EQ(B.ScanLine(2), B.Bits().data());
    EXPECT_THROW(B.ScanLine(3), std::out_of_range);

    TBitmap C;
    C.SetPixelFormat(pf24bit);
    C.SetSize(2, 1);
    C.SetPixels(1, 0, 0x332211);  // red 11, green 22, blue 33
    EXPECT_EQ(C.BytesPerScanLine(), 8u);
    EXPECT_EQ(C.ScanLine(0)[3], 0x33);
    EXPECT_EQ(C.ScanLine(0)[5], 0x11);
    EXPECT_EQ(C.Pixels(1, 0), 0x332211);
    EXPECT_EQ(C.Pixels(2, 0), -1);
}

TEST(Bitmap, PixelFormatConversionsKeepColours)
{
    std::mt19937 Rng(7);
    TBitmap Src;
    Src.SetPixelFormat(pf24bit);
    Src.SetSize(9, 5);
    for (int Y = 0; Y < 5; ++Y)
        for (int X = 0; X < 9; ++X) Src.SetPixels(X, Y, static_cast<TColor>(Rng() & 0xFFFFFF));
    const TPixelFormat Direct[] = {pf15bit, pf16bit, pf24bit, pf32bit};
    for (TPixelFormat F : Direct) {
        TBitmap B;
        B.Assign(Src);
        B.SetPixelFormat(F);
        B.SetPixelFormat(pf24bit);
        const unsigned Mask = F == pf15bit ? 0xF8F8F8 : F == pf16bit ? 0xF8FCF8 : 0xFFFFFF;
        for (int Y = 0; Y < 5; ++Y)
            for (int X = 0; X < 9; ++X)
                EXPECT_EQ(static_cast<unsigned>(B.Pixels(X, Y)) & Mask, static_cast<unsigned>(Src.Pixels(X, Y)) & Mask)
                    << "format " << int(F) << " at " << X << "," << Y;
    }
    // Indexed to a larger indexed format keeps the palette and the indices; back again too.
    TBitmap Mono;
    Mono.SetPixelFormat(pf1bit);
    Mono.SetSize(9, 2);
    Mono.SetPalette({ColorToRGBQuad(clWhite), ColorToRGBQuad(clBlack)});
    Mono.SetPixelValue(3, 1, 1);
    Mono.SetPixelFormat(pf8bit);
    EXPECT_EQ(Mono.Palette().size(), 2u);
    EXPECT_EQ(Mono.PixelValue(3, 1), 1u);
    EXPECT_EQ(Mono.Pixels(3, 1), clBlack);
    EXPECT_EQ(Mono.Pixels(4, 1), clWhite);
    Mono.SetPixelFormat(pf1bit);
    EXPECT_EQ(Mono.PixelValue(3, 1), 1u);
    // Colour to 1 bit: the nearest of black and white.
    TBitmap Grey;
    Grey.SetSize(2, 1);
    Grey.SetPixels(0, 0, 0x202020);
    Grey.SetPixels(1, 0, 0xE0E0E0);
    Grey.SetPixelFormat(pf1bit);
    EXPECT_EQ(Grey.Pixels(0, 0), clBlack);
    EXPECT_EQ(Grey.Pixels(1, 0), clWhite);
}

TEST(Bitmap, SaveToStreamIsReadBackByUsAndImageMagick)
{
    VLX_REQUIRE_TOOL("convert");
    const TPixelFormat Formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
    for (TPixelFormat F : Formats) {
        SCOPED_TRACE(int(F));
        TBitmap B;
        B.SetPixelFormat(F);
        B.SetSize(11, 6);
        for (int Y = 0; Y < 6; ++Y)
            for (int X = 0; X < 11; ++X) B.SetPixels(X, Y, static_cast<TColor>((X * 0x1F3A7 + Y * 0x91B2) & 0xFFFFFF));
        TMemoryStream S;
        B.SaveToStream(S);
        const auto File = vlxtest::TempFile("saved-" + std::to_string(int(F)) + ".bmp");
        vlxtest::WriteFile(File, S.DataString());
        const auto R = LoadBmpBytes(S.DataString());
        EXPECT_EQ(R->PixelFormat(), F);
        EXPECT_EQ(R->Bits(), B.Bits());
        ExpectSameAsImageMagick(B, File);
    }
}

TEST(Bitmap, SizeCapIsCheckedBeforeAllocation)
{
    TBitmap B;
    EXPECT_THROW(B.SetSize(1 << 16, 1 << 16), EInvalidGraphic);
    EXPECT_THROW(B.SetSize(-1, 4), EInvalidGraphic);
    EXPECT_EQ(B.Width(), 0);
}

// ---------------------------------------------------------------------------------------------
// JPEG

namespace {

std::unique_ptr<TBitmap> SmoothPicture(int W, int H)
{
    auto B = std::make_unique<TBitmap>();
    B->SetSize(W, H);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            B->SetPixels(X, Y, static_cast<TColor>((X * 255 / W) | ((Y * 255 / H) << 8) | (((X + Y) * 127 / (W + H)) << 16)));
    return B;
}

std::string JpegOf(const TBitmap& B, int Quality, bool Gray = false)
{
    TJPEGImage J;
    J.Assign(B);
    J.SetCompressionQuality(Quality);
    J.SetGrayscale(Gray);
    TMemoryStream S;
    J.SaveToStream(S);
    return S.DataString();
}

std::unique_ptr<TJPEGImage> LoadJpegBytes(const std::string& Bytes)
{
    TStringStream S(Bytes);
    auto J = std::make_unique<TJPEGImage>();
    J->LoadFromStream(S);
    return J;
}

}  // namespace

TEST(Jpeg, RoundTripAgreesWithImageMagickDecoder)
{
    VLX_REQUIRE_TOOL("convert");
    const auto SrcP = SmoothPicture(40, 30);
    const TBitmap& Src = *SrcP;
    const std::string Data = JpegOf(Src, 92);
    const auto File = vlxtest::TempFile("round.jpg");
    vlxtest::WriteFile(File, Data);
    const auto JP = LoadJpegBytes(Data);
    TJPEGImage& J = *JP;
    EXPECT_EQ(J.Width(), 40);
    EXPECT_EQ(J.Height(), 30);
    const TBitmap& D = J.Bitmap();
    EXPECT_EQ(D.PixelFormat(), pf24bit);
    const auto Ppm = vlxtest::TempFile("round-ref.ppm");
    ASSERT_EQ(vlxtest::RunTool({vlxtest::ConvertProgram(), File.string(), "PPM:" + Ppm.string()}).ExitCode, 0);
    const auto Ref = ReadNetpbm(Ppm);
    ASSERT_EQ(Ref.Width, 40);
    int MaxDiffRef = 0, MaxDiffSrc = 0;
    for (int Y = 0; Y < 30; ++Y)
        for (int X = 0; X < 40; ++X) {
            const TRGBQuad Q = ColorToRGBQuad(D.Pixels(X, Y)), O = ColorToRGBQuad(Src.Pixels(X, Y));
            const int Ours[3] = {Q.rgbRed, Q.rgbGreen, Q.rgbBlue}, Orig[3] = {O.rgbRed, O.rgbGreen, O.rgbBlue};
            for (int C = 0; C < 3; ++C) {
                MaxDiffRef = std::max(MaxDiffRef, std::abs(Ours[C] - Ref.At(X, Y, C)));
                MaxDiffSrc = std::max(MaxDiffSrc, std::abs(Ours[C] - Orig[C]));
            }
        }
    EXPECT_LE(MaxDiffRef, 1);  // the same decoder, up to rounding of the colour conversion
    EXPECT_LE(MaxDiffSrc, 12);
    // The compressed data is written back unchanged, whatever the quality says now.
    J.SetCompressionQuality(5);
    TMemoryStream Again;
    J.SaveToStream(Again);
    EXPECT_EQ(Again.DataString(), Data);
}

TEST(Jpeg, ReadsImageMagickFilesAndGreyImages)
{
    VLX_REQUIRE_TOOL("convert");
    const auto File = vlxtest::TempFile("im.jpg");
    const auto Gray = vlxtest::TempFile("im-gray.jpg");
    ASSERT_EQ(vlxtest::RunTool({vlxtest::ConvertProgram(), "-size", "33x17", "gradient:red-blue", File.string()}).ExitCode, 0);
    ASSERT_EQ(vlxtest::RunTool({vlxtest::ConvertProgram(), File.string(), "-colorspace", "gray", Gray.string()}).ExitCode, 0);
    for (const auto& F : {File, Gray}) {
        SCOPED_TRACE(F.string());
        TJPEGImage J;
        J.LoadFromFile(vlx::Utf8ToUtf16(F.string()));
        EXPECT_EQ(J.Width(), 33);
        EXPECT_EQ(J.Height(), 17);
        TBitmap B;
        B.Assign(J);
        EXPECT_EQ(B.PixelFormat(), F == Gray ? pf8bit : pf24bit);
        const auto Ppm = vlxtest::TempFile(F.stem().string() + ".ppm");
        ASSERT_EQ(vlxtest::RunTool({vlxtest::ConvertProgram(), F.string(), "PPM:" + Ppm.string()}).ExitCode, 0);
        const auto Ref = ReadNetpbm(Ppm);
        int MaxDiff = 0;
        for (int Y = 0; Y < 17; ++Y)
            for (int X = 0; X < 33; ++X) {
                const TRGBQuad Q = ColorToRGBQuad(B.Pixels(X, Y));
                MaxDiff = std::max({MaxDiff, std::abs(Q.rgbRed - Ref.At(X, Y, 0)), std::abs(Q.rgbGreen - Ref.At(X, Y, 1)),
                                    std::abs(Q.rgbBlue - Ref.At(X, Y, 2))});
            }
        EXPECT_LE(MaxDiff, 1);
    }
}

TEST(Jpeg, QualityAndGrayscaleShapeTheOutput)
{
    const auto SrcP = SmoothPicture(64, 48);
    const TBitmap& Src = *SrcP;
    const std::string Low = JpegOf(Src, 10), High = JpegOf(Src, 100), Grey = JpegOf(Src, 90, true);
    EXPECT_LT(Low.size(), High.size());
    // The number of components in the start-of-frame segment.
    auto Components = [](const std::string& D) {
        const auto P = D.find("\xFF\xC0");
        return P == std::string::npos ? -1 : static_cast<unsigned char>(D[P + 9]);
    };
    EXPECT_EQ(Components(High), 3);
    EXPECT_EQ(Components(Grey), 1);
    EXPECT_EQ(LoadJpegBytes(Grey)->Bitmap().PixelFormat(), pf8bit);
}

TEST(Jpeg, DamagedDataRaises)
{
    const std::string Good = JpegOf(*SmoothPicture(64, 48), 80);
    std::string Huge = Good;
    const auto Sof = Huge.find("\xFF\xC0");
    ASSERT_NE(Sof, std::string::npos);
    Huge[Sof + 5] = Huge[Sof + 6] = Huge[Sof + 7] = Huge[Sof + 8] = '\x7F';  // 32639 x 32639
    const std::pair<const char*, std::string> Cases[] = {
        {"empty", ""}, {"not a JPEG", "GIF89a garbage"}, {"header only", Good.substr(0, 20)}, {"too large", Huge}};
    for (const auto& [Name, Bytes] : Cases) {
        SCOPED_TRACE(Name);
        EXPECT_THROW(LoadJpegBytes(Bytes), EInvalidGraphic);
    }
    // The header is sound but the scan stops half way.
    try {
        LoadJpegBytes(Good.substr(0, Good.size() - 200))->Bitmap();
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& E) {
        EXPECT_NE(std::string(E.what()).find("JPEG error"), std::string::npos);
    }
    TJPEGImage NoImage;
    TMemoryStream S;
    EXPECT_THROW(NoImage.SaveToStream(S), EInvalidGraphic);
}
