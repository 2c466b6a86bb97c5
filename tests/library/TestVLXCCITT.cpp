/*
 * Tests the CCITT fax compressor in two ways. First, small bitmaps drawn as text rows are encoded
 * and compared with bit strings written out code by code, together with palette, empty-bitmap and
 * error cases. Then generated bitmaps are encoded, wrapped in a minimal TIFF or PDF built here by
 * hand, decoded by libtiff or poppler's pdfimages, and compared pixel by pixel with the source
 * bitmap. The type numbers 31, 32 and 42 select one-dimensional rows, group 3 two-dimensional and
 * group 4 coding, and each wrapper has to announce the matching mode.
 */
#include "VLXCCITT.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>

#include "Netpbm.h"
#include "TestSupport.h"

using namespace vlx;

namespace {

// A 1-bit bitmap from rows of '#' (black) and '.' (white), default palette [black, white].
std::unique_ptr<TBitmap> Mono(int W, const std::vector<std::string>& Rows)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf1bit);
    B->SetSize(W, static_cast<int>(Rows.size()));
    // The row strings are indexed without a range check, so each must hold at least W characters.
    for (int Y = 0; Y < B->Height(); ++Y)
        for (int X = 0; X < W; ++X) B->SetPixels(X, Y, Rows[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)] == '#' ? clBlack : clWhite);
    return B;
}

// A new compressor and stream per call keep the results independent: a compressor remembers its
// last type, as ErrorsAndTypeSelection shows.
std::string Encode(const TBitmap& B, std::int32_t Type)
{
    TMemoryStream S;
    TVCCITTCompression C;
    C.CompressImage(B, Type, &S);
    return S.DataString();
}

// "0101..." (spaces ignored) as bytes, the last one padded with 0 bits.
std::string BitsToBytes(const std::string& Bits)
{
    std::string Out;
    int N = 0;
    unsigned char Cur = 0;
    for (char C : Bits) {
        if (C == ' ') continue;
        Cur = static_cast<unsigned char>(Cur << 1 | (C == '1'));
        if (++N == 8) {
            Out.push_back(static_cast<char>(Cur));
            N = 0;
            Cur = 0;
        }
    }
    // Left-over bits move to the top of the last byte: "010" leaves Cur = 2 and N = 3, and 2 << 5
    // gives 0x40. With N = 0 nothing is added, so full bytes get no padding byte.
    if (N) Out.push_back(static_cast<char>(Cur << (8 - N)));
    return Out;
}

// Eleven 0 bits and a 1. The trailing space lets codes be joined readably and is skipped by
// BitsToBytes.
const std::string EOL = "000000000001 ";

}  // namespace

TEST(CCITT, SmallCasesGiveTheExactBits)
{
    // 2700 exceeds the largest make-up code, so it is split as 2560 + 128 + 12: 000000011111,
    // 10010, 001000.
    const std::string White2700(2700, '.');
    struct Case {
        const char* Name;
        std::int32_t Type;
        int Width;
        std::vector<std::string> Rows;
        std::string Bits;
    };
    // A one-dimensional row starts with a white run, so a black first pixel needs the empty white
    // run 00110101 first. Rows follow each other without byte alignment. In the pass mode case,
    // row 2 turns black at 6 while the run above covers 1 to 3: 0001 passes it, 000010 puts the
    // change 2 left of the row end at 8, 010 puts the next 1 left of it, and 1 is the end itself.
    // In type 32 the bit after EOL is 1 for a one-dimensional row and 0 for one coded against the
    // row above.
    const Case Cases[] = {
        {"one white pixel", 31, 1, {"."}, "000111"},
        {"one black pixel", 31, 1, {"#"}, "00110101 010"},
        {"eight white pixels", 31, 8, {"........"}, "10011"},
        {"white run of 2700", 31, 2700, {White2700}, "000000011111 10010 001000"},
        {"two rows back to back", 31, 3, {"#..", "..#"}, "00110101 010 0111  0111 010"},
        {"group 4, equal rows", 42, 8, {"..####..", "..####.."}, "001 0111 011 1  111 " + EOL + EOL},
        {"group 4, pass mode", 42, 8, {".##.....", "......#."}, "001 000111 11 1  0001 000010 010 1 " + EOL + EOL},
        {"group 3 2-D, EOL and tag bit per row", 32, 8, {"........", "........", "#......."},
         EOL + "1 10011 " + EOL + "0 1 " + EOL + "1 00110101 010 1111"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Encode(*Mono(C.Width, C.Rows), C.Type), BitsToBytes(C.Bits));
    }
}

