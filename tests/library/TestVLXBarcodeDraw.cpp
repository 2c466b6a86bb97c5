// The barcode component drawing on a canvas, read back from the EMF records it writes.
#include "VLXBarcode.h"
#include "VLXDoc.h"

#include "Netpbm.h"
#include "StartedDoc.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using namespace vlx;

namespace {

// One drawing call of a recording, with the tools the device context had selected for it.
struct Shape {
    std::uint32_t Type = 0;  // EMR_POLYGON (16-bit points too), EMR_RECTANGLE, EMR_EXTTEXTOUTW
    std::vector<TPoint> Points;  // polygon points; a rectangle's two corners; the text's point
    std::u16string Text;
    std::int32_t PenColor = 0, BrushColor = 0, TextColor = 0, FontHeight = 0;
    std::uint32_t PenStyle = PS_SOLID;

    int MinX() const { return std::min_element(Points.begin(), Points.end(), [](auto A, auto B) { return A.X < B.X; })->X; }
    int MaxX() const { return std::max_element(Points.begin(), Points.end(), [](auto A, auto B) { return A.X < B.X; })->X; }
    int MinY() const { return std::min_element(Points.begin(), Points.end(), [](auto A, auto B) { return A.Y < B.Y; })->Y; }
    int MaxY() const { return std::max_element(Points.begin(), Points.end(), [](auto A, auto B) { return A.Y < B.Y; })->Y; }
};

// Walks EMF data as a player would and lists its shapes.
std::vector<Shape> Shapes(const std::vector<std::uint8_t>& Emf)
{
    std::vector<Shape> Out;
    TDeviceContext DC;
    TEmfReader Reader(Emf);
    TEmfRecord R;
    while (Reader.Next(R)) {
        if (R.Type() == EMR_HEADER) {
            DC.SetHandleCount(R.U16(48));
            continue;
        }
        if (DC.PlayRecord(R))
            continue;
        Shape S;
        S.Type = R.Type();
        S.PenColor = DC.State().Pen.Pen.Color;
        S.PenStyle = DC.State().Pen.Pen.Style;
        S.BrushColor = DC.State().Brush.Brush.Color;
        S.TextColor = DC.State().TextColor;
        S.FontHeight = DC.State().Font.Font.Height;
        switch (R.Type()) {
        case EMR_POLYGON16:
        case EMR_POLYGON: {
            S.Type = EMR_POLYGON;
            const std::uint32_t N = R.U32(24);
            const bool Small = R.Type() == EMR_POLYGON16;
            for (std::uint32_t I = 0; I < N; ++I)
                S.Points.push_back(Small ? TPoint{R.I16(28 + 4 * I), R.I16(30 + 4 * I)}
                                         : TPoint{R.I32(28 + 8 * I), R.I32(32 + 8 * I)});
            break;
        }
        case EMR_RECTANGLE:
            S.Points = {{R.I32(8), R.I32(12)}, {R.I32(16), R.I32(20)}};
            break;
        case EMR_EXTTEXTOUTW: {
            S.Points = {{R.I32(36), R.I32(40)}};
            const std::uint32_t N = R.U32(44), Off = R.U32(48);
            for (std::uint32_t I = 0; I < N; ++I)
                S.Text += static_cast<char16_t>(R.U16(Off + 2 * I));
            break;
        }
        default:
            continue;
        }
        Out.push_back(S);
    }
    return Out;
}

std::vector<Shape> Draw(const std::function<void(TCanvas&)>& F)
{
    TMetafile Mf;
    TMetafileCanvas C(Mf);
    F(C);
    C.Close();
    return Shapes(Mf.Data());
}

std::vector<Shape> Only(const std::vector<Shape>& All, std::uint32_t Type)
{
    std::vector<Shape> R;
    std::copy_if(All.begin(), All.end(), std::back_inserter(R), [&](const Shape& S) { return S.Type == Type; });
    return R;
}

// What the bars part draws: the box in the space colour, then the bars, each a rectangle when
// upright and a polygon when turned otherwise; the text part's rectangles follow them.
std::vector<Shape> Elements(const std::vector<Shape>& All, std::size_t TextRectangles = 0)
{
    std::vector<Shape> R;
    std::copy_if(All.begin(), All.end(), std::back_inserter(R),
                 [&](const Shape& S) { return S.Type == EMR_POLYGON || S.Type == EMR_RECTANGLE; });
    R.resize(R.size() - TextRectangles);
    return R;
}

// An EAN-13 barcode of 95 modules at (100, 200), 60 high.
void Ean13(TVLXBarcode& Bc)
{
    Bc.SetText("590123412345");
    Bc.SetChecksum(true);
    Bc.SetLeft(100);
    Bc.SetTop(200);
    Bc.SetHeight(60);
}

}  // namespace

