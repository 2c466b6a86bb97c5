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

} // namespace vlx
