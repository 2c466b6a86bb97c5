#include "CodePages.h"
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string_view>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

struct TextDoc {
    TVellix Doc {nullptr};
    std::filesystem::path Pdf;
    explicit TextDoc(const std::string& Name, int Resolution = 72, bool Emulate = true,
                     TVLXCompressionMethod Compression = cmNone)
    {
        Pdf = TempFile(Name);
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(Compression);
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
        EXPECT_NEAR(ParseNumber(M[1]), 100, 1.5) << Resolution;
        // The top of the text at y 200: poppler's box starts at the ascent line.
        EXPECT_NEAR(ParseNumber(M[2]), 200, 5) << Resolution;
    }
}

// Embedded subset fonts as outside renderers see them.
TEST(Text, EmbeddedFontsRenderAndStaySmall)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("gs");
    TextDoc D("small.pdf", 72, false, cmFlateDecode);
    D.P().SetFont("DejaVu Sans", {}, 24, 0, false);
    D.P().PrintText(50, 50, 0, "Subset TrueType 0123");
    D.P().UnicodeTextOutStr(50, 120, 0, u"Γρήγορη καφέ — Быстрая лиса");
    D.P().SetFont("Arial", {fsBold}, 24, 0, false);  // the standard face, embedded as well
    D.P().PrintText(50, 190, 0, "Bold sans");
    D.Finish();
    EXPECT_LT(std::filesystem::file_size(D.Pdf), 40u * 1024u);
    const std::string Fonts = Out({"pdffonts", D.Pdf.string()});
    for (const char* Line : {"DejaVu Sans +TrueType +WinAnsi +yes", "DejaVu Sans +CID TrueType +Identity-H +yes",
                             "Helvetica-Bold +TrueType +WinAnsi +yes"})
        EXPECT_TRUE(std::regex_search(Fonts, std::regex(Line))) << Line << "\n" << Fonts;
    const auto Gs = RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", D.Pdf.string()});
    EXPECT_EQ(Gs.ExitCode, 0) << Gs.Out;
    EXPECT_EQ(Gs.Out, "");
    // Ink inside each line's box and none between the lines.
    const GrayImage I = RenderGray(D.Pdf, 1, 72);
    auto InkIn = [&](int X0, int Y0, int X1, int Y1) {
        int N = 0;
        for (int Y = Y0; Y < Y1; ++Y)
            for (int X = X0; X < X1; ++X)
                N += I.At(X, Y) < 128;
        return N;
    };
    EXPECT_GT(InkIn(50, 50, 300, 80), 200);
    EXPECT_GT(InkIn(50, 120, 300, 150), 200);
    EXPECT_GT(InkIn(50, 190, 200, 220), 200);
    EXPECT_EQ(InkIn(50, 85, 300, 115), 0);
}

// Which fonts carry a program, by face, emulation, the list of fonts not to embed, character set
// and kind of text, read from the written dictionaries.
TEST(Fonts, EmbeddingDecisionTable)
{
    for (int Bits = 0; Bits < 32; ++Bits) {
        const bool Standard = Bits & 1, Emulate = Bits & 2, Listed = Bits & 4, Charset = Bits & 8, Unicode = Bits & 16;
        TVellix Doc(nullptr);
        TMemoryStream M;
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(cmNone);
        Doc.SetOutputStream(&M);
        Doc.SetStandardFontEmulation(Emulate);
        const std::string Face = Standard ? "Arial" : "DejaVu Serif";
        const std::string Base = Standard ? "Helvetica" : "DejaVu Serif";
        if (Listed) {
            TStringList L;
            L.Add(Base);
            Doc.SetNotEmbeddedFonts(L);
        }
        Doc.BeginDoc();
        Doc.CurrentPage()->SetFont(Face, {}, 12, Charset ? 204 : 0, false);
        if (Unicode)
            Doc.CurrentPage()->UnicodeTextOutStr(20, 20, 0, u"Abc");
        else
            Doc.CurrentPage()->PrintText(20, 20, 0, "Abc");
        Doc.EndDoc();
        const std::string Pdf = M.DataString();
        const bool Emulated = Standard && Emulate && !Unicode && !Charset;
        const bool Embedded = Unicode || (!Emulated && (!Listed || Charset));
        const std::string Case = "standard=" + std::to_string(Standard) + " emulate=" + std::to_string(Emulate) +
                                 " listed=" + std::to_string(Listed) + " charset=" + std::to_string(Charset) +
                                 " unicode=" + std::to_string(Unicode);
        EXPECT_EQ(Pdf.find("/FontFile2 ") != std::string::npos, Embedded) << Case;
        EXPECT_NE(Pdf.find(Emulated ? "/Flags 32 " : "/Flags 4 "), std::string::npos) << Case;
        EXPECT_NE(Pdf.find(Unicode ? "/Subtype /Type0 " : "/Subtype /TrueType "), std::string::npos) << Case;
        EXPECT_NE(Pdf.find("/BaseFont /" + std::string(Standard ? "Helvetica" : "DejaVu#20Serif") + " "), std::string::npos)
            << Case;
        ExpectQpdfCleanBytes(Pdf, "decision.pdf");
    }
}

