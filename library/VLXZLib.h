// zlib binding (compression and inflation, with its own exception classes) and the decoders of
// the PDF stream filters used when stored page content has to be read back.
#pragma once

#include "Classes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct z_stream_s z_stream;

namespace vlx {

class EZlibError : public Exception { using Exception::Exception; };
class EZCompressionError : public EZlibError { using EZlibError::EZlibError; };
class EZDecompressionError : public EZlibError { using EZlibError::EZlibError; };

// zlib levels: zcNone stores, zcFastest is level 1, zcDefault zlib's default, zcMax level 9.
enum TZCompressionLevel : std::uint8_t { zcNone, zcFastest, zcDefault, zcMax };

// Upper bounds for everything a decoder produces from outside data. One call of a decoder
// never writes more than MaxDecodedBytes; past that it raises EZDecompressionError.
struct TDecodeLimits {
    std::size_t MaxDecodedBytes = std::size_t{256} << 20;

    // The stricter setting used by the fuzz targets, so they explore instead of allocating.
    static constexpr TDecodeLimits Fuzz() { return TDecodeLimits{std::size_t{4} << 20}; }
};

// ---- compression ----

// Deflates InSize bytes into zlib format (window 15 bits, memory level 8, default strategy).
// Raises EZCompressionError with zlib's error text when zlib fails.
std::vector<std::uint8_t> ZCompress(const std::uint8_t* In, std::size_t InSize,
                                    TZCompressionLevel Level = zcMax);
std::string ZCompressStr(const std::string& In, TZCompressionLevel Level = zcMax);

// Inflates zlib-format data. Inflation stops at the end of the zlib data (later bytes are
// ignored) or at the end of the input; data that ends early gives what was decoded so far.
// Data that zlib rejects raises EZDecompressionError with zlib's error text ("Data error"
// for corrupt data); output beyond Limits raises EZDecompressionError too.
std::vector<std::uint8_t> ZDecompress(const std::uint8_t* In, std::size_t InSize,
                                      const TDecodeLimits& Limits = TDecodeLimits());

// Write-only stream that deflates what is written to it into Dest (borrowed, must outlive
// this object). Finish() writes the end of the zlib data; it must be called before the stream
// is freed, since freeing without it discards what deflate still holds.
class TZCompressionStream : public TStream {
public:
    TZCompressionStream(TStream& Dest, TZCompressionLevel Level = zcMax);
    ~TZCompressionStream() override;

    std::size_t Read(void* Buffer, std::size_t Count) override;  // raises EZCompressionError
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    // Only the position query (offset 0 from soCurrent) is allowed: bytes written so far.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;  // raises EZCompressionError
    void Finish();

private:
    void Deflate(int Flush);
    TStream& FDest;
    std::unique_ptr<z_stream> FZ;
    std::uint64_t FTotalIn = 0;
    bool FFinished = false;
};

// Read-only stream that inflates zlib data read from Source (borrowed) starting at its
// position. Reads end (return 0) at the end of the zlib data, where Source is left just after
// it, or where Source ends. Corrupt data and output beyond Limits raise EZDecompressionError.
class TZDecompressionStream : public TStream {
public:
    explicit TZDecompressionStream(TStream& Source, const TDecodeLimits& Limits = TDecodeLimits());
    ~TZDecompressionStream() override;

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;  // raises EZDecompressionError
    // Only the position query (offset 0 from soCurrent) is allowed: bytes read so far.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;  // raises EZDecompressionError

private:
    TStream& FSource;
    TDecodeLimits FLimits;
    std::unique_ptr<z_stream> FZ;
    std::vector<std::uint8_t> FInBuf;
    std::size_t FTotalOut = 0;
    bool FEnded = false;
};

// ---- stream decode filters ----
// Each decoder reads Source from its position and writes at Dest's position. Where Source ends
// before the filter's end-of-data mark the decoder stops without error; a pending hex digit or
// ASCII85 group is completed as it would be at the mark. More output than Limits allows raises
// EZDecompressionError; what was written before any exception stays in Dest.

// ASCIIHexDecode up to ">" (left just after it). Blanks are LF, CR and space. Any other byte
// that is not a hex digit raises Exception "Illegal character <%02x>".
void FilterStream(TStream& Source, TStream& Dest, const TDecodeLimits& Limits = TDecodeLimits());
// ASCII85Decode up to "~" (left just after it; the ">" after it is not read). Blanks as above;
// "z" stands for four zero bytes between groups. A byte outside "!".."u" raises
// "Illegal character <%02x>"; a group whose value passes 2^32 - 1 raises
// "Illegal ASCII85 group".
void DetachValue(TStream& Source, TStream& Dest, const TDecodeLimits& Limits = TDecodeLimits());
// RunLengthDecode up to the length byte 128 (left just after it).
void IncFlushByte(TStream& Source, TStream& Dest, const TDecodeLimits& Limits = TDecodeLimits());
// LZWDecode (9 to 12 bit codes, most significant bit first) up to the end-of-data code 257.
// EarlyChange widens the code one code early, as PDF does by default. A code beyond the table
// raises EZDecompressionError "Invalid LZW code".
void LZWDecode(TStream& Source, TStream& Dest, bool EarlyChange = true,
               const TDecodeLimits& Limits = TDecodeLimits());
// FlateDecode: inflates the whole of Source from its first byte (whatever its position) with
// ZDecompress and writes the result; Source is left at its end.
void FlateDecode(TStream& Source, TStream& Dest, const TDecodeLimits& Limits = TDecodeLimits());

// Decodes Source through the one filter whose name FilterName contains, ignoring ASCII case:
// "flatedecode", "lzwdecode", "asciihexdecode", "ascii85decode", "runlengthdecode", tested in
// that order. Returns false, having read and written nothing, for any other name (DCTDecode,
// CCITTFaxDecode, JBIG2Decode, JPXDecode, Crypt, the short inline-image names). Decode
// parameters are not applied. Raises what the chosen decoder raises.
bool DecodeFilter(TStream& Source, TStream& Dest, const std::string& FilterName,
                  const TDecodeLimits& Limits = TDecodeLimits());

}  // namespace vlx