TEST(CCITT, FollowsThePaletteAndNeverReadsPastTheRow)
{
    // Palette [white, black]: index 1 is black and stays black.
    auto B = Mono(1, {"#"});
    B->SetPalette({ColorToRGBQuad(clWhite), ColorToRGBQuad(clBlack)});
    // SetPixelValue writes the palette index itself, so the colour comes from the palette just set
    // and not from Mono's drawing.
    B->SetPixelValue(0, 0, 1);
    EXPECT_EQ(Encode(*B, 31), BitsToBytes("00110101 010"));
    B->SetPixelValue(0, 0, 0);
    EXPECT_EQ(Encode(*B, 31), BitsToBytes("000111"));

    // Two dark or two light colours stay two: the darker entry is black, and at equal
    // luminance index 0 is. Pixel 0 holds index 0, pixel 1 index 1.
    struct PaletteCase {
        const char* Name;
        // TColor keeps blue in the high byte and red in the low one: 0x800000 is navy and 0x00FFFF
        // is yellow.
        TColor C0, C1;
        const char* Bits;
    };
    const PaletteCase Palettes[] = {
        {"navy, red", 0x800000, 0x0000FF, "00110101 010 000111"},  // navy is darker: index 0 black
        {"red, navy", 0x0000FF, 0x800000, "000111 010"},  // index 1 black
        {"white, yellow", 0xFFFFFF, 0x00FFFF, "000111 010"},
        {"equal greys", 0x808080, 0x808080, "00110101 010 000111"},
    };
    for (const auto& P : Palettes) {
        SCOPED_TRACE(P.Name);
        auto Two = Mono(2, {".."});
        Two->SetPalette({ColorToRGBQuad(P.C0), ColorToRGBQuad(P.C1)});
        Two->SetPixelValue(0, 0, 0);
        Two->SetPixelValue(1, 0, 1);
        EXPECT_EQ(Encode(*Two, 31), BitsToBytes(P.Bits));
    }

    // Pad bits after the last pixel are ignored, whatever they hold: seven white pixels.
    auto W = Mono(7, {"......."});
    // The leftmost pixel sits in the top bit, so 0xFE clears just the eighth bit, one past the
    // width of 7.
    W->ScanLine(0)[0] &= 0xFE;  // the pad bit reads as index 0, black
    EXPECT_EQ(Encode(*W, 31), BitsToBytes("1111"));
    // The first group 4 row is coded against an imaginary white row, so a white row costs the
    // single bit 1 before the two end marks.
    EXPECT_EQ(Encode(*W, 42), BitsToBytes("1 " + EOL + EOL));
}

TEST(CCITT, EmptyBitmapsWriteNothing)
{
    // Neither the row marks of type 32 nor the end marks of type 42 may appear when one dimension
    // is zero.
    for (std::int32_t Type : {31, 32, 42}) {
        TBitmap B;
        B.SetPixelFormat(pf1bit);
        B.SetSize(0, 5);
        EXPECT_EQ(Encode(B, Type), "");
        B.SetSize(5, 0);
        EXPECT_EQ(Encode(B, Type), "");
    }
}

TEST(CCITT, ErrorsAndTypeSelection)
{
    TMemoryStream S;
    TVCCITTCompression C;
    EXPECT_EQ(C.CompressionType(), CCITT31D);
    TBitmap Colour;
    Colour.SetSize(4, 4);
    try {
        C.CompressImage(Colour, 42, &S);
        // Reached only if nothing was thrown, which makes a missing exception a failure too.
        ADD_FAILURE();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Image format must be B/W.");
    }
    // The format is checked before any output, so a refused bitmap leaves the stream empty.
    EXPECT_EQ(S.Size(), 0);
    auto B = Mono(2, {"#."});
    try {
        C.SetStream(nullptr);
        C.Execute(*B);
        ADD_FAILURE();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Output stream is empty.");
    }
    C.SetStream(&S);
    try {
        C.Execute(Colour);
        ADD_FAILURE();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Incorrect image format.");
    }
    C.CompressImage(*B, 32, &S);
    EXPECT_EQ(C.CompressionType(), CCITT32D);
    // An unknown type keeps the previous one. The call with 32 has to come first, since its result
    // differs from the initial CCITT31D.
    C.CompressImage(*B, 7, &S);
    EXPECT_EQ(C.CompressionType(), CCITT32D);
}