#include <ft2build.h>
#include FT_FREETYPE_H

// The widths written for single-byte text are the face's own advances, as FreeType reads them.
TEST(Fonts, WidthsAgreeWithFreeType)
{
    TVellix Doc(nullptr);
    TMemoryStream M;
    Doc.SetAutoLaunch(false);
    Doc.SetCompression(cmNone);
    Doc.SetOutputStream(&M);
    Doc.BeginDoc();
    TVLXPage& P = *Doc.CurrentPage();
    P.SetFont("DejaVu Sans", {}, 10, 0, false);
    const std::string File = TFontHandle(u"DejaVu Sans", {}, -1000, 0).FileName();
    std::string All;
    for (int C = 32; C < 256; ++C)
        if (C != 0x81 && C != 0x8D && C != 0x8F && C != 0x90 && C != 0x9D)  // not in Windows-1252
            All += static_cast<char>(C);
    P.PrintText(10, 10, 0, All);
    const float Measured = P.TextWidth(All);
    Doc.EndDoc();
    const std::string Pdf = M.DataString();
    const auto At = Pdf.find("/Widths [");
    ASSERT_NE(At, std::string::npos);
    std::vector<int> Widths;
    std::size_t Pos = At + 9;
    while (Pdf[Pos] != ']') {
        if (Pdf[Pos] >= '0' && Pdf[Pos] <= '9') {
            std::size_t End = Pos;
            while (Pdf[End] >= '0' && Pdf[End] <= '9')
                ++End;
            Widths.push_back(std::stoi(Pdf.substr(Pos, End - Pos)));
            Pos = End;
        } else {
            ++Pos;
        }
    }
    ASSERT_EQ(Widths.size(), 224u);

    FT_Library Lib;
    ASSERT_EQ(FT_Init_FreeType(&Lib), 0);
    FT_Face Face;
    ASSERT_EQ(FT_New_Face(Lib, File.c_str(), 0, &Face), 0);
    const std::u16string Uni = MultiByteToWide(1252, All);
    double Sum = 0;
    for (std::size_t I = 0; I < All.size(); ++I) {
        const int Code = static_cast<unsigned char>(All[I]);
        ASSERT_EQ(FT_Load_Char(Face, Uni[I], FT_LOAD_NO_SCALE), 0);
        const long Expected = std::lround(Face->glyph->advance.x * 1000.0 / Face->units_per_EM);
        // Bytes that the text call shows as a blank or a hyphen are not marked, so they have no width.
        const bool Replaced = Code == 0x7F || Code == 0x98 || Code == 0xA0 || Code == 0xAD;
        EXPECT_NEAR(Widths[static_cast<std::size_t>(Code - 32)], Replaced ? 0 : Expected, 1) << "code " << Code;
        Sum += Expected * 10 / 1000.0;
    }
    EXPECT_NEAR(Measured, Sum, All.size() * 0.01);
    FT_Done_Face(Face);
    FT_Done_FreeType(Lib);
}

