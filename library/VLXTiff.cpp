#include "VLXTiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "Graphics.h"

namespace vlx {

namespace {

int OnError(TIFF*, void* User, const char* Module, const char* Fmt, va_list Args)
{
    char Buf[512];
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    static_cast<TTiffFile*>(User)->ReportError(std::string(Module ? Module : "") + (Module ? ": " : "") + Buf);
    return 1;  // handled: nothing reaches libtiff's global handler
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// About this much RGBA raster is decoded at a time.
constexpr std::uint64_t kBandBytes = std::uint64_t {8} << 20;

struct OptionsFree {
    void operator()(TIFFOpenOptions* O) const { TIFFOpenOptionsFree(O); }
};

}  // namespace

TTiffFile::TTiffFile(const std::string& Utf8FileName) : FFileName(Utf8FileName)
{
    CheckFileName(FFileName);
    std::unique_ptr<TIFFOpenOptions, OptionsFree> Options(TIFFOpenOptionsAlloc());
    if (!Options)
        throw EOutOfMemory("Out of memory opening a TIFF file");
    TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), OnWarning, this);
    // libtiff's own allocations stay within what one image of the largest accepted size needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(Options.get(), static_cast<tmsize_t>(MaxImagePixels * 4));
    FHandle = TIFFOpenExt(FFileName.c_str(), "r", Options.get());
    if (!FHandle)
        throw Exception("Invalid tiff file name");
}

struct TTiffFile::Pixels {
    TIFFRGBAImage Image {};
    // Set when rows are decoded one scanline at a time: the strip is never held whole.
    bool ByRows = false;
    std::vector<unsigned char> Line;
    std::uint32_t RowsPerStrip = 0;
    std::uint32_t Next = 0;  // the stored row libtiff decodes next
};

namespace {

// Strips taller than a band, in layouts whose stored rows libtiff can decode one at a time and
// whose conversion to RGBA (the routine TIFFRGBAImageBegin picked) works on a single row.
bool ReadsByRows(TIFF* T, const TIFFRGBAImage& I, std::uint32_t RowsPerStrip)
{
    if (std::uint64_t {RowsPerStrip} * I.width * 4 <= kBandBytes)
        return false;
    std::uint16_t Compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(T, TIFFTAG_COMPRESSION, &Compression);
    const bool Photometric = I.photometric == PHOTOMETRIC_RGB || I.photometric == PHOTOMETRIC_MINISBLACK ||
                             I.photometric == PHOTOMETRIC_MINISWHITE || I.photometric == PHOTOMETRIC_PALETTE;
    return !TIFFIsTiled(T) && I.isContig && I.put.contig && Photometric &&
           (I.bitspersample == 8 || I.bitspersample == 1) && Compression != COMPRESSION_JPEG &&
           Compression != COMPRESSION_OJPEG;
}

}  // namespace

TTiffFile::~TTiffFile()
{
    EndPixels();
    if (FHandle)
        TIFFClose(static_cast<TIFF*>(FHandle));
}

bool TTiffFile::ReadDirectory()
{
    TIFF* T = static_cast<TIFF*>(FHandle);
    if (TIFFLastDirectory(T))
        return false;
    // A next directory is announced: one that cannot be read is damage, not the end of the file.
    FLastError.clear();
    if (TIFFReadDirectory(T) > 0)
        return true;
    throw Exception("Cannot read the next TIFF directory in \"" + FFileName + "\"" +
                    (FLastError.empty() ? std::string() : ": " + FLastError));
}

bool TTiffFile::Size(std::uint32_t& Width, std::uint32_t& Height)
{
    Width = Height = 0;
    TIFF* T = static_cast<TIFF*>(FHandle);
    if (TIFFGetField(T, TIFFTAG_IMAGEWIDTH, &Width) != 1 || TIFFGetField(T, TIFFTAG_IMAGELENGTH, &Height) != 1)
        return false;
    return Width > 0 && Height > 0;
}

int TTiffFile::Orientation()
{
    std::uint16_t O = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(static_cast<TIFF*>(FHandle), TIFFTAG_ORIENTATION, &O);
    return O >= 1 && O <= 8 ? O : 1;
}

