#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <regex>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

struct TextDoc {
    TVellix Doc {nullptr};
    std::filesystem::path Pdf;
    explicit TextDoc(const std::string& Name, int Resolution = 72, bool Emulate = true)
    {
        Pdf = TempFile(Name);
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(cmNone);
        Doc.SetResolution(Resolution);
        Doc.SetStandardFontEmulation(Emulate);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
    }
    TVLXPage& P() { return *Doc.CurrentPage(); }
    // Lines written by Call.
    std::vector<std::string> Lines(const std::function<void(TVLXPage&)>& Call)
    {
        const auto Before = P().PageContent->Items().size();
        Call(P());
        const auto& All = P().PageContent->Items();
        return {All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()};
    }
    void Finish()
    {
        Doc.EndDoc();
        ExpectQpdfClean(Pdf);
    }
};

std::string Out(const std::vector<std::string>& Argv) { return RunTool(Argv).Out; }

}  // namespace

TEST(Fonts, SetFontNamesAndSizes)
{
    struct Case {
        const char* Face;
        TFontStyles Style;
        int Resolution;
        const char* Name;
        bool Standard;
        float Size;
    };
    const Case Cases[] = {
        {"Arial", {}, 72, "Helvetica", true, 10},
        {"Arial", {fsBold, fsItalic}, 72, "Helvetica-BoldOblique", true, 10},
        {"Times New Roman", {fsItalic}, 72, "Times-Italic", true, 10},
        {"Courier New", {fsBold}, 144, "Courier-Bold", true, 5},
        {"DejaVu Sans", {fsBold}, 72, "DejaVu Sans-Bold", false, 10},
        {"DejaVu Sans", {fsBold, fsItalic}, 72, "DejaVu Sans-ItalicBold", false, 10},
        {"No Such Face", {}, 72, "Arial Unicode MS", false, 10},
        {"ZapfDingbats", {fsBold}, 72, "ZapfDingbats", true, 10},
    };
    for (const auto& C : Cases) {
        TextDoc D("names.pdf", C.Resolution);
        D.P().SetFont(C.Face, C.Style, 10, 0, false);
        EXPECT_EQ(D.P().CurrentFont().Name, C.Name) << C.Face;
        EXPECT_EQ(D.P().CurrentFont().IsStandard, C.Standard) << C.Face;
        EXPECT_FLOAT_EQ(D.P().CurrentFont().Size, C.Size) << C.Face;
        if (std::string(C.Face) == "No Such Face") {
            EXPECT_EQ(D.P().CurrentFont().FontCharset, 1);
        }
    }
}

TEST(Fonts, MeasuringText)
{
    TextDoc D("measure.pdf");
    TVLXPage& P = D.P();
    P.SetFont("Arial", {}, 10, 0, false);
    EXPECT_EQ(P.TextWidth(""), 0);
    // Liberation Sans has the metrics of Arial: "H" is 722/1000 em.
    EXPECT_NEAR(P.TextWidth("H"), 7.22, 0.01);
    const float Plain = P.TextWidth("a b ");
    P.SetWordSpacing(2);
    EXPECT_NEAR(P.TextWidth("a b "), Plain + 2, 1e-4);  // the trailing space gets none
    EXPECT_EQ(P.TextHeight("x"), P.TextHeight("Mg"));
    EXPECT_GT(P.TextHeight(), 8.0);
}

TEST(Text, TextStateCachesAndBrackets)
{
    TextDoc D("state.pdf");
    const auto L = D.Lines([](TVLXPage& P) {
        P.SetCharacterSpacing(0);
        P.SetWordSpacing(0);
        P.SetLeading(0);
        P.SetHorizontalScaling(100);
        P.SetCharacterSpacing(1.5f);
        P.SetCharacterSpacing(1.5f);
        P.BeginText();
        P.BeginText();
        P.MoveTextPoint(10, 10);
        P.SetTextRise(-3);
        P.MoveToNextLine();
        P.SetTextMatrix(1, 0, 0, 1, 0.123456f, 2);
        P.ShowText("A(b)", false);
        P.ShowText("AB", true);
        P.EndText();
        P.EndText();
    });
    EXPECT_EQ(L, (std::vector<std::string> {"1.5 Tc", "BT", "10 832 Td", "-3 Ts", "T*", "1 0 0 1 0.1235 2 Tm",
                                           "(A\\(b\\)) Tj", "<4142> Tj", "ET"}));
}

