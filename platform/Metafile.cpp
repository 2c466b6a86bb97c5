/*
 * Records drawing calls as enhanced metafile records, checks and loads such data, and copies one
 * recording into another at a chosen size. Records built by the canvas go through Emit, which
 * plays each one into a TDeviceContext before appending its bytes, so that context mirrors the
 * state a player would have at that point. Drawing methods first bring the pen, brush or font up
 * to date, then emit the record and widen the device bounds. Finish puts a header and an end
 * record around the collected bytes, and TMetafile accepts them through the same validation as
 * loaded data. Reading goes through TEmfReader for record framing and TEmfRecord for
 * bounds-checked fields, and both report bad data with EMetafileError.
 */
#include "Metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "SysUtils.h"

namespace vlx {

namespace {

// Guards the setting below; ScreenDevice and SetScreenDevice hold it while they copy the value out
// or in.
std::mutex ScreenLock;
// The local static is built on first use, so other static initialisers may ask for it. It hands
// out a bare reference, hence the caller must hold ScreenLock for as long as it uses the result.
TReferenceDevice& ScreenSetting()
{
    static TReferenceDevice Device;
    return Device;
}

// Puts the value together byte by byte, low byte first, so it works at unaligned addresses and on
// a host of either byte order. It checks no bounds: the caller must know that four bytes are
// there.
std::uint32_t Get32(const std::uint8_t* P)
{
    return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}

std::string Hex(std::uint32_t V)
{
    static const char* Digits = "0123456789ABCDEF";
    std::string S = "0x";
    // Starts at the top four bits, so leading zeros are kept and the text has eight digits: 26
    // gives 0x0000001A.
    for (int I = 28; I >= 0; I -= 4)
        S += Digits[(V >> I) & 15];
    return S;
}

[[noreturn]] void DamagedData(const std::string& Why) { throw EMetafileError("Damaged metafile: " + Why + "."); }

// Record bytes under construction; Emit pads them and fills in the size.
struct TRecordBytes {
    std::vector<std::uint8_t> B;
    // The zero written second holds the place of the record size at bytes 4 to 7; Done fills it in
    // once the length is known.
    explicit TRecordBytes(std::uint32_t Type)
    {
        U32(Type);
        U32(0);
    }
    TRecordBytes& U32(std::uint32_t V)
    {
        for (int I = 0; I < 4; ++I)
            B.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
        return *this;
    }
    TRecordBytes& I32(std::int32_t V) { return U32(static_cast<std::uint32_t>(V)); }
    // Going through the unsigned type keeps the shift well defined for negative values: -2 becomes
    // the bytes FE FF.
    TRecordBytes& I16(std::int16_t V)
    {
        const auto U = static_cast<std::uint16_t>(V);
        B.push_back(static_cast<std::uint8_t>(U));
        B.push_back(static_cast<std::uint8_t>(U >> 8));
        return *this;
    }
    // Copies the bit pattern with memcpy, since reading a float through an integer pointer would
    // break the aliasing rules.
    TRecordBytes& F32(float V)
    {
        std::uint32_t U;
        std::memcpy(&U, &V, 4);
        return U32(U);
    }
    TRecordBytes& Rect(const TRect& R) { return I32(R.Left).I32(R.Top).I32(R.Right).I32(R.Bottom); }
    TRecordBytes& XForm(const TXForm& X) { return F32(X.eM11).F32(X.eM12).F32(X.eM21).F32(X.eM22).F32(X.eDx).F32(X.eDy); }
    TRecordBytes& Raw(const void* P, std::size_t N)
    {
        const auto* C = static_cast<const std::uint8_t*>(P);
        B.insert(B.end(), C, C + N);
        return *this;
    }
    // Writes 92 bytes: five 32-bit numbers, eight single bytes and 32 UTF-16 units. ReadLogFont
    // reads the same layout, so the two must change together.
    TRecordBytes& LogFont(const TLogFontW& F)
    {
        I32(F.Height).I32(F.Width).I32(F.Escapement).I32(F.Orientation).I32(F.Weight);
        for (std::uint8_t V : {F.Italic, F.Underline, F.StrikeOut, F.CharSet, F.OutPrecision, F.ClipPrecision,
                               F.Quality, F.PitchAndFamily})
            B.push_back(V);
        for (char16_t C : F.FaceName)
            I16(static_cast<std::int16_t>(C));
        return *this;
    }
    // Callable only on an rvalue, because it moves the buffer out and leaves the builder empty.
    // The size is taken after padding, so a 13-byte record is stored as 16 bytes and says 16.
    std::vector<std::uint8_t> Done() &&
    {
        B.resize((B.size() + 3) & ~std::size_t(3), 0);
        const auto N = static_cast<std::uint32_t>(B.size());
        for (int I = 0; I < 4; ++I)
            B[4 + I] = static_cast<std::uint8_t>(N >> (8 * I));
        return std::move(B);
    }
};

TLogFontW ReadLogFont(const TEmfRecord& R, std::size_t At)
{
    // Checks the whole 92-byte block first, so a short record is reported once with the full size
    // it needed rather than at whichever field happens to fall outside.
    R.Bytes(At, 92);
    TLogFontW F;
    F.Height = R.I32(At);
    F.Width = R.I32(At + 4);
    F.Escapement = R.I32(At + 8);
    F.Orientation = R.I32(At + 12);
    F.Weight = R.I32(At + 16);
    F.Italic = R.U8(At + 20);
    F.Underline = R.U8(At + 21);
    F.StrikeOut = R.U8(At + 22);
    F.CharSet = R.U8(At + 23);
    F.OutPrecision = R.U8(At + 24);
    F.ClipPrecision = R.U8(At + 25);
    F.Quality = R.U8(At + 26);
    F.PitchAndFamily = R.U8(At + 27);
    for (std::size_t I = 0; I < 32; ++I)
        F.FaceName[I] = static_cast<char16_t>(R.U16(At + 28 + 2 * I));
    // A record may fill all 32 units. Forcing the last to zero limits the name to 31 characters,
    // the same limit SetFace keeps.
    F.FaceName[31] = 0;
    return F;
}

}  // namespace

// Reads a pen from an EMR_EXTCREATEPEN record. Style entries are filled in only for PS_USERSTYLE;
// for the other styles the list stays empty and the entry count is not read.
TLogPen ReadExtPen(const TEmfRecord& R)
{
    // EXTLOGPEN at 28: style, width, brush style, colour, hatch, the entry count and entries.
    TLogPen P{R.U32(28), R.I32(32), R.I32(40), {}};
    if ((P.Style & PS_STYLE_MASK) == PS_USERSTYLE) {
        const std::uint32_t N = R.U32(48);
        // The range check covers all N entries the record claims, although the loop keeps no more
        // than kMaxPenStyleEntries. A count that overruns the record is therefore damage even when
        // the kept entries would fit.
        const std::uint8_t* E = R.Array(52, N, 4);
        for (std::uint32_t I = 0; I < std::min(N, kMaxPenStyleEntries); ++I)
            P.StyleEntries.push_back(Get32(E + 4 * I));
    }
    return P;
}

namespace {

// Takes 24 bytes at At in the order TRecordBytes::XForm writes them; each read checks its own
// range.
TXForm ReadXForm(const TEmfRecord& R, std::size_t At)
{
    TXForm X;
    X.eM11 = R.F32(At);
    X.eM12 = R.F32(At + 4);
    X.eM21 = R.F32(At + 8);
    X.eM22 = R.F32(At + 12);
    X.eDx = R.F32(At + 16);
    X.eDy = R.F32(At + 20);
    return X;
}

// Rounds down, so callers that want the nearest integer apply std::round first: 2.7 alone gives 2
// and -2.5 gives -3. Values beyond the 32-bit range stop at its ends, since converting them
// directly would be undefined.
std::int32_t ClampToInt(double V)
{
    // Only NaN differs from itself. It would pass through the clamp unchanged and make the
    // conversion undefined, so it becomes 0 here.
    if (!(V == V))
        return 0;
    V = std::clamp(V, -2147483648.0, 2147483647.0);
    return static_cast<std::int32_t>(std::floor(V));
}

}  // namespace

// --- reference device -------------------------------------------------------------------------

int TReferenceDevice::DeviceCaps(int Index) const
{
    switch (Index) {
    case HORZRES: return HorzRes;
    case VERTRES: return VertRes;
    case LOGPIXELSX: return LogPixelsX;
    case LOGPIXELSY: return LogPixelsY;
    // Millimetres from pixels at 25.4 mm per inch, with both factors scaled by ten to stay whole:
    // 1920 pixels at 96 per inch give 1920 * 254 / 960 = 508.
    case HORZSIZE: return MulDiv(HorzRes, 254, LogPixelsX * 10);
    case VERTSIZE: return MulDiv(VertRes, 254, LogPixelsY * 10);
    default: return 0;
    }
}

// Returns a copy made under the lock, so a later SetScreenDevice does not alter a value already
// handed out.
TReferenceDevice ScreenDevice()
{
    std::lock_guard<std::mutex> Lock(ScreenLock);
    return ScreenSetting();
}

void SetScreenDevice(const TReferenceDevice& Device)
{
    std::lock_guard<std::mutex> Lock(ScreenLock);
    ScreenSetting() = Device;
}

// Computes Number * Numerator / Denominator, with halves rounded away from zero: MulDiv(-3, 1, 2)
// is -2. A zero denominator or a result outside int gives -1, which a caller cannot tell from a
// true result of -1.
int MulDiv(int Number, int Numerator, int Denominator)
{
    if (Denominator == 0)
        return -1;
    const long double R = static_cast<long double>(Number) * Numerator / Denominator;
    // Negative values are rounded by magnitude and negated again; a plain floor of R + 0.5 would
    // turn -1.5 into -1 instead of -2.
    const long double Rounded = R < 0 ? -std::floor(-R + 0.5L) : std::floor(R + 0.5L);
    if (Rounded > std::numeric_limits<int>::max() || Rounded < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(Rounded);
}

// The result applies A first and B second. With A moving by 10 and B scaling by 2, eDx is 10 * 2 =
// 20; with the arguments swapped it would be 10. The product is built in a separate value, so
// callers may assign it back to either argument.
TXForm CombineXForm(const TXForm& A, const TXForm& B)
{
    TXForm R;
    R.eM11 = A.eM11 * B.eM11 + A.eM12 * B.eM21;
    R.eM12 = A.eM11 * B.eM12 + A.eM12 * B.eM22;
    R.eM21 = A.eM21 * B.eM11 + A.eM22 * B.eM21;
    R.eM22 = A.eM21 * B.eM12 + A.eM22 * B.eM22;
    R.eDx = A.eDx * B.eM11 + A.eDy * B.eM21 + B.eDx;
    R.eDy = A.eDx * B.eM12 + A.eDy * B.eM22 + B.eDy;
    return R;
}

// A left multiply applies X before the present transform, a right multiply after it. An unknown
// mode returns false and leaves W untouched, which CopyRecords uses to drop such a record.
bool ModifyXForm(TXForm& W, const TXForm& X, std::uint32_t Mode)
{
    switch (Mode) {
    case MWT_IDENTITY: W = TXForm(); return true;
    case MWT_LEFTMULTIPLY: W = CombineXForm(X, W); return true;
    case MWT_RIGHTMULTIPLY: W = CombineXForm(W, X); return true;
    case MWT_SET: W = X; return true;
    default: return false;
    }
}

// Stops at the first zero unit, or at the end of the array if there is none.
std::u16string TLogFontW::Face() const
{
    std::u16string S;
    for (char16_t C : FaceName) {
        if (!C)
            break;
        S += C;
    }
    return S;
}

void TLogFontW::SetFace(const std::u16string& Name)
{
    // Clearing the whole array first leaves no tail of a longer earlier name and keeps the last
    // unit zero, since at most 31 are copied.
    std::fill(std::begin(FaceName), std::end(FaceName), u'\0');
    std::copy_n(Name.begin(), std::min<std::size_t>(Name.size(), 31), FaceName);
}

// Carries over only the fields set here; width, escapement, orientation, quality and pitch are not
// passed on to the font request.
TLogFont TLogFontW::Request() const
{
    TLogFont F;
    F.lfHeight = Height;
    F.lfWeight = Weight;
    F.lfItalic = Italic != 0;
    F.lfUnderline = Underline != 0;
    F.lfStrikeOut = StrikeOut != 0;
    F.lfCharSet = CharSet;
    F.lfFaceName = Face();
    return F;
}

// Builds the object that belongs to a stock index given without the stock flag. An index that has
// no case comes back as a default object, which TDeviceContext::Object filters by its kind.
TGdiObject StockObject(std::uint32_t Index)
{
    TGdiObject O;
    auto Brush = [&](std::uint32_t Style, std::int32_t Color) {
        O.Kind = OBJ_BRUSH;
        O.Brush = {Style, Color, 0};
    };
    auto Pen = [&](std::uint32_t Style, std::int32_t Color) {
        O.Kind = OBJ_PEN;
        O.Pen = {Style, 0, Color, {}};
    };
    auto Font = [&](const char16_t* Face, std::int32_t Height, std::int32_t Weight, std::uint8_t Pitch) {
        O.Kind = OBJ_FONT;
        O.Font.Height = Height;
        O.Font.Weight = Weight;
        O.Font.PitchAndFamily = Pitch;
        O.Font.SetFace(Face);
    };
    switch (Index) {
    case WHITE_BRUSH: Brush(BS_SOLID, 0xFFFFFF); break;
    case LTGRAY_BRUSH: Brush(BS_SOLID, 0xC0C0C0); break;
    case GRAY_BRUSH: Brush(BS_SOLID, 0x808080); break;
    case DKGRAY_BRUSH: Brush(BS_SOLID, 0x404040); break;
    case BLACK_BRUSH: Brush(BS_SOLID, 0); break;
    case NULL_BRUSH: Brush(BS_NULL, 0); break;
    case WHITE_PEN: Pen(PS_SOLID, 0xFFFFFF); break;
    case BLACK_PEN: Pen(PS_SOLID, 0); break;
    case NULL_PEN: Pen(PS_NULL, 0); break;
    case OEM_FIXED_FONT: Font(u"Terminal", 12, 400, 1); break;
    case ANSI_FIXED_FONT: Font(u"Courier", 12, 400, 1); break;
    case ANSI_VAR_FONT: Font(u"MS Sans Serif", 12, 400, 2); break;
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: Font(u"System", 16, 700, 2); break;
    case DEFAULT_PALETTE: O.Kind = OBJ_PAL; break;
    case SYSTEM_FIXED_FONT: Font(u"Fixedsys", 15, 400, 1); break;
    // A negative height asks for a character height, while the positive ones above ask for a cell
    // height that includes internal leading.
    case DEFAULT_GUI_FONT: Font(u"MS Shell Dlg", -11, 400, 0); break;
    case DC_BRUSH: Brush(BS_SOLID, 0xFFFFFF); break;
    case DC_PEN: Pen(PS_SOLID, 0); break;
    default: break;
    }
    return O;
}

// --- record reader ----------------------------------------------------------------------------

bool TEmfRecord::Has(std::size_t Offset, std::size_t Count) const
{
    // Compares by subtraction because Offset + Count could wrap around. With a size of 20 and an
    // offset of 16, a count of 4 fits and 5 does not.
    return Offset <= FSize && Count <= FSize - Offset;
}

std::string TEmfRecord::Where() const
{
    return "record " + std::to_string(FIndex) + " (type " + std::to_string(FType) + ") at byte " + std::to_string(FOffset);
}

void TEmfRecord::Damaged(const std::string& Why) const { DamagedData(Where() + ": " + Why); }

// The gate for the field readers: U8, U16 and U32 call it directly and the others reach it through
// them. The pointer leads into the data the record was made over, so it lives no longer than that
// data.
const std::uint8_t* TEmfRecord::Bytes(std::size_t Offset, std::size_t Count) const
{
    if (!Has(Offset, Count))
        Damaged("its size " + std::to_string(FSize) + " is too small for " + std::to_string(Count) +
                " bytes at offset " + std::to_string(Offset));
    return FData + Offset;
}

const std::uint8_t* TEmfRecord::Array(std::size_t Offset, std::size_t Count, std::size_t ElemSize) const
{
    // Dividing first keeps Count * ElemSize from wrapping to a small number that would pass the
    // next check. For a 28-byte record and 8-byte elements the limit is 3, so a count of 4 fails
    // here. Bytes then takes the offset into account.
    if (ElemSize && Count > FSize / ElemSize)
        Damaged("its count " + std::to_string(Count) + " does not fit its size " + std::to_string(FSize));
    return Bytes(Offset, Count * ElemSize);
}

std::uint8_t TEmfRecord::U8(std::size_t Offset) const { return *Bytes(Offset, 1); }

std::uint16_t TEmfRecord::U16(std::size_t Offset) const
{
    const std::uint8_t* P = Bytes(Offset, 2);
    return static_cast<std::uint16_t>(P[0] | P[1] << 8);
}

std::int16_t TEmfRecord::I16(std::size_t Offset) const { return static_cast<std::int16_t>(U16(Offset)); }

std::uint32_t TEmfRecord::U32(std::size_t Offset) const { return Get32(Bytes(Offset, 4)); }

std::int32_t TEmfRecord::I32(std::size_t Offset) const { return static_cast<std::int32_t>(U32(Offset)); }

float TEmfRecord::F32(std::size_t Offset) const
{
    const std::uint32_t U = U32(Offset);
    float F;
    std::memcpy(&F, &U, 4);
    return F;
}

// Hands out records one at a time. The end record is still returned with true and only the call
// after it returns false, so a loop that finishes normally has seen an end record. Data that runs
// out earlier throws.
bool TEmfReader::Next(TEmfRecord& Record)
{
    if (FDone)
        return false;
    // Built only for a message: every record passes through here.
    auto Where = [this] { return "record " + std::to_string(FIndex) + " at byte " + std::to_string(FPos); };
    if (FPos == FSize)
        DamagedData("the data ends before the end record (" + Where() + ")");
    // A record begins with its type and size, four bytes each, and both are about to be read
    // without a further check.
    if (FSize - FPos < 8)
        DamagedData(Where() + ": only " + std::to_string(FSize - FPos) + " bytes left for a record");
    const std::uint32_t Type = Get32(FData + FPos);
    const std::uint32_t Size = Get32(FData + FPos + 4);
    // The lower limit also guarantees progress: a size of 0 would leave FPos where it is and the
    // loop would never end.
    if (Size < 8 || Size % 4 != 0)
        DamagedData(Where() + " (type " + std::to_string(Type) + "): size " + std::to_string(Size) +
                    " is not a multiple of 4 of at least 8");
    // FPos never passes FSize because of this test, so the subtractions here cannot wrap.
    if (Size > FSize - FPos)
        DamagedData(Where() + " (type " + std::to_string(Type) + "): size " + std::to_string(Size) +
                    " runs past the end of the data");
    if (FIndex == 0 && Type != EMR_HEADER)
        DamagedData("the data does not start with a header record");
    Record = TEmfRecord(FData + FPos, Type, Size, FPos, FIndex);
    FPos += Size;
    ++FIndex;
    FDone = Type == EMR_EOF;
    return true;
}

// Reads and checks the header without walking the records after it; ValidateEmf does that. The
// fields are consistent with the size given, so callers may use Bytes as the length of the
// metafile.
TEmfHeader ReadEmfHeader(const std::uint8_t* Data, std::size_t Size)
{
    if (!Data || Size < kEmfHeaderMinSize)
        DamagedData("the data is too short for a header (" + std::to_string(Size) + " bytes)");
    const std::uint32_t NSize = Get32(Data + 4);
    if (Get32(Data) != EMR_HEADER)
        DamagedData("the first record is not a header");
    if (NSize < kEmfHeaderMinSize || NSize % 4 != 0 || NSize > Size)
        DamagedData("header size " + std::to_string(NSize) + " is invalid");
    // From here on fields are read through a record limited to the header's own size, so a
    // description or extension that reaches past it is reported as damage.
    const TEmfRecord R(Data, EMR_HEADER, NSize, 0, 0);
    if (R.U32(40) != kEmfSignature)
        DamagedData("signature " + Hex(R.U32(40)) + " is not \" EMF\"");
    TEmfHeader H;
    H.Bounds = {R.I32(8), R.I32(12), R.I32(16), R.I32(20)};
    H.Frame = {R.I32(24), R.I32(28), R.I32(32), R.I32(36)};
    H.Version = R.U32(44);
    H.Bytes = R.U32(48);
    H.Records = R.U32(52);
    H.Handles = R.U16(56);
    H.PalEntries = R.U32(68);
    H.DeviceCx = R.I32(72);
    H.DeviceCy = R.I32(76);
    H.MillimetersCx = R.I32(80);
    H.MillimetersCy = R.I32(84);
    // The total may be smaller than the data given, as a stream can hold more after the metafile,
    // but it must cover at least the header itself.
    if (H.Bytes < NSize || H.Bytes % 4 != 0 || H.Bytes > Size)
        DamagedData("header nBytes " + std::to_string(H.Bytes) + " does not match the " + std::to_string(Size) +
                    " bytes of data");
    // The least possible metafile has a header and an end record.
    if (H.Records < 2)
        DamagedData("header nRecords " + std::to_string(H.Records) + " is less than 2");
    // CopyRecords divides by the millimetre sizes and uses the pixel sizes as scale factors, so
    // zero or negative values are refused here.
    if (H.DeviceCx <= 0 || H.DeviceCy <= 0 || H.MillimetersCx <= 0 || H.MillimetersCy <= 0)
        DamagedData("the reference device size in the header is not positive");
    const std::uint32_t NDesc = R.U32(60), OffDesc = R.U32(64);
    if (NDesc) {
        if (OffDesc < kEmfHeaderMinSize)
            DamagedData("the description lies inside the header fields");
        const std::uint8_t* P = R.Array(OffDesc, NDesc, 2);
        for (std::uint32_t I = 0; I < NDesc; ++I)
            H.Description += static_cast<char16_t>(P[2 * I] | P[2 * I + 1] << 8);
    }
    // The second header extension, unless the description stands where it would be.
    if (NSize >= kEmfHeaderSize && (NDesc == 0 || OffDesc >= kEmfHeaderSize) && R.I32(100) > 0 && R.I32(104) > 0) {
        // The micrometre sizes are taken only when both are positive. Otherwise they keep their
        // defaults, and CopyRecords works from whole millimetres when it finds 0.
        H.MicrometersCx = R.I32(100);
        H.MicrometersCy = R.I32(104);
    }
    return H;
}

// Walks the records up to the end record and lets the reader throw on bad framing. It does not
// look into the fields of individual records; PlayRecord finds those errors when it reads them.
TEmfHeader ValidateEmf(const std::uint8_t* Data, std::size_t Size)
{
    TEmfHeader H = ReadEmfHeader(Data, Size);
    // Limited to the size the header states, so the end record must lie within it and bytes after
    // it are not looked at.
    TEmfReader Reader(Data, H.Bytes);
    TEmfRecord R;
    while (Reader.Next(R)) {
    }
    return H;
}

// --- device context ---------------------------------------------------------------------------

TDeviceContext::TDeviceContext(const TReferenceDevice& Device) : FDevice(Device) {}

// Returns the previous mode, or 0 with nothing changed for a mode out of range. The fixed modes
// and MM_ISOTROPIC also set the extents, so a mode must be set before the extents that go with it.
int TDeviceContext::SetMapMode(int Mode)
{
    if (Mode < MM_TEXT || Mode > MM_ANISOTROPIC)
        return 0;
    const int Old = FState.MapMode;
    FState.MapMode = Mode;
    int PerInch = 0;
    switch (Mode) {
    case MM_TEXT:
        FState.WindowExt = {1, 1};
        FState.ViewportExt = {1, 1};
        return Old;
    case MM_LOMETRIC:
    case MM_ISOTROPIC: PerInch = 254; break;
    case MM_HIMETRIC: PerInch = 2540; break;
    case MM_LOENGLISH: PerInch = 100; break;
    case MM_HIENGLISH: PerInch = 1000; break;
    case MM_TWIPS: PerInch = 1440; break;
    default: return Old;  // MM_ANISOTROPIC keeps the extents in force
    }
    // Coming from MM_ANISOTROPIC the extents in force are kept; FixIsotropic evens them out at the
    // next extent change.
    if (Mode == MM_ISOTROPIC && Old == MM_ANISOTROPIC)
        return Old;
    // One inch in logical units is set against one inch in pixels: MM_LOMETRIC at 96 per inch maps
    // 254 units to 96 pixels. The negative height makes y grow upwards.
    FState.WindowExt = {PerInch, PerInch};
    FState.ViewportExt = {FDevice.LogPixelsX, -FDevice.LogPixelsY};
    return Old;
}

bool TDeviceContext::SetWindowExt(TPoint P)
{
    if (FState.MapMode < MM_ISOTROPIC)
        return true;  // GDI ignores extents in the fixed modes
    // LPtoDP and FixIsotropic divide by the window extents, so a zero on either axis is refused
    // and the old extents stay.
    if (P.X == 0 || P.Y == 0)
        return false;
    FState.WindowExt = P;
    FixIsotropic();
    return true;
}

bool TDeviceContext::SetViewportExt(TPoint P)
{
    if (FState.MapMode < MM_ISOTROPIC)
        return true;
    if (P.X == 0 || P.Y == 0)
        return false;
    FState.ViewportExt = P;
    FixIsotropic();
    return true;
}

// In MM_ISOTROPIC one logical unit has the same size on both axes: the larger scale shrinks.
void TDeviceContext::FixIsotropic()
{
    if (FState.MapMode != MM_ISOTROPIC)
        return;
    TState& S = FState;
    // Magnitudes are compared so that the sign, and with it the axis direction, survives. A window
    // of 100 by 100 with a viewport of 200 by 100 has scales 2 and 1, so the viewport width
    // becomes 200 * 1 / 2 = 100.
    const double Sx = std::fabs(double(S.ViewportExt.X) / S.WindowExt.X);
    const double Sy = std::fabs(double(S.ViewportExt.Y) / S.WindowExt.Y);
    if (Sx > Sy)
        S.ViewportExt.X = ClampToInt(std::round(S.ViewportExt.X * Sy / Sx));
    else if (Sy > Sx)
        S.ViewportExt.Y = ClampToInt(std::round(S.ViewportExt.Y * Sx / Sy));
    // Rounding may take a narrow extent down to 0, which would collapse the axis, so it is held at
    // 1.
    if (S.ViewportExt.X == 0)
        S.ViewportExt.X = 1;
    if (S.ViewportExt.Y == 0)
        S.ViewportExt.Y = 1;
}

// Going back to GM_COMPATIBLE drops the world transform, because that mode does not let one be set
// or changed.
int TDeviceContext::SetGraphicsMode(int Mode)
{
    if (Mode != GM_COMPATIBLE && Mode != GM_ADVANCED)
        return 0;
    const int Old = FState.GraphicsMode;
    FState.GraphicsMode = Mode;
    if (Mode == GM_COMPATIBLE)
        FState.WorldTransform = TXForm();
    return Old;
}

bool TDeviceContext::SetWorldTransform(const TXForm& X)
{
    if (FState.GraphicsMode != GM_ADVANCED)
        return false;
    FState.WorldTransform = X;
    return true;
}

bool TDeviceContext::ModifyWorldTransform(const TXForm& X, std::uint32_t Mode)
{
    if (FState.GraphicsMode != GM_ADVANCED)
        return false;
    return ModifyXForm(FState.WorldTransform, X, Mode);
}

template <class T>
static T Exchange(T& Field, T Value)
{
    T Old = Field;
    Field = Value;
    return Old;
}

std::uint32_t TDeviceContext::SetTextAlign(std::uint32_t Align) { return Exchange(FState.TextAlign, Align); }
std::int32_t TDeviceContext::SetTextColor(std::int32_t Color) { return Exchange(FState.TextColor, Color); }
std::int32_t TDeviceContext::SetBkColor(std::int32_t Color) { return Exchange(FState.BkColor, Color); }
// Like the setters below that check a range, this returns 0 for a bad value and leaves the old one
// in force.
int TDeviceContext::SetBkMode(int Mode) { return Mode == TRANSPARENT || Mode == OPAQUE ? Exchange(FState.BkMode, Mode) : 0; }
int TDeviceContext::SetPolyFillMode(int Mode)
{
    return Mode == ALTERNATE || Mode == WINDING ? Exchange(FState.PolyFillMode, Mode) : 0;
}
int TDeviceContext::SetStretchBltMode(int Mode) { return Mode >= 1 && Mode <= 4 ? Exchange(FState.StretchBltMode, Mode) : 0; }
int TDeviceContext::SetArcDirection(int Direction)
{
    return Direction == 1 || Direction == 2 ? Exchange(FState.ArcDirection, Direction) : 0;
}

// Returns the new depth, so the first save gives 1, the number an absolute RestoreDC takes. At
// kMaxSaveDepth it returns 0 and saves nothing.
int TDeviceContext::SaveDC()
{
    if (SaveLevel() >= kMaxSaveDepth)
        return 0;
    FStack.push_back(FState);
    return SaveLevel();
}

// A negative level counts back from the newest save and a positive one names a save by its number.
// With three saves, -1 leaves two entries and 1 leaves none. The restored entry and those above it
// are dropped, so the same save cannot be restored twice.
bool TDeviceContext::RestoreDC(int Level)
{
    const int Depth = SaveLevel();
    const int Target = Level < 0 ? Depth + Level : Level - 1;  // entries left after restoring
    if (Level == 0 || Target < 0 || Target >= Depth)
        return false;
    FState = FStack[static_cast<std::size_t>(Target)];
    FStack.resize(static_cast<std::size_t>(Target));
    return true;
}

// Objects in slots that remain keep their values; slots cut off by a smaller count lose theirs.
void TDeviceContext::SetHandleCount(std::uint32_t Count)
{
    FObjects.resize(std::min(Count, kMaxEmfHandles));
}

bool TDeviceContext::CreateObject(std::uint32_t Index, const TGdiObject& Object)
{
    // Slot 0 stands for the metafile itself and cannot hold an object. An occupied slot is simply
    // overwritten.
    if (Index == 0 || Index >= FObjects.size() || Object.Kind == OBJ_NONE)
        return false;
    FObjects[Index] = Object;
    return true;
}

bool TDeviceContext::DeleteObject(std::uint32_t Index)
{
    if (Index == 0 || Index >= FObjects.size() || FObjects[Index].Kind == OBJ_NONE)
        return false;
    FObjects[Index] = TGdiObject();
    return true;
}

// Finds an object by its record index, or returns null. The stock flag leads to a fixed table
// built at the first call, other indexes to this context's own slots. A pointer to a slot is good
// only until SetHandleCount resizes the table.
const TGdiObject* TDeviceContext::Object(std::uint32_t Index) const
{
    static const TGdiObject Stock[] = {
        StockObject(0),  StockObject(1),  StockObject(2),  StockObject(3),  StockObject(4),
        StockObject(5),  StockObject(6),  StockObject(7),  StockObject(8),  StockObject(9),
        StockObject(10), StockObject(11), StockObject(12), StockObject(13), StockObject(14),
        StockObject(15), StockObject(16), StockObject(17), StockObject(18), StockObject(19),
    };
    if (Index & kStockObjectFlag) {
        const std::uint32_t I = Index & ~kStockObjectFlag;
        return I < std::size(Stock) && Stock[I].Kind != OBJ_NONE ? &Stock[I] : nullptr;
    }
    if (Index >= FObjects.size() || FObjects[Index].Kind == OBJ_NONE)
        return nullptr;
    return &FObjects[Index];
}

// Copies the object into the state, so deleting or replacing its slot later does not change what
// is selected. The index is stored beside it because TCanvas compares indexes to decide whether a
// new select record is needed.
bool TDeviceContext::SelectObject(std::uint32_t Index)
{
    const TGdiObject* O = Object(Index);
    if (!O)
        return false;
    switch (O->Kind) {
    case OBJ_PEN:
    case OBJ_EXTPEN:
        FState.Pen = *O;
        FState.PenIndex = Index;
        return true;
    case OBJ_BRUSH:
        FState.Brush = *O;
        FState.BrushIndex = Index;
        return true;
    case OBJ_FONT:
        FState.Font = *O;
        FState.FontIndex = Index;
        return true;
    default: return false;
    }
}

void TDeviceContext::LPtoDP(double& X, double& Y) const
{
    const TState& S = FState;
    const TXForm& W = S.WorldTransform;
    // The world transform comes first, then the mapping from window to viewport. With a window
    // extent of 254 and a viewport extent of 96, both origins at 0 and no world transform, x = 127
    // becomes 48.
    const double Wx = X * W.eM11 + Y * W.eM21 + W.eDx;
    const double Wy = X * W.eM12 + Y * W.eM22 + W.eDy;
    X = (Wx - S.WindowOrg.X) * S.ViewportExt.X / S.WindowExt.X + S.ViewportOrg.X;
    Y = (Wy - S.WindowOrg.Y) * S.ViewportExt.Y / S.WindowExt.Y + S.ViewportOrg.Y;
}

TPoint TDeviceContext::LPtoDP(TPoint P) const
{
    double X = P.X, Y = P.Y;
    LPtoDP(X, Y);
    return {ClampToInt(std::round(X)), ClampToInt(std::round(Y))};
}

// Applies the records that change tracked state and returns false for types it does not follow.
// True means the type was handled, not that the change was accepted: a bad mode or index is
// ignored. A record too short for the fields read here throws, which CopyRecords relies on for its
// check beforehand.
bool TDeviceContext::PlayRecord(const TEmfRecord& R)
{
    auto Point = [&] { return TPoint{R.I32(8), R.I32(12)}; };
    const auto Mode = [&] { return static_cast<int>(R.I32(8)); };
    // Fill reads the fields before CreateObject stores the result, so a record that throws leaves
    // the slot as it was.
    auto Create = [&](std::uint32_t Kind, auto Fill) {
        TGdiObject O;
        O.Kind = Kind;
        Fill(O);
        CreateObject(R.U32(8), O);
        return true;
    };
    switch (R.Type()) {
    case EMR_SETWINDOWEXTEX: SetWindowExt(Point()); return true;
    case EMR_SETWINDOWORGEX: SetWindowOrg(Point()); return true;
    case EMR_SETVIEWPORTEXTEX: SetViewportExt(Point()); return true;
    case EMR_SETVIEWPORTORGEX: SetViewportOrg(Point()); return true;
    case EMR_SETMAPMODE: SetMapMode(Mode()); return true;
    case EMR_SETBKMODE: SetBkMode(Mode()); return true;
    case EMR_SETPOLYFILLMODE: SetPolyFillMode(Mode()); return true;
    case EMR_SETSTRETCHBLTMODE: SetStretchBltMode(Mode()); return true;
    case EMR_SETARCDIRECTION: SetArcDirection(Mode()); return true;
    case EMR_SETTEXTALIGN: SetTextAlign(R.U32(8)); return true;
    case EMR_SETTEXTCOLOR: SetTextColor(R.I32(8)); return true;
    case EMR_SETBKCOLOR: SetBkColor(R.I32(8)); return true;
    case EMR_MOVETOEX:
    case EMR_LINETO: MoveTo(Point()); return true;
    // The figures drawn from the current position end at their last point.
    case EMR_POLYLINETO:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO16:
    case EMR_POLYBEZIERTO16: {
        const bool Small = R.Type() == EMR_POLYLINETO16 || R.Type() == EMR_POLYBEZIERTO16;
        const std::uint32_t N = R.U32(24);
        // Checks that the full point array fits before the last point is addressed from the count.
        // With three 16-bit points the last x is at 28 + 4 * 2 = 36 and its y at 38; a count of 0
        // leaves the position alone.
        R.Array(28, N, Small ? 4 : 8);
        if (N)
            MoveTo(Small ? TPoint{R.I16(28 + 4 * (N - 1)), R.I16(30 + 4 * (N - 1))}
                         : TPoint{R.I32(28 + 8 * std::size_t(N - 1)), R.I32(32 + 8 * std::size_t(N - 1))});
        return true;
    }
    case EMR_SAVEDC: SaveDC(); return true;
    case EMR_RESTOREDC: RestoreDC(R.I32(8)); return true;
    // Playback runs in the advanced mode, where world transforms apply.
    case EMR_SETWORLDTRANSFORM:
        SetGraphicsMode(GM_ADVANCED);
        SetWorldTransform(ReadXForm(R, 8));
        return true;
    case EMR_MODIFYWORLDTRANSFORM:
        SetGraphicsMode(GM_ADVANCED);
        ModifyWorldTransform(ReadXForm(R, 8), R.U32(32));
        return true;
    case EMR_CREATEPEN:
        // The pen width is stored as a point. Its x at 16 is used, the y at 20 is skipped and the
        // colour follows at 24.
        return Create(OBJ_PEN, [&](TGdiObject& O) { O.Pen = {R.U32(12), R.I32(16), R.I32(24), {}}; });
    case EMR_EXTCREATEPEN:
        return Create(OBJ_EXTPEN, [&](TGdiObject& O) { O.Pen = ReadExtPen(R); });
    case EMR_CREATEBRUSHINDIRECT:
        return Create(OBJ_BRUSH, [&](TGdiObject& O) { O.Brush = {R.U32(12), R.I32(16), R.U32(20)}; });
    case EMR_EXTCREATEFONTINDIRECTW:
        return Create(OBJ_FONT, [&](TGdiObject& O) { O.Font = ReadLogFont(R, 12); });
    case EMR_SELECTOBJECT: SelectObject(R.U32(8)); return true;
    case EMR_DELETEOBJECT: DeleteObject(R.U32(8)); return true;
    default: return false;
    }
}

// --- metafile -----------------------------------------------------------------------------

TMetafile::TMetafile() : FDevice(ScreenDevice()) {}

// The size is held in units of 0.01 mm, 2540 to the inch: 2540 units at 96 pixels per inch are 96
// pixels. SetWidth and SetHeight go the other way, so small rounding differences can remain.
int TMetafile::Width() const { return MulDiv(FMMWidth, FDevice.LogPixelsX, 2540); }
int TMetafile::Height() const { return MulDiv(FMMHeight, FDevice.LogPixelsY, 2540); }
void TMetafile::SetWidth(int Value) { FMMWidth = MulDiv(Value, 2540, FDevice.LogPixelsX); }
void TMetafile::SetHeight(int Value) { FMMHeight = MulDiv(Value, 2540, FDevice.LogPixelsY); }

void TMetafile::Clear()
{
    FData.clear();
    FMMWidth = FMMHeight = 0;
}

void TMetafile::SetData(std::vector<std::uint8_t> Data)
{
    // Validation comes before any member changes, so data that is refused leaves the metafile as
    // it was.
    const TEmfHeader H = ValidateEmf(Data.data(), Data.size());
    Data.resize(H.Bytes);  // bytes after the end of the metafile are not part of it
    FData = std::move(Data);
    // The origins are indexed by record number of the old data and mean nothing for the new.
    // TMetafileCanvas::Close therefore sets its own after this call.
    FOrigins.clear();
    // Subtracts in 64 bits, since edges near opposite ends of the int range would overflow. A
    // reversed frame counts as size 0.
    const auto Extent = [](std::int32_t A, std::int32_t B) {
        const std::int64_t D = std::int64_t(B) - A;
        return static_cast<int>(std::clamp<std::int64_t>(D, 0, std::numeric_limits<int>::max()));
    };
    FMMWidth = Extent(H.Frame.Left, H.Frame.Right);
    FMMHeight = Extent(H.Frame.Top, H.Frame.Bottom);
    FEnhanced = true;
}

// Returns the same bytes under the index and offset of the record they were copied from, so
// messages made with Where point into the source. Without a known origin the record comes back
// unchanged.
TEmfRecord TMetafile::AtOrigin(const TEmfRecord& R) const
{
    if (R.Index() >= FOrigins.size() || !FOrigins[R.Index()].Known)
        return R;
    const TEmfRecordOrigin& O = FOrigins[R.Index()];
    return TEmfRecord(R.Data(), R.Type(), R.Size(), O.Offset, O.Index);
}

void TMetafile::LoadFromStream(TStream& Stream)
{
    const std::int64_t Left = Stream.Size() - Stream.Position();
    // The limit is tested before allocating, so an oversized stream does not first claim the
    // memory.
    if (Left > kMaxMetafileBytes)
        throw EMetafileError("Metafile too large: " + std::to_string(Left) + " bytes.");
    std::vector<std::uint8_t> Data;
    try {
        Data.resize(static_cast<std::size_t>(std::max<std::int64_t>(Left, 0)));
    } catch (const std::bad_alloc&) {
        throw EMetafileError("Not enough memory to read a metafile of " + std::to_string(Left) + " bytes.");
    }
    // Cuts the buffer to what was really read. After a short read, validation sees the true length
    // and not the zeros left at the end.
    Data.resize(Stream.Read(Data.data(), Data.size()));
    SetData(std::move(Data));
}

void TMetafile::LoadFromFile(const std::u16string& FileName)
{
    TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(F);
}

void TMetafile::SaveToStream(TStream& Stream) const
{
    if (FData.empty())
        throw EMetafileError("The metafile is empty.");
    Stream.WriteBuffer(FData.data(), FData.size());
}

void TMetafile::SaveToFile(const std::u16string& FileName) const
{
    // Tested before the file is opened, because fmCreate would already have replaced an existing
    // file by the time SaveToStream throws.
    if (FData.empty())
        throw EMetafileError("The metafile is empty.");
    TFileStream F(FileName, fmCreate);
    SaveToStream(F);
}

// --- canvas tools --------------------------------------------------------------------------

void TCanvasBrush::SetColor(std::int32_t Value)
{
    // Setting a colour turns a clear brush solid, so it counts as a change even when the colour is
    // the same. FChanged is what makes RequireBrush write a new object.
    FChanged |= FColor != Value || FStyle == bsClear;
    FColor = Value;
    if (FStyle == bsClear)
        FStyle = bsSolid;
}

void TCanvasBrush::SetStyle(TBrushStyle Value)
{
    CheckEnum(Value, bsDiagCross, "brush style");
    FChanged |= FStyle != Value;
    FStyle = Value;
}

void TCanvasFont::SetName(const std::string& Value)
{
    FChanged |= FName != Value;
    FName = Value;
}

// Points and pixel height have opposite signs: at 96 pixels per inch SetSize(8) stores a height of
// -11, and Size gives 11 * 72 / 96 = 8.25, rounded to 8.
int TCanvasFont::Size() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }

void TCanvasFont::SetSize(int Value) { SetHeight(-MulDiv(Value, FPixelsPerInch, 72)); }

void TCanvasFont::SetHeight(int Value)
{
    FChanged |= FHeight != Value;
    FHeight = Value;
}

void TCanvasFont::SetStyle(TFontStyles Value)
{
    FChanged |= !(FStyle == Value);
    FStyle = Value;
}

void TCanvasFont::SetOrientation(int Value)
{
    FChanged |= FOrientation != Value;
    FOrientation = Value;
}

TLogFontW TCanvasFont::LogFont() const
{
    TLogFontW F;
    F.Height = FHeight;
    // Both angles are set alike, so the characters turn together with the baseline.
    F.Escapement = F.Orientation = FOrientation;
    F.Weight = FStyle.Contains(fsBold) ? 700 : 400;
    F.Italic = FStyle.Contains(fsItalic);
    F.Underline = FStyle.Contains(fsUnderline);
    F.StrikeOut = FStyle.Contains(fsStrikeOut);
    F.CharSet = DEFAULT_CHARSET;
    F.SetFace(Utf8ToUtf16(FName));
    return F;
}

// --- canvas -----------------------------------------------------------------------------------

TCanvas::TCanvas(const TReferenceDevice& Device) : FDC(Device)
{
    // A metafile records world transforms, so its context is always in the advanced mode.
    FDC.SetGraphicsMode(GM_ADVANCED);
    // Slot 0 is never given out, so the table starts with that one entry and AllocHandle enlarges
    // it as objects are made.
    FDC.SetHandleCount(1);
    // A device without a usable resolution falls back to 72, which keeps the divisor in
    // TCanvasFont::Size above zero and makes a point equal to a pixel.
    FFont.FPixelsPerInch = Device.LogPixelsY > 0 ? Device.LogPixelsY : 72;
    FFont.FHeight = -MulDiv(8, FFont.FPixelsPerInch, 72);
}

// Pads the record, writes its size, plays it and only then appends it. PlayRecord may throw on a
// bad record, and in this order the recorded bytes and the count are still unchanged when it does.
void TCanvas::Emit(std::vector<std::uint8_t> Record)
{
    Record.resize((Record.size() + 3) & ~std::size_t(3), 0);
    const auto N = static_cast<std::uint32_t>(Record.size());
    // nBytes of the header is 32-bit: refuse a recording that could not be described.
    if (FRecords.size() + N > 0xFFFF0000u - kEmfHeaderSize)
        throw EMetafileError("Metafile too large.");
    for (int I = 0; I < 4; ++I)
        Record[4 + I] = static_cast<std::uint8_t>(N >> (8 * I));
    // Index 0 belongs to the header that Finish adds later, so the first record emitted here is
    // number 1.
    FDC.PlayRecord(TEmfRecord(Record.data(), Get32(Record.data()), N, FRecords.size(), FRecordCount + 1));
    FRecords.insert(FRecords.end(), Record.begin(), Record.end());
    ++FRecordCount;
    // One origin is added for each record, so this list and the records must grow together.
    FOrigins.push_back(FCurrentOrigin);
}

void TCanvas::EmitU32(std::uint32_t Type, std::uint32_t Value) { Emit(std::move(TRecordBytes(Type).U32(Value)).Done()); }

void TCanvas::EmitPoint(std::uint32_t Type, std::int32_t X, std::int32_t Y)
{
    Emit(std::move(TRecordBytes(Type).I32(X).I32(Y)).Done());
}

// Takes the lowest free slot from 1 upwards and grows the table only when there is none. Reuse
// keeps the handle count in the header down to the most objects alive at one time.
std::uint32_t TCanvas::AllocHandle()
{
    for (std::size_t I = 1; I < FUsedHandles.size(); ++I)
        if (!FUsedHandles[I]) {
            FUsedHandles[I] = true;
            return static_cast<std::uint32_t>(I);
        }
    if (FUsedHandles.size() >= kMaxEmfHandles)
        throw EMetafileError("Too many objects in the metafile.");
    FUsedHandles.push_back(true);
    FDC.SetHandleCount(static_cast<std::uint32_t>(FUsedHandles.size()));
    return static_cast<std::uint32_t>(FUsedHandles.size() - 1);
}

// Only marks the slot as free and writes nothing; the caller emits the delete record.
void TCanvas::FreeHandle(std::uint32_t Index)
{
    if (Index < FUsedHandles.size())
        FUsedHandles[Index] = false;
}

// Makes Object, or the stock object if Kind carries the stock flag, the selected one and stores
// its index in Current. The new object gets its handle while the old one still holds its own, so
// the two never share a slot.
void TCanvas::Replace(std::uint32_t& Current, std::uint32_t Kind, const TGdiObject& Object)
{
    std::uint32_t Next;
    if (Kind & kStockObjectFlag) {
        Next = Kind;
    } else {
        Next = AllocHandle();
        if (Kind == OBJ_PEN) {
            Emit(std::move(TRecordBytes(EMR_CREATEPEN)
                               .U32(Next).U32(Object.Pen.Style).I32(Object.Pen.Width).I32(0).I32(Object.Pen.Color))
                     .Done());
        } else if (Kind == OBJ_BRUSH) {
            Emit(std::move(TRecordBytes(EMR_CREATEBRUSHINDIRECT)
                               .U32(Next).U32(Object.Brush.Style).I32(Object.Brush.Color).U32(Object.Brush.Hatch))
                     .Done());
        } else {
            // EXTLOGFONTW in its 320-byte form: the LOGFONTW, then full name, style and the
            // rest left empty.
            TRecordBytes R(EMR_EXTCREATEFONTINDIRECTW);
            R.U32(Next).LogFont(Object.Font);
            // Adds 228 zero bytes for the part of the 320-byte structure that follows the 92 bytes
            // already written.
            R.B.resize(R.B.size() + 320 - 92, 0);
            Emit(std::move(R).Done());
        }
    }
    // The new object is selected before the old one is deleted, because GDI does not delete an
    // object that is still selected. Stock objects are not owned by the recording and get no
    // delete record.
    EmitU32(EMR_SELECTOBJECT, Next);
    if (!(Current & kStockObjectFlag)) {
        EmitU32(EMR_DELETEOBJECT, Current);
        FreeHandle(Current);
    }
    Current = Next;
}

// Needed after RestoreDC, which can bring back an older selection while the canvas tool itself has
// not changed. When the indexes agree, no record is written.
void TCanvas::Reselect(std::uint32_t Current, std::uint32_t Selected)
{
    if (Current != Selected)
        EmitU32(EMR_SELECTOBJECT, Current);
}

// Called before a figure with an outline. A changed pen is turned into a new object, with psClear
// becoming the stock null pen. The flag is cleared last, so if Replace throws the change is still
// pending.
void TCanvas::RequirePen()
{
    if (FPen.Changed()) {
        TGdiObject O;
        O.Kind = OBJ_PEN;
        O.Pen = {static_cast<std::uint32_t>(FPen.Style()), FPen.Width(), FPen.Color(), {}};
        Replace(FPenObject, FPen.Style() == psClear ? kStockObjectFlag | NULL_PEN : OBJ_PEN, O);
        FPen.SetChanged(false);
    } else {
        Reselect(FPenObject, FDC.State().PenIndex);
    }
}

void TCanvas::RequireBrush()
{
    if (FBrush.Changed()) {
        TGdiObject O;
        O.Kind = OBJ_BRUSH;
        const TBrushStyle S = FBrush.Style();
        // The hatch number counts from bsHorizontal, which gives 0, the next style 1 and so on.
        O.Brush = {S == bsSolid ? BS_SOLID : BS_HATCHED, FBrush.Color(),
                   S >= bsHorizontal ? static_cast<std::uint32_t>(S - bsHorizontal) : 0};
        Replace(FBrushObject, S == bsClear ? kStockObjectFlag | NULL_BRUSH : OBJ_BRUSH, O);
        FBrush.SetChanged(false);
        // As on the desktop: the background takes the brush colour, opaque for a solid brush.
        if (FDC.State().BkColor != FBrush.Color())
            SetBkColor(FBrush.Color());
        const int Mode = S == bsSolid ? OPAQUE : TRANSPARENT;
        if (FDC.State().BkMode != Mode)
            SetBkMode(Mode);
    } else {
        Reselect(FBrushObject, FDC.State().BrushIndex);
    }
}

void TCanvas::RequireFont()
{
    if (FFont.Changed()) {
        TGdiObject O;
        O.Kind = OBJ_FONT;
        O.Font = FFont.LogFont();
        Replace(FFontObject, OBJ_FONT, O);
        FFont.SetChanged(false);
    } else {
        Reselect(FFontObject, FDC.State().FontIndex);
    }
    // Text colour belongs to the context and not to the font object, so it is compared on each
    // call. This also corrects it after a RestoreDC has brought back another colour.
    if (FDC.State().TextColor != FFont.Color())
        SetTextColor(FFont.Color());
}

// Maps one logical point with the state in force now and widens the bounds to include it. It must
// run under the same mapping as the figure; a later change would put the point elsewhere.
void TCanvas::AddBounds(double X, double Y)
{
    FDC.LPtoDP(X, Y);
    // Device pixels are whole; a mapped point goes to the nearest one, as GDI rounds.
    const std::int32_t Px = ClampToInt(std::round(X)), Py = ClampToInt(std::round(Y));
    if (!FHasBounds) {
        FBounds = {Px, Py, Px, Py};
        FHasBounds = true;
        return;
    }
    FBounds.Left = std::min(FBounds.Left, Px);
    FBounds.Top = std::min(FBounds.Top, Py);
    FBounds.Right = std::max(FBounds.Right, Px);
    FBounds.Bottom = std::max(FBounds.Bottom, Py);
}

// Returns the device box of R alone and merges it into the running bounds. To obtain that box it
// sets the collected bounds aside, lets AddBounds start afresh on the corners, then joins the two.
TRect TCanvas::AddLogicalBounds(const TRect& R)
{
    const TRect Saved = FBounds;
    const bool Had = FHasBounds;
    FHasBounds = false;
    // All four corners, so that a rotating world transform is covered.
    AddBounds(R.Left, R.Top);
    AddBounds(R.Right, R.Top);
    AddBounds(R.Left, R.Bottom);
    AddBounds(R.Right, R.Bottom);
    const TRect Device = FBounds;
    if (Had)
        FBounds = {std::min(Device.Left, Saved.Left), std::min(Device.Top, Saved.Top),
                   std::max(Device.Right, Saved.Right), std::max(Device.Bottom, Saved.Bottom)};
    return Device;
}

namespace {

// The logical box of a stroked figure: the points' extent grown by half the pen width.
TRect PenBox(std::int64_t L, std::int64_t T, std::int64_t R, std::int64_t B, const TCanvasPen& Pen)
{
    // Figures may be given from right to left or bottom to top; the edges must be in order before
    // the pen width is added outwards.
    if (L > R)
        std::swap(L, R);
    if (T > B)
        std::swap(T, B);
    // A pen of width 5 adds 2 on each side, so 10 to 20 becomes 8 to 22. The sums are made in 64
    // bits and clamped, as coordinates may lie at the int limits.
    const int Half = Pen.Style() == psClear ? 0 : Pen.Width() / 2;
    auto C = [](std::int64_t V) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(V, INT32_MIN, INT32_MAX)); };
    return {C(L - Half), C(T - Half), C(R + Half), C(B + Half)};
}

}  // namespace

