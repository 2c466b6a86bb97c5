// Damaged and hostile image files, written by ImageMagick and libtiff's tools and then cut or
// patched, through the document's entry points: each raises the library's exception or adds
// exactly the pages it can, never a silently shortened result.
#include "VLXDoc.h"

#include <gtest/gtest.h>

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

// A solid-colour image written by ImageMagick.
std::filesystem::path Magick(const std::string& Name, const std::vector<std::string>& Args)
{
    const auto P = TempFile(Name);
    std::vector<std::string> Argv = {ConvertProgram()};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Argv.push_back(P.string());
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
    const auto Three = ThreePageTiff();
    const std::string ThreeBytes = ReadFile(Three);
    const std::uint32_t Second = NextIfd(ThreeBytes, Get32(ThreeBytes, 4));
    const Case Cases[] = {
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