TEST(BarcodeComponent, ConstructorValuesAndStreamedProperties)
{
    TVLXBarcode Bc(nullptr);
    EXPECT_EQ(Bc.Color(), 0xFFFFFF);
    EXPECT_EQ(Bc.ColorBar(), 0);
    EXPECT_EQ(Bc.ShowTextFont().Name(), "Arial");
    EXPECT_EQ(Bc.ShowTextFont().Size(), 8);
    // Properties without a default are stored even at their constructor value; those equal
    // to their default are not; Width never is.
    EXPECT_EQ(WriteComponentProperties(Bc),
              "Height = 0\nTop = 0\nLeft = 0\nModul = 1\nRatio = 2\nTyp = 14\nShowText = 1\n"
              "ShowTextFont.Name = Arial\nShowTextFont.Height = -8\nShowTextFont.Color = 0\n"
              "ShowTextPosition = 5\n");

    Bc.SetTyp(bcCode128B);
    Bc.SetText("Hello");
    Bc.SetModul(3);
    Bc.SetRatio(2.5);
    Bc.SetAngle(-12.25);
    Bc.SetChecksum(true);
    Bc.SetCheckSumMethod(csmNone);
    Bc.SetShowText(bcoBoth);
    Bc.SetShowTextPosition(stpTopRight);
    Bc.SetColor(0x123456);
    Bc.SetColorBar(0xFF);
    Bc.ShowTextFont().SetName("Courier New");
    Bc.ShowTextFont().SetStyle({fsBold});
    TVLXBarcode Back(nullptr);
    ReadComponentProperties(Back, WriteComponentProperties(Bc));
    EXPECT_EQ(WriteComponentProperties(Back), WriteComponentProperties(Bc));
    EXPECT_EQ(Back.Angle(), -12.25);
    EXPECT_EQ(Back.ShowTextFont().Style(), TFontStyles({fsBold}));
    EXPECT_THROW(ReadComponentProperties(Back, "ShowText = 4\n"), EConvertError);
    EXPECT_THROW(ReadComponentProperties(Back, "Ratio = 2,5\n"), EConvertError);
}

TEST(BarcodeComponent, OnChangeFiresFromSettersOnly)
{
    struct Case {
        const char* What;
        std::function<void(TVLXBarcode&)> Do;
        int Fires;
    };
    TCanvasFont Font;
    const Case Cases[] = {
        {"same Height", [](TVLXBarcode& B) { B.SetHeight(0); }, 0},
        {"new Height", [](TVLXBarcode& B) { B.SetHeight(5); }, 1},
        {"same Angle", [](TVLXBarcode& B) { B.SetAngle(0); }, 0},
        {"new Angle", [](TVLXBarcode& B) { B.SetAngle(90); }, 1},
        {"same ShowText", [](TVLXBarcode& B) { B.SetShowText(bcoCode); }, 0},
        {"new ShowTextPosition", [](TVLXBarcode& B) { B.SetShowTextPosition(stpTopLeft); }, 1},
        {"same Modul", [](TVLXBarcode& B) { B.SetModul(1); }, 1},
        {"Modul 0 and 50", [](TVLXBarcode& B) { B.SetModul(0); B.SetModul(50); }, 0},
        {"same ShowTextFont", [&](TVLXBarcode& B) { B.SetShowTextFont(Font); }, 1},
        {"plain fields", [](TVLXBarcode& B) { B.SetColor(1); B.SetColorBar(2); B.SetCheckSumMethod(csmNone); }, 0},
        {"Width that needs Modul 2", [](TVLXBarcode& B) { B.SetWidth(2 * B.Width()); }, 1},
        {"Width that needs Modul 0", [](TVLXBarcode& B) { B.SetWidth(B.Width() / 2); }, 0},
        {"Ratio limited by encoding", [](TVLXBarcode& B) { B.SetRatio(5); B.Width(); }, 2},
        {"Assign", [](TVLXBarcode& B) { TVLXBarcode O(nullptr); O.SetHeight(9); B.Assign(O); }, 0},
    };
    for (const Case& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Bc.SetText("123");
        int Fires = 0;
        Bc.SetOnChange([&](TComponent* Sender) {
            EXPECT_EQ(Sender, &Bc);
            ++Fires;
        });
        C.Do(Bc);
        EXPECT_EQ(Fires, C.Fires) << C.What;
    }
}

TEST(BarcodeComponent, ModulLimitsAndWidthSetter)
{
    TVLXBarcode Bc(nullptr);
    Bc.SetText("590123412345");
    Bc.SetModul(2);
    EXPECT_EQ(Bc.Width(), 190);
    Bc.SetModul(50);
    Bc.SetModul(0);
    EXPECT_EQ(Bc.Modul(), 2);
    Bc.SetWidth(2 * Bc.Width());
    EXPECT_EQ(Bc.Modul(), 4);
    Bc.SetWidth(300);  // 4 * 300 div 380
    EXPECT_EQ(Bc.Modul(), 3);
    Bc.SetWidth(50 * 95);  // would need 50
    Bc.SetWidth(0);
    Bc.SetWidth(INT_MAX);
    EXPECT_EQ(Bc.Modul(), 3);
    Bc.SetModul(49);
    EXPECT_EQ(Bc.Width(), 49 * 95);
}

