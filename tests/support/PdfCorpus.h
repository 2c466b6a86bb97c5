// Files of other producers, made with the outside tools, for the tests that read PDF files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vlxtest {

// The tools LoaderCorpus runs; a test calls VLX_REQUIRE_TOOL for each before using it.
inline const char* const kCorpusTools[] = {"ps2pdf", "pdftocairo", "qpdf", "mutool"};

// A three-page file from ghostscript and its rewrites by cairo, qpdf (QDF and linearized) and
// mutool, plus a hand-made file with a nested page tree. A tool that fails fails the test.
std::vector<std::filesystem::path> LoaderCorpus();

// A nested page tree: the root holds the media box and the font resources, an inner node the
// rotation; pages 1 and 2 sit under the inner node, page 3 under the root.
std::string NestedTreePdf();

// A content stream object with the data as given.
std::string ContentStream(int N, const std::string& Data, const std::string& Filter = "");

// The page count that qpdf reads.
int NPages(const std::filesystem::path& Pdf);

}  // namespace vlxtest
