#include "PdfCorpus.h"

#include "PdfFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace vlxtest {

std::string ContentStream(int N, const std::string& Data, const std::string& Filter)
{
    return Obj(N, "<< /Length " + std::to_string(Data.size()) + Filter + " >>\nstream\n" + Data + "\nendstream");
}

std::string NestedTreePdf()
{
    std::vector<std::string> Objects = {
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
        Obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 400] "
               "/Resources << /Font << /F1 7 0 R >> >> >>"),
        Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 >>"),
        Obj(4, "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>"),
        Obj(5, "<< /Type /Page /Parent 3 0 R /Contents 9 0 R >>"),
        Obj(6, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>"),
        Obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
    };
    for (int P = 1; P <= 3; ++P)
        Objects.push_back(ContentStream(7 + P, "BT /F1 24 Tf 40 200 Td (Nested page " + std::to_string(P) + ") Tj ET"));
    return AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R");
}

int NPages(const fs::path& Pdf) { return std::stoi(RunTool({"qpdf", "--show-npages", Pdf.string()}).Out); }

std::vector<fs::path> LoaderCorpus()
{
    const fs::path Ps = TempFile("corpus.ps");
    WriteFile(Ps, "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                  "[ /Title (Report \\(draft\\) \\344\\366\\374) /DOCINFO pdfmark\n"
                  "72 700 moveto (First page text) show showpage\n"
                  "72 700 moveto (Second page text) show showpage\n"
                  "72 700 moveto (Third page text) show showpage\n");
    const fs::path Gs = TempFile("corpus-gs.pdf");
    EXPECT_EQ(RunTool({"ps2pdf", Ps.string(), Gs.string()}).ExitCode, 0);
    const fs::path Nested = TempFile("corpus-nested.pdf");
    WriteFile(Nested, NestedTreePdf());
    std::vector<std::pair<std::string, std::vector<std::string>>> Makers = {
        {"cairo", {"pdftocairo", "-pdf", Gs.string()}},
        {"qdf", {"qpdf", "--qdf", "--object-streams=disable", Gs.string()}},
        {"linearized", {"qpdf", "--linearize", "--object-streams=disable", Gs.string()}},
        {"mutool", {"mutool", "clean", "-a", Gs.string()}},
    };
    std::vector<fs::path> Inputs = {Gs, Nested};
    for (auto& [Name, Argv] : Makers) {
        const fs::path Out = TempFile("corpus-" + Name + ".pdf");
        Argv.push_back(Out.string());
        EXPECT_EQ(RunTool(Argv).ExitCode, 0) << Name;
        Inputs.push_back(Out);
    }
    return Inputs;
}

}  // namespace vlxtest