void TCanvas::MoveTo(int X, int Y) { EmitPoint(EMR_MOVETOEX, X, Y); }

void TCanvas::LineTo(int X, int Y)
{
    RequirePen();
    // Must be read before the record is emitted, because playing EMR_LINETO moves the current
    // position to the new point.
    const TPoint From = PenPos();
    EmitPoint(EMR_LINETO, X, Y);
    AddLogicalBounds(PenBox(From.X, From.Y, X, Y, FPen));
}

void TCanvas::EmitBox(std::uint32_t Type, int X1, int Y1, int X2, int Y2, bool Corner, int CX, int CY)
{
    // The select records have to precede the figure in the recording, as a player draws with
    // whatever is selected at that moment.
    RequirePen();
    RequireBrush();
    TRecordBytes R(Type);
    R.Rect({X1, Y1, X2, Y2});
    if (Corner)
        R.I32(CX).I32(CY);
    Emit(std::move(R).Done());
    // The right and bottom edges lie outside the shape.
    AddLogicalBounds(PenBox(X1, Y1, std::int64_t(X2) - 1, std::int64_t(Y2) - 1, FPen));
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) { EmitBox(EMR_RECTANGLE, X1, Y1, X2, Y2, false, 0, 0); }

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2) { EmitBox(EMR_ELLIPSE, X1, Y1, X2, Y2, false, 0, 0); }

void TCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3)
{
    EmitBox(EMR_ROUNDRECT, X1, Y1, X2, Y2, true, X3, Y3);
}

void TCanvas::EmitPoly(std::uint32_t Type16, std::uint32_t Type32, const std::vector<TPoint>& Points)
{
    if (Points.size() < 2)
        return;
    // The record holds 28 bytes and up to 8 per point, and its size must fit in 32 bits.
    if (Points.size() > (0xFFFF0000u - 28) / 8)
        throw EMetafileError("Too many points for one metafile record.");
    std::int64_t L = Points[0].X, T = Points[0].Y, R = L, B = T;
    // If all coordinates fit in 16 bits the compact type is used at 4 bytes a point: 100 points
    // then take 428 bytes instead of 828. One point outside the range switches the whole record to
    // 32 bits.
    bool Small = true;
    for (const TPoint& P : Points) {
        L = std::min<std::int64_t>(L, P.X);
        R = std::max<std::int64_t>(R, P.X);
        T = std::min<std::int64_t>(T, P.Y);
        B = std::max<std::int64_t>(B, P.Y);
        Small = Small && P.X >= INT16_MIN && P.X <= INT16_MAX && P.Y >= INT16_MIN && P.Y <= INT16_MAX;
    }
    // The record's bounds are in device units, as the header's.
    const TRect Device = AddLogicalBounds(PenBox(L, T, R, B, FPen));
    TRecordBytes Rec(Small ? Type16 : Type32);
    Rec.Rect(Device).U32(static_cast<std::uint32_t>(Points.size()));
    for (const TPoint& P : Points) {
        if (Small)
            Rec.I16(static_cast<std::int16_t>(P.X)).I16(static_cast<std::int16_t>(P.Y));
        else
            Rec.I32(P.X).I32(P.Y);
    }
    Emit(std::move(Rec).Done());
}

