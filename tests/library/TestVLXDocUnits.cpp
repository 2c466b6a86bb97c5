// One unit everywhere: whatever a host places at the same caller coordinates lands where the
// page's own Rectangle puts them, on every kind of page and at every resolution. Checked from
// outside: pages rendered by pdftoppm at 72 / Scale() dpi, so that one pixel is one caller unit,
// and words and link rectangles against pdftotext -bbox.
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "VLXBarcode.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

struct PageSetup {
    const char* Name;
    int Resolution;  // the document's
    // Leaves the page to draw on current.
    std::function<void(TVellix&)> Prepare;
    // Caller units at which the calls begin; the wide page puts them beyond 2000.
    int Ox, Oy;
    int PageNumber;  // counted from 1
};

const PageSetup kSetups[] = {
    {"A4 at 72", 72, [](TVellix&) {}, 0, 0, 1},
    {"A4 at 144", 144, [](TVellix&) {}, 0, 0, 1},
    {"A4 at 300", 300, [](TVellix&) {}, 0, 0, 1},
    {"A4 with page Resolution 144", 72, [](TVellix& D) { D.CurrentPage()->SetResolution(144); }, 0, 0, 1},
    {"Letter landscape at 144", 144,
     [](TVellix& D) {
         D.CurrentPage()->SetOrientation(vpoLandscape);
         D.CurrentPage()->SetSize(psLetter);
     },
     0, 0, 1},
    {"user-defined 3000 x 1000 at 144", 144,
     [](TVellix& D) {
         D.CurrentPage()->SetWidth(3000);
         D.CurrentPage()->SetHeight(1000);
     },
     2300, 300, 1},
    {"turned A4 at 144", 144, [](TVellix& D) { D.CurrentPage()->SetOrientation(vpoLandscape); }, 0, 0, 1},
    {"made current again at 300", 300,
     [](TVellix& D) {
         D.AddPage();
         D.SetCurrentPageNumber(0);
     },
     0, 0, 1},
};

// A metafile holding one black square of Side units at (X, Y); sized W x H when W > 0, else
// framed by what it draws.
std::unique_ptr<TMetafile> Square(int X, int Y, int Side, int W = 0, int H = 0)
{
    auto M = std::make_unique<TMetafile>();
    if (W > 0) {
        M->SetWidth(W);
        M->SetHeight(H);
    }
    TMetafileCanvas C(*M);
    C.Brush().SetColor(0);
    C.Rectangle(X, Y, X + Side, Y + Side);
    return M;
}

// What the checks need to know of the page after drawing.
struct Drawn {
    long double Scale = 1;
    float HelloWidth = 0, UniWidth = 0, SpacedWidth = 0, PlainWidth = 0;
    double LineHeight = 0;
    int BarcodeWidth = 0;
    std::vector<std::array<float, 4>> LinkRects;
};

constexpr const char* kUrl = "https://example.org/";

