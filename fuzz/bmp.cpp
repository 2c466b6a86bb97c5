// Decodes bitmap files and packed DIBs; damaged input must only raise EInvalidGraphic.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    try {
        vlx::TStringStream S(std::string(reinterpret_cast<const char*>(Data), Size));
        vlx::TBitmap B;
        B.LoadFromStream(S);
        if (!B.Empty()) (void)B.Pixels(B.Width() - 1, B.Height() - 1);
    } catch (const vlx::EInvalidGraphic&) {
    }
    try {
        vlx::TBitmap P;
        vlx::LoadPackedDIB(Data, Size, P);
    } catch (const vlx::EInvalidGraphic&) {
    }
    return 0;
}
