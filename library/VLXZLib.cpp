/*
 * Compresses and inflates zlib data, and decodes the PDF stream filters Flate, LZW, ASCIIHex,
 * ASCII85 and RunLength. Compression goes through TZCompressionStream, where data is written first
 * and Finish must follow to complete the output. Inflation exists twice, as a pull-style stream
 * and as the one-shot ZDecompress, and both drive zlib through InflateStep. DecodeFilter picks a
 * decoder by filter name. Decoded bytes are counted against MaxDecodedBytes, by InflateStep for
 * zlib data and by TLimitedOutput for the other filters. Zlib failures become exceptions, while
 * input that merely stops early usually keeps what was decoded.
 */
#include "VLXZLib.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace vlx {

namespace {

// zlib's own texts, capitalised as the library reports them.
std::string ZErrorText(int Code)
{
    switch (Code) {
    case Z_NEED_DICT: return "Need dictionary";
    case Z_STREAM_END: return "Stream end";
    case Z_ERRNO: return "File error";
    case Z_STREAM_ERROR: return "Stream error";
    case Z_DATA_ERROR: return "Data error";
    case Z_MEM_ERROR: return "Insufficient memory";
    case Z_BUF_ERROR: return "Buffer error";
    case Z_VERSION_ERROR: return "Incompatible version";
    default: return "Unknown error";
    }
}

// The return after the switch serves zcMax and also a value outside the enumeration, so the result
// is a level zlib accepts.
int ZLevel(TZCompressionLevel Level)
{
    switch (Level) {
    case zcNone: return Z_NO_COMPRESSION;
    case zcFastest: return Z_BEST_SPEED;
    case zcDefault: return Z_DEFAULT_COMPRESSION;
    case zcMax: break;
    }
    return Z_BEST_COMPRESSION;
}

// zlib counts in uInt; feed it in pieces it can hold.
constexpr std::size_t ZChunkMax = std::size_t{1} << 30;
// Size of the pieces in which output is collected; Deflate and ZDecompress put such a buffer on
// the stack.
constexpr std::size_t ZBufSize = 64 * 1024;

[[noreturn]] void RaiseLimit(const TDecodeLimits& Limits)
{
    throw EZDecompressionError("Decoded data exceeds the limit of " +
                               std::to_string(Limits.MaxDecodedBytes) + " bytes");
}

// Counts what a decoder writes and stops it at the limit before the write happens.
class TLimitedOutput {
public:
    // Keeps references only, so the destination and the limits must outlive this object.
    TLimitedOutput(TStream& Dest, const TDecodeLimits& Limits) : FDest(Dest), FLimits(Limits) {}
    void Put(const std::uint8_t* Data, std::size_t Count)
    {
        // FWritten never passes the limit, so the subtraction cannot wrap, whereas FWritten +
        // Count could. With a limit of 100 and 98 written, a Count of 2 passes and 3 raises with
        // none of its bytes written.
        if (Count > FLimits.MaxDecodedBytes - FWritten)
            RaiseLimit(FLimits);
        FDest.WriteBuffer(Data, Count);
        FWritten += Count;
    }
    void Put(std::uint8_t B) { Put(&B, 1); }

private:
    TStream& FDest;
    const TDecodeLimits& FLimits;
    std::size_t FWritten = 0;
};

// One byte from the stream, or false at its end.
bool ReadByte(TStream& S, std::uint8_t& B) { return S.Read(&B, 1) == 1; }

// Line feed, carriage return and space.
bool IsBlank(std::uint8_t B) { return B == 10 || B == 13 || B == 32; }

// Next non-blank byte, or false at the end of the stream.
bool ReadNonBlank(TStream& S, std::uint8_t& B)
{
    while (ReadByte(S, B))
        if (!IsBlank(B))
            return true;
    return false;
}

[[noreturn]] void RaiseIllegal(std::uint8_t B)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "Illegal character <%02x>", B);
    throw Exception(Text);
}

int HexValue(std::uint8_t B)
{
    if (B >= '0' && B <= '9') return B - '0';
    if (B >= 'A' && B <= 'F') return B - 'A' + 10;
    if (B >= 'a' && B <= 'f') return B - 'a' + 10;
    // RaiseIllegal does not return, so no value is needed here.
    RaiseIllegal(B);
}

