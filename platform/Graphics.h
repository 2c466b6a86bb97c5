// Colours and raster images: TBitmap (device-independent bitmap rules) and TJPEGImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"

namespace vlx {

// 0x00BBGGRR, red in the low byte; values of 0 and below (system colours) are black.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

// Largest image, in pixels, that a reader or SetSize accepts; checked before any allocation.
#ifdef VLX_FUZZ_LIMITS
constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 22;
#else
constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 28;
#endif

// Raised for a damaged or unsupported image and for a size past MaxImagePixels.
class EInvalidGraphic : public Exception { using Exception::Exception; };

enum TPixelFormat : std::uint8_t { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// One palette entry, laid out as a DIB colour table entry.
struct TRGBQuad {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
    bool operator==(const TRGBQuad&) const = default;
};

TRGBQuad ColorToRGBQuad(TColor Color);
TColor RGBQuadToColor(const TRGBQuad& Q);

class TGraphic {
public:
    virtual ~TGraphic() = default;
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    // Reads from the stream's position; EInvalidGraphic for damaged data.
    virtual void LoadFromStream(TStream& Stream) = 0;
    void LoadFromFile(const std::u16string& FileName);
    void SaveToFile(const std::u16string& FileName);
    bool Empty() const { return Width() == 0 || Height() == 0; }
};

// A device-independent bitmap: rows stored bottom-up, each padded to four bytes; 1- and 4-bit
// pixels packed most significant bit first; 24- and 32-bit pixels in blue, green, red order;
// 15-bit is x5-5-5 and 16-bit is 5-6-5, red in the high bits. A new bitmap is 0 x 0, pf24bit.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // Keeps the pixels of the overlapping area; new pixels are 0. EInvalidGraphic past the cap.
    void SetSize(int AWidth, int AHeight);
    void SetWidth(int AWidth) { SetSize(AWidth, FHeight); }
    void SetHeight(int AHeight) { SetSize(FWidth, AHeight); }

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels. To a smaller indexed format the old palette is kept when it fits,
    // else a standard palette is taken and each pixel gets the nearest entry.
    void SetPixelFormat(TPixelFormat Value);

    static int BitsPerPixel(TPixelFormat Format);
    static bool IsIndexed(TPixelFormat Format) { return Format <= pf8bit; }
    // Bytes per stored row, padded to four.
    static std::size_t RowStride(int AWidth, TPixelFormat Format);
    std::size_t BytesPerScanLine() const { return RowStride(FWidth, FPixelFormat); }
    // Row Row counted from the top; std::out_of_range outside 0..Height-1.
    std::uint8_t* ScanLine(int Row);
    const std::uint8_t* ScanLine(int Row) const;

    // Colour table of the indexed formats (at most 2^bits entries); empty for the others.
    const std::vector<TRGBQuad>& Palette() const { return FPalette; }
    void SetPalette(std::vector<TRGBQuad> Value);

    // The colour of a pixel; an index past the palette reads as black. Outside the bitmap -1.
    TColor Pixels(int X, int Y) const;
    // Sets a pixel; indexed formats take the nearest palette entry. Outside the bitmap: ignored.
    void SetPixels(int X, int Y, TColor Color);
    // The raw value of a pixel: palette index or packed colour bits.
    std::uint32_t PixelValue(int X, int Y) const;
    void SetPixelValue(int X, int Y, std::uint32_t Value);

    // Copies a TBitmap, or decodes a TJPEGImage. EInvalidGraphic for any other graphic.
    void Assign(const TGraphic& Source);

    // Windows bitmap file (BITMAPFILEHEADER and a packed DIB).
    void LoadFromStream(TStream& Stream) override;
    // Writes a BITMAPINFOHEADER file; pf16bit with BI_BITFIELDS masks.
    void SaveToStream(TStream& Stream) override;

    const std::vector<std::uint8_t>& Bits() const { return FBits; }

private:
    friend void LoadDIB(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, TBitmap&);
    friend struct BitmapAccess;
    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf24bit;
    std::vector<TRGBQuad> FPalette;
    std::vector<std::uint8_t> FBits;  // bottom row first
};

// Decodes a DIB whose header and colour table (and BI_BITFIELDS masks) are in Info and whose
// pixel bits are in Bits, as a metafile record holds them. EInvalidGraphic for damaged data.
void LoadDIB(const std::uint8_t* Info, std::size_t InfoSize, const std::uint8_t* Bits,
             std::size_t BitsSize, TBitmap& Bitmap);
// A packed DIB: header, colour table and bits one after the other.
void LoadPackedDIB(const std::uint8_t* Data, std::size_t Size, TBitmap& Bitmap);

// A JPEG image: holds the compressed data as read (written back unchanged) or a bitmap that
// is compressed at CompressionQuality when saved.
class TJPEGImage : public TGraphic {
public:
    TJPEGImage() = default;
    ~TJPEGImage() override;

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // 1..100; changing it keeps compressed data already held.
    int CompressionQuality() const { return FQuality; }
    void SetCompressionQuality(int Value);
    // Decode to shades of grey (and, when compressing a bitmap, write one grey component).
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool Value);

    // Reads the header at once (EInvalidGraphic when damaged, past the size cap, or too short
    // to hold the frame's rows).
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // Copies a TJPEGImage's data, or takes a TBitmap to compress.
    void Assign(const TGraphic& Source);
    // The decoded image: pf24bit, or pf8bit with a grey palette for grey images.
    const TBitmap& Bitmap() const;
    // Whether the decoded rows are grey (one byte a pixel) rather than blue, green, red.
    bool DecodedGray() const;
    // Decodes the compressed data (none: nothing) one row at a time, from the top, without
    // keeping the rows: Take gets the row number and Width pixels as Bitmap() would hold them
    // (grey or blue, green, red). What Take raises passes on. Data that ends before the last
    // row raises EInvalidGraphic.
    void DecodeRows(const std::function<void(int, const std::uint8_t*)>& Take) const;
    // Reads all the compressed data through the decoder, keeping no pixels; EInvalidGraphic
    // when it is damaged or ends before the last row.
    void Check() const;
    // Compresses the held bitmap now, when there is no compressed data.
    void Compress();
    const std::vector<std::uint8_t>& Data() const { return FData; }

private:
    std::vector<std::uint8_t> FData;
    mutable std::unique_ptr<TBitmap> FBitmap;
    int FWidth = 0;
    int FHeight = 0;
    int FQuality = 90;
    bool FGrayscale = false;
};

// Compresses an image handed over one row at a time, top first: Width pixels of blue, green,
// red bytes, or one grey byte each when Gray. Only the compressed data is held.
class TJPEGRowEncoder {
public:
    TJPEGRowEncoder(int Width, int Height, bool Gray, int Quality);
    ~TJPEGRowEncoder();
    TJPEGRowEncoder(const TJPEGRowEncoder&) = delete;
    TJPEGRowEncoder& operator=(const TJPEGRowEncoder&) = delete;
    void WriteRow(const std::uint8_t* Row);
    // After the last row: writes the JPEG data to Dest.
    void Finish(TStream& Dest);

private:
    struct State;
    std::unique_ptr<State> F;
};

}  // namespace vlx
