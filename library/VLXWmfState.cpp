// Records that change the drawing state: objects, transforms, saved states, modes.
#include "VLXWmf.h"

#include "VLXDoc.h"

namespace vlx {

void TVLXWmf::VEMRSETWINDOWEXTEX(const TEmfRecord&) {}
void TVLXWmf::VEMRSETWINDOWORGEX(const TEmfRecord&) {}
void TVLXWmf::VEMRSETVIEWPORTEXTEX(const TEmfRecord&) {}
void TVLXWmf::VEMRSETVIEWPORTORGEX(const TEmfRecord&) {}
void TVLXWmf::VEMRSETMAPMODE(const TEmfRecord&) {}
void TVLXWmf::VEMRSETBKMODE(const TEmfRecord&) {}
void TVLXWmf::VEMRSETPOLYFILLMODE(const TEmfRecord&) {}
void TVLXWmf::VEMRSETSTRETCHBLTMODE(const TEmfRecord&) {}
void TVLXWmf::VEMRSETBKCOLOR(const TEmfRecord&) {}
void TVLXWmf::VEMRSAVEDC(const TEmfRecord&) {}
void TVLXWmf::VEMRRESTOREDC(const TEmfRecord&) {}
void TVLXWmf::VEMRSETWORLDTRANSFORM(const TEmfRecord&) {}
void TVLXWmf::VEMRMODIFYWORLDTRANSFORM(const TEmfRecord&) {}
void TVLXWmf::VEMRSELECTOBJECT(const TEmfRecord&) {}
void TVLXWmf::VEMRCREATEPEN(const TEmfRecord&) {}
void TVLXWmf::VEMRCREATEBRUSHINDIRECT(const TEmfRecord&) {}
void TVLXWmf::VEMRDELETEOBJECT(const TEmfRecord&) {}
void TVLXWmf::VEMRSETARCDIRECTION(const TEmfRecord&) {}
void TVLXWmf::VEMREXTCREATEFONTINDIRECTW(const TEmfRecord&) {}
void TVLXWmf::VEMREXTCREATEPEN(const TEmfRecord&) {}

}  // namespace vlx