// Runs inflate once into Z's output space; raises on zlib errors and on output past the limit.
// Returns true at the end of the zlib data.
bool InflateStep(z_stream& Z, const TDecodeLimits& Limits, std::size_t& Total)
{
    const uInt Room = Z.avail_out;
    const int Rc = inflate(&Z, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible: the input ran out.
    if (Rc != Z_OK && Rc != Z_STREAM_END && Rc != Z_BUF_ERROR)
        throw EZDecompressionError(ZErrorText(Rc));
    const std::size_t Made = Room - Z.avail_out;
    // Total must not exceed the limit on entry, which keeps the subtraction from wrapping. The
    // bytes already sit in the caller's buffer at this point, but the exception keeps them from
    // being passed on.
    if (Made > Limits.MaxDecodedBytes - Total)
        RaiseLimit(Limits);
    Total += Made;
    return Rc == Z_STREAM_END;
}

}  // namespace

// ---- compression ----

std::vector<std::uint8_t> ZCompress(const std::uint8_t* In, std::size_t InSize, TZCompressionLevel Level)
{
    // The inner block ends the compressor before the result is read. Finish has to be called
    // inside it, because the destructor only frees zlib's state and writes nothing.
    TMemoryStream Out;
    {
        TZCompressionStream Z(Out, Level);
        Z.WriteBuffer(In, InSize);
        Z.Finish();
    }
    return Out.Data();
}

std::string ZCompressStr(const std::string& In, TZCompressionLevel Level)
{
    // The string serves as a plain byte container here; the result is binary and may hold zero
    // bytes.
    const auto Out = ZCompress(reinterpret_cast<const std::uint8_t*>(In.data()), In.size(), Level);
    return std::string(Out.begin(), Out.end());
}

// The destination is kept by reference and must outlive the compressor. The value-initialised
// z_stream has null allocator fields, which tells zlib to use its own allocator.
TZCompressionStream::TZCompressionStream(TStream& Dest, TZCompressionLevel Level)
    : FDest(Dest), FZ(std::make_unique<z_stream>())
{
    const int Rc = deflateInit(FZ.get(), ZLevel(Level));
    if (Rc != Z_OK) {
        // A throwing constructor never reaches the destructor, so deflateEnd runs only for a state
        // that deflateInit has set up.
        FZ.reset();
        throw EZCompressionError(ZErrorText(Rc));
    }
}

TZCompressionStream::~TZCompressionStream()
{
    if (FZ)
        deflateEnd(FZ.get());
}

void TZCompressionStream::Deflate(int Flush)
{
    std::array<std::uint8_t, ZBufSize> Buf;
    int Rc;
    // A full buffer may mean that zlib holds more output, so the loop runs until a call leaves
    // room. If the output ended exactly at the buffer's edge, the extra call makes no progress,
    // returns Z_BUF_ERROR and writes zero bytes. Z_FINISH must also go on until Z_STREAM_END, or
    // the trailer could be missing.
    do {
        FZ->next_out = Buf.data();
        FZ->avail_out = static_cast<uInt>(Buf.size());
        Rc = deflate(FZ.get(), Flush);
        if (Rc != Z_OK && Rc != Z_STREAM_END && Rc != Z_BUF_ERROR)
            throw EZCompressionError(ZErrorText(Rc));
        FDest.WriteBuffer(Buf.data(), Buf.size() - FZ->avail_out);
    } while (FZ->avail_out == 0 || (Flush == Z_FINISH && Rc != Z_STREAM_END));
}

std::size_t TZCompressionStream::Write(const void* Buffer, std::size_t Count)
{
    if (FFinished)
        throw EZCompressionError("Stream error");
    auto* P = static_cast<const std::uint8_t*>(Buffer);
    std::size_t Left = Count;
    while (Left > 0) {
        const std::size_t N = std::min(Left, ZChunkMax);
        // zlib declares its input pointer without const but does not write through it. Deflate
        // returns only after this piece is consumed, so the caller's buffer is not needed after
        // Write.
        FZ->next_in = const_cast<Bytef*>(P);
        FZ->avail_in = static_cast<uInt>(N);
        Deflate(Z_NO_FLUSH);
        P += N;
        Left -= N;
    }
    FTotalIn += Count;
    return Count;
}

// Writes what zlib still holds plus the trailer. It works with no prior Write too, giving a valid
// zlib stream of empty data. A second call does nothing, and a Write after it raises.
void TZCompressionStream::Finish()
{
    if (FFinished)
        return;
    FZ->next_in = nullptr;
    FZ->avail_in = 0;
    Deflate(Z_FINISH);
    FFinished = true;
}

