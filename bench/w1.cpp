// W1 text report: N A4 pages of a grid and 50 lines of Arial 10 (the standard Helvetica).
// Usage: w1 PAGES OUTPUT.pdf
#include "common.h"

int main(int argc, char** argv)
{
    int Pages = 0;
    std::string Out;
    bench::Arguments(argc, argv, 1000, Pages, Out);
    return bench::Run("w1", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        bench::TextReport(Doc, Pages);
    });
}
