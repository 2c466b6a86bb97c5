// Damaged and hostile image files, written by ImageMagick and libtiff's tools and then cut or
// patched, through the document's entry points: each raises the library's exception or adds
// exactly the pages it can, never a silently shortened result.
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Netpbm.h"
#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

std::filesystem::path Tool(const std::vector<std::string>& Argv, const std::filesystem::path& Out)
{
    const auto R = RunTool(Argv);
    EXPECT_EQ(R.ExitCode, 0) << Argv[0] << ": " << R.Out;
    return Out;
}

// An image written by ImageMagick; Format prefixes the output file ("BMP3:").
std::filesystem::path Magick(const std::string& Name, const std::vector<std::string>& Args,
                             const std::string& Format = "")
{
    const auto P = TempFile(Name);
    std::vector<std::string> Argv = {ConvertProgram()};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Argv.push_back(Format + P.string());
    return Tool(Argv, P);
}

// Three pages of 60 x 40 (red, green, blue), LZW, joined by tiffcp.
std::filesystem::path ThreePageTiff()
{
    std::vector<std::string> Argv = {"tiffcp", "-c", "lzw"};
    for (const char* C : {"red", "green", "blue"})
        Argv.push_back(Magick(std::string(C) + ".tif", {"-size", "60x40", "xc:" + std::string(C)}).string());
    const auto P = TempFile("three.tif");
    Argv.push_back(P.string());
    return Tool(Argv, P);
}

std::uint32_t Get32(const std::string& B, std::size_t At)
{
    std::uint32_t V = 0;
    for (int I = 3; I >= 0; --I)
        V = V << 8 | static_cast<std::uint8_t>(B.at(At + static_cast<std::size_t>(I)));
    return V;
}

// The offset of the directory after the one at Ifd (little-endian classic TIFF).
std::uint32_t NextIfd(const std::string& B, std::uint32_t Ifd)
{
    const std::uint32_t Count = static_cast<std::uint8_t>(B.at(Ifd)) | static_cast<std::uint8_t>(B.at(Ifd + 1)) << 8;
    return Get32(B, Ifd + 2 + 12 * Count);
}

std::filesystem::path Derived(const std::filesystem::path& From, const std::string& Name,
                              const std::function<void(std::string&)>& Change)
{
    std::string Bytes = ReadFile(From);
    Change(Bytes);
    const auto P = TempFile(Name);
    WriteFile(P, Bytes);
    return P;
}

// Bytes cut at Fraction of the file, an end-of-image marker appended.
void CutJpeg(std::string& B, double Fraction)
{
    B.resize(static_cast<std::size_t>(static_cast<double>(B.size()) * Fraction));
    B += "\xFF\xD9";
}

// The frame header's height and width set to W x H.
void FrameSize(std::string& B, std::uint16_t W, std::uint16_t H)
{
    const auto At = B.find("\xFF\xC0");
    ASSERT_NE(At, std::string::npos);
    B[At + 5] = static_cast<char>(H >> 8), B[At + 6] = static_cast<char>(H);
    B[At + 7] = static_cast<char>(W >> 8), B[At + 8] = static_cast<char>(W);
}

// A copy of From with TIFF tags set by tiffset, each "tag value".
std::filesystem::path TiffSet(const std::filesystem::path& From, const std::string& Name,
                              const std::vector<std::pair<int, std::uint32_t>>& Tags)
{
    const auto P = Derived(From, Name, [](std::string&) {});
    for (const auto& T : Tags)
        Tool({"tiffset", "-s", std::to_string(T.first), std::to_string(T.second), P.string()}, P);
    return P;
}

void Put32(std::string& B, std::size_t At, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        B.at(At + static_cast<std::size_t>(I)) = static_cast<char>(V >> (8 * I));
}

enum Call { cTiff, cFlate, cJpeg, cFax };

struct Case {
    const char* Name;
    std::function<std::filesystem::path()> Make;
    Call How;
    const char* Error;  // a part of the message; nullptr: no exception
    int Pages;          // pages in the document afterwards (it starts with one)
};

}  // namespace

