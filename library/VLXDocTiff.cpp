#include "VLXDoc.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Graphics.h"
#include "VLXImage.h"
#include "VLXTiff.h"

namespace vlx {

namespace {

// Images this tall or taller are placed as strips of at most this many rows.
constexpr std::uint32_t kStripRows = 1200;

// The page's width and height in the caller's units, whatever the resolutions.
void PageExtent(TVLXPage& P, long double& W, long double& H)
{
    const long double PointsPerUnit = P.Scale();
    W = (P.FMaxXVal - P.FMinXVal) / PointsPerUnit;
    H = (P.FMaxYVal - P.FMinYVal) / PointsPerUnit;
}

// Raster and images of a picture near the pixel limit may not fit in memory.
[[noreturn]] void OutOfMemory(const std::string& FileName)
{
    throw EOutOfMemory("Out of memory decoding the TIFF image in \"" + FileName + "\"");
}

// One pixel of libtiff's raster (red, green, blue, alpha; colour premultiplied) as blue, green,
// red laid over white paper, so transparent parts show the page.
inline void OnWhite(std::uint32_t P, std::uint8_t* Dst)
{
    const auto Paper = static_cast<std::uint8_t>(255 - (P >> 24));
    Dst[0] = static_cast<std::uint8_t>(((P >> 16) & 0xFF) + Paper);
    Dst[1] = static_cast<std::uint8_t>(((P >> 8) & 0xFF) + Paper);
    Dst[2] = static_cast<std::uint8_t>((P & 0xFF) + Paper);
}

// The rows of one directory as the orientation tag shows them, handed to Emit from the top as
// blue, green, red. Stored rows are read a band at a time; an orientation that turns rows into
// columns (5 to 8) needs every stored row first, kept in bands as they are read.
void ReadOriented(TTiffFile& Tiff, std::uint32_t W, std::uint32_t H, int Orientation,
                  const std::function<void(const std::uint8_t*)>& Emit)
{
    Tiff.BeginPixels(W, H);
    const std::uint32_t Band = Tiff.BandRows(W, H);
    const std::uint32_t Bands = (H + Band - 1) / Band;
    const bool Transposed = Orientation >= 5;
    const bool Mirror = Orientation == 2 || Orientation == 3;  // stored rows run right to left
    const bool Upward = Orientation == 3 || Orientation == 4;  // the last stored row is the top
    std::vector<std::vector<std::uint8_t>> Kept;
    std::vector<std::uint32_t> Raster;
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(Transposed ? H : W) * 3);
    for (std::uint32_t I = 0; I < Bands; ++I) {
        const std::uint32_t B = Transposed || !Upward ? I : Bands - 1 - I;
        const std::uint32_t From = B * Band, Count = std::min(Band, H - From);
        Raster.resize(static_cast<std::size_t>(Count) * W);
        Tiff.ReadRows(From, Count, Raster.data());
        if (Transposed) {  // kept laid over the paper already, three bytes a pixel
            std::vector<std::uint8_t> Bgr(Raster.size() * 3);
            for (std::size_t P = 0; P < Raster.size(); ++P)
                OnWhite(Raster[P], &Bgr[3 * P]);
            Kept.push_back(std::move(Bgr));
            continue;
        }
        for (std::uint32_t K = 0; K < Count; ++K) {
            const std::uint32_t* Src = Raster.data() + static_cast<std::size_t>(Upward ? Count - 1 - K : K) * W;
            for (std::uint32_t X = 0; X < W; ++X)
                OnWhite(Src[Mirror ? W - 1 - X : X], &Row[3 * static_cast<std::size_t>(X)]);
            Emit(Row.data());
        }
    }
    Tiff.EndPixels();
    if (!Transposed)
        return;
    // Shown rows are stored columns: row y is stored column y (5, 6) or W - 1 - y (7, 8), and
    // its pixel x stored row x (5, 8) or H - 1 - x (6, 7).
    const bool FromBottom = Orientation == 6 || Orientation == 7;
    const bool FromRight = Orientation == 7 || Orientation == 8;
    for (std::uint32_t Y = 0; Y < W; ++Y) {
        const std::uint32_t Col = FromRight ? W - 1 - Y : Y;
        for (std::uint32_t X = 0; X < H; ++X) {
            const std::uint32_t Stored = FromBottom ? H - 1 - X : X;
            const std::uint8_t* Src = &Kept[Stored / Band][(static_cast<std::size_t>(Stored % Band) * W + Col) * 3];
            std::copy(Src, Src + 3, &Row[3 * static_cast<std::size_t>(X)]);
        }
        Emit(Row.data());
    }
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
    bool Placed = false;
    try {
        do {
            std::uint32_t SW = 0, SH = 0;
            if (!Tiff.Size(SW, SH))
                continue;  // a directory without a size holds no image to place
            const int Orientation = Tiff.Orientation();
            const std::uint32_t W = Orientation >= 5 ? SH : SW, H = Orientation >= 5 ? SW : SH;
            // Strips share one row with the strip before: each starts where the one before ends.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> Strips;  // first row, rows
            if (H < kStripRows) {
                Strips.push_back({0, H});
            } else {
                for (std::uint32_t Start = 0; Start < H - 1;) {
                    const std::uint32_t N = H - 1 > Start + kStripRows ? kStripRows : H - Start;
                    Strips.push_back({Start, N});
                    Start += N - 1;
                }
            }
            // Every row is compressed as it is decoded. The images are added to the document only
            // when the whole directory has been read, so a directory that fails leaves the pages
            // before it as they were.
            std::vector<std::unique_ptr<TVLXImage>> Images;
            for (const auto& S : Strips)
                Images.push_back(std::make_unique<TVLXImage>(static_cast<int>(W), static_cast<int>(S.second),
                                                             ImageCode(Compression), FJpegQuality));
            std::uint32_t Y = 0;
            ReadOriented(Tiff, SW, SH, Orientation, [&](const std::uint8_t* Row) {
                for (std::size_t I = 0; I < Strips.size(); ++I)
                    if (Y >= Strips[I].first && Y < Strips[I].first + Strips[I].second)
                        Images[I]->AddRow(Row);
                ++Y;
            });
            if (Placed)
                AppendPage();
            Placed = true;
            TVLXPage& Page = *FCurrentPage;
            if (PaintType == tptResizePage) {
                Page.SetPageWidth(static_cast<float>(W));
                Page.SetPageHeight(static_cast<float>(H));
            }
            long double PageW, PageH;
            PageExtent(Page, PageW, PageH);
            if (H < kStripRows) {
                Page.ShowImage(AddImageRows(std::move(Images[0])), 0, 0, PageW, PageH, 0);
                continue;
            }
            // Each strip is placed where the one before ends less one unit, so the shared row is
            // drawn twice, one over the other.
            long double Top = 0;
            for (std::size_t I = 0; I < Strips.size(); ++I) {
                const std::uint32_t N = Strips[I].second;
                const int Index = AddImageRows(std::move(Images[I]));
                if (PaintType == tptResizePage) {
                    Page.ShowImage(Index, 0, Top, W, N, 0);
                    Top += N - 1;
                } else {
                    const long double S = PageW / W;
                    Page.ShowImage(Index, 0, Top, PageW, S * N, 0);
                    Top += std::trunc(S * N - 1);
                }
            }
        } while (Tiff.ReadDirectory());
    } catch (const std::bad_alloc&) {
        OutOfMemory(Tiff.FileName());
    }
    RaisePageFailure();
}

}  // namespace vlx
