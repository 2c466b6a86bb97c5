// The drawing records of the metafile player: content lines for each record family, damaged
// records, and canvas shapes where they belong on the rendered page.
#include "VLXWmf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "EmfFixtures.h"
#include "TestSupport.h"
#include "VLXDoc.h"

using namespace vlx;
using namespace vlxtest;

namespace {

using Rec = vlxtest::EmfRec;
using Records = std::vector<Rec>;
using Pts = std::vector<std::pair<int, int>>;

Rec Point(std::uint32_t Type, int X, int Y) { return std::move(Rec(Type).I32(X).I32(Y)); }
Rec Bare(std::uint32_t Type) { return Rec(Type); }

// EMR_SELECTCLIPPATH with RGN_COPY.
Rec ClipPath() { return std::move(Rec(EMR_SELECTCLIPPATH).U32(5)); }

// EMR_POLYLINE and its kin; Small gives the 16-bit forms. Count overrides the point count.
Rec Poly(std::uint32_t Type, bool Small, const Pts& P, std::int64_t Count = -1)
{
    Rec R(Type);
    R.Box(0, 0, 0, 0).U32(static_cast<std::uint32_t>(Count < 0 ? std::int64_t(P.size()) : Count));
    for (auto [X, Y] : P)
        Small ? R.I16(static_cast<std::int16_t>(X)).I16(static_cast<std::int16_t>(Y)) : R.I32(X).I32(Y);
    return R;
}

Rec PolyPoly(std::uint32_t Type, const std::vector<Pts>& Polys)
{
    Rec R(Type);
    std::uint32_t Total = 0;
    for (const Pts& P : Polys)
        Total += static_cast<std::uint32_t>(P.size());
    R.Box(0, 0, 0, 0).U32(static_cast<std::uint32_t>(Polys.size())).U32(Total);
    for (const Pts& P : Polys)
        R.U32(static_cast<std::uint32_t>(P.size()));
    for (const Pts& P : Polys)
        for (auto [X, Y] : P)
            R.I32(X).I32(Y);
    return R;
}

Rec PolyDraw(bool Small, const Pts& P, const std::vector<std::uint8_t>& Types)
{
    Rec R = Poly(Small ? EMR_POLYDRAW16 : EMR_POLYDRAW, Small, P);
    for (std::uint8_t T : Types)
        R.U8(T);
    return R;
}

Rec BoxRec(std::uint32_t Type, int L, int T, int R, int B) { return std::move(Rec(Type).Box(L, T, R, B)); }

Rec ArcRec(std::uint32_t Type, int L, int T, int R, int B, int Sx, int Sy, int Ex, int Ey)
{
    return std::move(Rec(Type).Box(L, T, R, B).I32(Sx).I32(Sy).I32(Ex).I32(Ey));
}

// Region data: the 32-byte header with nCount (or Count when given), then the rectangles.
std::vector<std::int32_t> Region(const std::vector<TRect>& Rects, std::int64_t Count = -1)
{
    std::vector<std::int32_t> V = {32, 1, static_cast<std::int32_t>(Count < 0 ? std::int64_t(Rects.size()) : Count),
                                   static_cast<std::int32_t>(16 * Rects.size()), 0, 0, 0, 0};
    for (const TRect& R : Rects)
        V.insert(V.end(), {R.Left, R.Top, R.Right, R.Bottom});
    return V;
}

Rec ClipRgn(const std::vector<TRect>& Rects, std::int64_t Count = -1)
{
    Rec R(EMR_EXTSELECTCLIPRGN);
    if (Rects.empty())
        return std::move(R.U32(0).U32(5));  // RGN_COPY without data: no clip
    const auto Data = Region(Rects, Count);
    R.U32(static_cast<std::uint32_t>(4 * Data.size())).U32(5);
    for (std::int32_t V : Data)
        R.I32(V);
    return R;
}

Rec FillRgn(const std::vector<TRect>& Rects, std::int64_t Count = -1)
{
    Rec R(EMR_FILLRGN);
    const auto Data = Region(Rects, Count);
    // Filled with the stock black brush, the colour the playback starts with.
    R.Box(0, 0, 0, 0).U32(static_cast<std::uint32_t>(4 * Data.size())).U32(kStockObjectFlag | BLACK_BRUSH);
    for (std::int32_t V : Data)
        R.I32(V);
    return R;
}

// A whole metafile: header (a 720 x 720 pixel device of 254 mm, so one pixel is one point and
// a full-size copy maps unscaled), the records, the end record.
std::vector<std::uint8_t> Emf(std::vector<std::uint8_t> Tail, std::uint32_t Count)
{
    const auto Eof = Rec(EMR_EOF).U32(0).U32(16).U32(20).Done();
    Tail.insert(Tail.end(), Eof.begin(), Eof.end());
    Rec H(EMR_HEADER);
    H.Box(0, 0, 719, 719).Box(0, 0, 25400, 25400).U32(kEmfSignature).U32(kEmfVersion);
    H.U32(static_cast<std::uint32_t>(108 + Tail.size())).U32(Count + 2);
    H.U32(1).U32(0).U32(0).U32(0);  // handles (and reserved), description, palette
    H.I32(720).I32(720).I32(254).I32(254).U32(0).U32(0).U32(0).I32(254000).I32(254000);
    std::vector<std::uint8_t> Out = H.Done();
    Out.insert(Out.end(), Tail.begin(), Tail.end());
    return Out;
}

std::vector<std::uint8_t> Emf(const Records& Body)
{
    std::vector<std::uint8_t> Tail;
    for (const Rec& R : Body) {
        const auto D = R.Done();
        Tail.insert(Tail.end(), D.begin(), D.end());
    }
    return Emf(std::move(Tail), static_cast<std::uint32_t>(Body.size()));
}

// A started A4 document, uncompressed; at resolution 72 one metafile unit is one page unit.
struct Doc {
    TVellix D{nullptr};
    explicit Doc(int Resolution = 72)
    {
        D.SetAutoLaunch(false);
        D.SetCompression(cmNone);
        D.SetResolution(Resolution);
        D.BeginDoc();
    }
    TVLXPage& Page() { return *D.CurrentPage(); }
    std::vector<std::string> Since(std::size_t Before)
    {
        const auto& All = Page().PageContent->Items();
        return {All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()};
    }
    // The lines one playback of the records adds.
    std::vector<std::string> Play(const Records& Body) { return Play(Emf(Body)); }
    std::vector<std::string> Play(std::vector<std::uint8_t> Data)
    {
        TMetafile M;
        M.SetData(std::move(Data));
        const auto Before = Page().PageContent->Items().size();
        TVLXWmf Player(Page());
        Player.Analyse(M);
        return Since(Before);
    }
    std::vector<std::string> Draw(const std::function<void(TVLXPage&)>& Call)
    {
        const auto Before = Page().PageContent->Items().size();
        Call(Page());
        return Since(Before);
    }
};

// The lines that page calls write, as a reference for shapes the page builds itself.
std::vector<std::string> PageLines(const std::function<void(TVLXPage&)>& Call) { return Doc().Draw(Call); }

std::vector<std::string> Cat(std::vector<std::string> A, const std::vector<std::string>& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// The arc of the box (0, 0)-(100, 100) counterclockwise from its right end to its top.
const std::vector<std::string> UpperRightQuarter = {"99.5 792 m", "99.5 819.34 77.34 841.5 50 841.5 c"};

struct LineCase {
    const char* Name;
    Records Body;
    std::vector<std::string> Lines;
};

std::vector<LineCase> LineCases()
{
    const Pts Tri = {{10, 10}, {20, 10}, {20, 20}};
    const std::vector<std::string> TriPath = {"10 832 m", "20 832 l", "20 822 l"};
    return {
        {"LineToFromCurrentPosition",
         {Point(EMR_MOVETOEX, 10, 10), Point(EMR_LINETO, 20, 10), Point(EMR_LINETO, 20, 30)},
         {"10 832 m", "20 832 l", "S", "20 832 m", "20 812 l", "S"}},
        {"Polyline16", {Poly(EMR_POLYLINE16, true, Tri)}, Cat({"n"}, Cat(TriPath, {"S"}))},
        {"Polyline32", {Poly(EMR_POLYLINE, false, Tri)}, Cat({"n"}, Cat(TriPath, {"S"}))},
        {"PolylineEmpty", {Poly(EMR_POLYLINE16, true, {})}, {}},
        {"PolylineToMovesTheCurrentPosition",
         {Point(EMR_MOVETOEX, 5, 5), Poly(EMR_POLYLINETO16, true, {{10, 10}, {20, 10}}), Point(EMR_LINETO, 0, 0)},
         {"n", "5 837 m", "10 832 l", "20 832 l", "S", "20 832 m", "0 842 l", "S"}},
        {"Polygon16EvenOddFilledAndStroked", {Poly(EMR_POLYGON16, true, Tri)}, Cat({"n"}, Cat(TriPath, {"h", "B*"}))},
        {"Polygon32", {Poly(EMR_POLYGON, false, Tri)}, Cat({"n"}, Cat(TriPath, {"h", "B*"}))},
        {"PolyPolygonClosesEachAndPaintsOnce",
         {PolyPoly(EMR_POLYPOLYGON, {Tri, {{30, 30}, {40, 30}, {40, 40}}})},
         Cat({"n"}, Cat(TriPath, {"10 832 l", "30 812 m", "40 812 l", "40 802 l", "30 812 l", "B*"}))},
        {"PolyPolylineStrokes",
         {PolyPoly(EMR_POLYPOLYLINE, {{{0, 0}, {10, 0}}, {{0, 10}, {10, 10}}})},
         {"n", "0 842 m", "10 842 l", "0 832 m", "10 832 l", "S"}},
        {"PolyBezierUsesFullCurvesOnly",
         {Poly(EMR_POLYBEZIER16, true, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}})},
         {"0 842 m", "1 841 2 840 3 839 c", "S"}},
        {"PolyBezierTooShort", {Poly(EMR_POLYBEZIER, false, {{0, 0}, {1, 1}, {2, 2}})}, {}},
        {"PolyBezierToEndsAtTheCurve",
         {Point(EMR_MOVETOEX, 5, 5), Poly(EMR_POLYBEZIERTO, false, {{10, 10}, {20, 10}, {30, 30}, {99, 99}}),
          Point(EMR_LINETO, 0, 0)},
         {"5 837 m", "10 832 20 832 30 812 c", "S", "30 812 m", "0 842 l", "S"}},
        {"PolyDrawLinesAndClose",
         {Point(EMR_MOVETOEX, 5, 5),
          PolyDraw(false, Tri, {6, 2, 2 | 1}),
          Point(EMR_LINETO, 0, 0)},
         {"n", "5 837 m", "10 832 m", "20 832 l", "20 822 l", "10 832 l", "S", "10 832 m", "0 842 l", "S"}},
        {"PolyDraw16Curve",
         {PolyDraw(true, {{10, 10}, {20, 10}, {30, 20}, {40, 40}}, {6, 4, 4, 4}), Point(EMR_LINETO, 0, 0)},
         {"n", "0 842 m", "10 832 m", "20 832 30 822 40 802 c", "S", "40 802 m", "0 842 l", "S"}},
        {"PolyDrawSkipsUnknownTypes",
         {PolyDraw(false, {{10, 10}, {20, 20}}, {0x40, 2})},
         {"n", "0 842 m", "20 822 l", "S"}},
        {"RectangleWithoutPenWidthIsFilledOnly", {BoxRec(EMR_RECTANGLE, 10, 20, 110, 70)}, {"10 772 100 50 re", "f"}},
        {"RectangleOfZeroWidth", {BoxRec(EMR_RECTANGLE, 10, 20, 10, 70)}, {"n"}},
        {"Ellipse",
         {BoxRec(EMR_ELLIPSE, 0, 0, 100, 50)},
         {"0 817 m", "0 830.75 22.5 842 50 842 c", "77.5 842 100 830.75 100 817 c", "100 803.25 77.5 792 50 792 c",
          "22.5 792 0 803.25 0 817 c", "f"}},
        {"ArcCounterclockwiseByDefault",
         {ArcRec(EMR_ARC, 0, 0, 100, 100, 100, 50, 50, 0)},
         Cat(UpperRightQuarter, {"S"})},
        {"ArcToLinesToTheStartAndEndsAtTheEnd",
         {ArcRec(EMR_ARCTO, 0, 0, 100, 100, 100, 50, 50, 0), Point(EMR_LINETO, 0, 0)},
         Cat(Cat({"0 842 m", "100 792 l"}, UpperRightQuarter), {"S", "50 842 m", "0 842 l", "S"})},
        {"ChordClosesToTheArcStart",
         {ArcRec(EMR_CHORD, 0, 0, 100, 100, 100, 50, 50, 0)},
         Cat(UpperRightQuarter, {"99.5 792 l", "B*"})},
        {"Pie",
         {ArcRec(EMR_PIE, 0, 0, 100, 100, 100, 50, 50, 0)},
         Cat(UpperRightQuarter, {"50 792 l", "99.5 792 m", "50 792 l", "B*"})},
        {"AngleArcQuarter",
         {Rec(EMR_ANGLEARC).I32(50).I32(50).U32(50).F32(0).F32(90), Point(EMR_LINETO, 0, 0)},
         {"0 842 m", "100 792 l", "100 819.61 77.61 842 50 842 c", "S", "50 842 m", "0 842 l", "S"}},
        {"SetPixelV",
         {Rec(EMR_SETPIXELV).I32(10).I32(10).U32(0x0000FF)},
         // One device pixel in the pixel's colour, then the brush's fill colour again.
         {"1 0 0 rg", "n", "10 831 1 1 re", "f", "0 0 0 rg"}},
        {"PathFillHoldsBothPolygons",
         {Bare(EMR_BEGINPATH), Poly(EMR_POLYGON16, true, Tri), Poly(EMR_POLYGON16, true, {{30, 30}, {40, 30}, {40, 40}}),
          Bare(EMR_ENDPATH), Bare(EMR_FILLPATH)},
         Cat(Cat({"n", "0 842 m"}, TriPath), {"30 812 m", "40 812 l", "40 802 l", "f*", "n"})},
        {"PathStroke",
         {Bare(EMR_BEGINPATH), Point(EMR_MOVETOEX, 10, 10), Point(EMR_LINETO, 20, 10), Bare(EMR_CLOSEFIGURE),
          Bare(EMR_ENDPATH), Bare(EMR_STROKEPATH)},
         {"n", "0 842 m", "10 832 m", "20 832 l", "h", "S", "n"}},
        {"PathStrokeAndFill",
         {Bare(EMR_BEGINPATH), BoxRec(EMR_RECTANGLE, 10, 10, 50, 50), Bare(EMR_ENDPATH), Bare(EMR_STROKEANDFILLPATH)},
         {"n", "0 842 m", "10 792 40 40 re", "B*", "n"}},
        {"PathAborted",
         {Bare(EMR_BEGINPATH), Point(EMR_LINETO, 20, 10), Bare(EMR_ABORTPATH), Point(EMR_LINETO, 30, 10)},
         {"n", "0 842 m", "20 832 l", "n", "20 832 m", "30 832 l", "S"}},
        {"PathBecomesTheClip",
         {Bare(EMR_BEGINPATH), BoxRec(EMR_RECTANGLE, 10, 10, 50, 50), Bare(EMR_ENDPATH), ClipPath()},
         {"n", "q", "0 842 m", "10 792 40 40 re", "W*", "n", "Q"}},
        {"ClipPathReplacesAnOpenClipBeforeThePath",
         {BoxRec(EMR_INTERSECTCLIPRECT, 10, 10, 50, 50), Bare(EMR_BEGINPATH), BoxRec(EMR_RECTANGLE, 20, 20, 60, 60),
          Bare(EMR_ENDPATH), ClipPath()},
         {"q", "n", "10 792 40 40 re", "W", "n", "n", "Q", "[] 0 d", "0 w", "0 0 0 RG", "0 0 0 rg", "q", "0 842 m",
          "20 782 40 40 re", "W*", "n", "Q"}},
        {"SecondClipRectNarrowsTheFirst",
         {BoxRec(EMR_INTERSECTCLIPRECT, 10, 10, 50, 50), BoxRec(EMR_INTERSECTCLIPRECT, 20, 20, 60, 60)},
         {"q", "n", "10 792 40 40 re", "W", "n", "20 782 40 40 re", "W", "n", "Q"}},
        {"ClipRegionOfTwoRectanglesThenNone",
         {ClipRgn({{0, 0, 100, 50}, {0, 60, 100, 80}}), ClipRgn({})},
         {"q", "0 792 100 50 re", "0 762 100 20 re", "W", "n", "Q", "[] 0 d", "0 w", "0 0 0 RG", "0 0 0 rg"}},
        {"NoClipRegionWithoutAClipWritesNothing", {ClipRgn({})}, {}},
        {"FillRegion", {FillRgn({{0, 0, 100, 50}})}, {"n", "0 792 100 50 re", "f", "n"}},
    };
}

}  // namespace

