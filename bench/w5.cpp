// W5 barcodes: N A4 pages, each with 20 EAN-13 and 20 Code 128 barcodes drawn on the page canvas.
// Usage: w5 PAGES OUTPUT.pdf
#include "common.h"

int main(int argc, char** argv)
{
    int Pages = 0;
    std::string Out;
    bench::Arguments(argc, argv, 100, Pages, Out);
    return bench::Run("w5", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        Doc.BeginDoc();
        char Text[32];
        for (int Page = 1; Page <= Pages; ++Page) {
            if (Page > 1)
                Doc.AddPage();
            vlx::TVLXPage& P = *Doc.CurrentPage();
            // Two columns of 20 rows: EAN-13 on the left, Code 128 on the right.
            for (int I = 0; I < 20; ++I) {
                const int Y = 30 + 39 * I;
                std::snprintf(Text, sizeof Text, "%06d%06d", Page % 1000000, I);
                P.DrawBarcode(vlx::bcCodeEAN13, 60, Y, 32, 1, 0, Text, true, vlx::clBlack, vlx::clWhite);
                std::snprintf(Text, sizeof Text, "Page %d item %d", Page, I + 1);
                P.DrawBarcode(vlx::bcCode128B, 300, Y, 32, 1, 0, Text, false, vlx::clBlack, vlx::clWhite);
            }
        }
        Doc.EndDoc();
    });
}
