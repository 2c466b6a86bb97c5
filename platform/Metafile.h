// Enhanced metafiles (EMF): the metafile object, a canvas that records EMF records, a
// bounds-checked record reader and the device-context state a player applies records to.
// All EMF data is little-endian; records begin with their type and size and are 4-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Fonts.h"

namespace vlx {

// Raised for damaged metafile data; the message names the record and byte offset.
class EMetafileError : public Exception { using Exception::Exception; };

// Record types of the published format.
enum : std::uint32_t {
    EMR_HEADER = 1, EMR_POLYBEZIER, EMR_POLYGON, EMR_POLYLINE, EMR_POLYBEZIERTO, EMR_POLYLINETO,
    EMR_POLYPOLYLINE, EMR_POLYPOLYGON, EMR_SETWINDOWEXTEX, EMR_SETWINDOWORGEX, EMR_SETVIEWPORTEXTEX,
    EMR_SETVIEWPORTORGEX, EMR_SETBRUSHORGEX, EMR_EOF, EMR_SETPIXELV, EMR_SETMAPPERFLAGS, EMR_SETMAPMODE,
    EMR_SETBKMODE, EMR_SETPOLYFILLMODE, EMR_SETROP2, EMR_SETSTRETCHBLTMODE, EMR_SETTEXTALIGN,
    EMR_SETCOLORADJUSTMENT, EMR_SETTEXTCOLOR, EMR_SETBKCOLOR, EMR_OFFSETCLIPRGN, EMR_MOVETOEX,
    EMR_SETMETARGN, EMR_EXCLUDECLIPRECT, EMR_INTERSECTCLIPRECT, EMR_SCALEVIEWPORTEXTEX,
    EMR_SCALEWINDOWEXTEX, EMR_SAVEDC, EMR_RESTOREDC, EMR_SETWORLDTRANSFORM, EMR_MODIFYWORLDTRANSFORM,
    EMR_SELECTOBJECT, EMR_CREATEPEN, EMR_CREATEBRUSHINDIRECT, EMR_DELETEOBJECT, EMR_ANGLEARC, EMR_ELLIPSE,
    EMR_RECTANGLE, EMR_ROUNDRECT, EMR_ARC, EMR_CHORD, EMR_PIE, EMR_SELECTPALETTE, EMR_CREATEPALETTE,
    EMR_SETPALETTEENTRIES, EMR_RESIZEPALETTE, EMR_REALIZEPALETTE, EMR_EXTFLOODFILL, EMR_LINETO, EMR_ARCTO,
    EMR_POLYDRAW, EMR_SETARCDIRECTION, EMR_SETMITERLIMIT, EMR_BEGINPATH, EMR_ENDPATH, EMR_CLOSEFIGURE,
    EMR_FILLPATH, EMR_STROKEANDFILLPATH, EMR_STROKEPATH, EMR_FLATTENPATH, EMR_WIDENPATH, EMR_SELECTCLIPPATH,
    EMR_ABORTPATH, EMR_GDICOMMENT = 70, EMR_FILLRGN, EMR_FRAMERGN, EMR_INVERTRGN, EMR_PAINTRGN,
    EMR_EXTSELECTCLIPRGN, EMR_BITBLT, EMR_STRETCHBLT, EMR_MASKBLT, EMR_PLGBLT, EMR_SETDIBITSTODEVICE,
    EMR_STRETCHDIBITS, EMR_EXTCREATEFONTINDIRECTW, EMR_EXTTEXTOUTA, EMR_EXTTEXTOUTW, EMR_POLYBEZIER16,
    EMR_POLYGON16, EMR_POLYLINE16, EMR_POLYBEZIERTO16, EMR_POLYLINETO16, EMR_POLYPOLYLINE16,
    EMR_POLYPOLYGON16, EMR_POLYDRAW16, EMR_CREATEMONOBRUSH, EMR_CREATEDIBPATTERNBRUSHPT, EMR_EXTCREATEPEN,
    EMR_POLYTEXTOUTA, EMR_POLYTEXTOUTW, EMR_SETICMMODE, EMR_CREATECOLORSPACE, EMR_SETCOLORSPACE,
    EMR_DELETECOLORSPACE, EMR_GLSRECORD, EMR_GLSBOUNDEDRECORD, EMR_PIXELFORMAT, EMR_DRAWESCAPE,
    EMR_EXTESCAPE, EMR_SMALLTEXTOUT = 108, EMR_FORCEUFIMAPPING, EMR_NAMEDESCAPE, EMR_COLORCORRECTPALETTE,
    EMR_SETICMPROFILEA, EMR_SETICMPROFILEW, EMR_ALPHABLEND, EMR_SETLAYOUT, EMR_TRANSPARENTBLT,
    EMR_GRADIENTFILL = 118, EMR_SETLINKEDUFIS, EMR_SETTEXTJUSTIFICATION, EMR_COLORMATCHTOTARGETW,
    EMR_CREATECOLORSPACEW,
};

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfVersion = 0x00010000;
constexpr std::size_t kEmfHeaderMinSize = 88;   // the header without its extensions
constexpr std::size_t kEmfHeaderSize = 108;     // with both extensions, as written here
// Largest metafile read from a stream or file; larger inputs are refused before allocation.
constexpr std::int64_t kMaxMetafileBytes = std::int64_t(256) << 20;
// Largest object table (header nHandles) a device context accepts.
constexpr std::uint32_t kMaxEmfHandles = 0xFFFF;
// Deepest SaveDC stack a device context keeps; further saves fail as they would in GDI.
constexpr int kMaxSaveDepth = 4096;

// GDI constants used by the canvas, the device context and players.
enum : int { HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88, LOGPIXELSY = 90 };
enum : int {
    MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC,
};
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { GM_COMPATIBLE = 1, GM_ADVANCED = 2 };
enum : std::uint32_t { MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4 };
enum : std::uint32_t {
    PS_SOLID = 0, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME, PS_USERSTYLE,
    PS_STYLE_MASK = 0x0F, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200, PS_ENDCAP_MASK = 0xF00,
    PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000, PS_GEOMETRIC = 0x10000,
};
// Most style entries an extended pen keeps (more are left out).
constexpr std::uint32_t kMaxPenStyleEntries = 16;
enum : std::uint32_t { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2 };
enum : std::uint32_t {
    WHITE_BRUSH = 0, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH, WHITE_PEN, BLACK_PEN,
    NULL_PEN, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT,
    DEFAULT_PALETTE, SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT, DC_BRUSH, DC_PEN,
};
constexpr std::uint32_t kStockObjectFlag = 0x80000000u;  // high bit of an object index
enum : std::uint32_t { OBJ_NONE = 0, OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_PAL = 5, OBJ_FONT = 6, OBJ_EXTPEN = 11 };
enum : std::uint32_t { TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24 };
enum : std::uint32_t { ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10 };
constexpr std::uint32_t PATCOPY = 0x00F00021;

// --- the reference device -------------------------------------------------------------------

// Stand-in for the screen device context: resolution and size in pixels. At the default 72 per
// inch one canvas pixel is one unit of the page it records for. The size goes into the headers
// of recordings; it does not bound what a page plays.
struct TReferenceDevice {
    int LogPixelsX = 72;
    int LogPixelsY = 72;
    int HorzRes = 2000;
    int VertRes = 2000;
    // The GetDeviceCaps indexes above; the sizes in millimetres follow from the others. 0 for
    // any other index.
    int DeviceCaps(int Index) const;
};

// The process's screen device: a copy of the current setting. Documents and canvases take it
// when they are made; a test may replace it (and should put the old one back).
TReferenceDevice ScreenDevice();
void SetScreenDevice(const TReferenceDevice& Device);

// Integer multiply then divide, rounded half away from zero; -1 when Denominator is 0.
int MulDiv(int Number, int Numerator, int Denominator);

// --- GDI values --------------------------------------------------------------------------------

struct TPoint {
    std::int32_t X = 0, Y = 0;
    friend bool operator==(TPoint, TPoint) = default;
};
struct TRect {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

// World transform (x' = x*eM11 + y*eM21 + eDx, y' = x*eM12 + y*eM22 + eDy).
struct TXForm {
    float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
    friend bool operator==(const TXForm&, const TXForm&) = default;
};
// A followed by B.
TXForm CombineXForm(const TXForm& A, const TXForm& B);
// Applies X to W as ModifyWorldTransform does with Mode (MWT_IDENTITY .. MWT_SET); false, with W
// unchanged, for another mode.
bool ModifyXForm(TXForm& W, const TXForm& X, std::uint32_t Mode);

struct TLogPen {
    std::uint32_t Style = PS_SOLID;  // with an extended pen's end cap, join and type bits
    std::int32_t Width = 0;
    std::int32_t Color = 0;
    std::vector<std::uint32_t> StyleEntries;  // dash and gap lengths of PS_USERSTYLE
    friend bool operator==(const TLogPen&, const TLogPen&) = default;
};
struct TLogBrush {
    std::uint32_t Style = BS_SOLID;
    std::int32_t Color = 0xFFFFFF;
    std::uint32_t Hatch = 0;
    friend bool operator==(const TLogBrush&, const TLogBrush&) = default;
};
// LOGFONTW: 92 bytes in a record, the face name 32 UTF-16 units with its terminating zero.
struct TLogFontW {
    std::int32_t Height = 0, Width = 0, Escapement = 0, Orientation = 0, Weight = 400;
    std::uint8_t Italic = 0, Underline = 0, StrikeOut = 0, CharSet = DEFAULT_CHARSET;
    std::uint8_t OutPrecision = 0, ClipPrecision = 0, Quality = 0, PitchAndFamily = 0;
    char16_t FaceName[32] = {};
    std::u16string Face() const;
    void SetFace(const std::u16string& Name);  // cut to 31 units
    // The request the font layer takes for this font (height, weight, styles, character set, face).
    TLogFont Request() const;
    friend bool operator==(const TLogFontW&, const TLogFontW&) = default;
};

// One object of a device context's table.
struct TGdiObject {
    std::uint32_t Kind = OBJ_NONE;
    TLogPen Pen;
    TLogBrush Brush;
    TLogFontW Font;
};
// The pen of an EMR_EXTCREATEPEN record; EMetafileError when the record is too short for it.
class TEmfRecord;
TLogPen ReadExtPen(const TEmfRecord& R);
// The stock object i (WHITE_BRUSH .. DC_PEN) as GDI defines it; Kind OBJ_NONE for other i.
TGdiObject StockObject(std::uint32_t Index);

// --- record reader -------------------------------------------------------------------------

// One record inside EMF data; a view, valid while the data lives. Field offsets count from the
// start of the record (the type at 0, the size at 4); every access is checked against the
// record's size and raises EMetafileError naming the record when it is too short.
class TEmfRecord {
public:
    TEmfRecord() = default;
    TEmfRecord(const std::uint8_t* Data, std::uint32_t Type, std::uint32_t Size, std::size_t Offset,
               std::size_t Index)
        : FData(Data), FType(Type), FSize(Size), FOffset(Offset), FIndex(Index) {}
    std::uint32_t Type() const { return FType; }
    std::uint32_t Size() const { return FSize; }
    std::size_t Offset() const { return FOffset; }  // of the record in the data
    std::size_t Index() const { return FIndex; }    // 0 for the header
    const std::uint8_t* Data() const { return FData; }
    // True when Count bytes at Offset lie inside the record.
    bool Has(std::size_t Offset, std::size_t Count) const;
    std::uint8_t U8(std::size_t Offset) const;
    std::uint16_t U16(std::size_t Offset) const;
    std::int16_t I16(std::size_t Offset) const;
    std::uint32_t U32(std::size_t Offset) const;
    std::int32_t I32(std::size_t Offset) const;
    float F32(std::size_t Offset) const;
    // Count bytes at Offset; raises when they do not lie inside the record.
    const std::uint8_t* Bytes(std::size_t Offset, std::size_t Count) const;
    // Count elements of ElemSize bytes at Offset, the product checked for overflow.
    const std::uint8_t* Array(std::size_t Offset, std::size_t Count, std::size_t ElemSize) const;
    // Raises EMetafileError for this record with the given reason.
    [[noreturn]] void Damaged(const std::string& Why) const;
    // "record N (type T) at byte X", for messages.
    std::string Where() const;

private:
    const std::uint8_t* FData = nullptr;
    std::uint32_t FType = 0, FSize = 0;
    std::size_t FOffset = 0, FIndex = 0;
};

// Walks the records of EMF data in file order. A record must be at least 8 bytes, a multiple of
// 4 and lie inside the data; otherwise Next raises EMetafileError with the record's offset.
// The walk ends after EMR_EOF; data that ends before it raises.
class TEmfReader {
public:
    TEmfReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    explicit TEmfReader(const std::vector<std::uint8_t>& Data) : TEmfReader(Data.data(), Data.size()) {}
    // The next record, or false once EMR_EOF has been read.
    bool Next(TEmfRecord& Record);

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0, FIndex = 0;
    bool FDone = false;
};

// The fields of EMR_HEADER.
struct TEmfHeader {
    TRect Bounds;  // device units, inclusive
    TRect Frame;   // 0.01 mm, inclusive
    std::uint32_t Version = kEmfVersion;
    std::uint32_t Bytes = 0, Records = 0;
    std::uint16_t Handles = 0;
    std::uint32_t PalEntries = 0;
    std::int32_t DeviceCx = 0, DeviceCy = 0;          // reference device, pixels
    std::int32_t MillimetersCx = 0, MillimetersCy = 0;  // reference device, mm
    std::int32_t MicrometersCx = 0, MicrometersCy = 0;  // the same in micrometres; 0 when absent
    std::u16string Description;
};
// Reads and checks the header at the start of Data: type EMR_HEADER, size, signature " EMF",
// nBytes within the data, the description inside the record and a reference device of
// positive size. Raises EMetafileError otherwise.
TEmfHeader ReadEmfHeader(const std::uint8_t* Data, std::size_t Size);
// The header check and a walk over all records up to EMR_EOF; raises on damaged data.
TEmfHeader ValidateEmf(const std::uint8_t* Data, std::size_t Size);

// Where a record of a copy came from: its number and byte offset in the metafile it was
// copied from (through any number of copies), so that messages name the host's file.
struct TEmfRecordOrigin {
    std::size_t Index = 0, Offset = 0;
    bool Known = false;
};

// --- device-context state ------------------------------------------------------------------

// The state of a device context as GDI keeps it, with its save stack and the object table of
// a metafile. A player applies records to it (PlayRecord) or calls the setters directly.
class TDeviceContext {
public:
    struct TState {
        int MapMode = MM_TEXT;
        TPoint WindowOrg, ViewportOrg;
        TPoint WindowExt{1, 1}, ViewportExt{1, 1};
        TXForm WorldTransform;
        int GraphicsMode = GM_COMPATIBLE;
        std::uint32_t TextAlign = 0;
        std::int32_t TextColor = 0;
        std::int32_t BkColor = 0xFFFFFF;
        int BkMode = OPAQUE;
        int PolyFillMode = ALTERNATE;
        int StretchBltMode = 1;
        int ArcDirection = 1;
        TPoint CurrentPosition;
        // Selected objects: a copy of each (so deleting a selected object leaves it usable) and
        // the index it was selected by (stock objects with the high bit).
        TGdiObject Pen = StockObject(BLACK_PEN), Brush = StockObject(WHITE_BRUSH);
        TGdiObject Font = StockObject(SYSTEM_FONT);
        std::uint32_t PenIndex = kStockObjectFlag | BLACK_PEN;
        std::uint32_t BrushIndex = kStockObjectFlag | WHITE_BRUSH;
        std::uint32_t FontIndex = kStockObjectFlag | SYSTEM_FONT;
    };

