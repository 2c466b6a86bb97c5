// What the document keeps of the faces it has read must answer for the face, style and glyphs
// asked, never for the last ones read.
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// Dark pixels inside the box (points, from the top-left) of a page rendered at 72 dpi.
int DarkPixels(const GrayImage& G, int X0, int Y0, int X1, int Y1)
{
    int N = 0;
    for (int Y = Y0; Y < Y1 && Y < G.Height; ++Y)
        for (int X = X0; X < X1 && X < G.Width; ++X)
            N += G.At(X, Y) < 128;
    return N;
}

}  // namespace

TEST(FontCache, MetricsFollowFaceAndStyle)
{
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(TempFile("cache-metrics.pdf").u16string());
    Doc.BeginDoc();
    TVLXPage& P = *Doc.CurrentPage();
    P.SetFont("Arial", {}, 20);
    const float Regular = P.TextWidth("rtf");
    P.SetFont("Arial", {fsBold}, 20);
    const float Bold = P.TextWidth("rtf");
    P.SetFont("Courier New", {}, 20);
    const float Mono = P.TextWidth("rtf");
    P.SetFont("Arial", {}, 20);
    EXPECT_EQ(P.TextWidth("rtf"), Regular);
    EXPECT_NE(Bold, Regular);
    EXPECT_NE(Mono, Regular);
    // A later page opens with metrics of the document's faces, and they are the same.
    Doc.AddPage();
    Doc.CurrentPage()->SetFont("Arial", {fsBold}, 20);
    EXPECT_EQ(Doc.CurrentPage()->TextWidth("rtf"), Bold);
    Doc.EndDoc();
}

TEST(FontCache, EachPageEmbedsTheGlyphsItShows)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("pdftotext");
    const auto Pdf = TempFile("cache-glyphs.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        // Pages 1 and 2 show the same glyphs; page 3 others of the same face, and the bold face.
        const std::u16string Texts[] = {u"Жж", u"Жж", u"Ωλ"};
        for (int I = 0; I < 3; ++I) {
            if (I > 0)
                Doc.AddPage();
            TVLXPage& P = *Doc.CurrentPage();
            P.SetFont("DejaVu Sans", {}, 60);
            P.UnicodeTextOutStr(50, 50, 0, Texts[I]);
            P.SetFont("DejaVu Sans", {fsBold}, 60);
            P.UnicodeTextOutStr(50, 250, 0, I == 2 ? u"Ψψ" : u"Дд");
        }
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    const std::string Expect[][2] = {{"Жж", "Дд"}, {"Жж", "Дд"}, {"Ωλ", "Ψψ"}};
    for (int Page = 1; Page <= 3; ++Page) {
        const std::string Text = RunTool({"pdftotext", "-f", std::to_string(Page), "-l", std::to_string(Page),
                                          Pdf.string(), "-"})
                                     .Out;
        for (const std::string& E : Expect[Page - 1])
            EXPECT_NE(Text.find(E), std::string::npos) << "page " << Page << ": " << Text;
        // The glyphs have their outlines: a program with only other glyphs draws nothing.
        const GrayImage G = RenderGray(Pdf, Page, 72);
        EXPECT_GT(DarkPixels(G, 50, 50, 250, 130), 200) << "page " << Page;
        EXPECT_GT(DarkPixels(G, 50, 250, 250, 330), 200) << "page " << Page;
    }
}

TEST(FontCache, GlyphsAddedCallByCallAllReachTheStoredFont)
{
    VLX_REQUIRE_TOOL("pdftotext");
    const auto Pdf = TempFile("cache-calls.pdf");
    // Each line brings new glyphs and repeats earlier ones; a line in between is single-byte text.
    const std::u16string Lines[] = {u"αβ", u"αβγ", u"δ αβγ", u"Жαδ", u"ЖЖЖ", u"Ω", u"ЩщΩα"};
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        TVLXPage& P = *Doc.CurrentPage();
        P.SetFont("DejaVu Sans", {}, 14);
        float Y = 40;
        for (const auto& L : Lines) {
            P.UnicodeTextOutStr(50, Y, 0, L);
            Y += 30;
            if (L == u"Жαδ") {
                P.PrintText(50, Y, 0, "plain line");
                Y += 30;
            }
        }
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    const std::string Text = PdfToText(Pdf);
    for (const auto& L : Lines)
        EXPECT_NE(Text.find(Utf16ToUtf8(L)), std::string::npos) << Utf16ToUtf8(L) << "\n" << Text;
    EXPECT_NE(Text.find("plain line"), std::string::npos) << Text;
}
