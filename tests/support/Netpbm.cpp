#include "Netpbm.h"

#include <gtest/gtest.h>

#include <cctype>

#include "TestSupport.h"

namespace vlxtest {

NetpbmImage ReadNetpbm(const std::filesystem::path& P)
{
    const std::string D = ReadFile(P);
    NetpbmImage Img;
    std::size_t Pos = 2;
    auto Number = [&]() {
        while (Pos < D.size() && (std::isspace(static_cast<unsigned char>(D[Pos])) || D[Pos] == '#')) {
            if (D[Pos] == '#')
                while (Pos < D.size() && D[Pos] != '\n') ++Pos;
            else
                ++Pos;
        }
        int V = 0;
        while (Pos < D.size() && std::isdigit(static_cast<unsigned char>(D[Pos]))) V = V * 10 + (D[Pos++] - '0');
        return V;
    };
    if (D.size() < 2 || D[0] != 'P' || (D[1] != '4' && D[1] != '5' && D[1] != '6')) {
        ADD_FAILURE() << "not a binary netpbm file: " << P;
        return Img;
    }
    const char Kind = D[1];
    Img.Width = Number();
    Img.Height = Number();
    if (Kind != '4' && Number() != 255) ADD_FAILURE() << "maxval other than 255 in " << P;
    ++Pos;  // the single white space before the samples
    Img.Channels = Kind == '6' ? 3 : 1;
    const auto W = static_cast<std::size_t>(Img.Width), H = static_cast<std::size_t>(Img.Height);
    Img.Samples.resize(W * H * static_cast<std::size_t>(Img.Channels));
    if (Kind == '4') {
        const std::size_t RowBytes = (W + 7) / 8;
        if (D.size() < Pos + RowBytes * H) {
            ADD_FAILURE() << "truncated PBM " << P;
            return Img;
        }
        for (std::size_t Y = 0; Y < H; ++Y)
            for (std::size_t X = 0; X < W; ++X)
                Img.Samples[Y * W + X] =
                    (static_cast<unsigned char>(D[Pos + Y * RowBytes + X / 8]) >> (7 - X % 8)) & 1;
    } else {
        if (D.size() < Pos + Img.Samples.size()) {
            ADD_FAILURE() << "truncated netpbm file " << P;
            return Img;
        }
        std::copy(D.begin() + static_cast<std::ptrdiff_t>(Pos),
                  D.begin() + static_cast<std::ptrdiff_t>(Pos + Img.Samples.size()), Img.Samples.begin());
    }
    return Img;
}

std::string ConvertProgram()
{
    return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

}  // namespace vlxtest