TEST(HostileImages, RaiseOrAddWhatTheFileHolds)
{
    VLX_REQUIRE_TOOL("convert");
    VLX_REQUIRE_TOOL("tiffcp");
    VLX_REQUIRE_TOOL("tiffset");
    const auto Three = ThreePageTiff();
    const std::string ThreeBytes = ReadFile(Three);
    const std::uint32_t Second = NextIfd(ThreeBytes, Get32(ThreeBytes, 4));
    const auto Photo = Magick("photo.jpg", {"-size", "240x180", "-seed", "7", "plasma:", "-quality", "90"});
    const auto Progressive = Magick("progressive.jpg", {Photo.string(), "-interlace", "JPEG"});
    const auto Grey = Magick("grey.tif", {"-size", "4x4", "xc:gray", "-depth", "8", "-type", "Grayscale", "-compress", "none"});
    const auto Bmp = Magick("plasma.bmp", {"-size", "300x200", "-seed", "5", "plasma:", "-type", "TrueColor"}, "BMP3:");
    const auto Turned = Magick("turned.tif", {"-size", "300x200", "-seed", "5", "plasma:", "-compress", "lzw"});
    const auto Large = Magick("large.tif", {"-size", "1800x1200", "-seed", "5", "plasma:", "-depth", "8"});
    // Damaged in its middle: the file's directory and the first rows stay readable.
    auto Damaged = [](const std::filesystem::path& From, const std::string& Name) {
        return Derived(From, Name, [](std::string& B) {
            std::fill(B.begin() + static_cast<std::ptrdiff_t>(B.size() / 4),
                      B.begin() + static_cast<std::ptrdiff_t>(B.size() / 2), '\xFF');
        });
    };
    const Case Cases[] = {
        {"small TIFF declaring 16384 x 16384 pixels",
         [&] { return TiffSet(Grey, "hollow.tif", {{256, 16384}, {257, 16384}, {278, 16384}}); }, cTiff,
         "Cannot decode the TIFF image", 1},
        {"turned TIFF (orientation 6) with damaged data",
         [&] {
             return Damaged(TiffSet(Turned, "turned-6.tif", {{274, 6}}), "turned-bad.tif");
         },
         cTiff, "Cannot decode the TIFF image", 1},
        {"TIFF in one strip of more than a band, with damaged data",
         [&] {
             const auto One = TempFile("one-strip.tif");
             return Damaged(Tool({"tiffcp", "-c", "lzw", "-r", "-1", Large.string(), One.string()}, One), "one-strip-bad.tif");
         },
         cTiff, "Cannot decode the TIFF image", 1},
        {"BMP", [&] { return Bmp; }, cFlate, nullptr, 1},
        {"BMP cut short", [&] { return Derived(Bmp, "cut.bmp", [](std::string& B) { B.resize(B.size() / 2); }); },
         cFlate, "the pixel data is truncated", 1},
        {"BMP declaring 16000 x 16000",
         [&] {
             return Derived(Bmp, "huge.bmp", [](std::string& B) {
                 Put32(B, 18, 16000);
                 Put32(B, 22, 16000);
             });
         },
         cFax, "the pixel data is truncated", 1},
        {"JPEG", [&] { return Photo; }, cFlate, nullptr, 1},
        {"JPEG kept", [&] { return Photo; }, cJpeg, nullptr, 1},
        {"JPEG cut short, an end marker appended",
         [&] { return Derived(Photo, "cut.jpg", [](std::string& B) { CutJpeg(B, 0.5); }); }, cFlate, "JPEG error", 1},
        {"JPEG cut short, kept", [&] { return Derived(Photo, "cut-kept.jpg", [](std::string& B) { CutJpeg(B, 0.5); }); },
         cJpeg, "JPEG error", 1},
        {"JPEG cut short, no end marker",
         [&] { return Derived(Photo, "cut-eof.jpg", [](std::string& B) { B.resize(B.size() * 2 / 3); }); }, cJpeg,
         "JPEG error", 1},
        {"progressive JPEG cut short",
         [&] { return Derived(Progressive, "cut-prog.jpg", [](std::string& B) { CutJpeg(B, 0.3); }); }, cFlate,
         "JPEG error", 1},
        {"progressive JPEG cut short, kept",
         [&] { return Derived(Progressive, "cut-prog-kept.jpg", [](std::string& B) { CutJpeg(B, 0.3); }); }, cJpeg,
         "JPEG error", 1},
        {"JPEG frame claiming 16000 x 16000",
         [&] { return Derived(Photo, "huge.jpg", [](std::string& B) { FrameSize(B, 16000, 16000); }); }, cFlate,
         "the data ends before the image's rows", 1},
        {"JPEG frame claiming 16000 x 16000, kept",
         [&] { return Derived(Photo, "huge-kept.jpg", [](std::string& B) { FrameSize(B, 16000, 16000); }); }, cJpeg,
         "the data ends before the image's rows", 1},
        {"three pages", [&] { return Three; }, cTiff, nullptr, 3},
        {"multi-page TIFF cut before its second directory",
         [&] { return Derived(Three, "cut-ifd.tif", [&](std::string& B) { B.resize(Second); }); }, cTiff,
         "Cannot read the next TIFF directory", 1},
        {"multi-page TIFF cut inside its second directory",
         [&] { return Derived(Three, "cut-in-ifd.tif", [&](std::string& B) { B.resize(Second + 20); }); }, cTiff,
         "Cannot read the next TIFF directory", 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto File = C.Make();
        StartedDoc S;
        std::string Got;
        try {
            switch (C.How) {
            case cTiff: S.Doc.AddTiffFromFile(File.u16string(), icFlate, tptResizePage); break;
            case cFlate: S.Doc.AddImageFromFile(File.u16string(), icFlate, false, -1); break;
            case cJpeg: S.Doc.AddImageFromFile(File.u16string(), icJpeg, false, -1); break;
            case cFax: S.Doc.AddImageFromFile(File.u16string(), icCCITT42, false, -1); break;
            }
            Got = "(none)";
        } catch (const Exception& E) {
            Got = E.what();
        }
        if (C.Error) {
            EXPECT_NE(Got.find(C.Error), std::string::npos) << Got;
            if (C.How == cTiff) {  // TIFF messages name the file
                EXPECT_NE(Got.find(File.filename().string()), std::string::npos) << Got;
            }
        } else {
            EXPECT_EQ(Got, "(none)");
        }
        EXPECT_EQ(S.Doc.PagesCount(), C.Pages);
    }
}