// Text turned by 90 degrees runs up the page from its point, with the underline beside the
// baseline, as an outside renderer draws it.
TEST(Text, RenderedTurnedTextAndUnderline)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    TextDoc D("turned.pdf");
    D.P().SetFont("Arial", {fsUnderline}, 40, 0, false);
    const float H = static_cast<float>(D.P().TextHeight());
    D.P().PrintText(200, 500, 90, "MMMM");
    const float W = D.P().TextWidth("MMMM");
    D.Finish();
    const GrayImage I = RenderGray(D.Pdf, 1, 72);
    auto Ink = [&](int X0, int Y0, int X1, int Y1) {
        int N = 0;
        for (int Y = Y0; Y < Y1; ++Y)
            for (int X = X0; X < X1; ++X)
                N += I.At(X, Y) < 128;
        return N;
    };
    const int Base = static_cast<int>(200 + H);  // the baseline, as a column
    const int Top = static_cast<int>(500 - W);
    EXPECT_GT(Ink(Base - 28, Top + 5, Base - 2, 495), (28 * (495 - Top)) / 6);  // the glyphs
    // The underline: 2 units beyond the baseline, 0.07 x 40 thick, along the whole text.
    EXPECT_GT(Ink(Base + 2, Top + 2, Base + 4, 498), 2 * (496 - Top) * 9 / 10);
    EXPECT_EQ(Ink(Base + 6, Top - 20, Base + 40, 520), 0);
    EXPECT_EQ(Ink(150, 505, 300, 600), 0);  // nothing below the starting point
}

TEST(Text, SpecialBytesExtractBack)
{
    VLX_REQUIRE_TOOL("pdftotext");
    VLX_REQUIRE_TOOL("mutool");
    TextDoc D("special.pdf");
    D.P().SetFont("Times New Roman", {}, 12, 0, false);
    D.P().PrintText(50, 50, 0, "(a) \\ soft\xADhyphen no\xA0" "break caf\xE9");
    D.P().SetFont("DejaVu Sans", {}, 12, 0, false);
    D.P().UnicodeTextOutStr(50, 80, 0, u"Žluťoučký kůň");
    D.Finish();
    const std::string Poppler = PdfToText(D.Pdf);
    const std::string Mu = Out({"mutool", "draw", "-F", "txt", "-o", "-", D.Pdf.string()});
    for (const std::string& T : {Poppler, Mu}) {
        EXPECT_NE(T.find("(a) \\ soft-hyphen no break café"), std::string::npos) << T;
        EXPECT_NE(T.find("Žluťoučký kůň"), std::string::npos) << T;
    }
}

// Vertical text of no units writes no text object and must not store the font under a name it
// never chose: the resource of the text before it keeps its own face.
TEST(Text, EmptyVerticalTextLeavesOtherFontsAlone)
{
    TextDoc D("empty-vertical.pdf");
    D.P().SetFont("Arial", {}, 12, 0, false);
    D.P().PrintText(20, 20, 0, "Hello");
    D.P().SetFont("DejaVu Sans", {}, 12, 0, true);
    D.P().UnicodeTextOutStr(20, 60, 0, u"");
    D.Finish();
    const std::string Pdf = ReadFile(D.Pdf);
    EXPECT_EQ(Pdf.find("/BaseFont /DejaVu"), std::string::npos) << Pdf;
    EXPECT_NE(PdfToText(D.Pdf).find("Hello"), std::string::npos);
}

namespace {

// The characters mutool places on the first page, with the x of each.
std::vector<std::pair<std::string, double>> PlacedChars(const std::filesystem::path& Pdf)
{
    const std::string Xml = Out({"mutool", "draw", "-F", "stext", "-o", "-", Pdf.string(), "1"});
    std::vector<std::pair<std::string, double>> R;
    const std::regex Char("<char [^>]* x=\"([-0-9.]+)\" [^>]*c=\"([^\"]*)\"");
    for (auto It = std::sregex_iterator(Xml.begin(), Xml.end(), Char); It != std::sregex_iterator(); ++It)
        R.emplace_back((*It)[2], ParseNumber((*It)[1]));
    return R;
}

}  // namespace