void TCanvas::Polygon(const std::vector<TPoint>& Points)
{
    // Returns before the tools are brought up to date, so a figure with too few points writes no
    // records at all.
    if (Points.size() < 2)
        return;
    RequirePen();
    RequireBrush();
    EmitPoly(EMR_POLYGON16, EMR_POLYGON, Points);
}

void TCanvas::Polyline(const std::vector<TPoint>& Points)
{
    if (Points.size() < 2)
        return;
    RequirePen();
    EmitPoly(EMR_POLYLINE16, EMR_POLYLINE, Points);
}

void TCanvas::FillRect(const TRect& R)
{
    RequireBrush();
    // Computed in 64 bits because the difference of two ints may overflow. A positive width also
    // ensures that R.Right - 1 below cannot wrap.
    const std::int64_t W = std::int64_t(R.Right) - R.Left, H = std::int64_t(R.Bottom) - R.Top;
    if (W <= 0 || H <= 0 || W > INT32_MAX || H > INT32_MAX)
        return;
    const TRect Device = AddLogicalBounds({R.Left, R.Top, R.Right - 1, R.Bottom - 1});
    // A pattern fill without a source bitmap, as GDI records a brush fill.
    TRecordBytes Rec(EMR_BITBLT);
    Rec.Rect(Device).I32(R.Left).I32(R.Top).I32(static_cast<std::int32_t>(W)).I32(static_cast<std::int32_t>(H));
    Rec.U32(PATCOPY).I32(0).I32(0).XForm(TXForm()).I32(0);
    Rec.U32(0).U32(0).U32(0).U32(0).U32(0);  // iUsageSrc, offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc
    Emit(std::move(Rec).Done());
}

