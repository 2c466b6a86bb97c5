// Records that change the drawing state: objects, transforms, saved states, modes.
#include "VLXWmf.h"

#include <algorithm>
#include <cmath>

#include "VLXDoc.h"

namespace vlx {

namespace {

// No colour the player writes: after a "Q" the page's fill colour is not known any more.
constexpr TColor kUnknownFill = -1;

TPoint ReadPair(const TEmfRecord& R) { return {R.I32(8), R.I32(12)}; }

TXForm ReadXForm(const TEmfRecord& R)
{
    return {R.F32(8), R.F32(12), R.F32(16), R.F32(20), R.F32(24), R.F32(28)};
}

bool SameFace(const TLogFontW& A, const TLogFontW& B)
{
    return std::equal(std::begin(A.FaceName), std::end(A.FaceName), std::begin(B.FaceName));
}

// The fields that change the font written to the page.
bool SameLook(const TLogFontW& A, const TLogFontW& B)
{
    return SameFace(A, B) && A.Weight == B.Weight && A.Italic == B.Italic && A.Underline == B.Underline &&
           A.StrikeOut == B.StrikeOut && A.CharSet == B.CharSet && A.Height == B.Height;
}

}  // namespace

// --- window and viewport ----------------------------------------------------------------------

namespace {

// Stores the record's pair and applies it to the shadow DC. GDI refuses a zero extent: the one
// in force stays.
template <class Apply>
void StorePair(const TEmfRecord& R, bool Extent, std::int32_t& X, std::int32_t& Y, Apply ToDC)
{
    const TPoint P = ReadPair(R);
    if (Extent && (P.X == 0 || P.Y == 0))
        return;
    X = P.X;
    Y = P.Y;
    ToDC(P);
}

}  // namespace

void TVLXWmf::VEMRSETWINDOWEXTEX(const TEmfRecord& R)
{
    StorePair(R, true, WinExtEx, WinExtEy, [&](TPoint P) { DContext.SetWindowExt(P); });
}

void TVLXWmf::VEMRSETWINDOWORGEX(const TEmfRecord& R)
{
    StorePair(R, false, WinOrgEx, WinOrgEy, [&](TPoint P) { DContext.SetWindowOrg(P); });
}

void TVLXWmf::VEMRSETVIEWPORTEXTEX(const TEmfRecord& R)
{
    StorePair(R, true, ViewportExtEx, ViewportExtEy, [&](TPoint P) { DContext.SetViewportExt(P); });
}

void TVLXWmf::VEMRSETVIEWPORTORGEX(const TEmfRecord& R)
{
    StorePair(R, false, ViewportOrgEx, ViewportOrgEy, [&](TPoint P) { DContext.SetViewportOrg(P); });
}

// --- modes --------------------------------------------------------------------------------------

void TVLXWmf::VEMRSETMAPMODE(const TEmfRecord& R)
{
    const std::int32_t Mode = R.I32(8);
    // A mode GDI does not know leaves the one in force.
    if (DContext.SetMapMode(Mode) != 0)
        ProjectMode = Mode;
    MadeClip = true;
}

void TVLXWmf::VEMRSETBKMODE(const TEmfRecord& R)
{
    const std::int32_t Mode = R.I32(8);
    BKMode = Mode != TRANSPARENT;
    DContext.SetBkMode(Mode);
}

void TVLXWmf::VEMRSETPOLYFILLMODE(const TEmfRecord& R)
{
    const std::int32_t Mode = R.I32(8);
    PolyFIllMode = Mode == ALTERNATE;
    DContext.SetPolyFillMode(Mode);
}

void TVLXWmf::VEMRSETSTRETCHBLTMODE(const TEmfRecord& R) { DContext.SetStretchBltMode(R.I32(8)); }

void TVLXWmf::VEMRSETBKCOLOR(const TEmfRecord& R)
{
    BKColor = R.I32(8);
    DContext.SetBkColor(BKColor);
}

// The shadow DC is not told: arcs are drawn by the player, which keeps the direction itself.
void TVLXWmf::VEMRSETARCDIRECTION(const TEmfRecord& R) { IsCounterClockwise = R.I32(8) == 1; }

// --- world transform -------------------------------------------------------------------------

void TVLXWmf::TakeTransform(const TXForm& X)
{
    ZScaleX = X.eM11;
    ZScaleY = X.eM22;
    XOffset = X.eDx * PosiX;
    YOffset = X.eDy * PosiY;
}

void TVLXWmf::VEMRSETWORLDTRANSFORM(const TEmfRecord& R)
{
    const TXForm X = ReadXForm(R);
    TakeTransform(X);
    if (WTransform)
        DContext.SetWorldTransform(X);
    else
        lpXForm = X;
}

void TVLXWmf::VEMRMODIFYWORLDTRANSFORM(const TEmfRecord& R)
{
    const TXForm X = ReadXForm(R);
    const std::uint32_t Mode = R.U32(32);
    if (WTransform) {
        DContext.ModifyWorldTransform(X, Mode);
        TakeTransform(DContext.State().WorldTransform);
        return;
    }
    if (ModifyXForm(lpXForm, X, Mode))
        TakeTransform(lpXForm);
}

// --- save and restore -------------------------------------------------------------------------

void TVLXWmf::VEMRSAVEDC(const TEmfRecord&)
{
    // The own stacks follow the shadow DC's, which stops growing at its depth limit.
    if (DContext.SaveDC() == 0)
        return;
    FClipSaves.push_back(FClip);
    if (WTransform)
        return;
    ++DCBufferLen;
    DCBuffer.resize(static_cast<std::size_t>(DCBufferLen));
    DCBuffer.back() = lpXForm;
}

// Entry k of the own stack holds the transform of the (k+1)-th open save.
void TVLXWmf::RestoreOwnTransform(std::int32_t Level)
{
    std::int64_t Left;  // entries kept; the restored one is the first dropped
    if (Level < 0) {
        Left = std::int64_t(DCBufferLen) + Level;
        if (Left < 0) {
            DCBuffer.clear();
            DCBufferLen = 0;
            return;
        }
    } else if (Level >= 1 && Level <= DCBufferLen) {
        Left = Level - 1;
    } else {
        return;
    }
    lpXForm = DCBuffer[static_cast<std::size_t>(Left)];
    DCBufferLen = static_cast<std::int32_t>(Left);
    DCBuffer.resize(static_cast<std::size_t>(Left));
    TakeTransform(lpXForm);
}

void TVLXWmf::VEMRRESTOREDC(const TEmfRecord& R)
{
    const std::int32_t Level = R.I32(8);
    const std::int64_t Target = Level < 0 ? std::int64_t(DContext.SaveLevel()) + Level : std::int64_t(Level) - 1;
    if (DContext.RestoreDC(Level) && Target >= 0 && Target < static_cast<std::int64_t>(FClipSaves.size())) {
        FClip = std::move(FClipSaves[static_cast<std::size_t>(Target)]);
        FClipSaves.resize(static_cast<std::size_t>(Target));
    }
    const TDeviceContext::TState& S = DContext.State();
    if (WTransform)
        TakeTransform(S.WorldTransform);
    else
        RestoreOwnTransform(Level);

    ProjectMode = S.MapMode;
    BKMode = S.BkMode != TRANSPARENT;
    TextColor = S.TextColor;
    if (FTextContinue)
        SetFontColor();
    BKColor = S.BkColor;
    PolyFIllMode = S.PolyFillMode == ALTERNATE;
    ViewportExtEx = S.ViewportExt.X;
    ViewportExtEy = S.ViewportExt.Y;
    WinExtEx = S.WindowExt.X;
    WinExtEy = S.WindowExt.Y;
    ViewportOrgEx = S.ViewportOrg.X;
    ViewportOrgEy = S.ViewportOrg.Y;
    WinOrgEx = S.WindowOrg.X;
    WinOrgEy = S.WindowOrg.Y;

    // The "Q" that closes the clip also throws the page's colours, line width and dash back to
    // what they were at its "q", so the pen and brush are written again whatever they were.
    bool Lost = false;
    if (IsCliped) {
        IsCliped = false;
        MadeClip = true;
        FPage->GStateRestore();
        CurrentFill = kUnknownFill;
        Lost = true;
    }
    TakePen(S.Pen.Pen, Lost);
    TakeBrush(S.Brush.Brush, Lost);
    TakeFont(S.Font.Font, false);
    // The clip the restored state saved.
    LayClip();

    switch (S.TextAlign & 6) {
    case 0: HorMode = vhjLeft; break;
    case TA_RIGHT: HorMode = vhjRight; break;
    case TA_CENTER: HorMode = vhjCenter; break;
    default: break;
    }
    switch (S.TextAlign & 0x18) {
    case 0: VertMode = vvjUp; break;
    case TA_BOTTOM: VertMode = vvjDown; break;
    case TA_BASELINE: VertMode = vvjCenter; break;
    default: break;
    }
    UpdatePos = (S.TextAlign & TA_UPDATECP) != 0;
}

// --- pens, brushes and fonts on the page ------------------------------------------------------

long double TVLXWmf::PenWidth(std::int32_t Width) const
{
    // The length of the mapped x axis: a mirroring, turning or shearing transform changes the
    // width only by how far it stretches.
    return std::fabs(static_cast<long double>(Width)) * AxisScaleX();
}

void TVLXWmf::ApplyDash(std::uint32_t Style)
{
    switch (Style) {
    case PS_SOLID:
    case PS_INSIDEFRAME: FPage->NoDash(); break;
    case PS_DASH: FPage->SetDash({8, 8}, 0); break;
    case PS_DOT: FPage->SetDash({2, 2}, 0); break;
    case PS_DASHDOT: FPage->SetDash({8, 2, 2, 2}, 0); break;
    case PS_DASHDOTDOT: FPage->SetDash({8, 2, 2, 2, 2, 2}, 0); break;
    case PS_USERSTYLE: {
        // The entries are lengths in logical units (device pixels for a cosmetic pen), here in
        // whole points as the page's dash takes them.
        const long double PointsPerUnit = FPage->XProjection(1) - FPage->XProjection(0);
        const long double Unit = (FPenStyle & PS_GEOMETRIC ? AxisScaleX() : 1.0) * PosiX * PointsPerUnit;
        std::vector<std::uint8_t> Dash;
        for (std::uint32_t E : FPenDash)
            Dash.push_back(static_cast<std::uint8_t>(std::clamp<long double>(std::nearbyint(E * Unit), 1, 255)));
        if (Dash.empty() || Dash.size() % 2)
            Dash.insert(Dash.end(), Dash.begin(), Dash.end());  // an odd pattern repeats with dash and gap swapped
        if (Dash.empty())
            FPage->NoDash();
        else
            FPage->SetDash(Dash, 0);
        break;
    }
    default: break;  // PS_NULL draws nothing
    }
}

void TVLXWmf::ApplyCapsAndJoins(bool Force)
{
    // A geometric extended pen has its own ends and joins; other pens keep the page's default
    // butt ends and mitre joins.
    int Cap = lcButtEnd, Join = ljMiterJoin;
    if (FPenStyle & PS_GEOMETRIC) {
        const std::uint32_t E = FPenStyle & PS_ENDCAP_MASK, J = FPenStyle & PS_JOIN_MASK;
        Cap = E == PS_ENDCAP_FLAT ? lcButtEnd : E == PS_ENDCAP_SQUARE ? lcProjectSquareEnd : lcRoundEnd;
        Join = J == PS_JOIN_MITER ? ljMiterJoin : J == PS_JOIN_BEVEL ? ljBevelJoin : ljRoundJoin;
    }
    // After a "Q" the page's ends and joins are those of its "q": written again once the
    // playback has written any.
    if (Force && FCapsWritten)
        FPageCap = FPageJoin = -1;
    if (Cap != FPageCap) {
        FPage->SetLineCap(static_cast<TLineCapStyle>(Cap));
        FPageCap = Cap;
        FCapsWritten = true;
    }
    if (Join != FPageJoin) {
        FPage->SetLineJoin(static_cast<TLineJoinStyle>(Join));
        FPageJoin = Join;
        FCapsWritten = true;
    }
}

void TVLXWmf::TakePen(const TLogPen& Pen, bool Force)
{
    if (Force || Pen.Color != CurrentPen.lopnColor) {
        CurrentPen.lopnColor = Pen.Color;
        SetPenColor();
    }
    if (Force || Pen.Style != FPenStyle || Pen.StyleEntries != FPenDash) {
        FPenStyle = Pen.Style;
        FPenDash = Pen.StyleEntries;
        CurrentPen.lopnStyle = Pen.Style & PS_STYLE_MASK;
        ApplyDash(CurrentPen.lopnStyle);
        ApplyCapsAndJoins(false);
    }
    const long double W = PenWidth(Pen.Width);
    if (Force || W != CurrentPen.lopnWidth) {
        // A zero width is GDI's one-pixel pen.
        CurrentPen.lopnWidth = Pen.Width == 0 ? PenWidth(1) : W;
        FPage->SetLineWidth(static_cast<float>(CurrentPen.lopnWidth * PosiX));
    }
}

void TVLXWmf::SetStockPen(TColor Color)
{
    CurrentPen.lopnColor = Color;
    SetPenColor();
    if (CurrentPen.lopnStyle != PS_SOLID)
        FPage->NoDash();
    CurrentPen.lopnStyle = PS_SOLID;
    FPenStyle = PS_SOLID;
    FPenDash.clear();
    ApplyCapsAndJoins(false);
    CurrentPen.lopnWidth = PenWidth(1);
    FPage->SetLineWidth(static_cast<float>(CurrentPen.lopnWidth * PosiX));
}

void TVLXWmf::TakeBrush(const TLogBrush& Brush, bool Force)
{
    IsNullBrush = Brush.Style == BS_NULL;
    CurrentBrush.Style = Brush.Style;
    CurrentBrush.Hatch = Brush.Hatch;
    if (!Force && Brush.Color == CurrentBrush.Color)
        return;
    CurrentBrush.Color = Brush.Color;
    // In text mode the fill colour is the text's; the brush is written when text mode ends.
    if (!FTextContinue)
        SetBrushColor(true);
}

void TVLXWmf::TakeFont(const TLogFontW& Font, bool WithAngles)
{
    if (!SameLook(Font, CurrentFont)) {
        CurrentFont = Font;
        MadeClip = true;
    } else if (WithAngles && (Font.Escapement != CurrentFont.Escapement || Font.Orientation != CurrentFont.Orientation)) {
        CurrentFont = Font;
    }
}

// --- the object table ---------------------------------------------------------------------------

void TVLXWmf::CreateSlot(std::uint32_t Index, const TGdiObject& Object)
{
    // The table is bounded by its own size, not the header's count: it is empty after playback.
    if (Index == 0 || Index >= GDIObjects.size())
        return;
    GDIObjects[Index] = Object;
    DContext.CreateObject(Index, Object);
}

void TVLXWmf::VEMRCREATEPEN(const TEmfRecord& R)
{
    TGdiObject O;
    O.Kind = OBJ_PEN;
    O.Pen = {R.U32(12), R.I32(16), R.I32(24), {}};
    CreateSlot(R.U32(8), O);
}

// The pen's brush and hatch are not kept: it draws in its colour.
void TVLXWmf::VEMREXTCREATEPEN(const TEmfRecord& R)
{
    TGdiObject O;
    O.Kind = OBJ_PEN;
    O.Pen = ReadExtPen(R);
    CreateSlot(R.U32(8), O);
}

void TVLXWmf::VEMRCREATEBRUSHINDIRECT(const TEmfRecord& R)
{
    TGdiObject O;
    O.Kind = OBJ_BRUSH;
    const std::uint32_t Style = R.U32(12);
    O.Brush = Style == BS_SOLID ? TLogBrush{BS_SOLID, R.I32(16), 0} : TLogBrush{Style, R.I32(16), R.U32(20)};
    CreateSlot(R.U32(8), O);
}

void TVLXWmf::VEMREXTCREATEFONTINDIRECTW(const TEmfRecord& R)
{
    // The shadow DC reads the LOGFONTW at the head of the EXTLOGFONTW; the table takes its copy.
    DContext.PlayRecord(R);
    const std::uint32_t Index = R.U32(8);
    if (Index == 0 || Index >= GDIObjects.size())
        return;
    if (const TGdiObject* O = DContext.Object(Index))
        GDIObjects[Index] = *O;
}

void TVLXWmf::VEMRDELETEOBJECT(const TEmfRecord& R)
{
    // Stock indexes have the high bit set and so lie past the table.
    const std::uint32_t Index = R.U32(8);
    if (Index >= GDIObjects.size())
        return;
    GDIObjects[Index] = TGdiObject();
    DContext.DeleteObject(Index);
}

void TVLXWmf::SelectStockObject(std::uint32_t Index)
{
    DContext.SelectObject(kStockObjectFlag | Index);
    // The grey brushes are lighter than the system's.
    static constexpr TColor BrushColors[] = {0xFFFFFF, 0xAAAAAA, 0x808080, 0x666666, 0x000000, 0xFFFFFF};
    switch (Index) {
    case WHITE_BRUSH: case LTGRAY_BRUSH: case GRAY_BRUSH: case DKGRAY_BRUSH: case BLACK_BRUSH: case NULL_BRUSH:
        CurrentBrush.Color = BrushColors[Index];
        IsNullBrush = Index == NULL_BRUSH;
        if (!FTextContinue)
            SetBrushColor(true);
        break;
    case WHITE_PEN: SetStockPen(0xFFFFFF); break;
    case BLACK_PEN: SetStockPen(0x000000); break;
    case NULL_PEN:
        CurrentPen.lopnStyle = FPenStyle = PS_NULL;
        FPenDash.clear();
        break;
    case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case ANSI_VAR_FONT: case SYSTEM_FONT:
        CurrentFont.SetFace(u"Arial");
        MadeClip = true;
        break;
    default: break;
    }
}

void TVLXWmf::VEMRSELECTOBJECT(const TEmfRecord& R)
{
    const std::uint32_t Index = R.U32(8);
    if (Index & kStockObjectFlag) {
        SelectStockObject(Index & ~kStockObjectFlag);
        return;
    }
    if (Index >= GDIObjects.size())
        return;
    const TGdiObject& O = GDIObjects[Index];
    if (O.Kind == OBJ_NONE)
        return;
    DContext.SelectObject(Index);
    switch (O.Kind) {
    case OBJ_PEN: TakePen(O.Pen, false); break;
    case OBJ_BRUSH: TakeBrush(O.Brush, false); break;
    case OBJ_FONT: TakeFont(O.Font, true); break;
    default: break;
    }
}

}  // namespace vlx
