/*
 * Supplies message digests, ciphers and random bytes: MD5 and RC4 are computed here, while AES-128
 * in CBC mode and the random source come from OpenSSL. The MD5 helpers run MD5Init, MD5Update as
 * often as the data needs, and MD5Final, which wipes the context. RC4 works on a key table that
 * RC4Init builds, RC4Crypt alters as it goes and RC4Reset restores. Cipher and random failures
 * raise an Exception, whereas an unreadable file yields the digest of no data.
 */
#include "VLXCrypt.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vlx {

const std::array<std::uint8_t, 32> PadStr = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Goes through OPENSSL_cleanse because a plain memset on memory that is not read again may be
// optimised away. Null or a size of 0 does nothing.
void SecureZero(void* Data, std::size_t Size)
{
    if (Data != nullptr && Size != 0)
        OPENSSL_cleanse(Data, Size);
}

namespace {

// N has to be 1 to 31, as a shift by 32 is undefined; the amounts in Shift run from 4 to 23.
constexpr std::uint32_t RotL(std::uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }

constexpr std::uint32_t F(std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return (X & Y) | (~X & Z); }
constexpr std::uint32_t G(std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return (X & Z) | (Y & ~Z); }
constexpr std::uint32_t H(std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return X ^ Y ^ Z; }
constexpr std::uint32_t I(std::uint32_t X, std::uint32_t Y, std::uint32_t Z) { return Y ^ (X | ~Z); }

// Sine-derived constants of the 64 steps.
constexpr std::uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Message-word index of each step: k, 1+5k, 5+3k, 7k (mod 16) for the four rounds.
constexpr int WordIndex(int Step)
{
    // The whole step number can stand for the position in the round, since multiples of 16 vanish
    // in the modulus: step 17 gives (1 + 85) % 16 = 6, the same as 1 + 5 * 1.
    switch (Step / 16) {
    case 0: return Step % 16;
    case 1: return (1 + 5 * Step) % 16;
    case 2: return (5 + 3 * Step) % 16;
    default: return (7 * Step) % 16;
    }
}

void Transform(MD5State& State, const std::uint8_t* Bytes)
{
    MD5Block X;
    // Words are put together from bytes, low byte first, so the result depends on neither the
    // host's byte order nor the alignment of Bytes.
    for (int k = 0; k < 16; ++k)
        X[k] = std::uint32_t(Bytes[4 * k]) | std::uint32_t(Bytes[4 * k + 1]) << 8 |
               std::uint32_t(Bytes[4 * k + 2]) << 16 | std::uint32_t(Bytes[4 * k + 3]) << 24;
    std::uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
    for (int Step = 0; Step < 64; ++Step) {
        const int Round = Step / 16;
        std::uint32_t Fn;
        switch (Round) {
        case 0: Fn = F(B, C, D); break;
        case 1: Fn = G(B, C, D); break;
        case 2: Fn = H(B, C, D); break;
        default: Fn = I(B, C, D); break;
        }
        // Sum has to be taken before the four values change places, as it uses the old A. B is
        // assigned last because C needs its old value.
        const std::uint32_t Sum = A + Fn + X[WordIndex(Step)] + T[Step];
        A = D;
        D = C;
        C = B;
        B = B + RotL(Sum, Shift[Round][Step % 4]);
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    SecureZero(X.data(), sizeof(X));
}

void PutLE32(std::uint32_t V, std::uint8_t* Out)
{
    for (int b = 0; b < 4; ++b)
        Out[b] = static_cast<std::uint8_t>(V >> (8 * b));
}

} // namespace

void MD5Init(MD5Context& Context)
{
    Context.State = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    Context.Count = {0, 0};
    Context.Buffer.fill(0);
}

void MD5Update(MD5Context& Context, const void* Input, std::uint32_t Length)
{
    if (Length == 0)
        return;
    const auto* In = static_cast<const std::uint8_t*>(Input);
    // Count holds the message length in bits, low word first, so dividing by 8 and taking the
    // result modulo 64 gives the bytes waiting in Buffer.
    std::uint32_t Index = (Context.Count[0] >> 3) & 0x3F;
    const std::uint64_t Bits = std::uint64_t(Length) << 3;
    const std::uint32_t Low = Context.Count[0] + static_cast<std::uint32_t>(Bits);
    // The high word takes the bits of Length * 8 above 32, plus a carry when the low word has
    // wrapped round.
    Context.Count[1] += static_cast<std::uint32_t>(Bits >> 32) + (Low < Context.Count[0] ? 1 : 0);
    Context.Count[0] = Low;

    std::uint32_t Done = 0;
    const std::uint32_t Room = 64 - Index;
    // With 60 bytes waiting and 100 coming in, 4 complete the buffer, 64 are transformed straight
    // from the input, and the last 32 are stored at the start of Buffer.
    if (Length >= Room) {
        std::memcpy(Context.Buffer.data() + Index, In, Room);
        Transform(Context.State, Context.Buffer.data());
        for (Done = Room; Length - Done >= 64; Done += 64)
            Transform(Context.State, In + Done);
        Index = 0;
    }
    std::memcpy(Context.Buffer.data() + Index, In + Done, Length - Done);
}

void MD5Final(MD5Context& Context, MD5Digest& Digest)
{
    MD5CBits Bits;
    // The length is saved before padding, because MD5Update counts the padding bytes as well.
    PutLE32(Context.Count[0], Bits.data());
    PutLE32(Context.Count[1], Bits.data() + 4);
    static constexpr std::uint8_t Padding[64] = {0x80};
    const std::uint32_t Index = (Context.Count[0] >> 3) & 0x3F;
    // Padding of 1 to 64 bytes brings the buffer to 56, leaving 8 for the length: 3 waiting bytes
    // take 53, and 56 take 64. The length then completes the block and sets off the last
    // Transform.
    MD5Update(Context, Padding, Index < 56 ? 56 - Index : 120 - Index);
    MD5Update(Context, Bits.data(), static_cast<std::uint32_t>(Bits.size()));
    for (int w = 0; w < 4; ++w)
        PutLE32(Context.State[w], Digest.data() + 4 * w);
    SecureZero(&Context, sizeof(Context));
}

MD5Digest MD5String(const void* Data, std::int32_t Length)
{
    MD5Context Context;
    MD5Digest Digest;
    MD5Init(Context);
    // A length of 0 or less gives the digest of an empty message, and Data is not touched.
    if (Length > 0)
        MD5Update(Context, Data, static_cast<std::uint32_t>(Length));
    MD5Final(Context, Digest);
    return Digest;
}

std::string MD5Print(const MD5Digest& Digest)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    Text.reserve(2 * Digest.size());
    for (const std::uint8_t B : Digest) {
        Text += Hex[B >> 4];
        Text += Hex[B & 0x0F];
    }
    return Text;
}

