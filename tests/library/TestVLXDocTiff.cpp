/*
 * Tests importing TIFF files into a document by a round trip. WriteTiff or an external tool makes
 * a small file, AddTiffFromFile turns its directories into pages, and the result is judged from
 * the page content, from qpdf and pdfimages, or from pixels that RenderRgb gets through pdftoppm.
 * Expected pixels come from the same function that drew the file, from an ImageMagick reference,
 * or from a second import of the same picture stored another way. A document is filled between
 * BeginDoc and EndDoc, and the PDF on disk is examined after EndDoc.
 */
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "Netpbm.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// The common colour form of the tests: WriteTiff narrows or widens it to the stored layout, and
// rendered pages are read back into it. Brace initialisers rely on the order R, G, B.
struct Pixel {
    std::uint8_t R, G, B;
};

// One directory of a test TIFF: its size, how it is stored, and its pixels by position.
struct Dir {
    std::uint32_t W, H;
    std::uint16_t Compression = COMPRESSION_NONE;
    enum Kind { Rgb, Rgb16, Palette, Bilevel, PlanarRgb } Layout = Rgb;
    // Must give the same colour each time for the same position, because a planar file asks for
    // each pixel three times, once for each plane.
    std::function<Pixel(std::uint32_t, std::uint32_t)> At;
};

// Writes the directories in order, one row at a time. It returns void because the ASSERT macros
// leave the function with a plain return; such a failure ends this helper but not the test that
// called it.
void WriteTiff(const std::filesystem::path& P, const std::vector<Dir>& Dirs)
{
    TIFF* T = TIFFOpen(P.string().c_str(), "w");
    ASSERT_NE(T, nullptr);
    for (const auto& D : Dirs) {
        TIFFSetField(T, TIFFTAG_IMAGEWIDTH, D.W);
        TIFFSetField(T, TIFFTAG_IMAGELENGTH, D.H);
        // Has to come before the JPEG quality below, since libtiff knows that setting only once
        // the JPEG codec has been chosen.
        TIFFSetField(T, TIFFTAG_COMPRESSION, D.Compression);
        // Images higher than 16 rows are stored in several strips. The JPEG codec needs strip
        // heights that are a multiple of its 8-row blocks, which 16 satisfies.
        TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, 16u);
        const bool Bi = D.Layout == Dir::Bilevel, Pal = D.Layout == Dir::Palette;
        const std::uint16_t Bits = Bi ? 1 : D.Layout == Dir::Rgb16 ? 16 : 8;
        const std::uint16_t Spp = Bi || Pal ? 1 : 3;
        TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, Bits);
        TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, Spp);
        TIFFSetField(T, TIFFTAG_PLANARCONFIG, D.Layout == Dir::PlanarRgb ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(T, TIFFTAG_PHOTOMETRIC, Bi ? PHOTOMETRIC_MINISBLACK : Pal ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
        if (D.Compression == COMPRESSION_JPEG)
            TIFFSetField(T, TIFFTAG_JPEGQUALITY, 95);
        // libtiff expects one entry for each possible 8-bit index, so the tables have 256 entries
        // even though the cube fills 216; the rest stay black.
        std::vector<std::uint16_t> Rm(256), Gm(256), Bm(256);
        if (Pal) {
            // Entry i: the 6x6x6 colour cube, scaled to 16 bits.
            for (int I = 0; I < 216; ++I) {
                // Each cube level is a step of 51, and 257 widens 8 bits to 16 exactly: level 5
                // gives 5 * 51 * 257 = 65535. Red changes slowest, so index 180 is pure red and
                // 215 is white.
                Rm[I] = static_cast<std::uint16_t>((I / 36) * 51 * 257);
                Gm[I] = static_cast<std::uint16_t>((I / 6 % 6) * 51 * 257);
                Bm[I] = static_cast<std::uint16_t>((I % 6) * 51 * 257);
            }
            TIFFSetField(T, TIFFTAG_COLORMAP, Rm.data(), Gm.data(), Bm.data());
        }
        // Depends on the width, bit depth, sample count and planar setting, so it is asked for
        // after those tags are set. With separate planes it covers one sample for each pixel, not
        // three.
        const tmsize_t Line = TIFFScanlineSize(T);
        std::vector<std::uint8_t> Buf(static_cast<std::size_t>(Line));
        const int Planes = D.Layout == Dir::PlanarRgb ? 3 : 1;
        // Separate planes are written one after the other, each with its full height of rows; the
        // other layouts pass through once with plane 0.
        for (int Plane = 0; Plane < Planes; ++Plane) {
            for (std::uint32_t Y = 0; Y < D.H; ++Y) {
                // The bilevel case only sets bits, so without clearing, white pixels of the
                // previous row would remain in this one.
                std::fill(Buf.begin(), Buf.end(), 0);
                for (std::uint32_t X = 0; X < D.W; ++X) {
                    const Pixel C = D.At(X, Y);
                    switch (D.Layout) {
                    case Dir::Rgb:
                        Buf[3 * X] = C.R, Buf[3 * X + 1] = C.G, Buf[3 * X + 2] = C.B;
                        break;
                    case Dir::Rgb16:
                        for (int K = 0; K < 3; ++K) {
                            // 257 maps 0 to 0 and 255 to 65535, so reducing to 8 bits can give
                            // back the exact value. The bytes are copied in the machine's own
                            // order, which is how libtiff takes 16-bit samples.
                            const std::uint16_t V = static_cast<std::uint16_t>((K == 0 ? C.R : K == 1 ? C.G : C.B) * 257);
                            std::memcpy(&Buf[6 * X + 2 * K], &V, 2);
                        }
                        break;
                    case Dir::Palette:
                        // The inverse of the colour map above, exact for channels that are
                        // multiples of 51. Green (0, 255, 0) becomes 5 * 6 = 30; a value between
                        // steps is rounded down to the lower one.
                        Buf[X] = static_cast<std::uint8_t>(C.R / 51 * 36 + C.G / 51 * 6 + C.B / 51);
                        break;
                    case Dir::Bilevel:
                        if (C.R > 127)
                            Buf[X / 8] = static_cast<std::uint8_t>(Buf[X / 8] | (0x80 >> (X % 8)));
                        break;
                    case Dir::PlanarRgb:
                        Buf[X] = Plane == 0 ? C.R : Plane == 1 ? C.G : C.B;
                        break;
                    }
                }
                ASSERT_EQ(TIFFWriteScanline(T, Buf.data(), Y, static_cast<std::uint16_t>(Plane)), 1);
            }
        }
        // Finishes this directory and starts an empty one, which is why the loop sets the complete
        // group of tags again for each image.
        TIFFWriteDirectory(T);
    }
    TIFFClose(T);
}