TEST(WmfPath, RecordsWriteTheirContentLines)
{
    for (const LineCase& C : LineCases()) {
        SCOPED_TRACE(C.Name);
        Doc D;
        EXPECT_EQ(D.Play(C.Body), C.Lines);
    }
}

// Region rectangles are device pixels, one page unit each: at resolution 54 a unit is 4/3
// points; the clip and the fill cover the same pixels.
TEST(WmfPath, RegionRectanglesScaleFromDevicePixels)
{
    Doc D(54);
    EXPECT_EQ(D.Play({ClipRgn({{0, 0, 100, 50}}), FillRgn({{0, 0, 100, 50}})}),
              (std::vector<std::string>{"q", "0 775.33 133.33 66.67 re", "W", "n", "n", "0 775.33 133.33 66.67 re", "f",
                                        "n", "Q"}));
}

// A clockwise sweep of a turn and a quarter: five quarter curves, ending a quarter below the start.
TEST(WmfPath, AngleArcPastAFullTurnEndsWhereTheSweepDoes)
{
    Doc D;
    const auto Lines = D.Play({Rec(EMR_ANGLEARC).I32(50).I32(50).U32(50).F32(0).F32(-450), Point(EMR_LINETO, 0, 0)});
    ASSERT_EQ(Lines.size(), 11u) << testing::PrintToString(Lines);
    EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), [](const std::string& L) { return L.back() == 'c'; }), 5);
    EXPECT_EQ(Lines[6].substr(Lines[6].size() - 8), "50 742 c");
    EXPECT_EQ(Lines[8], "50 742 m");
}

