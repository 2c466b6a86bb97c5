// Plays records onto a page as a host's ShowMetafile does, then writes the document. The input
// is the record sequence, put between the header and end record of an empty metafile, so the
// fuzzer spends its time on the records' fields rather than on the header. Input that starts
// with 'B' first makes one bitmap record of its next bytes: a small sound DIB under
// destination, source and band fields of any size, which random records would rarely reach.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Metafile.h"
#include "VLXDoc.h"

namespace {

void Put32(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V)
{
    if (B.size() < At + 4)
        B.resize(At + 4, 0);
    for (int K = 0; K < 4; ++K)
        B[At + K] = static_cast<std::uint8_t>(V >> (8 * K));
}

// One bitmap record from 40 bytes of input: the type, the DIB's size and depth, and the
// record's fields after its bounds, each as the format lays them out.
std::vector<std::uint8_t> BitmapRecord(const std::uint8_t* In)
{
    using namespace vlx;
    static constexpr std::uint32_t Types[] = {EMR_BITBLT, EMR_STRETCHBLT, EMR_ALPHABLEND, EMR_SETDIBITSTODEVICE,
                                              EMR_STRETCHDIBITS};
    static constexpr std::uint16_t Depths[] = {1, 4, 8, 24, 32};
    const std::uint32_t Type = Types[In[0] % 5];
    const int W = 1 + In[1] % 32, H = 1 + In[2] % 32;
    const std::uint16_t Bits = Depths[In[3] % 5];
    auto Field = [&](int K) {
        std::uint32_t V;
        std::memcpy(&V, In + 4 + 4 * K, 4);
        return V;
    };
    // Offsets of offBmiSrc and of the fixed part's end, by type.
    const std::size_t OffBmiAt = Type == EMR_SETDIBITSTODEVICE || Type == EMR_STRETCHDIBITS ? 48 : 84;
    const std::size_t Fixed = Type == EMR_BITBLT ? 100 : Type == EMR_SETDIBITSTODEVICE ? 76 : Type == EMR_STRETCHDIBITS ? 80 : 108;
    std::vector<std::uint8_t> R(Fixed, 0);
    Put32(R, 0, Type);
    // Every 32-bit field from the bounds to the end, from the input, then the DIB's places.
    for (std::size_t At = 24, K = 0; At < Fixed; At += 4, ++K)
        Put32(R, At, Field(static_cast<int>(K % 9)));
    const std::uint32_t Colours = Bits <= 8 ? 2 : 0;
    const std::uint32_t InfoSize = 40 + 4 * Colours;
    const std::size_t Stride = (static_cast<std::size_t>(W) * Bits + 31) / 32 * 4;
    const auto BitsSize = static_cast<std::uint32_t>(Stride * static_cast<std::size_t>(H));
    Put32(R, OffBmiAt, static_cast<std::uint32_t>(Fixed));
    Put32(R, OffBmiAt + 4, InfoSize);
    Put32(R, OffBmiAt + 8, static_cast<std::uint32_t>(Fixed + InfoSize));
    Put32(R, OffBmiAt + 12, BitsSize);
    const std::uint32_t Info[] = {40, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                                  1u | std::uint32_t(Bits) << 16, 0, 0, 2835, 2835, Colours, 0, 0x00FF0000, 0x000000FF};
    for (std::uint32_t I = 0; I < 10 + Colours; ++I)
        Put32(R, Fixed + 4 * I, Info[I]);
    R.resize(Fixed + InfoSize + BitsSize, In[3]);
    Put32(R, 4, static_cast<std::uint32_t>(R.size()));
    return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vlx;
    if (Size > (1u << 20))
        return 0;
    std::vector<std::uint8_t> Bitmap;
    if (Size >= 41 && Data[0] == 'B') {
        Bitmap = BitmapRecord(Data + 1);
        Data += 41;
        Size -= 41;
    }
    static const std::vector<std::uint8_t> Empty = [] {
        TMetafile M;
        M.SetWidth(200);
        M.SetHeight(200);
        TMetafileCanvas C(M);
        C.Close();
        return M.Data();
    }();
    std::uint32_t HeaderSize;
    std::memcpy(&HeaderSize, Empty.data() + 4, 4);
    std::vector<std::uint8_t> Emf(Empty.begin(), Empty.begin() + HeaderSize);
    Emf.insert(Emf.end(), Bitmap.begin(), Bitmap.end());
    Emf.insert(Emf.end(), Data, Data + Size);
    while (Emf.size() % 4)
        Emf.push_back(0);
    Emf.insert(Emf.end(), Empty.begin() + HeaderSize, Empty.end());
    const auto Bytes = static_cast<std::uint32_t>(Emf.size());
    std::memcpy(Emf.data() + 48, &Bytes, 4);

    TMetafile M;
    try {
        M.SetData(std::move(Emf));
    } catch (const EMetafileError&) {
        return 0;
    }
    TVellix Doc(nullptr);
    TMemoryStream Out;
    Doc.SetAutoLaunch(false);
    Doc.SetCompression(cmNone);
    Doc.SetOutputStream(&Out);
    Doc.BeginDoc();
    try {
        Doc.CurrentPage()->ShowMetafile(M, 0, 0, 1, 1);
    } catch (const EMetafileError&) {
    }
    Doc.EndDoc();
    return 0;
}
