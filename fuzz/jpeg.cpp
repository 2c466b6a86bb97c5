// Reads, checks and decodes JPEG data (whole and row by row); damaged input must only raise
// EInvalidGraphic.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    try {
        vlx::TStringStream S(std::string(reinterpret_cast<const char*>(Data), Size));
        vlx::TJPEGImage J;
        J.LoadFromStream(S);
        J.Check();
        std::size_t Rows = 0;
        J.DecodeRows([&](int, const std::uint8_t*) { ++Rows; });
        (void)J.Bitmap();
    } catch (const vlx::EInvalidGraphic&) {
    }
    return 0;
}
