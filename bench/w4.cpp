// W4 load and extend: loads a file of N pages, writes one line of text at the top of every page
// and saves. Usage: w4 PAGES OUTPUT.pdf INPUT.pdf (fails when INPUT does not have PAGES pages)
#include "common.h"

int main(int argc, char** argv)
{
    int Pages = 0;
    std::string Out;
    bench::Arguments(argc, argv, 1000, Pages, Out);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PAGES OUTPUT.pdf INPUT.pdf\n", argv[0]);
        return 2;
    }
    return bench::Run("w4", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        const int Loaded = Doc.LoadFromFile(vlx::Utf8ToUtf16(argv[3]));
        if (Loaded != Pages)
            throw vlx::Exception("the input has " + std::to_string(Loaded) + " pages, not " + std::to_string(Pages));
        Doc.BeginDoc();
        for (int I = 0; I < Pages; ++I) {
            Doc.SetCurrentPageNumber(I);
            vlx::TVLXPage& P = *Doc.CurrentPage();
            P.SetFont("Arial", {}, 10);
            P.PrintText(40, 12, 0, "Stamped page " + std::to_string(I + 1));
        }
        Doc.EndDoc();
    });
}
