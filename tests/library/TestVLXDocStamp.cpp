// Drawing on pages of other producers' files, on pages that share objects and on pages that
// become current again: what was there renders as before, what is drawn lands where it was asked.
#include "VLXDoc.h"

#include <gtest/gtest.h>


#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

#include "PdfFixtures.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;
namespace fs = std::filesystem;

namespace {

constexpr int kDpi = 72;

// A three-page file from Ghostscript: text and a grey bar on each page.
fs::path GhostscriptPdf()
{
    const fs::path Ps = TempFile("stamp.ps");
    WriteFile(Ps, "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 24 scalefont setfont\n"
                  "72 700 moveto (First page text) show 0.5 setgray 300 300 200 40 rectfill showpage\n"
                  "72 700 moveto (Second page text) show 0.5 setgray 300 300 200 40 rectfill showpage\n"
                  "72 700 moveto (Third page text) show 0.5 setgray 300 300 200 40 rectfill showpage\n");
    const fs::path Pdf = TempFile("stamp-gs.pdf");
    EXPECT_EQ(RunTool({"ps2pdf", Ps.string(), Pdf.string()}).ExitCode, 0);
    return Pdf;
}

fs::path Rewrite(const std::string& Name, std::vector<std::string> Argv)
{
    const fs::path Out = TempFile(Name);
    Argv.push_back(Out.string());
    const auto R = RunTool(Argv);
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return Out;
}

// Loads In, lets Draw change it and writes it to a new file.
fs::path Stamp(const fs::path& In, const std::string& Name, const std::function<void(TVellix&)>& Draw)
{
    const fs::path Out = TempFile(Name);
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(Out.u16string());
    Doc.LoadFromFile(In.u16string());
    Doc.BeginDoc();
    Draw(Doc);
    Doc.EndDoc();
    ExpectQpdfClean(Out);
    return Out;
}

// The pixels of A and B that differ outside the box (X0, Y0)-(X1, Y1), in pixels from the top left.
int DiffOutside(const GrayImage& A, const GrayImage& B, int X0, int Y0, int X1, int Y1)
{
    EXPECT_EQ(A.Width, B.Width);
    EXPECT_EQ(A.Height, B.Height);
    if (A.Width != B.Width || A.Height != B.Height)
        return -1;
    int N = 0;
    for (int Y = 0; Y < A.Height; ++Y)
        for (int X = 0; X < A.Width; ++X)
            if ((X < X0 || X > X1 || Y < Y0 || Y > Y1) && A.At(X, Y) != B.At(X, Y))
                ++N;
    return N;
}

int DiffAll(const GrayImage& A, const GrayImage& B) { return DiffOutside(A, B, 1, 1, 0, 0); }

// The box of the first word Word on a page: xMin, yMin, xMax, yMax; all -1 when it is not there.
std::array<double, 4> FirstWordBox(const fs::path& Pdf, int Page, const std::string& Word)
{
    for (const auto& W : PdfWords(Pdf, Page))
        if (W.Text == Word)
            return {W.XMin, W.YMin, W.XMax, W.YMax};
    return {-1, -1, -1, -1};
}

void RequireTools()
{
    for (const char* Tool : {"ps2pdf", "pdftocairo", "qpdf", "mutool", "pdftoppm", "pdftotext"})
        VLX_REQUIRE_TOOL(Tool);
}

}  // namespace

