// The metafile player: turns the records of an enhanced metafile into drawing calls on one page.
// The page replays its canvas recording through a player when it closes; ShowMetafile plays a
// metafile the host hands over.
#pragma once

#include <cstdint>
#include <vector>

#include "Metafile.h"
#include "VLXTypes.h"

namespace vlx {

class TVLXPage;
struct TDecodedDib;
struct TSourcePart;

enum TVLXHorizJust : std::uint8_t { vhjLeft, vhjCenter, vhjRight };
enum TVLXVerticalJust : std::uint8_t { vvjUp, vvjCenter, vvjDown };

// An affine map of the plane: X = A x + C y + E, Y = B x + D y + F.
struct TVLXAffine {
    double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
    void Apply(double X, double Y, double& OX, double& OY) const
    {
        OX = A * X + C * Y + E;
        OY = B * X + D * Y + F;
    }
    // True when the axes stay axes: no rotation or shear.
    bool AxisAligned() const { return B == 0 && C == 0; }
    double Determinant() const { return A * D - B * C; }
};

// One playback: made for a page, Analyse called once, then freed. Records are read in place
// through TEmfRecord, so every access is bounds-checked; damaged data raises EMetafileError.
class TVLXWmf {
public:
    explicit TVLXWmf(TVLXPage& ParentPage);
    ~TVLXWmf();
    TVLXWmf(const TVLXWmf&) = delete;
    TVLXWmf& operator=(const TVLXWmf&) = delete;

    // Plays every record of MF onto the page.
    void Analyse(const TMetafile& MF);
    // Handles one record: path bracket, text mode, then the handler of its type.
    void ExecuteRecord(const TEmfRecord& R);

    // --- coordinate mapping ---
    // Flag true: a logical coordinate to page units; false: device units to page units.
    float ScaleX(float Value, bool Flag) const;
    float ScaleY(float Value, bool Flag) const;
    // Logical to device units through window and viewport.
    float ProjectX(float Value) const;
    float ProjectY(float Value) const;
    // Magnification of the window-to-viewport mapping.
    float ZoomX() const;
    float ZoomY() const;
    // The whole mapping of a logical point to page units: world transform, then window and
    // viewport (as the shadow DC keeps them), then device to page units.
    TVLXAffine Mapping() const;
    // A logical point in page units.
    void MapPoint(double X, double Y, float& PX, float& PY) const;
    // Device units per logical unit along the mapped x axis (pen widths) and across it (font
    // sizes).
    double AxisScaleX() const;
    double AxisScaleY() const;

    // --- colours, text mode, painting ---
    void SetBrushColor(bool Flag);
    // Writes Color as the page's fill colour unless it already is (or when Force).
    void WriteFill(TColor Color, bool Force);
    void SetPenColor();
    void SetFontColor();
    void MFSetBKColor();
    void SetTextContinue(bool Value);
    void SetPathContinue(bool Value) { FPathContinue = Value; }
    // Paints the current path filled (and stroked), or as StrokeOrPath with a null brush.
    void FSOrPath();
    // Strokes the current path, or discards it with a null pen.
    void StrokeOrPath();
    // A GDI colour with palette indexes 0..19 resolved through the default palette.
    static TColor ResolvePaletteColor(TColor Color);

