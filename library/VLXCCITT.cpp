/*
 * Turns one-bit rows into CCITT fax codes by measuring runs of equal pixels and looking them up in
 * tables built at compile time. Execute maps the darker palette colour to 1 and takes the rows
 * through BeginRows, EncodeRow and EndRows, the same order a row-by-row caller has to keep. The
 * codes go to PutBits, which packs them most significant bit first and hands full bytes to the
 * stream. The two-dimensional modes compare each row with the previous one in Refline, so rows
 * must arrive top to bottom without gaps.
 */
#include "VLXCCITT.h"

#include <array>
#include <string_view>

namespace vlx {

namespace {

// The codes of T.4 in table order: terminating 0..63, make-up 64..2560 in steps of 64, EOL.
constexpr std::array<std::string_view, 105> WhiteText = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000", "01011001", "01011010",
    "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64..1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011",
    // extended make-up 1792..2560, common to both colours
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111",
    "000000000001"};

constexpr std::array<std::string_view, 105> BlackText = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100", "0000101",
    "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000", "00001100111",
    "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000", "000011001010",
    "000011001011", "000011001100", "000011001101", "000001101000", "000001101001", "000001101010",
    "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110",
    "000011010111", "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101", "000001010010",
    "000001010011", "000000100100", "000000110111", "000000111000", "000000100111", "000000101000",
    "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
    // make-up 64..1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
    // extended make-up 1792..2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111",
    "000000000001"};

// Length keeps the leading zeros that the number loses: "0000110111" becomes length 10 and code
// 55. The 8 bits of Code suffice because codes longer than that start with enough zeros.
constexpr TableEntry MakeEntry(std::string_view Bits, int RunLen)
{
    std::uint32_t Code = 0;
    for (char C : Bits) Code = Code * 2 + static_cast<std::uint32_t>(C - '0');
    return TableEntry{static_cast<std::uint8_t>(Bits.size()), static_cast<std::uint8_t>(Code),
                      static_cast<std::int16_t>(RunLen)};
}

constexpr std::array<TableEntry, 109> MakeTable(const std::array<std::string_view, 105>& Text)
{
    std::array<TableEntry, 109> T{};
    for (std::size_t I = 0; I < 64; ++I) T[I] = MakeEntry(Text[I], static_cast<int>(I));
    for (std::size_t I = 64; I < 104; ++I) T[I] = MakeEntry(Text[I], static_cast<int>(I - 63) * 64);
    T[104] = MakeEntry(Text[104], -1);
    T[105] = MakeEntry("000000001", -2);
    T[106] = MakeEntry("0000000001", -2);
    T[107] = MakeEntry("00000000001", -2);
    T[108] = MakeEntry("000000000000", -2);
    return T;
}

constexpr std::array<TableEntry, 109> WhiteCodes = MakeTable(WhiteText);
constexpr std::array<TableEntry, 109> BlackCodes = MakeTable(BlackText);
constexpr TableEntry EOLCode = WhiteCodes[104];
constexpr TableEntry HorizCode = MakeEntry("001", 0);
constexpr TableEntry PassCode = MakeEntry("0001", 0);
// Vertical codes by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3.
constexpr std::array<TableEntry, 7> VCodes = {MakeEntry("0000011", 0), MakeEntry("000011", 0), MakeEntry("011", 0),
                                              MakeEntry("1", 0),       MakeEntry("010", 0),    MakeEntry("000010", 0),
                                              MakeEntry("0000010", 0)};

static_assert(WhiteCodes[103].RunLen == 2560 && WhiteCodes[103].Length == 12);
static_assert(BlackCodes[90].RunLen == 1728 && BlackCodes[90].Length == 13);

// Leading 0 bits and leading 1 bits of a byte, most significant bit first.
constexpr std::array<std::uint8_t, 256> MakeRuns(bool Ones)
{
    // For 0x1F the zero table holds 3 and the one table 0; a byte of a single colour gives 8.
    std::array<std::uint8_t, 256> T{};
    for (int B = 0; B < 256; ++B) {
        int N = 0;
        while (N < 8 && (((B >> (7 - N)) & 1) != 0) == Ones) ++N;
        T[static_cast<std::size_t>(B)] = static_cast<std::uint8_t>(N);
    }
    return T;
}
constexpr std::array<std::uint8_t, 256> ZeroRuns = MakeRuns(false);
constexpr std::array<std::uint8_t, 256> OneRuns = MakeRuns(true);

