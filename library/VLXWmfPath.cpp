// Drawing records: lines, curves, shapes, paths, clipping and region fills. Outside the path
// bracket each record draws and paints a finished shape; inside it only adds to the path.
#include "VLXWmf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "VLXDoc.h"

namespace vlx {

namespace {

constexpr std::uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6;

// Region data: a 32-byte header (dwSize, iType, nCount, nRgnSize, rcBound), then the rectangles.
constexpr std::size_t kRgnHeaderSize = 32;

std::int32_t Le32(const std::uint8_t* P)
{
    return static_cast<std::int32_t>(std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 |
                                     std::uint32_t(P[3]) << 24);
}

std::int16_t Le16(const std::uint8_t* P) { return static_cast<std::int16_t>(P[0] | P[1] << 8); }

// Count points at Offset of a record, two 16-bit (Small) or 32-bit coordinates each; the
// whole array is checked against the record before any point is read.
class TPointArray {
public:
    TPointArray(const TEmfRecord& R, std::size_t Offset, std::uint32_t Count, bool Small)
        : FData(R.Array(Offset, Count, Small ? 4 : 8)), FCount(Count), FSmall(Small) {}
    std::uint32_t Count() const { return FCount; }
    TPoint operator[](std::size_t I) const
    {
        if (FSmall)
            return {Le16(FData + 4 * I), Le16(FData + 4 * I + 2)};
        return {Le32(FData + 8 * I), Le32(FData + 8 * I + 4)};
    }

private:
    const std::uint8_t* FData;
    std::uint32_t FCount;
    bool FSmall;
};

// The points of EMR_POLYLINE and its kin: cptl at 24, the points at 28.
TPointArray RecordPoints(const TEmfRecord& R, bool Small) { return TPointArray(R, 28, R.U32(24), Small); }

// A rectangle of four 32-bit signed values at Offset.
TRect RecordRect(const TEmfRecord& R, std::size_t Offset)
{
    return {R.I32(Offset), R.I32(Offset + 4), R.I32(Offset + 8), R.I32(Offset + 12)};
}

// The rectangles of the cbRgnData bytes of region data at Offset; Count 0 when there is no data.
struct TRegionRects {
    const std::uint8_t* Data = nullptr;
    std::uint32_t Count = 0;
};

TRegionRects RegionRects(const TEmfRecord& R, std::size_t Offset, std::uint32_t Bytes)
{
    TRegionRects Rects;
    if (Bytes == 0)
        return Rects;
    const std::uint8_t* Region = R.Bytes(Offset, Bytes);
    if (Bytes < kRgnHeaderSize)
        R.Damaged("region data of " + std::to_string(Bytes) + " bytes is shorter than its header");
    Rects.Count = static_cast<std::uint32_t>(Le32(Region + 8));
    if (Rects.Count > (Bytes - kRgnHeaderSize) / 16)
        R.Damaged("region data of " + std::to_string(Bytes) + " bytes cannot hold " + std::to_string(Rects.Count) +
                  " rectangles");
    Rects.Data = Region + kRgnHeaderSize;
    return Rects;
}

TRect RegionRect(const TRegionRects& Rects, std::uint32_t I)
{
    const std::uint8_t* P = Rects.Data + 16 * std::size_t(I);
    return {Le32(P), Le32(P + 4), Le32(P + 8), Le32(P + 12)};
}

// Nearest integer, halves to even, kept inside the 32-bit range.
std::int32_t RoundToInt(long double V)
{
    if (std::isnan(V))
        return 0;
    V = std::nearbyint(V);
    V = std::clamp<long double>(V, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(V);
}

float F(std::int32_t V) { return static_cast<float>(V); }

}  // namespace

// --- shared steps ----------------------------------------------------------------------------

void TVLXWmf::PathMove(TPoint P)
{
    float X, Y;
    MapPoint(P.X, P.Y, X, Y);
    FPage->MoveTo(X, Y);
}

void TVLXWmf::PathLine(TPoint P)
{
    float X, Y;
    MapPoint(P.X, P.Y, X, Y);
    FPage->LineTo(X, Y);
}

void TVLXWmf::PathCurve(TPoint P1, TPoint P2, TPoint P3) { LogicalCurve(P1.X, P1.Y, P2.X, P2.Y, P3.X, P3.Y); }

void TVLXWmf::LogicalCurve(double X1, double Y1, double X2, double Y2, double X3, double Y3)
{
    // An affine map takes a Bezier curve to the curve of the mapped control points.
    float A[6];
    MapPoint(X1, Y1, A[0], A[1]);
    MapPoint(X2, Y2, A[2], A[3]);
    MapPoint(X3, Y3, A[4], A[5]);
    FPage->CurveToC(A[0], A[1], A[2], A[3], A[4], A[5]);
}

void TVLXWmf::LogicalArc(double Cx, double Cy, double Rx, double Ry, double Start, double Sweep)
{
    // Cubic segments of at most a quarter turn on (Cx + Rx cos t, Cy - Ry sin t), logical units.
    const double Pi = std::numbers::pi;
    const int Segments = std::max(1, static_cast<int>(std::ceil(std::fabs(Sweep) / (Pi / 2) - 1e-9)));
    const double D = Sweep / Segments, K = 4.0 / 3 * std::tan(D / 4);
    double T = Start;
    for (int I = 0; I < Segments && D != 0; ++I) {
        const double T1 = T + D;
        // The tangent at t is (-Rx sin t, -Ry cos t).
        LogicalCurve(Cx + Rx * std::cos(T) - K * Rx * std::sin(T), Cy - Ry * std::sin(T) - K * Ry * std::cos(T),
                     Cx + Rx * std::cos(T1) + K * Rx * std::sin(T1), Cy - Ry * std::sin(T1) + K * Ry * std::cos(T1),
                     Cx + Rx * std::cos(T1), Cy - Ry * std::sin(T1));
        T = T1;
    }
}

void TVLXWmf::RectPath(double L, double T, double R, double B)
{
    const TVLXAffine M = Mapping();
    double X0, Y0, X1, Y1;
    M.Apply(L, T, X0, Y0);
    M.Apply(R, B, X1, Y1);
    if (M.AxisAligned()) {
        FPage->MFRectangle(static_cast<float>(X0), static_cast<float>(Y0), static_cast<float>(X1),
                           static_cast<float>(Y1));
        return;
    }
    // Turned or sheared: the four mapped corners.
    float X, Y;
    MapPoint(L, T, X, Y);
    FPage->MoveTo(X, Y);
    MapPoint(R, T, X, Y);
    FPage->LineTo(X, Y);
    MapPoint(R, B, X, Y);
    FPage->LineTo(X, Y);
    MapPoint(L, B, X, Y);
    FPage->LineTo(X, Y);
    FPage->ClosePath();
}

void TVLXWmf::PaintShape()
{
    const bool Outlined = CurrentPen.lopnWidth != 0 && CurrentPen.lopnStyle != PS_NULL;
    if (Outlined)
        IsNullBrush ? FPage->Stroke() : FPage->FillAndStroke();
    else
        IsNullBrush ? FPage->NewPath() : FPage->Fill();
}

void TVLXWmf::CloseClip(bool WidthFirst)
{
    // "Q" brings back the page state from before the clip: colours, width and dash are written
    // again.
    IsCliped = false;
    FPage->GStateRestore();
    MadeClip = true;
    ApplyDash(CurrentPen.lopnStyle);
    ApplyCapsAndJoins(true);
    if (WidthFirst)
        FPage->SetLineWidth(static_cast<float>(CurrentPen.lopnWidth * PosiX));
    SetPenColor();
    SetBrushColor(false);
    if (!WidthFirst)
        FPage->SetLineWidth(static_cast<float>(CurrentPen.lopnWidth * PosiX));
}

// --- current position, lines, polylines and polygons -----------------------------------------

void TVLXWmf::VEMRMOVETOEX(const TEmfRecord& R)
{
    CurrentVal = {R.I32(8), R.I32(12)};
    if (FPathContinue)
        PathMove(CurrentVal);
}

void TVLXWmf::VEMRLINETO(const TEmfRecord& R)
{
    const TPoint P{R.I32(8), R.I32(12)};
    if (!FPathContinue)
        PathMove(CurrentVal);
    PathLine(P);
    CurrentVal = P;
    if (!FPathContinue)
        StrokeOrPath();
}

void TVLXWmf::PlayPolyline(const TEmfRecord& R, bool Small, bool Closed)
{
    const TPointArray Points = RecordPoints(R, Small);
    if (Points.Count() == 0)
        return;
    if (!FPathContinue)
        FPage->NewPath();
    PathMove(Points[0]);
    for (std::uint32_t I = 1; I < Points.Count(); ++I)
        PathLine(Points[I]);
    if (FPathContinue)
        return;  // a polygon in a path is left open
    if (Closed) {
        FPage->ClosePath();
        FSOrPath();
    } else {
        StrokeOrPath();
    }
}

void TVLXWmf::PlayPolylineTo(const TEmfRecord& R, bool Small)
{
    const TPointArray Points = RecordPoints(R, Small);
    if (Points.Count() == 0)
        return;
    if (!FPathContinue) {
        FPage->NewPath();
        PathMove(CurrentVal);
    }
    for (std::uint32_t I = 0; I < Points.Count(); ++I)
        PathLine(Points[I]);
    if (!FPathContinue)
        StrokeOrPath();
    CurrentVal = Points[Points.Count() - 1];
}

void TVLXWmf::PlayPolyPoly(const TEmfRecord& R, bool Small, bool Closed)
{
    // nPolys at 24, cptl at 28, the counts at 32, the points after them.
    const std::uint32_t Polys = R.U32(24);
    const std::uint8_t* Counts = R.Array(32, Polys, 4);
    const TPointArray Points(R, 32 + 4 * std::size_t(Polys), R.U32(28), Small);
    std::uint64_t Total = 0;
    for (std::uint32_t J = 0; J < Polys; ++J)
        Total += static_cast<std::uint32_t>(Le32(Counts + 4 * std::size_t(J)));
    if (Total > Points.Count())
        R.Damaged("the polygon counts add up to " + std::to_string(Total) + " points, the record holds " +
                  std::to_string(Points.Count()));

    if (!FPathContinue)
        FPage->NewPath();
    std::size_t First = 0;
    for (std::uint32_t J = 0; J < Polys; ++J) {
        const auto N = static_cast<std::uint32_t>(Le32(Counts + 4 * std::size_t(J)));
        if (N == 0)
            continue;
        PathMove(Points[First]);
        for (std::uint32_t I = 1; I < N; ++I)
            PathLine(Points[First + I]);
        if (Closed)
            PathLine(Points[First]);
        First += N;
    }
    if (!FPathContinue)
        Closed ? FSOrPath() : StrokeOrPath();
}

void TVLXWmf::VEMRPOLYLINE(const TEmfRecord& R) { PlayPolyline(R, false, false); }
void TVLXWmf::VEMRPOLYLINE16(const TEmfRecord& R) { PlayPolyline(R, true, false); }
void TVLXWmf::VEMRPOLYLINETO(const TEmfRecord& R) { PlayPolylineTo(R, false); }
void TVLXWmf::VEMRPOLYLINETO16(const TEmfRecord& R) { PlayPolylineTo(R, true); }
void TVLXWmf::VEMRPOLYPOLYLINE(const TEmfRecord& R) { PlayPolyPoly(R, false, false); }
void TVLXWmf::VEMRPOLYPOLYLINE16(const TEmfRecord& R) { PlayPolyPoly(R, true, false); }
void TVLXWmf::VEMRPOLYGON(const TEmfRecord& R) { PlayPolyline(R, false, true); }
void TVLXWmf::VEMRPOLYGON16(const TEmfRecord& R) { PlayPolyline(R, true, true); }
void TVLXWmf::VEMRPOLYPOLYGON(const TEmfRecord& R) { PlayPolyPoly(R, false, true); }
void TVLXWmf::VEMRPOLYPOLYGON16(const TEmfRecord& R) { PlayPolyPoly(R, true, true); }

// --- Bezier curves and point-typed figures ---------------------------------------------------

void TVLXWmf::PlayPolyBezier(const TEmfRecord& R, bool Small)
{
    const TPointArray Points = RecordPoints(R, Small);
    if (Points.Count() < 4)
        return;
    PathMove(Points[0]);
    // Points past the last full curve are not used.
    for (std::uint32_t K = 1; K <= (Points.Count() - 1) / 3; ++K)
        PathCurve(Points[3 * K - 2], Points[3 * K - 1], Points[3 * K]);
    if (!FPathContinue)
        StrokeOrPath();
}

void TVLXWmf::PlayPolyBezierTo(const TEmfRecord& R, bool Small)
{
    const TPointArray Points = RecordPoints(R, Small);
    if (Points.Count() < 3)
        return;
    if (!FPathContinue)
        PathMove(CurrentVal);
    for (std::uint32_t K = 0; K < Points.Count() / 3; ++K) {
        PathCurve(Points[3 * K], Points[3 * K + 1], Points[3 * K + 2]);
        CurrentVal = Points[3 * K + 2];
    }
    if (!FPathContinue)
        StrokeOrPath();
}

void TVLXWmf::PlayPolyDraw(const TEmfRecord& R, bool Small)
{
    const TPointArray Points = RecordPoints(R, Small);
    const std::uint8_t* Types = R.Array(28 + std::size_t(Points.Count()) * (Small ? 4 : 8), Points.Count(), 1);
    if (!FPathContinue)
        FPage->NewPath();
    PathMove(CurrentVal);
    TPoint Start = CurrentVal;
    const std::uint32_t N = Points.Count();
    for (std::uint32_t I = 0; I < N;) {
        const std::uint8_t T = Types[I];
        if (T == PT_MOVETO) {
            PathMove(Points[I]);
            Start = CurrentVal = Points[I];
            ++I;
        } else if (T & PT_LINETO) {
            PathLine(Points[I]);
            CurrentVal = Points[I];
            if (T & PT_CLOSEFIGURE) {
                PathLine(Start);
                CurrentVal = Start;
            }
            ++I;
        } else if (T & PT_BEZIERTO) {
            // A curve needs this point and two more; an incomplete one at the end is left out.
            if (N - I < 3)
                break;
            PathCurve(Points[I], Points[I + 1], Points[I + 2]);
            CurrentVal = Points[I + 2];
            if (Types[I + 2] & PT_CLOSEFIGURE) {
                PathLine(Start);
                CurrentVal = Start;
            }
            I += 3;
        } else {
            ++I;
        }
    }
    if (!FPathContinue)
        StrokeOrPath();
}

void TVLXWmf::VEMRPOLYBEZIER(const TEmfRecord& R) { PlayPolyBezier(R, false); }
void TVLXWmf::VEMRPOLYBEZIER16(const TEmfRecord& R) { PlayPolyBezier(R, true); }
void TVLXWmf::VEMRPOLYBEZIERTO(const TEmfRecord& R) { PlayPolyBezierTo(R, false); }
void TVLXWmf::VEMRPOLYBEZIERTO16(const TEmfRecord& R) { PlayPolyBezierTo(R, true); }
void TVLXWmf::VEMRPOLYDRAW(const TEmfRecord& R) { PlayPolyDraw(R, false); }
void TVLXWmf::VEMRPOLYDRAW16(const TEmfRecord& R) { PlayPolyDraw(R, true); }

// --- arcs, chords and pies ---------------------------------------------------------------------

void TVLXWmf::ArcArguments(const TEmfRecord& R, long double (&A)[8]) const
{
    const TRect Box = RecordRect(R, 8);
    const TPoint Start{R.I32(24), R.I32(28)}, End{R.I32(32), R.I32(36)};
    // DrawArc runs counterclockwise from its second point to its first; a clockwise arc from
    // Start to End is the same arc drawn from End.
    const TPoint First = IsCounterClockwise ? End : Start, Second = IsCounterClockwise ? Start : End;
    A[0] = ScaleX(F(Box.Left), true);
    A[1] = ScaleY(F(Box.Top), true);
    A[2] = ScaleX(F(Box.Right), true);
    A[3] = ScaleY(F(Box.Bottom), true);
    A[4] = ScaleX(F(First.X), true);
    A[5] = ScaleY(F(First.Y), true);
    A[6] = ScaleX(F(Second.X), true);
    A[7] = ScaleY(F(Second.Y), true);
}

void TVLXWmf::PlayLogicalArc(const TEmfRecord& R, int Kind, bool Line)
{
    const TRect Box = RecordRect(R, 8);
    const double Cx = (double(Box.Left) + Box.Right) / 2, Cy = (double(Box.Top) + Box.Bottom) / 2;
    const double Rx = std::fabs(double(Box.Right) - Box.Left) / 2, Ry = std::fabs(double(Box.Bottom) - Box.Top) / 2;
    auto Angle = [&](std::int32_t X, std::int32_t Y) { return std::atan2(Rx * (Cy - Y), Ry * (X - Cx)); };
    const double A0 = Angle(R.I32(24), R.I32(28)), A1 = Angle(R.I32(32), R.I32(36));
    // The direction holds as seen on the page: a mirroring mapping turns the logical angle round.
    const bool Ccw = IsCounterClockwise == (Mapping().Determinant() > 0);
    const double TwoPi = 2 * std::numbers::pi;
    double Sweep = std::fmod(Ccw ? A1 - A0 : A0 - A1, TwoPi);
    if (Sweep <= 0)
        Sweep += TwoPi;  // equal points give the whole ellipse
    float X, Y;
    MapPoint(Cx + Rx * std::cos(A0), Cy - Ry * std::sin(A0), X, Y);
    if (Kind == 2) {
        float PX, PY;
        MapPoint(Cx, Cy, PX, PY);
        FPage->MoveTo(PX, PY);
        FPage->LineTo(X, Y);
    } else if (Line) {
        FPage->LineTo(X, Y);
    } else {
        FPage->MoveTo(X, Y);
    }
    LogicalArc(Cx, Cy, Rx, Ry, A0, Ccw ? Sweep : -Sweep);
    if (Kind != 0)
        FPage->ClosePath();
}

void TVLXWmf::PlayArcFigure(const TEmfRecord& R, int Kind)
{
    if (!Mapping().AxisAligned()) {
        PlayLogicalArc(R, Kind, false);
        return;
    }
    long double A[8];
    ArcArguments(R, A);
    if (Kind == 2) {
        FPage->DrawPie(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7]);
        return;
    }
    const TVLXCurrPoint P = FPage->DrawArc(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7]);
    // A chord closes with a line to the arc's first point, already in page units.
    if (Kind == 1)
        FPage->LineTo(static_cast<float>(P.X), static_cast<float>(P.Y));
}

