// Unusual but legal values, enumerations cast from integers and call orders: each gives a file
// every reader takes, or the library's exception.
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>

#include "EmfFixtures.h"
#include "StartedDoc.h"
#include "VLXCrypt.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// The numbers of the file outside stream data, and those of every page's content as qpdf decodes
// it: what a reader parses as numbers.
std::vector<std::string> NumberTokens(const std::filesystem::path& Pdf)
{
    // Text gathers two sources: the file with its stream bodies cut out, then the decoded content
    // of the pages. Leaving the raw bodies out keeps compressed or binary bytes from being read as
    // digits.
    std::string Text;
    const std::string Raw = ReadFile(Pdf);
    for (std::size_t Pos = 0;;) {
        // On the last round there is no further stream, so the substr takes everything to the end
        // of the file, trailer included, before the loop ends.
        const std::size_t S = Raw.find("stream\n", Pos);
        Text += Raw.substr(Pos, S == std::string::npos ? std::string::npos : S - Pos);
        if (S == std::string::npos)
            break;
        // The search starts at S rather than past the keyword, so the newline that ends "stream"
        // can also be the one before "endstream" when the body is empty.
        const std::size_t E = Raw.find("\nendstream", S);
        if (E == std::string::npos)
            break;
        // The ten characters of "\nendstream" are skipped. Otherwise the next search would find
        // the "stream\n" inside "endstream\n" and take the text after it for a body.
        Pos = E + 10;
    }
    // qpdf lists the pages with a "content:" heading and indented references such as "7 0 R" under
    // it. InContent is on between that heading and the next "page " line, so only references
    // listed there are fetched and decoded.
    const auto Pages = RunTool({"qpdf", "--show-pages", Pdf.string()});
    static const std::regex ContentRef(R"(^\s+(\d+) 0 R\s*$)");
    std::istringstream Lines(Pages.Out);
    bool InContent = false;
    for (std::string L; std::getline(Lines, L);) {
        std::smatch M;
        if (L.find("content:") != std::string::npos)
            InContent = true;
        else if (L.rfind("page ", 0) == 0)
            InContent = false;
        else if (InContent && std::regex_match(L, M, ContentRef))
            Text += "\n" + QpdfStreamData(Pdf, std::stoi(M[1]));
    }
    std::vector<std::string> Tokens;
    // Group 2 is the number, which must stand between delimiters: "/F1 12 Tf" gives 12 alone,
    // because the 1 follows a letter. The closing delimiter is a lookahead and is not consumed,
    // since it also has to open the next match. In "1 2 3" the 2 would otherwise be skipped.
    static const std::regex Number(R"((^|[\s\[\]<>{}/()])([+-]?(\d+\.?\d*|\.\d+))(?=$|[\s\[\]<>{}/()]))");
    for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Number); It != std::sregex_iterator(); ++It)
        Tokens.push_back((*It)[2]);
    return Tokens;
}

// Metafile records are built from 32-bit words, so a float has to go in as its bit pattern. A
// numeric conversion of 3e38 to an unsigned integer would be undefined, as the value does not fit.
std::uint32_t Bits(float V) { return std::bit_cast<std::uint32_t>(V); }

// Name serves both as the trace label and as part of the output file name, so it has to be unique
// and fit for a file name. Call runs between BeginDoc and EndDoc with the document and its current
// page.
struct HostileCase {
    const char* Name;
    std::function<void(TVellix&, TVLXPage&)> Call;
};

// Both values are finite and so legal floats, yet far past the 2147483647 the page size test
// expects as the bound. The long double 1e300L used in some cases goes further still, past what a
// float can hold at all (about 3.4e38).
const float Huge = 1e30f;
const float Largest = std::numeric_limits<float>::max();