    // Whether text mode is on: the page's fill colour is the text colour.
    bool TextContinue() const { return FTextContinue; }

private:
    // ------------------------------------------------------------------------------------
    // State and object records (VLXWmfState.cpp)
    void VEMRSETWINDOWEXTEX(const TEmfRecord& R);
    void VEMRSETWINDOWORGEX(const TEmfRecord& R);
    void VEMRSETVIEWPORTEXTEX(const TEmfRecord& R);
    void VEMRSETVIEWPORTORGEX(const TEmfRecord& R);
    void VEMRSETMAPMODE(const TEmfRecord& R);
    void VEMRSETBKMODE(const TEmfRecord& R);
    void VEMRSETPOLYFILLMODE(const TEmfRecord& R);
    void VEMRSETSTRETCHBLTMODE(const TEmfRecord& R);
    void VEMRSETBKCOLOR(const TEmfRecord& R);
    void VEMRSAVEDC(const TEmfRecord& R);
    void VEMRRESTOREDC(const TEmfRecord& R);
    void VEMRSETWORLDTRANSFORM(const TEmfRecord& R);
    void VEMRMODIFYWORLDTRANSFORM(const TEmfRecord& R);
    void VEMRSELECTOBJECT(const TEmfRecord& R);
    void VEMRCREATEPEN(const TEmfRecord& R);
    void VEMRCREATEBRUSHINDIRECT(const TEmfRecord& R);
    void VEMRDELETEOBJECT(const TEmfRecord& R);
    void VEMRSETARCDIRECTION(const TEmfRecord& R);
    void VEMREXTCREATEFONTINDIRECTW(const TEmfRecord& R);
    void VEMREXTCREATEPEN(const TEmfRecord& R);
    // state helpers (state records)
    // Creates an object in slot Index of the table and of the shadow DC; slot 0 belongs to
    // the metafile and indexes past the table are refused.
    void CreateSlot(std::uint32_t Index, const TGdiObject& Object);
    // Takes over a pen, brush or font as selection and restore do. Force writes the pen and
    // brush even when unchanged, after a "Q" has thrown the page's state back.
    void TakePen(const TLogPen& Pen, bool Force);
    void TakeBrush(const TLogBrush& Brush, bool Force);
    void TakeFont(const TLogFontW& Font, bool WithAngles);
    void SelectStockObject(std::uint32_t Index);
    void SetStockPen(TColor Color);
    // The page's dash pattern for a GDI pen style (PS_USERSTYLE: the pen's own entries).
    void ApplyDash(std::uint32_t Style);
    // The page's line ends and joins for the selected pen; Force writes them whatever the
    // page is thought to have, after a "Q" has thrown its state back.
    void ApplyCapsAndJoins(bool Force);
    // The selected pen's whole style (end cap, join and type bits too) and dash entries, and
    // the line cap and join the page has (-1: not known).
    std::uint32_t FPenStyle = PS_SOLID;
    std::vector<std::uint32_t> FPenDash;
    int FPageCap = 0, FPageJoin = 0;  // butt ends, mitre joins
    bool FCapsWritten = false;
    // Scales and offsets of the coordinate mapping from a world transform.
    void TakeTransform(const TXForm& X);
    void RestoreOwnTransform(std::int32_t Level);
    // Line width in device units for a pen width in logical units.
    long double PenWidth(std::int32_t Width) const;
    friend struct TVLXWmfStateProbe;  // tests look at the fields the state records keep