void TTiffFile::DecodeFailed()
{
    throw Exception("Cannot decode the TIFF image in \"" + FFileName + "\"" +
                    (FLastError.empty() ? std::string() : ": " + FLastError));
}

void TTiffFile::BeginPixels(std::uint32_t Width, std::uint32_t Height)
{
    EndPixels();
    const std::uint64_t Count = std::uint64_t {Width} * Height;
    if (Count > static_cast<std::uint64_t>(MaxImagePixels))
        throw EInvalidGraphic("Image is too large: " + std::to_string(Width) + " x " + std::to_string(Height) +
                              " pixels in \"" + FFileName + "\"");
    TIFF* T = static_cast<TIFF*>(FHandle);
    FLastError.clear();
    char Why[1024] = "";
    auto P = std::make_unique<Pixels>();
    if (!TIFFRGBAImageOK(T, Why) || !TIFFRGBAImageBegin(&P->Image, T, 0, Why)) {
        if (FLastError.empty())
            FLastError = Why;
        DecodeFailed();
    }
    // Rows come in the order they are stored; the caller turns them as the orientation says.
    P->Image.req_orientation = P->Image.orientation;
    TIFFGetFieldDefaulted(T, TIFFTAG_ROWSPERSTRIP, &P->RowsPerStrip);
    if (P->RowsPerStrip == 0 || P->RowsPerStrip > Height)
        P->RowsPerStrip = Height;
    if (ReadsByRows(T, P->Image, P->RowsPerStrip)) {
        P->ByRows = true;
        P->Line.resize(static_cast<std::size_t>(TIFFScanlineSize(T)));
    }
    FPixels = std::move(P);
    FWidth = Width;
    FHeight = Height;
}

void TTiffFile::ReadRows(std::uint32_t From, std::uint32_t Count, std::uint32_t* Dst)
{
    if (!FPixels || From > FHeight || Count > FHeight - From)
        throw Exception("TIFF rows outside the image");
    FLastError.clear();
    if (FPixels->ByRows) {
        ReadScanlines(From, Count, Dst);
        return;
    }
    FPixels->Image.row_offset = static_cast<int>(From);
    FPixels->Image.col_offset = 0;
    const int Ok = TIFFRGBAImageGet(&FPixels->Image, Dst, FWidth, Count);
    // Errors that libtiff reports while decoding leave pixels it could not read.
    if (!Ok || !FLastError.empty())
        DecodeFailed();
}

void TTiffFile::ReadScanlines(std::uint32_t From, std::uint32_t Count, std::uint32_t* Dst)
{
    Pixels& P = *FPixels;
    TIFF* T = static_cast<TIFF*>(FHandle);
    // Compressed strips decode only forwards from their first row.
    const std::uint32_t StripStart = From - From % P.RowsPerStrip;
    if (From < P.Next || StripStart > P.Next)
        P.Next = StripStart;
    for (; P.Next < From + Count; ++P.Next) {
        if (TIFFReadScanline(T, P.Line.data(), P.Next, 0) < 0 || !FLastError.empty())
            DecodeFailed();
        if (P.Next >= From)
            P.Image.put.contig(&P.Image, Dst + static_cast<std::size_t>(P.Next - From) * FWidth, 0, P.Next, FWidth, 1,
                               0, 0, P.Line.data());
    }
}

void TTiffFile::EndPixels()
{
    if (FPixels)
        TIFFRGBAImageEnd(&FPixels->Image);
    FPixels.reset();
}

std::uint32_t TTiffFile::BandRows(std::uint32_t Width, std::uint32_t Height)
{
    TIFF* T = static_cast<TIFF*>(FHandle);
    std::uint32_t Unit = 0;
    if (FPixels && FPixels->ByRows)
        Unit = 1;
    else if (TIFFIsTiled(T))
        TIFFGetField(T, TIFFTAG_TILELENGTH, &Unit);
    else
        TIFFGetFieldDefaulted(T, TIFFTAG_ROWSPERSTRIP, &Unit);
    if (Unit == 0 || Unit > Height)
        Unit = Height;
    const std::uint64_t UnitBytes = std::uint64_t {Unit} * Width * 4;
    const std::uint64_t Units = UnitBytes ? std::max<std::uint64_t>(1, kBandBytes / UnitBytes) : 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(Height, Units * Unit));
}

}  // namespace vlx