void TVLXWmf::VEMRARC(const TEmfRecord& R)
{
    PlayArcFigure(R, 0);
    if (!FPathContinue)
        StrokeOrPath();
}

void TVLXWmf::VEMRARCTO(const TEmfRecord& R)
{
    const TRect Box = RecordRect(R, 8);
    const long double Cx = (static_cast<long double>(Box.Left) + Box.Right) / 2;
    const long double Cy = (static_cast<long double>(Box.Top) + Box.Bottom) / 2;
    const long double Rx = std::fabs(static_cast<long double>(Box.Right) - Box.Left) / 2;
    const long double Ry = std::fabs(static_cast<long double>(Box.Bottom) - Box.Top) / 2;
    // Where the ray from the centre towards a radial point meets the ellipse (logical units).
    auto OnEllipse = [&](std::int32_t X, std::int32_t Y, long double& Ex, long double& Ey) {
        const long double T = std::atan2(Rx * (Cy - Y), Ry * (X - Cx));
        Ex = Cx + Rx * std::cos(T);
        Ey = Cy - Ry * std::sin(T);
    };
    long double Sx, Sy, Ex, Ey;
    OnEllipse(R.I32(24), R.I32(28), Sx, Sy);
    OnEllipse(R.I32(32), R.I32(36), Ex, Ey);
    PathMove(CurrentVal);
    if (Mapping().AxisAligned()) {
        long double A[8];
        ArcArguments(R, A);
        float X, Y;
        MapPoint(static_cast<double>(Sx), static_cast<double>(Sy), X, Y);
        FPage->LineTo(X, Y);
        FPage->DrawArc(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7]);
    } else {
        PlayLogicalArc(R, 0, true);
    }
    CurrentVal = {RoundToInt(Ex), RoundToInt(Ey)};
    if (!FPathContinue)
        StrokeOrPath();
}