Drawn DrawCalls(TVellix& Doc, int Ox, int Oy)
{
    TVLXPage& P = *Doc.CurrentPage();
    Drawn R;
    R.Scale = P.Scale();
    // Row 1: page rectangle, canvas rectangle, barcode.
    P.SetGrayFillColor(0);
    P.Rectangle(Ox + 20, Oy + 20, 60, 60);
    P.Fill();
    TCanvas& C = *P.Canvas();
    C.Brush().SetColor(0);
    C.Rectangle(Ox + 140, Oy + 20, Ox + 200, Oy + 80);
    P.DrawBarcode(bcCode39, Ox + 260, Oy + 20, 60, 2, 0, "12", false, 0, 0xFFFFFF);
    {
        TVLXBarcode B(nullptr);
        B.SetTyp(bcCode39);
        B.SetModul(2);
        B.SetText("12");
        R.BarcodeWidth = B.Width();
    }
    // Row 2: circle, dashed line, two links (the second with its Y on the baseline).
    P.Circle(Ox + 50, Oy + 170, 30);
    P.Fill();
    P.SetGrayStrokeColor(0);
    P.SetLineWidth(10);
    P.SetDash({20, 20}, 0);
    P.MoveTo(Ox + 140, Oy + 170);
    P.LineTo(Ox + 260, Oy + 170);
    P.Stroke();
    P.NoDash();
    P.SetLineWidth(1);
    P.SetFont("Arial", {}, 20);
    P.PrintHyperlink(Ox + 300, Oy + 140, "Link", kUrl);
    P.SetTopTextPosition(true);
    P.PrintHyperlink(Ox + 400, Oy + 180, "Top", kUrl);
    P.SetTopTextPosition(false);
    for (TVLXObject* Item : std::vector<TVLXObject*> {P.AnnotsArray().GetIndexedItem(P.AnnotsArray().Count() - 2),
                                                      P.AnnotsArray().GetIndexedItem(P.AnnotsArray().Count() - 1)}) {
        auto& Link = *static_cast<TVLXDictionaryObject*>(Doc.Resolve(Item));
        auto& Rect = *static_cast<TVLXArrayObject*>(Link.GetValue("Rect"));
        std::array<float, 4> V {};
        for (int I = 0; I < 4; ++I)
            V[static_cast<std::size_t>(I)] = static_cast<TVLXNumericObject*>(Rect.GetIndexedItem(I))->Value;
        R.LinkRects.push_back(V);
    }
    // Row 3: metafiles, at their own place, placed by ShowMetafile, and through ShowMetafileEx.
    P.ShowMetafile(*Square(Ox + 20, Oy + 260, 60, Ox + 400, Oy + 400), 0, 0, 1, 1);
    P.ShowMetafile(*Square(0, 0, 60), Ox + 140, Oy + 260, 1, 1);
    P.ShowMetafileEx(*Square(Ox + 260, Oy + 260, 60, Ox + 400, Oy + 400));
    // Row 4: text placed after a measured text, and canvas text. A playback leaves the text
    // position on the baseline.
    P.SetTopTextPosition(false);
    P.PrintText(Ox + 20, Oy + 380, 0, "Hello ");
    R.HelloWidth = P.TextWidth("Hello ");
    P.PrintText(Ox + 20 + R.HelloWidth, Oy + 380, 0, "World");
    C.Font().SetSize(20);
    C.TextOut(Ox + 300, Oy + 380, std::string("Canvas"));
    P.UnicodeTextOutStr(Ox + 300, Oy + 500, 0, u"Uni ");
    R.UniWidth = P.UnicodeTextWidth(u"Uni ");
    P.UnicodeTextOutStr(Ox + 300 + R.UniWidth, Oy + 500, 0, u"Code");
    // Character spacing of 1 unit: a text placed after a spaced one starts where it ends, and
    // the spacing adds 1 unit a character.
    R.PlainWidth = P.TextWidth("Spaced ");
    P.SetCharacterSpacing(1);
    P.PrintText(Ox + 20, Oy + 560, 0, "Spaced ");
    R.SpacedWidth = P.TextWidth("Spaced ");
    P.SetCharacterSpacing(0);
    P.PrintText(Ox + 20 + R.SpacedWidth, Oy + 560, 0, "Next");
    // Row 5: two lines of a paragraph.
    R.LineHeight = P.TextHeight();
    Doc.BeginParagraph(Doc.CreateParagraph(0, jtLeft, static_cast<float>(Ox + 20), 0, static_cast<float>(Oy + 440), 0));
    Doc.CurrentParagraph()->PrintText("Para");
    Doc.CurrentParagraph()->NewLine();
    Doc.CurrentParagraph()->PrintText("Flow");
    Doc.EndParagraph();
    return R;
}

const WordBox* Find(const std::vector<WordBox>& Words, const std::string& Text)
{
    for (const WordBox& W : Words)
        if (W.Text == Text)
            return &W;
    return nullptr;
}

