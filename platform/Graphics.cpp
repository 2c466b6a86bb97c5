/*
 * Reads, writes and edits uncompressed and run-length DIB images held in memory as padded rows,
 * bottom row first. Loading from a stream, from separate header and bits, or from a packed block
 * ends in DecodeDIB, which parses the header, checks the sizes, fills a local bitmap and moves it
 * into the target as its last step, so damaged input leaves the target as it was. Colour access
 * goes through raw pixel values: a TColor becomes a palette index or packed channels on writing,
 * and the reverse on reading. The pixel format decides how the shared bit buffer and palette are
 * read, so the three must change together.
 */
#include "Graphics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "SysUtils.h"

namespace vlx {

// TColor keeps red in the low byte while the quad starts with blue, so the channels swap ends:
// 0x0000FF gives red 255, blue 0.
TRGBQuad ColorToRGBQuad(TColor Color)
{
    // Negative values carry no RGB channels here and turn into black. That includes the -1 that
    // Pixels returns for a point outside the image.
    if (Color < 0) Color = 0;
    const auto C = static_cast<std::uint32_t>(Color);
    return TRGBQuad{static_cast<std::uint8_t>(C >> 16), static_cast<std::uint8_t>(C >> 8),
                    static_cast<std::uint8_t>(C), 0};
}

TColor RGBQuadToColor(const TRGBQuad& Q)
{
    return static_cast<TColor>(Q.rgbRed | (Q.rgbGreen << 8) | (Q.rgbBlue << 16));
}

void TGraphic::LoadFromFile(const std::u16string& FileName)
{
    TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(F);
}

void TGraphic::SaveToFile(const std::u16string& FileName)
{
    TFileStream F(FileName, fmCreate);
    SaveToStream(F);
}

// ---------------------------------------------------------------------------------------------
// Pixel storage

namespace {

[[noreturn]] void Damaged(const std::string& Why)
{
    throw EInvalidGraphic("Bitmap image is not valid: " + Why + ".");
}

// The product is taken in 64 bits, so two 32-bit sizes cannot overflow it. Zero sizes pass and
// give an empty image. Callers run this before they compute a stride or allocate.
void CheckPixelCount(std::int64_t W, std::int64_t H)
{
    if (W < 0 || H < 0) Damaged("negative size");
    if (W * H > MaxImagePixels)
        throw EInvalidGraphic("Image is too large: " + std::to_string(W) + " x " + std::to_string(H) +
                              " pixels.");
}

// Builds the colours for an indexed bitmap that has none of its own: black and white, 16 fixed
// colours, or 256 entries for 8 bits.
std::vector<TRGBQuad> StandardPalette(TPixelFormat Format)
{
    std::vector<TRGBQuad> P;
    auto Add = [&P](int R, int G, int B) {
        P.push_back(TRGBQuad{static_cast<std::uint8_t>(B), static_cast<std::uint8_t>(G),
                             static_cast<std::uint8_t>(R), 0});
    };
    if (Format == pf1bit) {
        Add(0, 0, 0);
        Add(255, 255, 255);
    } else if (Format == pf4bit) {
        static constexpr std::array<std::uint32_t, 16> Vga = {
            0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
            0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        for (auto C : Vga) Add(static_cast<int>(C >> 16), static_cast<int>((C >> 8) & 0xFF),
                               static_cast<int>(C & 0xFF));
    } else {
        // The 6 x 6 x 6 cube fills entries 0 to 215, with blue changing fastest: levels R, G, B
        // land at 36R + 6G + B, so pure red (5, 0, 0) is entry 180.
        for (int R = 0; R < 6; ++R)
            for (int G = 0; G < 6; ++G)
                for (int B = 0; B < 6; ++B) Add(R * 51, G * 51, B * 51);
        // Forty greys bring the 216 cube colours to 256. They run from 6 (255 / 41) to 248 (10200
        // / 41), so black and white stay with the cube.
        for (int I = 1; I <= 40; ++I) Add(I * 255 / 41, I * 255 / 41, I * 255 / 41);
    }
    return P;
}

// Linear search by squared RGB distance. The strict comparison keeps the lowest index among
// equals, and an empty palette gives 0. The largest distance, 3 * 255 * 255 = 195075, fits an int.
std::uint32_t NearestIndex(const std::vector<TRGBQuad>& Palette, TColor Color)
{
    const TRGBQuad Q = ColorToRGBQuad(Color);
    std::uint32_t Best = 0;
    int BestDist = std::numeric_limits<int>::max();
    for (std::size_t I = 0; I < Palette.size(); ++I) {
        const int DR = Palette[I].rgbRed - Q.rgbRed;
        const int DG = Palette[I].rgbGreen - Q.rgbGreen;
        const int DB = Palette[I].rgbBlue - Q.rgbBlue;
        const int D = DR * DR + DG * DG + DB * DB;
        if (D < BestDist) {
            BestDist = D;
            Best = static_cast<std::uint32_t>(I);
            if (D == 0) break;
        }
    }
    return Best;
}

// Copies the top bits into the freed low bits so that the full range is reached: 31 becomes 248 |
// 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift would stop at 248.
std::uint8_t Expand5(std::uint32_t V) { return static_cast<std::uint8_t>((V << 3) | (V >> 2)); }
std::uint8_t Expand6(std::uint32_t V) { return static_cast<std::uint8_t>((V << 2) | (V >> 4)); }

}  // namespace

int TBitmap::BitsPerPixel(TPixelFormat Format)
{
    // Indexed by the enum value, so the order must follow TPixelFormat. The two 16s are pf15bit
    // and pf16bit, which differ only in how the channels are packed.
    static constexpr std::array<int, 7> Bits = {1, 4, 8, 16, 16, 24, 32};
    return Bits[CheckEnum(Format, pf32bit, "PixelFormat")];
}

// Rounds a row up to whole 32-bit units, the row padding of a DIB. Three pixels at 24 bits are 72
// bits, (72 + 31) / 32 = 3 units, hence 12 bytes. Raw loading and saving copy rows unchanged
// because of this.
std::size_t TBitmap::RowStride(int AWidth, TPixelFormat Format)
{
    const auto BitsPerRow = static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(BitsPerPixel(Format));
    return (BitsPerRow + 31) / 32 * 4;
}

// Keeps the picture anchored at the top left. Rows are stored bottom up, so a change of height
// moves each kept row to a new offset and a plain vector resize would shift the image. Added rows,
// and bytes beyond the old stride, start as zero.
void TBitmap::SetSize(int AWidth, int AHeight)
{
    if (AWidth == FWidth && AHeight == FHeight) return;
    CheckPixelCount(AWidth, AHeight);
    const std::size_t NewStride = RowStride(AWidth, FPixelFormat);
    std::vector<std::uint8_t> NewBits(NewStride * static_cast<std::size_t>(AHeight), 0);
    const std::size_t OldStride = BytesPerScanLine();
    const int Rows = std::min(FHeight, AHeight);
    const std::size_t Bytes = std::min(OldStride, NewStride);
    for (int R = 0; R < Rows; ++R)  // row R from the top in both
        std::memcpy(NewBits.data() + static_cast<std::size_t>(AHeight - 1 - R) * NewStride,
                    FBits.data() + static_cast<std::size_t>(FHeight - 1 - R) * OldStride, Bytes);
    FBits = std::move(NewBits);
    FWidth = AWidth;
    FHeight = AHeight;
    // A palette that is already set survives resizing; the standard one only fills a gap.
    if (IsIndexed(FPixelFormat) && FPalette.empty()) FPalette = StandardPalette(FPixelFormat);
}

std::uint8_t* TBitmap::ScanLine(int Row)
{
    return const_cast<std::uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(Row));
}

const std::uint8_t* TBitmap::ScanLine(int Row) const
{
    // Only the row is checked. Callers that index into the returned row must keep X inside the
    // width themselves.
    if (Row < 0 || Row >= FHeight) throw std::out_of_range("Scan line index out of range.");
    // Row 0 is the top of the image but lies last in memory: with height 3 it starts at 2 strides
    // and row 2 starts at 0.
    return FBits.data() + static_cast<std::size_t>(FHeight - 1 - Row) * BytesPerScanLine();
}

// Ignored for formats without a palette, so the pixel format has to be set first. Extra entries
// are cut at the format's capacity, 16 for pf4bit. A shorter palette is kept as it is, and pixels
// may then hold indices beyond it.
void TBitmap::SetPalette(std::vector<TRGBQuad> Value)
{
    if (!IsIndexed(FPixelFormat)) return;
    Value.resize(std::min(Value.size(), std::size_t{1} << BitsPerPixel(FPixelFormat)));
    FPalette = std::move(Value);
}

// Returns the stored bits without colour conversion: an index, a packed 16-bit value, or blue in
// the low byte for 24 and 32 bits. X must be in range; only Y is checked, by ScanLine.
std::uint32_t TBitmap::PixelValue(int X, int Y) const
{
    const std::uint8_t* L = ScanLine(Y);
    switch (FPixelFormat) {
    // The leftmost pixel is the highest bit of its byte: X = 10 reads byte 1, bit 7 - 2 = 5.
    case pf1bit: return (L[X >> 3] >> (7 - (X & 7))) & 1u;
    // An even X sits in the high nibble, an odd X in the low one.
    case pf4bit: return (L[X >> 1] >> ((X & 1) ? 0 : 4)) & 0x0Fu;
    case pf8bit: return L[X];
    case pf15bit:
    case pf16bit: return static_cast<std::uint32_t>(L[2 * X] | (L[2 * X + 1] << 8));
    case pf24bit: return static_cast<std::uint32_t>(L[3 * X] | (L[3 * X + 1] << 8) | (L[3 * X + 2] << 16));
    case pf32bit:
        return static_cast<std::uint32_t>(L[4 * X]) | (static_cast<std::uint32_t>(L[4 * X + 1]) << 8) |
               (static_cast<std::uint32_t>(L[4 * X + 2]) << 16) | (static_cast<std::uint32_t>(L[4 * X + 3]) << 24);
    }
    return 0;
}

// Counterpart of PixelValue with the same layout and the same precondition on X. Bits of V beyond
// the pixel size are dropped, and neighbours sharing a byte are preserved by masking.
void TBitmap::SetPixelValue(int X, int Y, std::uint32_t V)
{
    std::uint8_t* L = ScanLine(Y);
    switch (FPixelFormat) {
    case pf1bit: {
        const auto Mask = static_cast<std::uint8_t>(0x80 >> (X & 7));
        L[X >> 3] = static_cast<std::uint8_t>((V & 1) ? (L[X >> 3] | Mask) : (L[X >> 3] & ~Mask));
        break;
    }
    case pf4bit: {
        const int Shift = (X & 1) ? 0 : 4;
        L[X >> 1] = static_cast<std::uint8_t>((L[X >> 1] & ~(0x0F << Shift)) | ((V & 0x0F) << Shift));
        break;
    }
    case pf8bit: L[X] = static_cast<std::uint8_t>(V); break;
    case pf15bit:
    case pf16bit:
        L[2 * X] = static_cast<std::uint8_t>(V);
        L[2 * X + 1] = static_cast<std::uint8_t>(V >> 8);
        break;
    case pf24bit:
        for (int I = 0; I < 3; ++I) L[3 * X + I] = static_cast<std::uint8_t>(V >> (8 * I));
        break;
    case pf32bit:
        for (int I = 0; I < 4; ++I) L[4 * X + I] = static_cast<std::uint8_t>(V >> (8 * I));
        break;
    }
}

TColor TBitmap::Pixels(int X, int Y) const
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return -1;
    const std::uint32_t V = PixelValue(X, Y);
    TRGBQuad Q;
    switch (FPixelFormat) {
    case pf1bit:
    case pf4bit:
    case pf8bit:
        // The test is needed because a palette may be shorter than the format allows; an index
        // beyond it leaves Q as it was declared.
        if (V < FPalette.size()) Q = FPalette[V];
        break;
    case pf15bit: Q = {Expand5(V & 31), Expand5((V >> 5) & 31), Expand5((V >> 10) & 31), 0}; break;
    case pf16bit: Q = {Expand5(V & 31), Expand6((V >> 5) & 63), Expand5((V >> 11) & 31), 0}; break;
    case pf24bit:
    case pf32bit:
        Q = {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V >> 16), 0};
        break;
    }
    return RGBQuadToColor(Q);
}