std::size_t TZCompressionStream::Read(void*, std::size_t) { throw EZCompressionError("Invalid stream operation"); }

// Supports only the query for the current position, which is the count of uncompressed bytes taken
// in, not of the bytes sent to the destination.
std::int64_t TZCompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Offset == 0 && Origin == soCurrent)
        return static_cast<std::int64_t>(FTotalIn);
    throw EZCompressionError("Invalid stream operation");
}

void TZCompressionStream::SetSize(std::int64_t) { throw EZCompressionError("Invalid stream operation"); }

// ---- inflation ----

TZDecompressionStream::TZDecompressionStream(TStream& Source, const TDecodeLimits& Limits)
    : FSource(Source), FLimits(Limits), FZ(std::make_unique<z_stream>()), FInBuf(ZBufSize)
{
    const int Rc = inflateInit(FZ.get());
    if (Rc != Z_OK) {
        FZ.reset();
        throw EZDecompressionError(ZErrorText(Rc));
    }
}

TZDecompressionStream::~TZDecompressionStream()
{
    if (FZ)
        inflateEnd(FZ.get());
}

// Fills Buffer from as many source blocks as it takes. The result is below Count only once FEnded
// is set, and later calls then return 0.
std::size_t TZDecompressionStream::Read(void* Buffer, std::size_t Count)
{
    auto* Out = static_cast<std::uint8_t*>(Buffer);
    std::size_t Done = 0;
    while (Done < Count && !FEnded) {
        // Input is refilled only when used up, since zlib keeps its place in FInBuf between calls.
        if (FZ->avail_in == 0) {
            const std::size_t Got = FSource.Read(FInBuf.data(), FInBuf.size());
            if (Got == 0) {
                FEnded = true;  // data stops short of its end: keep what was decoded
                break;
            }
            FZ->next_in = FInBuf.data();
            FZ->avail_in = static_cast<uInt>(Got);
        }
        const std::size_t Want = std::min(Count - Done, ZChunkMax);
        FZ->next_out = Out + Done;
        FZ->avail_out = static_cast<uInt>(Want);
        const bool End = InflateStep(*FZ, FLimits, FTotalOut);
        Done += Want - FZ->avail_out;
        if (End) {
            FEnded = true;
            // Give back what follows the zlib data.
            if (FZ->avail_in > 0)
                FSource.Seek(-static_cast<std::int64_t>(FZ->avail_in), soCurrent);
            FZ->avail_in = 0;
        }
    }
    return Done;
}

std::size_t TZDecompressionStream::Write(const void*, std::size_t)
{
    throw EZDecompressionError("Invalid stream operation");
}

// The position counts decoded bytes, so Seek(0, soCurrent) tells how much has been read out so
// far.
std::int64_t TZDecompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Offset == 0 && Origin == soCurrent)
        return static_cast<std::int64_t>(FTotalOut);
    throw EZDecompressionError("Invalid stream operation");
}

void TZDecompressionStream::SetSize(std::int64_t) { throw EZDecompressionError("Invalid stream operation"); }

// Collects the whole result in memory, bounded by the limit. Empty input gives an empty result,
// bytes after the end of the zlib data are ignored, and damaged data raises without returning the
// part already decoded.
std::vector<std::uint8_t> ZDecompress(const std::uint8_t* In, std::size_t InSize, const TDecodeLimits& Limits)
{
    z_stream Z{};
    const int Rc = inflateInit(&Z);
    if (Rc != Z_OK)
        throw EZDecompressionError(ZErrorText(Rc));
    // Frees zlib's state on return and also when InflateStep raises. It is declared after the
    // check of Rc, so it never touches a state whose setup failed.
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } End{Z};

    std::vector<std::uint8_t> Out;
    std::array<std::uint8_t, ZBufSize> Buf;
    std::size_t Left = InSize, Total = 0;
    const std::uint8_t* P = In;
    for (;;) {
        // With no input left the loop may still call inflate, because a full output buffer can
        // leave decoded bytes waiting inside zlib.
        if (Z.avail_in == 0 && Left > 0) {
            const std::size_t N = std::min(Left, ZChunkMax);
            Z.next_in = const_cast<Bytef*>(P);
            Z.avail_in = static_cast<uInt>(N);
            P += N;
            Left -= N;
        }
        Z.next_out = Buf.data();
        Z.avail_out = static_cast<uInt>(Buf.size());
        const bool End = InflateStep(Z, Limits, Total);
        Out.insert(Out.end(), Buf.data(), Buf.data() + (Buf.size() - Z.avail_out));
        // With output room left and no input left, inflate holds nothing more: data that
        // stops short of its end gives what was decoded so far.
        if (End || (Z.avail_out > 0 && Z.avail_in == 0 && Left == 0))
            return Out;
    }
}

