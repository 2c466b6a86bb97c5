#include "VLXDoc.h"

#include <cmath>

#include "Graphics.h"
#include "VLXTiff.h"

namespace vlx {

namespace {

// Images this tall or taller are placed as strips of at most this many rows.
constexpr std::uint32_t kStripRows = 1200;

// Rows From .. From + Count - 1 of a libtiff raster (bottom row first, bytes R G B A) into a
// 32-bit bitmap (rows from the top, bytes B G R x).
void CopyRows(const std::vector<std::uint32_t>& Raster, std::uint32_t W, std::uint32_t H, std::uint32_t From,
              std::uint32_t Count, TBitmap& Bmp)
{
    Bmp.SetPixelFormat(pf32bit);
    Bmp.SetSize(static_cast<int>(W), static_cast<int>(Count));
    for (std::uint32_t R = 0; R < Count; ++R) {
        const std::uint32_t* Src = Raster.data() + static_cast<std::size_t>(H - 1 - (From + R)) * W;
        std::uint8_t* Dst = Bmp.ScanLine(static_cast<int>(R));
        for (std::uint32_t X = 0; X < W; ++X) {
            const std::uint32_t P = Src[X];
            Dst[4 * X + 0] = static_cast<std::uint8_t>(P >> 16);  // blue
            Dst[4 * X + 1] = static_cast<std::uint8_t>(P >> 8);   // green
            Dst[4 * X + 2] = static_cast<std::uint8_t>(P);        // red
            Dst[4 * X + 3] = 0;
        }
    }
}

// 24-bit colour for Flate and JPEG, two colours (0 black, 1 white) for the fax encodings.
void Reduce(TBitmap& Bmp, TVLXImageCompressionType Compression)
{
    if (Compression == icFlate || Compression == icJpeg) {
        Bmp.SetPixelFormat(pf24bit);
        return;
    }
    const int W = Bmp.Width(), H = Bmp.Height();
    TBitmap Mono;
    Mono.SetPixelFormat(pf1bit);
    Mono.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    Mono.SetSize(W, H);
    for (int Y = 0; Y < H; ++Y) {
        const std::uint8_t* Src = Bmp.ScanLine(Y);
        std::uint8_t* Dst = Mono.ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            // Luminance at or above the middle is white.
            const int L = (Src[4 * X + 2] * 299 + Src[4 * X + 1] * 587 + Src[4 * X] * 114) / 1000;
            if (L >= 128)
                Dst[X >> 3] = static_cast<std::uint8_t>(Dst[X >> 3] | (0x80 >> (X & 7)));
        }
    }
    Bmp.Assign(Mono);
}

// The page's width and height in the caller's units, whatever the resolutions.
void PageExtent(TVLXPage& P, long double& W, long double& H)
{
    const long double PointsPerUnit = P.Scale();
    W = (P.FMaxXVal - P.FMinXVal) / PointsPerUnit;
    H = (P.FMaxYVal - P.FMinYVal) / PointsPerUnit;
}

// Raster and bitmaps of an image near the pixel limit may not fit in memory.
[[noreturn]] void OutOfMemory(const std::string& FileName)
{
    throw EOutOfMemory("Out of memory decoding the TIFF image in \"" + FileName + "\"");
}

}  // namespace

void TVellix::AddTiffFromFile(const std::u16string& FileName, TVLXImageCompressionType Compression,
                              TTIFFPaintType PaintType)
{
    RequireStarted("AddTiffFromFile");
    CheckEnum(Compression, icCCITT42, "image compression");
    CheckEnum(PaintType, tptResizeImage, "TIFF paint type");
    if (!FCurrentPage)
        throw Exception("AddTiffFromFile: no page is current.");
    TTiffFile Tiff(Utf16ToUtf8(FileName));
    std::vector<std::uint32_t> Raster;
    bool Placed = false;
    try {
        do {
            std::uint32_t W = 0, H = 0;
            if (!Tiff.Size(W, H))
                continue;  // a directory without a size holds no image to place
            // Decoded before a page is added, so a directory that fails leaves the pages before
            // it as they were.
            Tiff.ReadRGBA(W, H, Raster);
            if (Placed)
                AddPage();
            Placed = true;
            TVLXPage& Page = *FCurrentPage;
            if (PaintType == tptResizePage) {
                Page.SetPageWidth(static_cast<float>(W));
                Page.SetPageHeight(static_cast<float>(H));
            }
            long double PageW, PageH;
            PageExtent(Page, PageW, PageH);
            if (H < kStripRows) {
                TBitmap Bmp;
                CopyRows(Raster, W, H, 0, H, Bmp);
                Reduce(Bmp, Compression);
                const int Index = AddImageFromTIFF(Bmp, Compression);
                Page.ShowImage(Index, 0, 0, PageW, PageH, 0);
                continue;
            }
            // Strips share one row with the strip before, and each is placed where the one before
            // ends less one unit, so the shared row is drawn twice, one over the other.
            std::uint32_t Start = 0;
            long double Y = 0;
            while (Start < H - 1) {
                const std::uint32_t N = H - 1 > Start + kStripRows ? kStripRows : H - Start;
                TBitmap Bmp;
                CopyRows(Raster, W, H, Start, N, Bmp);
                Reduce(Bmp, Compression);
                const int Index = AddImageFromTIFF(Bmp, Compression);
                if (PaintType == tptResizePage) {
                    Page.ShowImage(Index, 0, Y, W, N, 0);
                    Y += N - 1;
                } else {
                    const long double S = PageW / W;
                    Page.ShowImage(Index, 0, Y, PageW, S * N, 0);
                    Y += std::trunc(S * N - 1);
                }
                Start += N - 1;
            }
        } while (Tiff.ReadDirectory());
    } catch (const std::bad_alloc&) {
        OutOfMemory(Tiff.FileName());
    }
}

}  // namespace vlx