// Cairo's pages flip the y axis with "1 0 0 -1 0 h cm" and never undo it; other producers leave
// other state. A stamp lands where it was asked, the text where the page asked for it, and
// every other pixel of the page, and every other page, stays as it was.
TEST(Stamp, StampOnPagesOfOtherProducersLandsWhereAsked)
{
    RequireTools();
    const fs::path Gs = GhostscriptPdf();
    const std::vector<std::pair<std::string, fs::path>> Inputs = {
        {"ghostscript", Gs},
        {"cairo", Rewrite("stamp-cairo.pdf", {"pdftocairo", "-pdf", Gs.string()})},
        {"mutool", Rewrite("stamp-mutool.pdf", {"mutool", "clean", "-d", Gs.string()})},
        {"qpdf", Rewrite("stamp-qpdf.pdf", {"qpdf", "--object-streams=disable", "--qdf", Gs.string()})},
    };
    for (const auto& [Name, In] : Inputs) {
        SCOPED_TRACE(Name);
        const fs::path Out = Stamp(In, "stamped-" + Name + ".pdf", [](TVellix& Doc) {
            Doc.SetCurrentPageNumber(0);
            TVLXPage& P = *Doc.CurrentPage();
            P.Rectangle(50, 50, 40, 40);
            P.Fill();
            P.SetFont("Arial", {}, 20);
            P.PrintText(50, 150, 0, "Stamped");
        });
        const GrayImage Before = RenderGray(In, 1, kDpi), After = RenderGray(Out, 1, kDpi);
        ASSERT_EQ(After.Width, 612);
        EXPECT_LT(After.At(70, 70), 40);
        EXPECT_GT(Before.At(70, 70), 200);
        // The stamp's box and the stamped text's line are the only pixels that change.
        EXPECT_EQ(DiffOutside(Before, After, 40, 49, 300, 180), 0);
        const auto Box = FirstWordBox(Out, 1, "Stamped");
        EXPECT_NEAR(Box[0], 50, 2);
        EXPECT_GT(Box[1], 120);
        EXPECT_LT(Box[3], 180);
        // The producer's text is where it was.
        const auto Was = FirstWordBox(In, 1, "First"), Is = FirstWordBox(Out, 1, "First");
        for (std::size_t K = 0; K < 4; ++K)
            EXPECT_NEAR(Is[K], Was[K], 0.01) << K;
        for (int Page : {2, 3})
            EXPECT_EQ(DiffAll(RenderGray(In, Page, kDpi), RenderGray(Out, Page, kDpi)), 0) << Page;
    }
}

// What the host left open (a transform, a clip, a saved state, invisible text) does not move,
// clip or hide what was drawn on the canvas, nor what a page made current again draws.
TEST(Stamp, CanvasAndReopenedPagesStartFromTheInitialState)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    auto Make = [](const std::string& Name, bool Messy) {
        const fs::path Pdf = TempFile(Name);
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        TVLXPage& P = *Doc.CurrentPage();
        if (Messy) {
            P.GStateSave();
            P.Concat(0.5f, 0, 0, -0.5f, 100, 300);
            P.Rectangle(0, 0, 5, 5);
            P.Clip();
            P.NewPath();
            P.SetTextRenderingMode(trInvisible);
            P.SetCharacterSpacing(8);
            P.BeginText();
        }
        TCanvas& C = *P.Canvas();
        C.Brush().SetColor(0);
        C.Rectangle(100, 100, 300, 200);
        C.TextOut(100, 300, std::string("Canvas text"));
        P.DrawBarcode(bcCode128B, 100, 400, 60, 2, 0, "VELLIX", false, clBlack, clWhite);
        Doc.AddPage();
        Doc.SetCurrentPageNumber(0);
        Doc.CurrentPage()->Rectangle(400, 600, 50, 50);
        Doc.CurrentPage()->Fill();
        Doc.EndDoc();
        return Pdf;
    };
    const fs::path Clean = Make("canvas-clean.pdf", false), Messy = Make("canvas-messy.pdf", true);
    ExpectQpdfClean(Messy);
    const GrayImage A = RenderGray(Clean, 1, kDpi), B = RenderGray(Messy, 1, kDpi);
    EXPECT_EQ(DiffAll(A, B), 0);
    EXPECT_LT(A.At(420, 620), 40);  // the reopened page's square, in points from the top left
    int Dark = 0;
    for (int Y = 0; Y < A.Height; ++Y)
        for (int X = 0; X < 400; ++X)
            Dark += A.At(X, Y) < 100;
    EXPECT_GT(Dark, 1000);  // the canvas drawing
    for (const fs::path& Pdf : {Clean, Messy})
        EXPECT_NE(PdfToText(Pdf).find("Canvas text"), std::string::npos) << Pdf;
    if (ToolAvailable("zbarimg") || InCI()) {
        const fs::path Png = TempFile("canvas-messy");
        ASSERT_EQ(RunTool({"pdftoppm", "-r", "150", "-png", "-singlefile", Messy.string(), Png.string()}).ExitCode, 0);
        EXPECT_NE(RunTool({"zbarimg", "-q", Png.string() + ".png"}).Out.find("CODE-128:VELLIX"), std::string::npos);
    }
}