void TVLXWmf::VEMRCHORD(const TEmfRecord& R)
{
    PlayArcFigure(R, 1);
    if (!FPathContinue)
        FSOrPath();
}

void TVLXWmf::VEMRPIE(const TEmfRecord& R)
{
    PlayArcFigure(R, 2);
    if (!FPathContinue)
        FSOrPath();
}

void TVLXWmf::VEMRANGLEARC(const TEmfRecord& R)
{
    const double Cx = R.I32(8), Cy = R.I32(12), Radius = R.U32(16);
    const float StartDeg = R.F32(20), SweepDeg = R.F32(24);
    if (!std::isfinite(StartDeg) || !std::isfinite(SweepDeg))
        R.Damaged("the arc's angles are not finite numbers");
    const double Pi = std::numbers::pi;
    const double A = StartDeg * Pi / 180, S = SweepDeg * Pi / 180;
    PathMove(CurrentVal);
    float X, Y;
    MapPoint(Cx + Radius * std::cos(A), Cy - Radius * std::sin(A), X, Y);
    FPage->LineTo(X, Y);
    // A sweep past a full turn goes round again over the same circle: one turn and the rest
    // are drawn, so the path ends where the arc does.
    const double Sweep = std::fabs(S) <= 2 * Pi ? S : std::copysign(2 * Pi + std::fmod(std::fabs(S), 2 * Pi), S);
    LogicalArc(Cx, Cy, Radius, Radius, A, Sweep);
    CurrentVal = {RoundToInt(Cx + Radius * std::cos(A + S)), RoundToInt(Cy - Radius * std::sin(A + S))};
    if (!FPathContinue)
        StrokeOrPath();
}