void TCanvas::TextOut(int X, int Y, const std::u16string& Text)
{
    RequireFont();
    // The brush is needed although no area is filled: RequireBrush also sets the background colour
    // and mode behind the text.
    RequireBrush();
    if (Text.size() > 0x3FFFFFF)
        throw EMetafileError("Text too long for one metafile record.");
    const auto N = static_cast<std::uint32_t>(Text.size());
    // Without font metrics here, the drawn box is estimated as half an em per character.
    const std::int64_t H = std::abs(static_cast<std::int64_t>(FFont.Height()));
    // A clear pen keeps PenBox from growing the box, as text has no outline.
    TCanvasPen NoPen;
    NoPen.SetStyle(psClear);
    // Ten characters at a height of -11 are taken as 10 * 11 / 2 = 55 units wide. Empty text
    // leaves the bounds alone and stores an empty rectangle in the record.
    const TRect Device =
        N ? AddLogicalBounds(PenBox(X, Y, X + std::int64_t(N) * H / 2, Y + H, NoPen)) : TRect{0, 0, -1, -1};
    // The characters start at byte 76: 8 for type and size, 16 for the bounds, 12 for the mode and
    // scales and 40 for the text fields. An odd number of characters is padded by Done.
    TRecordBytes Rec(EMR_EXTTEXTOUTW);
    Rec.Rect(Device).U32(GM_COMPATIBLE).F32(0).F32(0);
    // EMRTEXT: reference point, count, string offset, options, clip rectangle, spacing offset.
    Rec.I32(X).I32(Y).U32(N).U32(76).U32(0).Rect({0, 0, -1, -1}).U32(0);
    for (char16_t C : Text)
        Rec.I16(static_cast<std::int16_t>(C));
    Emit(std::move(Rec).Done());
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) { TextOut(X, Y, Utf8ToUtf16(Text)); }