// Length of the run of Ones-coloured bits from Bs, never past Be (the row end).
int FindSpan(const std::uint8_t* Bp, int Bs, int Be, bool Ones)
{
    const auto& Runs = Ones ? OneRuns : ZeroRuns;
    const std::uint8_t Flip = Ones ? 0x00 : 0xFF;  // the byte that is all of the run's colour, inverted
    // The run is followed through the rest of the first byte, then whole bytes, then the start of
    // the last one. With Bs equal to Be nothing is read, as that position may lie beyond the row's
    // bytes.
    int Bits = Be - Bs;
    int Span = 0;
    const std::uint8_t* P = Bp + (Bs >> 3);
    if (Bits > 0 && (Bs & 7) != 0) {  // partial first byte
        const int Skip = Bs & 7;
        // The shift brings in zeros from the right, which the zero table counts as pixels: 0xE0
        // from bit 3 becomes 0x00 with a run of 8, though 5 bits are left. Hence the cut to 8 -
        // Skip.
        int N = Runs[static_cast<std::uint8_t>(*P << Skip)];
        if (N > 8 - Skip) N = 8 - Skip;
        if (N > Bits) N = Bits;
        if (Skip + N < 8) return N;
        Span = N;
        Bits -= N;
        ++P;
    }
    while (Bits >= 8) {
        if (*P != static_cast<std::uint8_t>(~Flip)) return Span + Runs[*P];
        Span += 8;
        Bits -= 8;
        ++P;
    }
    if (Bits > 0) {  // partial last byte
        const int N = Runs[*P];
        Span += N > Bits ? Bits : N;
    }
    return Span;
}

int Find0Span(const std::uint8_t* Bp, int Bs, int Be) { return FindSpan(Bp, Bs, Be, false); }
int Find1Span(const std::uint8_t* Bp, int Bs, int Be) { return FindSpan(Bp, Bs, Be, true); }

// The colour at a bit position; at and past the row end every pixel is white.
bool PixelAt(const std::uint8_t* Bp, int Pos, int Be)
{
    return Pos < Be && ((Bp[Pos >> 3] >> (7 - (Pos & 7))) & 1) != 0;
}

// Gives the first position from Bs on whose pixel is not Color, or Be. If the pixel at Bs already
// differs, the result is Bs itself.
int FindDiff(const std::uint8_t* Bp, int Bs, int Be, bool Color)
{
    return Bs + (Color ? Find1Span(Bp, Bs, Be) : Find0Span(Bp, Bs, Be));
}

int FindDiff2(const std::uint8_t* Bp, int Bs, int Be, bool Color)
{
    return Bs < Be ? FindDiff(Bp, Bs, Be, Color) : Be;
}

// Luminance of a palette entry, times 1000; an index past the palette reads as black, as
// TBitmap::Pixels does.
int Luminance(const std::vector<TRGBQuad>& Palette, std::size_t Index)
{
    if (Index >= Palette.size()) return 0;
    const TRGBQuad& Q = Palette[Index];
    return Q.rgbRed * 299 + Q.rgbGreen * 587 + Q.rgbBlue * 114;
}

}  // namespace

void TVCCITTCompression::PutBits(std::uint32_t Code, int Length)
{
    // Bit counts the free low bits of Data. A longer code is split: with 8 free, the 13-bit code
    // 108 gives 108 >> 5 = 3 as a full byte, then its low 5 bits, 12, shifted by 3 to 96, leaving
    // 3 free. The cast drops bits written by earlier turns.
    while (Length > Bit) {
        Length -= Bit;
        Data = static_cast<std::uint8_t>(Data | (Code >> Length));
        FlushBits();
    }
    Data = static_cast<std::uint8_t>(Data | ((Code & ((1u << Length) - 1)) << (Bit - Length)));
    Bit = static_cast<std::uint8_t>(Bit - Length);
    // A byte that is exactly full goes out at once, so Bit is never 0 when the next code arrives;
    // the loop above would not advance with 0.
    if (Bit == 0) FlushBits();
}