// Every character comes back out as itself, in every face: glyphs that several characters show,
// characters the face lacks and characters beyond U+FFFF.
TEST(Text, EveryCharacterExtractsAsWritten)
{
    VLX_REQUIRE_TOOL("pdftotext");
    VLX_REQUIRE_TOOL("mutool");
    const char* Faces[] = {"DejaVu Sans", "Liberation Sans", "WenQuanYi Zen Hei", "OpenSymbol"};
    const std::u16string Texts[] = {
        u"a;b\u037Ec \u00B7\u2219 \u03A9\u2126 K\u212A",  // one glyph for several characters
        u"x\u4E2D \u2603 \u2318 \uE000y",                   // characters a face may lack
        u"m\U0001D538\U0001D400 \U0001F600n",              // beyond U+FFFF
        u"\u4E2D\u6587 \u0416 \u00E9",
    };
    for (const char* Face : Faces) {
        TextDoc D("extract.pdf", 72, true, cmFlateDecode);
        D.P().SetFont(Face, {}, 12, 0, false);
        ASSERT_EQ(D.P().CurrentFont().OldName, Face) << "face not installed: " << Face;
        float Y = 50;
        for (const auto& T : Texts) {
            D.P().UnicodeTextOutStr(50, Y, 0, T);
            Y += 30;
        }
        // A second page shows the same characters in the other order.
        D.Doc.AddPage();
        D.P().SetFont(Face, {}, 12, 0, false);
        Y = 50;
        for (auto It = std::rbegin(Texts); It != std::rend(Texts); ++It, Y += 30)
            D.P().UnicodeTextOutStr(50, Y, 0, *It);
        // A third shows them piece by piece, each piece in this face and then in another one,
        // so that each font is taken up again with the codes it has given out.
        D.Doc.AddPage();
        Y = 50;
        for (const auto& T : Texts)
            for (const char* Other : {Face, "DejaVu Serif"})
                for (std::size_t At = 0; At < T.size(); At += 3, Y += 12) {
                    D.P().SetFont(Other, {}, 10, 0, false);
                    const std::size_t N = At + 3 < T.size() && SurrogatePairAt(T.data(), T.size(), At + 2) ? 4 : 3;
                    D.P().UnicodeTextOutStr(50, Y, 0, T.substr(At, N));
                    At += N - 3;
                }
        D.Finish();
        const std::string Poppler = PdfToText(D.Pdf);
        const std::string Mu = Out({"mutool", "draw", "-F", "txt", "-o", "-", D.Pdf.string()});
        for (const auto& T : Texts) {
            EXPECT_NE(Poppler.find(Utf16ToUtf8(T)), std::string::npos) << Face << "\n" << Poppler;
            EXPECT_NE(Mu.find(Utf16ToUtf8(T)), std::string::npos) << Face << "\n" << Mu;
        }
        // The third page's pieces, joined in the order shown, give each text twice (blanks
        // at the ends of the pieces are not kept apart).
        std::string Pieces, Twice;
        const auto Third = RunTool({"pdftotext", "-f", "3", "-l", "3", "-raw", D.Pdf.string(), "-"});
        for (char Ch : Third.Out)
            if (Ch != '\n' && Ch != ' ')
                Pieces += Ch;
        for (const auto& T : Texts)
            Twice += Utf16ToUtf8(T) + Utf16ToUtf8(T);
        std::erase(Twice, ' ');
        EXPECT_EQ(Pieces.substr(0, Twice.size()), Twice) << Face << "\n" << Third.Out;
    }
}

// A character the face lacks is drawn as the missing glyph with that glyph's advance, so it
// does not overlap the next one.
TEST(Text, MissingCharactersTakeTheMissingGlyphsAdvance)
{
    VLX_REQUIRE_TOOL("mutool");
    TextDoc D("missing.pdf");
    D.P().SetFont("Liberation Sans", {}, 20, 0, false);
    D.P().UnicodeTextOutStr(50, 50, 0, u"x\u4E2D\u2603y");
    D.Finish();
    const auto Chars = PlacedChars(D.Pdf);
    ASSERT_EQ(Chars.size(), 4u);
    // Liberation Sans' missing glyph advances 748/2048 em.
    EXPECT_NEAR(Chars[2].second - Chars[1].second, 20 * 0.365, 0.05);
    EXPECT_NEAR(Chars[3].second - Chars[2].second, 20 * 0.365, 0.05);
}