// Points outside the image are ignored. In indexed formats the colour is replaced by the nearest
// palette entry and the palette itself never changes, so reading back may give another colour.
void TBitmap::SetPixels(int X, int Y, TColor Color)
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
    const TRGBQuad Q = ColorToRGBQuad(Color);
    std::uint32_t V = 0;
    switch (FPixelFormat) {
    case pf1bit:
    case pf4bit:
    case pf8bit: V = NearestIndex(FPalette, Color); break;
    // Low channel bits are cut, not rounded: red 255, green 128, blue 0 gives 31 << 10 | 16 << 5 =
    // 0x7E00. Pixels widens them again, so 100 is stored as 12 and reads back as 99.
    case pf15bit: V = static_cast<std::uint32_t>(((Q.rgbRed >> 3) << 10) | ((Q.rgbGreen >> 3) << 5) | (Q.rgbBlue >> 3)); break;
    case pf16bit: V = static_cast<std::uint32_t>(((Q.rgbRed >> 3) << 11) | ((Q.rgbGreen >> 2) << 5) | (Q.rgbBlue >> 3)); break;
    case pf24bit:
    // The fourth byte of a pf32bit pixel is written as zero, so setting a colour discards an alpha
    // value stored there.
    case pf32bit: V = static_cast<std::uint32_t>(Q.rgbBlue | (Q.rgbGreen << 8) | (Q.rgbRed << 16)); break;
    }
    SetPixelValue(X, Y, V);
}