const std::vector<HostileCase>& HostileCases()
{
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid for callers.
    static const std::vector<HostileCase> Cases = {
        {"PageWidth", [](TVellix&, TVLXPage& P) { P.SetWidth(Huge); }},
        {"PageHeightNegative", [](TVellix&, TVLXPage& P) { P.SetHeight(-Huge); }},
        {"LineWidth", [](TVellix&, TVLXPage& P) { P.SetLineWidth(3e38f); }},
        {"Coordinates",
         [](TVellix&, TVLXPage& P) {
             // Both signs and ordinary operands such as 1 and 2 are mixed into the same operators,
             // so each operand has to be bounded by itself. Stroke then ends the path, as a path
             // needs a painting operator to finish it.
             P.MoveTo(Huge, -Huge);
             P.LineTo(Largest, 1e20f);
             P.CurveToC(Huge, Huge, -Huge, 1, 2, Largest);
             P.Rectangle(-Huge, Huge, Largest, Largest);
             P.Stroke();
         }},
        {"Concat", [](TVellix&, TVLXPage& P) { P.Concat(3e38f, -3e38f, 1e30f, 0, Largest, -Largest); }},
        {"Shapes",
         [](TVellix&, TVLXPage& P) {
             // Shapes derive further points from their arguments, so the arithmetic matters as
             // well as the input: the square of 1e30 is 1e60, which a float can only hold as
             // infinity.
             P.Ellipse(0, 0, Huge, Huge);
             P.Circle(10, 10, Huge);
             P.RectangleRotate(0, 0, Huge, Huge, 1e30L);
             P.DrawArc(0, 0, 1e300L, 1e300L, 0, 1, 1, 0);
             P.Fill();
         }},
        {"GrayAndTextState",
         [](TVellix&, TVLXPage& P) {
             P.SetGrayColor(1e30L);
             // The text position and text matrix operators are legal only inside a text object, so
             // these calls stay between BeginText and EndText.
             P.BeginText();
             P.SetCharacterSpacing(Huge);
             P.SetWordSpacing(-Huge);
             P.SetHorizontalScaling(Largest);
             P.SetLeading(Huge);
             P.MoveTextPoint(Huge, Huge);
             P.SetTextMatrix(Huge, 0, 0, Huge, Huge, -Huge);
             P.EndText();
         }},
        {"FontSize",
         [](TVellix&, TVLXPage& P) {
             // The position and angle of the text are ordinary here, which leaves the font size as
             // the one source of an oversized number.
             P.SetFont("Arial", {}, Huge);
             P.PrintText(10, 10, 0, "Big");
         }},
        {"TextAngleAndPlace", [](TVellix&, TVLXPage& P) { P.PrintText(Huge, -Huge, 1e30L, "Far"); }},
        {"Link", [](TVellix&, TVLXPage& P) { P.SetURIObject("https://example.org", -1e300L, 0, 1e300L, 3e38L); }},
        {"Outline", [](TVellix& D, TVLXPage&) { D.OutlineRoot()->AddChild("Far", Huge, -Huge); }},
        {"MetafileWorldTransform",
         [](TVellix&, TVLXPage& P) {
             // The transform record comes first because it acts on the records after it. Its six
             // words are the matrix and then the offset, so x = 10 becomes 10 * 3e38 - 3e38, about
             // 2.7e39, which is past the range of a float although every input fits one.
             TMetafile MF;
             MF.SetData(EmfFile({EmfRecord(EMR_SETWORLDTRANSFORM,
                                           {Bits(3e38f), 0, 0, Bits(3e38f), Bits(-3e38f), Bits(3e38f)}),
                                 EmfRecord(EMR_MOVETOEX, {10, 10}), EmfRecord(EMR_LINETO, {200, 200})}));
             P.ShowMetafile(MF, 0, 0, 1, 1);
         }},
        {"MetafileScale",
         [](TVellix&, TVLXPage& P) {
             // This drawing is ordinary; the oversized numbers come from the arguments of
             // ShowMetafile alone.
             TMetafile MF;
             MF.SetData(EmfFile({EmfRecord(EMR_MOVETOEX, {10, 10}), EmfRecord(EMR_LINETO, {200, 200})}));
             P.ShowMetafile(MF, Huge, -Huge, 1e300L, 1e300L);
         }},
    };
    return Cases;
}

}  // namespace

TEST(HostileValues, EveryNumberWrittenIsOneReadersHold)
{
    VLX_REQUIRE_TOOL("qpdf");
    for (const auto& C : HostileCases()) {
        SCOPED_TRACE(C.Name);
        // Each case gets its own document and file, so one case's state cannot carry into the next
        // and a failing file can be looked at by name.
        FileDoc D(std::string("hostile-") + C.Name + ".pdf");
        D.Doc.BeginDoc();
        C.Call(D.Doc, *D.Doc.CurrentPage());
        D.Doc.EndDoc();
        ExpectQpdfClean(D.Path);
        const auto Tokens = NumberTokens(D.Path);
        // This guards the loop below: with an empty token list it would pass without having
        // checked anything.
        EXPECT_GT(Tokens.size(), 10u);
        // The absolute value is compared, so a number far below zero fails just as one far above
        // it does.
        for (const auto& T : Tokens)
            EXPECT_LE(std::fabs(ParseNumber(T)), MaxNumberText) << T;
    }
}