std::string MD5CalcString(const std::string& Text)
{
    // Digest in steps so that texts past 2 GiB are covered too.
    MD5Context Context;
    MD5Digest Digest;
    MD5Init(Context);
    for (std::size_t Pos = 0; Pos < Text.size();) {
        const std::size_t Step = std::min<std::size_t>(Text.size() - Pos, 0x40000000);
        MD5Update(Context, Text.data() + Pos, static_cast<std::uint32_t>(Step));
        Pos += Step;
    }
    MD5Final(Context, Digest);
    return MD5Print(Digest);
}

namespace {

MD5Digest DigestStream(TStream& Stream)
{
    std::vector<std::uint8_t> Chunk(64 * 1024);
    MD5Context Context;
    MD5Digest Digest;
    MD5Init(Context);
    for (;;) {
        // A read may return less than a full chunk; only 0 ends the loop. Digesting starts at the
        // stream's current position.
        const std::size_t Got = Stream.Read(Chunk.data(), Chunk.size());
        if (Got == 0)
            break;
        MD5Update(Context, Chunk.data(), static_cast<std::uint32_t>(Got));
    }
    MD5Final(Context, Digest);
    SecureZero(Chunk.data(), Chunk.size());
    return Digest;
}

template <typename Name>
MD5Digest DigestFile(const Name& FileName)
{
    // Read to the end rather than to a size taken beforehand, so files past 4 GiB are covered whole.
    try {
        TFileStream Stream(FileName, fmOpenRead);
        return DigestStream(Stream);
    } catch (const EStreamError&) {
        // A file that cannot be opened or read; a name that no file can have raises.
        return MD5String(nullptr, 0);
    }
}

} // namespace

MD5Digest MD5File(const std::string& Utf8FileName) { return DigestFile(Utf8FileName); }

MD5Digest MD5File(const std::u16string& FileName) { return DigestFile(FileName); }

bool MD5Match(const MD5Digest& D1, const MD5Digest& D2)
{
    for (std::size_t i = 0; i < D1.size(); ++i)
        if (D1[i] != D2[i])
            return false;
    return true;
}

