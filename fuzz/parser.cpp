// Loads arbitrary bytes as a PDF file; a file that loads is checked for text, drawn on (every
// page, up to a few, and the first again, whose earlier content is then read), resized, saved to
// memory and loaded again. Only the library's own exceptions may come out.
#include <cstddef>
#include <cstdint>

#include "VLXDoc.h"

namespace {

int Load(vlx::TVellix& Doc, vlx::TStream& In)
{
    Doc.LoadLimits = vlx::TVellix::TLoadLimits::Fuzz();
    Doc.SetAutoLaunch(false);
    return Doc.LoadFromStream(In);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    vlx::TMemoryStream In;
    In.Write(Data, Size);
    try {
        vlx::TVellix Doc(nullptr);
        vlx::TMemoryStream Out;
        if (Load(Doc, In) <= 0 || Doc.IsEncrypted())
            return 0;
        Doc.IsHaveSimpleText();
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        const int Pages = Doc.PagesCount();
        for (int I = 0; I <= Pages && I < 4; ++I) {
            Doc.SetCurrentPageNumber(I < Pages ? I : 0);
            vlx::TVLXPage& Page = *Doc.CurrentPage();
            Page.Rectangle(10, 10, 20, 20);
            Page.Fill();
            if (I == 1)
                Page.SetPageWidth(300);
        }
        Doc.EndDoc();
        vlx::TVellix Again(nullptr);
        Load(Again, Out);
    } catch (const vlx::Exception&) {
    }
    return 0;
}
