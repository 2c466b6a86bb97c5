// Small EMF files assembled record by record, for records a canvas does not write and for
// damaged data.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Graphics.h"
#include "Metafile.h"

namespace vlxtest {

// One record in its published layout: fields appended in order (little-endian), padded and its
// size filled in by Done. D may be edited directly to damage a record.
class EmfRec {
public:
    explicit EmfRec(std::uint32_t Type);
    EmfRec& U8(std::uint8_t V);
    EmfRec& U16(std::uint16_t V);
    EmfRec& I16(std::int16_t V) { return U16(static_cast<std::uint16_t>(V)); }
    EmfRec& U32(std::uint32_t V);
    EmfRec& I32(std::int32_t V) { return U32(static_cast<std::uint32_t>(V)); }
    EmfRec& F32(float V);
    EmfRec& Box(std::int32_t L, std::int32_t T, std::int32_t R, std::int32_t B) { return I32(L).I32(T).I32(R).I32(B); }
    EmfRec& Bytes(const std::vector<std::uint8_t>& B);
    EmfRec& Text(const std::string& S);
    EmfRec& Wide(const std::u16string& S);
    EmfRec& Pad();
    std::size_t Size() const { return D.size(); }
    // The record, padded to a multiple of 4, with its size.
    std::vector<std::uint8_t> Done() const;

    std::vector<std::uint8_t> D;
};

// One record: its type, then the 32-bit fields.
std::vector<std::uint8_t> EmfRecord(std::uint32_t Type, std::initializer_list<std::int64_t> Fields = {});
// A complete metafile: a header with both extensions on the default reference device (Handles object slots, a frame
// of Width x Height 0.01 mm; the default is 288 device pixels exactly), the records, the end record.
std::vector<std::uint8_t> EmfFile(const std::vector<std::vector<std::uint8_t>>& Records, std::uint16_t Handles = 1,
                                  std::int32_t Width = 10160, std::int32_t Height = 10160);

// A DIB as bitmap records carry it: BITMAPINFOHEADER with its colour table, and the rows.
struct Dib {
    std::vector<std::uint8_t> Info, Bits;
};
// A bottom-up DIB of 1, 8, 24 or 32 bits a pixel; Palette holds 0x00RRGGBB entries as a colour
// table does; Pixel gives the stored value (palette index, or 0xAARRGGBB) at column X of row Y,
// rows counted from the top of the picture.
Dib MakeDib(int W, int H, std::uint16_t BitCount, const std::vector<std::uint32_t>& Palette,
            const std::function<std::uint32_t(int X, int Y)>& Pixel);
// A 24-bit DIB whose left half is Left and right half Right (0x00BBGGRR).
Dib Dib24(int W, int H, vlx::TColor Left, vlx::TColor Right);
// A 1- or 8-bit DIB with a palette of two colours (0x00RRGGBB), every byte of its rows Fill.
Dib DibIndexed(int W, int H, std::uint16_t Bits, std::uint32_t C0, std::uint32_t C1, std::uint8_t Fill);

// EMR_STRETCHDIBITS of the whole DIB (CX x CY source pixels) onto a destination.
std::vector<std::uint8_t> StretchDIBits(vlx::TRect Bounds, std::int32_t XDest, std::int32_t YDest, std::int32_t CX,
                                        std::int32_t CY, const Dib& D, std::int32_t CXDest, std::int32_t CYDest,
                                        std::uint32_t Rop = 0xCC0020);
// EMR_BITBLT, EMR_STRETCHBLT and EMR_ALPHABLEND (which share their first 100 bytes) at the
// bounds' top-left corner; Rop is the blend function for EMR_ALPHABLEND; no DIB without D.
std::vector<std::uint8_t> Blt(std::uint32_t Type, vlx::TRect Bounds, std::int32_t CX, std::int32_t CY,
                              std::uint32_t Rop, const Dib* D, std::int32_t CXSrc = 0, std::int32_t CYSrc = 0);
// EMR_SETDIBITSTODEVICE at the bounds' top-left corner, CX x CY of the DIB; the record holds
// Scans scan lines from StartScan (all CY when Scans < 0).
std::vector<std::uint8_t> SetDIBitsToDevice(vlx::TRect Bounds, std::int32_t CX, std::int32_t CY, const Dib& D,
                                            std::uint32_t StartScan = 0, std::int32_t Scans = -1);

}  // namespace vlxtest
