// Encoded barcodes rasterized and read back by zbarimg.
#include "VLXBarcode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace vlx;

namespace {

// The elements as columns, 3 pixels per module, true for a bar.
std::vector<bool> Columns(TVLXBarcode& Bc, const std::string& Bars)
{
    constexpr int Scale = 3;
    std::vector<bool> Column;
    for (char C : Bars) {
        int W = 0;
        TVLXBarLineType L = white;
        Bc.OneBarProps(C, W, L);
        Column.insert(Column.end(), static_cast<std::size_t>(W * Scale), L != white);
    }
    return Column;
}

// A grey map of barcodes one above the other, each with a quiet zone of 15 modules on each side
// and a margin above and below, as a scanner expects.
std::string StackPgm(const std::vector<std::vector<bool>>& Symbols)
{
    constexpr int Quiet = 15 * 3;
    constexpr int BarHeight = 80;
    constexpr int Margin = 20;
    std::size_t Widest = 0;
    for (const auto& S : Symbols) Widest = std::max(Widest, S.size());
    const int Width = static_cast<int>(Widest) + 2 * Quiet;
    const int Band = BarHeight + Margin;
    const int Height = Band * static_cast<int>(Symbols.size()) + Margin;
    std::string Pixels(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height), '\xFF');
    for (std::size_t I = 0; I < Symbols.size(); ++I)
        for (int Y = Margin + Band * static_cast<int>(I); Y < Band * static_cast<int>(I + 1); ++Y)
            for (std::size_t X = 0; X < Symbols[I].size(); ++X)
                if (Symbols[I][X])
                    Pixels[static_cast<std::size_t>(Y) * Width + Quiet + X] = '\0';
    return "P5\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n" + Pixels;
}

// The "SYMBOLOGY:data" lines zbarimg reads from a grey map, with the symbologies enabled that
// the library writes.
std::vector<std::string> Zbar(const std::string& Pgm)
{
    static int Index = 0;
    const auto File = vlxtest::TempFile("scan" + std::to_string(Index++) + ".pgm");
    vlxtest::WriteFile(File, Pgm);
    auto R = vlxtest::RunTool({"zbarimg", "-q", "-Sean2.disable", "-Sean5.disable",
                               "-Supca.enable", "-Supce.enable", "-Si25.enable", "-Scodabar.enable",
                               "-Scode93.enable", "-Scode39.enable", "-Scode128.enable",
                               "-Si25.min-length=2", "-Scodabar.min-length=1", "-Scode39.min-length=1",
                               "-Scode93.min-length=1", "-Scode128.min-length=1", File.string()});
    // zbarimg may print unrelated diagnostics (a missing D-Bus) before its result lines.
    std::vector<std::string> Found;
    std::size_t Pos = 0;
    while (Pos < R.Out.size()) {
        std::size_t End = R.Out.find('\n', Pos);
        if (End == std::string::npos) End = R.Out.size();
        const std::string Line = R.Out.substr(Pos, End - Pos);
        if (Line.rfind("Connection ", 0) != 0 && !Line.empty())
            Found.push_back(Line);
        Pos = End + 1;
    }
    return Found;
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
    TVLXBarcode Bc(nullptr);
    Bc.SetTyp(Typ);
    Bc.SetText(Text);
    Bc.SetChecksum(Checksum);
    std::string Shown;
    const std::string Bars = Bc.MakeData(Shown);
    if (CodeText) *CodeText = Shown;
    std::string Found;
    for (const std::string& Line : Zbar(StackPgm({Columns(Bc, Bars)})))
        Found += (Found.empty() ? "" : "|") + Line;
    return Found;
}

// The characters First..Last.
std::string Range(int First, int Last)
{
    std::string S;
    for (int C = First; C <= Last; ++C) S += static_cast<char>(C);
    return S;
}

const std::string Code39Set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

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
    std::string Pairs;
    for (int I = 0; I < 100; ++I) Pairs += std::string{static_cast<char>('0' + I / 10), static_cast<char>('0' + I % 10)};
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

TEST(BarcodeScan, ZbarReadsTheShownTextOfRandomTexts)
{
    VLX_REQUIRE_TOOL("zbarimg");
    const std::string Digits = "0123456789";
    // Set A's control characters without the line ends that would split zbarimg's output.
    std::string SetA = Range(32, 95) + Range(1, 9) + Range(14, 31);
    SetA += "\x0B\x0C";
    // Code 39 read without its full-ASCII decoding gives the pairs, so its extended form is
    // left to the encoding tests; the fixed-length codes take up to their data length.
    const struct {
        TVLXBarcodeType Typ;
        std::string Alphabet;
        std::size_t MaxLength;
        const char* Symbology;
    } Cases[] = {
        {bcCode39, Code39Set, 20, "CODE-39"},
        {bcCode128A, SetA, 20, "CODE-128"},
        {bcCode128B, Range(32, 127), 20, "CODE-128"},
        {bcCode128C, Digits, 20, "CODE-128"},
        {bcCodeEAN128A, SetA, 20, "CODE-128"},
        {bcCodeEAN128B, Range(32, 127), 20, "CODE-128"},
        {bcCodeEAN128C, Digits, 20, "CODE-128"},
        {bcCode93, Code39Set, 20, "CODE-93"},
        {bcCode93Extended, Range(32, 126), 20, "CODE-93"},
        {bcCodeCodabar, "0123456789-$:/.+", 20, "Codabar"},
        {bcCode_2_5_interleaved, Digits, 20, "I2/5"},
        {bcCodeEAN8, Digits, 7, "EAN-8"},
        {bcCodeEAN13, Digits, 12, "EAN-13"},
        {bcCodeUPC_A, Digits, 11, "UPC-A"},
        {bcCodeUPC_E0, Digits, 6, "UPC-E"},
    };
    std::mt19937 Random(27);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Symbology + std::string(" ") + std::to_string(C.Typ));
        std::vector<std::vector<bool>> Symbols;
        std::vector<std::string> Expected;
        for (std::size_t Length = 1; Length <= C.MaxLength; ++Length) {
            std::string Text;
            for (std::size_t I = 0; I < Length; ++I)
                Text += C.Alphabet[Random() % C.Alphabet.size()];
            TVLXBarcode Bc(nullptr);
            Bc.SetTyp(C.Typ);
            Bc.SetText(Text);
            // The fixed-length codes show their check digit; Code 39 with and without its own.
            const bool Fixed = C.MaxLength < 20;
            Bc.SetChecksum(Fixed || (C.Typ == bcCode39 && Length % 2 == 0));
            std::string Shown;
            const std::string Bars = Bc.MakeData(Shown);
            Symbols.push_back(Columns(Bc, Bars));
            std::string Name = C.Symbology;
            // An EAN-13 number of the leading digit 0 is a UPC-A number; Codabar is read with
            // its start and stop characters.
            if (C.Typ == bcCodeEAN13 && Shown[0] == '0') {
                Name = "UPC-A";
                Shown.erase(0, 1);
            }
            if (C.Typ == bcCodeCodabar) Shown = "A" + Shown + "B";
            Expected.push_back(Name + ":" + Shown);
        }
        std::vector<std::string> Read = Zbar(StackPgm(Symbols));
        std::sort(Read.begin(), Read.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Read, Expected);
    }
}