// --- ellipses, rectangles, rounded rectangles and pixels ---------------------------------------

void TVLXWmf::VEMRELLIPSE(const TEmfRecord& R)
{
    const TRect Box = RecordRect(R, 8);
    if (Mapping().AxisAligned()) {
        float X0, Y0, X1, Y1;
        MapPoint(Box.Left, Box.Top, X0, Y0);
        MapPoint(Box.Right, Box.Bottom, X1, Y1);
        FPage->FMEllipse(X0, Y0, X1, Y1);
    } else {
        const double Cx = (double(Box.Left) + Box.Right) / 2, Cy = (double(Box.Top) + Box.Bottom) / 2;
        const double Rx = std::fabs(double(Box.Right) - Box.Left) / 2, Ry = std::fabs(double(Box.Bottom) - Box.Top) / 2;
        float X, Y;
        MapPoint(Cx + Rx, Cy, X, Y);
        FPage->MoveTo(X, Y);
        LogicalArc(Cx, Cy, Rx, Ry, 0, 2 * std::numbers::pi);
        FPage->ClosePath();
    }
    if (!FPathContinue)
        PaintShape();
}

void TVLXWmf::VEMRRECTANGLE(const TEmfRecord& R)
{
    const TRect Box = RecordRect(R, 8);
    if (Box.Left == Box.Right || Box.Top == Box.Bottom) {
        if (!FPathContinue)
            FPage->NewPath();
        return;
    }
    RectPath(Box.Left, Box.Top, Box.Right, Box.Bottom);
    if (!FPathContinue)
        PaintShape();
}

