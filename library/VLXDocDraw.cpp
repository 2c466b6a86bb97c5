/*
 * Turns drawing calls into PDF content operators: a method projects or scales its arguments,
 * formats them and appends one operator through SaveToPageStream. Path methods only build up the
 * current path, and shapes such as RoundRect or DrawArc are made of them, so nothing shows until
 * the caller paints with Stroke, Fill or a relative. Colours, line width and dash state are
 * mirrored in page fields, which GStateSave and GStateRestore keep in step with the graphics state
 * of the stream. DrawBarcode is the exception and draws on the page's canvas.
 */
#include "VLXDoc.h"

#include <cmath>
#include <numbers>

namespace vlx {

namespace {

std::string F(long double V) { return _FloatToStrR(V); }

}  // namespace

// Painting uses up the current path, so the path has to be built before and built again for a
// second painting. The small letters s, b and b* close the path first, and the star selects the
// even-odd rule in place of the nonzero winding rule.
void TVLXPage::Stroke() { SaveToPageStream("S"); }
void TVLXPage::ClosePathStroke() { SaveToPageStream("s"); }
void TVLXPage::Fill() { SaveToPageStream("f"); }
void TVLXPage::EoFill() { SaveToPageStream("f*"); }
void TVLXPage::FillAndStroke() { SaveToPageStream("B"); }
void TVLXPage::EoFillAndStroke() { SaveToPageStream("B*"); }
void TVLXPage::ClosePathFillAndStroke() { SaveToPageStream("b"); }
void TVLXPage::ClosePathEoFillAndStroke() { SaveToPageStream("b*"); }
void TVLXPage::ClosePath() { SaveToPageStream("h"); }
void TVLXPage::NewPath() { SaveToPageStream("n"); }
// In PDF a clip takes effect only with the next painting operator. To clip without drawing, follow
// it with NewPath, which ends the path unpainted.
void TVLXPage::Clip() { SaveToPageStream("W"); }
void TVLXPage::EoClip() { SaveToPageStream("W*"); }

void TVLXPage::MoveTo(float X, float Y) { SaveToPageStream(F(XProjection(X)) + " " + F(YProjection(Y)) + " m"); }

void TVLXPage::LineTo(float X, float Y) { SaveToPageStream(F(XProjection(X)) + " " + F(YProjection(Y)) + " l"); }

void TVLXPage::CurveToC(float X1, float Y1, float X2, float Y2, float X3, float Y3)
{
    SaveToPageStream(F(XProjection(X1)) + " " + F(YProjection(Y1)) + " " + F(XProjection(X2)) + " " +
                     F(YProjection(Y2)) + " " + F(XProjection(X3)) + " " + F(YProjection(Y3)) + " c");
}

// The current point serves as the first control point, so there has to be one already.
void TVLXPage::CurveToV(float X2, float Y2, float X3, float Y3)
{
    SaveToPageStream(F(XProjection(X2)) + " " + F(YProjection(Y2)) + " " + F(XProjection(X3)) + " " +
                     F(YProjection(Y3)) + " v");
}

// The end point serves as the second control point as well, which is why there is no X2 and Y2.
void TVLXPage::CurveToY(float X1, float Y1, float X3, float Y3)
{
    SaveToPageStream(F(XProjection(X1)) + " " + F(YProjection(Y1)) + " " + F(XProjection(X3)) + " " +
                     F(YProjection(Y3)) + " y");
}

void TVLXPage::Rectangle(float X, float Y, float Width, float Height)
{
    // The operator wants the lower left corner, while Y names the upper edge: with Y projected to
    // 700, a height of 50 and scale 1, 650 is written. Sizes are only scaled, because a projection
    // would shift them by the page origin.
    const long double S = Scale();
    SaveToPageStream(F(XProjection(X)) + " " + F(YProjection(Y) - Height * S) + " " + F(Width * S) + " " +
                     F(Height * S) + " re");
}

// The matrix goes out exactly as given, so E and F are in the units of the content stream and not
// in the caller's.
void TVLXPage::Concat(float A, float B, float C, float D, float E, float Fv)
{
    SaveToPageStream(F(A) + " " + F(B) + " " + F(C) + " " + F(D) + " " + F(E) + " " + F(Fv) + " cm");
}

void TVLXPage::SetLineWidth(float Width)
{
    // Kept in points, the same value that is written.
    FLineWidth = static_cast<float>(Width * Scale());
    SaveToPageStream(F(Width * Scale()) + " w");
}
void TVLXPage::SetLineCap(TLineCapStyle Linecap)
{
    SaveToPageStream(IntToStr(CheckEnum(Linecap, lcProjectSquareEnd, "LineCap")) + " J");
}
void TVLXPage::SetLineJoin(TLineJoinStyle LineJoin)
{
    SaveToPageStream(IntToStr(CheckEnum(LineJoin, ljBevelJoin, "LineJoin")) + " j");
}
void TVLXPage::SetMiterLimit(std::uint8_t MiterLimit) { SaveToPageStream(IntToStr(MiterLimit) + " M"); }
void TVLXPage::SetFlat(std::uint8_t Flatness) { SaveToPageStream(IntToStr(Flatness) + " i"); }

void TVLXPage::SetDash(const std::vector<std::uint8_t>& Dash, std::uint8_t Phase)
{
    // Lengths like line widths: caller units, written in points.
    const long double S = Scale();
    std::string L = "[";
    // An empty list, or one that starts with 0, stands for a solid line and writes an empty array.
    // At scale 1, {3, 2} with phase 0 becomes "[3 2 ] 0 d".
    FDashed = !Dash.empty() && Dash[0] != 0;
    if (FDashed)
        for (std::uint8_t D : Dash)
            L += F(D * S) + " ";
    SaveToPageStream(L + "] " + F(Phase * S) + " d");
}

void TVLXPage::NoDash() { SetDash({0}, 0); }

void TVLXPage::SetRGBStrokeColor(TColor Value)
{
    // The field remembers the colour for code that has to bring it back, such as PrintHyperlink
    // and GStateSave.
    FStrokeColor = Value;
    SKBegin = true;
    SaveToPageStream(_ColorToStrR(Value) + " RG");
}

void TVLXPage::SetRGBFillColor(TColor Value)
{
    FFillColor = Value;
    FKBegin = true;
    SaveToPageStream(_ColorToStrR(Value) + " rg");
}

void TVLXPage::SetRGBColor(TColor Value)
{
    SetRGBStrokeColor(Value);
    SetRGBFillColor(Value);
}

namespace {

// A gray level in 0..1 as the RGB colour it stands for (halves to even). Values outside 0..1
// are clamped, so they cannot spill into the other channels.
TColor GrayAsColor(long double& G)
{
    // G is a reference: the clamped value goes back to the caller, which writes it, so the stream
    // and the colour field agree.
    if (!(G >= 0))  // also NaN
        G = 0;
    if (G > 1)
        G = 1;
    // 0.5 gives 127.5, rounded to the even 128, and the same byte in all three channels gives
    // 0x808080.
    const auto V = static_cast<TColor>(std::nearbyint(G * 255));
    return V + V * 256 + V * 65536;
}

}  // namespace

void TVLXPage::SetGrayStrokeColor(long double GrayColor)
{
    // This has to come before the output, because it also brings GrayColor into range.
    FStrokeColor = GrayAsColor(GrayColor);
    SaveToPageStream(F(GrayColor) + " G");
}

void TVLXPage::SetGrayFillColor(long double GrayColor)
{
    FFillColor = GrayAsColor(GrayColor);
    SaveToPageStream(F(GrayColor) + " g");
}

void TVLXPage::SetGrayColor(long double GrayColor)
{
    SetGrayStrokeColor(GrayColor);
    SetGrayFillColor(GrayColor);
}

void TVLXPage::GStateSave()
{
    ++ISStated;
    // The values are listed in the order of the members of TSavedTextState. They are kept because
    // the Q operator resets them in the reader, and the fields have to follow.
    FSavedTextStates.push_back(
        {FWordSpace, FCharSpace, FLeading, FHorizontalScaling, FFillColor, FStrokeColor, FLineWidth, FDashed});
    SaveToPageStream("q");
}

bool TVLXPage::GStateRestore()
{
    // Without a matching save nothing is written and the result is false; a surplus Q would make
    // the content invalid.
    if (ISStated <= 0)
        return false;
    SaveToPageStream("Q");
    --ISStated;
    if (!FSavedTextStates.empty()) {
        const TSavedTextState& S = FSavedTextStates.back();
        FWordSpace = S.WordSpace;
        FCharSpace = S.CharSpace;
        FLeading = S.Leading;
        FHorizontalScaling = S.HorizontalScaling;
        FFillColor = S.FillColor;
        FStrokeColor = S.StrokeColor;
        FLineWidth = S.LineWidth;
        FDashed = S.Dashed;
        FSavedTextStates.pop_back();
    }
    return true;
}

// Takes two corners where Rectangle takes a corner and a size.
void TVLXPage::MFRectangle(float X, float Y, float X1, float Y1) { Rectangle(X, Y, X1 - X, Y1 - Y); }

void TVLXPage::RectangleRotate(float X, float Y, float Width, float Height, long double Angle)
{
    // Turns the rectangle about (X, Y), with the angle in degrees. For 90 degrees, width 10 and
    // height 5 the corners are (X, Y), (X, Y + 10), (X - 5, Y + 10) and (X - 5, Y). The path stops
    // at the fourth corner, so an outline needs a closing operator such as ClosePathStroke.
    const long double Rad = Angle * std::numbers::pi_v<long double> / 180;
    const float C = static_cast<float>(std::cos(Rad));
    const float S = static_cast<float>(std::sin(Rad));
    auto Rot = [&](float P, float Q, float& Ox, float& Oy) {
        Ox = static_cast<float>(X + (P * C - Q * S));
        Oy = static_cast<float>(Y + (P * S + Q * C));
    };
    float Px, Py;
    MoveTo(X, Y);
    Rot(Width, 0, Px, Py);
    LineTo(Px, Py);
    Rot(Width, Height, Px, Py);
    LineTo(Px, Py);
    Rot(0, Height, Px, Py);
    LineTo(Px, Py);
}

void TVLXPage::RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3)
{
    // X3 and Y3 are the full width and height of the corner ellipse, hence the halves. K places
    // the control points so that one curve comes close to a quarter ellipse: with X1 = 0 and Rx =
    // 10 the control point lies at about 4.48. The corner ellipse should fit into the box, or the
    // straight edges run backwards.
    const long double Rx = X3 / 2.0L, Ry = Y3 / 2.0L, K = 0.5522847498L;
    auto f = [](long double V) { return static_cast<float>(V); };
    MoveTo(f(X1 + Rx), f(Y1));
    LineTo(f(X2 - Rx), f(Y1));
    CurveToC(f(X2 - Rx + K * Rx), f(Y1), f(X2), f(Y1 + Ry - K * Ry), f(X2), f(Y1 + Ry));
    LineTo(f(X2), f(Y2 - Ry));
    CurveToC(f(X2), f(Y2 - Ry + K * Ry), f(X2 - Rx + K * Rx), f(Y2), f(X2 - Rx), f(Y2));
    LineTo(f(X1 + Rx), f(Y2));
    CurveToC(f(X1 + Rx - K * Rx), f(Y2), f(X1), f(Y2 - Ry + K * Ry), f(X1), f(Y2 - Ry));
    LineTo(f(X1), f(Y1 + Ry));
    CurveToC(f(X1), f(Y1 + Ry - K * Ry), f(X1 + Rx - K * Rx), f(Y1), f(X1 + Rx), f(Y1));
    ClosePath();
}