// Quadrants: red, green, blue, white; rows below 10 black.
Pixel Quadrants(std::uint32_t X, std::uint32_t Y, std::uint32_t W, std::uint32_t H)
{
    if (Y < 10)
        return {0, 0, 0};
    // The black band is tested first and so covers both upper quadrants. Together with four
    // different colours it makes a flipped, turned or shifted picture show up in a few sample
    // points.
    const bool Right = X >= W / 2, Low = Y >= H / 2;
    if (!Right && !Low)
        return {255, 0, 0};
    if (Right && !Low)
        return {0, 255, 0};
    if (!Right)
        return {0, 0, 255};
    return {255, 255, 255};
}

// A rendered page held in memory: rows from the top, three bytes for each pixel, no padding
// between rows.
struct Rgb {
    int W = 0, H = 0;
    std::string Data;
    // Does no range check, so the tests compare the page size before they sample it.
    Pixel At(int X, int Y) const
    {
        const std::size_t O = (static_cast<std::size_t>(Y) * W + X) * 3;
        // The bytes are held as char, which may be signed; the cast brings them back to 0 to 255.
        return {static_cast<std::uint8_t>(Data[O]), static_cast<std::uint8_t>(Data[O + 1]),
                static_cast<std::uint8_t>(Data[O + 2])};
    }
};

