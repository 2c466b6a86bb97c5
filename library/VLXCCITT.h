// CCITT fax encoder: a 1-bit bitmap as Group 3 one-dimensional (Modified Huffman), Group 3
// two-dimensional (Modified READ) or Group 4 (Modified Modified READ) data for /CCITTFaxDecode.
#pragma once

#include <cstdint>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

namespace vlx {

enum TCCITT : std::uint8_t { CCITT31D, CCITT32D, CCITT42D };
enum TTag : std::uint8_t { G3_1D, G3_2D };

// One code of a run-length table: Length bits of Code (right-aligned) stand for RunLen pixels
// (-1: EOL; -2: never written).
struct TableEntry {
    std::uint8_t Length;
    std::uint8_t Code;
    std::int16_t RunLen;
};

class TVCCITTCompression {
public:
    // Copies AImage into a bitmap, which must be pf1bit ("Image format must be B/W." otherwise,
    // before anything is written). CompressType 31, 32 or 42 selects the mode; any other value
    // keeps the current one. Then encodes into SaStream, which the caller keeps owning.
    void CompressImage(const TGraphic& AImage, std::int32_t CompressType, TStream* SaStream);
    // Encodes B (pf1bit) into Stream. The darker of the two palette entries is black and the
    // other white; at equal luminance index 0 is black. A bitmap of width or height 0 writes
    // nothing.
    void Execute(const TBitmap& B);

    // The same one row at a time, for a width of at least 1: BeginRows, then EncodeRow for each
    // row (top first; (Width + 7) / 8 bytes, 1 bits black, the bits past the width are cleared
    // here), then EndRows.
    void BeginRows(int Width);
    void EncodeRow(std::uint8_t* Row);
    void EndRows();

    TStream* Stream() const { return FStream; }
    void SetStream(TStream* Value) { FStream = Value; }
    TCCITT CompressionType() const { return FCT; }
    void SetCompressionType(TCCITT Value) { FCT = CheckEnum(Value, CCITT42D, "CCITT compression"); }

private:
    bool is2DEncoding() const { return FCT == CCITT32D || FCT == CCITT42D; }
    void Encode1DRow(const std::uint8_t* Row, int Bits);
    void Encode2DRow(const std::uint8_t* Row, const std::uint8_t* Ref, int Bits);
    void PutBits(std::uint32_t Code, int Length);
    void PutCode(const TableEntry& E) { PutBits(E.Code, E.Length); }
    void PutSpan(int Span, const TableEntry* Table);
    void FlushBits();

    std::uint8_t Bit = 8;
    std::uint8_t Data = 0;
    int RowBytes = 0;
    int RowPixels = 0;
    int RowIndex = 0;
    TStream* FStream = nullptr;
    TCCITT FCT = CCITT31D;
    TTag Tag = G3_1D;
    int K = 0;
    int MaxK = 0;
    std::vector<std::uint8_t> Refline;
};

}  // namespace vlx
