// TVLXBarcode: drawing on a canvas, the component's copying and its published properties.
#include "VLXBarcode.h"

#include "CodePages.h"
#include "Fonts.h"
#include "SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace vlx {

namespace {

// Round half to even, clamped to the coordinate range so that no huge or negative value is
// cast out of range.
std::int32_t RoundCoord(double V)
{
    const double R = std::nearbyint(V);
    if (!(R > INT32_MIN)) return INT32_MIN;
    if (!(R < INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(R);
}

std::int32_t ClampCoord(std::int64_t V)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(V, INT32_MIN, INT32_MAX));
}

TPoint RotatePoint(std::int64_t X, std::int64_t Y, double A)
{
    const double C = std::cos(A), S = std::sin(A);
    return {RoundCoord(X * C + Y * S), RoundCoord(-X * S + Y * C)};
}

TPoint AddPoint(TPoint P, TPoint Q)
{
    return {ClampCoord(std::int64_t(P.X) + Q.X), ClampCoord(std::int64_t(P.Y) + Q.Y)};
}

// The origin moved so that the bounding box of the W x H box turned by A has its top-left
// corner at O.
TPoint RotationOffset(TPoint O, double W, double H, double A)
{
    const double C = std::cos(A), S = std::sin(A);
    std::int64_t Dx = 0, Dy = 0;
    if (S >= 0 && C >= 0) {
        Dy = RoundCoord(W * S);
    } else if (S >= 0) {
        Dx = -std::int64_t(RoundCoord(W * C));
        Dy = RoundCoord(W * S - H * C);
    } else if (C >= 0) {
        Dx = -std::int64_t(RoundCoord(H * S));
    } else {
        Dx = -std::int64_t(RoundCoord(W * C)) - RoundCoord(H * S);
        Dy = -std::int64_t(RoundCoord(H * C));
    }
    return {ClampCoord(O.X + Dx), ClampCoord(O.Y + Dy)};
}

// Tool copies through the setters, so the canvas notices every difference and realizes the
// copied tool at its next drawing call.
void CopyPen(TCanvasPen& D, const TCanvasPen& S)
{
    D.SetColor(S.Color());
    D.SetWidth(S.Width());
    D.SetStyle(S.Style());
}

void CopyBrush(TCanvasBrush& D, const TCanvasBrush& S)
{
    D.SetColor(S.Color());
    D.SetStyle(S.Style());
}

void CopyFont(TCanvasFont& D, const TCanvasFont& S)
{
    D.SetPixelsPerInch(S.PixelsPerInch());
    D.SetName(S.Name());
    D.SetHeight(S.Height());
    D.SetStyle(S.Style());
    D.SetOrientation(S.Orientation());
    D.SetColor(S.Color());
}

// Width of Text in Font as the page draws it, rounded up. The canvas measures advance widths
// rounded to whole units one by one, and their sum falls short of the text drawn with its true
// widths by up to half a unit a character; measured at 64 times the size, the sum is exact to
// a unit in 128 characters. The face is kept for the next barcode, as reading it is costly.
std::int64_t DrawnTextWidth(const TCanvasFont& Font, const std::u16string& Text)
{
    TLogFontW Fine = Font.LogFont();
    const std::int64_t Scale = Fine.Height != 0 && std::abs(std::int64_t(Fine.Height)) <= INT32_MAX / 64 ? 64 : 1;
    Fine.Height = static_cast<std::int32_t>(Fine.Height * Scale);
    thread_local std::unique_ptr<TFontHandle> Handle;
    thread_local TLogFontW Measured;
    if (!Handle || !(Measured == Fine)) {
        Handle = std::make_unique<TFontHandle>(Fine.Request());
        Measured = Fine;
    }
    std::int64_t W = 0;
    for (char16_t C : Text)
        W += Handle->GetCharWidths(C, C).at(0);
    return (std::max<std::int64_t>(W, 0) + Scale - 1) / Scale;
}

std::string FloatText(double V)
{
    char Buf[32];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
    return std::string(Buf, R.ptr);
}

double TextFloat(const std::string& S)
{
    double V = 0;
    const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (R.ec != std::errc() || R.ptr != S.data() + S.size())
        throw EConvertError("'" + S + "' is not a valid floating point value");
    return V;
}

int TextInt(const std::string& S)
{
    const std::int64_t V = StrToInt(S);
    if (V < INT32_MIN || V > INT32_MAX)
        throw EConvertError("'" + S + "' is out of range");
    return static_cast<int>(V);
}

}  // namespace