// Names differ in case: /CA and /ca are two entries, and a load and save keeps both, so the
// transparent fill stays transparent.
TEST(Stamp, KeysThatDifferOnlyInCaseSurviveALoadAndSave)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    const std::string Content = "/GS1 gs 0 0 0 rg 100 100 200 200 re f";
    const std::string Pdf = AppendSection(
        "%PDF-1.4\n",
        {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
                "/Resources << /ExtGState << /GS1 << /Type /ExtGState /CA 0.5 /ca 0.5 >> >> >> >>"),
         Obj(4, "<< /Length " + std::to_string(Content.size()) + " >>\nstream\n" + Content + "\nendstream")},
        "/Root 1 0 R");
    const fs::path In = TempFile("case-keys.pdf");
    WriteFile(In, Pdf);
    const fs::path Out = Stamp(In, "case-keys-saved.pdf", [](TVellix&) {});
    const auto R = RunTool({"qpdf", "--qdf", "--object-streams=disable", Out.string(), "-"});
    EXPECT_NE(R.Out.find("/CA 0.5"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("/ca 0.5"), std::string::npos) << R.Out;
    const GrayImage A = RenderGray(In, 1, kDpi), B = RenderGray(Out, 1, kDpi);
    EXPECT_NEAR(B.At(200, 200), 128, 8);
    EXPECT_EQ(DiffAll(A, B), 0);
}

// qpdf --pages in.pdf 1,1 gives two pages that share their content stream, media box,
// resources and fonts. Drawing on one, resizing it and adding a font to it leaves the other
// as it was.
TEST(Stamp, PagesThatShareObjectsChangeOneAtATime)
{
    RequireTools();
    const fs::path Gs = GhostscriptPdf();
    const fs::path Shared = TempFile("shared-pages.pdf");
    ASSERT_EQ(RunTool({"qpdf", "--object-streams=disable", Gs.string(), "--pages", Gs.string(), "1,1", "--", Shared.string()})
                  .ExitCode,
              0);
    // An inherited media box is one shared array too.
    const fs::path Inherited = TempFile("shared-inherited.pdf");
    const std::string Content = "0.5 g 10 10 100 100 re f";
    WriteFile(Inherited,
              AppendSection("%PDF-1.4\n",
                            {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                             Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] "
                                    "/Resources << /Font << >> >> >>"),
                             Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"),
                             Obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"),
                             Obj(5, "<< /Length " + std::to_string(Content.size()) + " >>\nstream\n" + Content +
                                        "\nendstream")},
                            "/Root 1 0 R"));
    for (const fs::path& In : {Shared, Inherited}) {
        SCOPED_TRACE(In.filename().string());
        const fs::path Out = Stamp(In, In.stem().string() + "-stamped.pdf", [](TVellix& Doc) {
            Doc.SetCurrentPageNumber(0);
            TVLXPage& P = *Doc.CurrentPage();
            P.SetWidth(250);
            P.Rectangle(20, 20, 30, 30);
            P.Fill();
            P.SetFont("Arial", {}, 12);
            P.PrintText(20, 80, 0, "Only");
            Doc.SetCurrentPageNumber(1);
        });
        const GrayImage Second = RenderGray(Out, 2, kDpi), Source = RenderGray(In, 2, kDpi);
        EXPECT_EQ(DiffAll(Second, Source), 0);
        EXPECT_EQ(RenderGray(Out, 1, kDpi).Width, 250);
        EXPECT_NE(FirstWordBox(Out, 1, "Only")[0], -1);
        EXPECT_EQ(FirstWordBox(Out, 2, "Only")[0], -1);
        const auto Fonts = RunTool({"pdffonts", "-f", "2", "-l", "2", Out.string()}).Out;
        EXPECT_EQ(Fonts.find("Arial"), std::string::npos) << Fonts;
    }
}

