// Places every page of an arbitrary file as TIFF pages of a document: the libtiff binding, the
// band reading, orientations, alpha, strips and the row encoders.
#include <vellix/vellix.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const std::string Path = "/tmp/vellix-fuzz-tiff-" + std::to_string(::getpid()) + ".tif";
    if (std::FILE* F = std::fopen(Path.c_str(), "wb")) {
        std::fwrite(Data, 1, Size, F);
        std::fclose(F);
    } else {
        return 0;
    }
    for (auto Compression : {vlx::icFlate, vlx::icCCITT42, vlx::icJpeg}) {
        try {
            vlx::TVellix Doc(nullptr);
            vlx::TMemoryStream Out;
            Doc.SetAutoLaunch(false);
            Doc.SetOutputStream(&Out);
            Doc.BeginDoc();
            Doc.AddTiffFromFile(vlx::Utf8ToUtf16(Path), Compression,
                                Size % 2 ? vlx::tptResizePage : vlx::tptResizeImage);
            Doc.EndDoc();
        } catch (const vlx::Exception&) {
        }
    }
    return 0;
}
