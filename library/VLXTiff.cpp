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
};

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
    FPixels = std::move(P);
    FWidth = Width;
    FHeight = Height;
}

void TTiffFile::ReadRows(std::uint32_t From, std::uint32_t Count, std::uint32_t* Dst)
{
    if (!FPixels || From > FHeight || Count > FHeight - From)
        throw Exception("TIFF rows outside the image");
    FLastError.clear();
    FPixels->Image.row_offset = static_cast<int>(From);
    FPixels->Image.col_offset = 0;
    const int Ok = TIFFRGBAImageGet(&FPixels->Image, Dst, FWidth, Count);
    // Errors that libtiff reports while decoding leave pixels it could not read.
    if (!Ok || !FLastError.empty())
        DecodeFailed();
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
    if (TIFFIsTiled(T))
        TIFFGetField(T, TIFFTAG_TILELENGTH, &Unit);
    else
        TIFFGetFieldDefaulted(T, TIFFTAG_ROWSPERSTRIP, &Unit);
    if (Unit == 0 || Unit > Height)
        Unit = Height;
    constexpr std::uint64_t kBandBytes = std::uint64_t {8} << 20;
    const std::uint64_t UnitBytes = std::uint64_t {Unit} * Width * 4;
    const std::uint64_t Units = UnitBytes ? std::max<std::uint64_t>(1, kBandBytes / UnitBytes) : 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(Height, Units * Unit));
}

}  // namespace vlx
