#include "VLXTiff.h"

#include <tiffio.h>

#include <cstdarg>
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

TTiffFile::~TTiffFile()
{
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

void TTiffFile::ReadRGBA(std::uint32_t Width, std::uint32_t Height, std::vector<std::uint32_t>& Raster)
{
    const std::uint64_t Pixels = std::uint64_t {Width} * Height;
    if (Pixels > static_cast<std::uint64_t>(MaxImagePixels))
        throw EInvalidGraphic("Image is too large: " + std::to_string(Width) + " x " + std::to_string(Height) +
                              " pixels in \"" + FFileName + "\"");
    Raster.assign(static_cast<std::size_t>(Pixels), 0);
    FLastError.clear();
    const int Ok = TIFFReadRGBAImage(static_cast<TIFF*>(FHandle), Width, Height, Raster.data(), 0);
    // Errors that libtiff reports while decoding leave pixels it could not read.
    if (!Ok || !FLastError.empty())
        throw Exception("Cannot decode the TIFF image in \"" + FFileName + "\"" +
                        (FLastError.empty() ? std::string() : ": " + FLastError));
}

}  // namespace vlx
