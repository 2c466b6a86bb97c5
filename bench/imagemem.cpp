// Image memory: one image file added to a document, for measuring the process's peak memory
// with /usr/bin/time -v (bench/image-memory runs the cases). Usage:
//   imagemem bmp|jpeg|tiff INPUT OUTPUT.pdf   adds the file (AddImageFromFile or AddTiffFromFile,
//                                             Flate)
//   imagemem make-tiff W H OUTPUT.tif         writes a deflated RGB gradient of W x H
//   imagemem make-hollow W H OUTPUT.tif       writes a TIFF that declares W x H grey pixels and
//                                             holds a few bytes of them
#include <tiffio.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "common.h"

namespace {

int MakeTiff(std::uint32_t W, std::uint32_t H, const char* Out)
{
    TIFF* T = TIFFOpen(Out, "w");
    if (!T)
        return 1;
    TIFFSetField(T, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(T, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(T, 0));
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(W) * 3);
    for (std::uint32_t Y = 0; Y < H; ++Y) {
        for (std::uint32_t X = 0; X < W; ++X) {
            Row[3 * X] = static_cast<std::uint8_t>(255 - Y * 255 / H);
            Row[3 * X + 1] = static_cast<std::uint8_t>(X / 64 % 256);
            Row[3 * X + 2] = static_cast<std::uint8_t>(Y * 255 / H);
        }
        if (TIFFWriteScanline(T, Row.data(), Y, 0) != 1)
            return 1;
    }
    TIFFClose(T);
    return 0;
}

int MakeHollow(std::uint32_t W, std::uint32_t H, const char* Out)
{
    std::string B = std::string("II*\0", 4);
    auto Put = [&](std::uint32_t V, int Bytes) {
        for (int I = 0; I < Bytes; ++I)
            B += static_cast<char>(V >> (8 * I));
    };
    Put(8, 4);
    const std::uint32_t Entries[][3] = {{256, 4, W},   {257, 4, H}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, 130}, {277, 3, 1}, {278, 4, H}, {279, 4, W * H}};
    Put(9, 2);
    for (const auto& E : Entries) {
        Put(E[0], 2);
        Put(E[1], 2);
        Put(1, 4);
        Put(E[2], 4);
    }
    Put(0, 4);
    B.resize(148, '\x55');
    std::ofstream(Out, std::ios::binary) << B;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string Kind = argc > 1 ? argv[1] : "";
    if (argc == 5 && (Kind == "make-tiff" || Kind == "make-hollow")) {
        const auto W = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        const auto H = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        return Kind == "make-tiff" ? MakeTiff(W, H, argv[4]) : MakeHollow(W, H, argv[4]);
    }
    if (argc != 4 || (Kind != "bmp" && Kind != "jpeg" && Kind != "tiff")) {
        std::fprintf(stderr, "usage: %s bmp|jpeg|tiff INPUT OUTPUT.pdf | make-tiff|make-hollow W H OUTPUT.tif\n",
                     argv[0]);
        return 2;
    }
    const std::u16string Input = vlx::Utf8ToUtf16(argv[2]);
    return bench::Run("imagemem", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, argv[3]);
        Doc.BeginDoc();
        if (Kind == "tiff") {
            Doc.AddTiffFromFile(Input, vlx::icFlate, vlx::tptResizePage);
        } else {
            const int Index = Doc.AddImageFromFile(Input, vlx::icFlate, false, -1);
            Doc.CurrentPage()->ShowImage(Index, 0, 0, 595, 842, 0);
        }
        Doc.EndDoc();
    });
}
