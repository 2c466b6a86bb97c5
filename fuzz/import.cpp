// Loads arbitrary bytes as a PDF file and copies each of its pages into a new document, twice, so
// that what the pages share is copied once, and once more into a loaded copy of the input before
// its BeginDoc; the copies are drawn on and written to memory. Only the library's own exceptions
// may come out.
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
        for (int I = 0; I < 2 * Pages && I < 8; ++I) {
            try {
                Doc.CopyPageFromDocument(Source, I % Pages, I % 2 ? 0 : Doc.PagesCount());
                Doc.CurrentPage()->Rectangle(10, 10, 20, 20);
                Doc.CurrentPage()->Fill();
            } catch (const vlx::Exception&) {
            }
        }
        Doc.EndDoc();
        vlx::TVellix Loaded(nullptr);
        vlx::TMemoryStream Out2;
        Loaded.LoadLimits = vlx::TVellix::TLoadLimits::Fuzz();
        Loaded.SetAutoLaunch(false);
        Loaded.SetOutputStream(&Out2);
        In.SetPosition(0);
        Loaded.LoadFromStream(In);
        try {
            Loaded.CopyPageFromDocument(Source, 0, 0);
        } catch (const vlx::Exception&) {
        }
        Loaded.BeginDoc();
        Loaded.EndDoc();
    } catch (const vlx::Exception&) {
    }
    return 0;
}