TEST(Text, PrintTextLines)
{
    TextDoc D("print.pdf");
    D.P().SetFont("Arial", {}, 10, 0, false);
    const float H = static_cast<float>(D.P().TextHeight());
    const auto L = D.Lines([](TVLXPage& P) { P.PrintText(100, 100, 0, "Hi\xAD\xA0\t"); });
    ASSERT_EQ(L.size(), 5u);
    EXPECT_EQ(L[0], "/F0 10 Tf");
    EXPECT_EQ(L[1], "BT");
    EXPECT_EQ(L[2], "100 " + _FloatToStrR(842 - 100 - H) + " Td");
    EXPECT_EQ(L[3], "(Hi- \\t) Tj");
    EXPECT_EQ(L[4], "ET");
    const auto& F = D.P().CurrentFont();
    EXPECT_TRUE(F.SymbolTable['-'] && F.SymbolTable[' '] && !F.SymbolTable[0xAD]);
    // Rotated text takes a matrix; TopTextPosition moves unrotated text only.
    const auto R = D.Lines([](TVLXPage& P) { P.PrintText(100, 100, 90, "x"); });
    EXPECT_TRUE(std::regex_match(R[2], std::regex("0 1 -1 0 [0-9.]+ 742 Tm"))) << R[2];
    D.P().SetTopTextPosition(true);
    const auto T = D.Lines([](TVLXPage& P) { P.PrintText(100, 100, 0, "x"); });
    EXPECT_EQ(T[2], "100 742 Td");
    D.Finish();
}

TEST(Text, ResourceNamesAcrossPages)
{
    TextDoc D("resnames.pdf");
    D.P().SetFont("Arial", {}, 10, 0, false);
    D.P().PrintText(10, 10, 0, "a");
    D.P().SetFont("Times New Roman", {}, 10, 0, false);
    D.P().PrintText(10, 30, 0, "b");
    D.P().SetFont("Arial", {}, 12, 0, false);
    const auto Again = D.Lines([](TVLXPage& P) { P.PrintText(10, 50, 0, "c"); });
    EXPECT_EQ(Again[0], "/F0 12 Tf");
    D.Doc.AddPage();
    D.P().SetFont("Arial", {}, 10, 0, false);
    EXPECT_EQ(D.Lines([](TVLXPage& P) { P.PrintText(10, 10, 0, "a"); })[0], "/F1 10 Tf");
    D.P().SetFont("Times New Roman", {}, 10, 0, false);
    EXPECT_EQ(D.Lines([](TVLXPage& P) { P.PrintText(10, 10, 0, "a"); })[0], "/F2 10 Tf");
    D.Finish();
    VLX_REQUIRE_TOOL("pdffonts");
    const std::string Fonts = Out({"pdffonts", D.Pdf.string()});
    EXPECT_NE(Fonts.find("Helvetica"), std::string::npos) << Fonts;
    EXPECT_NE(Fonts.find("Times-Roman"), std::string::npos) << Fonts;
    const std::string Text = PdfToText(D.Pdf);
    EXPECT_NE(Text.find('c'), std::string::npos);
}

TEST(Text, EmbeddedAndEmulatedFonts)
{
    VLX_REQUIRE_TOOL("pdffonts");
    struct Case {
        const char* Name;
        bool Emulate;
        const char* Face;
        bool NotEmbedded;
        const char* Expect;  // regex over the pdffonts line of the font
    };
    const Case Cases[] = {
        {"emulated", true, "Arial", false, "Helvetica +TrueType +WinAnsi +no +no +no"},
        {"standard-embedded", false, "Arial", false, "[A-Z]{6}\\+Helvetica|Helvetica +TrueType +WinAnsi +yes"},
        {"other-embedded", true, "DejaVu Serif", false, "DejaVu Serif +TrueType +WinAnsi +yes"},
        {"not-embedded", true, "DejaVu Serif", true, "DejaVu Serif +TrueType +WinAnsi +no"},
    };
    for (const auto& C : Cases) {
        TextDoc D(std::string(C.Name) + ".pdf", 72, C.Emulate);
        if (C.NotEmbedded) {
            TStringList L;
            L.Add("DejaVu Serif");
            D.Doc.SetNotEmbeddedFonts(L);
        }
        D.P().SetFont(C.Face, {}, 12, 0, false);
        D.P().PrintText(50, 50, 0, "Embedded text 123");
        D.Finish();
        const std::string Fonts = Out({"pdffonts", D.Pdf.string()});
        EXPECT_TRUE(std::regex_search(Fonts, std::regex(C.Expect))) << C.Name << "\n" << Fonts;
        EXPECT_NE(PdfToText(D.Pdf).find("Embedded text 123"), std::string::npos) << C.Name;
    }
}