// A character beyond U+FFFF that the face has is drawn with its own glyph and advance.
TEST(Text, CharactersBeyondTheBmpAreShown)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("mutool");
    auto Render = [](const std::u16string& Text, const std::string& Name) {
        TextDoc D(Name);
        D.P().SetFont("DejaVu Sans", {}, 60, 0, false);
        D.P().UnicodeTextOutStr(50, 50, 0, Text);
        D.Finish();
        return std::make_pair(RenderGray(D.Pdf, 1, 72), PlacedChars(D.Pdf));
    };
    const auto [Astral, AstralChars] = Render(u"\U0001D538|", "astral.pdf");
    const auto [Box, BoxChars] = Render(u"\uE000|", "box.pdf");
    ASSERT_EQ(AstralChars.size(), 2u);
    EXPECT_EQ(AstralChars[0].first, "&#x1d538;");
    // DejaVu Sans' double-struck A advances 1517/2048 em, its missing glyph 1229/2048.
    EXPECT_NEAR(AstralChars[1].second - AstralChars[0].second, 60 * 0.740, 0.1);
    EXPECT_NE(Astral.Pixels, Box.Pixels);
}

// Only faces with glyph outlines count as TrueType: a colour bitmap face and a CFF face are
// replaced by the fallback face, whose text is then written and extracted as any other.
TEST(Fonts, FacesWithoutOutlinesAreReplaced)
{
    VLX_REQUIRE_TOOL("pdftotext");
    for (const char* Face : {"Noto Color Emoji", "Nimbus Sans"}) {
        const auto Families = EnumFontFamilies(Utf8ToUtf16(Face));
        if (Families.empty()) {
            if (InCI())
                FAIL() << "face not installed: " << Face;
            continue;
        }
        EXPECT_EQ(Families.front().FontType, 0u) << Face;
        TextDoc D("no-outlines.pdf");
        D.P().SetFont(Face, {}, 12, 0, false);
        EXPECT_EQ(D.P().CurrentFont().OldName, "Arial Unicode MS") << Face;
        EXPECT_EQ(D.P().CurrentFont().FontCharset, 1) << Face;
        D.P().PrintText(50, 50, 0, "Plain text");
        D.P().UnicodeTextOutStr(50, 80, 0, u"Unicode text \U0001F600");
        D.Finish();
        const std::string Text = PdfToText(D.Pdf);
        EXPECT_NE(Text.find("Plain text"), std::string::npos) << Face << Text;
        EXPECT_NE(Text.find("Unicode text \xF0\x9F\x98\x80"), std::string::npos) << Face << Text;
    }
}

