// A host whose own include folder holds headers named like the library's internal ones. Its
// <Graphics.h> and <Fonts.h> must be its own, whatever the library puts on the include path.
#include <vellix/vellix.h>

#include <Fonts.h>
#include <Graphics.h>

static_assert(HOST_OWN_GRAPHICS_H == 1, "<Graphics.h> is not the host's own");
static_assert(HOST_OWN_FONTS_H == 1, "<Fonts.h> is not the host's own");

int HostHeaderMarker() { return HostGraphicsValue() + HostFontsValue(); }