void TVLXBarcode::SetShowTextFont(const TCanvasFont& Value)
{
    CopyFont(FShowTextFont, Value);
    DoChange();
}

int TVLXBarcode::CanvasWidth()
{
    const double A = FAngle * std::numbers::pi / 180;
    return RoundCoord(std::fabs(std::cos(A)) * Width() + std::fabs(std::sin(A)) * FHeight + 0.5);
}

int TVLXBarcode::CanvasHeight()
{
    const double A = FAngle * std::numbers::pi / 180;
    return RoundCoord(std::fabs(std::sin(A)) * Width() + std::fabs(std::cos(A)) * FHeight + 0.5);
}

void TVLXBarcode::Assign(const TComponent& Source)
{
    const auto* B = dynamic_cast<const TVLXBarcode*>(&Source);
    if (!B)
        throw EConvertError(std::string("Cannot assign a ") + Source.ClassName() + " to a " + ClassName());
    FHeight = B->FHeight;
    FText = B->FText;
    FTop = B->FTop;
    FLeft = B->FLeft;
    FModul = B->FModul;
    FRatio = B->FRatio;
    FTyp = B->FTyp;
    FCheckSum = B->FCheckSum;
    FShowText = B->FShowText;
    FShowTextPosition = B->FShowTextPosition;
    FAngle = B->FAngle;
    FColor = B->FColor;
    FColorBar = B->FColorBar;
    FCheckSumMethod = B->FCheckSumMethod;
    FOnChange = B->FOnChange;
}

std::vector<TPropertyInfo> TVLXBarcode::PublishedProperties()
{
    // Properties without a streaming default are always stored: integers get a default no
    // value can have (""); reals are stored unless 0 and strings unless empty, as forms do.
    constexpr const char* Always = "";
    std::vector<TPropertyInfo> P;
    auto Int = [&](const char* Name, int (TVLXBarcode::*Get)() const, void (TVLXBarcode::*Set)(int),
                   const char* Default) {
        P.push_back({Name, [this, Get] { return IntToStr((this->*Get)()); },
                     [this, Set](const std::string& V) { (this->*Set)(TextInt(V)); }, Default});
    };
    auto Real = [&](const char* Name, double (TVLXBarcode::*Get)() const, void (TVLXBarcode::*Set)(double)) {
        P.push_back({Name, [this, Get] { return FloatText((this->*Get)()); },
                     [this, Set](const std::string& V) { (this->*Set)(TextFloat(V)); }, "0"});
    };
    auto Enum = [&](const char* Name, auto& Field, int Max, int Default) {
        using T = std::remove_reference_t<decltype(Field)>;
        P.push_back({Name, [&Field] { return IntToStr(static_cast<int>(Field)); },
                     [this, &Field, Max](const std::string& V) {
                         const T New = static_cast<T>(TextEnum(V, Max));
                         if (Field != New) {
                             Field = New;
                             DoChange();
                         }
                     },
                     IntToStr(Default)});
    };
    auto Color = [&](const char* Name, TColor& Field, const char* Default) {
        P.push_back({Name, [&Field] { return IntToStr(Field); },
                     [&Field](const std::string& V) { Field = TextInt(V); }, Default});
    };
    Int("Height", &TVLXBarcode::Height, &TVLXBarcode::SetHeight, Always);
    P.push_back({"Text", [this] { return FText; }, [this](const std::string& V) { SetText(V); }, ""});
    Int("Top", &TVLXBarcode::Top, &TVLXBarcode::SetTop, Always);
    Int("Left", &TVLXBarcode::Left, &TVLXBarcode::SetLeft, Always);
    Int("Modul", &TVLXBarcode::Modul, &TVLXBarcode::SetModul, Always);
    Real("Ratio", &TVLXBarcode::Ratio, &TVLXBarcode::SetRatio);
    Int("Typ", &TVLXBarcode::Typ, &TVLXBarcode::SetTyp, "0");
    P.push_back({"Checksum", [this] { return BoolText(FCheckSum); },
                 [this](const std::string& V) { SetChecksum(TextBool(V)); }, "False"});
    P.push_back({"CheckSumMethod", [this] { return IntToStr(FCheckSumMethod); },
                 [this](const std::string& V) { FCheckSumMethod = static_cast<TVLXCheckSumMethod>(TextEnum(V, csmModulo10)); },
                 IntToStr(csmModulo10)});
    Real("Angle", &TVLXBarcode::Angle, &TVLXBarcode::SetAngle);
    Enum("ShowText", FShowText, bcoBoth, bcoNone);
    P.push_back({"ShowTextFont.Name", [this] { return FShowTextFont.Name(); },
                 [this](const std::string& V) { FShowTextFont.SetName(V); }, ""});
    P.push_back({"ShowTextFont.Height", [this] { return IntToStr(FShowTextFont.Height()); },
                 [this](const std::string& V) { FShowTextFont.SetHeight(TextInt(V)); }, Always});
    P.push_back({"ShowTextFont.Color", [this] { return IntToStr(FShowTextFont.Color()); },
                 [this](const std::string& V) { FShowTextFont.SetColor(TextInt(V)); }, Always});
    P.push_back({"ShowTextFont.Style", [this] { return IntToStr(static_cast<std::int64_t>(FShowTextFont.Style().Bits())); },
                 [this](const std::string& V) { FShowTextFont.SetStyle(TFontStyles::FromBits(static_cast<std::uint64_t>(TextEnum(V, 15)))); },
                 "0"});
    Enum("ShowTextPosition", FShowTextPosition, stpBottomCenter, stpTopLeft);
    P.push_back({"Width", [this] { return IntToStr(Width()); }, [this](const std::string& V) { SetWidth(TextInt(V)); },
                 Always, false});
    Color("Color", FColor, "16777215");
    Color("ColorBar", FColorBar, "0");
    return P;
}