// Measures without writing a record. The width is the sum of the widths of the UTF-16 units; the
// height comes from the font alone, so empty text has width 0 but a full height.
TPoint TCanvas::TextExtent(const std::u16string& Text)
{
    const TLogFontW LF = FFont.LogFont();
    // The measuring font is kept between calls and rebuilt only when the requested font differs,
    // so repeated measurements do not create a new one each time.
    if (!FMeasureFont || !(FMeasureLogFont == LF)) {
        FMeasureFont = std::make_unique<TFontHandle>(LF.Request());
        FMeasureLogFont = LF;
    }
    std::int64_t W = 0;
    for (char16_t C : Text)
        W += FMeasureFont->GetCharWidths(C, C).at(0);
    const std::int64_t Max = INT32_MAX;
    return {static_cast<std::int32_t>(std::clamp(W, -Max, Max)), FMeasureFont->GetTextMetrics().tmHeight};
}

int TCanvas::TextWidth(const std::string& Text) { return TextWidth(Utf8ToUtf16(Text)); }
int TCanvas::TextHeight(const std::string& Text) { return TextHeight(Utf8ToUtf16(Text)); }

int TCanvas::SaveDC()
{
    Emit(std::move(TRecordBytes(EMR_SAVEDC)).Done());
    return FDC.SaveLevel();
}

bool TCanvas::RestoreDC(int Level)
{
    const int Before = FDC.SaveLevel();
    EmitU32(EMR_RESTOREDC, static_cast<std::uint32_t>(Level));
    // A successful restore drops at least one save, so an unchanged depth means the level was
    // refused.
    return FDC.SaveLevel() != Before;
}

