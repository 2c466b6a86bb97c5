// Drawing records: lines, curves, shapes, paths, clipping and region fills.
#include "VLXWmf.h"

#include "VLXDoc.h"

namespace vlx {

void TVLXWmf::VEMRPOLYBEZIER(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYGON(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYLINE(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYBEZIERTO(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYLINETO(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYPOLYLINE(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYPOLYGON(const TEmfRecord&) {}
void TVLXWmf::VEMRSETPIXELV(const TEmfRecord&) {}
void TVLXWmf::VEMRMOVETOEX(const TEmfRecord&) {}
void TVLXWmf::VEMRINTERSECTCLIPRECT(const TEmfRecord&) {}
void TVLXWmf::VEMRANGLEARC(const TEmfRecord&) {}
void TVLXWmf::VEMRELLIPSE(const TEmfRecord&) {}
void TVLXWmf::VEMRRECTANGLE(const TEmfRecord&) {}
void TVLXWmf::VEMRROUNDRECT(const TEmfRecord&) {}
void TVLXWmf::VEMRARC(const TEmfRecord&) {}
void TVLXWmf::VEMRCHORD(const TEmfRecord&) {}
void TVLXWmf::VEMRPIE(const TEmfRecord&) {}
void TVLXWmf::VEMRLINETO(const TEmfRecord&) {}
void TVLXWmf::VEMRARCTO(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYDRAW(const TEmfRecord&) {}
void TVLXWmf::VEMRBEGINPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRENDPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRCLOSEFIGURE(const TEmfRecord&) {}
void TVLXWmf::VEMRFILLPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRSTROKEANDFILLPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRSTROKEPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRSELECTCLIPPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRABORTPATH(const TEmfRecord&) {}
void TVLXWmf::VEMRFILLRGN(const TEmfRecord&) {}
void TVLXWmf::VEMREXTSELECTCLIPRGN(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYBEZIER16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYGON16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYLINE16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYBEZIERTO16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYLINETO16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYPOLYLINE16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYPOLYGON16(const TEmfRecord&) {}
void TVLXWmf::VEMRPOLYDRAW16(const TEmfRecord&) {}

}  // namespace vlx
