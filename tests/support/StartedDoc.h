// A document ready for drawing: auto-launch off, a resolution, BeginDoc done.
#pragma once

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

}  // namespace vlxtest