// The bound itself, at the edges of the page: poppler, mupdf and Ghostscript read it as written.
TEST(HostileValues, ReadersTakeTheClampedPageSize)
{
    VLX_REQUIRE_TOOL("pdfinfo");
    VLX_REQUIRE_TOOL("mutool");
    VLX_REQUIRE_TOOL("gs");
    FileDoc D("hostile-size.pdf");
    D.Doc.BeginDoc();
    // Two different inputs, 1e30 and 3e38, are used on purpose for the two sides: both must come
    // out as the same bound.
    D.Doc.CurrentPage()->SetWidth(Huge);
    D.Doc.CurrentPage()->SetHeight(3e38f);
    D.Doc.EndDoc();
    // Each reader reports the page as the bound by the bound (within its own rounding), not a
    // size wrapped to a negative number or to 0.
    auto ExpectBoundBySize = [](const ToolResult& R, const std::string& Pattern) {
        std::smatch M;
        // ASSERT leaves only this lambda, before M is read without a match. The calls for the
        // other readers still run.
        ASSERT_TRUE(std::regex_search(R.Out, M, std::regex(Pattern))) << R.Out;
        // The tolerance of 1e5 lets a reader print six significant digits: 2.14748e+09 is 3647
        // short of the bound and passes, while 0 does not.
        for (int K : {1, 2})
            EXPECT_NEAR(ParseNumber(M[K]), 2147483647.0, 1e5) << R.Out;
    };
    // The class has no minus sign, so a size wrapped to a negative number fails to match at all.
    // It does admit "e" and "+", for readers that print an exponent.
    const std::string N = R"(([0-9.e+]+))";
    ExpectBoundBySize(RunTool({"pdfinfo", D.Path.string()}), "Page size: +" + N + " x " + N);
    // The spaces inside the brackets belong to the mutool pattern; the Ghostscript one below has
    // none, so the two cannot share a pattern.
    ExpectBoundBySize(RunTool({"mutool", "info", D.Path.string()}), R"(\[ 0 0 )" + N + " " + N + R"( \])");
    ExpectBoundBySize(RunTool({"gs", "-dNODISPLAY", "-q", "-dPDFINFO", D.Path.string()}),
                      R"(MediaBox: \[0 0 )" + N + " " + N + R"(\])");
}


namespace {

// Message is compared as a whole, so the name and the number in it are both part of what is
// tested.
struct EnumCase {
    const char* Name;
    std::function<void(TVellix&)> Call;
    const char* Message;
};

// static_cast does no range check, so the result can hold a number that no enumerator has. The
// messages expected below repeat V unchanged, so V has to fit the enumeration's underlying type.
template <class E>
E Cast(int V)
{
    return static_cast<E>(V);
}

}  // namespace

