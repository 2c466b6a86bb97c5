#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// The content lines a call adds to a fresh A4 page of a document at the given resolution.
std::vector<std::string> LinesOf(int Resolution, const std::function<void(TVLXPage&)>& Call)
{
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetResolution(Resolution);
    Doc.BeginDoc();
    TVLXPage& P = *Doc.CurrentPage();
    const auto Before = P.PageContent->Items().size();
    Call(P);
    const auto& All = P.PageContent->Items();
    return {All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()};
}

struct LineCase {
    const char* Name;
    int Resolution;
    std::function<void(TVLXPage&)> Call;
    std::vector<std::string> Lines;
};

const std::vector<LineCase>& LineCases()
{
    static const float NaN = std::numeric_limits<float>::quiet_NaN();
    static const float Inf = std::numeric_limits<float>::infinity();
    static const std::vector<LineCase> Cases = {
        {"MoveTo", 72, [](TVLXPage& P) { P.MoveTo(0, 0); }, {"0 842 m"}},
        {"LineTo", 72, [](TVLXPage& P) { P.LineTo(100, 100); }, {"100 742 l"}},
        {"Rectangle", 72, [](TVLXPage& P) { P.Rectangle(10, 20, 100, 50); }, {"10 772 100 50 re"}},
        {"Rectangle144", 144, [](TVLXPage& P) { P.Rectangle(10, 20, 100, 50); }, {"5 807 50 25 re"}},
        {"LineWidth144", 144, [](TVLXPage& P) { P.SetLineWidth(3); }, {"1.5 w"}},
        {"MFRectangle", 72, [](TVLXPage& P) { P.MFRectangle(10, 20, 110, 70); }, {"10 772 100 50 re"}},
        {"CurveToC", 72, [](TVLXPage& P) { P.CurveToC(1, 2, 3, 4, 5.125f, 6); }, {"1 840 3 838 5.13 836 c"}},
        {"CurveToV", 72, [](TVLXPage& P) { P.CurveToV(1, 2, 3, 4); }, {"1 840 3 838 v"}},
        {"CurveToY", 72, [](TVLXPage& P) { P.CurveToY(1, 2, 3, 4); }, {"1 840 3 838 y"}},
        {"Concat", 144, [](TVLXPage& P) { P.Concat(1, 0, 0, 1, 10.125f, -20); }, {"1 0 0 1 10.13 -20 cm"}},
        {"CapJoinMiterFlat", 72,
         [](TVLXPage& P) {
             P.SetLineCap(lcRoundEnd);
             P.SetLineJoin(ljBevelJoin);
             P.SetMiterLimit(10);
             P.SetFlat(3);
         },
         {"1 J", "2 j", "10 M", "3 i"}},
        {"Dash", 72, [](TVLXPage& P) { P.SetDash({3, 2}, 0); }, {"[3 2 ] 0 d"}},
        {"Dash144", 144, [](TVLXPage& P) { P.SetDash({3, 2}, 1); }, {"[1.5 1 ] 0.5 d"}},
        {"DashFirstZero", 72, [](TVLXPage& P) { P.SetDash({0, 2}, 1); }, {"[] 1 d"}},
        {"NoDash", 72, [](TVLXPage& P) { P.NoDash(); }, {"[] 0 d"}},
        {"RGB", 72, [](TVLXPage& P) { P.SetRGBColor(255); }, {"1 0 0 RG", "1 0 0 rg"}},
        {"SystemColour", 72, [](TVLXPage& P) { P.SetRGBFillColor(static_cast<TColor>(0x8000000F)); }, {"0 0 0 rg"}},
        {"Gray", 72, [](TVLXPage& P) { P.SetGrayColor(0.5); }, {"0.5 G", "0.5 g"}},
        {"GrayClamped", 72, [](TVLXPage& P) { P.SetGrayFillColor(7); }, {"1 g"}},
        {"Painting", 72,
         [](TVLXPage& P) {
             P.Stroke();
             P.ClosePathStroke();
             P.Fill();
             P.EoFill();
             P.FillAndStroke();
             P.EoFillAndStroke();
             P.ClosePathFillAndStroke();
             P.ClosePathEoFillAndStroke();
             P.ClosePath();
             P.NewPath();
             P.Clip();
             P.EoClip();
         },
         {"S", "s", "f", "f*", "B", "B*", "b", "b*", "h", "n", "W", "W*"}},
        {"GState", 72,
         [](TVLXPage& P) {
             EXPECT_FALSE(P.GStateRestore());
             P.GStateSave();
             P.GStateSave();
             EXPECT_TRUE(P.GStateRestore());
             EXPECT_TRUE(P.GStateRestore());
             EXPECT_FALSE(P.GStateRestore());
         },
         {"q", "q", "Q", "Q"}},
        {"RoundRect", 72, [](TVLXPage& P) { P.RoundRect(0, 0, 100, 50, 20, 10); },
         {"10 842 m", "90 842 l", "95.52 842 100 839.76 100 837 c", "100 797 l", "100 794.24 95.52 792 90 792 c",
          "10 792 l", "4.48 792 0 794.24 0 797 c", "0 837 l", "0 839.76 4.48 842 10 842 c", "h"}},
        {"Ellipse", 72, [](TVLXPage& P) { P.Ellipse(0, 0, 100, 50); },
         {"0 817 m", "0 830.75 22.5 842 50 842 c", "77.5 842 100 830.75 100 817 c", "100 803.25 77.5 792 50 792 c",
          "22.5 792 0 803.25 0 817 c"}},
        {"Circle", 72, [](TVLXPage& P) { P.Circle(50, 50, 10); },
         {"40 792 m", "40 797.5 44.5 802 50 802 c", "55.5 802 60 797.5 60 792 c", "60 786.5 55.5 782 50 782 c",
          "44.5 782 40 786.5 40 792 c"}},
        {"CircleAtPageResolution144", 72,
         [](TVLXPage& P) {
             P.SetResolution(144);
             P.Circle(50, 50, 10);
         },
         {"20 817 m", "20 819.75 22.25 822 25 822 c", "27.75 822 30 819.75 30 817 c", "30 814.25 27.75 812 25 812 c",
          "22.25 812 20 814.25 20 817 c"}},
        {"CircleWithDocScale2", 72,
         [](TVLXPage& P) {
             P.SetDocScale(2);
             P.Circle(50, 50, 10);
         },
         {"45 792 m", "45 794.75 47.25 797 50 797 c", "52.75 797 55 794.75 55 792 c", "55 789.25 52.75 787 50 787 c",
          "47.25 787 45 789.25 45 792 c"}},
        {"RectangleRotate", 72, [](TVLXPage& P) { P.RectangleRotate(10, 10, 20, 10, 90); },
         {"10 832 m", "10 812 l", "0 812 l", "0 832 l"}},
        {"NonFinite", 72, [](TVLXPage& P) { P.MoveTo(NaN, Inf); }, {"0 0 m"}},
    };
    return Cases;
}

}  // namespace

