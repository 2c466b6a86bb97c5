// Reads and decodes JPEG data; damaged input must only raise EInvalidGraphic.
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
        (void)J.Bitmap();
    } catch (const vlx::EInvalidGraphic&) {
    }
    return 0;
}