// Renders one page, counted from 1, and parses the PPM that pdftoppm leaves. Since a PDF unit is
// 1/72 inch, 72 dpi gives one pixel for each unit, so page sizes can be compared with image sizes
// directly.
Rgb RenderRgb(const std::filesystem::path& Pdf, int Page, int Dpi)
{
    // -singlefile makes pdftoppm add just the extension, with no page number, so the output name
    // is known in advance.
    const auto Base = TempFile("tiff-render-" + std::to_string(Page));
    const auto R = RunTool({"pdftoppm", "-r", std::to_string(Dpi), "-f", std::to_string(Page), "-l",
                            std::to_string(Page), "-singlefile", Pdf.string(), Base.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    std::istringstream In(ReadFile(Base.string() + ".ppm"));
    std::string Magic;
    int Max = 0;
    Rgb Img;
    In >> Magic >> Img.W >> Img.H >> Max;
    // Exactly one whitespace byte separates the header from the samples. Skipping whitespace in
    // general would swallow leading samples whose values happen to be 10 or 32.
    In.get();
    Img.Data.resize(static_cast<std::size_t>(Img.W) * Img.H * 3);
    In.read(Img.Data.data(), static_cast<std::streamsize>(Img.Data.size()));
    return Img;
}

std::string Show(Pixel P) { return std::to_string(P.R) + " " + std::to_string(P.G) + " " + std::to_string(P.B); }

// The tolerance is inclusive and applies to each channel by itself. The channels are promoted to
// int before subtracting, so a negative difference does not wrap round.
bool Near(Pixel A, Pixel B, int Tol) { return std::abs(A.R - B.R) <= Tol && std::abs(A.G - B.G) <= Tol && std::abs(A.B - B.B) <= Tol; }

// Gives the text of the exception that F raises. The "(none)" result makes a comparison with an
// expected message fail when nothing was raised.
std::string Message(const std::function<void()>& F)
{
    try {
        F();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "(none)";
}

// A document of the TIFF file's pages, written to Pdf.
void TiffToPdf(const std::filesystem::path& Tif, const std::filesystem::path& Pdf, TVLXImageCompressionType Encoding,
               TTIFFPaintType PaintType)
{
    // The document lives only in this function, so it has been ended and destroyed when the caller
    // opens the PDF.
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(Pdf.u16string());
    Doc.BeginDoc();
    Doc.AddTiffFromFile(Tif.u16string(), Encoding, PaintType);
    Doc.EndDoc();
}

}  // namespace

// Each directory of each kind of file becomes a page, in its colours, for each encoding.
TEST(Tiff, PagesFromEachKindOfFile)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("pdfimages");
    struct Case {
        const char* Name;
        std::uint16_t Compression;
        Dir::Kind Layout;
    };
    const Case Cases[] = {
        {"none", COMPRESSION_NONE, Dir::Rgb},        {"lzw", COMPRESSION_LZW, Dir::Rgb},
        {"jpeg", COMPRESSION_JPEG, Dir::Rgb},        {"palette", COMPRESSION_PACKBITS, Dir::Palette},
        {"16bit", COMPRESSION_ADOBE_DEFLATE, Dir::Rgb16}, {"planar", COMPRESSION_LZW, Dir::PlanarRgb},
    };
    for (const auto& C : Cases) {
        const auto Tif = TempFile(std::string(C.Name) + ".tif");
        const std::uint32_t W = 120, H = 80;
        // The second directory swaps width and height, so a page that took its size from the first
        // one would be noticed. The lambdas hold W and H by reference, which is fine as they are
        // called within WriteTiff.
        WriteTiff(Tif, {{W, H, C.Compression, C.Layout, [&](std::uint32_t X, std::uint32_t Y) { return Quadrants(X, Y, W, H); }},
                        {H, W, C.Compression, C.Layout, [&](std::uint32_t X, std::uint32_t Y) { return Quadrants(X, Y, H, W); }}});
        for (auto Encoding : {icFlate, icJpeg}) {
            const auto Pdf = TempFile(std::string(C.Name) + (Encoding == icJpeg ? "-dct" : "-flate") + ".pdf");
            {
                TVellix Doc(nullptr);
                Doc.SetAutoLaunch(false);
                Doc.SetFileName(Pdf.u16string());
                Doc.BeginDoc();
                Doc.AddTiffFromFile(Tif.u16string(), Encoding, tptResizePage);
                EXPECT_EQ(Doc.PagesCount(), 2) << C.Name;
                Doc.EndDoc();
            }
            ExpectQpdfClean(Pdf);
            const std::string List = RunTool({"pdfimages", "-list", Pdf.string()}).Out;
            EXPECT_NE(List.find(Encoding == icJpeg ? " jpeg " : " image "), std::string::npos) << List;
            for (int Page = 1; Page <= 2; ++Page) {
                const Rgb I = RenderRgb(Pdf, Page, 72);
                const int Pw = Page == 1 ? static_cast<int>(W) : static_cast<int>(H);
                const int Ph = Page == 1 ? static_cast<int>(H) : static_cast<int>(W);
                ASSERT_EQ(I.W, Pw) << C.Name;
                ASSERT_EQ(I.H, Ph) << C.Name;
                // Lossy compression on either side, in the source file or in the PDF, shifts the
                // colours, so those cases get a wide tolerance; the others must match to within 2.
                const int Tol = Encoding == icJpeg || C.Compression == COMPRESSION_JPEG ? 40 : 2;
                // For page 1, 120 by 80, the samples are (30, 25), (90, 25), (30, 60) and (90,
                // 60), one well inside each quadrant and clear of the black band. The last check,
                // at row 3, finds that band and so shows that the top of the image is up.
                EXPECT_TRUE(Near(I.At(Pw / 4, Ph / 4 + 5), {255, 0, 0}, Tol)) << C.Name << " page " << Page;
                EXPECT_TRUE(Near(I.At(3 * Pw / 4, Ph / 4 + 5), {0, 255, 0}, Tol)) << C.Name;
                EXPECT_TRUE(Near(I.At(Pw / 4, 3 * Ph / 4), {0, 0, 255}, Tol)) << C.Name;
                EXPECT_TRUE(Near(I.At(3 * Pw / 4, 3 * Ph / 4), {255, 255, 255}, Tol)) << C.Name;
                EXPECT_TRUE(Near(I.At(Pw / 2, 3), {0, 0, 0}, Tol)) << C.Name;
            }
        }
    }
}

TEST(Tiff, FaxEncodingsAndBilevelFiles)
{
    VLX_REQUIRE_TOOL("pdfimages");
    const auto Tif = TempFile("bilevel.tif");
    const std::uint32_t W = 200, H = 100;
    // Cells of 10 by 10 pixels, black where the cell numbers add up to an even value: (5, 5) is
    // black and (15, 5) is white.
    auto Checker = [](std::uint32_t X, std::uint32_t Y) {
        return ((X / 10 + Y / 10) % 2) ? Pixel {255, 255, 255} : Pixel {0, 0, 0};
    };
    // The same picture twice, once bilevel and once in colour. The second has to be reduced to one
    // bit for the fax encodings, and it is page 2, the one rendered below.
    WriteTiff(Tif, {{W, H, COMPRESSION_CCITTFAX4, Dir::Bilevel, Checker}, {W, H, COMPRESSION_NONE, Dir::Rgb, Checker}});
    for (auto Encoding : {icCCITT31, icCCITT32, icCCITT42}) {
        const auto Pdf = TempFile("fax-" + std::to_string(Encoding) + ".pdf");
        TiffToPdf(Tif, Pdf, Encoding, tptResizeImage);
        ExpectQpdfClean(Pdf);
        const std::string List = RunTool({"pdfimages", "-list", Pdf.string()}).Out;
        EXPECT_NE(List.find("ccitt"), std::string::npos) << List;
        // Rendered where the page puts the image: the whole A4 page, the checks black and white.
        const Rgb I = RenderRgb(Pdf, 2, 72);
        ASSERT_EQ(I.W, 595);
        // The image is stretched differently in each direction: 595 / 200 = 2.975 and 842 / 100 =
        // 8.42. Source pixel (5, 5) lands at (14, 42), about the middle of a cell some 30 by 84
        // pixels large, away from smoothed edges.
        const double Sx = 595.0 / W, Sy = 842.0 / H;
        for (std::uint32_t Y = 5; Y < H; Y += 10)
            for (std::uint32_t X = 5; X < W; X += 10) {
                const Pixel Expected = Checker(X, Y);
                const Pixel Got = I.At(static_cast<int>(X * Sx), static_cast<int>(Y * Sy));
                EXPECT_TRUE(Near(Got, Expected, 60)) << "mode " << Encoding << " at " << X << "," << Y;
            }
    }
}

TEST(Tiff, TallImagesAreCutIntoStrips)
{
    VLX_REQUIRE_TOOL("pdfimages");
    struct Case {
        std::uint32_t Rows;
        std::vector<int> Strips;
    };
    // Neighbouring strips share one row, so 1200 + 1200 + 102 is 2 more than 2500. A height of
    // 1201 is expected to stay whole instead of leaving a second strip of two rows.
    const Case Cases[] = {{1199, {1199}}, {1200, {1200}}, {1201, {1201}}, {2500, {1200, 1200, 102}}};
    for (const auto& C : Cases) {
        const auto Tif = TempFile("tall-" + std::to_string(C.Rows) + ".tif");
        const std::uint32_t W = 30;
        // Row r is red where r is even, so a shared row shows in both strips.
        WriteTiff(Tif, {{W, C.Rows, COMPRESSION_LZW, Dir::Rgb, [](std::uint32_t, std::uint32_t Y) {
                             return Y % 2 ? Pixel {0, 0, 255} : Pixel {255, 0, 0};
                         }}});
        const auto Pdf = TempFile("tall-" + std::to_string(C.Rows) + ".pdf");
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(cmNone);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        Doc.AddTiffFromFile(Tif.u16string(), icFlate, tptResizePage);
        EXPECT_EQ(Doc.PagesCount(), 1);
        EXPECT_FLOAT_EQ(Doc.CurrentPage()->Width(), W);
        EXPECT_FLOAT_EQ(Doc.CurrentPage()->Height(), static_cast<float>(C.Rows));
        // The strips are placed at y 0, 1199, 2398 (from the top): each where the one before
        // ends less one unit.
        std::vector<std::string> Placements;
        // Keeps the pure translations, which place the strips; the matrices that scale an image
        // begin with other numbers.
        for (const auto& L : Doc.CurrentPage()->PageContent->Items())
            if (L.starts_with("1 0 0 1 ") && L.ends_with(" cm"))
                Placements.push_back(L);
        Doc.EndDoc();
        ExpectQpdfClean(Pdf);
        ASSERT_EQ(Placements.size(), C.Strips.size()) << C.Rows;
        float Y = 0;
        for (std::size_t I = 0; I < C.Strips.size(); ++I) {
            // PDF y runs up from the bottom of the page, so the offset from the top is turned
            // round. For 2500 rows the wanted values are 1300, 101 and 0.
            const std::string Want = " " + _FloatToStrR(C.Rows - Y - C.Strips[I]) + " cm";
            EXPECT_TRUE(Placements[I].ends_with(Want)) << C.Rows << ": " << Placements[I] << " wants" << Want;
            // Steps one row less than the strip's height, which gives the shared row.
            Y += C.Strips[I] - 1;
        }
        const std::string List = RunTool({"pdfimages", "-list", Pdf.string()}).Out;
        // Looks for width and height side by side in the listing. Two strips of equal height match
        // the same line, so the number of strips rests on the Placements check above.
        for (int Rows : C.Strips)
            EXPECT_TRUE(std::regex_search(List, std::regex(" " + std::to_string(W) + " +" + std::to_string(Rows) + " ")))
                << C.Rows << "\n" << List;
    }
}

TEST(Tiff, BadFilesRaiseCleanly)
{
    // One document is used for all the failures, so each later step also shows that the earlier
    // exceptions left it usable.
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.BeginDoc();
    EXPECT_EQ(Message([&] { Doc.AddTiffFromFile(TempFile("missing.tif").u16string(), icFlate, tptResizePage); }),
              "Invalid tiff file name");
    const auto Txt = TempFile("not-a.tif");
    WriteFile(Txt, "hello, this is no TIFF");
    EXPECT_EQ(Message([&] { Doc.AddTiffFromFile(Txt.u16string(), icFlate, tptResizePage); }), "Invalid tiff file name");
    // A good page, then a truncated one: the first stays, the second raises naming the file.
    const auto Tif = TempFile("trunc.tif");
    WriteTiff(Tif, {{64, 64, COMPRESSION_NONE, Dir::Rgb, [](std::uint32_t, std::uint32_t) { return Pixel {9, 9, 9}; }},
                    {640, 640, COMPRESSION_LZW, Dir::Rgb, [](std::uint32_t X, std::uint32_t Y) {
                         // The product keeps only its low byte, for example 20 * 20 = 400 becomes
                         // 144, which gives the LZW coder varied data.
                         return Pixel {static_cast<std::uint8_t>(X * Y), static_cast<std::uint8_t>(X), 7};
                     }}});
    // The second image's data damaged, its directory intact.
    std::string Bytes = ReadFile(Tif);
    // Overwrites 20000 bytes from the middle on, so the file must have at least 40000 bytes or the
    // index runs past the end. The first image has 64 * 64 * 3 = 12288 bytes of pixels at the
    // front; keep the second one large enough that the middle falls inside its data.
    for (std::size_t I = Bytes.size() / 2; I < Bytes.size() / 2 + 20000; ++I)
        Bytes[I] = '\xFF';
    const auto Cut = TempFile("cut.tif");
    WriteFile(Cut, Bytes);
    const std::string M = Message([&] { Doc.AddTiffFromFile(Cut.u16string(), icFlate, tptResizePage); });
    EXPECT_NE(M.find("cut.tif"), std::string::npos) << M;
    // Leaves open whether the page begun for the damaged image is kept.
    EXPECT_LE(Doc.PagesCount(), 2);
    TMemoryStream Out;
    const auto Pdf = TempFile("after-bad.pdf");
    // Named only now, after the failed imports: what was added before them must still be saved as
    // a valid PDF.
    Doc.SetFileName(Pdf.u16string());
    Doc.EndDoc();
    ExpectQpdfClean(Pdf);
}

TEST(Tiff, ResizeImageKeepsThePageAndScalesStrips)
{
    const auto Tif = TempFile("resize-image.tif");
    WriteTiff(Tif, {{100, 2500, COMPRESSION_LZW, Dir::Rgb, [](std::uint32_t, std::uint32_t) { return Pixel {255, 0, 0}; }},
                    {60, 40, COMPRESSION_NONE, Dir::Rgb, [](std::uint32_t, std::uint32_t) { return Pixel {255, 0, 0}; }}});
    const auto Pdf = TempFile("resize-image.pdf");
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetCompression(cmNone);
    Doc.SetFileName(Pdf.u16string());
    Doc.BeginDoc();
    Doc.AddTiffFromFile(Tif.u16string(), icFlate, tptResizeImage);
    ASSERT_EQ(Doc.PagesCount(), 2);
    EXPECT_FLOAT_EQ(Doc.CurrentPage()->Width(), 595);
    std::vector<std::string> Sizes;
    // The current page is now the last one added. Scaling matrices without an offset are the ones
    // that give an image its size; translations are left out.
    for (const auto& L : Doc.CurrentPage()->PageContent->Items())
        if (!L.starts_with("1 0 0 1 ") && L.ends_with(" 0 0 cm"))
            Sizes.push_back(L);
    // The small image is given the whole page.
    ASSERT_EQ(Sizes.size(), 1u);
    // 60 by 40 is wider than high and the page is not, so the image is stretched to the page
    // without keeping its proportions.
    EXPECT_EQ(Sizes[0], "595 0 0 842 0 0 cm");
    Doc.SetCurrentPageNumber(0);
    Doc.EndDoc();
    ExpectQpdfClean(Pdf);
    // Strips of 1200 rows scaled by 5.95: 7140 units tall each, overlapping by one unit.
    const std::string First = QpdfStreamData(Pdf, 5);
    // The tall image is fitted to the width, 595 / 100 = 5.95, and runs off the bottom of the
    // page. Its first strip hangs from the top edge, so its lower edge is at 842 - 7140 = -6298.
    EXPECT_NE(First.find("1 0 0 1 0 -6298 cm\r\n595 0 0 7140 0 0 cm"), std::string::npos) << First.substr(0, 400);
}

// At a document resolution of 144 the image still covers the page it is fitted to.
TEST(Tiff, ResizeImageAtAnotherResolutionCoversThePage)
{
    const auto Tif = TempFile("res144.tif");
    WriteTiff(Tif, {{60, 40, COMPRESSION_NONE, Dir::Rgb, [](std::uint32_t, std::uint32_t) { return Pixel {255, 0, 0}; }}});
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetResolution(144);
    Doc.BeginDoc();
    Doc.AddTiffFromFile(Tif.u16string(), icFlate, tptResizeImage);
    std::vector<std::string> Sizes;
    for (const auto& L : Doc.CurrentPage()->PageContent->Items())
        if (!L.starts_with("1 0 0 1 ") && L.ends_with(" 0 0 cm"))
            Sizes.push_back(L);
    ASSERT_EQ(Sizes.size(), 1u);
    // The page is measured in units of 1/72 inch whatever the resolution, so the numbers are the
    // same as at the default.
    EXPECT_EQ(Sizes[0], "595 0 0 842 0 0 cm");
}

// Each orientation tag turns the page as ImageMagick's -auto-orient turns the picture; the
// transposing ones (5 to 8) swap width and height.
TEST(Tiff, PagesAreTurnedAsTheOrientationTagSays)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("tiffset");
    VLX_REQUIRE_TOOL("convert");
    struct Case {
        std::uint32_t W, H;
        std::vector<int> Orientations;
    };
    // The large image is read in two bands of stored rows (of 16-row strips) and placed in strips
    // of 1200 rows, so band order and strip seams show too.
    const Case Cases[] = {{120, 80, {1, 2, 3, 4, 5, 6, 7, 8}}, {2200, 1300, {1, 3, 6, 8}}};
    for (const auto& C : Cases) {
        for (int Orientation : C.Orientations) {
            const std::uint32_t W = C.W, H = C.H;
            SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + ", orientation " + std::to_string(Orientation));
            const auto Tif = TempFile("orient-" + std::to_string(Orientation) + ".tif");
            // A yellow top-left corner over quadrants of 100-pixel cells of their own colours.
            WriteTiff(Tif, {{W, H, COMPRESSION_LZW, Dir::Rgb, [&](std::uint32_t X, std::uint32_t Y) {
                                 // A small mark in one corner, inside the black band, tells which
                                 // corner of the stored picture ended up where.
                                 if (X < 8 && Y < 8)
                                     return Pixel {255, 255, 0};
                                 const Pixel Q = Quadrants(X, Y, W, H);
                                 // Stays below 128, so the XOR leaves the top bit of red and blue,
                                 // and with it the quadrant, recognisable. Cell (2, 1) gives 2 *
                                 // 37 + 53 = 127, turning a red of 255 into 128. Since
                                 // neighbouring cells differ, a misplaced band or strip is seen
                                 // even within one quadrant.
                                 const auto Cell = static_cast<std::uint8_t>((X / 100 * 37 + Y / 100 * 53) % 128);
                                 return Pixel {static_cast<std::uint8_t>(Q.R ^ Cell), Q.G, static_cast<std::uint8_t>(Q.B ^ Cell)};
                             }}});
            // 274 is the TIFF Orientation tag. tiffset changes the tag and leaves the stored
            // pixels as they are, so the same picture is read under each orientation.
            ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(Orientation), Tif.string()}).ExitCode, 0);
            const auto RefFile = TempFile("orient-ref.ppm");
            ASSERT_EQ(RunTool({ConvertProgram(), Tif.string(), "-auto-orient", "-depth", "8", "PPM:" + RefFile.string()}).ExitCode, 0);
            const NetpbmImage Ref = ReadNetpbm(RefFile);
            const auto Pdf = TempFile("orient.pdf");
            TiffToPdf(Tif, Pdf, icFlate, tptResizePage);
            const Rgb I = RenderRgb(Pdf, 1, 72);
            ASSERT_EQ(I.W, Ref.Width);
            ASSERT_EQ(I.H, Ref.Height);
            EXPECT_EQ(I.W, static_cast<int>(Orientation >= 5 ? H : W));
            int Bad = 0;
            auto RefAt = [&](int X, int Y) { return Pixel {Ref.At(X, Y, 0), Ref.At(X, Y, 1), Ref.At(X, Y, 2)}; };
            // Starting at 2 and stopping before the last column and row keeps the neighbours read
            // below inside the picture.
            for (int Y = 2; Y < I.H - 1; Y += 3)
                for (int X = 2; X < I.W - 1; X += 3) {
                    const Pixel Want = RefAt(X, Y);
                    // Where colours meet the renderer smooths: only inside uniform areas.
                    bool Uniform = true;
                    // D from 0 to 3 picks the neighbour to the right, left, below and above. They
                    // must equal the centre exactly in the reference for the point to be compared.
                    for (int D = 0; D < 4; ++D)
                        Uniform = Uniform && Near(RefAt(X + (D == 0) - (D == 1), Y + (D == 2) - (D == 3)), Want, 0);
                    if (!Uniform)
                        continue;
                    // Bad rises only on a mismatch, and just the first three are reported for each
                    // orientation, so a wrongly turned page does not flood the log.
                    if (!Near(I.At(X, Y), Want, 2) && Bad++ < 3)
                        ADD_FAILURE() << "at " << X << "," << Y << ": " << Show(I.At(X, Y)) << " wants " << Show(Want);
                }
        }
    }
}