    explicit TDeviceContext(const TReferenceDevice& Device = ScreenDevice());

    const TReferenceDevice& Device() const { return FDevice; }
    const TState& State() const { return FState; }
    int SaveLevel() const { return static_cast<int>(FStack.size()); }

    // Setters return the previous value as GDI does.
    int SetMapMode(int Mode);  // 0 and no change for a mode outside 1..8
    void SetWindowOrg(TPoint P) { FState.WindowOrg = P; }
    void SetViewportOrg(TPoint P) { FState.ViewportOrg = P; }
    // Extents change only in MM_ISOTROPIC and MM_ANISOTROPIC; a zero extent is refused (false).
    bool SetWindowExt(TPoint P);
    bool SetViewportExt(TPoint P);
    int SetGraphicsMode(int Mode);
    // Refused (false) in GM_COMPATIBLE, as GDI does; a metafile DC is always advanced.
    bool SetWorldTransform(const TXForm& X);
    bool ModifyWorldTransform(const TXForm& X, std::uint32_t Mode);
    std::uint32_t SetTextAlign(std::uint32_t Align);
    std::int32_t SetTextColor(std::int32_t Color);
    std::int32_t SetBkColor(std::int32_t Color);
    int SetBkMode(int Mode);
    int SetPolyFillMode(int Mode);
    int SetStretchBltMode(int Mode);
    int SetArcDirection(int Direction);
    void MoveTo(TPoint P) { FState.CurrentPosition = P; }
    // Saves the whole state; returns the new level.
    int SaveDC();
    // Negative: that many levels back; positive: back to the state saved by the n-th SaveDC.
    // False, with nothing changed, for 0 or a level that does not exist.
    bool RestoreDC(int Level);