    // ------------------------------------------------------------------------------------
    // Path, shape and clipping records (VLXWmfPath.cpp)
    void VEMRPOLYBEZIER(const TEmfRecord& R);
    void VEMRPOLYGON(const TEmfRecord& R);
    void VEMRPOLYLINE(const TEmfRecord& R);
    void VEMRPOLYBEZIERTO(const TEmfRecord& R);
    void VEMRPOLYLINETO(const TEmfRecord& R);
    void VEMRPOLYPOLYLINE(const TEmfRecord& R);
    void VEMRPOLYPOLYGON(const TEmfRecord& R);
    void VEMRSETPIXELV(const TEmfRecord& R);
    void VEMRMOVETOEX(const TEmfRecord& R);
    void VEMRINTERSECTCLIPRECT(const TEmfRecord& R);
    void VEMREXCLUDECLIPRECT(const TEmfRecord& R);
    void VEMRANGLEARC(const TEmfRecord& R);
    void VEMRELLIPSE(const TEmfRecord& R);
    void VEMRRECTANGLE(const TEmfRecord& R);
    void VEMRROUNDRECT(const TEmfRecord& R);
    void VEMRARC(const TEmfRecord& R);
    void VEMRCHORD(const TEmfRecord& R);
    void VEMRPIE(const TEmfRecord& R);
    void VEMRLINETO(const TEmfRecord& R);
    void VEMRARCTO(const TEmfRecord& R);
    void VEMRPOLYDRAW(const TEmfRecord& R);
    void VEMRBEGINPATH(const TEmfRecord& R);
    void VEMRENDPATH(const TEmfRecord& R);
    void VEMRCLOSEFIGURE(const TEmfRecord& R);
    void VEMRFILLPATH(const TEmfRecord& R);
    void VEMRSTROKEANDFILLPATH(const TEmfRecord& R);
    void VEMRSTROKEPATH(const TEmfRecord& R);
    void VEMRSELECTCLIPPATH(const TEmfRecord& R);
    void VEMRABORTPATH(const TEmfRecord& R);
    void VEMRFILLRGN(const TEmfRecord& R);
    void VEMREXTSELECTCLIPRGN(const TEmfRecord& R);
    void VEMRPOLYBEZIER16(const TEmfRecord& R);
    void VEMRPOLYGON16(const TEmfRecord& R);
    void VEMRPOLYLINE16(const TEmfRecord& R);
    void VEMRPOLYBEZIERTO16(const TEmfRecord& R);
    void VEMRPOLYLINETO16(const TEmfRecord& R);
    void VEMRPOLYPOLYLINE16(const TEmfRecord& R);
    void VEMRPOLYPOLYGON16(const TEmfRecord& R);
    void VEMRPOLYDRAW16(const TEmfRecord& R);
    // path helpers (path records)
    // The first content line of the path the bracket is building, or -1.
    int PathStart = -1;
    // Moves, lines and curves to logical points (mapped to page units).
    void PathMove(TPoint P);
    void PathLine(TPoint P);
    void PathCurve(TPoint P1, TPoint P2, TPoint P3);
    void LogicalCurve(double X1, double Y1, double X2, double Y2, double X3, double Y3);
    // The arc of (Cx + Rx cos t, Cy - Ry sin t) from t = Start through Sweep radians, from the
    // current point at its start.
    void LogicalArc(double Cx, double Cy, double Rx, double Ry, double Start, double Sweep);
    // A rectangle in logical units: "re" when the mapping keeps the axes, else its corners.
    void RectPath(double L, double T, double R, double B);
    // Arc records on a turned or sheared mapping: the figure in logical units. Kind 0 arc,
    // 1 chord, 2 pie; the arc starts with a move, or a line when Line.
    void PlayLogicalArc(const TEmfRecord& R, int Kind, bool Line);
    // The figure of EMR_ARC (Kind 0), EMR_CHORD (1) or EMR_PIE (2), unpainted.
    void PlayArcFigure(const TEmfRecord& R, int Kind);
    // The point records, their 16-bit forms with Small; Closed for the polygons.
    void PlayPolyline(const TEmfRecord& R, bool Small, bool Closed);
    void PlayPolylineTo(const TEmfRecord& R, bool Small);
    void PlayPolyPoly(const TEmfRecord& R, bool Small, bool Closed);
    void PlayPolyBezier(const TEmfRecord& R, bool Small);
    void PlayPolyBezierTo(const TEmfRecord& R, bool Small);
    void PlayPolyDraw(const TEmfRecord& R, bool Small);
    // Box and radial points of an arc record, mapped, in the order DrawArc takes them.
    void ArcArguments(const TEmfRecord& R, long double (&A)[8]) const;
    // Ellipses, rectangles and rounded rectangles outside the path bracket.
    void PaintShape();
    // Closes the player's clip and writes back what "Q" took from the page state.
    void CloseClip(bool WidthFirst);
    // One path of the clip in force, as page content lines, and its fill rule. Rects: made of
    // "re" rectangles alone, so that two such parts together fill their union.
    struct TClipPart {
        std::vector<std::string> Lines;
        bool EvenOdd = false;
        bool Rects = true;
    };
    // The content lines written from line From on, taken out of the page.
    std::vector<std::string> TakeLines(int From);
    // Writes a part's path and clips with it.
    void LayClipPart(const TClipPart& Part);
    // Closes the clip's "q" (when open) and lays the clip in force again in a new one.
    void LayClip();
    // Combines the clip in force with Part as EMR_EXTSELECTCLIPRGN's modes do (RGN_AND ..
    // RGN_COPY). Intersections and copies are exact; see the README for the others.
    void CombineClip(TClipPart Part, std::uint32_t Mode);
    // The clip in force: the intersection of its parts, none when empty. Saved states keep
    // theirs by save level.
    std::vector<TClipPart> FClip;
    std::vector<std::vector<TClipPart>> FClipSaves;

