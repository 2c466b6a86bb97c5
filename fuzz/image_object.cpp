// Turns BMP or JPEG data into an image XObject in every encoding; damaged input must only
// raise vlx exceptions. The first byte picks the reader, the encoding and the mask flag.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Graphics.h"
#include "VLXImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const std::uint8_t Mode = Data[0];
    try {
        vlx::TStringStream S(std::string(reinterpret_cast<const char*>(Data + 1), Size - 1));
        std::unique_ptr<vlx::TGraphic> G;
        if (Mode & 1)
            G = std::make_unique<vlx::TJPEGImage>();
        else
            G = std::make_unique<vlx::TBitmap>();
        G->LoadFromStream(S);
        // Large images only make the encoders slow; the readers have their own targets.
        if (static_cast<std::int64_t>(G->Width()) * G->Height() > (1 << 16))
            return 0;
        vlx::TVLXImage Image(*G, (Mode >> 1) % 5, (Mode & 0x10) != 0, nullptr, "Im0", 1 + (Mode >> 5) * 14);
    } catch (const vlx::Exception&) {
    }
    return 0;
}