void TVLXPage::FEllipse(float X, float Y, float W, float H)
{
    auto f = [](long double V) { return static_cast<float>(V); };
    const long double Cx = X + W / 2.0L, Cy = Y + H / 2.0L;
    // 11/20 is a rounded form of the factor K in RoundRect: a width of 100 puts the control points
    // 27.5 from the centre line. Four curves start at the left and come back to it by way of the Y
    // edge, the right side and the opposite edge.
    const long double Kx = (W / 2.0L) * 11 / 20, Ky = (H / 2.0L) * 11 / 20;
    MoveTo(X, f(Cy));
    CurveToC(X, f(Cy - Ky), f(Cx - Kx), Y, f(Cx), Y);
    CurveToC(f(Cx + Kx), Y, f(X + W), f(Cy - Ky), f(X + W), f(Cy));
    CurveToC(f(X + W), f(Cy + Ky), f(Cx + Kx), f(Y + H), f(Cx), f(Y + H));
    CurveToC(f(Cx - Kx), f(Y + H), X, f(Cy + Ky), X, f(Cy));
}

void TVLXPage::Ellipse(float X, float Y, float Width, float Height)
{
    // Only the sizes are divided by the document scale; the position is passed on as it is.
    // FEllipse takes its sizes literally.
    const long double D = PageDocScale();
    FEllipse(X, Y, static_cast<float>(Width / D), static_cast<float>(Height / D));
}