// Shapes the page builds itself: the record hands over the mapped corners and sizes.
TEST(WmfPath, RoundRectHandsMappedCornersToThePage)
{
    Doc D;
    EXPECT_EQ(D.Play({std::move(Rec(EMR_ROUNDRECT).Box(0, 0, 100, 50).I32(20).I32(10))}), PageLines([](TVLXPage& P) {
                  P.RoundRect(0, 0, 100, 50, 20, 10);
                  P.Fill();
              }));
}

// The arc runs counterclockwise from the start point: swapping start and end gives the other
// three quarters of the circle.
TEST(WmfPath, ArcDirectionFollowsThePointOrder)
{
    Doc D;
    const auto Lines = D.Play({ArcRec(EMR_ARC, 0, 0, 100, 100, 50, 0, 100, 50)});
    EXPECT_EQ(Lines, PageLines([](TVLXPage& P) {
                  P.DrawArc(0, 0, 100, 100, 100, 50, 50, 0);
                  P.Stroke();
              }));
    // From the top, over the left and the bottom, to the right end.
    ASSERT_GE(Lines.size(), 5u);
    EXPECT_EQ(Lines[0], "50 841.5 m");
    const std::string& Last = Lines[Lines.size() - 2];
    EXPECT_EQ(Last.substr(Last.size() - 10), "99.5 792 c");
}