// A face that installs but yields no font program (its post table is missing) raises its
// error when its page is written; every other font of the page is written all the same, and
// the document goes on with a current page. The face is installed through a fontconfig file
// of its own, read by this test run again as a child process.
TEST(Fonts, FontThatCannotBeWrittenLosesNoOtherText)
{
    VLX_REQUIRE_TOOL("pdftotext");
    VLX_REQUIRE_TOOL("pdffonts");
    if (!std::getenv("VLX_DAMAGED_FACE_RUN")) {
        const auto Conf = TempFile("damaged-fonts.conf");
        WriteFile(Conf, "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                        "  <dir>/usr/share/fonts/truetype/liberation</dir>\n"
                        "  <dir>/usr/share/fonts/truetype/liberation2</dir>\n"
                        "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                        "  <dir>" + FixturePath("fonts").string() + "</dir>\n"
                        "  <cachedir>" + TempFile("damaged-fonts-cache").string() + "</cachedir>\n"
                        "</fontconfig>\n");
        const auto Run = RunTool({"env", "FONTCONFIG_FILE=" + Conf.string(), "VLX_DAMAGED_FACE_RUN=1",
                                  std::filesystem::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=Fonts.FontThatCannotBeWrittenLosesNoOtherText"});
        EXPECT_EQ(Run.ExitCode, 0) << Run.Out;
        EXPECT_NE(Run.Out.find("[  PASSED  ] 1 test"), std::string::npos) << Run.Out;
        return;
    }
    // The error comes from the call that closes the page: a new page, EndDoc, or the EndDoc that
    // follows a write that failed (the error waits for the write that succeeds).
    enum { kAddPage, kEndDoc, kEndDocRetried };
    for (const int Closer : {kAddPage, kEndDoc, kEndDocRetried}) {
        TextDoc D("damaged-face.pdf");
        TVLXPage* P = &D.P();
        P->SetFont("Arial", {}, 12, 0, false);
        P->PrintText(50, 50, 0, "Before");
        P->SetFont("Vellix Damaged", {}, 12, 0, false);
        ASSERT_EQ(P->CurrentFont().OldName, "Vellix Damaged") << "fixture face not installed";
        P->PrintText(50, 80, 0, "DAMAGED");
        P->SetFont("DejaVu Sans", {}, 12, 0, false);
        P->PrintText(50, 110, 0, "After");
        P->UnicodeTextOutStr(50, 140, 0, u"Unicode after");
        const bool AtEnd = Closer != kAddPage;
        if (Closer == kEndDocRetried) {
            D.Doc.SetFileName(u"/nonexistent-folder/damaged-face.pdf");
            EXPECT_THROW(D.Doc.EndDoc(), Exception);
            D.Doc.SetFileName(D.Pdf.u16string());
        }
        if (AtEnd) {
            // The file is written, complete, before the error is raised.
            EXPECT_EQ(ExpectMessage([&] { D.Doc.EndDoc(); }), "Cannot load POST table");
            ExpectQpdfClean(D.Pdf);
        } else {
            EXPECT_EQ(ExpectMessage([&] { D.Doc.AddPage(); }), "Cannot load POST table");
            ASSERT_NE(D.Doc.CurrentPage(), nullptr);
            EXPECT_EQ(D.Doc.CurrentPageNumber(), 1);
            EXPECT_EQ(D.Doc.PagesCount(), 2);
            // The new page is set up as every new page is.
            EXPECT_EQ(D.P().Size(), psA4);
            EXPECT_EQ(D.P().CurrentFont().OldName, "Arial");
            EXPECT_EQ(D.P().CurrentFont().Size, 10);
            D.P().PrintText(50, 50, 0, "Page two");
            D.Finish();
        }
        const auto Text = RunTool({"pdftotext", "-layout", D.Pdf.string(), "-"});
        EXPECT_EQ(Text.Out.find("Error"), std::string::npos) << Text.Out;
        for (const char* T : {"Before", "DAMAGED", "After", "Unicode after"})
            EXPECT_NE(Text.Out.find(T), std::string::npos) << T << "\n" << Text.Out;
        if (!AtEnd) {
            EXPECT_NE(Text.Out.find("Page two"), std::string::npos) << Text.Out;
        }
        const std::string Fonts = Out({"pdffonts", "-f", "1", "-l", "1", D.Pdf.string()});
        for (const char* Line : {"Helvetica +TrueType", "Vellix Damaged +TrueType +WinAnsi +no",
                                 "DejaVu Sans +TrueType +WinAnsi +yes", "DejaVu Sans +CID TrueType +Identity-H +yes"})
            EXPECT_TRUE(std::regex_search(Fonts, std::regex(Line))) << Line << "\n" << Fonts;
    }
}

// Single-byte text in the code page of its character set extracts as the characters it shows.
TEST(Text, SingleByteTextOfEveryCodePageExtractsBack)
{
    VLX_REQUIRE_TOOL("pdftotext");
    VLX_REQUIRE_TOOL("mutool");
    const struct {
        std::uint8_t Charset;
        std::u16string Text;
    } Cases[] = {
        {204, u"Привет мир Ёё №"},
        {161, u"Γειά σου κόσμε ΆΩ"},
        {238, u"Příliš žluťoučký kůň Őő"},
        {162, u"Işık ğüşöç İ"},
        {186, u"Ąžuolas ėjo ųįš"},
        {0, u"Caf\u00E9 \u20AC \u201Cquoted\u201D"},
    };
    for (const char* Face : {"DejaVu Sans", "Arial", "WenQuanYi Zen Hei", "OpenSymbol"}) {
        TextDoc D("codepages.pdf");
        float Y = 50;
        for (const auto& C : Cases) {
            D.P().SetFont(Face, {}, 12, C.Charset, false);
            const std::string Bytes = WideToMultiByte(TTrueTypeTables::GetCodepage(C.Charset), C.Text);
            ASSERT_EQ(Bytes.find('?'), std::string::npos) << int(C.Charset);
            D.P().PrintText(50, Y, 0, Bytes);
            Y += 30;
        }
        D.Finish();
        const std::string Poppler = PdfToText(D.Pdf);
        // The CJK face lacks Latin Extended: its boxes must not overhang the next character,
        // or mupdf breaks the line there.
        const std::string Mu = Out({"mutool", "draw", "-F", "txt", "-o", "-", D.Pdf.string()});
        for (const auto& C : Cases) {
            EXPECT_NE(Poppler.find(Utf16ToUtf8(C.Text)), std::string::npos) << Face << " " << int(C.Charset) << "\n" << Poppler;
            EXPECT_NE(Mu.find(Utf16ToUtf8(C.Text)), std::string::npos) << Face << " " << int(C.Charset) << "\n" << Mu;
        }
    }
}

namespace {

// The entries of each ToUnicode map of the file, code to UTF-16 as hexadecimal digits. Each
// block must hold at most 100 entries, as many as it says, with codes as long as the code space.
std::vector<std::map<std::string, std::string>> ToUnicodeMaps(const std::filesystem::path& Pdf)
{
    static const std::regex Ref(R"(/ToUnicode (\d+) 0 R)");
    static const std::regex Space(R"(1 begincodespacerange\s*<([0-9A-F]+)>\s*<([0-9A-F]+)>\s*endcodespacerange)");
    static const std::regex Block(R"((\d+) beginbfchar([\s\S]*?)endbfchar)");
    static const std::regex Entry(R"(<([0-9A-F]+)>\s*<([0-9A-F]+)>)");
    std::vector<std::map<std::string, std::string>> Maps;
    const std::string Raw = ReadFile(Pdf);
    for (auto R = std::sregex_iterator(Raw.begin(), Raw.end(), Ref); R != std::sregex_iterator(); ++R) {
        const std::string Map = QpdfStreamData(Pdf, std::stoi((*R)[1]));
        std::smatch S;
        EXPECT_TRUE(std::regex_search(Map, S, Space)) << Map;
        const std::size_t CodeLength = S[1].length();
        EXPECT_EQ(S[2].length(), CodeLength) << Map;
        auto& Entries = Maps.emplace_back();
        for (auto B = std::sregex_iterator(Map.begin(), Map.end(), Block); B != std::sregex_iterator(); ++B) {
            const std::string Body = (*B)[2];
            std::size_t N = 0;
            for (auto E = std::sregex_iterator(Body.begin(), Body.end(), Entry); E != std::sregex_iterator(); ++E, ++N) {
                EXPECT_EQ((*E)[1].length(), CodeLength) << (*E)[0];
                EXPECT_EQ((*E)[2].length() % 4, 0u) << (*E)[0];
                EXPECT_TRUE(Entries.emplace((*E)[1], (*E)[2]).second) << "code mapped twice: " << (*E)[0];
            }
            EXPECT_EQ(std::stoul((*B)[1]), N) << Body;
            EXPECT_LE(N, 100u);
        }
    }
    return Maps;
}

// The hexadecimal digits of UTF-16 code units, as a ToUnicode map writes them.
std::string HexUnits(std::u16string_view U)
{
    std::string R;
    for (char16_t Unit : U) {
        char Buf[5];
        std::snprintf(Buf, sizeof Buf, "%04X", unsigned {Unit});
        R += Buf;
    }
    return R;
}

}  // namespace

// A font of more than 100 characters, a composite one or a single-byte one in a code page of
// its own, has a map that every reader takes whole.
TEST(Text, FontsOfManyCharactersExtractBack)
{
    VLX_REQUIRE_TOOL("pdftotext");
    VLX_REQUIRE_TOOL("mutool");
    VLX_REQUIRE_TOOL("gs");
    auto Run = [](char16_t From, char16_t To, char16_t Skip = 0) {
        std::u16string S;
        for (char16_t C = From; C <= To; ++C)
            if (C != Skip)
                S += C;
        return S;
    };
    const struct {
        const char* Name;
        bool Unicode;
        std::vector<std::u16string> Lines;
    } Cases[] = {
        {"composite", true,
         {Run(u'А', u'Я'), Run(u'а', u'я'), Run(u'Α', u'Ω', u'\u03A2'), Run(u'α', u'ω'), u"\U0001D538\U0001D539 ЁёЂђ"}},
        {"cp1251", false,
         {Run(u'А', u'Я'), Run(u'а', u'я'), u"ЂЃѓЉЊЌЋЏђљњќћџЎўЈҐЁЄЇІіґёєјЅѕї", Run(u'A', u'Z'),
          Run(u'a', u'z') + Run(u'0', u'9')}},
    };
    for (const auto& C : Cases) {
        TextDoc D(std::string("many-") + C.Name + ".pdf");
        D.P().SetFont("DejaVu Sans", {}, 10, C.Unicode ? 0 : 204, false);
        float Y = 50;
        for (const auto& L : C.Lines) {
            if (C.Unicode)
                D.P().UnicodeTextOutStr(30, Y, 0, L);
            else
                D.P().PrintText(30, Y, 0, WideToMultiByte(TTrueTypeTables::GetCodepage(204), L));
            Y += 20;
        }
        D.Finish();
        const auto Maps = ToUnicodeMaps(D.Pdf);
        ASSERT_EQ(Maps.size(), 1u) << C.Name;
        std::set<std::string> Mapped;
        for (const auto& [Code, Char] : Maps[0])
            Mapped.insert(Char);
        std::set<std::string> Written;
        for (const std::u16string_view L : C.Lines)
            for (std::size_t K = 0; K < L.size(); ++K) {
                const std::size_t N = SurrogatePairAt(L.data(), L.size(), K) ? 2 : 1;
                const std::string Hex = HexUnits(L.substr(K, N));
                if (L[K] != u' ') {
                    Written.insert(Hex);
                    EXPECT_TRUE(Mapped.count(Hex)) << C.Name << " " << Hex;
                }
                K += N - 1;
            }
        EXPECT_GT(Written.size(), 100u) << C.Name;
        const std::string Texts[] = {PdfToText(D.Pdf), Out({"mutool", "draw", "-F", "txt", "-o", "-", D.Pdf.string()}),
                                     Out({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-o", "-", D.Pdf.string()})};
        for (const std::string& T : Texts)
            for (const auto& L : C.Lines) {
                // Ghostscript's txtwrite misreads a destination of two UTF-16 units.
                if (&T == &Texts[2] && std::any_of(L.begin(), L.end(), [](char16_t U) { return U >= 0xD800 && U <= 0xDFFF; }))
                    continue;
                EXPECT_NE(T.find(Utf16ToUtf8(L)), std::string::npos) << C.Name << " " << Utf16ToUtf8(L) << "\n" << T;
            }
    }
}

// Once the codes up to 0xFFFF are given out, characters share the code of their glyph: the map
// tells the characters of codes that are still their own and leaves the shared ones out.
TEST(Text, CodesSharedOnceCodesRunOutAreLeftUnmapped)
{
    TextDoc D("out-of-codes.pdf");
    D.P().SetFont("Liberation Sans", {}, 12, 0, false);
    // Two codes are left: for U+4E2D and U+2603, which the face lacks. The other characters it
    // lacks then share glyph 0's code, and U+037E the code of the semicolon, whose glyph it shows.
    D.P().CurrentFont().ExtraCodes = 0xFFFF - 1 - D.Doc.SourceFont(u"Liberation Sans", {}).GlyphCount();
    D.P().UnicodeTextOutStr(50, 50, 0, u"x\u4E2D\u2603\u6587\uE000\U0001D538;\u037Ey");
    D.Finish();
    const auto Maps = ToUnicodeMaps(D.Pdf);
    ASSERT_EQ(Maps.size(), 1u);
    std::map<std::string, std::string> Chars;
    for (const auto& [Code, Char] : Maps[0])
        Chars.emplace(Char, Code);
    EXPECT_EQ(Chars["4E2D"], "FFFE");
    EXPECT_EQ(Chars["2603"], "FFFF");
    EXPECT_FALSE(Maps[0].count("0000"));
    for (const char* Shared : {"6587", "E000", "D835DD38", "003B", "037E"})
        EXPECT_FALSE(Chars.count(Shared)) << Shared;
    EXPECT_TRUE(Chars.count("0078") && Chars.count("0079"));
}