TEST(BarcodeComponent, AssignCopiesSettingsButNotTheFont)
{
    TVLXBarcode A(nullptr), B(nullptr);
    int Fired = 0;
    A.SetTyp(bcCode39);
    A.SetText("AB");
    A.SetHeight(7);
    A.SetTop(8);
    A.SetLeft(9);
    A.SetModul(3);
    A.SetRatio(2.5);
    A.SetChecksum(true);
    A.SetShowText(bcoTyp);
    A.SetShowTextPosition(stpTopCenter);
    A.SetAngle(45);
    A.SetColor(1);
    A.SetColorBar(2);
    A.SetCheckSumMethod(csmNone);
    A.SetOnChange([&](TComponent*) { ++Fired; });
    A.ShowTextFont().SetName("Courier New");
    B.Assign(A);
    EXPECT_EQ(Fired, 0);
    EXPECT_EQ(B.ShowTextFont().Name(), "Arial");
    B.ShowTextFont().SetName("Courier New");
    EXPECT_EQ(WriteComponentProperties(B), WriteComponentProperties(A));
    B.SetHeight(1);
    EXPECT_EQ(Fired, 1);  // the handler came along

    TVellix Doc(nullptr);
    EXPECT_EQ(vlxtest::ExpectMessage([&] { B.Assign(Doc); }), "Cannot assign a TVellix to a TVLXBarcode");
}

TEST(BarcodeComponent, CanvasSizeOfTheTurnedBox)
{
    struct Case {
        double Angle;
        int Width, Height;
    };
    // 95 x 60, plus the half unit the sizes are rounded with (halves to even).
    const Case Cases[] = {{0, 96, 60}, {30, 113, 100}, {-150, 113, 100}, {60, 100, 113}};
    for (const Case& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Ean13(Bc);
        Bc.SetAngle(C.Angle);
        EXPECT_EQ(Bc.CanvasWidth(), C.Width) << C.Angle;
        EXPECT_EQ(Bc.CanvasHeight(), C.Height) << C.Angle;
    }
}

TEST(BarcodeDrawing, SpacesAreOneBoxUnderTheBars)
{
    // Upright the elements are rectangles filled without an outline, their corners the exact
    // span; turned otherwise they are four-cornered polygons outlined with a one-unit pen in
    // their colour, their corners a unit inside the span.
    for (double Angle : {0.0, 30.0}) {
        TVLXBarcode Bc(nullptr);
        Ean13(Bc);
        Bc.SetShowText(bcoNone);
        Bc.SetColor(0x00FF00);
        Bc.SetColorBar(0x0000FF);
        Bc.SetAngle(Angle);
        const std::string Data = Bc.MakeData();
        const auto All = Draw([&](TCanvas& C) { Bc.DrawBarcode(C); });
        const auto Els = Elements(All);
        EXPECT_EQ(Els.size(), All.size());  // bcoNone: no bands, no text
        ASSERT_EQ(Els.size(), 31u) << Angle;  // EAN-13 has 30 bars
        for (const Shape& E : Els) {
            EXPECT_EQ(E.Type, Angle == 0 ? EMR_RECTANGLE : EMR_POLYGON);
            EXPECT_EQ(E.Points.size(), Angle == 0 ? 2u : 4u);
            EXPECT_EQ(E.PenStyle, Angle == 0 ? PS_NULL : PS_SOLID);
            if (Angle != 0) {
                EXPECT_EQ(E.PenColor, E.BrushColor);
            }
        }
        EXPECT_EQ(Els[0].BrushColor, 0x00FF00);
        EXPECT_EQ(Els[1].BrushColor, 0x0000FF);
        if (Angle != 0)
            continue;
        EXPECT_EQ(Els[0].Points, (std::vector<TPoint>{{100, 200}, {195, 260}}));
        int X = 100;
        std::size_t Bar = 1;
        for (char C : Data) {
            int W = 0;
            TVLXBarLineType L = white;
            Bc.OneBarProps(C, W, L);
            if (L != white) {
                ASSERT_LT(Bar, Els.size());
                const Shape& P = Els[Bar++];
                EXPECT_EQ(P.Points, (std::vector<TPoint>{{X, 200}, {X + W, 260}})) << Bar;
                EXPECT_EQ(P.BrushColor, 0x0000FF) << Bar;
            }
            X += W;
        }
        EXPECT_EQ(X, 195);
    }
}

TEST(BarcodeDrawing, NeighbouringBarsOfOneHeightAreOne)
{
    // With Ratio 0 the wide elements have no width: "5051" is a bar, a bar and nothing
    // between them, then a space and a bar; PostNet's full and half bars stay apart.
    TVLXBarcode Bc(nullptr);
    Bc.SetTyp(bcCode128B);
    Bc.SetRatio(0);
    Bc.SetText("A");
    Bc.SetShowText(bcoNone);
    Bc.SetHeight(10);
    const std::string Data = Bc.MakeData();
    std::size_t Runs = 0;
    TVLXBarLineType Last = white;
    for (char C : Data) {
        int W = 0;
        TVLXBarLineType L = white;
        Bc.OneBarProps(C, W, L);
        if (W == 0)
            continue;
        Runs += L != white && L != Last;
        Last = L;
    }
    const auto Els = Elements(Draw([&](TCanvas& C) { Bc.DrawBarcode(C); }));
    EXPECT_LT(Runs, Data.size() / 2);
    EXPECT_EQ(Els.size(), 1 + Runs);
    std::int64_t Covered = 0;
    for (std::size_t I = 1; I < Els.size(); ++I)
        Covered += Els[I].MaxX() - Els[I].MinX();
    std::int64_t Black = 0;
    for (char C : Data) {
        int W = 0;
        TVLXBarLineType L = white;
        Bc.OneBarProps(C, W, L);
        Black += L == white ? 0 : W;
    }
    EXPECT_EQ(Covered, Black);
}

