// Helpers shared by the tests: temporary files, running the outside PDF tools, locale set-up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vlxtest {

struct ToolResult {
    int ExitCode = -1;
    std::string Out;  // standard output and standard error together
};

// Runs a program with an argument vector (no shell) and collects what it prints.
ToolResult RunTool(const std::vector<std::string>& Argv);
bool ToolAvailable(const std::string& Name);
// In CI a missing tool fails the test; elsewhere the test is skipped with a message.
#define VLX_REQUIRE_TOOL(name)                                                         \
    do {                                                                               \
        if (!::vlxtest::ToolAvailable(name)) {                                         \
            if (::vlxtest::InCI()) FAIL() << "required tool missing: " << (name);      \
            GTEST_SKIP() << "tool not installed: " << (name);                          \
        }                                                                              \
    } while (0)
bool InCI();

// The message of the exception that F throws, or "(no exception)".
std::string ExpectMessage(const std::function<void()>& F);

// A fresh directory under the build tree, removed at the end of the test run.
std::filesystem::path TempDir();
std::filesystem::path TempFile(const std::string& Name);
void WriteFile(const std::filesystem::path& P, const std::string& Bytes);
std::string ReadFile(const std::filesystem::path& P);
std::filesystem::path FixturePath(const std::string& Name);

// Runs qpdf --check on the file and fails the test on any error or warning.
void ExpectQpdfClean(const std::filesystem::path& Pdf);
// Same for bytes held in memory (written to a temporary file first).
void ExpectQpdfCleanBytes(const std::string& Bytes, const std::string& Name = "check.pdf");
// pdftotext -layout of a file ("-" for all pages).
std::string PdfToText(const std::filesystem::path& Pdf);
// The decoded data of stream object Obj, as qpdf reads it.
std::string QpdfStreamData(const std::filesystem::path& Pdf, int Obj);

// A number in text written with a point, whatever the locale.
double ParseNumber(const std::string& Text);

// Text deflated by zlib itself in the zlib format, for streams of hand-made files.
std::string Deflate(const std::string& Text);

// A word as pdftotext -bbox finds it, its box in points from the page's top-left corner.
struct WordBox {
    std::string Text;
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};
// The words of one page (counted from 1), in pdftotext's reading order.
std::vector<WordBox> PdfWords(const std::filesystem::path& Pdf, int Page);

// A page rendered by pdftoppm as 8-bit gray (0 black .. 255 white).
struct GrayImage {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Pixels;
    unsigned char At(int X, int Y) const { return Pixels.at(static_cast<std::size_t>(Y) * Width + X); }
};
GrayImage RenderGray(const std::filesystem::path& Pdf, int Page, int Dpi);

}  // namespace vlxtest