void RC4Init(TRC4Data& Data, const void* Key, std::int32_t Length)
{
    if (Length < 1 || Length > 256)
        throw Exception("RC4: Invalid key length");
    const auto* K = static_cast<const std::uint8_t*>(Key);
    const auto Len = static_cast<std::size_t>(Length);
    for (std::size_t i = 0; i < 256; ++i)
        Data.Key[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        // The key repeats until 256 positions are served, so a 5-byte key gives K[2] at i = 7. The
        // cast keeps j within the table.
        j = static_cast<std::uint8_t>(j + Data.Key[i] + K[i % Len]);
        std::swap(Data.Key[i], Data.Key[j]);
    }
    // The finished table is kept so that RC4Reset can return to the start of the key stream
    // without the key.
    Data.OrgKey = Data.Key;
}

void RC4Crypt(TRC4Data& Data, const void* Input, void* Output, std::int32_t Length)
{
    const auto* In = static_cast<const std::uint8_t*>(Input);
    auto* Out = static_cast<std::uint8_t*>(Output);
    // Both indices start at 0 in each call, while the table stays as the previous call left it.
    // Decrypting therefore needs RC4Reset first and the same division into calls as encrypting.
    std::uint8_t i = 0, j = 0;
    for (std::int32_t k = 0; k < Length; ++k) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + Data.Key[i]);
        std::swap(Data.Key[i], Data.Key[j]);
        // Each input byte is read before the output byte of the same position is written, so Input
        // and Output may be the same buffer.
        Out[k] = In[k] ^ Data.Key[static_cast<std::uint8_t>(Data.Key[i] + Data.Key[j])];
    }
}

void RC4Reset(TRC4Data& Data) { Data.Key = Data.OrgKey; }

void RC4Burn(TRC4Data& Data)
{
    // The wipe cannot be dropped even when Data is dead afterwards; the 0xFF fill is the visible result.
    SecureZero(&Data, sizeof(Data));
    // Afterwards RC4Reset would only copy 0xFF back; RC4Init is needed before the table is used
    // again.
    Data.Key.fill(0xFF);
    Data.OrgKey.fill(0xFF);
}

bool RC4SelfTest()
{
    // First five key-stream bytes of the 40-bit key 01 02 03 04 05 over a zero plaintext.
    static constexpr std::uint8_t Key[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    static constexpr std::uint8_t Plain[5] = {0x00, 0x00, 0x00, 0x00, 0x00};
    static constexpr std::uint8_t Cipher[5] = {0xB2, 0x39, 0x63, 0x05, 0xF0};
    TRC4Data Data;
    std::uint8_t Block[5];
    RC4Init(Data, Key, 5);
    RC4Crypt(Data, Plain, Block, 5);
    const bool Encrypted = std::memcmp(Block, Cipher, 5) == 0;
    // Without the reset the second pass would use a different key stream and not give the
    // plaintext back.
    RC4Reset(Data);
    RC4Crypt(Data, Block, Block, 5);
    const bool Decrypted = std::memcmp(Block, Plain, 5) == 0;
    RC4Burn(Data);
    return Encrypted && Decrypted;
}

// Key and IV are 16 bytes each, and the IV is not part of the result. Padding is added even to
// whole blocks: 20 bytes become 32, 16 become 32, and empty input becomes 16.
std::string AES128CBCEncrypt(const std::uint8_t* Key, const std::uint8_t* IV, const void* Data, std::size_t Size)
{
    // Inputs are document strings and streams; EVP takes int lengths.
    if (Size > static_cast<std::size_t>(INT32_MAX) - 32)
        throw Exception("AES: data too long");
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string Out(Size + 16, '\0');
    int N1 = 0, N2 = 0;
    auto* O = reinterpret_cast<unsigned char*>(Out.data());
    // Gives empty input a valid address, so that Data may be null when Size is 0.
    static const unsigned char None = 0;
    const auto* In = Size ? static_cast<const unsigned char*>(Data) : &None;
    if (!Ctx || EVP_EncryptInit_ex(Ctx.get(), EVP_aes_128_cbc(), nullptr, Key, IV) != 1 ||
        EVP_EncryptUpdate(Ctx.get(), O, &N1, In, static_cast<int>(Size)) != 1 ||
        EVP_EncryptFinal_ex(Ctx.get(), O + N1, &N2) != 1)
        throw Exception("AES: encryption failed");
    Out.resize(static_cast<std::size_t>(N1 + N2));
    return Out;
}

void RandomBytes(void* Data, std::size_t Size)
{
    // RAND_bytes takes an int length and returns 1 on success alone; anything else raises, so the
    // caller never goes on with an unfilled buffer.
    if (Size > static_cast<std::size_t>(INT32_MAX) ||
        RAND_bytes(static_cast<unsigned char*>(Data), static_cast<int>(Size)) != 1)
        throw Exception("Cannot obtain random bytes.");
}

}  // namespace vlx