void TVCCITTCompression::FlushBits()
{
    FStream->WriteBuffer(&Data, 1);
    Data = 0;
    Bit = 8;
}

// Splits a run into make-up codes and one terminating code, which is written even for 0: 3000
// becomes 2560 + 384 + 56. The loop leaves at most 2623, so the index 63 + Span / 64 stays within
// 103.
void TVCCITTCompression::PutSpan(int Span, const TableEntry* Table)
{
    while (Span >= 2624) {
        PutCode(Table[103]);  // 2560
        Span -= 2560;
    }
    if (Span >= 64) {
        const TableEntry& E = Table[63 + Span / 64];
        PutCode(E);
        Span -= E.RunLen;
    }
    PutCode(Table[Span]);
}

// Runs alternate from white, so a row starting in black first gets the white code for 0. Coding
// stops once the runs cover the row, with no empty run after the last.
void TVCCITTCompression::Encode1DRow(const std::uint8_t* Row, int Bits)
{
    int Bs = 0;
    for (;;) {
        int Span = Find0Span(Row, Bs, Bits);
        PutSpan(Span, WhiteCodes.data());
        Bs += Span;
        if (Bs >= Bits) break;
        Span = Find1Span(Row, Bs, Bits);
        PutSpan(Span, BlackCodes.data());
        Bs += Span;
        if (Bs >= Bits) break;
    }
}

// A0 is the point coded up to, A1 the next colour change in Row, B1 the change in Ref it is
// measured against and B2 the one after B1. Each turn codes one of three cases and sets A0 to the
// end of what it covered.
void TVCCITTCompression::Encode2DRow(const std::uint8_t* Row, const std::uint8_t* Ref, int Bits)
{
    int A0 = 0;
    int A1 = PixelAt(Row, 0, Bits) ? 0 : FindDiff(Row, 0, Bits, false);
    int B1 = PixelAt(Ref, 0, Bits) ? 0 : FindDiff(Ref, 0, Bits, false);
    for (;;) {
        const int B2 = FindDiff2(Ref, B1, Bits, PixelAt(Ref, B1, Bits));
        if (B2 >= A1) {
            // A change within 3 pixels of B1 is coded by its offset alone: A1 = 12 and B1 = 10
            // give D = -2, entry 1, code 000011.
            const int D = B1 - A1;
            if (D >= -3 && D <= 3) {
                PutCode(VCodes[static_cast<std::size_t>(D + 3)]);
                A0 = A1;
            } else {
                const int A2 = FindDiff2(Row, A1, Bits, PixelAt(Row, A1, Bits));
                PutCode(HorizCode);
                // When the first pixel is black, A0 and A1 are both 0 at the row start. The pair
                // must still begin with a white run, of length 0, although the pixel at A0 is
                // black.
                if (A0 + A1 == 0 || !PixelAt(Row, A0, Bits)) {
                    PutSpan(A1 - A0, WhiteCodes.data());
                    PutSpan(A2 - A1, BlackCodes.data());
                } else {
                    PutSpan(A1 - A0, BlackCodes.data());
                    PutSpan(A2 - A1, WhiteCodes.data());
                }
                A0 = A2;
            }
        } else {
            // The run of Ref from B1 to B2 ends before Row changes colour, so it has no
            // counterpart. A0 moves to B2 and the current colour goes on.
            PutCode(PassCode);
            A0 = B2;
        }
        if (A0 >= Bits) break;
        const bool Color = PixelAt(Row, A0, Bits);
        A1 = FindDiff(Row, A0, Bits, Color);
        // Two steps find the next change in Ref away from Color: with Color white and Ref black up
        // to 6, then white up to 9, A0 = 4 leads to 6 and then to 9.
        B1 = FindDiff(Ref, A0, Bits, !Color);
        B1 = FindDiff(Ref, B1, Bits, Color);
    }
}

