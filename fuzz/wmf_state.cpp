// Plays the metafile player's state and object records (pens, brushes, fonts, selections,
// world transforms, saves and restores, map modes, clips) built from arbitrary bytes onto a
// page, with a few shapes drawn through whatever mapping they leave.
// Each record is one byte choosing the type, one byte giving the number of 32-bit fields and
// the fields; the header's handle count comes from the first two bytes. Only the library's own
// exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "VLXDoc.h"
#include "VLXWmf.h"

namespace {

constexpr std::uint32_t kStateTypes[] = {
    vlx::EMR_SETWINDOWEXTEX,  vlx::EMR_SETWINDOWORGEX,        vlx::EMR_SETVIEWPORTEXTEX,
    vlx::EMR_SETVIEWPORTORGEX, vlx::EMR_SETMAPMODE,           vlx::EMR_SETBKMODE,
    vlx::EMR_SETPOLYFILLMODE, vlx::EMR_SETSTRETCHBLTMODE,     vlx::EMR_SETBKCOLOR,
    vlx::EMR_SAVEDC,          vlx::EMR_RESTOREDC,             vlx::EMR_SETWORLDTRANSFORM,
    vlx::EMR_MODIFYWORLDTRANSFORM, vlx::EMR_SELECTOBJECT,     vlx::EMR_CREATEPEN,
    vlx::EMR_CREATEBRUSHINDIRECT, vlx::EMR_DELETEOBJECT,      vlx::EMR_SETARCDIRECTION,
    vlx::EMR_EXTCREATEFONTINDIRECTW, vlx::EMR_EXTCREATEPEN,   vlx::EMR_INTERSECTCLIPRECT,
    vlx::EMR_EXTSELECTCLIPRGN, vlx::EMR_RECTANGLE,            vlx::EMR_ELLIPSE,
    vlx::EMR_ARC,             vlx::EMR_ROUNDRECT,           vlx::EMR_EXCLUDECLIPRECT,
};

void Put(std::vector<std::uint8_t>& B, std::uint32_t V)
{
    for (int K = 0; K < 4; ++K)
        B.push_back(static_cast<std::uint8_t>(V >> (8 * K)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vlx;
    if (Size < 2)
        return 0;
    const std::uint32_t Handles = (Data[0] | Data[1] << 8) & 0x3FF;
    std::size_t At = 2;
    std::vector<std::uint8_t> Records;
    std::uint32_t Count = 0;
    while (At + 2 <= Size && Count < 4096) {
        const std::uint32_t Type = kStateTypes[Data[At] % std::size(kStateTypes)];
        const std::size_t Fields = Data[At + 1] % 90;
        At += 2;
        Put(Records, Type);
        Put(Records, static_cast<std::uint32_t>(8 + 4 * Fields));
        for (std::size_t F = 0; F < Fields; ++F) {
            std::uint32_t V = 0;
            for (int K = 0; K < 4 && At < Size; ++K, ++At)
                V |= std::uint32_t(Data[At]) << (8 * K);
            Put(Records, V);
        }
        ++Count;
    }
    std::vector<std::uint8_t> Emf;
    const std::uint32_t Bytes = static_cast<std::uint32_t>(108 + Records.size() + 20);
    for (std::uint32_t V : std::initializer_list<std::uint32_t>{EMR_HEADER, 108u, 0u, 0u, 99u, 99u, 0u, 0u, 3528u, 3528u, kEmfSignature, kEmfVersion,
                            Bytes, Count + 2, Handles, 0u, 0u, 0u, 2000u, 2000u, 706u, 706u, 0u, 0u, 0u, 705556u,
                            705556u})
        Put(Emf, V);
    Emf.insert(Emf.end(), Records.begin(), Records.end());
    for (std::uint32_t V : std::initializer_list<std::uint32_t>{EMR_EOF, 20u, 0u, 16u, 20u})
        Put(Emf, V);
    try {
        TMetafile MF;
        MF.SetData(std::move(Emf));
        TVellix Doc(nullptr);
        TMemoryStream Out;
        Doc.SetAutoLaunch(false);
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        {
            TVLXWmf Player(*Doc.CurrentPage());
            Player.Analyse(MF);
        }
        Doc.EndDoc();
    } catch (const Exception&) {
    }
    return 0;
}
