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
    // Encodes AImage (a TBitmap or a TJPEGImage) at once. IsMask makes a stencil mask, always
    // Group 4. MaskLink, when given, is written as /Mask. A JPEG source keeps its compressed
    // data byte for byte; a bitmap is compressed at FJpegQuality (1..100).
    // A graphic with no pixels gives an empty data stream. Raises EInvalidGraphic for any other
    // graphic, "Not supported pixel format." / "Palette error" for a bad indexed bitmap, the
    // CCITT encoder's "Image format must be B/W." for a CCITT code on a bitmap that is not
    // 1-bit, and what the platform graphics or zlib raise.
    TVLXImage(const TGraphic& AImage, std::int32_t Compression, bool IsMask, std::unique_ptr<TVLXLink> MaskLink,
              const std::string& Name, std::int32_t FJpegQuality);

    bool FIsMask = false;

private:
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