TEST(HostileValues, EnumerationsOutOfRangeAreRefusedWhereTheyComeIn)
{
    // The bitmap is a valid one, so that the AddImage case can be refused only for its compression
    // value.
    TBitmap Bmp;
    Bmp.SetPixelFormat(pf24bit);
    Bmp.SetSize(2, 2);
    const EnumCase BeforeBegin[] = {
        {"Compression", [](TVellix& D) { D.SetCompression(Cast<TVLXCompressionMethod>(2)); }, "Invalid Compression value 2."},
    };
    // These run after BeginDoc, since many of them need a current page. Sets report their whole
    // bit pattern, so 1u << 5 reads as 32 and 1u << 8 as 256, whereas a set built from a list
    // names the bad member. The files named "missing" are never expected to be opened: the message
    // must be about the enumeration, so that check has to come before the file is touched.
    const EnumCase Started[] = {
        {"PageLayout", [](TVellix& D) { D.SetPageLayout(Cast<TVLXPageLayout>(9)); }, "Invalid PageLayout value 9."},
        {"PageMode", [](TVellix& D) { D.SetPageMode(Cast<TVLXPageMode>(5)); }, "Invalid PageMode value 5."},
        {"CryptKeyLength", [](TVellix& D) { D.SetCryptKeyLength(Cast<TVLXKeyType>(3)); }, "Invalid CryptKeyLength value 3."},
        {"Version", [](TVellix& D) { D.SetVersion(Cast<TPDFVersType>(200)); }, "Invalid Version value 200."},
        {"ImageCompressionType", [](TVellix& D) { D.SetImageCompressionType(Cast<TVLXImageCompressionType>(5)); },
         "Invalid ImageCompressionType value 5."},
        {"ViewerPreferences", [](TVellix& D) { D.SetViewerPreferences(TVLXViewerPreferences::FromBits(1u << 5)); },
         "Invalid ViewerPreferences value 32."},
        {"ProtectOptions", [](TVellix& D) { D.SetProtectOptions(TVLXProtectOptions::FromBits(1u << 8)); },
         "Invalid ProtectOptions value 256."},
        {"SetMember", [](TVellix& D) { D.SetProtectOptions({prPrint, Cast<TVLXProtection>(200)}); },
         "Invalid set member 200."},
        {"PageSize", [](TVellix& D) { D.CurrentPage()->SetSize(Cast<TVLXPageSize>(20)); }, "Invalid Size value 20."},
        {"Orientation", [](TVellix& D) { D.CurrentPage()->SetOrientation(Cast<TVLXPageOrientation>(2)); },
         "Invalid Orientation value 2."},
        {"LineCap", [](TVellix& D) { D.CurrentPage()->SetLineCap(Cast<TLineCapStyle>(3)); }, "Invalid LineCap value 3."},
        {"LineJoin", [](TVellix& D) { D.CurrentPage()->SetLineJoin(Cast<TLineJoinStyle>(255)); },
         "Invalid LineJoin value 255."},
        {"TextRenderingMode", [](TVellix& D) { D.CurrentPage()->SetTextRenderingMode(Cast<TPDFTextRenderingMode>(8)); },
         "Invalid TextRenderingMode value 8."},
        {"TextAnnotation",
         [](TVellix& D) { D.CurrentPage()->AddTextAnnotation("x", {0, 0, 9, 9}, false, Cast<TVLXTextAnnotationType>(7), 0); },
         "Invalid text annotation type value 7."},
        {"FreeTextAnnotation",
         [](TVellix& D) { D.CurrentPage()->AddFreeTextAnnotation("x", {0, 0, 9, 9}, Cast<TVLXFreeTextAnnotationJust>(3), 0); },
         "Invalid free text justification value 3."},
        {"CircleSquareAnnotation",
         [](TVellix& D) { D.CurrentPage()->AddCircleSquareAnnotation("x", {0, 0, 9, 9}, Cast<TVLXCSAnnotationType>(2), 0); },
         "Invalid circle or square annotation type value 2."},
        {"StampAnnotation",
         [](TVellix& D) { D.CurrentPage()->AddStampAnnotation("x", {0, 0, 9, 9}, Cast<TVLXStampAnnotationType>(14), 0); },
         "Invalid stamp annotation type value 14."},
        {"AddImage", [&Bmp](TVellix& D) { D.AddImage(Bmp, Cast<TVLXImageCompressionType>(9), false, -1); },
         "Invalid image compression value 9."},
        {"AddImageFromFile",
         [](TVellix& D) { D.AddImageFromFile(u"missing.bmp", Cast<TVLXImageCompressionType>(9), false, -1); },
         "Invalid image compression value 9."},
        {"AddTiffFromFile", [](TVellix& D) { D.AddTiffFromFile(u"missing.tif", icFlate, Cast<TTIFFPaintType>(2)); },
         "Invalid TIFF paint type value 2."},
        {"CreateParagraph", [](TVellix& D) { D.CreateParagraph(0, Cast<TVLXJustificationType>(3), 0, 0, 0, 0); },
         "Invalid Justification value 3."},
        {"Annotation",
         [](TVellix& D) {
             // The fields are assigned directly, with no setter to check them, so
             // AddAnnotationObject is the place where the bad type has to be refused.
             TVLXAnnotation A;
             A.FPage = D.CurrentPage();
             A.FType = Cast<TVLXAnnotationSubType>(9);
             A.AddAnnotationObject();
         },
         "Invalid annotation type value 9."},
        {"ActionScript", [](TVellix& D) { D.SetActionScript(Cast<TVLXActionScriptType>(6), "app.alert(1);"); },
         "Invalid action script type value 6."},
        {"CanvasPen", [](TVellix& D) { D.Canvas()->Pen().SetStyle(Cast<TPenStyle>(7)); }, "Invalid pen style value 7."},
        {"CanvasBrush", [](TVellix& D) { D.Canvas()->Brush().SetStyle(Cast<TBrushStyle>(8)); },
         "Invalid brush style value 8."},
        {"PixelFormat", [](TVellix&) { TBitmap B; B.SetPixelFormat(Cast<TPixelFormat>(7)); }, "Invalid PixelFormat value 7."},
        {"BarcodeCheckSum", [](TVellix&) { TVLXBarcode B(nullptr); B.SetCheckSumMethod(Cast<TVLXCheckSumMethod>(2)); },
         "Invalid CheckSumMethod value 2."},
        {"BarcodeShowText", [](TVellix&) { TVLXBarcode B(nullptr); B.SetShowText(Cast<TVLXBarcodeOption>(4)); },
         "Invalid ShowText value 4."},
        {"BarcodeTextPosition",
         [](TVellix&) { TVLXBarcode B(nullptr); B.SetShowTextPosition(Cast<TVLXShowTextPosition>(6)); },
         "Invalid ShowTextPosition value 6."},
    };
    FileDoc D("hostile-enums.pdf");
    for (const auto& C : BeforeBegin)
        EXPECT_EQ(ExpectMessage([&] { C.Call(D.Doc); }), C.Message) << C.Name;
    D.Doc.BeginDoc();
    // All the cases share one document, so a value that slipped in would still be there for the
    // checks below.
    for (const auto& C : Started)
        EXPECT_EQ(ExpectMessage([&] { C.Call(D.Doc); }), C.Message) << C.Name;
    // Nothing refused reached the document: its values are those it had, and the file is sound.
    EXPECT_EQ(D.Doc.PageLayout(), plOneColumn);
    EXPECT_EQ(D.Doc.CryptKeyLength(), k40);
    EXPECT_EQ(D.Doc.CurrentPage()->Size(), psA4);
    // The SetMember case passed the valid prPrint next to the bad 200. An empty set shows that the
    // valid half was not kept either.
    EXPECT_TRUE(D.Doc.ProtectOptions().Empty());
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Path);
    const std::string Pdf = ReadFile(D.Path);
    EXPECT_NE(Pdf.find("/PageLayout /OneColumn"), std::string::npos);
    // Five of the refused calls add annotations. No /Annots at all means none of them left a
    // partly built entry on the page.
    EXPECT_EQ(Pdf.find("/Annots"), std::string::npos);
    EXPECT_EQ(Pdf.find("/JavaScript"), std::string::npos);
}

