// Reads the PBM, PGM and PPM files that the outside image tools write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vlxtest {

struct NetpbmImage {
    int Width = 0;
    int Height = 0;
    int Channels = 0;                    // 1 for PBM and PGM, 3 for PPM
    std::vector<std::uint8_t> Samples;   // 8 bits a sample, rows from the top; PBM: 1 is black
    std::uint8_t At(int X, int Y, int C = 0) const
    {
        return Samples[(static_cast<std::size_t>(Y) * Width + X) * Channels + C];
    }
};

// Binary P4, P5 (maxval 255) or P6 (maxval 255); fails the current test on anything else.
NetpbmImage ReadNetpbm(const std::filesystem::path& P);

// The ImageMagick convert program: /usr/bin/convert when it exists, else "convert" on PATH.
std::string ConvertProgram();

}  // namespace vlxtest