void TVLXPage::FMEllipse(float X, float Y, float X1, float Y1) { Ellipse(X, Y, X1 - X, Y1 - Y); }

void TVLXPage::Circle(float X, float Y, float Radius)
{
    // Centred on (X, Y) with the radius Ellipse makes of it (its sizes are divided by DocScale).
    const long double R = Radius / PageDocScale();
    // The diameter goes in undivided because Ellipse divides it. With radius 10 and a document
    // scale of 2, R is 5 and Ellipse makes a width of 10 out of 20, so the centre stays at X.
    const float D = static_cast<float>(2.0L * Radius);
    Ellipse(static_cast<float>(X - R), static_cast<float>(Y - R), D, D);
}

void TVLXPage::CurveArc(long double Xc, long double Yc, long double Rx, long double Ry, long double T,
                        long double Sweep, bool First)
{
    // The arc is first laid out symmetrically about angle 0, from -H to H on the unit circle, then
    // turned to its middle angle Phi and stretched by the radii. A quarter turn gives C = S =
    // 0.707, K = 0.391 and M = 0.317. S is a divisor, so Sweep must not be 0; DrawArc passes a
    // quarter turn at most, where one curve is still accurate.
    const long double H = Sweep / 2, C = std::cos(H), S = std::sin(H);
    const long double K = 4 * (1 - C) / 3;
    const long double M = S - K * C / S;
    const long double Phi = T + H, Cp = std::cos(Phi), Sp = std::sin(Phi);
    auto Place = [&](long double U, long double V, float& Ox, float& Oy) {
        Ox = static_cast<float>(Xc + Rx * (U * Cp + V * Sp) - 0.0001L);
        Oy = static_cast<float>(Yc + Ry * (-U * Sp + V * Cp) - 0.0001L);
    };
    float X0, Y0, X1, Y1, X2, Y2, X3, Y3;
    Place(C, S, X0, Y0);
    Place(C + K, M, X1, Y1);
    Place(C + K, -M, X2, Y2);
    Place(C, -S, X3, Y3);
    // Later pieces go on from the end of the one before, which keeps the arc a single subpath.
    if (First)
        MoveTo(X0, Y0);
    CurveToC(X1, Y1, X2, Y2, X3, Y3);
}