// Converts pixel by pixel into a second bitmap while this one still answers reads in its old
// format. The members are replaced only after the loop, since PixelValue and Pixels depend on
// format, palette and bits matching.
void TBitmap::SetPixelFormat(TPixelFormat Value)
{
    if (CheckEnum(Value, pf32bit, "PixelFormat") == FPixelFormat) return;
    TBitmap New;
    New.FPixelFormat = Value;
    New.FWidth = FWidth;
    New.FHeight = FHeight;
    New.FBits.assign(RowStride(FWidth, Value) * static_cast<std::size_t>(FHeight), 0);
    const std::size_t MaxEntries = std::size_t{1} << BitsPerPixel(Value);
    // Between indexed formats the palette and indices carry over when the palette fits the new
    // depth, as with 16 colours going from 8 to 4 bits. This keeps duplicate entries distinct and
    // the colours exact; otherwise pixels are matched to the standard palette.
    const bool KeepIndices = IsIndexed(Value) && IsIndexed(FPixelFormat) && FPalette.size() <= MaxEntries;
    if (IsIndexed(Value)) New.FPalette = KeepIndices ? FPalette : StandardPalette(Value);
    // Pixels inside the image give no negative colour, so -1 matches nothing and the first pixel
    // needing a lookup gets one.
    TColor Last = -1;  // neighbouring pixels mostly share a colour: look the palette up once
    std::uint32_t LastIndex = 0;
    for (int Y = 0; Y < FHeight; ++Y)
        for (int X = 0; X < FWidth; ++X) {
            // An 8-bit pixel can hold an index beyond its short palette. Such an index may not fit
            // the new depth, and then the pixel goes through the colour match instead.
            if (KeepIndices && PixelValue(X, Y) < MaxEntries) {
                New.SetPixelValue(X, Y, PixelValue(X, Y));
            } else if (IsIndexed(Value)) {
                const TColor C = Pixels(X, Y);
                if (C != Last) {
                    Last = C;
                    LastIndex = NearestIndex(New.FPalette, C);
                }
                New.SetPixelValue(X, Y, LastIndex);
            } else {
                New.SetPixels(X, Y, Pixels(X, Y));
            }
        }
    FPixelFormat = Value;
    FPalette = std::move(New.FPalette);
    FBits = std::move(New.FBits);
}

