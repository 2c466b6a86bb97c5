// W7 shared-resources import: a file of N pages that all use one resource dictionary (a font and
// an image) is loaded, and every page is copied into a new document, which is saved. Prints the
// sizes of the source and the output and the peak resident memory.
// Usage: w7 PAGES OUTPUT.pdf
#include "common.h"

#include <sys/resource.h>

#include <filesystem>

namespace {

// The source, written as another producer would: classic cross-reference table, one resource
// dictionary that every page names.
std::string SharedSource(int Pages)
{
    std::string Pdf = "%PDF-1.4\n";
    std::vector<std::size_t> Offsets;
    auto Add = [&](const std::string& Body) {
        Offsets.push_back(Pdf.size());
        Pdf += std::to_string(Offsets.size()) + " 0 obj\n" + Body + "\nendobj\n";
    };
    const int FirstPage = 6;
    std::string Kids;
    for (int I = 0; I < Pages; ++I)
        Kids += std::to_string(FirstPage + 2 * I) + " 0 R ";
    Add("<< /Type /Catalog /Pages 2 0 R >>");
    Add("<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages) + " >>");
    Add("<< /Font << /F1 4 0 R >> /XObject << /Im0 5 0 R >> /ProcSet [/PDF /Text /ImageB] >>");
    Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string Pixels;
    for (int Y = 0; Y < 64; ++Y)
        for (int X = 0; X < 64; ++X)
            Pixels += static_cast<char>((X ^ Y) * 4);
    Add("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length " + std::to_string(Pixels.size()) + " >>\nstream\n" + Pixels + "\nendstream");
    for (int I = 0; I < Pages; ++I) {
        const std::string Content =
            "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(I + 1) + ") Tj ET q 64 0 0 64 72 600 cm /Im0 Do Q";
        Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 3 0 R /Contents " +
            std::to_string(FirstPage + 2 * I + 1) + " 0 R >>");
        Add("<< /Length " + std::to_string(Content.size()) + " >>\nstream\n" + Content + "\nendstream");
    }
    const std::size_t Xref = Pdf.size();
    Pdf += "xref\n0 " + std::to_string(Offsets.size() + 1) + "\n0000000000 65535 f\r\n";
    char Row[32];
    for (std::size_t O : Offsets) {
        std::snprintf(Row, sizeof Row, "%010zu 00000 n\r\n", O);
        Pdf += Row;
    }
    Pdf += "trailer\n<< /Size " + std::to_string(Offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(Xref) + "\n%%EOF\n";
    return Pdf;
}

}  // namespace

int main(int argc, char** argv)
{
    int Pages = 0;
    std::string Out;
    bench::Arguments(argc, argv, 5000, Pages, Out);
    const std::string Bytes = SharedSource(Pages);
    return bench::Run("w7", [&] {
        vlx::TVellix Source(nullptr);
        vlx::TMemoryStream In;
        In.Write(Bytes.data(), Bytes.size());
        if (Source.LoadFromStream(In) != Pages)
            throw vlx::Exception("the source did not load with all its pages");
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        Doc.BeginDoc();
        for (int I = 0; I < Pages; ++I)
            Doc.CopyPageFromDocument(Source, I, Doc.PagesCount());
        Doc.DeletePage(0);  // the empty page BeginDoc made
        Doc.EndDoc();
        rusage Usage {};
        getrusage(RUSAGE_SELF, &Usage);
        std::fprintf(stderr, "w7: source %.2f MB, output %.2f MB, peak %.0f MB\n", Bytes.size() / 1e6,
                     static_cast<double>(std::filesystem::file_size(Out)) / 1e6, Usage.ru_maxrss / 1024.0);
    });
}
