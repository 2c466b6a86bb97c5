// Loads arbitrary bytes as a PDF file and copies each of its pages into a new document, which
// is then written to memory. Only the library's own exceptions may come out.
#include <cstddef>
#include <cstdint>

#include "VLXDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    vlx::TMemoryStream In;
    In.Write(Data, Size);
    try {
        vlx::TVellix Source(nullptr);
        Source.LoadLimits = vlx::TVellix::TLoadLimits::Fuzz();
        const int Pages = Source.LoadFromStream(In);
        if (Pages <= 0 || Source.IsEncrypted())
            return 0;
        vlx::TVellix Doc(nullptr);
        vlx::TMemoryStream Out;
        Doc.SetAutoLaunch(false);
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        for (int I = 0; I < Pages && I < 8; ++I) {
            try {
                Doc.CopyPageFromDocument(Source, I, I % 2 ? 0 : Doc.PagesCount());
            } catch (const vlx::Exception&) {
            }
        }
        Doc.EndDoc();
    } catch (const vlx::Exception&) {
    }
    return 0;
}