// The clip records keep the page's q/Q balanced: each new clip closes the one before it.
TEST(WmfPath, ClipsReplaceOrNarrowTheOneBefore)
{
    Doc D;
    const int Depth = D.Page().ISStated;
    const auto Lines = D.Play({BoxRec(EMR_INTERSECTCLIPRECT, 10, 10, 50, 50), ClipRgn({{0, 0, 10, 10}}),
                               Bare(EMR_BEGINPATH), BoxRec(EMR_RECTANGLE, 1, 1, 5, 5), Bare(EMR_ENDPATH),
                               ClipPath(), BoxRec(EMR_INTERSECTCLIPRECT, 0, 0, 5, 5)});
    // The region and the path replace the clip in force; the last rectangle narrows the path's.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "q"), 3);
    // Two closed by the next clip, the last when the metafile ends.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Q"), 3);
    EXPECT_EQ(D.Page().ISStated, Depth);
}

// Through the page's entry point the same lines reach the page.
TEST(WmfPath, ShowMetafilePlaysTheRecords)
{
    Doc D;
    TMetafile M;
    M.SetData(Emf({Poly(EMR_POLYGON16, true, {{10, 10}, {20, 10}, {20, 20}})}));
    const auto Lines = D.Draw([&](TVLXPage& P) { P.ShowMetafile(M, 0, 0, 1, 1); });
    const std::vector<std::string> Want = {"n", "10 832 m", "20 832 l", "20 822 l", "h", "B*"};
    EXPECT_NE(std::search(Lines.begin(), Lines.end(), Want.begin(), Want.end()), Lines.end())
        << testing::PrintToString(Lines);
}