// Transparent parts show the white page, half-transparent ones are mixed with it, in colour and
// in the fax encodings.
TEST(Tiff, AlphaIsLaidOverThePage)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("convert");
    const auto Tif = TempFile("alpha.tif");
    // Left third opaque red, middle third half-transparent blue, right third transparent.
    ASSERT_EQ(RunTool({ConvertProgram(), "-size", "90x30", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 29,29", "-fill",
                       "rgba(0,0,255,0.5)", "-draw", "rectangle 30,0 59,29", Tif.string()})
                  .ExitCode,
              0);
    struct Case {
        TVLXImageCompressionType Encoding;
        Pixel Left, Middle, Right;
        int Tol;
    };
    // Half-transparent blue over white gives 255 * 0.5, about 127, in red and green and a full 255
    // in blue. In the fax case each area must come out wholly black or white: by the usual luma
    // weights red is about 76 and the mix about 142, on either side of the middle.
    const Case Cases[] = {
        {icFlate, {255, 0, 0}, {127, 127, 255}, {255, 255, 255}, 3},
        {icJpeg, {255, 0, 0}, {127, 127, 255}, {255, 255, 255}, 40},
        {icCCITT42, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}, 2},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Encoding);
        const auto Pdf = TempFile("alpha.pdf");
        TiffToPdf(Tif, Pdf, C.Encoding, tptResizePage);
        const Rgb I = RenderRgb(Pdf, 1, 72);
        ASSERT_EQ(I.W, 90);
        // x = 15, 45 and 75 are the centres of the three 30-pixel areas, far from their edges.
        EXPECT_TRUE(Near(I.At(15, 15), C.Left, C.Tol));
        EXPECT_TRUE(Near(I.At(45, 15), C.Middle, C.Tol));
        EXPECT_TRUE(Near(I.At(75, 15), C.Right, C.Tol));
    }
}