void TVLXWmf::VEMRROUNDRECT(const TEmfRecord& R)
{
    const TRect Box = RecordRect(R, 8);
    const std::int32_t Cw = R.I32(24), Ch = R.I32(28);
    const TVLXAffine M = Mapping();
    if (M.AxisAligned()) {
        // The corner size is a length: only the scale of the mapping applies to it.
        const long double W = std::fabs(M.A * Cw), H = std::fabs(M.D * Ch);
        float X0, Y0, X1, Y1;
        MapPoint(Box.Left, Box.Top, X0, Y0);
        MapPoint(Box.Right, Box.Bottom, X1, Y1);
        FPage->RoundRect(RoundToInt(X0), RoundToInt(Y0), RoundToInt(X1), RoundToInt(Y1), RoundToInt(W), RoundToInt(H));
    } else {
        const double L = std::min(Box.Left, Box.Right), Rt = std::max(Box.Left, Box.Right);
        const double T = std::min(Box.Top, Box.Bottom), B = std::max(Box.Top, Box.Bottom);
        const double Rx = std::min(std::fabs(double(Cw)) / 2, (Rt - L) / 2);
        const double Ry = std::min(std::fabs(double(Ch)) / 2, (B - T) / 2);
        const double Q = std::numbers::pi / 2;
        float X, Y;
        MapPoint(L + Rx, T, X, Y);
        FPage->MoveTo(X, Y);
        const struct {
            double Lx, Ly, Cx, Cy, Start;
        } Corners[] = {{Rt - Rx, T, Rt - Rx, T + Ry, Q},
                       {Rt, B - Ry, Rt - Rx, B - Ry, 0},
                       {L + Rx, B, L + Rx, B - Ry, -Q},
                       {L, T + Ry, L + Rx, T + Ry, 2 * Q}};
        for (const auto& C : Corners) {
            MapPoint(C.Lx, C.Ly, X, Y);
            FPage->LineTo(X, Y);
            LogicalArc(C.Cx, C.Cy, Rx, Ry, C.Start, -Q);
        }
        FPage->ClosePath();
    }
    if (!FPathContinue)
        PaintShape();
}