TEST(BarcodeDrawing, TurnedBarcodes)
{
    // The first element of EAN-13 is a bar of one module: where it lands tells the rotation.
    struct Case {
        double Angle;
        int FirstMinX, FirstMaxX, FirstMinY, FirstMaxY;  // the first bar
        int MinX, MinY, MaxX, MaxY;                     // all elements
    };
    const Case Cases[] = {
        {0, 100, 101, 200, 260, 100, 200, 195, 260},
        // Bars run horizontally, the first at the bottom.
        {90, 100, 160, 294, 295, 100, 200, 160, 295},
        // The first element at the right.
        {180, 194, 195, 200, 260, 100, 200, 195, 260},
        {270, 100, 160, 200, 201, 100, 200, 160, 295},
    };
    for (const Case& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Ean13(Bc);
        Bc.SetShowText(bcoNone);
        Bc.SetAngle(C.Angle);
        const auto Polys = Elements(Draw([&](TCanvas& Cv) { Bc.DrawBarcode(Cv); }));
        ASSERT_EQ(Polys.size(), 31u);
        const Shape& F = Polys[1];
        EXPECT_EQ(F.BrushColor, 0) << C.Angle;
        EXPECT_EQ(F.MinX(), C.FirstMinX) << C.Angle;
        EXPECT_EQ(F.MaxX(), C.FirstMaxX) << C.Angle;
        EXPECT_EQ(F.MinY(), C.FirstMinY) << C.Angle;
        EXPECT_EQ(F.MaxY(), C.FirstMaxY) << C.Angle;
        int MinX = INT_MAX, MinY = INT_MAX, MaxX = INT_MIN, MaxY = INT_MIN;
        for (const Shape& P : Polys) {
            MinX = std::min(MinX, P.MinX());
            MinY = std::min(MinY, P.MinY());
            MaxX = std::max(MaxX, P.MaxX());
            MaxY = std::max(MaxY, P.MaxY());
        }
        // The turned box has its top-left corner at (Left, Top) and the barcode's size.
        EXPECT_EQ(MinX, C.MinX) << C.Angle;
        EXPECT_EQ(MinY, C.MinY) << C.Angle;
        EXPECT_EQ(MaxX, C.MaxX) << C.Angle;
        EXPECT_EQ(MaxY, C.MaxY) << C.Angle;
    }
}

TEST(BarcodeDrawing, PostNetBarsStandOnTheBottomEdge)
{
    TVLXBarcode Bc(nullptr);
    Bc.SetTyp(bcCodePostNet);
    Bc.SetText("0");
    Bc.SetShowText(bcoNone);
    Bc.SetTop(10);
    Bc.SetHeight(25);
    const auto Polys = Elements(Draw([&](TCanvas& C) { Bc.DrawBarcode(C); }));
    // "51" "5151A1A1A1" "5": full, full, full, half, half, half, full.
    std::vector<int> Tops;
    for (const Shape& P : Polys) {
        EXPECT_EQ(P.MaxY(), 35);
        if (P.BrushColor == 0)
            Tops.push_back(P.MinY());
    }
    EXPECT_EQ(Tops, (std::vector<int>{10, 10, 10, 25, 25, 25, 10}));
}

TEST(BarcodeDrawing, TextBandsAndSymbologyName)
{
    struct Case {
        TVLXBarcodeOption Show;
        std::size_t Rectangles;
        std::vector<std::u16string> Texts;
    };
    const Case Cases[] = {
        {bcoNone, 0, {}},
        {bcoCode, 3, {u"5901234123457"}},
        {bcoTyp, 0, {u"EAN13"}},
        {bcoBoth, 3, {u"5901234123457", u"EAN13"}},
    };
    for (const Case& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Ean13(Bc);
        Bc.SetShowText(C.Show);
        Bc.SetColorBar(0x000080);
        const auto All = Draw([&](TCanvas& Cv) { Bc.DrawBarcode(Cv); });
        EXPECT_EQ(Elements(All, C.Rectangles).size(), 31u) << C.Show;
        EXPECT_EQ(Only(All, EMR_RECTANGLE).size(), 31u + C.Rectangles) << C.Show;
        std::vector<std::u16string> Texts;
        for (const Shape& T : Only(All, EMR_EXTTEXTOUTW))
            Texts.push_back(T.Text);
        EXPECT_EQ(Texts, C.Texts) << C.Show;
    }
}