// ---------------------------------------------------------------------------------------------
// Round trips through libtiff's and poppler's fax decoders.

namespace {

enum Pattern { pWhite, pBlack, pChecker, pRandom, pLongRuns };
// Widths on both sides of a byte boundary, at the first make-up code 64, at the common fax width
// 1728, and above 2560, where a run needs several make-up codes.
const int kWidths[] = {1, 7, 8, 9, 64, 1728, 2700};
const Pattern kPatterns[] = {pWhite, pBlack, pChecker, pRandom, pLongRuns};
constexpr int kRows = 9;

std::unique_ptr<TBitmap> PatternBitmap(int W, Pattern P)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf1bit);
    B->SetSize(W, kRows);
    // The seed depends on width and pattern alone, so a failing image can be rebuilt and each type
    // encodes the same bitmaps.
    std::mt19937 Rng(static_cast<unsigned>(W * 31 + P));
    // Run lengths around the code-table boundaries, spilling over the row ends.
    const int Runs[] = {1, 2, 3, 63, 64, 65, 127, 128, 1727, 1728, 1729, 1791, 1792, 2559, 2560, 2561, 2623, 2624, 2625, 2700};
    // Kept outside the row loop so that a run continues in the next row: at width 7 a run of 64
    // covers all 63 pixels.
    int Left = 0;
    bool Black = false;
    for (int Y = 0; Y < kRows; ++Y)
        for (int X = 0; X < W; ++X) {
            bool On = false;
            switch (P) {
            case pWhite: On = false; break;
            case pBlack: On = true; break;
            case pChecker: On = ((X + Y) & 1) != 0; break;
            case pRandom: On = (Rng() & 1) != 0; break;
            case pLongRuns:
                // Black flips before the first pixel, so these bitmaps begin with a black run and
                // row 0 with an empty white one.
                while (Left == 0) {
                    Left = Runs[Rng() % std::size(Runs)];
                    Black = !Black;
                }
                --Left;
                On = Black;
                break;
            }
            B->SetPixels(X, Y, On ? clBlack : clWhite);
        }
    return B;
}

// Low byte first, to match the "II" byte order mark in FaxTiff: 42 becomes 2A 00.
std::string Le16(unsigned V) { return {static_cast<char>(V), static_cast<char>(V >> 8)}; }
std::string Le32(unsigned V) { return Le16(V & 0xFFFF) + Le16(V >> 16); }

// A one-strip TIFF holding the fax data; Compression 3 with the 2-D bit, or 4.
std::string FaxTiff(const std::string& Strip, int W, int H, int Compression)
{
    struct Tag {
        unsigned Id, Type, Value;
    };
    // TIFF wants the tags in ascending order. The strip offset (273) is 8 because the data follow
    // the 8-byte header directly; 292 with value 1 announces two-dimensional group 3 rows.
    const std::vector<Tag> Tags = {
        {256, 4, static_cast<unsigned>(W)}, {257, 4, static_cast<unsigned>(H)}, {258, 3, 1}, {259, 3, static_cast<unsigned>(Compression)},
        {262, 3, 0},  // white is zero
        {266, 3, 1}, {273, 4, 8}, {277, 3, 1}, {278, 4, static_cast<unsigned>(H)}, {279, 4, static_cast<unsigned>(Strip.size())},
        {Compression == 3 ? 292u : 293u, 4, Compression == 3 ? 1u : 0u}};
    std::string T = "II" + Le16(42) + Le32(static_cast<unsigned>(8 + Strip.size())) + Strip;
    T += Le16(static_cast<unsigned>(Tags.size()));
    // A 16-bit value (type 3) fills the first half of the 4-byte value field, hence the zero half
    // after it.
    for (const Tag& G : Tags)
        T += Le16(G.Id) + Le16(G.Type) + Le32(1) + (G.Type == 3 ? Le16(G.Value) + Le16(0) : Le32(G.Value));
    return T + Le32(0);
}

