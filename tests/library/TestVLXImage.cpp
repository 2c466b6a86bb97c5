/*
 * Tests for adding bitmap, JPEG and fax images to a document and painting them on its pages.
 * AddImage and AddImageFromFile return an image's position, ShowImage paints by that position, and
 * saving comes last because it ends the document. Some checks read the objects in memory: names,
 * dictionary keys, stream bytes and content lines. Others save a PDF and read it back with
 * pdfimages, pdftoppm and ImageMagick, so that the expected pixels come from independent decoders.
 * The helpers at the top turn tool output into rows or sample arrays that the tests compare.
 */
#include "VLXImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "BmpFixtures.h"
#include "Netpbm.h"
#include "StartedDoc.h"
#include "TestSupport.h"
#include "VLXDoc.h"
#include "VLXZLib.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// A started document with image helpers. The inherited constructors let a test pass its own
// settings, as Started H(144) does for the units per inch. Tests that loop over cases and expect
// the name Im0 build a new one per case, since names count up within a document.
struct Started : StartedDoc {
    using StartedDoc::StartedDoc;
    TVLXImage& Image(int I) { return *Doc.XImages.at(static_cast<std::size_t>(I)).ImageObject; }
    // Ends the document, so images and page content have to be added before this call. The file
    // name must be set before EndDoc, and the returned path is what the external tools then read.
    std::filesystem::path Save(const std::string& Name)
    {
        const auto P = TempFile(Name);
        Doc.SetFileName(Utf8ToUtf16(P.string()));
        Doc.EndDoc();
        ExpectQpdfClean(P);
        return P;
    }
};

// Joins the keys in stored order with single spaces, so one comparison covers which keys exist and
// also their order, for example "K Columns Rows".
std::string Keys(const TVLXDictionaryObject& D)
{
    std::string R;
    for (const auto& I : D.Items)
        R += (R.empty() ? "" : " ") + I.Key;
    return R;
}

// A key that is missing or holds something other than a number gives -12345, a value no test
// expects. Returning 0 instead would let a check such as Width == 0 pass on an absent key.
float Number(const TVLXDictionaryObject& D, const char* Key)
{
    auto* N = dynamic_cast<TVLXNumericObject*>(D.GetValue(Key));
    return N ? N->Value : -12345;
}

// A missing key and a value that is not a name both give an empty string, so comparing with a
// non-empty name fails in either case.
std::string NameOf(const TVLXDictionaryObject& D, const char* Key)
{
    auto* N = dynamic_cast<TVLXNameObject*>(D.GetValue(Key));
    return N ? N->Value : "";
}

// Smooth ramps in the three channels, converted to Format.
std::unique_ptr<TBitmap> Pattern(int W, int H, TPixelFormat Format)
{
    auto B = std::make_unique<TBitmap>();
    // The pixels are drawn at 24 bits and converted afterwards, so a format with a palette gets
    // its colours from the finished picture rather than pixel by pixel.
    B->SetPixelFormat(pf24bit);
    B->SetSize(W, H);
    // Red sits in the low byte of a TColor, green in the next and blue above it. Red grows with X,
    // green with Y and blue with X + Y, each from 0 to 255: at W = 5, column 2 gets red 2 * 255 /
    // 4 = 127. The std::max calls prevent a division by zero when a side is one pixel long.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            B->SetPixels(X, Y, static_cast<TColor>((X * 255 / std::max(W - 1, 1)) | (Y * 255 / std::max(H - 1, 1)) << 8 |
                                                   ((X + Y) * 255 / std::max(W + H - 2, 1)) << 16));
    B->SetPixelFormat(Format);
    return B;
}

// 1-bit: left half black, right half white, with a black diagonal.
std::unique_ptr<TBitmap> Mono(int W, int H)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf1bit);
    B->SetSize(W, H);
    // The diagonal leaves the black half only in rows from W / 2 on. With H <= W / 2 the picture
    // is simply two halves: 8 x 4 gives columns 0..3 black and 4..7 white. A test that needs a
    // purely white right half must keep to such sizes.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            B->SetPixels(X, Y, X < W / 2 || X == Y ? clBlack : clWhite);
    return B;
}

// The columns of one pdfimages -list row that the tests compare. Comp is the number of colour
// components and Bpc the bits in each.
struct ListRow {
    std::string Type, Color, Enc;
    int Width = 0, Height = 0, Comp = 0, Bpc = 0;
};