TEST(BarcodeDrawing, TextPlacement)
{
    TMetafile Mf;
    TMetafileCanvas Measure(Mf);
    Measure.Font().SetName("Arial");
    Measure.Font().SetHeight(-8);
    // The width as the page draws the text, rounded up; the height is the canvas's.
    vlxtest::StartedDoc D;
    D.Page().SetFont("Arial", {}, 8);
    const int Tw = static_cast<int>(std::ceil(D.Page().TextWidth("5901234123457")));
    const int Th = Measure.TextHeight(std::string("5901234123457"));
    ASSERT_GT(Tw, Measure.TextWidth(std::string("5901234123457")));  // each advance rounded down
    ASSERT_GT(Th, 8);

    struct Case {
        TVLXShowTextPosition Pos;
        int X, Y;
    };
    const Case Cases[] = {
        {stpTopLeft, 100, 200},
        {stpTopRight, 195 - Tw, 200},
        {stpTopCenter, 100 + (95 - Tw) / 2, 200},
        {stpBottomLeft, 100, 260 - Th},
        {stpBottomRight, 195 - Tw, 260 - Th},
        {stpBottomCenter, 100 + (95 - Tw) / 2, 260 - Th},
    };
    for (const Case& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Ean13(Bc);
        Bc.SetShowText(bcoBoth);
        Bc.SetShowTextPosition(C.Pos);
        Bc.SetColor(0xEEEEEE);
        Bc.SetColorBar(0x000080);
        const auto All = Draw([&](TCanvas& Cv) { Bc.DrawBarcode(Cv); });
        auto Rects = Only(All, EMR_RECTANGLE);
        const auto Texts = Only(All, EMR_EXTTEXTOUTW);
        ASSERT_EQ(Rects.size(), 34u);
        Rects.erase(Rects.begin(), Rects.end() - 3);  // the text part's
        ASSERT_EQ(Texts.size(), 2u);
        // The text box in the space colour, two units wider than the text.
        EXPECT_EQ(Rects[0].Points, (std::vector<TPoint>{{C.X, C.Y}, {C.X + Tw + 2, C.Y + Th}})) << C.Pos;
        EXPECT_EQ(Rects[0].BrushColor, 0xEEEEEE);
        EXPECT_EQ(Rects[0].PenColor, 0xEEEEEE);
        // The bands above and below the bars, filled white.
        EXPECT_EQ(Rects[1].Points, (std::vector<TPoint>{{99, 198}, {195, 200}}));
        EXPECT_EQ(Rects[2].Points, (std::vector<TPoint>{{99, 260}, {195, 262}}));
        EXPECT_EQ(Rects[1].BrushColor, 0xFFFFFF);
        // The text in the bar colour, on the box's colour.
        EXPECT_EQ(Texts[0].Points.front(), (TPoint{C.X, C.Y})) << C.Pos;
        EXPECT_EQ(Texts[0].TextColor, 0x000080);
        EXPECT_EQ(Texts[0].BrushColor, 0xEEEEEE);
        EXPECT_EQ(Texts[0].FontHeight, -8);
        // The name 2.5 font heights from the top: above the bars for a height in points.
        EXPECT_EQ(Texts[1].Points.front(), (TPoint{100, 180}));
    }
}

TEST(BarcodeDrawing, CanvasToolsArePutBack)
{
    for (TVLXBarcodeOption Show : {bcoNone, bcoBoth}) {
        TMetafile Mf;
        TMetafileCanvas C(Mf);
        C.Pen().SetColor(0x112233);
        C.Pen().SetWidth(3);
        C.Pen().SetStyle(psDash);
        C.Brush().SetColor(0x445566);
        C.Brush().SetStyle(bsCross);
        C.Font().SetName("Courier New");
        C.Font().SetHeight(-20);
        C.Font().SetColor(0x778899);
        C.Font().SetStyle({fsItalic});
        C.Rectangle(0, 0, 5, 5);  // the tools are realized before the barcode is drawn
        TVLXBarcode Bc(nullptr);
        Ean13(Bc);
        Bc.SetShowText(Show);
        Bc.DrawBarcode(C);
        EXPECT_EQ(C.Pen().Color(), 0x112233);
        EXPECT_EQ(C.Pen().Width(), 3);
        EXPECT_EQ(C.Pen().Style(), psDash);
        EXPECT_EQ(C.Brush().Color(), 0x445566);
        EXPECT_EQ(C.Brush().Style(), bsCross);
        EXPECT_EQ(C.Font().Name(), "Courier New");
        EXPECT_EQ(C.Font().Height(), -20);
        EXPECT_EQ(C.Font().Color(), 0x778899);
        EXPECT_EQ(C.Font().Style(), TFontStyles({fsItalic}));
        // The next drawing is recorded with the put-back tools, not the barcode's.
        C.Rectangle(0, 0, 5, 5);
        C.TextOut(0, 0, std::string("x"));
        C.Close();
        const auto All = Shapes(Mf.Data());
        const Shape R = Only(All, EMR_RECTANGLE).back();
        EXPECT_EQ(R.PenColor, 0x112233) << Show;
        EXPECT_EQ(R.BrushColor, 0x445566) << Show;
        const Shape T = Only(All, EMR_EXTTEXTOUTW).back();
        EXPECT_EQ(T.TextColor, 0x778899) << Show;
        EXPECT_EQ(T.FontHeight, -20) << Show;
    }
}