void TVLXBarcode::DrawBarcode(TCanvas& Canvas)
{
    TCanvasFont OldFont;
    TCanvasPen OldPen;
    TCanvasBrush OldBrush;
    std::string Shown;
    const std::string Data = MakeData(Shown);
    const std::int64_t Total = BarsWidth(Data);
    CopyFont(OldFont, Canvas.Font());
    CopyPen(OldPen, Canvas.Pen());
    CopyBrush(OldBrush, Canvas.Brush());
    DoLines(Data, Total, Canvas);
    if (FShowText != bcoNone)
        DoText(Shown, Total, Canvas);
    CopyFont(Canvas.Font(), OldFont);
    CopyPen(Canvas.Pen(), OldPen);
    CopyBrush(Canvas.Brush(), OldBrush);
}

void TVLXBarcode::DoLines(const std::string& Data, std::int64_t Total, TCanvas& Canvas)
{
    const double A = FAngle / 180 * std::numbers::pi;
    const TPoint O = RotationOffset({FLeft, FTop}, static_cast<double>(Total), FHeight, A);
    // Turned by a multiple of 90 degrees, an element stays a rectangle, which the recording and
    // the page write in a fraction of a polygon's bytes. It is filled without an outline and
    // covers exactly the span of its corners, X to X + W and the height of the bars (outlined, a
    // one-unit bar would be a rectangle of no width, which draws nothing). Turned otherwise, the
    // element is a polygon outlined with the one-unit pen, which covers W units from its corners
    // at X and X + W - 1.
    const bool Upright = std::fmod(FAngle, 90) == 0;
    const std::int64_t H = FHeight;
    // The element from X, W wide and Hb high, standing on the bottom edge.
    auto Element = [&](std::int64_t X, std::int64_t W, std::int64_t Hb) {
        if (Upright) {
            const TPoint P0 = AddPoint(RotatePoint(X, H - Hb, A), O), P2 = AddPoint(RotatePoint(X + W, H, A), O);
            Canvas.Rectangle(std::min(P0.X, P2.X), std::min(P0.Y, P2.Y), std::max(P0.X, P2.X), std::max(P0.Y, P2.Y));
            return;
        }
        Canvas.Polygon({AddPoint(RotatePoint(X, H - Hb, A), O), AddPoint(RotatePoint(X, H, A), O),
                        AddPoint(RotatePoint(X + W - 1, H, A), O), AddPoint(RotatePoint(X + W - 1, H - Hb, A), O)});
    };
    const TPenStyle KeptStyle = Canvas.Pen().Style();
    Canvas.Pen().SetWidth(1);
    Canvas.Pen().SetStyle(Upright ? psClear : psSolid);
    // The spaces are one box in the space colour under the bars, so that the tools change twice
    // and not at every element.
    Canvas.Pen().SetColor(FColor);
    Canvas.Brush().SetColor(FColor);
    if (Total > 0)
        Element(0, Total, H);
    Canvas.Pen().SetColor(FColorBar);
    Canvas.Brush().SetColor(FColorBar);
    // Neighbouring bars of one height are drawn as one.
    std::int64_t X = 0, RunX = 0, RunW = 0;
    TVLXBarLineType Run = white;
    auto Flush = [&] {
        if (Run != white && RunW > 0)
            Element(RunX, RunW, Run == black_half ? H * 2 / 5 : H);
    };
    for (char C : Data) {
        int W = 0;
        TVLXBarLineType L = white;
        OneBarProps(C, W, L);
        if (W == 0)
            continue;
        if (L != Run) {
            Flush();
            Run = L;
            RunX = X;
            RunW = 0;
        }
        RunW += W;
        X += W;
    }
    Flush();
    Canvas.Pen().SetStyle(KeptStyle);
}