TEST(DrawingOperators, ExactLines)
{
    for (const auto& C : LineCases())
        EXPECT_EQ(LinesOf(C.Resolution, C.Call), C.Lines) << C.Name;
}

TEST(DrawingOperators, ExactLinesUnderCommaLocale)
{
    const char* Old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string Saved = Old ? Old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        if (InCI())
            FAIL() << "locale de_DE.UTF-8 is not installed";
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    }
    for (const auto& C : LineCases())
        EXPECT_EQ(LinesOf(C.Resolution, C.Call), C.Lines) << C.Name;
    std::setlocale(LC_NUMERIC, Saved.c_str());
}

TEST(DrawingOperators, RememberedColours)
{
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.BeginDoc();
    TVLXPage& P = *Doc.CurrentPage();
    P.SetGrayColor(0.5);
    EXPECT_EQ(P.FStrokeColor, 0x808080);
    EXPECT_EQ(P.FFillColor, 0x808080);
    P.SetGrayFillColor(1);
    EXPECT_EQ(P.FFillColor, 0xFFFFFF);
    P.SetGrayStrokeColor(-3);  // clamped: no spill into the other channels
    EXPECT_EQ(P.FStrokeColor, 0);
    P.SetGrayStrokeColor(2);
    EXPECT_EQ(P.FStrokeColor, 0xFFFFFF);
    P.SetRGBStrokeColor(0x123456);
    EXPECT_EQ(P.FStrokeColor, 0x123456);
    EXPECT_TRUE(P.SKBegin);
}

TEST(DrawingOperators, ArcAndPie)
{
    TVLXCurrPoint R;
    const auto Arc = LinesOf(72, [&](TVLXPage& P) { R = P.DrawArc(0, 0, 101, 51, 0, 25.5, 101, 25.5); });
    EXPECT_NEAR(static_cast<double>(R.X), 100.5, 1e-9);
    EXPECT_NEAR(static_cast<double>(R.Y), 25.5, 1e-9);
    ASSERT_EQ(Arc.size(), 3u);
    EXPECT_EQ(Arc[0], "100.5 816.5 m");
    // Over the top (50.5, 0.5) to the left end (0.5, 25.5), each point 0.0001 up-left.
    EXPECT_TRUE(Arc[1].ends_with(" 50.5 841.5 c")) << Arc[1];
    EXPECT_TRUE(Arc[2].ends_with(" 0.5 816.5 c")) << Arc[2];
    const auto Whole = LinesOf(72, [](TVLXPage& P) { P.DrawArc(0, 0, 101, 51, 101, 25.5, 101, 25.5); });
    // Four quarters, and perhaps a sliver that the rounding of the subtractions leaves.
    EXPECT_GE(Whole.size(), 5u);
    EXPECT_LE(Whole.size(), 6u);
    EXPECT_EQ(Whole.front(), "100.5 816.5 m");
    const auto Pie = LinesOf(72, [](TVLXPage& P) { P.DrawPie(0, 0, 101, 51, 0, 25.5, 101, 25.5); });
    ASSERT_EQ(Pie.size(), 6u);
    EXPECT_EQ(Pie[3], "50.5 816.5 l");
    EXPECT_EQ(Pie[4], "100.5 816.5 m");
    EXPECT_EQ(Pie[5], "50.5 816.5 l");
}

