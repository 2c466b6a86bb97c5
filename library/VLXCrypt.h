// MD5 message digest (RFC 1321), RC4 stream cipher and the PDF password padding string.
// Every routine works only on the records it is given; nothing here keeps state of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Classes.h"

namespace vlx {

using MD5State = std::array<std::uint32_t, 4>;
// Bit count of the message so far: low word, high word.
using MD5Count = std::array<std::uint32_t, 2>;
using MD5Buffer = std::array<std::uint8_t, 64>;
using MD5Block = std::array<std::uint32_t, 16>;
using MD5CBits = std::array<std::uint8_t, 8>;
using MD5Digest = std::array<std::uint8_t, 16>;

struct MD5Context {
    MD5State State;
    MD5Count Count;
    MD5Buffer Buffer;
};

// Key is the RC4 permutation; OrgKey its copy taken at the end of the key schedule.
struct TRC4Data {
    std::array<std::uint8_t, 256> Key;
    std::array<std::uint8_t, 256> OrgKey;
};

// Password padding string of the PDF standard security handler.
extern const std::array<std::uint8_t, 32> PadStr;

// Overwrites Size bytes at Data with zeros; the compiler cannot drop it as a dead store.
void SecureZero(void* Data, std::size_t Size);

// Starts a digest.
void MD5Init(MD5Context& Context);
// Adds Length bytes at Input; Input may be null when Length is 0.
void MD5Update(MD5Context& Context, const void* Input, std::uint32_t Length);
// Ends the digest, writes it to Digest and wipes the whole context; MD5Init is needed to reuse it.
void MD5Final(MD5Context& Context, MD5Digest& Digest);
// Digest of Length bytes at Data; a negative Length digests no bytes.
MD5Digest MD5String(const void* Data, std::int32_t Length);
// 32 lowercase hexadecimal digits.
std::string MD5Print(const MD5Digest& Digest);
// MD5Print of the digest of the bytes of Text.
std::string MD5CalcString(const std::string& Text);
// Digest of a file's contents; a file that cannot be opened or read gives the digest of no bytes,
// a name holding a NUL raises "Invalid filename.".
MD5Digest MD5File(const std::string& Utf8FileName);
MD5Digest MD5File(const std::u16string& FileName);
// True when the two digests are equal.
bool MD5Match(const MD5Digest& D1, const MD5Digest& D2);

// Key schedule over Length (1 to 256) key bytes. Any other length raises Exception
// "RC4: Invalid key length" and leaves Data as it was.
void RC4Init(TRC4Data& Data, const void* Key, std::int32_t Length);
// XORs Length bytes of key stream over Input into Output (which may be Input). The stream restarts
// on every call, so run RC4Init or RC4Reset before each message. A negative Length does nothing.
void RC4Crypt(TRC4Data& Data, const void* Input, void* Output, std::int32_t Length);
// Back to the state right after the key schedule.
void RC4Reset(TRC4Data& Data);
// Destroys the key material: both arrays become 0xFF bytes.
void RC4Burn(TRC4Data& Data);
// Known-answer test of RC4Init, RC4Crypt, RC4Reset and RC4Burn.
bool RC4SelfTest();

// AES-128 in CBC mode with PKCS#5 padding over Size bytes at Data (which may be null when Size is
// 0), with the 16-byte Key and IV. The result is the cipher text only, 16 to Size + 16 bytes (a
// whole block of padding when Size is a multiple of 16). Raises Exception when the cipher fails.
std::string AES128CBCEncrypt(const std::uint8_t* Key, const std::uint8_t* IV, const void* Data, std::size_t Size);
// Fills Size bytes at Data from the cryptographic random generator; raises Exception on failure.
void RandomBytes(void* Data, std::size_t Size);

} // namespace vlx