TEST(BarcodeDrawing, DrawTextAlonePutsTheFontBack)
{
    TMetafile Mf;
    TMetafileCanvas C(Mf);
    C.Font().SetName("Courier New");
    C.Font().SetHeight(-14);
    C.Font().SetColor(0x0000FF);
    TVLXBarcode Bc(nullptr);
    Ean13(Bc);
    Bc.ShowTextFont().SetHeight(-11);
    Bc.DrawText(C);
    EXPECT_EQ(C.Font().Name(), "Courier New");
    EXPECT_EQ(C.Font().Height(), -14);
    EXPECT_EQ(C.Font().Color(), 0x0000FF);
    C.Close();
    const auto Texts = Only(Shapes(Mf.Data()), EMR_EXTTEXTOUTW);
    ASSERT_EQ(Texts.size(), 1u);
    EXPECT_EQ(Texts[0].FontHeight, -11);
    EXPECT_EQ(Only(Shapes(Mf.Data()), EMR_POLYGON).size(), 0u);
}

TEST(BarcodeDrawing, EncodingErrorsLeaveTheCanvasUntouched)
{
    TMetafile Mf;
    TMetafileCanvas C(Mf);
    C.Pen().SetColor(0x123456);
    TVLXBarcode Bc(nullptr);
    Bc.SetText("12AB");
    EXPECT_EQ(vlxtest::ExpectMessage([&] { Bc.DrawBarcode(C); }), "Barcode must be numeric");
    EXPECT_EQ(C.RecordCount(), 0u);
    EXPECT_EQ(C.Pen().Color(), 0x123456);
}

TEST(BarcodeDrawing, HugeCoordinatesAreClampedNotWrapped)
{
    TVLXBarcode Bc(nullptr);
    Bc.SetText("590123412345");
    Bc.SetLeft(INT_MAX - 10);
    Bc.SetTop(INT_MIN + 5);
    Bc.SetHeight(INT_MAX);
    Bc.SetAngle(33);
    const auto All = Draw([&](TCanvas& C) { Bc.DrawBarcode(C); });
    EXPECT_EQ(Only(All, EMR_POLYGON).size(), 31u + 3);  // the bars, then the text box and two bands
}

TEST(PageBarcode, DrawsOnThePageCanvasWithModuleWidthOneForBadUnits)
{
    for (int MUnit : {0, 50, 1}) {
        vlxtest::StartedDoc D;
        D.Page().DrawBarcode(bcCodeEAN13, 40, 50, 70, MUnit, 0, "590123412345", true, 0x000080, 0xFFFFFF);
        auto* C = dynamic_cast<TMetafileCanvas*>(D.Page().Canvas());
        ASSERT_NE(C, nullptr);
        C->Close();
        const auto All = Shapes(C->Metafile().Data());
        const auto Polys = Elements(All, 3);
        ASSERT_EQ(Polys.size(), 31u) << MUnit;
        EXPECT_EQ(Polys.front().MinX(), 40);
        EXPECT_EQ(Polys.back().MaxX(), 40 + 95) << MUnit;
        EXPECT_EQ(Polys.front().BrushColor, 0xFFFFFF);
        EXPECT_EQ(Polys[1].BrushColor, 0x000080);
        const auto Texts = Only(All, EMR_EXTTEXTOUTW);
        ASSERT_EQ(Texts.size(), 1u);
        EXPECT_EQ(Texts[0].Text, u"5901234123457");
    }
}

TEST(PageBarcode, EncodingErrorsPassOn)
{
    vlxtest::StartedDoc D;
    EXPECT_EQ(vlxtest::ExpectMessage([&] {
                  D.Page().DrawBarcode(bcCodeEAN13, 0, 0, 50, 1, 0, "abc", false, 0, 0xFFFFFF);
              }),
              "Barcode must be numeric");
    EXPECT_EQ(D.Page().Canvas()->RecordCount(), 0u);
}

// Writes a document to Pdf with a page for each case, drawn by Draw.
template <class TCase, std::size_t N, class F>
void WriteCasePages(const std::filesystem::path& Pdf, const TCase (&Cases)[N], F&& Draw)
{
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(Utf8ToUtf16(Pdf.string()));
    Doc.BeginDoc();
    for (const TCase& C : Cases) {
        if (&C != Cases)
            Doc.AddPage();
        Draw(*Doc.CurrentPage(), C);
    }
    Doc.EndDoc();
}

TEST(PageBarcode, LongTextsInEverySymbologyOfAnyLength)
{
    // Past the length at which the Code 128 sum overflowed 32 bits; each kind of text drawn on
    // its own page, the document written and checked.
    const struct {
        TVLXBarcodeType Typ;
        char First, Last;  // the text cycles through these characters
    } Cases[] = {
        {bcCode128A, ' ', '_'}, {bcCode128B, ' ', '\x7F'}, {bcCode128C, '0', '9'}, {bcCodeEAN128A, '0', '_'},
        {bcCodeEAN128B, 'a', 'z'}, {bcCodeEAN128C, '0', '9'}, {bcCode39, 'A', 'Z'}, {bcCode39Extended, 'a', 'z'},
        {bcCode93, '0', '9'}, {bcCode93Extended, '!', '~'}, {bcCodeCodabar, '0', '9'},
        {bcCode_2_5_interleaved, '0', '9'}, {bcCode_2_5_industrial, '0', '9'}, {bcCode_2_5_matrix, '0', '9'},
        {bcCodeMSI, '0', '9'}, {bcCodePostNet, '0', '9'},
    };
    const auto Pdf = vlxtest::TempFile("long-barcodes.pdf");
    WriteCasePages(Pdf, Cases, [](TVLXPage& Page, const auto& C) {
        std::string Text(12001, ' ');
        for (std::size_t I = 0; I < Text.size(); ++I)
            Text[I] = static_cast<char>(C.First + I % static_cast<std::size_t>(C.Last - C.First + 1));
        SCOPED_TRACE(C.Typ);
        // EAN-128's modulo-10 check digit takes digits only.
        const bool Check = C.Typ != bcCodeEAN128A && C.Typ != bcCodeEAN128B;
        EXPECT_EQ(vlxtest::ExpectMessage([&] {
                      Page.DrawBarcode(C.Typ, 20, 100, 40, 1, C.Typ % 2 ? 0 : 90, Text, Check, clBlack, clWhite);
                  }),
                  "(no exception)");
    });
    vlxtest::ExpectQpdfClean(Pdf);
}

