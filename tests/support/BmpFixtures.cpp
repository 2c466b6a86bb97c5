#include "BmpFixtures.h"

#include <algorithm>

namespace vlxtest::bmp {

static void Put16(std::string& S, std::uint32_t V)
{
    S.push_back(static_cast<char>(V));
    S.push_back(static_cast<char>(V >> 8));
}
static void Put32(std::string& S, std::uint32_t V)
{
    Put16(S, V);
    Put16(S, V >> 16);
}

std::uint32_t PatternValue(const BmpCase& C, int X, int Y)
{
    if (C.Compression == kRLE4 || C.Compression == kRLE8) return static_cast<std::uint32_t>((X / 3 + Y) % (1 << C.Bits));
    if (C.Bits <= 8) return static_cast<std::uint32_t>((X * 7 + Y * 13) % (1 << C.Bits));
    const auto H = static_cast<std::uint32_t>(X * 2654435761u ^ (Y + 1) * 40503u);
    return C.Bits == 32 ? H : (C.Bits == 24 ? (H & 0xFFFFFF) : (H & 0xFFFF));
}

std::string EncodeRLE(const BmpCase& C)
{
    std::string S;
    const bool Four = C.Compression == kRLE4;
    for (int Y = kH - 1; Y >= 0; --Y) {  // bottom row first
        int X = 0;
        while (X < kW) {
            int Run = 1;
            while (X + Run < kW && Run < 255 && PatternValue(C, X + Run, Y) == PatternValue(C, X, Y)) ++Run;
            if (Run >= 2 || kW - X < 3) {
                const auto V = PatternValue(C, X, Y);
                S.push_back(static_cast<char>(Run));
                S.push_back(static_cast<char>(Four ? (V << 4 | V) : V));
                X += Run;
                continue;
            }
            const int N = std::min(kW - X, 5);  // absolute run of N pixels
            S.push_back(0);
            S.push_back(static_cast<char>(N));
            std::string Abs;
            for (int I = 0; I < N; ++I) {
                const auto V = PatternValue(C, X + I, Y);
                if (!Four)
                    Abs.push_back(static_cast<char>(V));
                else if (I % 2 == 0)
                    Abs.push_back(static_cast<char>(V << 4));
                else
                    Abs.back() = static_cast<char>(Abs.back() | static_cast<char>(V));
            }
            if (Abs.size() % 2) Abs.push_back(0);
            S += Abs;
            X += N;
        }
        S += std::string("\0\0", 2);
    }
    S += std::string("\0\1", 2);
    return S;
}

std::string MakeBmp(const BmpCase& C)
{
    std::string Info;
    const int H = C.TopDown ? -kH : kH;
    Put32(Info, C.HeaderSize);
    if (C.HeaderSize == 12) {
        Put16(Info, kW);
        Put16(Info, kH);
        Put16(Info, 1);
        Put16(Info, static_cast<std::uint32_t>(C.Bits));
    } else {
        Put32(Info, kW);
        Put32(Info, static_cast<std::uint32_t>(H));
        Put16(Info, 1);
        Put16(Info, static_cast<std::uint32_t>(C.Bits));
        Put32(Info, C.Compression);
        Put32(Info, 0);
        Put32(Info, 2835);
        Put32(Info, 2835);
        Put32(Info, 0);
        Put32(Info, 0);
        if (C.HeaderSize > 40 || C.Compression == kBitfields)
            for (int I = 0; I < (C.HeaderSize > 40 ? 4 : 3); ++I) Put32(Info, C.Masks[static_cast<std::size_t>(I)]);
        while (Info.size() < C.HeaderSize && C.HeaderSize > 40) Info.push_back(0);
        if (C.HeaderSize > 40) Info.replace(56, 4, "BGRs");  // colour space LCS_sRGB, stored backwards
    }
    if (C.Bits <= 8)
        for (int I = 0; I < (1 << C.Bits); ++I) {
            Info.push_back(static_cast<char>(I * 53));
            Info.push_back(static_cast<char>(I * 91 + 7));
            Info.push_back(static_cast<char>(255 - I * 37));
            if (C.HeaderSize != 12) Info.push_back(0);
        }
    std::string Bits;
    if (C.Compression == kRLE4 || C.Compression == kRLE8) {
        Bits = EncodeRLE(C);
    } else {
        const std::size_t Stride = (static_cast<std::size_t>(kW) * C.Bits + 31) / 32 * 4;
        for (int R = 0; R < kH; ++R) {
            const int Y = C.TopDown ? R : kH - 1 - R;
            std::string Row(Stride, '\0');
            for (int X = 0; X < kW; ++X) {
                const auto V = PatternValue(C, X, Y);
                if (C.Bits < 8) {
                    const int Bit = X * C.Bits;
                    Row[static_cast<std::size_t>(Bit / 8)] |= static_cast<char>(V << (8 - C.Bits - Bit % 8));
                } else {
                    for (int B = 0; B < C.Bits / 8; ++B)
                        Row[static_cast<std::size_t>(X * C.Bits / 8 + B)] = static_cast<char>(V >> (8 * B));
                }
            }
            Bits += Row;
        }
    }
    std::string F = "BM";
    Put32(F, static_cast<std::uint32_t>(14 + Info.size() + Bits.size()));
    Put32(F, 0);
    Put32(F, static_cast<std::uint32_t>(14 + Info.size()));
    return F + Info + Bits;
}

}  // namespace vlxtest::bmp
