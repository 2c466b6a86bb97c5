// The binding to libtiff: one TIFF file, read directory by directory into RGBA pixels.
#pragma once

#include <cstdint>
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
    // Decodes the current directory into Width x Height pixels, each the bytes red, green, blue,
    // alpha, the bottom row first. Raises an exception naming the file when the size passes the
    // pixel limit or libtiff cannot decode the directory.
    void ReadRGBA(std::uint32_t Width, std::uint32_t Height, std::vector<std::uint32_t>& Raster);

    const std::string& FileName() const { return FFileName; }
    // Called by libtiff's handlers.
    void ReportError(const std::string& Text) { FLastError = Text; }

private:
    std::string FFileName;
    std::string FLastError;
    void* FHandle = nullptr;  // TIFF*
};

}  // namespace vlx