// ---- stream decode filters ----

void FilterStream(TStream& Source, TStream& Dest, const TDecodeLimits& Limits)
{
    TLimitedOutput Out(Dest, Limits);
    std::uint8_t Hi, Lo;
    while (ReadNonBlank(Source, Hi) && Hi != '>') {
        bool Last = false;
        if (!ReadNonBlank(Source, Lo) || Lo == '>') {
            Lo = '0';  // an odd digit count is completed with 0
            Last = true;
        }
        const int V = HexValue(Hi) * 16;
        Out.Put(static_cast<std::uint8_t>(V + HexValue(Lo)));
        if (Last)
            return;
    }
}

// Decodes ASCII85 from the current position up to "~" or the end of the source; the byte after "~"
// stays unread.
void DetachValue(TStream& Source, TStream& Dest, const TDecodeLimits& Limits)
{
    TLimitedOutput Out(Dest, Limits);
    for (;;) {
        std::uint8_t C;
        if (!ReadNonBlank(Source, C) || C == '~')
            return;
        // "z" stands for four zero bytes only where a group would start; inside a group it lies
        // above "u" and raises.
        if (C == 'z') {
            const std::uint8_t Zeros[4] = {0, 0, 0, 0};
            Out.Put(Zeros, 4);
            continue;
        }
        std::uint8_t Group[5];
        int N = 0;
        bool End = false;
        for (;;) {
            if (C < '!' || C > 'u')
                RaiseIllegal(C);
            Group[N++] = C;
            if (N == 5)
                break;
            if (!ReadNonBlank(Source, C) || C == '~') {
                End = true;
                break;
            }
        }
        // A short group is padded with "u" and gives one byte less than its characters.
        std::uint64_t V = 0;
        // Five base-85 digits form one big-endian 32-bit value. The group "!!" has digits 0 and 0,
        // padded with three of 84, so V is 614124 or 00095EEC in hex; N - 1 = 1 byte is written,
        // 00.
        for (int I = 0; I < 5; ++I)
            V = V * 85 + ((I < N ? Group[I] : 'u') - 33);
        // Beyond 32 bits the group encodes no four bytes at all (a lone character writes nothing).
        if (V > std::numeric_limits<std::uint32_t>::max() && N > 1)
            throw Exception("Illegal ASCII85 group");
        const std::uint8_t Bytes[4] = {static_cast<std::uint8_t>(V >> 24), static_cast<std::uint8_t>(V >> 16),
                                       static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V)};
        Out.Put(Bytes, static_cast<std::size_t>(N - 1));
        if (End)
            return;
    }
}

// Run-length decoding: a length byte L below 128 is followed by L + 1 literal bytes, one above 128
// by a single byte repeated 257 - L times, and 128 ends the data. So 2 copies three bytes and 254
// repeats one byte three times.
void IncFlushByte(TStream& Source, TStream& Dest, const TDecodeLimits& Limits)
{
    TLimitedOutput Out(Dest, Limits);
    std::uint8_t L, B;
    while (ReadByte(Source, L) && L != 128) {
        if (L < 128) {
            for (int I = 0; I <= L; ++I) {
                if (!ReadByte(Source, B))
                    return;
                Out.Put(B);
            }
        } else {
            if (!ReadByte(Source, B))
                return;
            const std::vector<std::uint8_t> Run(257 - L, B);
            Out.Put(Run.data(), Run.size());
        }
    }
}

