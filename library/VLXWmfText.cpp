// Text and bitmap records.
#include "VLXWmf.h"

#include "VLXDoc.h"

namespace vlx {

void TVLXWmf::VEMRSETTEXTALIGN(const TEmfRecord&) {}
void TVLXWmf::VEMRSETTEXTCOLOR(const TEmfRecord&) {}
void TVLXWmf::VEMRBITBLT(const TEmfRecord&) {}
void TVLXWmf::VEMRSETSTRETCHBLT(const TEmfRecord&) {}
void TVLXWmf::VEMRSETDIBITSTODEVICE(const TEmfRecord&) {}
void TVLXWmf::VEMRSTRETCHDIBITS(const TEmfRecord&) {}
void TVLXWmf::VEMREXTTEXTOUT(const TEmfRecord&) {}
void TVLXWmf::VEMRSMALLTEXTOUT(const TEmfRecord&) {}
void TVLXWmf::VEMRALPHABLEND(const TEmfRecord&) {}
void TVLXWmf::ActivateCurrentFont() {}

}  // namespace vlx