TEST(Text, UnicodeTextExtractsBack)
{
    VLX_REQUIRE_TOOL("pdffonts");
    TextDoc D("unicode.pdf");
    D.P().SetFont("DejaVu Sans", {fsUnderline}, 14, 0, false);
    const std::u16string Greek = u"Γρήγορη καφέ αλεπού";
    const std::u16string Cyrillic = u"Быстрая лиса 123";
    D.P().UnicodeTextOutStr(50, 50, 0, Greek);
    D.P().UnicodeTextOutStr(50, 100, 0, Cyrillic);
    D.P().UnicodeTextOutStr(50, 150, 0, u" ");
    const auto& F = D.P().CurrentFont();
    EXPECT_TRUE(F.IsUnicode);
    D.Finish();
    const std::string Text = PdfToText(D.Pdf);
    EXPECT_NE(Text.find(Utf16ToUtf8(Greek)), std::string::npos) << Text;
    EXPECT_NE(Text.find(Utf16ToUtf8(Cyrillic)), std::string::npos) << Text;
    const std::string Fonts = Out({"pdffonts", D.Pdf.string()});
    EXPECT_TRUE(std::regex_search(Fonts, std::regex("CID TrueType +Identity-H +yes +(yes|no) +yes"))) << Fonts;
}

TEST(Text, UnderlineAndStrikeOutBars)
{
    TextDoc D("bars.pdf");
    D.P().SetFont("Arial", {fsUnderline, fsStrikeOut}, 10, 0, false);
    const float H = static_cast<float>(D.P().TextHeight());
    const float W = D.P().TextWidth("Bar");
    const auto L = D.Lines([](TVLXPage& P) { P.PrintText(100, 100, 0, "Bar"); });
    ASSERT_EQ(L.size(), 15u);
    // The underline's edge 2 units below the baseline, 0.07 x size thick.
    EXPECT_EQ(L[5], "100 " + _FloatToStrR(842 - (100 + H + 2)) + " m");
    EXPECT_EQ(L[6], _FloatToStrR(100 + W) + " " + _FloatToStrR(842 - (100 + H + 2)) + " l");
    EXPECT_EQ(L[9], "f");
    EXPECT_EQ(L[10], "100 " + _FloatToStrR(842 - (100 + H - H / 3)) + " m");
    EXPECT_EQ(L[14], "f");
    D.Finish();
}

TEST(Text, VerticalFontShowsOneTextObjectPerUnit)
{
    TextDoc D("vertical.pdf");
    D.P().SetFont("DejaVu Sans", {}, 10, 0, true);
    const auto L = D.Lines([](TVLXPage& P) { P.UnicodeTextOutStr(100, 100, 45, u"AB\u30FC"); });
    int Bt = 0, Tf = 0;
    for (const auto& S : L) {
        Bt += S == "BT";
        Tf += S.ends_with(" Tf");
    }
    EXPECT_EQ(Bt, 3);
    EXPECT_EQ(Tf, 1);
    EXPECT_TRUE(D.P().CurrentFont().UnicodeTable.size() > '|' && D.P().CurrentFont().UnicodeTable['|'].CharCode);
    D.Finish();
}

TEST(Text, TextLandsWhereTheCoordinatesSay)
{
    VLX_REQUIRE_TOOL("pdftotext");
    for (int Resolution : {72, 144}) {
        TextDoc D("bbox-" + std::to_string(Resolution) + ".pdf", Resolution);
        const float S = Resolution / 72.0f;
        D.P().SetFont("Arial", {}, 20, 0, false);
        D.P().PrintText(100 * S, 200 * S, 0, "Placed");
        D.Finish();
        const std::string Box = Out({"pdftotext", "-bbox", D.Pdf.string(), "-"});
        std::smatch M;
        ASSERT_TRUE(std::regex_search(Box, M, std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>Placed")))
            << Box;
        EXPECT_NEAR(std::stod(M[1]), 100, 1.5) << Resolution;
        // The top of the text at y 200: poppler's box starts at the ascent line.
        EXPECT_NEAR(std::stod(M[2]), 200, 5) << Resolution;
    }
}