// Rows decoded by libtiff, one byte per pixel, 1 for black.
std::vector<std::uint8_t> DecodeWithLibtiff(const std::string& Tiff, const std::string& Name)
{
    const auto P = vlxtest::TempFile(Name + ".tif");
    vlxtest::WriteFile(P, Tiff);
    std::vector<std::uint8_t> Out;
    TIFF* T = TIFFOpen(P.string().c_str(), "r");
    if (T == nullptr) return Out;
    std::uint32_t W = 0, H = 0;
    TIFFGetField(T, TIFFTAG_IMAGEWIDTH, &W);
    TIFFGetField(T, TIFFTAG_IMAGELENGTH, &H);
    std::vector<std::uint8_t> Line(static_cast<std::size_t>(TIFFScanlineSize(T)));
    for (std::uint32_t Y = 0; Y < H; ++Y) {
        // A decoding error ends the loop, so the result is shorter than the bitmap and the
        // comparison fails.
        if (TIFFReadScanline(T, Line.data(), Y, 0) < 0) break;
        // The first pixel is in the top bit: X = 10 reads byte 1, shifted right by 5.
        for (std::uint32_t X = 0; X < W; ++X) Out.push_back((Line[X / 8] >> (7 - X % 8)) & 1);
    }
    TIFFClose(T);
    return Out;
}

// The same layout as the decoders' output: row by row without padding, 1 for black.
std::vector<std::uint8_t> Expected(const TBitmap& B)
{
    std::vector<std::uint8_t> E;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) E.push_back(B.Pixels(X, Y) == clBlack);
    return E;
}

struct Image {
    std::string Name;
    std::unique_ptr<TBitmap> Bitmap;
    std::string Data;
};

// The order matters to the poppler test, where an image's index becomes its number in the PDF and
// in the extracted file name.
std::vector<Image> AllImages(std::int32_t Type)
{
    std::vector<Image> Images;
    for (int W : kWidths)
        for (Pattern P : kPatterns) {
            Image I{"w" + std::to_string(W) + "-p" + std::to_string(P), PatternBitmap(W, P), {}};
            I.Data = Encode(*I.Bitmap, Type);
            Images.push_back(std::move(I));
        }
    return Images;
}

// A PDF with one page that shows every image, each /CCITTFaxDecode with the given /K.
std::string FaxPdf(const std::vector<Image>& Images, int K)
{
    std::vector<std::string> Objects;
    std::string Content, XObjects;
    const std::size_t N = Images.size();
    for (std::size_t I = 0; I < N; ++I) {
        const TBitmap& B = *Images[I].Bitmap;
        const std::string Name = "/I" + std::to_string(I);
        XObjects += Name + " " + std::to_string(5 + I) + " 0 R ";
        // One unit per pixel; a step of 12 leaves a gap of 3 above each image of 9 rows.
        Content += "q " + std::to_string(B.Width()) + " 0 0 " + std::to_string(B.Height()) + " 0 " +
                   std::to_string(I * 12) + " cm " + Name + " Do Q\n";
        Objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(B.Width()) + " /Height " +
                          std::to_string(B.Height()) + " /ColorSpace /DeviceGray /BitsPerComponent 1" +
                          " /Filter /CCITTFaxDecode /DecodeParms << /K " + std::to_string(K) + " /Columns " +
                          std::to_string(B.Width()) + " /Rows " + std::to_string(B.Height()) +
                          " /BlackIs1 false >> /Length " + std::to_string(Images[I].Data.size()) + " >>\nstream\n" +
                          Images[I].Data + "\nendstream");
    }
    // Inserted last because the page and content objects need the finished XObjects and Content
    // strings.
    Objects.insert(Objects.begin(), {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2700 " + std::to_string(N * 12) +
                                         "] /Resources << /XObject << " + XObjects + ">> >> /Contents 4 0 R >>",
                                     "<< /Length " + std::to_string(Content.size()) + " >>\nstream\n" + Content + "endstream"});
    std::string Pdf = "%PDF-1.4\n";
    std::vector<std::size_t> Offsets;
    for (std::size_t I = 0; I < Objects.size(); ++I) {
        // Taken before the object is appended, so it is the byte position the cross-reference
        // table must give.
        Offsets.push_back(Pdf.size());
        Pdf += std::to_string(I + 1) + " 0 obj\n" + Objects[I] + "\nendobj\n";
    }
    const std::size_t Xref = Pdf.size();
    Pdf += "xref\n0 " + std::to_string(Objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t O : Offsets) {
        char Row[24];
        // A cross-reference entry must be exactly 20 bytes, counting the space and line feed at
        // its end; the buffer also has room for the terminating null.
        std::snprintf(Row, sizeof Row, "%010zu 00000 n \n", O);
        Pdf += Row;
    }
    Pdf += "trailer\n<< /Size " + std::to_string(Objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(Xref) + "\n%%EOF\n";
    return Pdf;
}