TVLXCurrPoint TVLXPage::DrawArc(long double X1, long double Y1, long double X2, long double Y2, long double X3,
                                long double Y3, long double X4, long double Y4)
{
    constexpr long double Pi = std::numbers::pi_v<long double>;
    const long double Xc = (X1 + X2) / 2, Yc = (Y1 + Y2) / 2;
    // The radii are half a unit short of the box: a box 101 wide gives 50. A box narrower than one
    // unit gives 0 and not a negative radius.
    const long double Rx = std::max(0.0L, (std::fabs(X1 - X2) - 1) / 2);
    const long double Ry = std::max(0.0L, (std::fabs(Y1 - Y2) - 1) / 2);
    // The arc starts on the ray through point 4 and runs to the ray through point 3. Multiplying
    // by the opposite radius turns the direction of the ray into the parameter of the ellipse, and
    // Yc - Y makes angles grow towards smaller Y.
    long double A = std::atan2(Rx * (Yc - Y4), Ry * (X4 - Xc));
    const long double B = std::atan2(Rx * (Yc - Y3), Ry * (X3 - Xc));
    // Taken before the loop moves A on; DrawPie needs this start point for its second radius.
    TVLXCurrPoint R {Xc + Rx * std::cos(A), Yc - Ry * std::sin(A)};
    long double D = B - A;
    // The sweep is made positive, so two points on the same ray give the whole ellipse.
    if (D <= 0)
        D += 2 * Pi;
    bool First = true;
    // A sweep of 200 degrees becomes pieces of 90, 90 and 20; the last one is drawn after the
    // loop.
    while (D > Pi / 2) {
        CurveArc(Xc, Yc, Rx, Ry, A, Pi / 2, First);
        D -= Pi / 2;
        A += Pi / 2;
        First = false;
    }
    CurveArc(Xc, Yc, Rx, Ry, A, D, First);
    return R;
}

