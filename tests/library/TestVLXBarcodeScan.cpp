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

// What zbarimg reads from the image of the barcode; CodeText receives the encoded text.
std::string Scan(TVLXBarcodeType Typ, const std::string& Text, bool Checksum, std::string* CodeText = nullptr)
{
    static int Index = 0;
    TVLXBarcode Bc(nullptr);
    Bc.SetTyp(Typ);
    Bc.SetText(Text);
    Bc.SetChecksum(Checksum);
    std::string Shown;
    const std::string Bars = Bc.MakeData(Shown);
    if (CodeText) *CodeText = Shown;
    const auto File = vlxtest::TempFile("scan" + std::to_string(Index++) + ".pgm");
    vlxtest::WriteFile(File, RasterizePgm(Bc, Bars));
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
        {bcCode_2_5_interleaved, "1234567", false, "I2/5:01234567"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(Scan(C.Typ, C.Text, C.Checksum), C.Expected);
    }
}

TEST(BarcodeScan, ZbarReadsEveryCharacterOfTheTables)
{
    VLX_REQUIRE_TOOL("zbarimg");
    auto Range = [](int First, int Last) {
        std::string S;
        for (int C = First; C <= Last; ++C) S += static_cast<char>(C);
        return S;
    };
    std::string Pairs;
    for (int I = 0; I < 100; ++I) Pairs += std::string{static_cast<char>('0' + I / 10), static_cast<char>('0' + I % 10)};
    const std::string Code39Set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    // Long texts also run the Code 93 check weights through their wrap at 20 and 15.
    const struct {
        TVLXBarcodeType Typ;
        std::string Text;
    } Cases[] = {
        {bcCode39, Code39Set},
        {bcCode128A, Range(32, 95)},
        {bcCode128B, Range(32, 126)},
        {bcCode128C, Pairs},
        {bcCode93, Code39Set},
        {bcCode93Extended, Range(33, 126)},
        {bcCodeCodabar, "0123456789-$:/.+"},
        {bcCode_2_5_interleaved, "0123456789"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        const std::string Read = Scan(C.Typ, C.Text, false);
        const std::size_t Colon = Read.find(':');
        ASSERT_NE(Colon, std::string::npos) << Read;
        std::string Data = Read.substr(Colon + 1);
        if (C.Typ == bcCodeCodabar) Data = Data.substr(1, Data.size() - 2);  // start and stop
        EXPECT_EQ(Data, C.Text);
    }
    // Code 39's optional mod 43 check character: C O D E 3 9 sum to 75, 75 mod 43 = 32 = 'W'.
    EXPECT_EQ(Scan(bcCode39, "CODE39", true), "CODE-39:CODE39W");
}

TEST(BarcodeScan, ZbarVerifiesEveryParityRow)
{
    VLX_REQUIRE_TOOL("zbarimg");
    // Each leading digit selects an EAN-13 parity row; zbar checks parity and check digit.
    for (char First = '0'; First <= '9'; ++First) {
        std::string CodeText;
        const std::string Read = Scan(bcCodeEAN13, std::string(1, First) + "12345678901", true, &CodeText);
        EXPECT_EQ(Read, First == '0' ? "UPC-A:" + CodeText.substr(1) : "EAN-13:" + CodeText);
    }
    // x00005 expands to 0x000000005, whose check digit is 5 - x mod 10: all ten rows.
    for (char X = '0'; X <= '9'; ++X) {
        std::string CodeText;
        const std::string Read = Scan(bcCodeUPC_E0, std::string(1, X) + "00005", true, &CodeText);
        EXPECT_EQ(CodeText.substr(0, 7), std::string("0") + X + "00005");
        EXPECT_EQ(Read, "UPC-E:" + CodeText);
    }
}