void TCanvas::SetTextColor(std::int32_t Color) { EmitU32(EMR_SETTEXTCOLOR, static_cast<std::uint32_t>(Color)); }
void TCanvas::SetBkColor(std::int32_t Color) { EmitU32(EMR_SETBKCOLOR, static_cast<std::uint32_t>(Color)); }
void TCanvas::SetBkMode(int Mode) { EmitU32(EMR_SETBKMODE, static_cast<std::uint32_t>(Mode)); }
void TCanvas::SetMapMode(int Mode) { EmitU32(EMR_SETMAPMODE, static_cast<std::uint32_t>(Mode)); }
void TCanvas::SetTextAlign(std::uint32_t Align) { EmitU32(EMR_SETTEXTALIGN, Align); }
void TCanvas::SetPolyFillMode(int Mode) { EmitU32(EMR_SETPOLYFILLMODE, static_cast<std::uint32_t>(Mode)); }
void TCanvas::SetWindowOrg(int X, int Y) { EmitPoint(EMR_SETWINDOWORGEX, X, Y); }
void TCanvas::SetWindowExt(int X, int Y) { EmitPoint(EMR_SETWINDOWEXTEX, X, Y); }
void TCanvas::SetViewportOrg(int X, int Y) { EmitPoint(EMR_SETVIEWPORTORGEX, X, Y); }
void TCanvas::SetViewportExt(int X, int Y) { EmitPoint(EMR_SETVIEWPORTEXTEX, X, Y); }
void TCanvas::SetWorldTransform(const TXForm& X) { Emit(std::move(TRecordBytes(EMR_SETWORLDTRANSFORM).XForm(X)).Done()); }

namespace {

// Records whose first field is an object index.
bool HasObjectIndex(std::uint32_t Type)
{
    switch (Type) {
    case EMR_SELECTOBJECT: case EMR_CREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_DELETEOBJECT:
    case EMR_SELECTPALETTE: case EMR_CREATEPALETTE: case EMR_SETPALETTEENTRIES: case EMR_RESIZEPALETTE:
    case EMR_EXTCREATEFONTINDIRECTW: case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT:
    case EMR_EXTCREATEPEN: case EMR_CREATECOLORSPACE: case EMR_SETCOLORSPACE: case EMR_DELETECOLORSPACE:
    case EMR_CREATECOLORSPACEW:
        return true;
    default: return false;
    }
}

// The types that fill a slot, a subset of those with an object index. CopyRecords gives these a
// new handle, while the rest must refer to one already mapped.
bool CreatesObject(std::uint32_t Type)
{
    switch (Type) {
    case EMR_CREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_CREATEPALETTE: case EMR_EXTCREATEFONTINDIRECTW:
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT: case EMR_EXTCREATEPEN:
    case EMR_CREATECOLORSPACE: case EMR_CREATECOLORSPACEW:
        return true;
    default: return false;
    }
}

}  // namespace

// The source's records are copied under a transform that fits its frame into R: their object
// indexes are moved to free slots of this recording, their transforms composed with the fit,
// and the whole wrapped in a save and restore of the state.
void TCanvas::StretchDraw(const TRect& R, const TMetafile& Source)
{
    try {
        CopyRecords(R, Source);
    } catch (const std::bad_alloc&) {
        throw EMetafileError("Not enough memory to copy the metafile.");
    }
}

// Checks the source, works out the fit, saves the state, copies the records with their indexes and
// transforms rewritten, then restores the state and deletes what the source left behind. An empty
// source or one without any extent draws nothing.
void TCanvas::CopyRecords(const TRect& R, const TMetafile& Source)
{
    const std::vector<std::uint8_t>& Data = Source.Data();
    if (Data.empty())
        return;
    const TEmfHeader H = ReadEmfHeader(Data.data(), Data.size());
    {
        // Check every record's fields first, so that damaged data leaves this recording as it was.
        TDeviceContext Scratch(FDC.Device());
        Scratch.SetHandleCount(H.Handles);
        TEmfReader Check(Data.data(), H.Bytes);
        TEmfRecord Rec;
        while (Check.Next(Rec))
            Scratch.PlayRecord(Rec);
    }
    // The source frame in the source's device pixels.
    // Micrometres where the header has them: whole millimetres would shift a metafile drawn at
    // its own size by a fraction of a percent.
    const double Px = H.MicrometersCx ? H.DeviceCx * 10.0 / H.MicrometersCx : double(H.DeviceCx) / (H.MillimetersCx * 100.0);
    const double Py = H.MicrometersCy ? H.DeviceCy * 10.0 / H.MicrometersCy : double(H.DeviceCy) / (H.MillimetersCy * 100.0);
    // Frame units are 0.01 mm. With 1920 pixels over 508000 micrometres Px is about 0.0378, so a
    // frame 2540 wide comes to 96 pixels.
    double Fx0 = H.Frame.Left * Px, Fy0 = H.Frame.Top * Py;
    double Fw = (double(H.Frame.Right) - H.Frame.Left) * Px, Fh = (double(H.Frame.Bottom) - H.Frame.Top) * Py;
    // Without a usable frame the bounds serve instead. They include their last pixel, hence the 1
    // added: 0 to 95 is 96 pixels wide.
    if (Fw <= 0 || Fh <= 0) {
        Fx0 = H.Bounds.Left;
        Fy0 = H.Bounds.Top;
        Fw = double(H.Bounds.Right) - H.Bounds.Left + 1;
        Fh = double(H.Bounds.Bottom) - H.Bounds.Top + 1;
    }
    if (Fw <= 0 || Fh <= 0)
        return;
    TXForm Fit;
    // A target 192 wide over a source of 96 gives a scale of 2. With R.Left at 10 and the frame
    // starting at 5, eDx is 10 - 5 * 2 = 0, and 5 maps to 10 as wanted.
    Fit.eM11 = static_cast<float>((double(R.Right) - R.Left) / Fw);
    Fit.eM22 = static_cast<float>((double(R.Bottom) - R.Top) / Fh);
    Fit.eDx = static_cast<float>(R.Left - Fx0 * Fit.eM11);
    Fit.eDy = static_cast<float>(R.Top - Fy0 * Fit.eM22);
    // The fit belongs after the source's window and viewport, in its device space. On a
    // recording without a mapping of its own it goes into the viewport: each mapping state
    // of the source is written as MM_ANISOTROPIC extents and origins carrying the fit.
    // Elsewhere it stays in the world transform, exact for sources that keep MM_TEXT.
    const TDeviceContext::TState& Own = FDC.State();
    // Decided and stored before anything is emitted, because Own refers to the live state, which
    // the records below change.
    const bool FitInViewport = Own.MapMode == MM_TEXT && Own.WindowOrg == TPoint{} && Own.ViewportOrg == TPoint{} &&
                               Own.WorldTransform == TXForm();
    const bool Identity = Fit == TXForm();
    const TXForm Outer = FitInViewport ? Own.WorldTransform : CombineXForm(Fit, Own.WorldTransform);
    // Plays the source by itself, without the fit, so its state shows the mapping the source
    // believes it has. EmitMapping works from that state.
    TDeviceContext SourceDC(FDC.Device());
    SourceDC.SetHandleCount(H.Handles);
    // Writes the source's present mapping anew as five records. The mode goes first, because
    // extents are ignored in the fixed modes.
    auto EmitMapping = [&] {
        const TDeviceContext::TState& S = SourceDC.State();
        // Extents grown by K keep the fitted scale's precision in whole numbers.
        const double Largest = std::max({std::abs(double(S.WindowExt.X)), std::abs(double(S.WindowExt.Y)), 1.0});
        // For extents of 1 by 1 K is 1000, so a scale of 1.25 is written as 1250 over 1000 instead
        // of being rounded to 1 over 1. Larger extents get a smaller K, so that the window extent
        // stays within 2 to the power 30 as long as K is above 1.
        const double K = std::clamp(std::floor(double(1 << 30) / Largest), 1.0, 1000.0);
        // A viewport extent of 0 would be refused and leave the previous one in force, so it is
        // written as 1.
        auto NonZero = [](std::int32_t V) { return V == 0 ? 1 : V; };
        EmitU32(EMR_SETMAPMODE, MM_ANISOTROPIC);
        EmitPoint(EMR_SETWINDOWEXTEX, ClampToInt(std::round(S.WindowExt.X * K)), ClampToInt(std::round(S.WindowExt.Y * K)));
        EmitPoint(EMR_SETVIEWPORTEXTEX, NonZero(ClampToInt(std::round(S.ViewportExt.X * K * Fit.eM11))),
                  NonZero(ClampToInt(std::round(S.ViewportExt.Y * K * Fit.eM22))));
        EmitPoint(EMR_SETWINDOWORGEX, S.WindowOrg.X, S.WindowOrg.Y);
        EmitPoint(EMR_SETVIEWPORTORGEX, ClampToInt(std::round(S.ViewportOrg.X * Fit.eM11 + Fit.eDx)),
                  ClampToInt(std::round(S.ViewportOrg.Y * Fit.eM22 + Fit.eDy)));
    };
    auto IsMapping = [](std::uint32_t Type) {
        return Type == EMR_SETMAPMODE || Type == EMR_SETWINDOWEXTEX || Type == EMR_SETWINDOWORGEX ||
               Type == EMR_SETVIEWPORTEXTEX || Type == EMR_SETVIEWPORTORGEX;
    };

    // The drawn area: the source bounds through the fit and this recording's mapping.
    auto Corner = [&](double X, double Y) { AddBounds(X * Fit.eM11 + Fit.eDx, Y * Fit.eM22 + Fit.eDy); };
    // Done before the save and the mapping records, since AddBounds maps through the current state
    // and the source's mapping must not be applied to its device bounds. Empty bounds add nothing.
    if (H.Bounds.Right >= H.Bounds.Left && H.Bounds.Bottom >= H.Bounds.Top) {
        Corner(H.Bounds.Left, H.Bounds.Top);
        Corner(H.Bounds.Right, H.Bounds.Top);
        Corner(H.Bounds.Left, H.Bounds.Bottom);
        Corner(H.Bounds.Right, H.Bounds.Bottom);
    }

    const int Level = SaveDC();
    if (Level == 0)
        return;
    // Writes the source's own transform followed by Outer, as an absolute transform, so it does
    // not matter what was in force before.
    auto SetTransform = [&](const TXForm& Inner) {
        Emit(std::move(TRecordBytes(EMR_SETWORLDTRANSFORM).XForm(CombineXForm(Inner, Outer))).Done());
    };
    SetTransform(TXForm());
    // With an identity fit, or with the fit held in the world transform, the source's mapping
    // records are copied as they are.
    const bool Convert = FitInViewport && !Identity;
    if (Convert)
        EmitMapping();
    std::vector<std::uint32_t> Map(H.Handles, 0);  // source index -> index here, 0: none
    // The source's world transform without Outer. InnerStack saves it alongside the copied save
    // records, so a copied restore can bring back the matching value.
    TXForm Inner;
    std::vector<TXForm> InnerStack;

    TEmfReader Reader(Data.data(), H.Bytes);
    TEmfRecord Rec;
    // Resets the origin even when an exception leaves the loop, so later records of this canvas
    // are not attributed to the source.
    struct TOriginScope {
        TEmfRecordOrigin& Current;
        ~TOriginScope() { Current = TEmfRecordOrigin(); }
    } Scope{FCurrentOrigin};
    while (Reader.Next(Rec)) {
        const std::uint32_t Type = Rec.Type();
        // Finish writes a header and an end record of its own; a second pair inside would end
        // playback early.
        if (Type == EMR_HEADER || Type == EMR_EOF)
            continue;
        // Records written for this one name it, or the record it was itself copied from.
        const TEmfRecord Origin = Source.AtOrigin(Rec);
        FCurrentOrigin = {Origin.Index(), Origin.Offset(), true};
        // Must come before EmitMapping, which reads the state this record has just changed.
        SourceDC.PlayRecord(Rec);
        if (Convert && IsMapping(Type)) {
            EmitMapping();
            continue;
        }
        std::vector<std::uint8_t> Copy(Rec.Data(), Rec.Data() + Rec.Size());
        // Region rectangles are device units of the source: fitted as its device space is.
        if (Convert && (Type == EMR_EXTSELECTCLIPRGN || Type == EMR_FILLRGN)) {
            // Both types carry region data: a 32-byte head with the rectangle count at 8 and the
            // bounding rectangle at 16, followed by the rectangles. Only the position of the byte
            // count and of the data differs.
            const std::size_t CountAt = Type == EMR_FILLRGN ? 24 : 8, DataAt = Type == EMR_FILLRGN ? 32 : 16;
            const std::uint32_t Bytes = Rec.Has(CountAt, 4) ? Rec.U32(CountAt) : 0;
            if (Bytes >= 32 && Rec.Has(DataAt, Bytes)) {
                const std::uint32_t N = Rec.U32(DataAt + 8);
                // If the claimed count does not fit the data, only the bounding rectangle is
                // fitted. With 64 bytes and a count of 2, exactly two rectangles follow the head,
                // so three are rewritten.
                const std::size_t Rects = N <= (Bytes - 32) / 16 ? N + 1 : 1;  // with rcBound
                for (std::size_t K = 0; K < Rects; ++K)
                    for (std::size_t C = 0; C < 4; ++C) {
                        const std::size_t At = DataAt + 16 + 16 * K + 4 * C;
                        const double V = static_cast<std::int32_t>(Get32(Copy.data() + At));
                        // Even positions are left and right, which take the horizontal fit; odd
                        // ones are top and bottom.
                        const double Fitted = C % 2 == 0 ? V * Fit.eM11 + Fit.eDx : V * Fit.eM22 + Fit.eDy;
                        const auto U = static_cast<std::uint32_t>(ClampToInt(std::round(Fitted)));
                        for (int B = 0; B < 4; ++B)
                            Copy[At + B] = static_cast<std::uint8_t>(U >> (8 * B));
                    }
            }
        }
        if (HasObjectIndex(Type)) {
            const std::uint32_t Index = Rec.U32(8);
            std::uint32_t Mine = Index;
            // Stock indexes mean the same in any metafile and pass unchanged. Other indexes are
            // translated through Map, and a record naming slot 0, a slot beyond the header's count
            // or an object not created is left out.
            if (!(Index & kStockObjectFlag) || CreatesObject(Type)) {
                if (Index == 0 || Index >= Map.size())
                    continue;
                // Creating over an occupied source slot keeps the handle already mapped, so the
                // old handle is not lost.
                if (CreatesObject(Type) && !Map[Index])
                    Map[Index] = AllocHandle();
                Mine = Map[Index];
                if (!Mine)
                    continue;
                if (Type == EMR_DELETEOBJECT || Type == EMR_DELETECOLORSPACE) {
                    // The slot is free from here on, yet the delete record with this index is
                    // emitted below before any other handle can be allocated.
                    FreeHandle(Mine);
                    Map[Index] = 0;
                }
            }
            for (int I = 0; I < 4; ++I)
                Copy[8 + I] = static_cast<std::uint8_t>(Mine >> (8 * I));
        } else if (Type == EMR_SETWORLDTRANSFORM) {
            Inner = ReadXForm(Rec, 8);
            SetTransform(Inner);
            continue;
        } else if (Type == EMR_MODIFYWORLDTRANSFORM) {
            // A modify record cannot be copied as it is, because it would act on the transform
            // that already includes Outer. The change is applied to Inner and the result written
            // as a set record.
            if (!ModifyXForm(Inner, ReadXForm(Rec, 8), Rec.U32(32)))
                continue;
            SetTransform(Inner);
            continue;
        } else if (Type == EMR_SAVEDC) {
            // At the depth limit the save is left out of both the recording and InnerStack, which
            // keeps the two in step.
            if (FDC.SaveLevel() >= kMaxSaveDepth)
                continue;
            InnerStack.push_back(Inner);
        } else if (Type == EMR_RESTOREDC) {
            // Levels of the source count from its own first save, which lies above ours.
            const std::int32_t N = Rec.I32(8);
            const std::int64_t Depth = static_cast<std::int64_t>(InnerStack.size());
            const std::int64_t Left = N < 0 ? Depth + N : std::int64_t(N) - 1;
            // Restores that match no save of the source are dropped; copied, they could undo the
            // save made around the whole drawing.
            if (N == 0 || Left < 0 || Left >= Depth)
                continue;
            Inner = InnerStack[static_cast<std::size_t>(Left)];
            InnerStack.resize(static_cast<std::size_t>(Left));
            // With our save at level 1 and two saves by the source, a restore of -1 leaves one
            // entry, so the level written is 1 + 1 + 1 = 3, the source's second save.
            const auto Absolute = static_cast<std::uint32_t>(Level + 1 + Left);
            for (int I = 0; I < 4; ++I)
                Copy[8 + I] = static_cast<std::uint8_t>(Absolute >> (8 * I));
        }
        Emit(std::move(Copy));
    }
    FCurrentOrigin = TEmfRecordOrigin();
    // Going back to our own level also discards saves the source left open.
    RestoreDC(Level);
    // Objects the source did not delete are removed after the restore, when the selection from
    // before the drawing is back and none of them is selected any more.
    for (std::uint32_t Mine : Map)
        if (Mine) {
            EmitU32(EMR_DELETEOBJECT, Mine);
            FreeHandle(Mine);
        }
}