// Rows come back in the order pdfimages prints them, so callers can match them by position with
// the images they showed.
std::vector<ListRow> ListImages(const std::filesystem::path& Pdf)
{
    const auto R = RunTool({"pdfimages", "-list", Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    std::vector<ListRow> Rows;
    std::istringstream In(R.Out);
    std::string Line;
    while (std::getline(In, Line)) {
        std::istringstream L(Line);
        int Page = 0, Num = 0;
        ListRow Row;
        // The heading and the dashed line below it do not start with a number, so extraction fails
        // at Page and they are skipped. Columns after the encoding are left unread.
        if (!(L >> Page >> Num >> Row.Type >> Row.Width >> Row.Height >> Row.Color >> Row.Comp >> Row.Bpc >> Row.Enc))
            continue;
        Rows.push_back(Row);
    }
    return Rows;
}

// Brings a file of whatever format to 8-bit PPM, so that a PNG from a PDF and the source BMP can
// be compared sample by sample. The "PPM:" prefix forces three channels even for a grey picture.
NetpbmImage ToPpm(const std::filesystem::path& File)
{
    const auto Out = TempFile(File.stem().string() + "-conv.ppm");
    const auto R = RunTool({ConvertProgram(), File.string(), "-depth", "8", "PPM:" + Out.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return ReadNetpbm(Out);
}

// The images of the PDF as pdfimages -png writes them, in the order of the page's list.
std::vector<NetpbmImage> ExtractPng(const std::filesystem::path& Pdf)
{
    const auto Prefix = TempFile(Pdf.stem().string() + "-img");
    const auto R = RunTool({"pdfimages", "-png", Pdf.string(), Prefix.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    std::vector<NetpbmImage> Out;
    // pdfimages numbers its files from -000 without gaps, so the first number with no file ends
    // the list.
    for (int I = 0;; ++I) {
        char Num[16];
        std::snprintf(Num, sizeof Num, "-%03d", I);
        const std::filesystem::path P = Prefix.string() + Num + ".png";
        if (!std::filesystem::exists(P))
            break;
        Out.push_back(ToPpm(P));
    }
    return Out;
}

// The ASSERT checks return from this function, not from the test calling it, so a size mismatch
// here still lets the caller go on to its next image. They also keep the loop below from indexing
// past the end of B.
void ExpectSamePixels(const NetpbmImage& A, const NetpbmImage& B, const std::string& What)
{
    ASSERT_EQ(A.Width, B.Width) << What;
    ASSERT_EQ(A.Height, B.Height) << What;
    ASSERT_EQ(A.Samples.size(), B.Samples.size()) << What;
    // Counts mismatches so that only the first three are reported; a wholly different image would
    // otherwise print a failure for thousands of samples.
    int Bad = 0;
    for (std::size_t I = 0; I < A.Samples.size(); ++I)
        if (A.Samples[I] != B.Samples[I] && Bad++ < 3)
            ADD_FAILURE() << What << ": sample " << I << " " << int(A.Samples[I]) << " vs " << int(B.Samples[I]);
}

// With -singlefile pdftoppm renders just the first page and adds no page number, hence the plain
// ".ppm" below. At 72 dpi one pixel is one point, so tests use page coordinates directly as pixel
// positions.
NetpbmImage RenderRgb(const std::filesystem::path& Pdf, int Dpi)
{
    const auto Base = TempFile(Pdf.stem().string() + "-rgb");
    const auto R = RunTool({"pdftoppm", "-r", std::to_string(Dpi), "-singlefile", Pdf.string(), Base.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return ReadNetpbm(Base.string() + ".ppm");
}

std::string BmpFile(TBitmap& B, const std::string& Name)
{
    const auto P = TempFile(Name);
    B.SaveToFile(Utf8ToUtf16(P.string()));
    return P.string();
}

// A graphic that is neither a bitmap nor a JPEG. Its size is not zero, so a refusal has to come
// from its type.
class NotAnImage : public TGraphic {
public:
    int Width() const override { return 3; }
    int Height() const override { return 2; }
    void SaveToStream(TStream&) override {}
    void LoadFromStream(TStream&) override {}
};

}  // namespace

TEST(ImageTable, NamesIndexesSizesAndObjectNumbers)
{
    Started S;
    const auto B1 = Pattern(5, 3, pf24bit), B2 = Pattern(7, 2, pf8bit);
    // Starting the document has already used some object numbers, so the checks are relative: an
    // image takes exactly one new number, giving Before + 1 and Before + 2.
    const int Before = S.Doc.FMaxObjNum;
    EXPECT_EQ(S.Doc.AddImage(*B1, icFlate, false, -1), 0);
    EXPECT_EQ(S.Doc.AddImage(*B2, icFlate, false, -1), 1);
    ASSERT_EQ(S.Doc.XImages.size(), 2u);
    EXPECT_EQ(S.Doc.XImages[0].Name, "Im0");
    EXPECT_EQ(S.Doc.XImages[1].Name, "Im1");
    EXPECT_EQ(S.Doc.XImages[1].Index, 1);
    EXPECT_EQ(S.Doc.ImageNames, (std::vector<std::string> {"Im0", "Im1"}));
    EXPECT_EQ(S.Doc.XImages[1].Width, 7);
    EXPECT_EQ(S.Doc.FSizes[1].width, 7);
    EXPECT_EQ(S.Doc.FSizes[1].heigh, 2);
    EXPECT_EQ(S.Image(0).ID.ObjectNumber, Before + 1);
    EXPECT_EQ(S.Image(1).ID.ObjectNumber, Before + 2);
    EXPECT_TRUE(S.Image(1).IsIndirect);
    EXPECT_EQ(S.Doc.IndirectObjects.back().get(), &S.Image(1));
    EXPECT_EQ(NameOf(*S.Image(1).Dictionary, "Name"), "Im1");
    // FCurrentImageIndex stays at the last name taken, not past it.
    EXPECT_EQ(S.Doc.FCurrentImageIndex, 1);
}

TEST(ImageTable, NamesUsedByTheCurrentPageAreSkippedAndMasksGoByIndex)
{
    Started S;
    // A loaded page that already has an XObject Im0 of its own.
    S.Page().XObjectNames.push_back("IM0");
    const auto M = Mono(8, 4);
    // The page's entry is in upper case, yet Im0 counts as taken, so the comparison of names
    // ignores case.
    EXPECT_EQ(S.Doc.AddImage(*M, icCCITT42, true, -1), 0);
    EXPECT_EQ(S.Doc.XImages[0].Name, "Im1");
    // Index is the number in the name, here 1, while the position in XImages is 0. The two differ
    // as soon as a name is skipped.
    EXPECT_EQ(S.Doc.XImages[0].Index, 1);
    const auto B = Pattern(8, 4, pf24bit);
    // The last argument is the mask's Index, not its position. Passing 1 reaches XImages[0], named
    // Im1, as the link to its ID shows below.
    EXPECT_EQ(S.Doc.AddImage(*B, icFlate, false, 1), 1);
    auto* Mask = dynamic_cast<TVLXLink*>(S.Image(1).Dictionary->GetValue("Mask"));
    ASSERT_NE(Mask, nullptr);
    EXPECT_EQ(Mask->Value, S.Image(0).ID);
    EXPECT_EQ(S.Doc.FSizes[1].width, 8);
}

TEST(ImageTable, ErrorsChangeNothing)
{
    Started S;
    const auto B = Pattern(4, 4, pf24bit);
    // MaskIndex 0 before any image: accepted, no mask.
    EXPECT_EQ(S.Doc.AddImage(*B, icFlate, false, 0), 0);
    EXPECT_EQ(S.Image(0).Dictionary->GetValue("Mask"), nullptr);

    const auto Colour = Pattern(4, 4, pf24bit);
    NotAnImage Other;
    // An empty Message means that only the exception is checked, not its text.
    struct Case {
        const char* Name;
        std::function<void()> Call;
        const char* Message;
    };
    // The lambdas capture by reference and run inside this test, while the document and the
    // bitmaps are still alive.
    const Case Cases[] = {
        {"mask index past the last name", [&] { S.Doc.AddImage(*B, icFlate, false, 2); }, "Incorrect mask index."},
        {"other graphic", [&] { S.Doc.AddImage(Other, icFlate, false, -1); }, "Unsupported image format."},
        // A colour bitmap cannot be fax data; an image without data would paint nothing.
        {"colour bitmap as CCITT", [&] { S.Doc.AddImage(*Colour, icCCITT31, false, -1); }, "Image format must be B/W."},
        {"colour bitmap as mask", [&] { S.Doc.AddImage(*Colour, icFlate, true, -1); }, "Image format must be B/W."},
        {"missing file", [&] { S.Doc.AddImageFromFile(u"/nonexistent/x.bmp", icFlate, false, -1); }, ""},
        {"capital JPG read as bitmap", [&] {
             // The file holds JPEG data, but its upper-case extension is not taken for ".jpg", so
             // it goes to the bitmap reader, which throws.
             TJPEGImage J;
             J.Assign(*B);
             const auto P = TempFile("upper.JPG");
             J.SaveToFile(Utf8ToUtf16(P.string()));
             S.Doc.AddImageFromFile(Utf8ToUtf16(P.string()), icFlate, false, -1);
         }, ""},
    };
    for (const auto& C : Cases) {
        // The counts are taken anew before each call, so a case that leaves something behind fails
        // by itself and does not upset the ones after it. The expected size 1 is the image added
        // at the start.
        const int Objects = S.Doc.FMaxObjNum;
        const auto Count = S.Doc.IndirectObjects.size();
        try {
            C.Call();
            ADD_FAILURE() << C.Name << ": no exception";
        } catch (const Exception& E) {
            if (*C.Message) {
                EXPECT_STREQ(E.what(), C.Message) << C.Name;
            }
        }
        EXPECT_EQ(S.Doc.FMaxObjNum, Objects) << C.Name;
        EXPECT_EQ(S.Doc.IndirectObjects.size(), Count) << C.Name;
        EXPECT_EQ(S.Doc.XImages.size(), 1u) << C.Name;
        EXPECT_EQ(S.Doc.ImageNames.size(), 1u) << C.Name;
    }
    // AddImage needs a started document; this one has not been through BeginDoc, so the call
    // throws.
    TVellix NotStarted(nullptr);
    EXPECT_THROW(NotStarted.AddImage(*B, icFlate, false, -1), Exception);
}

TEST(ImageObject, DictionaryKeysByEncoding)
{
    Started S;
    const auto Rgb = Pattern(6, 3, pf32bit), Ix = Pattern(6, 3, pf4bit);
    const auto M = Mono(6, 3);
    // ColorSpace is empty where there is no plain name to compare: an indexed image has an array
    // there and a mask has no such key. K is compared only when DecodeParms exists.
    struct Case {
        const char* Name;
        const TGraphic* Image;
        TVLXImageCompressionType Compression;
        bool IsMask;
        const char* Keys;
        const char* ColorSpace;
        const char* Filter;
        float Bits, K;
    };
    // K follows the PDF fax parameters: 0 is Group 3 one-dimensional, a positive value Group 3
    // mixed, a negative one Group 4. The last row asks for Flate but expects CCITT with K -1,
    // since a mask is stored as fax data whichever of these is asked for. The 4-bit bitmap is
    // expected with 8 bits, as indexes are stored one to a byte.
    const Case Cases[] = {
        {"flate rgb", Rgb.get(), icFlate, false, "Type Subtype Filter ColorSpace Width Height BitsPerComponent Name",
         "DeviceRGB", "FlateDecode", 8, 0},
        {"flate indexed", Ix.get(), icFlate, false, "Type Subtype Filter ColorSpace Width Height BitsPerComponent Name",
         "", "FlateDecode", 8, 0},
        {"jpeg", Rgb.get(), icJpeg, false, "Type Subtype ColorSpace Filter Width Height BitsPerComponent Name",
         "DeviceRGB", "DCTDecode", 8, 0},
        {"g3 1d", M.get(), icCCITT31, false,
         "Type Subtype ColorSpace Filter Width Height BitsPerComponent DecodeParms Name", "DeviceGray",
         "CCITTFaxDecode", 1, 0},
        {"g3 2d", M.get(), icCCITT32, false,
         "Type Subtype ColorSpace Filter Width Height BitsPerComponent DecodeParms Name", "DeviceGray",
         "CCITTFaxDecode", 1, 2},
        {"g4", M.get(), icCCITT42, false,
         "Type Subtype ColorSpace Filter Width Height BitsPerComponent DecodeParms Name", "DeviceGray",
         "CCITTFaxDecode", 1, -1},
        {"mask from flate", M.get(), icFlate, true,
         "Type Subtype Filter Width Height BitsPerComponent DecodeParms ImageMask Name", "", "CCITTFaxDecode", 1, -1},
    };
    for (const auto& C : Cases) {
        const int I = S.Doc.AddImage(*C.Image, C.Compression, C.IsMask, -1);
        const TVLXDictionaryObject& D = *S.Image(I).Dictionary;
        EXPECT_EQ(Keys(D), C.Keys) << C.Name;
        if (*C.ColorSpace) {
            EXPECT_EQ(NameOf(D, "ColorSpace"), C.ColorSpace) << C.Name;
        }
        // The filter is expected as an array even with a single entry. The ASSERT guards the item
        // access on the next line.
        auto* F = dynamic_cast<TVLXArrayObject*>(D.GetValue("Filter"));
        ASSERT_TRUE(F && F->Count() == 1) << C.Name;
        EXPECT_EQ(static_cast<TVLXNameObject*>(F->GetIndexedItem(0))->Value, C.Filter) << C.Name;
        EXPECT_EQ(Number(D, "Width"), 6) << C.Name;
        EXPECT_EQ(Number(D, "Height"), 3) << C.Name;
        EXPECT_EQ(Number(D, "BitsPerComponent"), C.Bits) << C.Name;
        // Skipping the block when DecodeParms is absent hides nothing, because the key list
        // compared above already settles whether it has to be there.
        if (auto* P = dynamic_cast<TVLXArrayObject*>(D.GetValue("DecodeParms"))) {
            auto& Parms = *static_cast<TVLXDictionaryObject*>(P->GetIndexedItem(0));
            EXPECT_EQ(Keys(Parms), "K Columns Rows") << C.Name;
            EXPECT_EQ(Number(Parms, "K"), C.K) << C.Name;
            EXPECT_EQ(Number(Parms, "Columns"), 6) << C.Name;
            EXPECT_EQ(Number(Parms, "Rows"), 3) << C.Name;
        }
        EXPECT_GT(S.Image(I).Stream->Data().size(), 0u) << C.Name;
    }
}

TEST(ImageObject, IndexedColourSpaceListsThePaletteThenZeros)
{
    Started S;
    auto B = Mono(9, 2);
    // TRGBQuad lists blue, green, red, whereas the PDF palette is written red first: {0x10, 0x20,
    // 0x30} comes out as 302010.
    B->SetPalette({TRGBQuad {0x10, 0x20, 0x30, 0}, TRGBQuad {0xFF, 0xEE, 0xDD, 0}});
    S.Doc.AddImage(*B, icFlate, false, -1);
    auto* CS = dynamic_cast<TVLXArrayObject*>(S.Image(0).Dictionary->GetValue("ColorSpace"));
    ASSERT_NE(CS, nullptr);
    ASSERT_EQ(CS->Count(), 4);
    EXPECT_EQ(static_cast<TVLXNameObject*>(CS->GetIndexedItem(0))->Value, "Indexed");
    EXPECT_EQ(static_cast<TVLXNameObject*>(CS->GetIndexedItem(1))->Value, "DeviceRGB");
    EXPECT_EQ(static_cast<TVLXNumericObject*>(CS->GetIndexedItem(2))->Value, 255);
    auto* Text = static_cast<TVLXStringObject*>(CS->GetIndexedItem(3));
    EXPECT_TRUE(Text->IsHexadecimal);
    // The palette has 256 entries even for a 1-bit bitmap, each six hex digits and a space: 256 *
    // 7 = 1792 characters. The two real colours take the first 14, and the other 254 entries are
    // zeros.
    ASSERT_EQ(Text->Value.size(), 1792u);
    EXPECT_EQ(Text->Value.substr(0, 14), "302010 DDEEFF ");
    EXPECT_EQ(Text->Value.substr(14), [] {
        std::string Z;
        for (int I = 2; I < 256; ++I)
            Z += "000000 ";
        return Z;
    }());
    // One byte per pixel, the palette index, rows from the top.
    const auto& Packed = S.Image(0).Stream->Data();
    const auto Raw = ZDecompress(Packed.data(), Packed.size());
    // 9 x 2 pixels at one byte each, with no row padding, make 18 bytes. Raw[8] is the last pixel
    // of the top row, and the second row starts at Raw[9].
    ASSERT_EQ(Raw.size(), 18u);
    EXPECT_EQ(Raw[0], 0);
    EXPECT_EQ(Raw[8], 1);
    EXPECT_EQ(Raw[9 + 1], 0);  // the diagonal
}

TEST(ImageObject, ZeroSizeImageHasNoDataAndIsPlacedAsGiven)
{
    Started S;
    // Keeping the ratio means dividing by the image's size, so it is switched on here to show that
    // a width of 0 leaves the requested 100 x 50 unchanged.
    S.Doc.SetKeepImageAspectRatio(true);
    TBitmap Empty;
    Empty.SetSize(0, 5);
    for (auto C : {icFlate, icJpeg, icCCITT42}) {
        const int I = S.Doc.AddImage(Empty, C, false, -1);
        EXPECT_EQ(Number(*S.Image(I).Dictionary, "Width"), 0);
        EXPECT_EQ(S.Image(I).Stream->Data().size(), 0u);
    }
    const auto Before = S.Page().PageContent->Items().size();
    S.Page().ShowImage(0, 10, 20, 100, 50, 0);
    const auto& L = S.Page().PageContent->Items();
    // The five new lines are q, the move, the scale, the Do and Q, so the scale is at offset 2.
    ASSERT_EQ(L.size(), Before + 5);
    EXPECT_EQ(L[Before + 2], "100 0 0 50 0 0 cm");
}

TEST(ImageObject, PdfimagesListsSizeColourBitsAndEncoding)
{
    VLX_REQUIRE_TOOL("pdfimages");
    VLX_REQUIRE_TOOL("convert");
    Started S;
    const auto Rgb = Pattern(12, 5, pf24bit), Px = Pattern(12, 5, pf8bit);
    const auto M = Mono(12, 5);
    const auto Gray = TempFile("gray.jpg"), Cmyk = TempFile("cmyk.jpg");
    // ImageMagick makes the grey and CMYK JPEGs, so these cases use files that do not come from
    // the library's own encoder.
    ASSERT_EQ(RunTool({ConvertProgram(), "-size", "12x5", "gradient:white-black", "-colorspace", "Gray", Gray.string()})
                  .ExitCode,
              0);
    ASSERT_EQ(RunTool({ConvertProgram(), "-size", "12x5", "xc:#3366CC", "-colorspace", "CMYK", Cmyk.string()}).ExitCode, 0);
    S.Doc.AddImage(*Rgb, icFlate, false, -1);
    S.Doc.AddImage(*Px, icFlate, false, -1);
    S.Doc.AddImage(*Rgb, icJpeg, false, -1);
    S.Doc.AddImageFromFile(Utf8ToUtf16(Gray.string()), icJpeg, false, -1);
    const int C = S.Doc.AddImageFromFile(Utf8ToUtf16(Cmyk.string()), icJpeg, false, -1);
    S.Doc.AddImage(*M, icCCITT31, false, -1);
    S.Doc.AddImage(*M, icCCITT32, false, -1);
    S.Doc.AddImage(*M, icCCITT42, false, -1);
    // Decoded with Flate: grey stays grey levels, CMYK becomes RGB.
    S.Doc.AddImageFromFile(Utf8ToUtf16(Gray.string()), icFlate, false, -1);
    S.Doc.AddImageFromFile(Utf8ToUtf16(Cmyk.string()), icFlate, false, -1);
    // An Adobe CMYK JPEG holds inverted samples.
    auto* Decode = dynamic_cast<TVLXArrayObject*>(S.Image(C).Dictionary->GetValue("Decode"));
    ASSERT_NE(Decode, nullptr);
    // Four CMYK components with two limits each give 8 numbers. A pair of 1 0 instead of 0 1 turns
    // the samples round again when they are read.
    ASSERT_EQ(Decode->Count(), 8);
    EXPECT_EQ(static_cast<TVLXNumericObject*>(Decode->GetIndexedItem(0))->Value, 1);
    EXPECT_EQ(static_cast<TVLXNumericObject*>(Decode->GetIndexedItem(1))->Value, 0);
    // Images must be painted to appear in the page's list. They form a grid of eight to a row:
    // image 9 lands at x = 10 + 60 * 1 = 70 and y = 10 + 40 * 1 = 50.
    for (int I = 0; I < static_cast<int>(S.Doc.XImages.size()); ++I)
        S.Page().ShowImage(I, 10 + 60 * (I % 8), 10 + 40 * (I / 8), 48, 20, 0);
    const auto Pdf = S.Save("list.pdf");
    const auto Rows = ListImages(Pdf);
    struct Want {
        const char* Color;
        int Comp, Bpc;
        const char* Enc;
    };
    // In the order the images were added, which is also the order they were shown. The last two
    // are the JPEG files decoded for Flate.
    const Want Wants[] = {{"rgb", 3, 8, "image"},  {"index", 1, 8, "image"}, {"rgb", 3, 8, "jpeg"},
                          {"gray", 1, 8, "jpeg"},  {"cmyk", 4, 8, "jpeg"},   {"gray", 1, 1, "ccitt"},
                          {"gray", 1, 1, "ccitt"}, {"gray", 1, 1, "ccitt"}, {"index", 1, 8, "image"},
                          {"rgb", 3, 8, "image"}};
    ASSERT_EQ(Rows.size(), std::size(Wants));
    for (std::size_t I = 0; I < Rows.size(); ++I) {
        EXPECT_EQ(Rows[I].Width, 12) << I;
        EXPECT_EQ(Rows[I].Height, 5) << I;
        EXPECT_EQ(Rows[I].Color, Wants[I].Color) << I;
        EXPECT_EQ(Rows[I].Comp, Wants[I].Comp) << I;
        EXPECT_EQ(Rows[I].Bpc, Wants[I].Bpc) << I;
        EXPECT_EQ(Rows[I].Enc, Wants[I].Enc) << I;
    }
    // The CMYK image renders blue, as its source colour is, not in inverted colours.
    const auto Page = RenderRgb(Pdf, 72);
    // The centres of images 4 and 9, the CMYK file kept as JPEG and decoded to RGB. The source
    // colour 3366CC has blue 153 above red and 102 above green, so margins of 60 and 30 leave room
    // for differences in CMYK conversion, while inverted samples would put red above blue.
    for (const auto& [X, Y] : {std::pair {10 + 4 * 60 + 24, 20}, std::pair {10 + 60 + 24, 60}}) {
        EXPECT_GT(Page.At(X, Y, 2), Page.At(X, Y, 0) + 60) << X << "," << Y;
        EXPECT_GT(Page.At(X, Y, 2), Page.At(X, Y, 1) + 30) << X << "," << Y;
    }
}

TEST(ImageObject, BitmapFixturesDecodeAsImageMagickDecodesThem)
{
    VLX_REQUIRE_TOOL("pdfimages");
    VLX_REQUIRE_TOOL("convert");
    Started S;
    std::vector<std::filesystem::path> Files;
    for (const auto& C : bmp::kBmpCases) {
        if (C.Masks == bmp::k444 || C.Masks == bmp::k10bit)
            continue;  // ImageMagick widens odd masks by shifting; the platform tests cover those
        const auto P = TempFile(std::string("fix-") + C.Name + ".bmp");
        // The same file feeds both sides of the comparison: the library reads it into the PDF, and
        // ImageMagick converts it directly further down.
        WriteFile(P, bmp::MakeBmp(C));
        Files.push_back(P);
        S.Doc.AddImageFromFile(Utf8ToUtf16(P.string()), icFlate, false, -1);
    }
    for (int I = 0; I < static_cast<int>(S.Doc.XImages.size()); ++I)
        S.Page().ShowImage(I, 10 + 20 * (I % 20), 10 + 20 * (I / 20), 13, 7, 0);
    const auto Pdf = S.Save("fixtures.pdf");
    const auto Images = ExtractPng(Pdf);
    // Images and files are paired by position, so the counts have to agree before the loop indexes
    // both.
    ASSERT_EQ(Images.size(), Files.size());
    for (std::size_t I = 0; I < Files.size(); ++I)
        ExpectSamePixels(Images[I], ToPpm(Files[I]), Files[I].filename().string());
}

TEST(ImageObject, EachCcittModeDecodesToTheOneBitSource)
{
    VLX_REQUIRE_TOOL("pdfimages");
    VLX_REQUIRE_TOOL("convert");
    Started S;
    // 37 is not a multiple of 8, so a row ends inside its fifth byte, and the bits left over there
    // must not turn into pixels.
    auto M = Mono(37, 11);
    // Black dots in every third column of row 5 break up its white half into short runs, unlike
    // the rows above and below. That exercises both the run codes and the two-dimensional modes,
    // which code a row against the one before it.
    for (int X = 0; X < 37; X += 3)
        M->SetPixels(X, 5, clBlack);
    const auto Src = BmpFile(*M, "mono.bmp");
    for (auto C : {icCCITT31, icCCITT32, icCCITT42})
        S.Doc.AddImageFromFile(Utf8ToUtf16(Src), C, false, -1);
    for (int I = 0; I < 3; ++I)
        S.Page().ShowImage(I, 10 + 60 * I, 10, 37, 11, 0);
    const auto Images = ExtractPng(S.Save("ccitt.pdf"));
    ASSERT_EQ(Images.size(), 3u);
    const auto Ref = ToPpm(Src);
    for (int I = 0; I < 3; ++I)
        ExpectSamePixels(Images[static_cast<std::size_t>(I)], Ref, "mode " + std::to_string(I));
}

// Two dark (or two light) colours of a 1-bit bitmap stay apart, in fax images and in masks:
// the darker is black.
TEST(ImageObject, TwoColourBitmapKeepsItsPictureInFaxAndMask)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    struct Case {
        const char* Name;
        TColor Left, Right;  // index 0 on the left, index 1 on the right
        bool LeftBlack;
    };
    // TColor keeps red in the low byte, so 0x800000 is navy and 0x0000FF is red. The third case
    // swaps the colours of the second, which shows that brightness and not the palette index
    // decides what becomes black.
    const Case Cases[] = {
        {"navy, red", 0x800000, 0x0000FF, true},
        {"yellow, white", 0x00FFFF, 0xFFFFFF, true},
        {"white, yellow", 0xFFFFFF, 0x00FFFF, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Started S;
        TBitmap B;
        B.SetPixelFormat(pf1bit);
        B.SetSize(40, 20);
        B.SetPalette({ColorToRGBQuad(C.Left), ColorToRGBQuad(C.Right)});
        // Palette indexes are written directly, so the picture does not depend on matching a
        // colour to the palette.
        for (int Y = 0; Y < 20; ++Y)
            for (int X = 0; X < 40; ++X)
                B.SetPixelValue(X, Y, X < 20 ? 0 : 1);
        S.Doc.AddImage(B, icCCITT42, false, -1);
        S.Doc.AddImage(B, icCCITT31, true, -1);
        S.Page().ShowImage(0, 100, 100, 200, 100, 0);
        // A stencil mask paints with the current fill colour, so black has to be set before the
        // mask is shown.
        S.Page().SetRGBFillColor(0);
        S.Page().ShowImage(1, 100, 300, 200, 100, 0);
        const auto G = RenderGray(S.Save("two-colour.pdf"), 1, 72);
        for (int Y : {100, 300}) {
            // Both images span x 100..300 and change colour at 200, so 150 lies in the left half
            // and 250 in the right. The limits 64 and 192 of 255 tolerate small rendering
            // differences.
            const int Dark = C.LeftBlack ? 150 : 250, Light = C.LeftBlack ? 250 : 150;
            EXPECT_LT(G.At(Dark, Y + 50), 64) << Y;
            EXPECT_GT(G.At(Light, Y + 50), 192) << Y;
        }
    }
}

TEST(ImageObject, JpegFileIsKeptAndBitmapIsEncodedAtTheQuality)
{
    VLX_REQUIRE_TOOL("pdfimages");
    VLX_REQUIRE_TOOL("convert");
    Started S;
    // Set before images are added, because the bitmap is compressed with this quality, while a
    // JPEG file keeps its own.
    S.Doc.SetJpegQuality(100);
    const auto B = Pattern(64, 48, pf24bit);
    TJPEGImage J;
    J.Assign(*B);
    J.SetCompressionQuality(30);  // a quality other than the document's
    const auto JpegFile = TempFile("kept.jpg");
    J.SaveToFile(Utf8ToUtf16(JpegFile.string()));
    S.Doc.AddImageFromFile(Utf8ToUtf16(JpegFile.string()), icJpeg, false, -1);
    const auto BmpPath = BmpFile(*B, "tojpeg.bmp");
    S.Doc.AddImageFromFile(Utf8ToUtf16(BmpPath), icJpeg, false, -1);  // ".bmp" with icJpeg: compressed here
    S.Doc.AddImageFromFile(Utf8ToUtf16(JpegFile.string()), icFlate, false, -1);  // ".jpg" with icFlate: decoded
    for (int I = 0; I < 3; ++I)
        S.Page().ShowImage(I, 10 + 80 * I, 10, 64, 48, 0);
    const auto Pdf = S.Save("jpeg.pdf");
    const auto Rows = ListImages(Pdf);
    ASSERT_EQ(Rows.size(), 3u);
    EXPECT_EQ(Rows[2].Enc, "image");

    const auto Prefix = TempFile("jpeg-all");
    // With -all, pdfimages writes a JPEG stream out as it is stored. Equal bytes below therefore
    // prove that the file was copied: encoding again at quality 100 would not reproduce data made
    // at 30.
    ASSERT_EQ(RunTool({"pdfimages", "-all", Pdf.string(), Prefix.string()}).ExitCode, 0);
    EXPECT_EQ(ReadFile(Prefix.string() + "-000.jpg"), ReadFile(JpegFile));

    // Quality 100: the decoded image is close to the bitmap.
    const auto Decoded = ToPpm(Prefix.string() + "-001.jpg");
    const auto Ref = ToPpm(BmpPath);
    ASSERT_EQ(Decoded.Samples.size(), Ref.Samples.size());
    double Sum = 0;
    for (std::size_t I = 0; I < Ref.Samples.size(); ++I) {
        const double D = double(Decoded.Samples[I]) - Ref.Samples[I];
        Sum += D * D;
    }
    const double Mse = Sum / static_cast<double>(Ref.Samples.size());
    // The peak signal-to-noise ratio in decibels. The limit of 40 means a mean squared error below
    // 255 * 255 / 10000, about 6.5. An error of zero would divide by zero, so it counts as 99.
    const double Psnr = Mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / Mse);
    EXPECT_GT(Psnr, 40) << "MSE " << Mse;
}

TEST(ImagePlacement, ExactLines)
{
    struct Case {
        const char* Name;
        long double Angle;
        std::vector<std::string> Lines;
    };
    // PDF measures from the bottom of the page: on the 842-point page, top 20 and height 50 put
    // the lower edge at 842 - 20 - 50 = 772. The rotation holds cos 30 = 0.87 and sin 30 = 0.5 and
    // stands between move and scale, so the image turns about its placed corner and is not skewed.
    // An angle of 0.0005 is treated as none.
    const Case Cases[] = {
        {"upright", 0, {"q", "1 0 0 1 10 772 cm", "100 0 0 50 0 0 cm", "/Im0 Do", "Q"}},
        {"thirty degrees", 30, {"q", "1 0 0 1 10 772 cm", "0.87 0.5 -0.5 0.87 0 0 cm", "100 0 0 50 0 0 cm", "/Im0 Do", "Q"}},
        {"below the threshold", 0.0005L, {"q", "1 0 0 1 10 772 cm", "100 0 0 50 0 0 cm", "/Im0 Do", "Q"}},
    };
    for (const auto& C : Cases) {
        Started S;
        const auto B = Pattern(4, 4, pf24bit);
        S.Doc.AddImage(*B, icFlate, false, -1);
        // The page may already hold content lines, so only those from this position on are
        // compared.
        const auto Before = S.Page().PageContent->Items().size();
        S.Page().ShowImage(0, 10, 20, 100, 50, C.Angle);
        const auto& All = S.Page().PageContent->Items();
        EXPECT_EQ(std::vector<std::string>(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()), C.Lines)
            << C.Name;
        auto* X = dynamic_cast<TVLXDictionaryObject*>(S.Page().XObjectObj);
        ASSERT_NE(X, nullptr);
        EXPECT_EQ(static_cast<TVLXLink*>(X->GetValue("Im0"))->Value, S.Image(0).ID);
    }
    // At 144 units per inch the lengths are halved.
    Started H(144);
    const auto B = Pattern(4, 4, pf24bit);
    H.Doc.AddImage(*B, icFlate, false, -1);
    // 20 units become 20 * 72 / 144 = 10 points, and the lower edge is 842 - (40 + 100) / 2 = 772,
    // so the lines match the upright case above.
    H.Page().ShowImage(0, 20, 40, 200, 100, 0);
    const auto& L = H.Page().PageContent->Items();
    EXPECT_EQ(L[L.size() - 4], "1 0 0 1 10 772 cm");
    EXPECT_EQ(L[L.size() - 3], "100 0 0 50 0 0 cm");
}

TEST(ImagePlacement, AspectRatioFitsOrCovers)
{
    struct Case {
        long double W, H;
        const char* Scale;
        const char* Move;
    };
    // 200 x 100 pixels; the top-left corner stays at (10, 20).
    const Case Cases[] = {
        {100, 100, "200 0 0 100 0 0 cm", "1 0 0 1 10 722 cm"},
        {50, 50, "50 0 0 25 0 0 cm", "1 0 0 1 10 797 cm"},
        {400, 100, "400 0 0 200 0 0 cm", "1 0 0 1 10 622 cm"},
    };
    // The ratio stays 2:1, but the result may be larger than the box: 100 x 100 gives 200 x 100,
    // while 50 x 50 gives 50 x 25. The move uses the scaled height and not the one asked for, as
    // in 842 - 20 - 25 = 797; otherwise the top-left corner would shift.
    for (const auto& C : Cases) {
        Started S;
        S.Doc.SetKeepImageAspectRatio(true);
        const auto B = Pattern(200, 100, pf24bit);
        S.Doc.AddImage(*B, icFlate, false, -1);
        S.Page().ShowImage(0, 10, 20, C.W, C.H, 0);
        const auto& L = S.Page().PageContent->Items();
        EXPECT_EQ(L[L.size() - 4], C.Move) << C.W;
        EXPECT_EQ(L[L.size() - 3], C.Scale) << C.W;
    }
}

TEST(ImagePlacement, XObjectEntriesAndBadIndex)
{
    Started S;
    const auto B = Pattern(4, 4, pf24bit);
    S.Doc.AddImage(*B, icFlate, false, -1);
    auto& P = S.Page();
    P.ShowImage(0, 0, 0, 10, 10, 0);
    P.ShowImage(0, 20, 0, 10, 10, 0);
    auto* X = static_cast<TVLXDictionaryObject*>(P.XObjectObj);
    // Showing an image twice adds two Do lines but one resource entry.
    EXPECT_EQ(X->Count(), 1);
    EXPECT_EQ(std::count(P.PageContent->Items().begin(), P.PageContent->Items().end(), "/Im0 Do"), 2);

    const auto Lines = P.PageContent->Items().size();
    // One below the range, one just past the single image, and one far beyond. The index must be
    // refused before anything is written, or a lone q would stay in the content.
    for (int Bad : {-1, 1, 1000})
        EXPECT_THROW(P.ShowImage(Bad, 0, 0, 10, 10, 0), Exception) << Bad;
    EXPECT_EQ(P.PageContent->Items().size(), Lines);
    EXPECT_EQ(X->Count(), 1);

    // A page without /XObject, whose /Resources is a reference (which other pages may share),
    // gets one inside its own copy of the resources; the shared dictionary is left as it was.
    S.Doc.AddPage();
    TVLXPage& Q = S.Page();
    auto* Res = static_cast<TVLXDictionaryObject*>(Q.PageObj->GetValue("Resources"));
    auto Moved = std::make_unique<TVLXDictionaryObject>(nullptr);
    // release() hands each value to the new dictionary, so no value has two owners. The old
    // dictionary is left with emptied items and is not used again after this loop.
    for (auto& Item : Res->Items)
        if (Item.Key != "XObject")
            Moved->AddValue(Item.Key, Item.Value.release());
    auto* Indirect = S.Doc.MakeIndirect(std::move(Moved));
    Q.PageObj->AddValue("Resources", Indirect);
    // The cached pointer still refers to the dictionary left out above. Clearing it makes
    // ShowImage go through the page's resources.
    Q.XObjectObj = nullptr;
    Q.ShowImage(0, 0, 0, 10, 10, 0);
    EXPECT_EQ(Indirect->GetValue("XObject"), nullptr);
    auto* OwnRes = dynamic_cast<TVLXDictionaryObject*>(Q.PageObj->GetValue("Resources"));
    ASSERT_NE(OwnRes, nullptr);
    // ProcSet is one of the entries moved into the shared dictionary, so finding it here shows
    // that the page's own copy kept the other resources.
    EXPECT_NE(OwnRes->GetValue("ProcSet"), nullptr);
    auto* NewX = dynamic_cast<TVLXDictionaryObject*>(S.Doc.Resolve(OwnRes->GetValue("XObject")));
    ASSERT_NE(NewX, nullptr);
    EXPECT_EQ(NewX, Q.XObjectObj);
    EXPECT_NE(NewX->GetValue("Im0"), nullptr);
    S.Save("xobject.pdf");
}

TEST(ImagePlacement, NameTakenOnTheShowingPageGetsAFreeName)
{
    Started S;
    // Page 1 plays the loaded page: its own XObject "Im0", added after the page was bound.
    auto* Own = S.Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    // A small but valid form XObject, so that the occupied name leads to a real object.
    Own->Dictionary->AddNameValue("Type", "XObject");
    Own->Dictionary->AddNameValue("Subtype", "Form");
    auto* B0 = Own->Dictionary->AddValue("BBox", std::make_unique<TVLXArrayObject>(nullptr));
    for (float V : {0.0f, 0.0f, 1.0f, 1.0f})
        B0->AddNumericValue(V);
    S.Doc.AddPage();  // the image is added while page 2 is current, so it is named Im0
    const auto B = Pattern(4, 4, pf24bit);
    S.Doc.AddImage(*B, icFlate, false, -1);
    // Page numbers start at 0 here, so this returns to the first page.
    S.Doc.SetCurrentPageNumber(0);
    auto* X = static_cast<TVLXDictionaryObject*>(S.Page().XObjectObj);
    // Own is an indirect object, so the entry holds a link to it, which is why the check below
    // reads a TVLXLink and compares IDs.
    X->AddValue("Im0", Own);
    // Shown twice on purpose: the second call has to find Im0_1 again instead of taking yet
    // another name, so the count below stays at 2.
    S.Page().ShowImage(0, 0, 0, 10, 10, 0);
    S.Page().ShowImage(0, 20, 0, 10, 10, 0);
    EXPECT_EQ(static_cast<TVLXLink*>(X->GetValue("Im0"))->Value, Own->ID);
    ASSERT_NE(X->GetValue("Im0_1"), nullptr);
    EXPECT_EQ(static_cast<TVLXLink*>(X->GetValue("Im0_1"))->Value, S.Image(0).ID);
    EXPECT_EQ(X->Count(), 2);
    const auto& L = S.Page().PageContent->Items();
    EXPECT_EQ(std::count(L.begin(), L.end(), "/Im0_1 Do"), 2);
}

TEST(ImagePlacement, RotationTurnsAboutTheLowerLeftCorner)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    Started S;
    TBitmap Black;
    Black.SetSize(8, 4);  // all zero: black
    S.Doc.AddImage(Black, icFlate, false, -1);
    // Top-left (200, 300), 100 x 50: the lower-left corner is at (200, 350) from the top.
    S.Page().ShowImage(0, 200, 300, 100, 50, 90);
    const auto G = RenderGray(S.Save("rotate.pdf"), 1, 72);
    // Turned counter-clockwise about (200, 350): it now spans x 150..200 and y 250..350.
    EXPECT_LT(G.At(175, 300), 64);
    // This point and the next lie close to opposite corners of the turned image, so a wrong pivot
    // or swapped sides would leave one of them white.
    EXPECT_LT(G.At(155, 260), 64);
    EXPECT_LT(G.At(195, 345), 64);
    // Where the upright image would be, and across the corner, the page stays white.
    EXPECT_GT(G.At(250, 325), 192);
    // Just below the corner, where a half turn would have put the image.
    EXPECT_GT(G.At(175, 360), 192);
    EXPECT_GT(G.At(205, 300), 192);
}

TEST(ImagePlacement, MaskHidesWhereItIsWhite)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    Started S;
    const auto M = Mono(40, 20);  // left half black: painted; right half white: masked out
    const int Mask = S.Doc.AddImage(*M, icCCITT42, true, -1);
    TBitmap Black;
    Black.SetSize(40, 20);
    // The mask is passed by its Index. The bitmap itself is black throughout, so white inside its
    // area can come only from the mask.
    S.Doc.AddImage(Black, icFlate, false, S.Doc.XImages[static_cast<std::size_t>(Mask)].Index);
    S.Page().ShowImage(1, 100, 100, 200, 100, 0);
    // The stencil mask alone paints the fill colour where it is black.
    S.Page().SetRGBFillColor(0);
    S.Page().ShowImage(0, 100, 300, 200, 100, 0);
    const auto G = RenderGray(S.Save("mask.pdf"), 1, 72);
    // Y = 100 is the masked image and Y = 300 the stencil painted alone; both must show the same
    // two halves.
    for (int Y : {100, 300}) {
        EXPECT_LT(G.At(150, Y + 30), 64) << Y;
        EXPECT_GT(G.At(250, Y + 70), 192) << Y;
        EXPECT_GT(G.At(250, Y + 30), 192) << Y;
    }
}

TEST(ImagePlacement, LoadedPageKeepsPaintingItsOwnImage)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    auto Solid = [](TColor C) {
        auto B = std::make_unique<TBitmap>();
        B->SetSize(4, 4);
        for (int Y = 0; Y < 4; ++Y)
            for (int X = 0; X < 4; ++X)
                B->SetPixels(X, Y, C);
        return B;
    };
    // TColor has red in the low byte and blue in the third, so 0x0000FF is red and 0xFF0000 is
    // blue.
    const auto Red = Solid(0x0000FF), Blue = Solid(0xFF0000);
    // Declared outside the block so that the path outlives the first document, which is gone
    // before its file is loaded.
    std::filesystem::path First;
    {
        Started S;
        S.Doc.AddImage(*Red, icFlate, false, -1);
        S.Page().ShowImage(0, 100, 100, 100, 100, 0);
        First = S.Save("loaded-src.pdf");
    }
    struct Case {
        const char* Name;
        bool AddedOnAnotherPage;
        const char* PageName;
    };
    // Added while the loaded page is current, the image skips the page's Im0; added while a
    // new page is current, it is named Im0 and takes a free name on the loaded page.
    for (const Case& C : {Case {"name skipped", false, "Im1"}, Case {"free name on the page", true, "Im0_1"}}) {
        // Built by hand rather than with Started, because the file has to be loaded before
        // BeginDoc.
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        ASSERT_EQ(Doc.LoadFromFile(First.u16string()), 1);
        Doc.BeginDoc();
        if (C.AddedOnAnotherPage)
            Doc.AddPage();
        // The loaded page's own image is not part of the document's image table, so the new one
        // still gets position 0.
        EXPECT_EQ(Doc.AddImage(*Blue, icFlate, false, -1), 0) << C.Name;
        Doc.SetCurrentPageNumber(0);
        Doc.CurrentPage()->ShowImage(0, 300, 100, 100, 100, 0);
        auto* X = dynamic_cast<TVLXDictionaryObject*>(Doc.CurrentPage()->XObjectObj);
        ASSERT_NE(X, nullptr);
        // FindValue gives a position, with a negative number for a missing key, so 0 is already a
        // hit.
        EXPECT_GE(X->FindValue(C.PageName), 0) << C.Name;
        const auto Out = TempFile(std::string("loaded-") + (C.AddedOnAnotherPage ? "b" : "a") + ".pdf");
        Doc.SetFileName(Utf8ToUtf16(Out.string()));
        Doc.EndDoc();
        ExpectQpdfClean(Out);
        const auto Page = RenderRgb(Out, 72);
        // The earlier content still paints red; the new image is blue.
        EXPECT_GT(Page.At(150, 150, 0), 200) << C.Name;
        // At() takes the channel last: 0 is red and 2 is blue. (150, 150) is the centre of the
        // loaded image and (350, 150) that of the new one, so a mix-up of the two names would show
        // as a wrong colour at one of them.
        EXPECT_LT(Page.At(150, 150, 2), 60) << C.Name;
        EXPECT_GT(Page.At(350, 150, 2), 200) << C.Name;
        EXPECT_LT(Page.At(350, 150, 0), 60) << C.Name;
    }
}