void TBitmap::Assign(const TGraphic& Source)
{
    const TBitmap* B = dynamic_cast<const TBitmap*>(&Source);
    // A JPEG image contributes the bitmap it exposes. Palette and bits are copied, so the two
    // objects share no pixels afterwards.
    if (const auto* J = dynamic_cast<const TJPEGImage*>(&Source)) B = &J->Bitmap();
    if (B == nullptr) throw EInvalidGraphic("Cannot assign this graphic to a bitmap.");
    if (B == this) return;
    FWidth = B->FWidth;
    FHeight = B->FHeight;
    FPixelFormat = B->FPixelFormat;
    FPalette = B->FPalette;
    FBits = B->FBits;
}

// ---------------------------------------------------------------------------------------------
// DIB reading

namespace {

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

// Assembling from bytes keeps the little-endian file order on any host and needs no alignment of
// P.
std::uint32_t Get16(const std::uint8_t* P) { return static_cast<std::uint32_t>(P[0] | (P[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* P)
{
    return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
           (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}
void Put16(std::string& S, std::uint32_t V)
{
    S.push_back(static_cast<char>(V));
    S.push_back(static_cast<char>(V >> 8));
}
void Put32(std::string& S, std::uint32_t V)
{
    Put16(S, V);
    Put16(S, V >> 16);
}

struct DIBHeader {
    std::int64_t Width = 0;
    std::int64_t Height = 0;  // positive; TopDown tells the row order
    bool TopDown = false;
    int BitCount = 0;
    std::uint32_t Compression = BI_RGB;
    std::array<std::uint32_t, 4> Masks{};  // red, green, blue, alpha
    bool HasMasks = false;
    std::size_t PaletteOffset = 0;
    std::size_t PaletteCount = 0;  // entries stored
    std::size_t EntrySize = 4;
    std::size_t End = 0;  // where the bits of a packed DIB begin
};

// Checks a header and locates what follows it. A short colour table is tolerated here:
// PaletteCount is what is really present, while End shows the shortage.
DIBHeader ParseDIBHeader(const std::uint8_t* Info, std::size_t InfoSize)
{
    DIBHeader H;
    if (InfoSize < 4) Damaged("the header is truncated");
    const std::uint32_t HeaderSize = Get32(Info);
    if (HeaderSize != 12 && HeaderSize != 40 && HeaderSize != 52 && HeaderSize != 56 && HeaderSize != 108 &&
        HeaderSize != 124)
        Damaged("unknown header size " + std::to_string(HeaderSize));
    if (InfoSize < HeaderSize) Damaged("the header is truncated");
    std::uint32_t ColorsUsed = 0;
    // The 12-byte core header has unsigned 16-bit sizes, three-byte colour entries and no
    // compression field, so Compression stays BI_RGB.
    if (HeaderSize == 12) {
        H.Width = Get16(Info + 4);
        H.Height = Get16(Info + 6);
        H.BitCount = static_cast<int>(Get16(Info + 10));
        H.EntrySize = 3;
        if (H.BitCount != 1 && H.BitCount != 4 && H.BitCount != 8 && H.BitCount != 24)
            Damaged("unsupported bit count " + std::to_string(H.BitCount));
    } else {
        H.Width = static_cast<std::int32_t>(Get32(Info + 4));
        H.Height = static_cast<std::int32_t>(Get32(Info + 8));
        H.BitCount = static_cast<int>(Get16(Info + 14));
        H.Compression = Get32(Info + 16);
        ColorsUsed = Get32(Info + 32);
        if (H.Height < 0) {
            H.TopDown = true;
            // Height is 64 bits wide, so even the lowest 32-bit value can be negated.
            H.Height = -H.Height;
        }
    }
    if (H.Width < 0) Damaged("negative width");
    switch (H.BitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Damaged("unsupported bit count " + std::to_string(H.BitCount));
    }
    switch (H.Compression) {
    case BI_RGB: break;
    case BI_RLE8: if (H.BitCount != 8) Damaged("RLE8 needs 8 bits per pixel"); break;
    case BI_RLE4: if (H.BitCount != 4) Damaged("RLE4 needs 4 bits per pixel"); break;
    case BI_BITFIELDS: if (H.BitCount != 16 && H.BitCount != 32) Damaged("bit fields need 16 or 32 bits per pixel"); break;
    default: Damaged("unsupported compression " + std::to_string(H.Compression));
    }
    if (H.TopDown && (H.Compression == BI_RLE4 || H.Compression == BI_RLE8)) Damaged("top-down rows with RLE");
    CheckPixelCount(H.Width, H.Height);

    std::size_t Offset = HeaderSize;
    if (H.Compression == BI_BITFIELDS) {
        H.HasMasks = true;
        // With a 40-byte header the three masks follow it and push the colour table to offset 52.
        // Longer headers hold them at the same offset 40 inside themselves, so one read serves
        // both; alpha exists only from 56 bytes on.
        if (HeaderSize == 40) {
            if (InfoSize < 52) Damaged("the colour masks are truncated");
            Offset = 52;
        }
        for (int I = 0; I < 3; ++I) H.Masks[static_cast<std::size_t>(I)] = Get32(Info + 40 + 4 * I);
        if (HeaderSize >= 56) H.Masks[3] = Get32(Info + 52);
    }
    std::size_t Count = ColorsUsed;
    // Zero means a full table for indexed depths. For deeper pixels a nonzero count is still kept,
    // because the table occupies space before the bits of a packed DIB.
    if (H.BitCount <= 8 && Count == 0) Count = std::size_t{1} << H.BitCount;
    H.PaletteOffset = Offset;
    const std::size_t Available = (InfoSize - Offset) / H.EntrySize;
    H.PaletteCount = std::min(Count, Available);
    // Capping at one entry more than fits keeps a huge count from overflowing and still puts End
    // past InfoSize. With 100 bytes, a 40-byte header and 256 four-byte entries, 15 fit and End is
    // 40 + 16 * 4 = 104.
    H.End = Offset + std::min(Count, Available + 1) * H.EntrySize;  // past InfoSize when the table is short
    return H;
}

// One colour channel of a masked pixel: where its bits lie and how to bring them to 0..255.
struct MaskField {
    std::uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;
    std::uint8_t Scale(std::uint32_t V) const
    {
        if (Bits == 0) return 0;
        const std::uint32_t C = (V & Mask) >> Shift;
        // Wide channels keep their top eight bits. Narrow ones are scaled with rounding: 16 in
        // five bits gives (16 * 255 + 15) / 31 = 132.
        if (Bits >= 8) return static_cast<std::uint8_t>(C >> (Bits - 8));
        const std::uint32_t Max = (1u << Bits) - 1;
        return static_cast<std::uint8_t>((C * 255 + Max / 2) / Max);
    }
};

MaskField MakeField(std::uint32_t Mask)
{
    MaskField F;
    F.Mask = Mask;
    // An absent channel keeps Bits at 0 and scales to 0. It must leave here, as the zero count
    // would be 32 and shifting by 32 is undefined; the test of Bits below guards the same case for
    // a full mask.
    if (Mask == 0) return F;
    F.Shift = std::countr_zero(Mask);
    // 0x03E0 gives shift 5 and 5 bits. A bit left above the run, as in 0x0505, means the mask has
    // a gap.
    F.Bits = std::countr_one(Mask >> F.Shift);
    if (F.Bits < 32 && ((Mask >> F.Shift) >> F.Bits)) Damaged("a colour mask is not contiguous");
    return F;
}

// Expands run-length data into B, which must already have its size and format. Pixels the data
// skips keep the zero index that SetSize gave them, and data that stops without an end marker
// between commands is accepted.
void DecodeRLE(const DIBHeader& H, const std::uint8_t* Bits, std::size_t Size, TBitmap& B)
{
    const bool Four = H.Compression == BI_RLE4;
    const std::int64_t W = H.Width, Hgt = H.Height;
    std::int64_t X = 0, Y = 0;  // Y counts from the bottom
    std::size_t P = 0;
    // X advances even when the pixel falls outside, so overlong runs are clipped at the right edge
    // and never wrap; only an end of line or a delta changes Y.
    auto Put = [&](std::uint32_t V) {
        if (X < W && Y < Hgt) B.SetPixelValue(static_cast<int>(X), static_cast<int>(Hgt - 1 - Y), V);
        ++X;
    };
    auto Need = [&](std::size_t N) {
        if (Size - P < N) Damaged("the RLE data is truncated");
    };
    while (P + 1 < Size && Y < Hgt) {
        const std::uint32_t Count = Bits[P], Value = Bits[P + 1];
        P += 2;
        if (Count > 0) {
            // A 4-bit run alternates the two nibbles, high first: count 3 with value 0x1A writes
            // 1, 10, 1.
            for (std::uint32_t I = 0; I < Count && X < W; ++I)
                Put(Four ? ((I & 1) ? (Value & 0x0F) : (Value >> 4)) : Value);
            continue;
        }
        if (Value == 0) {  // end of line
            X = 0;
            ++Y;
        } else if (Value == 1) {  // end of bitmap
            return;
        } else if (Value == 2) {  // delta
            Need(2);
            X += Bits[P];
            Y += Bits[P + 1];
            P += 2;
        } else {  // absolute run of Value pixels, padded to a 16-bit boundary
            const std::size_t Bytes = Four ? (Value + 1) / 2 : Value;
            Need(Bytes);
            for (std::uint32_t I = 0; I < Value; ++I)
                Put(Four ? ((I & 1) ? (Bits[P + I / 2] & 0x0F) : (Bits[P + I / 2] >> 4)) : Bits[P + I]);
            // Five 4-bit pixels take 3 bytes and advance P by 4. If the last pad byte is absent, P
            // ends one past Size; the loop condition then stops before Need could subtract the
            // wrong way round.
            P += (Bytes + 1) & ~std::size_t{1};
        }
    }
}

}  // namespace

// Moves a decoded bitmap into place without copying its pixels.
struct BitmapAccess {
    // From keeps its size but loses its pixels, so it must not be used as an image afterwards.
    static void Take(TBitmap& To, TBitmap& From)
    {
        To.FWidth = From.FWidth;
        To.FHeight = From.FHeight;
        To.FPixelFormat = From.FPixelFormat;
        To.FPalette = std::move(From.FPalette);
        To.FBits = std::move(From.FBits);
    }
};

namespace {

// Reads stored row R (0 first, Stride bytes) of uncompressed pixel data into Dst.
using StoredRowReader = std::function<void(std::size_t R, std::uint8_t* Dst, std::size_t Stride)>;

// Decodes a DIB whose header and colour table are in Info. Uncompressed pixels come from Read,
// which can supply BitsSize bytes; RLE data is in Rle (RleSize bytes).
void DecodeDIB(const std::uint8_t* Info, std::size_t InfoSize, std::size_t BitsSize, const StoredRowReader& Read,
               const std::uint8_t* Rle, std::size_t RleSize, TBitmap& Bitmap)
{
    const DIBHeader H = ParseDIBHeader(Info, InfoSize);
    TBitmap B;
    TPixelFormat Format = pf24bit;
    bool Raw = true;  // stored bits copy one to one into our rows
    std::array<MaskField, 4> Fields;
    switch (H.BitCount) {
    case 1: Format = pf1bit; break;
    case 4: Format = pf4bit; break;
    case 8: Format = pf8bit; break;
    case 24: Format = pf24bit; break;
    case 16:
        // Without masks 16-bit pixels are 5-5-5. Masks for 5-6-5 select pf16bit, and any other
        // layout is widened to 24 bits because no pixel format here can hold it.
        Format = pf15bit;
        if (H.HasMasks) {
            if (H.Masks[0] == 0xF800 && H.Masks[1] == 0x07E0 && H.Masks[2] == 0x001F)
                Format = pf16bit;
            else if (!(H.Masks[0] == 0x7C00 && H.Masks[1] == 0x03E0 && H.Masks[2] == 0x001F)) {
                Format = pf24bit;
                Raw = false;
            }
        }
        break;
    case 32:
        Format = pf32bit;
        // An alpha mask of zero still counts as raw, so the fourth byte is then copied as stored.
        Raw = !H.HasMasks || (H.Masks[0] == 0xFF0000 && H.Masks[1] == 0xFF00 && H.Masks[2] == 0xFF &&
                              (H.Masks[3] == 0 || H.Masks[3] == 0xFF000000u));
        break;
    }
    if (!Raw)
        for (std::size_t I = 0; I < 4; ++I) Fields[I] = MakeField(H.Masks[I]);

    const bool RleData = H.Compression == BI_RLE4 || H.Compression == BI_RLE8;
    // This is the stride of the stored rows. For 16-bit pixels widened to pf24bit the bitmap's own
    // stride is larger, so the format of the source is used.
    const std::size_t Stride = TBitmap::RowStride(static_cast<int>(H.Width), H.BitCount == 16 ? pf15bit : Format);
    const auto Rows = static_cast<std::size_t>(H.Height);
    // Uncompressed bits must all be there before the image is allocated.
    if (!RleData && H.Width > 0 && H.Height > 0 && BitsSize / Stride < Rows) Damaged("the pixel data is truncated");
    // The format goes first, while B is empty, so nothing is converted and SetSize allocates once.
    // The file's palette comes last, to replace the standard one.
    B.SetPixelFormat(Format);
    B.SetSize(static_cast<int>(H.Width), static_cast<int>(H.Height));
    if (TBitmap::IsIndexed(Format)) {
        std::vector<TRGBQuad> Pal(H.PaletteCount);
        for (std::size_t I = 0; I < Pal.size(); ++I) {
            const std::uint8_t* E = Info + H.PaletteOffset + I * H.EntrySize;
            Pal[I] = TRGBQuad{E[0], E[1], E[2], 0};
        }
        B.SetPalette(std::move(Pal));
    }

    if (RleData) {
        DecodeRLE(H, Rle, RleSize, B);
    } else if (H.Width > 0 && H.Height > 0) {
        std::vector<std::uint8_t> Stored(Raw ? 0 : Stride);
        // R must run upwards in stored order because the stream reader ignores it and just takes
        // the next bytes. Only the destination row is flipped: in a bottom-up image of 3 rows, R =
        // 0 fills row 2.
        for (std::size_t R = 0; R < Rows; ++R) {
            const int Row = static_cast<int>(H.TopDown ? R : Rows - 1 - R);
            std::uint8_t* Dst = B.ScanLine(Row);
            if (Raw) {  // our rows have the stored stride
                Read(R, Dst, Stride);
                continue;
            }
            Read(R, Stored.data(), Stride);
            const std::uint8_t* Src = Stored.data();
            for (int X = 0; X < B.Width(); ++X) {
                const std::uint32_t V = H.BitCount == 16 ? Get16(Src + 2 * X) : Get32(Src + 4 * X);
                // Channels are packed as 0xRRGGBB, which SetPixelValue stores blue first. Masks
                // come in red, green, blue order, hence field 0 in the highest place.
                std::uint32_t Out = Fields[2].Scale(V) | (Fields[1].Scale(V) << 8) | (Fields[0].Scale(V) << 16);
                if (Format == pf32bit) Out |= static_cast<std::uint32_t>(Fields[3].Scale(V)) << 24;
                B.SetPixelValue(X, Row, Out);
            }
        }
    }
    BitmapAccess::Take(Bitmap, B);
}

}  // namespace

void LoadDIB(const std::uint8_t* Info, std::size_t InfoSize, const std::uint8_t* Bits, std::size_t BitsSize,
             TBitmap& Bitmap)
{
    // Null Bits counts as zero bytes, so a non-empty uncompressed image is rejected before the
    // reader touches the pointer.
    DecodeDIB(Info, InfoSize, Bits ? BitsSize : 0,
              [Bits](std::size_t R, std::uint8_t* Dst, std::size_t Stride) { std::memcpy(Dst, Bits + R * Stride, Stride); },
              Bits, Bits ? BitsSize : 0, Bitmap);
}

void LoadPackedDIB(const std::uint8_t* Data, std::size_t Size, TBitmap& Bitmap)
{
    const DIBHeader H = ParseDIBHeader(Data, Size);
    // DecodeDIB would accept a short colour table, but here the bits start at End, so it must lie
    // inside the block before it is subtracted from Size.
    if (H.End > Size) Damaged("the colour table is truncated");
    LoadDIB(Data, H.End, Data + H.End, Size - H.End, Bitmap);
}

// Loads from the current stream position, and offsets in the file header count from there. The 18
// bytes read first are the 14-byte file header and the size field of the DIB header.
void TBitmap::LoadFromStream(TStream& Stream)
{
    const std::int64_t Left = Stream.Size() - Stream.Position();
    if (Left < 14 + 12) Damaged("the file is too short");
    std::uint8_t File[18];
    Stream.ReadBuffer(File, sizeof File);
    if (File[0] != 'B' || File[1] != 'M') Damaged("the file does not begin with BM");
    const std::uint32_t OffBits = Get32(File + 10);
    const std::uint32_t HeaderSize = Get32(File + 14);
    // The header must fit before the pixels. Limiting its claimed size to 124, the largest known,
    // lets ParseDIBHeader judge odd values.
    if (OffBits > Left || OffBits < 14 || OffBits - 14 < std::min<std::uint32_t>(HeaderSize, 124))
        Damaged("the offset of the pixel data is wrong");
    // Header and colour table first; uncompressed rows are then read straight into the bitmap,
    // so the file's pixels are never held twice.
    std::vector<std::uint8_t> Info(OffBits - 14);
    // These four bytes are already consumed and go back to the front of Info. After the next read
    // the stream stands exactly at OffBits, where the row reader starts.
    std::memcpy(Info.data(), File + 14, std::min<std::size_t>(4, Info.size()));
    if (Info.size() > 4) Stream.ReadBuffer(Info.data() + 4, Info.size() - 4);
    const std::size_t BitsSize = static_cast<std::size_t>(Left - OffBits);
    std::vector<std::uint8_t> Rle;
    const DIBHeader H = ParseDIBHeader(Info.data(), Info.size());
    if (H.Compression == BI_RLE4 || H.Compression == BI_RLE8) {
        Rle.resize(BitsSize);
        if (!Rle.empty()) Stream.ReadBuffer(Rle.data(), Rle.size());
    }
    DecodeDIB(Info.data(), Info.size(), BitsSize,
              [&Stream](std::size_t, std::uint8_t* Dst, std::size_t Stride) { Stream.ReadBuffer(Dst, Stride); },
              Rle.data(), Rle.size(), *this);
}

void TBitmap::SaveToStream(TStream& Stream)
{
    std::string Info;
    const bool Masks = FPixelFormat == pf16bit;
    const std::size_t PaletteBytes = FPalette.size() * 4;
    // The pixel offset for a 256-colour image is 14 + 40 + 1024 = 1078, and 66 for pf16bit with
    // its three masks.
    const std::size_t Off = 14 + 40 + (Masks ? 12 : 0) + PaletteBytes;
    Info += "BM";
    Put32(Info, static_cast<std::uint32_t>(Off + FBits.size()));
    Put32(Info, 0);
    Put32(Info, static_cast<std::uint32_t>(Off));
    Put32(Info, 40);
    Put32(Info, static_cast<std::uint32_t>(FWidth));
    // A positive height declares bottom-up rows, which is the order of FBits, so the buffer can be
    // written in one piece.
    Put32(Info, static_cast<std::uint32_t>(FHeight));
    Put16(Info, 1);
    Put16(Info, static_cast<std::uint32_t>(BitsPerPixel(FPixelFormat)));
    // pf16bit needs explicit masks, since 16-bit pixels without them are read as 5-5-5.
    Put32(Info, Masks ? BI_BITFIELDS : BI_RGB);
    Put32(Info, static_cast<std::uint32_t>(FBits.size()));
    Put32(Info, 2835);  // 72 dpi
    Put32(Info, 2835);
    Put32(Info, static_cast<std::uint32_t>(FPalette.size()));
    Put32(Info, 0);
    if (Masks) {
        Put32(Info, 0xF800);
        Put32(Info, 0x07E0);
        Put32(Info, 0x001F);
    }
    // The braces build a four-character string, so zero channels and the reserved zero byte are
    // kept instead of ending the text.
    for (const TRGBQuad& Q : FPalette) Info += std::string{static_cast<char>(Q.rgbBlue), static_cast<char>(Q.rgbGreen),
                                                           static_cast<char>(Q.rgbRed), '\0'};
    Stream.WriteString(Info);
    if (!FBits.empty()) Stream.WriteBuffer(FBits.data(), FBits.size());
}

}  // namespace vlx