    // The object table, indexed as in the metafile (slot 0 is the metafile's own).
    void SetHandleCount(std::uint32_t Count);  // capped at kMaxEmfHandles
    std::uint32_t HandleCount() const { return static_cast<std::uint32_t>(FObjects.size()); }
    // False for an index outside the table or slot 0; an object already in the slot is replaced.
    bool CreateObject(std::uint32_t Index, const TGdiObject& Object);
    bool DeleteObject(std::uint32_t Index);  // stock indexes and empty slots: false
    // Selects a table object or a stock object (high bit); false when there is none.
    bool SelectObject(std::uint32_t Index);
    // The object at a table or stock index, or nullptr.
    const TGdiObject* Object(std::uint32_t Index) const;

    // Logical to device coordinates: world transform, then window and viewport.
    void LPtoDP(double& X, double& Y) const;
    TPoint LPtoDP(TPoint P) const;

    // Applies a state record (map mode, window and viewport, transform, save and restore,
    // colours, modes, text alignment, objects, current position); others are left alone.
    // Returns whether the record was one of these. Raises EMetafileError for a record too
    // short for its fields.
    bool PlayRecord(const TEmfRecord& R);

private:
    void FixIsotropic();
    TReferenceDevice FDevice;
    TState FState;
    std::vector<TState> FStack;
    std::vector<TGdiObject> FObjects;  // Kind OBJ_NONE: empty slot
};

// --- metafile -----------------------------------------------------------------------------

// An enhanced metafile: its EMF bytes and its size. Width and Height are pixels of the
// reference device; MMWidth and MMHeight are 0.01 mm; setting one sets the other.
class TMetafile {
public:
    TMetafile();
    TMetafile(const TMetafile&) = delete;
    TMetafile& operator=(const TMetafile&) = delete;