void LZWDecode(TStream& Source, TStream& Dest, bool EarlyChange, const TDecodeLimits& Limits)
{
    constexpr int ClearCode = 256, EndCode = 257, FirstFree = 258, TableMax = 4096;
    TLimitedOutput Out(Dest, Limits);
    // Each entry is its prefix code and last byte; the string is rebuilt backwards.
    std::array<std::uint16_t, TableMax> Prefix{};
    std::array<std::uint8_t, TableMax> Suffix{};
    std::array<std::uint16_t, TableMax> Length{};
    for (int I = 0; I < 256; ++I) {
        Suffix[I] = static_cast<std::uint8_t>(I);
        Length[I] = 1;
    }
    std::array<std::uint8_t, TableMax> Text;
    int Next = FirstFree;
    int Prev = -1;
    std::uint32_t Bits = 0;
    int BitCount = 0;
    const int Early = EarlyChange ? 1 : 0;

    for (;;) {
        // The code width follows the table's fill. With EarlyChange it grows one entry sooner:
        // 10-bit codes start at Next = 511 instead of 512. A wrong switch point would misread all
        // later codes up to the next clear.
        const int Width = Next + Early >= 2048 ? 12 : Next + Early >= 1024 ? 11 : Next + Early >= 512 ? 10 : 9;
        while (BitCount < Width) {
            std::uint8_t B;
            if (!ReadByte(Source, B))
                return;  // data ends without the end-of-data code
            Bits = (Bits << 8) | B;
            BitCount += 8;
        }
        // Codes are packed from the highest bit down. Bytes 80 0B hold 16 bits: the top 9 give
        // 256, the clear code, and the low 7 stay in Bits for the next code. At most 7 bits are
        // carried over, so Bits cannot overflow.
        const int Code = static_cast<int>((Bits >> (BitCount - Width)) & ((1u << Width) - 1));
        BitCount -= Width;
        Bits &= (1u << BitCount) - 1;

        if (Code == ClearCode) {
            Next = FirstFree;
            Prev = -1;
            continue;
        }
        if (Code == EndCode)
            return;
        // Only entries below Next are filled, and Code == Next can be rebuilt only from a previous
        // code. This check keeps the prefix walk below within known entries.
        if (Code > Next || (Code == Next && Prev < 0))
            throw EZDecompressionError("Invalid LZW code " + std::to_string(Code));

        // Code == Next is the string of Prev followed by its own first byte.
        const int Known = Code == Next ? Prev : Code;
        std::size_t Len = Length[Known];
        for (int C = Known, I = static_cast<int>(Len) - 1; I >= 0; --I) {
            Text[static_cast<std::size_t>(I)] = Suffix[C];
            C = Prefix[C];
        }
        // After a clear, codes 65 and 258 meet this case: 258 is not stored yet, so "A" from Prev
        // becomes "AA", and the step below stores the same string as entry 258.
        if (Code == Next)
            Text[Len++] = Text[0];
        Out.Put(Text.data(), Len);

        // The first code after a clear has no predecessor and adds nothing. Once 4096 entries
        // exist the table stays as it is, and decoding goes on with it until a clear code. An
        // entry is one byte longer than its prefix, so no string outgrows Text.
        if (Prev >= 0 && Next < TableMax) {
            Prefix[Next] = static_cast<std::uint16_t>(Prev);
            Suffix[Next] = Text[0];
            Length[Next] = static_cast<std::uint16_t>(Length[Prev] + 1);
            ++Next;
        }
        Prev = Code;
    }
}

// Unlike the other filters, this reads Source from its start whatever its position, and writes to
// Dest only after decoding has succeeded, so an error leaves Dest untouched.
void FlateDecode(TStream& Source, TStream& Dest, const TDecodeLimits& Limits)
{
    const std::int64_t Size = Source.Size();
    if (Size <= 0)
        return;
    std::vector<std::uint8_t> In(static_cast<std::size_t>(Size));
    Source.SetPosition(0);
    Source.ReadBuffer(In.data(), In.size());
    const auto Decoded = ZDecompress(In.data(), In.size(), Limits);
    Dest.WriteBuffer(Decoded.data(), Decoded.size());
}

// Matches by substring without regard to ASCII case, so "/FlateDecode" works. Only one filter is
// applied: a name holding several gets the first match in the order tested here. False means an
// unknown name, with both streams untouched; decoding errors arrive as exceptions.
bool DecodeFilter(TStream& Source, TStream& Dest, const std::string& FilterName, const TDecodeLimits& Limits)
{
    std::string Name = FilterName;
    for (char& C : Name)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    const auto Has = [&Name](const char* Key) { return Name.find(Key) != std::string::npos; };
    if (Has("flatedecode"))
        FlateDecode(Source, Dest, Limits);
    else if (Has("lzwdecode"))
        LZWDecode(Source, Dest, true, Limits);
    else if (Has("asciihexdecode"))
        FilterStream(Source, Dest, Limits);
    else if (Has("ascii85decode"))
        DetachValue(Source, Dest, Limits);
    else if (Has("runlengthdecode"))
        IncFlushByte(Source, Dest, Limits);
    else
        return false;
    return true;
}

}  // namespace vlx
