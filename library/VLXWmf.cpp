/*
 * Plays an enhanced metafile onto a page. Analyse resets the player, then reads the records in
 * order and hands each to ExecuteRecord, which settles text mode before it calls the handler for
 * the record's type. The shadow device context holds the window, viewport and world transform, and
 * the mapping functions work from it at the time of the call, so a state record affects only what
 * is drawn after it. Text and shapes share the page's one fill colour; CurrentFill remembers it so
 * that unchanged colours aren't written again.
 */
#include "VLXWmf.h"

#include <cmath>
#include <new>

#include "VLXDoc.h"

namespace vlx {

namespace {

// The 20 static entries of the system's default palette, as 0x00BBGGRR.
constexpr TColor kDefaultPalette[20] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

constexpr TColor kPaletteIndexBase = 0x01000000;

// Records that leave text mode on: colour, alignment and object changes between text records.
bool KeepsTextMode(std::uint32_t Type)
{
    // A type missing here ends text mode and brings the brush colour back before its handler runs.
    // The text records must be listed themselves, or a run of them would leave and enter text mode
    // at each one.
    switch (Type) {
    case EMR_SETBKMODE: case EMR_SETTEXTALIGN: case EMR_SETTEXTCOLOR: case EMR_SETBKCOLOR:
    case EMR_MOVETOEX: case EMR_SAVEDC: case EMR_RESTOREDC: case EMR_SELECTOBJECT: case EMR_CREATEPEN:
    case EMR_CREATEBRUSHINDIRECT: case EMR_DELETEOBJECT: case EMR_BITBLT: case EMR_EXTCREATEFONTINDIRECTW:
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_SMALLTEXTOUT:
        return true;
    default:
        return false;
    }
}

bool IsTextRecord(std::uint32_t Type)
{
    return Type == EMR_EXTTEXTOUTA || Type == EMR_EXTTEXTOUTW || Type == EMR_SMALLTEXTOUT;
}

}  // namespace

TVLXWmf::TVLXWmf(TVLXPage& ParentPage)
    : DContext(ParentPage.FParent ? ParentPage.FParent->FCHandle : ScreenDevice()), FPage(&ParentPage)
{
    // A device unit is one page unit at the reference device's default 72 pixels per inch, so
    // a playback takes the page's units as every other call does; the page turns them into
    // points, whatever its size and resolution.
    const TReferenceDevice& D = DContext.Device();
    // At 96 pixels per inch PosiX is 0.75, so 96 device units across become 72 page units.
    PosiX = 72.0f / static_cast<float>(D.DeviceCaps(LOGPIXELSX));
    PosiY = 72.0f / static_cast<float>(D.DeviceCaps(LOGPIXELSY));
}

TVLXWmf::~TVLXWmf() = default;

TColor TVLXWmf::ResolvePaletteColor(TColor Color)
{
    // A palette index carries 1 in its top byte: 0x0100000D is entry 13, 0x0000FF, which is red.
    // Indexes past 19 come back unchanged. Resolving a second time does no harm, since the table's
    // colours all lie below the base.
    if (Color >= kPaletteIndexBase && Color <= kPaletteIndexBase + 19)
        return kDefaultPalette[Color - kPaletteIndexBase];
    return Color;
}

void TVLXWmf::Analyse(const TMetafile& MF)
{
    const std::vector<std::uint8_t>& Data = MF.Data();
    // Leaves before the page or the player's state is touched.
    if (Data.empty())
        return;
    const TEmfHeader Header = ReadEmfHeader(Data.data(), Data.size());
    GDIObjectsCount = Header.Handles;
    GDIObjects.assign(GDIObjectsCount, TGdiObject());

    // A new context on the same device, so no selection, saved state or mapping from before
    // reaches this playback. The handle count must follow, as it belongs to the new context.
    DContext = TDeviceContext(DContext.Device());
    DContext.SetHandleCount(GDIObjectsCount);
    DContext.SetGraphicsMode(GM_ADVANCED);
    // The player starts with a black brush, the page's fill colour; the shadow DC has to agree,
    // or the first restore would take over its white default brush and write it.
    DContext.SelectObject(kStockObjectFlag | BLACK_BRUSH);
    lpXForm = TXForm();
    // WTransform tells whether the shadow DC accepted the transform. While it is false, Mapping
    // and the axis scales use lpXForm in its place.
    WTransform = DContext.SetWorldTransform(lpXForm);
    CurrentFont = DContext.State().Font.Font;
    ZScaleX = ZScaleY = 1;
    XOffset = YOffset = 0;
    DCBufferLen = 0;
    DCBuffer.clear();

    // The host may have left other text settings on the page; the playback starts from known ones.
    FPage->SetHorizontalScaling(100);
    FPage->SetCharacterSpacing(0);
    FPage->SetWordSpacing(0);

    BKMode = true;
    PolyFIllMode = true;
    VertMode = vvjUp;
    HorMode = vhjLeft;
    IsCliped = false;
    FClip.clear();
    FClipSaves.clear();
    FPenStyle = PS_SOLID;
    FPenDash.clear();
    FPageCap = lcButtEnd;
    FPageJoin = ljMiterJoin;
    FCapsWritten = false;
    UpdatePos = false;
    WinExtEx = WinExtEy = 1;
    // While this is set, SetFontColor writes the text colour even if CurrentFill already equals
    // it.
    MadeClip = true;
    ViewportExtEx = ViewportExtEy = 1;
    IsNullBrush = false;
    FPathContinue = false;
    IsCounterClockwise = true;
    ProjectMode = MM_TEXT;
    // Has to agree with the black brush selected above: WriteFill leaves out a colour equal to
    // CurrentFill unless forced.
    CurrentFill = 0;
    CurrentVal = {};
    BKColor = 0xFFFFFF;  // the screen's background

    // The reader is bounded by the size the header yields, not by the size of the buffer.
    TEmfReader Reader(Data.data(), Header.Bytes);
    TEmfRecord Record;
    while (Reader.Next(Record)) {
        // Messages name the record in the host's file, also when this is a copy of it.
        const TEmfRecord Host = MF.AtOrigin(Record);
        try {
            // Only running out of memory is translated here, into an error that names the record;
            // other exceptions pass through as they are.
            ExecuteRecord(Host);
        } catch (const std::bad_alloc&) {
            throw EMetafileError("Not enough memory to play metafile " + Host.Where() + ".");
        }
    }
    // A clip the metafile leaves open would go on clipping whatever the host draws next.
    if (IsCliped) {
        // The open clip holds one saved graphics state on the page, and this restore balances it.
        IsCliped = false;
        FPage->GStateRestore();
    }

    GDIObjects.clear();
    DCBuffer.clear();
    DCBufferLen = 0;

    // Scaling and spacings return to the values the playback began with, whatever the records set
    // in between.
    FPage->SetTopTextPosition(true);
    FPage->SetHorizontalScaling(100);
    FPage->SetCharacterSpacing(0);
    FPage->SetWordSpacing(0);
}

void TVLXWmf::ExecuteRecord(const TEmfRecord& R)
{
    const std::uint32_t Type = R.Type();
    // Text inside a path bracket is dropped, before it can switch text mode and write a colour
    // into the middle of a path.
    if (FPathContinue && IsTextRecord(Type))
        return;
    // Leaving text mode comes before the dispatch, so a shape's handler already finds the brush
    // colour in force when it paints.
    if (FTextContinue && !KeepsTextMode(Type))
        SetTextContinue(false);
    if (!FTextContinue && IsTextRecord(Type))
        SetTextContinue(true);

    switch (Type) {
    // state and objects
    case EMR_SETWINDOWEXTEX: VEMRSETWINDOWEXTEX(R); break;
    case EMR_SETWINDOWORGEX: VEMRSETWINDOWORGEX(R); break;
    case EMR_SETVIEWPORTEXTEX: VEMRSETVIEWPORTEXTEX(R); break;
    case EMR_SETVIEWPORTORGEX: VEMRSETVIEWPORTORGEX(R); break;
    case EMR_SETMAPMODE: VEMRSETMAPMODE(R); break;
    case EMR_SETBKMODE: VEMRSETBKMODE(R); break;
    case EMR_SETPOLYFILLMODE: VEMRSETPOLYFILLMODE(R); break;
    case EMR_SETSTRETCHBLTMODE: VEMRSETSTRETCHBLTMODE(R); break;
    case EMR_SETBKCOLOR: VEMRSETBKCOLOR(R); break;
    case EMR_SAVEDC: VEMRSAVEDC(R); break;
    case EMR_RESTOREDC: VEMRRESTOREDC(R); break;
    case EMR_SETWORLDTRANSFORM: VEMRSETWORLDTRANSFORM(R); break;
    case EMR_MODIFYWORLDTRANSFORM: VEMRMODIFYWORLDTRANSFORM(R); break;
    case EMR_SELECTOBJECT: VEMRSELECTOBJECT(R); break;
    case EMR_CREATEPEN: VEMRCREATEPEN(R); break;
    case EMR_CREATEBRUSHINDIRECT: VEMRCREATEBRUSHINDIRECT(R); break;
    case EMR_DELETEOBJECT: VEMRDELETEOBJECT(R); break;
    case EMR_SETARCDIRECTION: VEMRSETARCDIRECTION(R); break;
    case EMR_EXTCREATEFONTINDIRECTW: VEMREXTCREATEFONTINDIRECTW(R); break;
    case EMR_EXTCREATEPEN: VEMREXTCREATEPEN(R); break;
    // paths, shapes and clipping
    case EMR_POLYBEZIER: VEMRPOLYBEZIER(R); break;
    case EMR_POLYGON: VEMRPOLYGON(R); break;
    case EMR_POLYLINE: VEMRPOLYLINE(R); break;
    case EMR_POLYBEZIERTO: VEMRPOLYBEZIERTO(R); break;
    case EMR_POLYLINETO: VEMRPOLYLINETO(R); break;
    case EMR_POLYPOLYLINE: VEMRPOLYPOLYLINE(R); break;
    case EMR_POLYPOLYGON: VEMRPOLYPOLYGON(R); break;
    case EMR_SETPIXELV: VEMRSETPIXELV(R); break;
    case EMR_MOVETOEX: VEMRMOVETOEX(R); break;
    case EMR_INTERSECTCLIPRECT: VEMRINTERSECTCLIPRECT(R); break;
    case EMR_EXCLUDECLIPRECT: VEMREXCLUDECLIPRECT(R); break;
    case EMR_ANGLEARC: VEMRANGLEARC(R); break;
    case EMR_ELLIPSE: VEMRELLIPSE(R); break;
    case EMR_RECTANGLE: VEMRRECTANGLE(R); break;
    case EMR_ROUNDRECT: VEMRROUNDRECT(R); break;
    case EMR_ARC: VEMRARC(R); break;
    case EMR_CHORD: VEMRCHORD(R); break;
    case EMR_PIE: VEMRPIE(R); break;
    case EMR_LINETO: VEMRLINETO(R); break;
    case EMR_ARCTO: VEMRARCTO(R); break;
    case EMR_POLYDRAW: VEMRPOLYDRAW(R); break;
    case EMR_BEGINPATH: VEMRBEGINPATH(R); break;
    case EMR_ENDPATH: VEMRENDPATH(R); break;
    case EMR_CLOSEFIGURE: VEMRCLOSEFIGURE(R); break;
    case EMR_FILLPATH: VEMRFILLPATH(R); break;
    case EMR_STROKEANDFILLPATH: VEMRSTROKEANDFILLPATH(R); break;
    case EMR_STROKEPATH: VEMRSTROKEPATH(R); break;
    case EMR_SELECTCLIPPATH: VEMRSELECTCLIPPATH(R); break;
    case EMR_ABORTPATH: VEMRABORTPATH(R); break;
    case EMR_FILLRGN: VEMRFILLRGN(R); break;
    case EMR_EXTSELECTCLIPRGN: VEMREXTSELECTCLIPRGN(R); break;
    case EMR_POLYBEZIER16: VEMRPOLYBEZIER16(R); break;
    case EMR_POLYGON16: VEMRPOLYGON16(R); break;
    case EMR_POLYLINE16: VEMRPOLYLINE16(R); break;
    case EMR_POLYBEZIERTO16: VEMRPOLYBEZIERTO16(R); break;
    case EMR_POLYLINETO16: VEMRPOLYLINETO16(R); break;
    case EMR_POLYPOLYLINE16: VEMRPOLYPOLYLINE16(R); break;
    case EMR_POLYPOLYGON16: VEMRPOLYPOLYGON16(R); break;
    case EMR_POLYDRAW16: VEMRPOLYDRAW16(R); break;
    // text and bitmaps
    case EMR_SETTEXTALIGN: VEMRSETTEXTALIGN(R); break;
    case EMR_SETTEXTCOLOR: VEMRSETTEXTCOLOR(R); break;
    case EMR_BITBLT: VEMRBITBLT(R); break;
    case EMR_STRETCHBLT: VEMRSETSTRETCHBLT(R); break;
    case EMR_SETDIBITSTODEVICE: VEMRSETDIBITSTODEVICE(R); break;
    case EMR_STRETCHDIBITS: VEMRSTRETCHDIBITS(R); break;
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW: VEMREXTTEXTOUT(R); break;
    case EMR_SMALLTEXTOUT: VEMRSMALLTEXTOUT(R); break;
    case EMR_ALPHABLEND: VEMRALPHABLEND(R); break;
    default: break;  // no effect
    }
}

// --- coordinate mapping ---------------------------------------------------------------------

namespace {

// Device units per logical unit of the window-to-viewport mapping.
double ViewportScale(std::int32_t Viewport, std::int32_t Window) { return Window ? double(Viewport) / Window : 1.0; }

}  // namespace

float TVLXWmf::ProjectX(float Value) const
{
    // The shadow DC holds the extents each map mode fixes and the isotropic correction.
    const TDeviceContext::TState& S = DContext.State();
    // The window origin is taken off before scaling and the viewport origin added after. With
    // window origin 100 and extent 1000, viewport origin 10 and extent 500, the value 300 gives
    // 200 * 0.5 + 10 = 110. A window extent of 0 counts as scale 1, which avoids a division by
    // zero. The world transform is not part of this.
    return static_cast<float>((double(Value) - S.WindowOrg.X) * ViewportScale(S.ViewportExt.X, S.WindowExt.X) +
                              S.ViewportOrg.X);
}

float TVLXWmf::ProjectY(float Value) const
{
    const TDeviceContext::TState& S = DContext.State();
    return static_cast<float>((double(Value) - S.WindowOrg.Y) * ViewportScale(S.ViewportExt.Y, S.WindowExt.Y) +
                              S.ViewportOrg.Y);
}

TVLXAffine TVLXWmf::Mapping() const
{
    const TDeviceContext::TState& S = DContext.State();
    const TXForm& W = WTransform ? S.WorldTransform : lpXForm;
    // Sx goes into A, C and E, which make up the page's X, and Sy into B, D and F, whatever
    // logical axis a term comes from.
    const double Sx = ViewportScale(S.ViewportExt.X, S.WindowExt.X) * PosiX;
    const double Sy = ViewportScale(S.ViewportExt.Y, S.WindowExt.Y) * PosiY;
    TVLXAffine M;
    M.A = W.eM11 * Sx;
    M.C = W.eM21 * Sx;
    // The world offset is in the window's units, so it is scaled together with the window origin;
    // the viewport origin is already in device units and takes PosiX alone. Window origin 100,
    // scale 0.5, viewport origin 10 and PosiX 0.75 give E = -100 * 0.375 + 7.5 = -30. A logical x
    // of 300 then lands on 112.5 - 30 = 82.5, which is 110 device units times 0.75.
    M.E = (double(W.eDx) - S.WindowOrg.X) * Sx + double(S.ViewportOrg.X) * PosiX;
    M.B = W.eM12 * Sy;
    M.D = W.eM22 * Sy;
    M.F = (double(W.eDy) - S.WindowOrg.Y) * Sy + double(S.ViewportOrg.Y) * PosiY;
    return M;
}

void TVLXWmf::MapPoint(double X, double Y, float& PX, float& PY) const
{
    double OX, OY;
    Mapping().Apply(X, Y, OX, OY);
    PX = static_cast<float>(OX);
    PY = static_cast<float>(OY);
}

float TVLXWmf::ScaleX(float Value, bool Flag) const
{
    // Without the flag no origin is added, so this form suits lengths as well as device positions.
    if (!Flag)
        return Value * PosiX;
    // Only A and E are used, so the result is exact while the mapping keeps the axes. On a turned
    // or sheared mapping X depends on y too, and MapPoint is the one to call.
    const TVLXAffine M = Mapping();
    return static_cast<float>(M.A * Value + M.E);
}

float TVLXWmf::ScaleY(float Value, bool Flag) const
{
    if (!Flag)
        return Value * PosiY;
    const TVLXAffine M = Mapping();
    return static_cast<float>(M.D * Value + M.F);
}

float TVLXWmf::ZoomX() const
{
    const TDeviceContext::TState& S = DContext.State();
    // The absolute value keeps the magnification positive when an extent is negative and the axis
    // mirrored. The world transform is left out; AxisScaleX includes it.
    return static_cast<float>(std::fabs(ViewportScale(S.ViewportExt.X, S.WindowExt.X)));
}

float TVLXWmf::ZoomY() const
{
    const TDeviceContext::TState& S = DContext.State();
    return static_cast<float>(std::fabs(ViewportScale(S.ViewportExt.Y, S.WindowExt.Y)));
}

double TVLXWmf::AxisScaleX() const
{
    const TDeviceContext::TState& S = DContext.State();
    const TXForm& W = WTransform ? S.WorldTransform : lpXForm;
    // The length of the logical vector (1, 0) after the mapping. A quarter turn has eM11 = 0 and
    // eM12 = 1, so the vertical scale decides the result.
    return std::hypot(W.eM11 * ViewportScale(S.ViewportExt.X, S.WindowExt.X),
                      W.eM12 * ViewportScale(S.ViewportExt.Y, S.WindowExt.Y));
}

double TVLXWmf::AxisScaleY() const
{
    // Across the mapped x axis: the height a turn or shear leaves to the text.
    const TDeviceContext::TState& S = DContext.State();
    const TXForm& W = WTransform ? S.WorldTransform : lpXForm;
    const double Sx = ViewportScale(S.ViewportExt.X, S.WindowExt.X), Sy = ViewportScale(S.ViewportExt.Y, S.WindowExt.Y);
    const double X = AxisScaleX();
    // The determinant is the area of the mapped unit square; divided by its base X it gives the
    // height. A shear with eM11 = eM21 = eM22 = 1 and eM12 = 0 gives 1 / 1 = 1, where the length
    // of the mapped y axis would be 1.41. If the x axis collapses to nothing, that length is used
    // instead, as there is no base to divide by.
    return X > 0 ? std::fabs((W.eM11 * Sx) * (W.eM22 * Sy) - (W.eM21 * Sx) * (W.eM12 * Sy)) / X
                 : std::hypot(W.eM21 * Sx, W.eM22 * Sy);
}

// --- colours and text mode -----------------------------------------------------------------

void TVLXWmf::WriteFill(TColor Color, bool Force)
{
    // CurrentFill is only the player's record of the page's colour. When the page's state has been
    // thrown back the two may differ, and Force writes the colour regardless.
    if (Color != CurrentFill || Force) {
        CurrentFill = Color;
        FPage->SetRGBFillColor(Color);
    }
}

void TVLXWmf::SetBrushColor(bool Flag)
{
    // The resolved colour replaces the palette index in CurrentBrush, so later readers see a plain
    // colour.
    CurrentBrush.Color = ResolvePaletteColor(CurrentBrush.Color);
    // The flag is inverted on the way: true writes only a changed colour, false writes it in any
    // case.
    WriteFill(CurrentBrush.Color, !Flag);
}

void TVLXWmf::SetPenColor()
{
    CurrentPen.lopnColor = ResolvePaletteColor(CurrentPen.lopnColor);
    // No current stroke colour is remembered, so this writes on each call.
    FPage->SetRGBStrokeColor(CurrentPen.lopnColor);
}

void TVLXWmf::SetFontColor() { WriteFill(TextColor, MadeClip); }

void TVLXWmf::MFSetBKColor() { WriteFill(BKColor, false); }

void TVLXWmf::SetTextContinue(bool Value)
{
    if (FTextContinue == Value)
        return;
    FTextContinue = Value;
    // Entering text mode only sets the flag. Leaving it puts the brush colour back, which would
    // otherwise stay the text colour for the next filled shape.
    if (!Value)
        SetBrushColor(true);
}

void TVLXWmf::FSOrPath()
{
    // The null brush is tested first, so a null brush with a null pen ends in StrokeOrPath and the
    // path is discarded. PolyFIllMode chooses the even-odd rule when true, the nonzero winding
    // rule when false.
    if (IsNullBrush)
        StrokeOrPath();
    else if (CurrentPen.lopnStyle == PS_NULL)
        PolyFIllMode ? FPage->EoFill() : FPage->Fill();
    else
        PolyFIllMode ? FPage->EoFillAndStroke() : FPage->FillAndStroke();
}

void TVLXWmf::StrokeOrPath()
{
    // Even an invisible path has to be ended, or its segments would still be pending when the next
    // path is built and painted.
    if (CurrentPen.lopnStyle == PS_NULL)
        FPage->NewPath();
    else
        FPage->Stroke();
}

}  // namespace vlx