    int Width() const;
    int Height() const;
    void SetWidth(int Value);
    void SetHeight(int Value);
    int MMWidth() const { return FMMWidth; }
    int MMHeight() const { return FMMHeight; }
    void SetMMWidth(int Value) { FMMWidth = Value; }
    void SetMMHeight(int Value) { FMMHeight = Value; }
    int Inch() const { return FInch; }
    void SetInch(int Value) { FInch = Value; }
    bool Enhanced() const { return FEnhanced; }
    void SetEnhanced(bool Value) { FEnhanced = Value; }
    const TReferenceDevice& Device() const { return FDevice; }
    // True when no recording is held.
    bool Empty() const { return FData.empty(); }
    void Clear();
    // The EMF bytes; empty when nothing was recorded or loaded.
    const std::vector<std::uint8_t>& Data() const { return FData; }
    // Takes checked EMF bytes; the size comes from the header's frame. Raises EMetafileError
    // on damaged data and leaves the metafile unchanged then. Clears the origins.
    void SetData(std::vector<std::uint8_t> Data);
    // The origin of each record by its number (the header is 0) when the data is a copy of
    // another metafile's records; empty, or entries not Known, for records of its own.
    const std::vector<TEmfRecordOrigin>& Origins() const { return FOrigins; }
    void SetOrigins(std::vector<TEmfRecordOrigin> Value) { FOrigins = std::move(Value); }
    // Record R of this metafile's data as its origin names it.
    TEmfRecord AtOrigin(const TEmfRecord& R) const;