// Paints the recorded polygons (axis-parallel here) and rectangles into a grey map, as a
// device would, and asks zbarimg what it reads: the geometry alone must scan.
std::string ScanRecording(const std::vector<Shape>& All, int Width, int Height)
{
    std::string Pixels(static_cast<std::size_t>(Width * Height), '\xFF');
    auto Fill = [&](int X0, int Y0, int X1, int Y1, std::int32_t Color) {  // inclusive
        const char Grey = static_cast<char>((Color & 0xFF) * 30 / 100 + ((Color >> 8) & 0xFF) * 59 / 100 +
                                            ((Color >> 16) & 0xFF) * 11 / 100);
        for (int Y = std::max(0, Y0); Y <= std::min(Height - 1, Y1); ++Y)
            for (int X = std::max(0, X0); X <= std::min(Width - 1, X1); ++X)
                Pixels[static_cast<std::size_t>(Y * Width + X)] = Grey;
    };
    // As the page draws them: a one-unit outline runs on the corners given, and adds half a
    // unit on each side; without one, the shape ends at its far corner.
    for (const Shape& S : All) {
        const int Far = S.PenStyle == PS_NULL ? 1 : 0;
        if (S.Type == EMR_POLYGON || S.Type == EMR_RECTANGLE)
            Fill(S.MinX(), S.MinY(), S.MaxX() - Far, S.MaxY() - Far, S.BrushColor);
    }
    static int Index = 0;
    const auto File = vlxtest::TempFile("drawn" + std::to_string(Index++) + ".pgm");
    vlxtest::WriteFile(File, "P5\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n" + Pixels);
    return vlxtest::RunTool({"zbarimg", "-q", "-Sean2.disable", "-Sean5.disable", File.string()}).Out;
}

TEST(BarcodeDrawing, ZbarReadsTheDrawnElements)
{
    VLX_REQUIRE_TOOL("zbarimg");
    struct Case {
        TVLXBarcodeType Typ;
        const char* Text;
        double Angle;
        const char* Expected;
    };
    const Case Cases[] = {
        {bcCodeEAN13, "590123412345", 0, "EAN-13:5901234123457"},
        {bcCodeEAN13, "590123412345", 90, "EAN-13:5901234123457"},
        {bcCode128B, "Vellix-128", 180, "CODE-128:Vellix-128"},
        {bcCode128C, "123456", 270, "CODE-128:123456"},
    };
    for (const Case& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(C.Typ);
        Bc.SetText(C.Text);
        Bc.SetChecksum(true);
        Bc.SetModul(3);
        Bc.SetLeft(60);
        Bc.SetTop(60);
        // Text and bands are not turned: a turned barcode taller than it is wide keeps them
        // clear of its bars.
        Bc.SetHeight(C.Angle == 0 ? 90 : 300);
        Bc.SetAngle(C.Angle);
        const auto All = Draw([&](TCanvas& Cv) { Bc.DrawBarcode(Cv); });
        EXPECT_NE(ScanRecording(All, 600, 600).find(C.Expected), std::string::npos) << C.Text << " at " << C.Angle;
    }
}

