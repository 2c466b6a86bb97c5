// Small hand-written PDF files for the loader tests, with correct cross-reference tables.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "VLXDoc.h"

namespace vlxtest {

inline std::string Obj(int N, const std::string& Body)
{
    return std::to_string(N) + " 0 obj\n" + Body + "\nendobj\n";
}

// Appends the objects, a cross-reference section with one subsection per object and a trailer
// "<< /Size n Trailer >>" to Pdf. Each object starts with its number.
inline std::string AppendSection(std::string Pdf, const std::vector<std::string>& Objects, const std::string& Trailer)
{
    std::string Rows = "0 1\n0000000000 65535 f\r\n";
    int Size = 1;
    for (const auto& O : Objects) {
        const int N = std::stoi(O);
        Size = std::max(Size, N + 1);
        char Row[64];
        std::snprintf(Row, sizeof Row, "%d 1\n%010zu 00000 n\r\n", N, Pdf.size());
        Rows += Row;
        Pdf += O;
    }
    const std::size_t X = Pdf.size();
    Pdf += "xref\n" + Rows + "trailer\n<< /Size " + std::to_string(Size) + " " + Trailer + " >>\nstartxref\n" +
           std::to_string(X) + "\n%%EOF\n";
    return Pdf;
}

// The offset after the last "startxref" of a file.
inline std::string LastXref(const std::string& Pdf)
{
    const std::size_t P = Pdf.rfind("startxref\n");
    return Pdf.substr(P + 10, Pdf.find('\n', P + 10) - P - 10);
}

// A one-page file: objects 1-3 are the catalog, the page tree and the page; Extra follow.
inline std::string MiniPdf(const std::vector<std::string>& Extra, const std::string& Trailer = "")
{
    std::vector<std::string> Objects = {
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>"),
    };
    Objects.insert(Objects.end(), Extra.begin(), Extra.end());
    return AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R " + Trailer);
}

// Loads the bytes; returns the error message, or "" when the load succeeded.
inline std::string TryLoad(vlx::TVellix& Doc, const std::string& Bytes)
{
    vlx::TStringStream In(Bytes);
    try {
        Doc.LoadFromStream(In);
    } catch (const vlx::Exception& E) {
        return E.what();
    }
    return "";
}

}  // namespace vlxtest
