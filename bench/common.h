// Shared by the workload programs: argument parsing and the document they all start from.
#pragma once

#include <vellix/vellix.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// The size argument (argv[1]) and output path (argv[2]); exits with a usage message otherwise.
inline void Arguments(int argc, char** argv, int Default, int& Size, std::string& Out)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.pdf\n", argv[0]);
        std::exit(2);
    }
    Size = std::atoi(argv[1]);
    if (Size <= 0)
        Size = Default;
    Out = argv[2];
}

inline void Prepare(vlx::TVellix& Doc, const std::string& Out)
{
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(vlx::Utf8ToUtf16(Out));
    Doc.SetCompression(vlx::cmFlateDecode);
}

// W1's page: a 20-line grid stroked once and 50 lines of Arial 10.
inline void TextReportPage(vlx::TVLXPage& P, int PageNumber)
{
    P.SetLineWidth(0.5f);
    for (int I = 0; I < 20; ++I) {
        P.MoveTo(40, static_cast<float>(60 + 36 * I));
        P.LineTo(555, static_cast<float>(60 + 36 * I));
    }
    P.Stroke();
    P.SetFont("Arial", {}, 10);
    char Line[160];
    for (int I = 0; I < 50; ++I) {
        std::snprintf(Line, sizeof Line, "Page %d line %d: The quick brown fox jumps over the lazy dog 0123456789",
                      PageNumber, I + 1);
        P.PrintText(40, static_cast<float>(42 + 15 * I), 0, Line);
    }
}

inline void TextReport(vlx::TVellix& Doc, int Pages)
{
    Doc.BeginDoc();
    for (int Page = 1; Page <= Pages; ++Page) {
        if (Page > 1)
            Doc.AddPage();
        TextReportPage(*Doc.CurrentPage(), Page);
    }
    Doc.EndDoc();
}

template <class F>
int Run(const char* Name, F&& Body)
{
    try {
        Body();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", Name, E.what());
        return 1;
    }
    return 0;
}

}  // namespace bench