// The barcodes reach the PDF page only when the page's canvas is replayed, so this needs the
// metafile player's polygon, rectangle and text records; disabled until the player has them
// (run with --gtest_also_run_disabled_tests).
TEST(PageBarcodeScan, ZbarReadsBarcodesDrawnOnThePage)
{
    VLX_REQUIRE_TOOL("zbarimg");
    VLX_REQUIRE_TOOL("pdftoppm");
    const auto Pdf = vlxtest::TempFile("page-barcodes.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Utf8ToUtf16(Pdf.string()));
        Doc.BeginDoc();
        Doc.CurrentPage()->DrawBarcode(bcCodeEAN13, 60, 60, 80, 2, 0, "590123412345", true, 0, 0xFFFFFF);
        Doc.AddPage();
        Doc.CurrentPage()->DrawBarcode(bcCode128B, 60, 60, 80, 2, 0, "Vellix-128", false, 0, 0xFFFFFF);
        Doc.AddPage();
        // One-unit bars at the narrowest module.
        Doc.CurrentPage()->DrawBarcode(bcCode128B, 60, 60, 80, 1, 0, "Vellix 2026", false, 0x800000, 0xFFFFFF);
        Doc.AddPage();
        Doc.CurrentPage()->DrawBarcode(bcCode39, 60, 60, 80, 1, 180, "CODE 39", false, 0, 0xFFFFFF);
        Doc.AddPage();
        Doc.CurrentPage()->DrawBarcode(bcCode128C, 200, 60, 120, 2, 90, "42", false, 0, 0xFFFFFF);
        // The text box and the bands turn with the bars, so wide barcodes turned across the page
        // scan too.
        for (float Angle : {90.0f, 270.0f}) {
            Doc.AddPage();
            Doc.CurrentPage()->DrawBarcode(bcCode128B, 200, 60, 60, 1, Angle, "Turned-Vellix-128", false, 0, 0xFFFFFF);
        }
        Doc.EndDoc();
    }
    vlxtest::ExpectQpdfClean(Pdf);
    const char* Expected[] = {"EAN-13:5901234123457", "CODE-128:Vellix-128", "CODE-128:Vellix 2026",
                              "CODE-39:CODE 39", "CODE-128:42", "CODE-128:Turned-Vellix-128",
                              "CODE-128:Turned-Vellix-128"};
    for (int Page = 1; Page <= 7; ++Page) {
        const auto Base = vlxtest::TempFile("page-barcodes-" + std::to_string(Page));
        const auto R = vlxtest::RunTool({"pdftoppm", "-gray", "-r", "300", "-f", std::to_string(Page), "-l",
                                         std::to_string(Page), "-singlefile", Pdf.string(), Base.string()});
        ASSERT_EQ(R.ExitCode, 0) << R.Out;
        const auto Z = vlxtest::RunTool({"zbarimg", "-q", "-Sean2.disable", "-Sean5.disable", Base.string() + ".pgm"});
        EXPECT_NE(Z.Out.find(Expected[Page - 1]), std::string::npos) << "page " << Page << ": " << Z.Out;
    }
}

// The text box in the space colour (green) holds the text (black) as the page draws it: in the
// rows the text covers, no dark pixel lies outside the box's columns. The spaces are green too
// and the bars black, so the text part is drawn alone; Modul moves it.
TEST(PageBarcodeScan, TheTextBoxHoldsTheDrawnText)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    struct Case {
        int Size;
        int Modul;
        const char* Text;
    };
    const Case Cases[] = {{8, 2, "4006381333931"}, {6, 1, "4006381333931"}, {9, 1, "Vellix 2026"},
                          {11, 3, "WWWWWWWWWW"}, {14, 1, "1111111111111111"}, {20, 2, "0123456789"},
                          {7, 4, "iiiiiiiiiiiiiiiiiiii"}};
    const auto Pdf = vlxtest::TempFile("barcode-text-box.pdf");
    WriteCasePages(Pdf, Cases, [](TVLXPage& Page, const Case& C) {
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(bcCode128B);
        Bc.SetText(C.Text);
        Bc.SetModul(C.Modul);
        Bc.SetLeft(40);
        Bc.SetTop(40);
        Bc.SetHeight(60);
        Bc.SetColor(0x00FF00);
        Bc.ShowTextFont().SetSize(C.Size);
        Bc.DrawText(*Page.Canvas());
    });
    const auto Base = vlxtest::TempFile("barcode-text-box");
    const auto R = vlxtest::RunTool({"pdftoppm", "-r", "400", "-x", "0", "-y", "0", "-W", "3400", "-H", "700",
                                     Pdf.string(), Base.string()});
    ASSERT_EQ(R.ExitCode, 0) << R.Out;
    for (std::size_t Page = 1; Page <= std::size(Cases); ++Page) {
        const Case& C = Cases[Page - 1];
        SCOPED_TRACE(std::string(C.Text) + " at " + std::to_string(C.Size) + " points, Modul " + std::to_string(C.Modul));
        char Name[16];
        std::snprintf(Name, sizeof Name, "-%d.ppm", static_cast<int>(Page));
        const auto Img = vlxtest::ReadNetpbm(Base.string() + Name);
        int BoxMin = INT_MAX, BoxMax = INT_MIN, TextMin = INT_MAX, TextMax = INT_MIN;
        for (int Y = 0; Y < Img.Height; ++Y) {
            bool TextRow = false;
            int RowBoxMin = INT_MAX, RowBoxMax = INT_MIN, RowTextMin = INT_MAX, RowTextMax = INT_MIN;
            for (int X = 0; X < Img.Width; ++X) {
                const int Red = Img.At(X, Y, 0), Green = Img.At(X, Y, 1);
                if (Green > 200 && Red < 60) {
                    RowBoxMin = std::min(RowBoxMin, X);
                    RowBoxMax = std::max(RowBoxMax, X);
                } else if (Green < 100) {
                    TextRow = true;
                    RowTextMin = std::min(RowTextMin, X);
                    RowTextMax = std::max(RowTextMax, X);
                }
            }
            if (!TextRow)
                continue;
            BoxMin = std::min(BoxMin, RowBoxMin);
            BoxMax = std::max(BoxMax, RowBoxMax);
            TextMin = std::min(TextMin, RowTextMin);
            TextMax = std::max(TextMax, RowTextMax);
        }
        ASSERT_NE(TextMax, INT_MIN) << "no text drawn";
        EXPECT_LT(BoxMin, TextMin);
        EXPECT_GT(BoxMax, TextMax);
    }
}