namespace {

// The same small document each time: a drawing, an outline item, a script, and a deleted page,
// so that writing renumbers the objects.
void FillDocument(TVellix& Doc)
{
    // BeginDoc already opens a page, so AddPage makes the second, and deleting index 0 leaves one
    // page, which the drawing goes to. The document is left open: the caller sets the output and
    // calls EndDoc.
    Doc.BeginDoc();
    Doc.AddPage();
    Doc.DeletePage(0);
    Doc.CurrentPage()->MoveTo(10, 10);
    Doc.CurrentPage()->LineTo(100, 100);
    Doc.CurrentPage()->Stroke();
    Doc.OutlineRoot()->AddChild("Start", 0, 0);
    Doc.SetActionScript(astOpen, "app.alert('open');");
}

// The trailer's /Size: one more than the objects written.
std::string TrailerSize(const std::string& Pdf)
{
    std::smatch M;
    // The first /Size followed by digits is used. Without one the result is the word "none", which
    // then shows up in the failure message.
    return std::regex_search(Pdf, M, std::regex(R"(/Size (\d+))")) ? std::string(M[1]) : std::string("none");
}

// A stream whose writes fail once its size would pass Limit, until Limit is lifted.
class TFailingStream : public TMemoryStream {
public:
    // Large enough to let early writes through and small enough to stop the document part way. It
    // is public so that the test can lift it before the retry.
    std::size_t Limit = 300;
    std::size_t Write(const void* Buffer, std::size_t Count) override
    {
        // The check comes before anything is stored, so a refused write leaves no part of itself
        // behind. At position 290, 10 bytes reach exactly 300 and are taken, while 20 would reach
        // 310 and throw.
        if (static_cast<std::size_t>(Position()) + Count > Limit)
            throw EWriteError("Stream write error");
        return TMemoryStream::Write(Buffer, Count);
    }
};

}  // namespace

