// Decodes arbitrary bytes through each stream filter under the fuzz limits. The first byte picks
// the filter; for Flate the input is also checked to survive a compress round trip.
#include "VLXZLib.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    static const char* const Names[] = {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode",
                                        "RunLengthDecode"};
    const vlx::TDecodeLimits Limits = vlx::TDecodeLimits::Fuzz();
    const std::string In(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const unsigned Pick = Data[0] % 7;
    vlx::TStringStream S(In);
    vlx::TMemoryStream D;
    try {
        if (Pick < 5) {
            vlx::DecodeFilter(S, D, Names[Pick], Limits);
        } else if (Pick == 5) {
            vlx::LZWDecode(S, D, false, Limits);
        } else {
            vlx::TZDecompressionStream U(S, Limits);
            char Buf[4096];
            while (U.Read(Buf, sizeof Buf) > 0) {
            }
        }
    } catch (const vlx::Exception&) {
    }
    if (D.Size() > static_cast<std::int64_t>(Limits.MaxDecodedBytes))
        std::abort();
    if (Pick == 0) {
        const std::string Z = vlx::ZCompressStr(In, vlx::zcFastest);
        const auto Back = vlx::ZDecompress(reinterpret_cast<const std::uint8_t*>(Z.data()), Z.size(), Limits);
        if (std::string(Back.begin(), Back.end()) != In)
            std::abort();
    }
    return 0;
}