// Counts larger than the record raise EMetafileError before anything past the record is read.
TEST(WmfPath, DamagedRecordsRaise)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    Rec CountsPastCptl = PolyPoly(EMR_POLYPOLYGON16, {{{0, 0}, {1, 1}}});
    CountsPastCptl.D[28] = 1;  // cptl 1, the one polygon claims 2
    Rec ManyPolys = PolyPoly(EMR_POLYPOLYLINE, {{{0, 0}, {1, 1}}});
    ManyPolys.D[24] = ManyPolys.D[25] = ManyPolys.D[26] = ManyPolys.D[27] = 0xFF;
    const std::vector<std::pair<const char*, Rec>> Cases = {
        {"Polyline16", Poly(EMR_POLYLINE16, true, {{0, 0}, {1, 1}}, 1000)},
        {"Polygon", Poly(EMR_POLYGON, false, {{0, 0}}, 0xFFFFFFFF)},
        {"PolyBezierTo16", Poly(EMR_POLYBEZIERTO16, true, {{0, 0}, {1, 1}, {2, 2}}, 0x40000000)},
        {"PolyPolygonCounts", CountsPastCptl},
        {"PolyPolylinePolys", ManyPolys},
        {"PolyDrawTypesMissing", Poly(EMR_POLYDRAW, false, {{0, 0}, {1, 1}})},
        {"ClipRegionCount", ClipRgn({{0, 0, 10, 10}}, 1000)},
        {"ClipRegionBytes", std::move(Rec(EMR_EXTSELECTCLIPRGN).U32(4096).U32(5).I32(32).I32(1).I32(0).I32(0))},
        {"ClipRegionShorterThanHeader", std::move(Rec(EMR_EXTSELECTCLIPRGN).U32(8).U32(5).I32(8).I32(1))},
        {"FillRegionCount", FillRgn({{0, 0, 10, 10}}, 0x7FFFFFFF)},
        {"ShortRectangle", std::move(Rec(EMR_RECTANGLE).I32(0).I32(0))},
        {"AngleArcNaN", std::move(Rec(EMR_ANGLEARC).I32(0).I32(0).U32(10).F32(NaN).F32(90))},
    };
    for (const auto& [Name, R] : Cases) {
        SCOPED_TRACE(Name);
        Doc D;
        EXPECT_THROW(D.Play({R}), EMetafileError);
        TMetafile M;
        M.SetData(Emf({R}));
        EXPECT_THROW(D.Page().ShowMetafile(M, 0, 0, 1, 1), EMetafileError);
    }
}

