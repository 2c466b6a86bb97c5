// A document ready for drawing: auto-launch off, a resolution, BeginDoc done.
#pragma once

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "VLXDoc.h"

namespace vlxtest {

struct StartedDoc {
    vlx::TVellix Doc {nullptr};
    explicit StartedDoc(int Resolution = 72)
    {
        Doc.SetAutoLaunch(false);
        Doc.SetResolution(Resolution);
        Doc.BeginDoc();
    }
    vlx::TVLXPage& Page() { return *Doc.CurrentPage(); }
};

// A document written to a temporary file without compression, with a fixed creation date;
// BeginDoc is the test's.
struct FileDoc {
    vlx::TVellix Doc {nullptr};
    std::filesystem::path Path;
    explicit FileDoc(const std::string& Name) : Path(TempFile(Name))
    {
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(vlx::cmNone);
        Doc.SetFileName(vlx::Utf8ToUtf16(Path.string()));
        Doc.FCreationDate = vlx::EncodeDate(2010, 9, 29) + vlx::EncodeTime(14, 5, 9, 0);
    }
    std::filesystem::path Finish()
    {
        Doc.EndDoc();
        return Path;
    }
};

}  // namespace vlxtest