    // ------------------------------------------------------------------------------------
    // Text and bitmap records (VLXWmfText.cpp)
    void VEMRSETTEXTALIGN(const TEmfRecord& R);
    void VEMRSETTEXTCOLOR(const TEmfRecord& R);
    void VEMRBITBLT(const TEmfRecord& R);
    void VEMRSETSTRETCHBLT(const TEmfRecord& R);
    void VEMRSETDIBITSTODEVICE(const TEmfRecord& R);
    void VEMRSTRETCHDIBITS(const TEmfRecord& R);
    void VEMREXTTEXTOUT(const TEmfRecord& R);
    void VEMRSMALLTEXTOUT(const TEmfRecord& R);
    void VEMRALPHABLEND(const TEmfRecord& R);
    void ActivateCurrentFont();
    // text helpers (text records)
    // Counts the pixels of a bitmap a record makes. A playback may make one image at the size
    // cap and then a share for each byte of its bitmap records: a small record asking for a
    // huge bitmap over and over raises EMetafileError instead of running for hours.
    void ChargeBitmap(const TEmfRecord& R, std::int64_t W, std::int64_t H);
    std::int64_t FBitmapPixels = 0, FBitmapRecordBytes = 0;
    // The clip a text record opens inside the clip in force: whether it opened one, and the
    // fill colour that is in force again once it closes.
    struct TTextClip {
        bool Opened = false;
        TColor Fill = 0;
    };
    // "q" and "n".
    TTextClip OpenTextClip();
    // "Q" for the clip opened.
    void CloseTextClip(const TTextClip& Clip);
    // The rectangle path of R (logical units).
    void TextRectPath(const TRect& R);
    // How far the mapping turns the logical x axis on the page, degrees counter-clockwise.
    double MappingTurn() const;
    // CurrentFont as the shadow DC would have it selected; made again only when it changes.
    const TFontHandle& CurrentFontHandle() const;
    TTextMetric CurrentFontMetrics() const { return CurrentFontHandle().GetTextMetrics(); }
    // Letters followed by combining marks joined into precomposed letters the face has.
    std::u16string ComposeMarks(const std::u16string& Text) const;
    // Text output of both text-out records: Unicode or single-byte, Y read as the top.
    // (CX, CY) is the mapped logical point the text hangs from.
    void OutputText(float X, float Y, float CX, float CY, bool Wide, const std::u16string& WideText,
                    const std::string& Text);
    // A new image object of the document from B; CCITT G4 for a 1-bit bitmap, else Flate.
    int AddRecordImage(const TBitmap& B, bool Mono);
    // The DIB of a bitmap record (its four offset and size fields at Field), charged against
    // the playback's pixel allowance before it is decoded; a band of BandRows scan lines from
    // BandStart when BandRows >= 0.
    TDecodedDib RecordBitmap(const TEmfRecord& R, std::size_t Field, std::int64_t BandStart = 0,
                                    std::int64_t BandRows = -1);
    // Writes the page transform L (page units to page units) as "cm".
    void ConcatPage(const TVLXAffine& L);
    // Image Index over the logical rectangle (X, Y, W, H) through the whole mapping: upright
    // with ShowImage, turned, sheared or mirrored inside a transform of its own. GState names
    // a graphics state of the page's resources to paint it in.
    void PlaceImage(int Index, double X, double Y, double W, double H, const std::string& GState = {});
    // The image of a cropped source bitmap, over its share of the destination rectangle.
    void PlacePart(const TSourcePart& Part, double X, double Y, double W, double H,
                   const std::string& GState = {}, int MaskIndex = -1);
    // The name of a page graphics state painting with constant alpha Alpha / 255.
    std::string ConstantAlphaState(std::uint8_t Alpha);
    // The destination rectangle of a bitmap record without source, filled; "n" when empty.
    void FillDestination(std::int32_t X, std::int32_t Y, std::int32_t CX, std::int32_t CY);
    // A destination painted by a raster operation that takes no source.
    void PaintRop(std::uint32_t Rop, std::int32_t X, std::int32_t Y, std::int32_t CX, std::int32_t CY);
    friend struct TVLXWmfTextProbe;  // tests set CurrentFont without the font records
    mutable std::unique_ptr<TFontHandle> FMeasuredHandle;
    mutable TLogFontW FMeasuredFont;

    // ------------------------------------------------------------------------------------
    // The player's state. The shadow DC is the platform's device-context state: every state
    // record is applied to it too, so saved states and selected objects can be read back.
    TDeviceContext DContext;
    TVLXPage* FPage;
    bool IsCounterClockwise = true;
    std::int32_t ProjectMode = MM_TEXT;
    float PosiX = 1, PosiY = 1;
    bool MadeClip = false;
    TPoint CurrentVal;
    bool IsNullBrush = false;
    bool InterSectClipRect = false;
    bool FTextContinue = false;
    bool PolyFIllMode = true;
    bool BKMode = true;
    TColor BKColor = 0xFFFFFF;
    TColor TextColor = 0;
    TVLXVerticalJust VertMode = vvjUp;
    TVLXHorizJust HorMode = vhjLeft;
    bool UpdatePos = false;
    bool IsCliped = false;
    TVLXPen CurrentPen;
    TLogBrush CurrentBrush{BS_SOLID, 0, 0};
    TLogFontW CurrentFont;
    TColor CurrentFill = 0;
    TVLXRectangle ClipRect;
    TXForm lpXForm;
    bool WTransform = false;
    std::vector<TXForm> DCBuffer;
    std::int32_t DCBufferLen = 0;
    float XOffset = 0, YOffset = 0;
    float ZScaleX = 1, ZScaleY = 1;
    // The object table by the metafile's object index; OBJ_NONE marks an empty slot.
    std::vector<TGdiObject> GDIObjects;
    std::uint32_t GDIObjectsCount = 0;
    bool FPathContinue = false;
    std::int32_t WinOrgEx = 0, WinExtEx = 1, WinOrgEy = 0, WinExtEy = 1;
    std::int32_t ViewportOrgEx = 0, ViewportExtEx = 1, ViewportOrgEy = 0, ViewportExtEy = 1;
};

}  // namespace vlx