    // Reads an .emf file from the stream's position to its end (at most kMaxMetafileBytes).
    void LoadFromStream(TStream& Stream);
    void LoadFromFile(const std::u16string& FileName);
    // Writes the EMF bytes; EMetafileError when the metafile is empty.
    void SaveToStream(TStream& Stream) const;
    void SaveToFile(const std::u16string& FileName) const;

private:
    TReferenceDevice FDevice;
    std::vector<std::uint8_t> FData;
    std::vector<TEmfRecordOrigin> FOrigins;
    int FMMWidth = 0, FMMHeight = 0;
    int FInch = 0;
    bool FEnhanced = true;
};

// --- canvas ----------------------------------------------------------------------------------

enum TPenStyle : std::uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TBrushStyle : std::uint8_t {
    bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross,
};

// Drawing tools of a canvas. A change marks the tool for a new object at the next drawing call.
class TCanvasPen {
public:
    std::int32_t Color() const { return FColor; }
    void SetColor(std::int32_t Value) { Change(FColor, Value); }
    int Width() const { return FWidth; }
    void SetWidth(int Value) { Change(FWidth, Value < 0 ? 0 : Value); }
    TPenStyle Style() const { return FStyle; }
    void SetStyle(TPenStyle Value) { Change(FStyle, CheckEnum(Value, psInsideFrame, "pen style")); }
    bool Changed() const { return FChanged; }
    void SetChanged(bool Value) { FChanged = Value; }

private:
    template <class T>
    void Change(T& Field, T Value)
    {
        FChanged |= Field != Value;
        Field = Value;
    }
    std::int32_t FColor = 0;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
    bool FChanged = true;
};

class TCanvasBrush {
public:
    std::int32_t Color() const { return FColor; }
    void SetColor(std::int32_t Value);  // a clear brush becomes solid, as on the desktop
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle Value);
    bool Changed() const { return FChanged; }
    void SetChanged(bool Value) { FChanged = Value; }

private:
    std::int32_t FColor = 0xFFFFFF;
    TBrushStyle FStyle = bsSolid;
    bool FChanged = true;
};

class TCanvasFont {
public:
    const std::string& Name() const { return FName; }  // UTF-8
    void SetName(const std::string& Value);
    // Size in points; Height in pixels (negative: character height without internal leading).
    int Size() const;
    void SetSize(int Value);
    int Height() const { return FHeight; }
    void SetHeight(int Value);
    std::int32_t Color() const { return FColor; }
    void SetColor(std::int32_t Value) { FColor = Value; }  // the text colour, no new object
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);
    // The angle of the text's baseline, in tenths of a degree counter-clockwise.
    int Orientation() const { return FOrientation; }
    void SetOrientation(int Value);
    // The resolution Size is converted with; changing it keeps Height, as on the desktop.
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int Value) { FPixelsPerInch = Value > 0 ? Value : FPixelsPerInch; }
    bool Changed() const { return FChanged; }
    void SetChanged(bool Value) { FChanged = Value; }
    TLogFontW LogFont() const;

