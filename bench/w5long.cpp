// W5 long: one Code 128B barcode of N characters (printable ASCII) drawn on the page canvas with
// its text under it; the drawing cost must grow with the modules, not faster.
// Usage: w5long CHARACTERS OUTPUT.pdf
#include "common.h"

int main(int argc, char** argv)
{
    int Length = 0;
    std::string Out;
    bench::Arguments(argc, argv, 100000, Length, Out);
    return bench::Run("w5long", [&] {
        std::string Text(static_cast<std::size_t>(Length), ' ');
        for (std::size_t I = 0; I < Text.size(); ++I)
            Text[I] = static_cast<char>(32 + (I * 37 + I / 95) % 95);
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        Doc.BeginDoc();
        Doc.CurrentPage()->DrawBarcode(vlx::bcCode128B, 20, 100, 60, 1, 0, Text, false, vlx::clBlack, vlx::clWhite);
        Doc.EndDoc();
    });
}