// Earlier Flate content that zlib rejects part way: readers show the part that decodes and drop
// the streams after it. The data is shown as stored through a form, which keeps its faults in;
// the page closes without error and what was drawn shows.
TEST(Stamp, EarlierContentThatDoesNotInflateKeepsWhatWasDrawn)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    std::string Plain = "0 0 0 rg\n";
    for (int I = 0; I < 200; ++I)
        Plain += std::to_string(10 + I) + " 10 1 " + std::to_string(100 + I % 7) + " re f\n";
    std::string Packed = Deflate(Plain);
    for (std::size_t I = Packed.size() / 2; I < Packed.size() / 2 + 8; ++I)
        Packed[I] = static_cast<char>(Packed[I] ^ 0x5A);
    const std::string Pdf = AppendSection(
        "%PDF-1.4\n",
        {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources << >> >>"),
         Obj(4, "<< /Length " + std::to_string(Packed.size()) + " /Filter /FlateDecode >>\nstream\n" + Packed +
                    "\nendstream")},
        "/Root 1 0 R");
    const fs::path In = TempFile("broken-flate.pdf");
    WriteFile(In, Pdf);
    const fs::path Out = Stamp(In, "broken-flate-stamped.pdf", [](TVellix& Doc) {
        Doc.SetCurrentPageNumber(0);
        Doc.CurrentPage()->Rectangle(300, 300, 50, 50);
        Doc.CurrentPage()->Fill();
    });
    const GrayImage A = RenderGray(In, 1, kDpi), B = RenderGray(Out, 1, kDpi);
    EXPECT_LT(B.At(320, 320), 40);
    EXPECT_EQ(DiffOutside(A, B, 299, 299, 351, 351), 0);
    EXPECT_NE(ReadFile(Out).find("/Subtype /Form"), std::string::npos);
    EXPECT_NE(ReadFile(Out).find(Packed + "\nendstream"), std::string::npos);
}

// Earlier content that leaves a transform, saved states, a text object, a string, an array, a
// dictionary, a comment or inline image data open, or pops more than it saved: the stamp still
// lands where it was asked, and qpdf finds the file sound. Readers join a page's streams before
// they read them, so what one stream leaves open goes on in the next.
TEST(Stamp, EarlierContentLeftOpenIsClosedOff)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("qpdf");
    const std::string Blue = "0 0 1 rg 10 10 50 50 re f ";
    const std::pair<const char*, std::vector<std::string>> Cases[] = {
        {"flipped", {"1 0 0 -1 0 400 cm 0.5 g"}},
        {"saved states", {"q q 2 0 0 2 0 0 cm q 0 0 10 10 re W n"}},
        {"more Q than q", {"Q Q Q 3 0 0 3 0 0 cm"}},
        {"text object", {"BT /F1 9 Tf 3 Tr 100 100 Td"}},
        {"string", {"BT (unclosed \\) ( Tj"}},
        {"array and dictionary", {"[ 1 2 << /a [ 3"}},
        {"comment", {"0 0 10 10 re f % no end of line"}},
        {"comment in an array", {Blue + "[1 2 %x"}},
        {"comment in a dictionary", {Blue + "<< /a [ %x"}},
        {"inline image", {"q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80"}},
        {"hex string", {"<41 42"}},
        {"backslash last", {Blue + "BT (abc\\"}},
        {"backslash last of the first stream", {Blue + "BT (abc\\", ") Tj ET 0 0 10 10 re f"}},
        {"escaped line ends", {Blue + "BT (a\\\r\n) (b\\\n) (c\\\r", "\n) ("}},
        {"octal escape across streams", {Blue + "BT (a\\05", "1) (\\", "101) ("}},
        {"percent in a string", {Blue + "BT (100% [ <<"}},
    };
    for (const auto& [Name, Contents] : Cases) {
        SCOPED_TRACE(Name);
        std::vector<std::string> Objects = {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                                            Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")};
        std::string Refs;
        for (std::size_t K = 0; K < Contents.size(); ++K) {
            const int N = static_cast<int>(4 + K);
            Refs += std::to_string(N) + " 0 R ";
            Objects.push_back(Obj(N, "<< /Length " + std::to_string(Contents[K].size()) + " >>\nstream\n" +
                                         Contents[K] + "\nendstream"));
        }
        Objects.push_back(Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents [" + Refs +
                                     "] /Resources << >> >>"));
        const fs::path In = TempFile(std::string("open-") + Name + ".pdf");
        WriteFile(In, AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R"));
        const fs::path Out = Stamp(In, std::string("open-") + Name + "-stamped.pdf", [](TVellix& Doc) {
            Doc.SetCurrentPageNumber(0);
            Doc.CurrentPage()->Rectangle(300, 300, 50, 50);
            Doc.CurrentPage()->Fill();
        });
        const GrayImage A = RenderGray(In, 1, kDpi), B = RenderGray(Out, 1, kDpi);
        EXPECT_LT(B.At(320, 320), 40);
        EXPECT_LT(B.At(349, 349), 40);
        EXPECT_GT(B.At(299, 320), 200);
        EXPECT_EQ(DiffOutside(A, B, 299, 299, 351, 351), 0);
    }
}