private:
    friend class TCanvas;
    std::string FName = "Arial";
    int FHeight = -8;
    int FPixelsPerInch = 72;
    std::int32_t FColor = 0;
    TFontStyles FStyle;
    int FOrientation = 0;
    bool FChanged = true;
};

// A drawing surface that records every call as EMF records. Coordinates are logical units of
// the recording (pixels of the reference device unless the map mode says otherwise).
class TCanvas {
public:
    virtual ~TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TCanvasPen& Pen() { return FPen; }
    TCanvasBrush& Brush() { return FBrush; }
    TCanvasFont& Font() { return FFont; }
    TPoint PenPos() const { return FDC.State().CurrentPosition; }

    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);
    // Shapes take the two corners; Right and Bottom are outside the shape, as on the desktop.
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
    void Ellipse(int X1, int Y1, int X2, int Y2);
    void RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3);
    void Polygon(const std::vector<TPoint>& Points);   // fewer than 2 points draw nothing
    void Polyline(const std::vector<TPoint>& Points);  // fewer than 2 points draw nothing
    // Fills with the brush only, no outline.
    void FillRect(const TRect& R);
    // Text in UTF-8 (std::string) or UTF-16, its reference point at (X, Y), with the font.
    void TextOut(int X, int Y, const std::u16string& Text);
    void TextOut(int X, int Y, const std::string& Text);
    // Size of Text in the current font, as GetTextExtentPoint32 measures it: the sum of the
    // advance widths, and the cell height (ascent + descent) in logical units. EFontError when
    // no font can be found for the face at all.
    TPoint TextExtent(const std::u16string& Text);
    int TextWidth(const std::u16string& Text) { return TextExtent(Text).X; }
    int TextHeight(const std::u16string& Text) { return TextExtent(Text).Y; }
    int TextWidth(const std::string& Text);   // UTF-8
    int TextHeight(const std::string& Text);  // UTF-8
    // Plays another metafile into R (its frame fitted to the rectangle); Draw at its own size.
    // EMetafileError for damaged data, and when memory runs out.
    void StretchDraw(const TRect& R, const TMetafile& Source);
    void Draw(int X, int Y, const TMetafile& Source);

    // Direct device-context calls, recorded as they are.
    int SaveDC();
    bool RestoreDC(int Level);
    void SetTextColor(std::int32_t Color);
    void SetBkColor(std::int32_t Color);
    void SetBkMode(int Mode);
    void SetMapMode(int Mode);
    void SetTextAlign(std::uint32_t Align);
    void SetPolyFillMode(int Mode);
    void SetWindowOrg(int X, int Y);
    void SetWindowExt(int X, int Y);
    void SetViewportOrg(int X, int Y);
    void SetViewportExt(int X, int Y);
    void SetWorldTransform(const TXForm& X);

    // The recording's state as a player would see it.
    const TDeviceContext& DC() const { return FDC; }
    // The origin of each record written (see TMetafile::Origins).
    const std::vector<TEmfRecordOrigin>& Origins() const { return FOrigins; }
    // Records written so far, the header and end record not included.
    std::uint32_t RecordCount() const { return FRecordCount; }