void TVLXWmf::VEMRSETPIXELV(const TEmfRecord& R)
{
    // One device pixel filled in the record's colour. A pixel cannot stand inside a path under
    // construction: there it is left out.
    if (FPathContinue)
        return;
    PathStart = -1;
    const TPoint P{R.I32(8), R.I32(12)};
    const TColor Color = ResolvePaletteColor(static_cast<TColor>(R.U32(16) & 0x01FFFFFF));
    float X, Y;
    MapPoint(P.X, P.Y, X, Y);
    WriteFill(Color, false);
    FPage->NewPath();
    FPage->MFRectangle(X, Y, X + PosiX, Y + PosiY);
    FPage->Fill();
    SetBrushColor(true);
}

// --- the path bracket --------------------------------------------------------------------------

void TVLXWmf::VEMRBEGINPATH(const TEmfRecord&)
{
    SetPathContinue(true);
    FPage->NewPath();
    PathStart = FPage->PageContent ? FPage->PageContent->Count() : -1;
    PathMove(CurrentVal);
}

void TVLXWmf::VEMRENDPATH(const TEmfRecord&) { SetPathContinue(false); }

void TVLXWmf::VEMRCLOSEFIGURE(const TEmfRecord&) { FPage->ClosePath(); }

void TVLXWmf::VEMRFILLPATH(const TEmfRecord&)
{
    PathStart = -1;
    SetPathContinue(false);
    if (!IsNullBrush)
        PolyFIllMode ? FPage->EoFill() : FPage->Fill();
    FPage->NewPath();
}