void TVCCITTCompression::Execute(const TBitmap& B)
{
    if (FStream == nullptr) throw Exception("Output stream is empty.");
    if (B.PixelFormat() != pf1bit) throw Exception("Incorrect image format.");
    if (B.Width() == 0 || B.Height() == 0) return;
    // Within the encoder 1 is black. The darker entry is black, so two dark or two light colours
    // still keep the picture apart; at equal luminance index 0 is black.
    const bool Invert = Luminance(B.Palette(), 0) <= Luminance(B.Palette(), 1);
    BeginRows(B.Width());
    // EncodeRow clears bits in the buffer it gets, so it works on a copy and the bitmap is left
    // unchanged.
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(RowBytes));
    for (int Y = 0; Y < B.Height(); ++Y) {
        const std::uint8_t* Line = B.ScanLine(Y);
        for (std::size_t I = 0; I < Row.size(); ++I)
            Row[I] = static_cast<std::uint8_t>(Invert ? ~Line[I] : Line[I]);
        EncodeRow(Row.data());
    }
    EndRows();
}

// The mode must be chosen before this call and kept until EndRows, because K and the size of
// Refline are derived from it here.
void TVCCITTCompression::BeginRows(int Width)
{
    if (FStream == nullptr) throw Exception("Output stream is empty.");
    Tag = G3_1D;
    K = is2DEncoding() ? 2 : 0;
    MaxK = K;
    RowPixels = Width;
    RowBytes = (RowPixels + 7) / 8;
    RowIndex = 0;
    // All zeros is the imaginary white row that the first two-dimensional row of Group 4 is coded
    // against.
    Refline.assign(is2DEncoding() ? static_cast<std::size_t>(RowBytes) : 0, 0);
    Bit = 8;
    Data = 0;
}

void TVCCITTCompression::EncodeRow(std::uint8_t* Row)
{
    // A width of 13 shifts by 3 and keeps the top 5 bits of the last byte; a width of 16 shifts by
    // 0 and keeps all 8.
    Row[RowBytes - 1] &= static_cast<std::uint8_t>(0xFF << ((8 - RowPixels % 8) % 8));  // bits inside the row
    switch (FCT) {
    case CCITT31D: Encode1DRow(Row, RowPixels); break;
    case CCITT32D:
        // T.4: a one-dimensionally coded row, then K - 1 rows coded against the row above.
        PutCode(EOLCode);
        // K is 2 in this mode, so even rows are coded alone and odd rows against the row above.
        // The bit after the EOL tells the decoder which: 1 for one-dimensional, 0 for
        // two-dimensional.
        Tag = RowIndex % K == 0 ? G3_1D : G3_2D;
        PutBits(Tag == G3_1D ? 1 : 0, 1);
        if (Tag == G3_1D)
            Encode1DRow(Row, RowPixels);
        else
            Encode2DRow(Row, Refline.data(), RowPixels);
        Refline.assign(Row, Row + RowBytes);
        break;
    case CCITT42D:
        Encode2DRow(Row, Refline.data(), RowPixels);
        Refline.assign(Row, Row + RowBytes);
        break;
    }
    ++RowIndex;
}

void TVCCITTCompression::EndRows()
{
    // Two EOL codes in a row mark the end of Group 4 data; the Group 3 modes stop after their last
    // row without a marker.
    if (FCT == CCITT42D) {
        PutCode(EOLCode);
        PutCode(EOLCode);
    }
    if (Bit != 8) FlushBits();
}

void TVCCITTCompression::CompressImage(const TGraphic& AImage, std::int32_t CompressType, TStream* SaStream)
{
    TBitmap Copy;
    Copy.Assign(AImage);
    if (Copy.PixelFormat() != pf1bit) throw Exception("Image format must be B/W.");
    if (CompressType == 31) FCT = CCITT31D;
    if (CompressType == 32) FCT = CCITT32D;
    if (CompressType == 42) FCT = CCITT42D;
    FStream = SaStream;
    Execute(Copy);
}

}  // namespace vlx