protected:
    explicit TCanvas(const TReferenceDevice& Device);
    // The complete EMF data: header, records, end record. Frame in 0.01 mm, or computed from
    // the bounds when it is empty (Right < Left).
    std::vector<std::uint8_t> Finish(const TRect& Frame) const;
    TRect DrawnBounds() const { return FBounds; }

private:
    // Pads the record, fills in its size, appends it and applies it to the state.
    void Emit(std::vector<std::uint8_t> Record);
    void RequirePen();
    void RequireBrush();
    void RequireFont();
    std::uint32_t AllocHandle();
    void FreeHandle(std::uint32_t Index);
    // Makes a new object of the tool, selects it and deletes the one it replaces.
    void Replace(std::uint32_t& Current, std::uint32_t Kind, const TGdiObject& Object);
    void Reselect(std::uint32_t Current, std::uint32_t Selected);
    // The work of StretchDraw.
    void CopyRecords(const TRect& R, const TMetafile& Source);
    void AddBounds(double X, double Y);
    // Adds a logical box, through the mapping, to the drawn bounds; returns its device box.
    TRect AddLogicalBounds(const TRect& R);
    void EmitPoly(std::uint32_t Type16, std::uint32_t Type32, const std::vector<TPoint>& Points);
    void EmitBox(std::uint32_t Type, int X1, int Y1, int X2, int Y2, bool Corner, int CX, int CY);
    void EmitU32(std::uint32_t Type, std::uint32_t Value);
    void EmitPoint(std::uint32_t Type, std::int32_t X, std::int32_t Y);

    TCanvasPen FPen;
    TCanvasBrush FBrush;
    TCanvasFont FFont;
    TDeviceContext FDC;
    std::vector<std::uint8_t> FRecords;
    std::uint32_t FRecordCount = 0;
    std::vector<TEmfRecordOrigin> FOrigins{TEmfRecordOrigin()};  // the header's
    TEmfRecordOrigin FCurrentOrigin;  // of the records being written
    std::vector<bool> FUsedHandles{true};  // slot 0 belongs to the metafile
    std::uint32_t FPenObject = kStockObjectFlag | BLACK_PEN;
    std::uint32_t FBrushObject = kStockObjectFlag | WHITE_BRUSH;
    std::uint32_t FFontObject = kStockObjectFlag | SYSTEM_FONT;
    TRect FBounds{0, 0, -1, -1};
    bool FHasBounds = false;
    // The font last measured with, kept while the canvas font stays the same.
    std::unique_ptr<TFontHandle> FMeasureFont;
    TLogFontW FMeasureLogFont;
};

// The canvas that records into a metafile. Closing (Close, or the destructor) stores the
// recording in the metafile: the frame from the metafile's MMWidth/MMHeight when set, else
// from what was drawn. The canvas keeps its records: drawing may go on after Close, and a
// later Close stores everything again with the metafile's size at that time.
class TMetafileCanvas : public TCanvas {
public:
    // Metafile is borrowed and must outlive the canvas.
    TMetafileCanvas(TMetafile& Metafile, const TReferenceDevice& Device = ScreenDevice());
    ~TMetafileCanvas() override;
    // Stores the recording; a second call stores it again with the metafile's current size.
    void Close();
    TMetafile& Metafile() const { return FMetafile; }

private:
    TMetafile& FMetafile;
};

}  // namespace vlx