TEST(HostileCallOrder, OutlineRootReadBeforeBeginDocStaysTheRoot)
{
    FileDoc D("root-before-begin.pdf");
    TVLXDocOutlineObject* Root = D.Doc.OutlineRoot();
    D.Doc.BeginDoc();
    // Comparing pointers shows that BeginDoc keeps the same object. If it made a new root, the
    // children added below through Root would be lost to the file.
    EXPECT_EQ(D.Doc.OutlineRoot(), Root);
    TVLXDocOutlineObject* Item = Root->AddChild("Chapter", 0, 0);
    Item->AddChild("Section", 0, 100);
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Path);
    const std::string Pdf = ReadFile(D.Path);
    EXPECT_NE(Pdf.find("/Type /Outlines"), std::string::npos);
    EXPECT_NE(Pdf.find("(Section)"), std::string::npos);
    // The root and the items outlive EndDoc; adding to them now is refused.
    EXPECT_NE(ExpectMessage([&] { Root->AddChild("Late", 0, 0); }).find("already been written"), std::string::npos);
    EXPECT_NE(ExpectMessage([&] { Item->AddChild("Late", 0, 0); }).find("already been written"), std::string::npos);
}

TEST(HostileCallOrder, EndDocRetriedAfterAFailedWriteWritesTheDocumentOnce)
{
    // The reference is written by a single EndDoc that succeeds; the retried documents are
    // measured against it.
    FileDoc Once("retry-reference.pdf");
    FillDocument(Once.Doc);
    Once.Doc.EndDoc();
    const std::string Reference = ReadFile(Once.Path);

    // The file cannot be created: a missing folder.
    FileDoc D("retry.pdf");
    const auto Missing = TempDir() / "no-such-folder" / "out.pdf";
    D.Doc.SetFileName(Utf8ToUtf16(Missing.string()));
    FillDocument(D.Doc);
    EXPECT_NE(ExpectMessage([&] { D.Doc.EndDoc(); }).find("Cannot create file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Missing));
    // Between the failure and the retry the completed document cannot change.
    EXPECT_NE(ExpectMessage([&] { D.Doc.AddPage(); }).find("only EndDoc can follow"), std::string::npos);
    // The file name can still be changed after the failed try, although the content cannot, and
    // that is what makes the retry possible.
    D.Doc.SetFileName(Utf8ToUtf16(D.Path.string()));
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Path);
    const std::string Pdf = ReadFile(D.Path);
    // Completing the document a second time would add objects and raise /Size. Only the lengths of
    // the files are compared below, not their bytes.
    EXPECT_EQ(TrailerSize(Pdf), TrailerSize(Reference));
    EXPECT_EQ(Pdf.size(), Reference.size());
    // A successful EndDoc is final, unlike a failed one.
    EXPECT_NE(ExpectMessage([&] { D.Doc.EndDoc(); }).find("already been written"), std::string::npos);

    // No file name: refused before anything is completed, then written as asked.
    FileDoc E("retry-name.pdf");
    E.Doc.SetFileName(u"");
    FillDocument(E.Doc);
    // Unlike the failed creation above, this refusal comes before completion, so the document goes
    // back to being editable and not just to being retried.
    EXPECT_EQ(ExpectMessage([&] { E.Doc.EndDoc(); }), "Invalid filename.");
    E.Doc.CurrentPage()->LineTo(200, 200);  // still open for drawing
    E.Doc.SetFileName(Utf8ToUtf16(E.Path.string()));
    E.Doc.EndDoc();
    ExpectQpdfClean(E.Path);
    // The extra LineTo makes this file's content differ from the reference, so only the object
    // count can be compared here, not the file size.
    EXPECT_EQ(TrailerSize(ReadFile(E.Path)), TrailerSize(Reference));
}

TEST(HostileCallOrder, EndDocRetriedAfterAWriteFailingPartWay)
{
    FileDoc Once("retry-stream-reference.pdf");
    FillDocument(Once.Doc);
    Once.Doc.EndDoc();

    // Out is declared before Doc and is therefore destroyed after it, so the pointer given to
    // SetOutputStream stays valid for as long as Doc exists.
    TFailingStream Out;
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    // The length comparison at the end holds only if this document is set up like the one FileDoc
    // makes for the reference.
    Doc.SetCompression(cmNone);
    Doc.SetOutputStream(&Out);
    FillDocument(Doc);
    // The text is the one TFailingStream throws, so the stream's own exception has to reach the
    // caller unchanged.
    EXPECT_EQ(ExpectMessage([&] { Doc.EndDoc(); }), "Stream write error");
    Out.Limit = std::numeric_limits<std::size_t>::max();
    Doc.EndDoc();
    const std::string Pdf(reinterpret_cast<const char*>(Out.Memory()), Out.Data().size());
    ExpectQpdfCleanBytes(Pdf, "retry-stream.pdf");
    // Renumbered once: the references name the objects the first try numbered, not others.
    EXPECT_EQ(TrailerSize(Pdf), TrailerSize(ReadFile(Once.Path)));
    // Bytes left in the stream by the first try would make the result longer than the reference,
    // so equal lengths also show that the retry did not append to them.
    EXPECT_EQ(Pdf.size(), ReadFile(Once.Path).size());
}

TEST(HostileFileNames, ANameHoldingANulIsRefusedWhereverAFileIsOpened)
{
    const auto Dir = TempDir() / "nul-names";
    std::filesystem::create_directories(Dir);
    const auto Keep = Dir / "keep.txt";
    WriteFile(Keep, "keep me");
    // The NUL is added as a string of length one, since a literal starting with "\0" would be
    // taken as empty. A C interface reading this name stops at the NUL and would reach keep.txt
    // instead.
    const std::string Cut = Keep.string() + std::string(1, '\0') + ".pdf";
    const std::u16string Cut16 = Utf8ToUtf16(Cut);
    // The five extra characters are the NUL and ".pdf", which proves that the conversion kept the
    // NUL; without it the calls below would test nothing. UTF-8 and UTF-16 lengths agree only for
    // ASCII, so the temporary folder's path has to be ASCII.
    ASSERT_EQ(Cut16.size(), Keep.string().size() + 5);

    // Names go in as UTF-16 or as UTF-8 depending on the call, and MD5File is tried with both. The
    // lambdas capture by reference, so Cut and Cut16 must outlive this list.
    const std::vector<std::pair<const char*, std::function<void(TVellix&)>>> Calls = {
        {"AddDocumentAttachment", [&](TVellix& D) { D.AddDocumentAttachment(Cut16, "x"); }},
        {"AddImageFromFile", [&](TVellix& D) { D.AddImageFromFile(Cut16, icFlate, false, -1); }},
        {"AddTiffFromFile", [&](TVellix& D) { D.AddTiffFromFile(Cut16, icFlate, tptResizePage); }},
        {"FileAttachmentAnnotation",
         [&](TVellix& D) { D.CurrentPage()->AddFileAttachmentAnnotation("x", Cut, {0, 0, 9, 9}, 0); }},
        {"SoundAnnotation", [&](TVellix& D) { D.CurrentPage()->AddSoundAnnotation("x", Cut, {0, 0, 9, 9}, 0); }},
        {"MD5File", [&](TVellix&) { MD5File(Cut16); }},
        {"MD5File8", [&](TVellix&) { MD5File(Cut); }},
        {"MemoryStream", [&](TVellix&) { TMemoryStream M; M.SaveToFile(Cut16); }},
    };
    FileDoc D("nul-names.pdf");
    // Loading is tried on a document of its own, so D is untouched when BeginDoc is called on it.
    TVellix Loader(nullptr);
    EXPECT_EQ(ExpectMessage([&] { Loader.LoadFromFile(Cut16); }), "Invalid filename.");
    D.Doc.BeginDoc();
    for (const auto& [Name, Call] : Calls)
        EXPECT_EQ(ExpectMessage([&] { Call(D.Doc); }), "Invalid filename.") << Name;
    // The document's own name: refused, and the file the name would have reached is untouched.
    D.Doc.SetFileName(Cut16);
    // SetFileName is expected to accept the name; it is EndDoc that refuses it. The document stays
    // usable, as the new name and second EndDoc below show.
    EXPECT_EQ(ExpectMessage([&] { D.Doc.EndDoc(); }), "Invalid filename.");
    // This also covers the SaveToFile case above, which would have overwritten keep.txt had the
    // name been cut at the NUL.
    EXPECT_EQ(ReadFile(Keep), "keep me");
    D.Doc.SetFileName(Utf8ToUtf16(D.Path.string()));
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Path);
    // The refused attachment calls must not leave an embedded file object behind in the document
    // that is finally written.
    EXPECT_EQ(ReadFile(D.Path).find("/EmbeddedFile"), std::string::npos);
}