TEST(DrawingOperators, UserDefinedPageHasNoScaleButAnOffset)
{
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetResolution(144);
    Doc.BeginDoc();
    Doc.AddPage();
    auto* Box = static_cast<TVLXArrayObject*>(Doc.PageArr[0].PageObj->GetValue("MediaBox"));
    const float Values[] = {100, 100, 700, 900};
    for (int I = 0; I < 4; ++I)
        static_cast<TVLXNumericObject*>(Box->GetIndexedItem(I))->Value = Values[I];
    Doc.SetCurrentPageNumber(0);  // bound again: the size is user-defined now
    TVLXPage& P = *Doc.CurrentPage();
    EXPECT_EQ(P.Size(), psUserDefined);
    const auto Before = P.PageContent->Items().size();
    P.SetLineWidth(2);
    P.Rectangle(0, 0, 10, 10);
    EXPECT_FLOAT_EQ(P.XProjection(0), 100);
    EXPECT_FLOAT_EQ(P.YProjection(0), 900);
    const std::vector<std::string> Got(P.PageContent->Items().begin() + static_cast<std::ptrdiff_t>(Before),
                                       P.PageContent->Items().end());
    EXPECT_EQ(Got, (std::vector<std::string> {"2 w", "100 890 10 10 re"}));
}

// Shapes land where the top-left coordinates put them, as an outside renderer draws them.
TEST(DrawingOperators, RenderedShapes)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    for (int Resolution : {72, 144}) {
        const auto Pdf = TempFile("shapes-" + std::to_string(Resolution) + ".pdf");
        const float S = Resolution / 72.0f;  // caller units per point
        {
            TVellix Doc(nullptr);
            Doc.SetAutoLaunch(false);
            Doc.SetResolution(Resolution);
            Doc.SetFileName(Pdf.u16string());
            Doc.BeginDoc();
            TVLXPage& P = *Doc.CurrentPage();
            P.SetGrayFillColor(0);
            P.Rectangle(100 * S, 100 * S, 100 * S, 50 * S);  // points 100..200 x 100..150
            P.Fill();
            P.Ellipse(300 * S, 100 * S, 200 * S, 100 * S);
            P.Fill();
            P.DrawPie(100 * S, 300 * S, 301 * S, 501 * S, 200.5f * S, 300 * S, 301 * S, 400.5f * S);
            P.Fill();
            P.RoundRect(static_cast<int>(300 * S), static_cast<int>(300 * S), static_cast<int>(500 * S),
                        static_cast<int>(400 * S), static_cast<int>(80 * S), static_cast<int>(80 * S));
            P.Fill();
            P.SetGrayStrokeColor(0);
            P.SetLineWidth(10 * S);
            P.SetLineCap(lcRoundEnd);
            P.MoveTo(100 * S, 600 * S);
            P.LineTo(200 * S, 600 * S);
            P.Stroke();
            P.SetLineWidth(4 * S);
            P.SetLineCap(lcButtEnd);
            const auto Dash = static_cast<std::uint8_t>(20 * S);
            P.SetDash({Dash, Dash}, 0);
            P.MoveTo(300 * S, 600 * S);
            P.LineTo(500 * S, 600 * S);
            P.Stroke();
            Doc.EndDoc();
        }
        ExpectQpdfClean(Pdf);
        const GrayImage I = RenderGray(Pdf, 1, 72);
        ASSERT_EQ(I.Width, 595);
        auto Black = [&](int X, int Y) { return I.At(X, Y) < 64; };
        auto White = [&](int X, int Y) { return I.At(X, Y) > 192; };
        // Rectangle.
        EXPECT_TRUE(Black(105, 105) && Black(195, 145)) << Resolution;
        EXPECT_TRUE(White(95, 125) && White(205, 125) && White(150, 95) && White(150, 155)) << Resolution;
        // Ellipse: filled centre, empty corners.
        EXPECT_TRUE(Black(400, 150) && Black(310, 150) && Black(400, 105));
        EXPECT_TRUE(White(305, 105) && White(495, 195));
        // Pie: the upper-right quadrant of the circle centred at (200.5, 400.5).
        EXPECT_TRUE(Black(230, 370)) << Resolution;
        EXPECT_TRUE(White(170, 370) && White(170, 430) && White(230, 430)) << Resolution;
        // Rounded corners: the corner pixel is empty, the middle of the edge filled.
        EXPECT_TRUE(White(302, 302) && Black(400, 302) && Black(302, 350) && Black(400, 350));
        // Round caps reach beyond the line's ends.
        EXPECT_TRUE(Black(97, 600) && Black(203, 600) && White(100, 608));
        // Dashes: on, off, on.
        EXPECT_TRUE(Black(310, 600) && White(330, 600) && Black(350, 600));
    }
}
