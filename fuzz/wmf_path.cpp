// Plays records through the metafile player onto a page. The input is the record sequence; a
// fixed sound header and the end record are put around it, so the fuzzer spends its time on
// the drawing records' fields rather than on the header.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VLXDoc.h"
#include "VLXWmf.h"

namespace {

void Put32(std::vector<std::uint8_t>& D, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        D.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vlx;
    const std::size_t Body = Size & ~std::size_t(3);
    if (Body > (1u << 20))
        return 0;
    std::vector<std::uint8_t> Emf;
    const std::uint32_t Header[27] = {EMR_HEADER, 108, 0, 0, 719, 719, 0, 0, 25400, 25400, kEmfSignature,
                                      kEmfVersion, static_cast<std::uint32_t>(108 + Body + 20), 1000, 16, 0, 0, 0,
                                      720, 720, 254, 254, 0, 0, 0, 254000, 254000};
    for (std::uint32_t V : Header)
        Put32(Emf, V);
    Emf.insert(Emf.end(), Data, Data + Body);
    for (std::uint32_t V : {std::uint32_t(EMR_EOF), 20u, 0u, 16u, 20u})
        Put32(Emf, V);
    try {
        TMetafile M;
        M.SetData(std::move(Emf));
        TMemoryStream Out;
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetOutputStream(&Out);
        Doc.SetCompression(cmNone);
        Doc.BeginDoc();
        TVLXWmf Player(*Doc.CurrentPage());
        Player.Analyse(M);
    } catch (const EMetafileError&) {
    }
    return 0;
}
