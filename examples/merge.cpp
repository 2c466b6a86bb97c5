// Merges the pages of two PDF files into a new one: every page of the first, then every page
// of the second.
// Usage: merge first.pdf second.pdf out.pdf
// Build outside the tree: g++ -std=c++20 merge.cpp $(pkg-config --cflags --libs vellix)
#include <vellix/vellix.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: merge first.pdf second.pdf out.pdf\n");
        return 2;
    }
    try {
        vlx::TVellix First(nullptr), Second(nullptr);
        for (auto [Doc, Name] : {std::pair {&First, argv[1]}, std::pair {&Second, argv[2]}}) {
            Doc->LoadFromFile(vlx::Utf8ToUtf16(Name));
            if (Doc->IsEncrypted()) {
                std::fprintf(stderr, "merge: %s is encrypted\n", Name);
                return 1;
            }
        }
        vlx::TVellix Out(nullptr);
        Out.SetAutoLaunch(false);
        Out.SetFileName(vlx::Utf8ToUtf16(argv[3]));
        Out.BeginDoc();  // a new document starts with one empty page, removed below
        for (vlx::TVellix* Source : {&First, &Second})
            for (int I = 0; I < Source->PagesCount(); ++I)
                Out.CopyPageFromDocument(*Source, I, Out.PagesCount() - 1);
        Out.DeletePage(Out.PagesCount() - 1);
        Out.EndDoc();
        std::printf("%d + %d page(s) merged into %s\n", First.PagesCount(), Second.PagesCount(), argv[3]);
    } catch (const vlx::Exception& E) {
        std::fprintf(stderr, "merge: %s\n", E.what());
        return 1;
    }
    return 0;
}
