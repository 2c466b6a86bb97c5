// Bitmap files of every header, depth and compression, built byte by byte for the image tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vlxtest::bmp {

enum : std::uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitfields = 3 };

struct BmpCase {
    const char* Name;
    std::uint32_t HeaderSize;  // 12, 40, 108 or 124
    int Bits;
    std::uint32_t Compression;
    bool TopDown;
    std::array<std::uint32_t, 4> Masks;  // with kBitfields
};

inline constexpr int kW = 13, kH = 7;

// Raw pixel value (palette index or packed bits) of the test pattern; runs of three for RLE.
std::uint32_t PatternValue(const BmpCase& C, int X, int Y);
// The RLE4 or RLE8 bits of the pattern.
std::string EncodeRLE(const BmpCase& C);
// A bitmap file for the case, with a 1 << Bits entry palette for the indexed depths.
std::string MakeBmp(const BmpCase& C);

inline constexpr std::array<std::uint32_t, 4> kNoMasks{};
inline constexpr std::array<std::uint32_t, 4> k565{0xF800, 0x07E0, 0x001F, 0};
inline constexpr std::array<std::uint32_t, 4> k555{0x7C00, 0x03E0, 0x001F, 0};
inline constexpr std::array<std::uint32_t, 4> k444{0x0F00, 0x00F0, 0x000F, 0xF000};
inline constexpr std::array<std::uint32_t, 4> kBGRA{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
inline constexpr std::array<std::uint32_t, 4> k10bit{0x3FF00000, 0xFFC00, 0x3FF, 0};

const BmpCase kBmpCases[] = {
    {"core1", 12, 1, kRGB, false, kNoMasks},           {"core4", 12, 4, kRGB, false, kNoMasks},
    {"core8", 12, 8, kRGB, false, kNoMasks},           {"core24", 12, 24, kRGB, false, kNoMasks},
    {"info1", 40, 1, kRGB, false, kNoMasks},           {"info4", 40, 4, kRGB, false, kNoMasks},
    {"info8", 40, 8, kRGB, false, kNoMasks},           {"info16", 40, 16, kRGB, false, kNoMasks},
    {"info24", 40, 24, kRGB, false, kNoMasks},         {"info32", 40, 32, kRGB, false, kNoMasks},
    {"info16_565", 40, 16, kBitfields, false, k565},   {"info16_555", 40, 16, kBitfields, false, k555},
    {"info32_fields", 40, 32, kBitfields, false, kBGRA}, {"info32_10bit", 40, 32, kBitfields, false, k10bit},
    {"info8_rle8", 40, 8, kRLE8, false, kNoMasks},     {"info4_rle4", 40, 4, kRLE4, false, kNoMasks},
    {"info24_topdown", 40, 24, kRGB, true, kNoMasks},  {"info1_topdown", 40, 1, kRGB, true, kNoMasks},
    {"info8_topdown", 40, 8, kRGB, true, kNoMasks},    {"v4_8", 108, 8, kRGB, false, kNoMasks},
    {"v4_16_444", 108, 16, kBitfields, false, k444},   {"v4_32_fields", 108, 32, kBitfields, false, kBGRA},
    {"v4_24_topdown", 108, 24, kRGB, true, kNoMasks},  {"v4_rle8", 108, 8, kRLE8, false, kNoMasks},
    {"v5_1", 124, 1, kRGB, false, kNoMasks},           {"v5_4_rle4", 124, 4, kRLE4, false, kNoMasks},
    {"v5_16_565", 124, 16, kBitfields, false, k565},   {"v5_32", 124, 32, kRGB, false, kNoMasks},
};

}  // namespace vlxtest::bmp
