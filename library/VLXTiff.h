// The binding to libtiff: one TIFF file, read directory by directory into RGBA pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"

namespace vlx {

// A TIFF file open for reading. libtiff's warnings and errors go to this object (never to
// stderr); the last error is part of the exception a failed read raises.
class TTiffFile {
public:
    // Raises "Invalid tiff file name" when libtiff does not open the file as TIFF.
    explicit TTiffFile(const std::string& Utf8FileName);
    ~TTiffFile();
    TTiffFile(const TTiffFile&) = delete;
    TTiffFile& operator=(const TTiffFile&) = delete;

    // Moves to the next directory; false when there is none. Raises an exception naming the file
    // when a next directory is announced but cannot be read.
    bool ReadDirectory();
    // The current directory's image width and length; false when either is missing or 0.
    bool Size(std::uint32_t& Width, std::uint32_t& Height);
    // The current directory's orientation tag, 1 to 8 (1 when missing or out of range).
    int Orientation();

    // Reading the current directory's pixels a band of rows at a time, in stored order: Begin
    // raises an exception naming the file when the size passes the pixel limit or libtiff
    // cannot decode this kind of image; ReadRows decodes stored rows From .. From + Count - 1
    // into Dst, Width pixels a row from the top, each the bytes red, green, blue, alpha, the
    // colour premultiplied by alpha, raising when libtiff cannot decode them.
    void BeginPixels(std::uint32_t Width, std::uint32_t Height);
    void ReadRows(std::uint32_t From, std::uint32_t Count, std::uint32_t* Dst);
    void EndPixels();
    // A band height that keeps a band near a few megabytes: whole rows for layouts read a
    // scanline at a time, else whole strips or tiles. Called after BeginPixels.
    std::uint32_t BandRows(std::uint32_t Width, std::uint32_t Height);

    const std::string& FileName() const { return FFileName; }
    // Called by libtiff's handlers.
    void ReportError(const std::string& Text) { FLastError = Text; }

private:
    std::string FFileName;
    std::string FLastError;
    void* FHandle = nullptr;  // TIFF*
    struct Pixels;
    std::unique_ptr<Pixels> FPixels;
    std::uint32_t FWidth = 0, FHeight = 0;
    [[noreturn]] void DecodeFailed();
    void ReadScanlines(std::uint32_t From, std::uint32_t Count, std::uint32_t* Dst);
};

}  // namespace vlx