void TVLXWmf::VEMRSTROKEPATH(const TEmfRecord&)
{
    PathStart = -1;
    SetPathContinue(false);
    StrokeOrPath();
    FPage->NewPath();
}

void TVLXWmf::VEMRSTROKEANDFILLPATH(const TEmfRecord&)
{
    PathStart = -1;
    SetPathContinue(false);
    FSOrPath();
    FPage->NewPath();
}

void TVLXWmf::VEMRABORTPATH(const TEmfRecord&)
{
    PathStart = -1;
    FPage->NewPath();
    SetPathContinue(false);
}

void TVLXWmf::VEMRSELECTCLIPPATH(const TEmfRecord& R)
{
    // The path the bracket wrote becomes a clip part. "q" and "Q" may not stand inside a path,
    // so the path's lines are taken out and written again where the clip is laid.
    TClipPart Part;
    if (PathStart >= 0 && PathStart <= FPage->PageContent->Count())
        Part.Lines = TakeLines(PathStart);
    PathStart = -1;
    Part.EvenOdd = PolyFIllMode;
    Part.Rects = false;
    SetPathContinue(false);
    CombineClip(std::move(Part), R.U32(8));
    InterSectClipRect = false;
}

// --- clipping and region fills -----------------------------------------------------------------

namespace {

enum : std::uint32_t { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };

}  // namespace

std::vector<std::string> TVLXWmf::TakeLines(int From)
{
    auto& Lines = FPage->PageContent->Items();
    std::vector<std::string> Out(std::make_move_iterator(Lines.begin() + From), std::make_move_iterator(Lines.end()));
    Lines.resize(static_cast<std::size_t>(From));
    return Out;
}

void TVLXWmf::LayClipPart(const TClipPart& Part)
{
    for (const std::string& Line : Part.Lines)
        FPage->SaveToPageStream(Line);
    if (Part.EvenOdd)
        FPage->EoClip();
    else
        FPage->Clip();
    FPage->NewPath();
}

void TVLXWmf::LayClip()
{
    if (IsCliped)
        CloseClip(true);
    if (FClip.empty())
        return;
    FPage->GStateSave();
    IsCliped = true;
    for (const TClipPart& Part : FClip)
        LayClipPart(Part);
}

void TVLXWmf::CombineClip(TClipPart Part, std::uint32_t Mode)
{
    // The part's complement: a rectangle far larger than any page, with the part cut out by
    // the even-odd rule.
    auto Complement = [this](TClipPart P) {
        const int From = FPage->PageContent->Count();
        FPage->MFRectangle(-1e6f, -1e6f, 1e6f, 1e6f);
        const std::vector<std::string> Box = TakeLines(From);
        P.Lines.insert(P.Lines.begin(), Box.begin(), Box.end());
        P.EvenOdd = true;
        P.Rects = false;
        return P;
    };
    switch (Mode) {
    case RGN_AND:
        FClip.push_back(std::move(Part));
        break;
    case RGN_COPY:
        FClip.assign(1, std::move(Part));
        break;
    case RGN_DIFF:
        FClip.push_back(Complement(std::move(Part)));
        break;
    case RGN_XOR:
        // With no clip in force the surface is whole and the result exact; with one, the
        // region's part outside it is left out.
        FClip.push_back(Complement(std::move(Part)));
        break;
    case RGN_OR:
        // The union is exact with no clip in force (it stays whole) and for two sets of
        // rectangles; of anything else the clip is let go, so that nothing is cut away.
        if (FClip.empty())
            break;
        if (FClip.size() == 1 && FClip[0].Rects && Part.Rects && !FClip[0].EvenOdd && !Part.EvenOdd) {
            FClip[0].Lines.insert(FClip[0].Lines.end(), Part.Lines.begin(), Part.Lines.end());
            break;
        }
        FClip.clear();
        break;
    default:
        return;
    }
    LayClip();
}