// Canvas shapes, replayed at page close, are painted where they were drawn.
TEST(WmfPath, CanvasShapesRenderInPlace)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("qpdf");
    const auto Pdf = TempFile("wmf-path-canvas.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(cmNone);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        TCanvas& C = *Doc.CurrentPage()->Canvas();
        C.Pen().SetColor(0);
        C.Brush().SetColor(0);
        C.Rectangle(100, 100, 200, 150);
        C.Polygon({{300, 100}, {400, 100}, {350, 200}});
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    const GrayImage I = RenderGray(Pdf, 1, 72);
    ASSERT_EQ(I.Width, 595);
    auto Black = [&](int X, int Y) { return I.At(X, Y) < 64; };
    auto White = [&](int X, int Y) { return I.At(X, Y) > 192; };
    EXPECT_TRUE(Black(105, 105) && Black(150, 125) && Black(195, 145));
    EXPECT_TRUE(White(95, 125) && White(205, 125) && White(150, 95) && White(150, 155));
    EXPECT_TRUE(Black(350, 105) && Black(350, 190) && Black(320, 110));
    EXPECT_TRUE(White(310, 150) && White(390, 150) && White(350, 210) && White(350, 95));
}

// Record sequences the fuzz target was seeded with or once tripped over, played again.
TEST(WmfPath, FuzzCorpusReplays)
{
    const std::filesystem::path Dir = std::filesystem::path(VLX_SOURCE_DIR) / "fuzz" / "corpus" / "wmf";
    if (!std::filesystem::exists(Dir))
        GTEST_SKIP() << "no corpus";
    for (const auto& E : std::filesystem::directory_iterator(Dir)) {
        SCOPED_TRACE(E.path().filename().string());
        const std::string Bytes = ReadFile(E.path());
        std::vector<std::uint8_t> Body(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Bytes.size() & ~3u));
        try {
            Doc D;
            EXPECT_FALSE(D.Play(Emf(std::move(Body), 1)).empty());
        } catch (const EMetafileError&) {
        }
    }
}
