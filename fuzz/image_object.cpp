// Turns BMP or JPEG data into an image XObject in every encoding; damaged input must only
// raise vlx exceptions. The first byte picks the reader, the encoding and the mask flag; 0xFF
// builds an image from rows instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"
#include "VLXImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const std::uint8_t Mode = Data[0];
    if (Mode == 0xFF && Size >= 3) {
        // An image built from rows: two size bytes, then the rows' bytes (zeros past the data).
        const std::size_t W = Data[1] % 64, H = Data[2] % 64;
        std::vector<std::uint8_t> Pixels(W * H * 3, 0);
        std::copy(Data + 3, Data + std::min(Size, 3 + Pixels.size()), Pixels.begin());
        for (std::int32_t Code = 0; Code <= 4; ++Code) {
            try {
                vlx::TVLXImage Image(static_cast<int>(W), static_cast<int>(H), Code, 75);
                for (std::size_t Y = 0; Y < H; ++Y)
                    Image.AddRow(Pixels.data() + Y * W * 3);
                Image.Finish("Im0");
            } catch (const vlx::Exception&) {
            }
        }
        return 0;
    }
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
