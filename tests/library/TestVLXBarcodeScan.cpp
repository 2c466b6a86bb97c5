// Encoded barcodes rasterized and read back by zbarimg.
#include "VLXBarcode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vlx;

namespace {

// Draws the elements as columns of a grey map: 3 pixels per module, a quiet zone of 15
// modules on each side and a margin above and below, as a scanner expects.
std::string RasterizePgm(TVLXBarcode& Bc, const std::string& Bars)
{
    constexpr int Scale = 3;
    constexpr int Quiet = 15 * Scale;
    constexpr int BarHeight = 80;
    constexpr int Margin = 20;
    std::vector<bool> Column;
    for (char C : Bars) {
        int W = 0;
        TVLXBarLineType L = white;
        Bc.OneBarProps(C, W, L);
        Column.insert(Column.end(), static_cast<std::size_t>(W * Scale), L != white);
    }
    const int Width = static_cast<int>(Column.size()) + 2 * Quiet;
    const int Height = BarHeight + 2 * Margin;
    std::string Pixels(static_cast<std::size_t>(Width * Height), '\xFF');
    for (int Y = Margin; Y < Margin + BarHeight; ++Y)
        for (std::size_t X = 0; X < Column.size(); ++X)
            if (Column[X])
                Pixels[static_cast<std::size_t>(Y * Width + Quiet) + X] = '\0';
    return "P5\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n" + Pixels;
}

struct ScanCase {
    TVLXBarcodeType Typ;
    const char* Text;
    bool Checksum;
    const char* Expected;  // zbarimg's "SYMBOLOGY:data"
};

std::string Scan(const ScanCase& C, int Index)
{
    TVLXBarcode Bc(nullptr);
    Bc.SetTyp(C.Typ);
    Bc.SetText(C.Text);
    Bc.SetChecksum(C.Checksum);
    const auto File = vlxtest::TempFile("scan" + std::to_string(Index) + ".pgm");
    vlxtest::WriteFile(File, RasterizePgm(Bc, Bc.MakeData()));
    auto R = vlxtest::RunTool({"zbarimg", "-q", "-Sean2.disable", "-Sean5.disable",
                               "-Supca.enable", "-Supce.enable", "-Si25.enable", "-Scodabar.enable",
                               "-Scode93.enable", "-Scode39.enable", "-Scode128.enable",
                               File.string()});
    // zbarimg may print unrelated diagnostics (a missing D-Bus) before its result lines.
    std::string Found;
    std::size_t Pos = 0;
    while (Pos < R.Out.size()) {
        std::size_t End = R.Out.find('\n', Pos);
        if (End == std::string::npos) End = R.Out.size();
        const std::string Line = R.Out.substr(Pos, End - Pos);
        if (Line.rfind("Connection ", 0) != 0 && !Line.empty())
            Found += (Found.empty() ? "" : "|") + Line;
        Pos = End + 1;
    }
    return Found;
}

}  // namespace

TEST(BarcodeScan, ZbarReadsTheEncodedText)
{
    VLX_REQUIRE_TOOL("zbarimg");
    const ScanCase Cases[] = {
        {bcCode_2_5_interleaved, "12345670", false, "I2/5:12345670"},
        {bcCode39, "CODE-39 $/+%.", false, "CODE-39:CODE-39 $/+%."},
        {bcCode128A, "HELLO 128", false, "CODE-128:HELLO 128"},
        {bcCode128B, "Hello, World!", false, "CODE-128:Hello, World!"},
        {bcCode128C, "12345678", false, "CODE-128:12345678"},
        {bcCode93, "TEST93", false, "CODE-93:TEST93"},
        {bcCodeCodabar, "123-$:/.+", false, "Codabar:A123-$:/.+B"},
        {bcCodeEAN8, "9638507", true, "EAN-8:96385074"},
        {bcCodeEAN13, "590123412345", true, "EAN-13:5901234123457"},
        {bcCodeUPC_A, "03600029145", true, "UPC-A:036000291452"},
        {bcCodeUPC_E0, "0425261", true, "UPC-E:04252614"},
        {bcCodeEAN128B, "(01)ABC", false, "CODE-128:(01)ABC"},
        {bcCodeEAN128C, "0112345678901231", false, "CODE-128:0112345678901231"},
        {bcCode39Extended, "Ab1", false, "CODE-39:A+B1"},
        {bcCode93Extended, "Code 93 ext!", false, "CODE-93:Code 93 ext!"},
        {bcCode_2_5_interleaved, "1234567", false, "I2/5:123456"},
    };
    int I = 0;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(Scan(C, I++), C.Expected);
    }
}