void TVLXBarcode::DrawText(TCanvas& Canvas)
{
    std::string Shown;
    const std::string Data = MakeData(Shown);
    DoText(Shown, BarsWidth(Data), Canvas);
}

void TVLXBarcode::DoText(const std::string& Shown, std::int64_t W, TCanvas& Canvas)
{
    TCanvasFont Kept;
    CopyFont(Kept, Canvas.Font());
    CopyFont(Canvas.Font(), FShowTextFont);
    Canvas.Pen().SetColor(Canvas.Font().Color());
    Canvas.Brush().SetColor(clWhite);
    const std::u16string Text = MultiByteToWide(CP_ACP, Shown);
    const TPoint Ext = {ClampCoord(DrawnTextWidth(Canvas.Font(), Text)), Canvas.TextExtent(Text).Y};
    const std::int64_t Left = FLeft, Top = FTop, H = FHeight;

    std::int64_t X = Left;
    if (FShowTextPosition == stpTopRight || FShowTextPosition == stpBottomRight)
        X = Left + W - Ext.X;
    else if (FShowTextPosition == stpTopCenter || FShowTextPosition == stpBottomCenter)
        X = Left + static_cast<std::int64_t>(std::trunc((W - Ext.X) / 2.0));
    std::int64_t Y = Top;
    if (FShowTextPosition >= stpBottomLeft)
        Y = Top + H - Ext.Y;
    // The text part turns with the bars: a place given as if unturned is turned about the
    // barcode's corner as the bars are.
    const double A = FAngle / 180 * std::numbers::pi;
    const TPoint O = RotationOffset({FLeft, FTop}, static_cast<double>(W), FHeight, A);
    const bool Upright = std::fmod(FAngle, 90) == 0;
    auto At = [&](std::int64_t Px, std::int64_t Py) { return AddPoint(RotatePoint(Px - Left, Py - Top, A), O); };
    auto Box = [&](std::int64_t X0, std::int64_t Y0, std::int64_t X1, std::int64_t Y1) {
        const TPoint P[4] = {At(X0, Y0), At(X1, Y0), At(X1, Y1), At(X0, Y1)};
        if (Upright)
            Canvas.Rectangle(std::min(P[0].X, P[2].X), std::min(P[0].Y, P[2].Y), std::max(P[0].X, P[2].X),
                             std::max(P[0].Y, P[2].Y));
        else
            Canvas.Polygon({P[0], P[1], P[2], P[3]});
    };
    Canvas.Font().SetOrientation(static_cast<int>(std::lround(std::fmod(FAngle, 360) * 10)));

    if (FShowText == bcoCode || FShowText == bcoBoth) {
        // The text box in the space colour, over the lower ends of the bars.
        Canvas.Pen().SetColor(FColor);
        const TColor KeptBrush = Canvas.Brush().Color();
        Canvas.Brush().SetColor(FColor);
        Box(X, Y, X + Ext.X + 2, Y + Ext.Y);
        // Bands of 2 units above and below the bars.
        Canvas.Brush().SetColor(KeptBrush);
        Box(Left - 1, Top - 2, Left + W, Top);
        Box(Left - 1, Top + H, Left + W, Top + H + 2);
        // The text in the bar colour on the box's colour: an opaque background in the bar
        // colour would hide it.
        Canvas.Pen().SetColor(FColorBar);
        Canvas.Brush().SetColor(FColor);
        Canvas.Font().SetColor(FColorBar);
        const TPoint T = At(X, Y);
        Canvas.TextOut(T.X, T.Y, Text);
    }
    if (FShowText == bcoTyp || FShowText == bcoBoth) {
        const TPoint T = At(FLeft, Top + RoundCoord(Canvas.Font().Height() * 2.5));
        Canvas.TextOut(T.X, T.Y, MultiByteToWide(CP_ACP, GetTypText()));
    }
    CopyFont(Canvas.Font(), Kept);
}

}  // namespace vlx