void TVLXPage::DrawPie(long double X1, long double Y1, long double X2, long double Y2, long double X3,
                       long double Y3, long double X4, long double Y4)
{
    auto f = [](long double V) { return static_cast<long double>(static_cast<float>(V)); };
    const TVLXCurrPoint R = DrawArc(f(X1), f(Y1), f(X2), f(Y2), f(X3), f(Y3), f(X4), f(Y4));
    const auto Cx = static_cast<float>(X1 + (X2 - X1) / 2), Cy = static_cast<float>(Y1 + (Y2 - Y1) / 2);
    // The first radius continues from the end of the arc. The second begins a new subpath at the
    // start of the arc and also runs to the centre, so stroking shows both sides of the slice.
    LineTo(Cx, Cy);
    MoveTo(static_cast<float>(R.X), static_cast<float>(R.Y));
    LineTo(Cx, Cy);
}

void TVLXPage::DrawBarcode(TVLXBarcodeType BCType, std::int32_t X, std::int32_t Y, std::int32_t Height,
                           std::int32_t MUnit, float Angle, const std::string& Info, bool UseCheckSum,
                           TColor BarColor, TColor Color)
{
    // The bars are drawn on the canvas and not through the path methods above, so a page without
    // one cannot take a barcode. The settings have to be complete before the drawing call at the
    // end.
    if (!FCanvas)
        throw Exception("The page has no canvas.");
    TVLXBarcode Barcode(nullptr);
    Barcode.SetTyp(BCType);
    Barcode.SetTop(Y);
    Barcode.SetLeft(X);
    Barcode.SetHeight(Height);
    Barcode.SetModul(MUnit);
    Barcode.SetAngle(Angle);
    Barcode.SetText(Info);
    Barcode.SetChecksum(UseCheckSum);
    Barcode.SetColor(Color);
    Barcode.SetColorBar(BarColor);
    Barcode.DrawBarcode(*FCanvas);
}

}  // namespace vlx
