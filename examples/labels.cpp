// Writes a sheet of parcel labels: a logo recorded once as a metafile and placed on every
// label, the address drawn on the page's canvas, and a Code 128 and an EAN-13 barcode, each
// with the quiet zone its readers need (ten and eleven modules).
// Usage: labels out.pdf
// Build outside the tree: g++ -std=c++20 labels.cpp $(pkg-config --cflags --libs vellix)
#include <vellix/vellix.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: labels out.pdf\n");
        return 2;
    }
    try {
        // The logo, in canvas units (points at the default reference device).
        vlx::TMetafile Logo;
        Logo.SetWidth(60);
        Logo.SetHeight(40);
        {
            vlx::TMetafileCanvas C(Logo);
            C.Pen().SetColor(0x404040);
            C.Brush().SetColor(0x2080E0);
            C.RoundRect(0, 0, 60, 40, 12, 12);
            C.Brush().SetColor(vlx::clWhite);
            C.Ellipse(15, 8, 45, 32);
        }

        vlx::TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(vlx::Utf8ToUtf16(argv[1]));
        Doc.BeginDoc();
        vlx::TVLXPage& Page = *Doc.CurrentPage();
        vlx::TCanvas& Canvas = *Page.Canvas();
        Canvas.Font().SetName("Arial");
        Canvas.Font().SetSize(11);
        for (int I = 0; I < 8; ++I) {
            const int X = 40 + (I % 2) * 270, Y = 40 + (I / 2) * 190;
            Canvas.Pen().SetColor(0x808080);
            Canvas.Brush().SetStyle(vlx::bsClear);
            Canvas.Rectangle(X, Y, X + 250, Y + 170);
            Page.ShowMetafile(Logo, X + 180, Y + 10, 1, 1);
            Canvas.TextOut(X + 10, Y + 12, std::string("Parcel ") + std::to_string(I + 1) + " of 8");
            Canvas.TextOut(X + 10, Y + 30, std::string("Müllerstraße 12, 10115 Berlin"));
            const std::string Tracking = "VX" + std::to_string(202612260 + I);
            Page.DrawBarcode(vlx::bcCode128B, X + 10, Y + 60, 40, 1, 0, Tracking, false, vlx::clBlack,
                             vlx::clWhite);
            Page.DrawBarcode(vlx::bcCodeEAN13, X + 30, Y + 115, 40, 2, 0, std::to_string(400638133390 + I), true,
                             vlx::clBlack, vlx::clWhite);
        }
        Doc.EndDoc();
    } catch (const vlx::Exception& E) {
        std::fprintf(stderr, "labels: %s\n", E.what());
        return 1;
    }
    return 0;
}
