// Opens an existing PDF file, draws a frame on every page and saves the result.
// Usage: stamp in.pdf out.pdf
// Build outside the tree: g++ -std=c++20 stamp.cpp $(pkg-config --cflags --libs vellix)
#include <vellix/vellix.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: stamp in.pdf out.pdf\n");
        return 2;
    }
    try {
        vlx::TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(vlx::Utf8ToUtf16(argv[2]));
        const int Pages = Doc.LoadFromFile(vlx::Utf8ToUtf16(argv[1]));
        if (Doc.IsEncrypted()) {
            std::fprintf(stderr, "stamp: %s is encrypted\n", argv[1]);
            return 1;
        }
        Doc.BeginDoc();
        for (int I = 0; I < Pages; ++I) {
            Doc.SetCurrentPageNumber(I);  // loaded pages take coordinates in points
            vlx::TVLXPage* Page = Doc.CurrentPage();
            Page->SetRGBStrokeColor(0x0000FF);
            Page->SetLineWidth(4);
            Page->Rectangle(10, 10, Page->Width() - 20, Page->Height() - 20);
            Page->Stroke();
        }
        Doc.EndDoc();
        std::printf("%s: %d page(s) stamped into %s\n", argv[1], Pages, argv[2]);
    } catch (const vlx::Exception& E) {
        std::fprintf(stderr, "stamp: %s\n", E.what());
        return 1;
    }
    return 0;
}