// Draws the calls on the setup's page and checks where they landed. FirstCanvasHeight is set
// by the first setup.
void CheckSetup(const PageSetup& S, double& FirstCanvasHeight)
{
    const auto Pdf = TempFile(std::string("units-") + std::to_string(&S - kSetups) + ".pdf");
    Drawn D;
    float PageHeight = 0;
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetResolution(S.Resolution);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        S.Prepare(Doc);
        D = DrawCalls(Doc, S.Ox, S.Oy);
        PageHeight = Doc.CurrentPage()->FMaxYVal;
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    const long double Sc = D.Scale;
    const int Dpi = static_cast<int>(std::lround(72 / Sc));
    ASSERT_NEAR(static_cast<double>(72 / Sc), Dpi, 1e-6) << "one pixel must be one caller unit";
    const GrayImage I = RenderGray(Pdf, S.PageNumber, Dpi);
    ASSERT_GT(I.Width, 0);
    // Pixels at caller coordinates relative to the setup's origin.
    auto Px = [&](int X, int Y) { return static_cast<int>(I.At(S.Ox + X, S.Oy + Y)); };
    auto Black = [&](int X, int Y) { return Px(X, Y) < 100; };
    auto White = [&](int X, int Y) { return Px(X, Y) > 160; };
    // A filled square of 60 units at (X, Y): inside black, a little outside white.
    auto ExpectSquare = [&](const char* What, int X, int Y) {
        EXPECT_TRUE(Black(X + 4, Y + 4) && Black(X + 56, Y + 56) && Black(X + 30, Y + 30)) << What;
        EXPECT_TRUE(White(X - 4, Y + 30) && White(X + 64, Y + 30) && White(X + 30, Y - 4) && White(X + 30, Y + 64))
            << What;
    };
    ExpectSquare("page rectangle", 20, 20);
    ExpectSquare("canvas rectangle", 140, 20);
    ExpectSquare("metafile at its own place", 20, 260);
    ExpectSquare("metafile placed", 140, 260);
    ExpectSquare("ShowMetafileEx", 260, 260);
    // The barcode: bars from its left edge to its width, from its top.
    EXPECT_TRUE(Black(260, 30) && White(256, 30) && White(261, 16)) << "barcode's first bar";
    EXPECT_TRUE(Black(260 + D.BarcodeWidth - 2, 30) && White(260 + D.BarcodeWidth + 4, 30)) << "barcode's last bar";
    // The circle of radius 30 about (50, 170).
    EXPECT_TRUE(Black(50, 170) && Black(24, 170) && Black(76, 170) && Black(50, 144) && Black(50, 196)) << "circle";
    EXPECT_TRUE(White(16, 170) && White(84, 170) && White(50, 136) && White(50, 204)) << "circle";
    // Dashes of 20 units on a line 10 units wide.
    EXPECT_TRUE(Black(150, 170) && White(170, 170) && Black(190, 170) && White(210, 170)) << "dashes";
    EXPECT_TRUE(Black(150, 167) && White(150, 179)) << "line width";

    const auto Words = PdfWords(Pdf, S.PageNumber);
    auto Pt = [&](long double Units) { return static_cast<double>(Units * Sc); };
    // The links cover their text, and no more than its width.
    const char* LinkTexts[] = {"Link", "Top"};
    for (std::size_t K = 0; K < 2; ++K) {
        const WordBox* W = Find(Words, LinkTexts[K]);
        ASSERT_TRUE(W) << LinkTexts[K];
        const auto& R = D.LinkRects[K];
        EXPECT_NEAR(R[0], W->XMin, 0.5) << LinkTexts[K];
        EXPECT_NEAR(R[2], W->XMax, 0.5) << LinkTexts[K];
        EXPECT_GE(R[1] + 0.01, PageHeight - W->YMin) << LinkTexts[K] << ": the top";
        EXPECT_LE(R[3] - 0.01, PageHeight - W->YMax) << LinkTexts[K] << ": the bottom";
        EXPECT_LT(R[1] - R[3], 1.5 * (W->YMax - W->YMin)) << LinkTexts[K];
    }
    // A text placed at x + TextWidth starts where the one before it ends.
    const WordBox *Hello = Find(Words, "Hello"), *World = Find(Words, "World");
    ASSERT_TRUE(Hello && World);
    EXPECT_NEAR(Hello->XMin, Pt(S.Ox + 20), 0.5);
    EXPECT_NEAR(World->XMin, Pt(S.Ox + 20 + D.HelloWidth), 0.5);
    EXPECT_LT(Hello->XMax, World->XMin);
    EXPECT_NEAR(World->YMin, Hello->YMin, 0.01);
    const WordBox *Uni = Find(Words, "Uni"), *Code = Find(Words, "Code");
    ASSERT_TRUE(Uni && Code);
    EXPECT_NEAR(Code->XMin, Pt(S.Ox + 300 + D.UniWidth), 0.5);
    EXPECT_LT(Uni->XMax, Code->XMin);
    EXPECT_NEAR(D.SpacedWidth - D.PlainWidth, 7, 0.1);
    const WordBox *Spaced = Find(Words, "Spaced"), *Next = Find(Words, "Next");
    ASSERT_TRUE(Spaced && Next);
    EXPECT_NEAR(Next->XMin, Pt(S.Ox + 20 + D.SpacedWidth), 0.5);
    // Canvas text at its canvas position.
    const WordBox* Canvas = Find(Words, "Canvas");
    ASSERT_TRUE(Canvas);
    EXPECT_NEAR(Canvas->XMin, Pt(S.Ox + 300), Pt(2));
    EXPECT_NEAR(Canvas->YMin, Pt(S.Oy + 380), Pt(6));
    // The same height in caller units everywhere.
    const double CanvasHeight = (Canvas->YMax - Canvas->YMin) / Pt(1);
    if (&S == kSetups)
        FirstCanvasHeight = CanvasHeight;
    EXPECT_NEAR(CanvasHeight, FirstCanvasHeight, 0.5);
    // The paragraph: at its left margin, one text height a line.
    const WordBox *Para = Find(Words, "Para"), *Flow = Find(Words, "Flow");
    ASSERT_TRUE(Para && Flow);
    EXPECT_NEAR(Para->XMin, Pt(S.Ox + 20), 0.5);
    EXPECT_NEAR(Flow->XMin, Pt(S.Ox + 20), 0.5);
    EXPECT_NEAR(Flow->YMin - Para->YMin, Pt(D.LineHeight), 0.05);
    EXPECT_NEAR(Para->YMin, Hello->YMin + Pt(60), 0.5);
}

}  // namespace

TEST(CallerUnits, EveryCallLandsWhereThePageRectangleDoes)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("pdftotext");
    double FirstCanvasHeight = 0;
    for (const PageSetup& S : kSetups) {
        SCOPED_TRACE(S.Name);
        CheckSetup(S, FirstCanvasHeight);
    }
}