// Names of the images that poppler decodes differently from the bitmap.
std::vector<std::string> PopplerMismatches(const std::vector<Image>& Images, int K, const std::string& Tag)
{
    const auto Pdf = vlxtest::TempFile(Tag + ".pdf");
    vlxtest::WriteFile(Pdf, FaxPdf(Images, K));
    const auto Prefix = vlxtest::TempFile(Tag + "-img");
    const auto R = vlxtest::RunTool({"pdfimages", Pdf.string(), Prefix.string()});
    std::vector<std::string> Bad;
    // A failed run is listed as a mismatch itself, and the loop still reports which images are
    // absent.
    if (R.ExitCode != 0) Bad.push_back("pdfimages failed: " + R.Out);
    for (std::size_t I = 0; I < Images.size(); ++I) {
        char Suffix[32];
        // pdfimages numbers its files from 000 in the order the page draws the images, so image 12
        // is "-012.pbm".
        std::snprintf(Suffix, sizeof Suffix, "-%03zu.pbm", I);
        const std::filesystem::path File = Prefix.string() + Suffix;
        if (!std::filesystem::exists(File)) {
            Bad.push_back(Images[I].Name + " (no image)");
            continue;
        }
        const auto Img = vlxtest::ReadNetpbm(File);
        if (Img.Samples != Expected(*Images[I].Bitmap)) Bad.push_back(Images[I].Name);
    }
    return Bad;
}

}  // namespace

TEST(CCITTRoundTrip, LibtiffDecodesGroup3TwoDimensionalAndGroup4)
{
    TIFFSetWarningHandler(nullptr);
    for (const auto& [Type, Compression] : {std::pair{32, 3}, std::pair{42, 4}}) {
        for (Image& I : AllImages(Type)) {
            SCOPED_TRACE("type " + std::to_string(Type) + " " + I.Name);
            const auto Rows = DecodeWithLibtiff(FaxTiff(I.Data, I.Bitmap->Width(), kRows, Compression),
                                                std::to_string(Type) + "-" + I.Name);
            const auto Want = Expected(*I.Bitmap);
            // Counts matching pixels from the start. Divided by the width it locates the fault: 20
            // at width 9 is row 2, column 2.
            std::size_t First = 0;
            while (First < Rows.size() && First < Want.size() && Rows[First] == Want[First]) ++First;
            EXPECT_TRUE(Rows == Want) << "first difference at pixel " << First << " of " << Want.size() << " ("
                                      << Rows.size() << " decoded)";
        }
    }
}

TEST(CCITTRoundTrip, PopplerDecodesEveryModeWithItsK)
{
    VLX_REQUIRE_TOOL("pdfimages");
    // Group 3 2-D data follow T.4 with K = 2 (a 1-D row, then one 2-D row); poppler reads the tag
    // bits, so /K 1 and /K 2 both decode.
    const std::pair<std::int32_t, int> Modes[] = {{31, 0}, {32, 1}, {32, 2}, {42, -1}};
    for (const auto& [Type, K] : Modes) {
        SCOPED_TRACE("type " + std::to_string(Type) + " /K " + std::to_string(K));
        const auto Images = AllImages(Type);
        // K is part of the file name, which keeps the two runs of type 32 apart. Comparing with an
        // empty list makes a failure print the names of the bad images.
        EXPECT_EQ(PopplerMismatches(Images, K, "fax" + std::to_string(Type) + "k" + std::to_string(K)),
                  std::vector<std::string>{});
    }
}