void TCanvas::Draw(int X, int Y, const TMetafile& Source)
{
    // Uses the source's size in pixels of its own reference device, not a size in this canvas's
    // logical units.
    StretchDraw({X, Y, X + Source.Width(), Y + Source.Height()}, Source);
}

// Builds the complete metafile from what has been recorded so far and changes nothing in the
// canvas. A frame whose right edge is left of its left edge asks for one derived from the drawn
// bounds.
std::vector<std::uint8_t> TCanvas::Finish(const TRect& Frame) const
{
    const TReferenceDevice& D = FDC.Device();
    TRect F = Frame;
    if (F.Right < F.Left) {
        F = {0, 0, 0, 0};
        // Pixels to 0.01 mm; the right and bottom pixels are inside, bounds may be at the int limits.
        auto Mm = [](std::int64_t V, int PerInch) {
            return ClampToInt(std::round(static_cast<double>(V) * 2540.0 / PerInch));
        };
        // Bounds of 0 to 95 at 96 pixels per inch give a right edge of 96 * 2540 / 96 = 2540. With
        // nothing drawn the frame stays at zero.
        if (FHasBounds)
            F = {Mm(FBounds.Left, D.LogPixelsX), Mm(FBounds.Top, D.LogPixelsY),
                 Mm(std::int64_t(FBounds.Right) + 1, D.LogPixelsX), Mm(std::int64_t(FBounds.Bottom) + 1, D.LogPixelsY)};
    }
    const std::uint32_t EofSize = 20;
    // Cannot overflow 32 bits, because Emit stops well below that limit.
    const auto Bytes = static_cast<std::uint32_t>(kEmfHeaderSize + FRecords.size() + EofSize);
    TRecordBytes Head(EMR_HEADER);
    // Without drawing, the right and bottom edges are -1, which CopyRecords recognises as empty
    // bounds.
    Head.Rect(FHasBounds ? FBounds : TRect{0, 0, -1, -1}).Rect(F);
    // The count adds the header and the end record, which Emit never sees.
    Head.U32(kEmfSignature).U32(kEmfVersion).U32(Bytes).U32(FRecordCount + 2);
    Head.U32(static_cast<std::uint32_t>(FUsedHandles.size()));  // nHandles, then sReserved 0
    Head.U32(0).U32(0).U32(0);                                   // description, palette
    Head.I32(D.HorzRes).I32(D.VertRes).I32(D.DeviceCaps(HORZSIZE)).I32(D.DeviceCaps(VERTSIZE));
    Head.U32(0).U32(0).U32(0);  // pixel format, OpenGL
    // Micrometres at 25400 per inch: 1920 pixels at 96 per inch give 508000. CopyRecords prefers
    // this to the rounded millimetres.
    Head.I32(MulDiv(D.HorzRes, 25400, D.LogPixelsX)).I32(MulDiv(D.VertRes, 25400, D.LogPixelsY));
    std::vector<std::uint8_t> Out = std::move(Head).Done();
    Out.insert(Out.end(), FRecords.begin(), FRecords.end());
    const std::vector<std::uint8_t> Eof = std::move(TRecordBytes(EMR_EOF).U32(0).U32(16).U32(EofSize)).Done();
    Out.insert(Out.end(), Eof.begin(), Eof.end());
    return Out;
}

// The destructor still writes to Metafile, so it must outlive the canvas.
TMetafileCanvas::TMetafileCanvas(TMetafile& Metafile, const TReferenceDevice& Device)
    : TCanvas(Device), FMetafile(Metafile)
{
}

TMetafileCanvas::~TMetafileCanvas()
{
    try {
        Close();
    } catch (...) {
        // Destructors never throw; a failed close leaves the metafile as it was.
    }
}

// Size set on the metafile beforehand becomes the frame, starting at 0; otherwise the reversed
// rectangle makes Finish derive one from the bounds.
void TMetafileCanvas::Close()
{
    const bool Sized = FMetafile.MMWidth() > 0 && FMetafile.MMHeight() > 0;
    FMetafile.SetData(Finish(Sized ? TRect{0, 0, FMetafile.MMWidth(), FMetafile.MMHeight()} : TRect{0, 0, -1, -1}));
    std::vector<TEmfRecordOrigin> Origins = this->Origins();
    Origins.emplace_back();  // the end record
    // Has to follow SetData, which clears the origins.
    FMetafile.SetOrigins(std::move(Origins));
}

}  // namespace vlx
