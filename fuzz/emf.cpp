// Loads EMF bytes, walks their records through a device context and draws them into a canvas.
#include <cstddef>
#include <cstdint>

#include "Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vlx;
    // The reader on its own, over data whose header need not be sound.
    try {
        TDeviceContext DC;
        DC.SetHandleCount(64);
        TEmfReader Reader(Data, Size);
        TEmfRecord R;
        while (Reader.Next(R))
            DC.PlayRecord(R);
    } catch (const EMetafileError&) {
    }
    try {
        TMetafile M;
        TMemoryStream S;
        S.Write(Data, Size);
        S.SetPosition(0);
        M.LoadFromStream(S);
        TMetafile Out;
        TMetafileCanvas C(Out);
        C.StretchDraw({0, 0, 500, 300}, M);
        C.Close();
    } catch (const EMetafileError&) {
    }
    return 0;
}
