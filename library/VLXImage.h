// Image XObjects: a bitmap or JPEG image encoded at once as JPEG data, deflated samples or
// CCITT fax data, with the image dictionary that describes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Graphics.h"
#include "VLXObjects.h"

namespace vlx {

// Encoding codes taken by TVLXImage: 0 JPEG, 1 Flate, 2 CCITT Group 3 1-D, 3 Group 3 2-D,
// 4 Group 4. Codes above 4 encode nothing.
enum : std::int32_t { imJpeg = 0, imFlate = 1, imCCITT31 = 2, imCCITT32 = 3, imCCITT42 = 4 };

class TVLXImage : public TVLXStreamObject {
public:
    // Encodes AImage (a TBitmap or a TJPEGImage) at once, row by row, holding no decoded copy of
    // JPEG data. IsMask makes a stencil mask, always Group 4. MaskLink, when given, is written
    // as /Mask. A JPEG source keeps its compressed data byte for byte once the decoder has read
    // it through (damaged or cut-short data raises EInvalidGraphic); a bitmap is compressed at
    // FJpegQuality (1..100).
    // A graphic with no pixels gives an empty data stream. Raises EInvalidGraphic for any other
    // graphic, "Not supported pixel format." / "Palette error" for a bad indexed bitmap, the
    // CCITT encoder's "Image format must be B/W." for a CCITT code on a bitmap that is not
    // 1-bit, and what the platform graphics or zlib raise.
    TVLXImage(const TGraphic& AImage, std::int32_t Compression, bool IsMask, std::unique_ptr<TVLXLink> MaskLink,
              const std::string& Name, std::int32_t FJpegQuality);

    // An image of Width x Height pixels whose rows are handed over one at a time with AddRow and
    // encoded as they come, so that only the compressed data is held: deflated samples (imFlate),
    // JPEG data at FJpegQuality (imJpeg) or fax data (the CCITT codes).
    TVLXImage(int Width, int Height, std::int32_t Compression, std::int32_t FJpegQuality);
    ~TVLXImage() override;

    // The next row, from the top: Width pixels of blue, green, red bytes. For the fax codes a
    // pixel below mid luminance is black. Raises when all rows are in.
    void AddRow(const std::uint8_t* Bgr);
    // After the last row: ends the data and writes the dictionary under Name. Raises when rows
    // are missing.
    void Finish(const std::string& Name);
    // The size given to the row constructor, until Finish.
    int RowsWidth() const;
    int RowsHeight() const;

    bool FIsMask = false;

private:
    struct RowEncoder;
    std::unique_ptr<RowEncoder> FRows;

    // The colour space of the JPEG data in Stream, from its frame header and Adobe marker.
    struct JpegColour {
        int Components = 3;
        bool AdobeInverted = false;
    };
    static JpegColour ScanJpeg(const std::uint8_t* Data, std::size_t Size);

    void SetupImageDictionary(int Width, int Height, std::int32_t Code, const std::string& Name,
                              std::unique_ptr<TVLXLink> MaskLink, const TBitmap* Bitmap, bool Indexed,
                              const JpegColour& Jpeg);
    // [/Indexed /DeviceRGB 255 <palette>] of a pf8bit bitmap, 256 entries, zero after its palette.
    std::unique_ptr<TVLXArrayObject> CreateIndexedColorArray(const TBitmap& Bitmap);
};

}  // namespace vlx