void TVLXWmf::VEMRINTERSECTCLIPRECT(const TEmfRecord& R)
{
    PathStart = -1;
    const TRect Clip = RecordRect(R, 8);
    ClipRect = {ScaleX(F(Clip.Left), true), ScaleY(F(Clip.Top), true), ScaleX(F(Clip.Right), true),
                ScaleY(F(Clip.Bottom), true)};
    TClipPart Part;
    const int From = FPage->PageContent->Count();
    RectPath(Clip.Left, Clip.Top, Clip.Right, Clip.Bottom);
    Part.Lines = TakeLines(From);
    Part.Rects = Mapping().AxisAligned();
    FClip.push_back(Part);
    InterSectClipRect = true;
    // Inside a clip already open the new part narrows it.
    if (!IsCliped) {
        FPage->GStateSave();
        IsCliped = true;
        FPage->NewPath();
    }
    LayClipPart(Part);
}

void TVLXWmf::VEMREXCLUDECLIPRECT(const TEmfRecord& R)
{
    PathStart = -1;
    // The clip in force without the rectangle: a difference, as a region's RGN_DIFF.
    const TRect Clip = RecordRect(R, 8);
    TClipPart Part;
    const int From = FPage->PageContent->Count();
    RectPath(Clip.Left, Clip.Top, Clip.Right, Clip.Bottom);
    Part.Lines = TakeLines(From);
    InterSectClipRect = false;
    CombineClip(std::move(Part), RGN_DIFF);
}

void TVLXWmf::VEMREXTSELECTCLIPRGN(const TEmfRecord& R)
{
    PathStart = -1;
    // cbRgnData at 8, iMode at 12, the region data (device units) at 16.
    const std::uint32_t Mode = R.U32(12);
    const TRegionRects Rects = RegionRects(R, 16, R.U32(8));
    InterSectClipRect = false;
    if (R.U32(8) == 0) {
        // Only a copy takes an empty region: it removes the clip.
        if (Mode == RGN_COPY) {
            FClip.clear();
            LayClip();
        }
        return;
    }
    TClipPart Part;
    const int From = FPage->PageContent->Count();
    for (std::uint32_t I = 0; I < Rects.Count; ++I) {
        const TRect Rc = RegionRect(Rects, I);
        FPage->MFRectangle(ScaleX(F(Rc.Left), false), ScaleY(F(Rc.Top), false), ScaleX(F(Rc.Right), false),
                           ScaleY(F(Rc.Bottom), false));
    }
    Part.Lines = TakeLines(From);
    CombineClip(std::move(Part), Mode);
}

void TVLXWmf::VEMRFILLRGN(const TEmfRecord& R)
{
    PathStart = -1;
    // rclBounds at 8, cbRgnData at 24, ihBrush at 28, the region data at 32.
    const TRegionRects Rects = RegionRects(R, 32, R.U32(24));
    if (R.U32(24) == 0)
        return;
    // The region is filled with the record's brush, a table or a stock object.
    const std::uint32_t Index = R.U32(28);
    const TGdiObject* Brush = (Index & kStockObjectFlag) ? DContext.Object(Index)
                              : Index < GDIObjects.size()  ? &GDIObjects[Index]
                                                           : nullptr;
    if (!Brush || Brush->Kind != OBJ_BRUSH || Brush->Brush.Style == BS_NULL)
        return;
    const TColor Color = ResolvePaletteColor(Brush->Brush.Color);
    WriteFill(Color, false);
    FPage->NewPath();
    for (std::uint32_t I = 0; I < Rects.Count; ++I) {
        const TRect Rc = RegionRect(Rects, I);
        FPage->MFRectangle(ScaleX(F(Rc.Left), false), ScaleY(F(Rc.Top), false), ScaleX(F(Rc.Right), false),
                           ScaleY(F(Rc.Bottom), false));
    }
    FPage->Fill();
    FPage->NewPath();
    // Other fills paint with the selected brush again.
    if (!FTextContinue)
        SetBrushColor(true);
}

}  // namespace vlx