// A strip holding more than a band is read a few rows at a time; its pages must be those of the
// same pixels stored in 16-row strips (read a strip at a time), in every colour layout and
// orientation. 1800 x 1200 RGBA raster is two bands: read bottom band first for 3 and 4.
TEST(Tiff, OneStripFilesGiveThePixelsOfStrippedOnes)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    VLX_REQUIRE_TOOL("tiffcp");
    VLX_REQUIRE_TOOL("tiffset");
    VLX_REQUIRE_TOOL("convert");
    const auto Base = TempFile("strips-base.tif");
    // The fixed seed makes the random picture repeatable.
    ASSERT_EQ(RunTool({ConvertProgram(), "-size", "1800x1200", "-seed", "7", "plasma:", "-depth", "8", Base.string()}).ExitCode, 0);
    struct Case {
        const char* Name;
        std::vector<std::string> Make;  // ImageMagick operations on the base image
        int Orientation;
    };
    // Together the cases use each orientation from 1 to 8, with 1 twice. The grey alpha mask is
    // made 1200 by 1800 and rotated by 90 degrees to match the base, so its transparency changes
    // across the columns; the RGB one changes down the rows.
    const Case Cases[] = {
        {"RGB, upward", {}, 3},
        {"RGB, turned", {}, 6},
        {"grey", {"-type", "Grayscale"}, 1},
        {"grey, min-is-white", {"-type", "Grayscale", "-define", "quantum:polarity=min-is-white"}, 2},
        {"grey with alpha", {"(", "-size", "1200x1800", "gradient:", "-rotate", "90", ")", "-compose", "CopyOpacity", "-composite", "-type", "GrayscaleAlpha"}, 5},
        {"palette", {"-colors", "40", "-type", "Palette"}, 8},
        {"RGB with alpha", {"(", "-size", "1800x1200", "gradient:", ")", "-compose", "CopyOpacity", "-composite"}, 4},
        {"bilevel", {"-monochrome", "-depth", "1"}, 7},
        {"bilevel, min-is-white", {"-monochrome", "-depth", "1", "-compress", "Group4"}, 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto Src = TempFile("strips-src.tif");
        std::vector<std::string> Argv = {ConvertProgram(), Base.string()};
        // ImageMagick applies its arguments in order, so the operations go after the input and
        // before the output name.
        Argv.insert(Argv.end(), C.Make.begin(), C.Make.end());
        Argv.push_back(Src.string());
        ASSERT_EQ(RunTool(Argv).ExitCode, 0);
        Rgb Pages[2];
        for (int Rows : {-1, 16}) {
            const auto Tif = TempFile("strips" + std::to_string(Rows) + ".tif");
            // A row count of -1 tells tiffcp to put the whole image into one strip. Both copies
            // are packed with LZW, so the strip height is what sets them apart.
            ASSERT_EQ(RunTool({"tiffcp", "-c", "lzw", "-r", std::to_string(Rows), Src.string(), Tif.string()}).ExitCode, 0);
            ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(C.Orientation), Tif.string()}).ExitCode, 0);
            const auto Pdf = TempFile("strips.pdf");
            TiffToPdf(Tif, Pdf, icFlate, tptResizePage);
            // The comparison serves as an index: -1 fills Pages[0] and 16 fills Pages[1].
            Pages[Rows > 0] = RenderRgb(Pdf, 1, 72);
        }
        ASSERT_EQ(Pages[0].W, Pages[1].W);
        ASSERT_EQ(Pages[0].H, Pages[1].H);
        EXPECT_EQ(Pages[0].W, C.Orientation >= 5 ? 1200 : 1800);
        // No tolerance is needed, as both pages pass through the same lossless encoding and the
        // same renderer. Comparing inside EXPECT_TRUE keeps a mismatch from printing two buffers
        // of 1800 * 1200 * 3 = 6480000 bytes.
        EXPECT_TRUE(Pages[0].Data == Pages[1].Data);
    }
}
