// Encodes arbitrary text in every symbology: each must give bar-alphabet characters only, the
// same result twice, or one of the library's exceptions.
#include "VLXBarcode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Inputs long enough for the check sums of long texts (Code 128 passes 2^31 from about 6,500
// symbols, 13,000 digits in set C): libFuzzer stops at 4096 bytes unless told otherwise, so a
// limit is added to the arguments when none is given.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static char MaxLen[] = "-max_len=20000";
    static std::vector<char*> Args;
    for (int I = 1; I < *argc; ++I)
        if (std::strncmp((*argv)[I], "-max_len=", 9) == 0) return 0;
    Args.assign(*argv, *argv + *argc);
    Args.insert(Args.begin() + 1, MaxLen);
    Args.push_back(nullptr);
    *argc += 1;
    *argv = Args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 3) return 0;
    vlx::TVLXBarcode Bc(nullptr);
    Bc.SetTyp(static_cast<int>(Data[0] % 25) - 1);
    Bc.SetChecksum(Data[1] & 1);
    Bc.SetCheckSumMethod(Data[1] & 2 ? vlx::csmNone : vlx::csmModulo10);
    Bc.SetModul(1 + Data[1] / 16);
    try {
        Bc.SetRatio(Data[2] / 16.0);
    } catch (const vlx::Exception&) {
        std::abort();
    }
    Bc.SetText(std::string(reinterpret_cast<const char*>(Data + 3), Size - 3));
    std::string Bars, Text1, Text2;
    try {
        Bars = Bc.MakeData(Text1);
    } catch (const vlx::Exception&) {
        return 0;
    }
    if (Bc.MakeData(Text2) != Bars || Text1 != Text2) std::abort();
    if (Bc.Width() < 0) std::abort();
    // Outside the try: a character off the bar alphabet escapes as an uncaught exception.
    for (char C : Bars) {
        int W = 0;
        vlx::TVLXBarLineType L = vlx::white;
        Bc.OneBarProps(C, W, L);
    }
    return 0;
}
