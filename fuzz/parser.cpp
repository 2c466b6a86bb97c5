// Loads arbitrary bytes as a PDF file; a file that loads is checked for text, saved to memory
// and loaded again. Only the library's own exceptions may come out.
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
        Doc.EndDoc();
        vlx::TVellix Again(nullptr);
        Load(Again, Out);
    } catch (const vlx::Exception&) {
    }
    return 0;
}
