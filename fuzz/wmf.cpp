// Plays records onto a page as a host's ShowMetafile does, then writes the document. The input
// is the record sequence, put between the header and end record of an empty metafile, so the
// fuzzer spends its time on the records' fields rather than on the header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Metafile.h"
#include "VLXDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vlx;
    if (Size > (1u << 20))
        return 0;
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
