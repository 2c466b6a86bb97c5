#include "VLXDoc.h"
#include "VLXZLib.h"

#include <gtest/gtest.h>


#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

std::string BoxOf(TVLXPage& P)
{
    std::string R;
    for (int I = 0; I < 4; ++I)
        R += (I ? " " : "") + _FloatToStrR(static_cast<TVLXNumericObject*>(P.FMediaBoxArray->GetIndexedItem(I))->Value);
    return R;
}

using Started = StartedDoc;

}  // namespace

TEST(Page, SizeAndOrientationSequences)
{
    struct Case {
        const char* Name;
        std::function<void(TVLXPage&)> Steps;
        const char* Box;
        TVLXPageSize Size;
        float Width, Height;
    };
    const Case Cases[] = {
        {"A4", [](TVLXPage&) {}, "0 0 595 842", psA4, 595, 842},
        {"Width", [](TVLXPage& P) { P.SetWidth(612); }, "0 0 612 842", psUserDefined, 612, 842},
        {"Landscape", [](TVLXPage& P) { P.SetOrientation(vpoLandscape); }, "0 0 842 595", psUserDefined, 842, 595},
        {"PortraitUnchanged", [](TVLXPage& P) { P.SetOrientation(vpoPortrait); }, "0 0 595 842", psA4, 595, 842},
        {"LandscapeThenLetter",
         [](TVLXPage& P) {
             P.SetOrientation(vpoLandscape);
             P.SetSize(psLetter);
         },
         "0 0 792 612", psLetter, 792, 612},
        {"Resolution144", [](TVLXPage& P) { P.SetResolution(144); }, "0 0 595 842", psA4, 1190, 1684},
        {"LandscapeBackToPortrait",
         [](TVLXPage& P) {
             P.SetOrientation(vpoLandscape);
             P.SetOrientation(vpoPortrait);
         },
         "0 0 595 842", psUserDefined, 595, 842},
        {"Legal", [](TVLXPage& P) { P.SetSize(psLegal); }, "0 0 612 1008", psLegal, 612, 1008},
        {"EnvDLLandscape",
         [](TVLXPage& P) {
             P.SetSize(psEnvDL);
             P.SetOrientation(vpoLandscape);
         },
         "0 0 623 312", psUserDefined, 623, 312},
    };
    for (const auto& C : Cases) {
        Started S;
        C.Steps(S.Page());
        EXPECT_EQ(BoxOf(S.Page()), C.Box) << C.Name;
        EXPECT_EQ(S.Page().Size(), C.Size) << C.Name;
        EXPECT_EQ(S.Page().Width(), C.Width) << C.Name;
        EXPECT_EQ(S.Page().Height(), C.Height) << C.Name;
    }
    Started R;
    R.Page().SetResolution(144);
    EXPECT_FLOAT_EQ(R.Page().DPI, 0.5f);

    // Width and Height read the size in the units the page takes, whatever the resolutions.
    struct ResolutionCase {
        int Document;
        std::function<void(TVLXPage&)> Steps;
        float Width, Height;
    };
    const ResolutionCase Sizes[] = {
        {144, [](TVLXPage&) {}, 1190, 1684},
        {300, [](TVLXPage& P) { P.SetSize(psLetter); }, 2550, 3300},
        {144, [](TVLXPage& P) { P.SetResolution(144); }, 2380, 3368},
        {144, [](TVLXPage& P) { P.SetWidth(600); }, 600, 842},
        {144, [](TVLXPage& P) { P.SetOrientation(vpoLandscape); }, 842, 595},
        {72, [](TVLXPage& P) {
             P.SetResolution(144);
             P.SetWidth(600);
         },
         600, 842},
    };
    for (const auto& C : Sizes) {
        Started S(C.Document);
        C.Steps(S.Page());
        EXPECT_EQ(S.Page().Width(), C.Width) << C.Document << " " << &C - Sizes;
        EXPECT_EQ(S.Page().Height(), C.Height) << C.Document << " " << &C - Sizes;
        EXPECT_NEAR(S.Page().Width() * S.Page().Scale(), S.Page().FMaxXVal - S.Page().FMinXVal, S.Page().Scale());
    }
}

TEST(Page, MediaBoxesAsAnOutsideReaderSeesThem)
{
    VLX_REQUIRE_TOOL("pdfinfo");
    const auto Pdf = TempFile("sizes.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        Doc.AddPage();
        Doc.CurrentPage()->SetOrientation(vpoLandscape);
        Doc.AddPage();
        Doc.CurrentPage()->SetSize(psLetter);
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    std::string Out;
    for (char C : RunTool({"pdfinfo", "-f", "1", "-l", "3", "-box", Pdf.string()}).Out)
        if (C != ' ' || (!Out.empty() && Out.back() != ' '))
            Out += C;
    EXPECT_NE(Out.find("Page 1 MediaBox: 0.00 0.00 595.00 842.00"), std::string::npos) << Out;
    EXPECT_NE(Out.find("Page 2 MediaBox: 0.00 0.00 842.00 595.00"), std::string::npos) << Out;
    EXPECT_NE(Out.find("Page 3 MediaBox: 0.00 0.00 612.00 792.00"), std::string::npos) << Out;
}

TEST(Page, Projection)
{
    Started A(72), B(300);
    EXPECT_FLOAT_EQ(A.Page().XProjection(10), 10);
    EXPECT_FLOAT_EQ(B.Page().XProjection(10), 2.4f);
    EXPECT_FLOAT_EQ(A.Page().YProjection(0), 842);
    EXPECT_FLOAT_EQ(B.Page().YProjection(0), 842);
    EXPECT_FLOAT_EQ(B.Page().YProjection(300), 770);
}

TEST(Page, ResourceNamesIgnoreCase)
{
    Started S;
    TVLXPage& P = S.Page();
    EXPECT_EQ(P.CompareResName(1, "F1"), -1);
    S.Doc.FontNames = {"F1", "F2"};
    EXPECT_EQ(P.CompareResName(1, "f2"), 1);
    P.XObjectNames = {"Im1"};
    S.Doc.ImageNames = {"Img7"};
    EXPECT_EQ(P.CompareResName(0, "IMG7"), 0);
    EXPECT_EQ(P.CompareResName(0, "im1"), 0);
    EXPECT_EQ(P.CompareResName(0, "F1"), -1);
}

TEST(Page, BindingTreatsBadEntriesAsAbsent)
{
    Started S;
    S.Doc.AddPage();
    TVLXDictionaryObject* Page0 = S.Doc.PageArr[0].PageObj;
    // A media box that is not four numbers falls back to the inherited box.
    auto* Box = static_cast<TVLXArrayObject*>(Page0->GetValue("MediaBox"));
    Box->Items.pop_back();
    Page0->AddValue("Contents", std::make_unique<TVLXLink>(TVLXObjectNumber {999, 0}));  // dangling
    static_cast<TVLXDictionaryObject*>(Page0->GetValue("Resources"))->AddValue("Font", std::make_unique<TVLXNumericObject>(nullptr));
    S.Doc.SetCurrentPageNumber(0);
    EXPECT_EQ(BoxOf(S.Page()), "0 0 595 842");
    EXPECT_EQ(S.Page().PageObjStream, nullptr);
    EXPECT_EQ(S.Page().FontObjectObj->ObjectType, otDictionary);
    S.Page().Rectangle(1, 2, 3, 4);
    // A page without resources cannot be bound; no page is left open.
    S.Doc.PageArr[1].PageObj->DeleteValue("Resources");
    try {
        S.Doc.SetCurrentPageNumber(1);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Invalid page resources.");
    }
    EXPECT_EQ(S.Doc.CurrentPage(), nullptr);
    S.Doc.PageArr[1].PageObj->AddValue("Resources", std::make_unique<TVLXDictionaryObject>(nullptr));
    S.Doc.SetCurrentPageNumber(1);
    EXPECT_NE(S.Doc.CurrentPage(), nullptr);
}

// A page made current again keeps what it had, whatever the filters of its earlier content.
TEST(Page, ReopenedPageKeepsEarlierContent)
{
    VLX_REQUIRE_TOOL("qpdf");
    struct Case {
        const char* Name;
        std::vector<std::string> Filters;  // applied in this order when decoding
        bool Decodable;
        bool Predictor = false;            // /DecodeParms with a predictor we do not undo
    };
    const Case Cases[] = {
        {"Plain", {}, true},
        {"Flate", {"FlateDecode"}, true},
        {"Hex", {"ASCIIHexDecode"}, true},
        {"HexThenFlate", {"ASCIIHexDecode", "FlateDecode"}, true},
        {"RunLength", {"RunLengthDecode"}, true},
        {"Unknown", {"JBIG2Decode"}, false},
        {"Predictor", {"FlateDecode"}, false, true},
    };
    for (const auto& C : Cases) {
        const auto Pdf = TempFile(std::string("reopen-") + C.Name + ".pdf");
        {
            TVellix Doc(nullptr);
            Doc.SetAutoLaunch(false);
            Doc.SetCompression(cmNone);
            Doc.SetFileName(Pdf.u16string());
            Doc.BeginDoc();
            // Earlier content as another producer would have stored it.
            auto* Stream = static_cast<TVLXStreamObject*>(Doc.Resolve(Doc.PageArr[0].PageObj->GetValue("Contents")));
            std::string Data = "0 0 m 100 100 l S\n";
            for (auto It = C.Filters.rbegin(); It != C.Filters.rend(); ++It) {
                if (*It == "FlateDecode")
                    Data = Deflate(Data);
                else if (*It == "ASCIIHexDecode")
                    Data = _StrToHex(Data) + ">";
                else if (*It == "RunLengthDecode")
                    Data = std::string(1, static_cast<char>(Data.size() - 1)) + Data + "\x80";
            }
            Stream->Stream->WriteString(Data);
            auto* F = Stream->Dictionary->ReplaceValue("Filter", std::make_unique<TVLXArrayObject>(nullptr));
            for (const auto& N : C.Filters)
                F->AddNameValue(N);
            if (C.Predictor) {
                auto* Parms = Stream->Dictionary->ReplaceValue("DecodeParms", std::make_unique<TVLXDictionaryObject>(nullptr));
                Parms->AddNumericValue("Predictor", 12);
            }
            Doc.AddPage();
            Doc.SetCurrentPageNumber(0);
            Doc.CurrentPage()->Rectangle(10, 20, 30, 40);
            Doc.CurrentPage()->Fill();
            Doc.EndDoc();
        }
        if (C.Decodable) {
            ExpectQpdfClean(Pdf);
            const std::string Content = QpdfStreamData(Pdf, 5);
            // The earlier content in a saved state of its own at each close, then the new lines.
            EXPECT_EQ(Content.find("q\r\nq\r\n0 0 m 100 100 l S\n"), 0u) << C.Name;
            const auto Closed = Content.find("\r\nQ\r\n");
            ASSERT_NE(Closed, std::string::npos) << C.Name;
            EXPECT_GT(Content.find("10 782 30 40 re\r\nf\r\n"), Closed) << C.Name;
        } else {
            // The undecodable stream stays untouched, between a stream with its q and one with
            // the new lines.
            const auto R = RunTool({"qpdf", "--show-object=4", Pdf.string()});
            EXPECT_NE(R.Out.find("/Contents [ 8 0 R 5 0 R 9 0 R ]"), std::string::npos) << R.Out;
            EXPECT_EQ(QpdfStreamData(Pdf, 8), "q\r\n") << C.Name;
            EXPECT_EQ(QpdfStreamData(Pdf, 9).rfind("\r\nQ\r\n", 0), 0u) << C.Name;
            const auto Raw = RunTool({"qpdf", "--show-object=5", "--raw-stream-data", Pdf.string()});
            if (!C.Predictor) {
                EXPECT_EQ(Raw.Out, "0 0 m 100 100 l S\n") << C.Name;
            } else {
                EXPECT_EQ(Raw.Out, Deflate("0 0 m 100 100 l S\n")) << C.Name;
            }
        }
    }
}

// A /Contents array whose last entry names nothing keeps its streams; the new content follows
// in the page's own stream.
TEST(Page, ContentsArrayWithADanglingLastEntryKeepsItsStreams)
{
    Started S;
    S.Doc.AddPage();
    TVLXDictionaryObject* Page0 = S.Doc.PageArr[0].PageObj;
    auto Arr = std::make_unique<TVLXArrayObject>(Page0);
    Arr->AddObject(Page0->GetValue("Contents")->ObjectType == otLink
                       ? std::make_unique<TVLXLink>(static_cast<TVLXLink*>(Page0->GetValue("Contents"))->Value)
                       : nullptr);
    Arr->AddObject(std::make_unique<TVLXLink>(TVLXObjectNumber {999, 0}));
    Page0->AddValue("Contents", std::move(Arr));
    S.Doc.SetCurrentPageNumber(0);
    S.Page().Rectangle(1, 2, 3, 4);
    S.Doc.SetCurrentPageNumber(1);
    auto* After = dynamic_cast<TVLXArrayObject*>(Page0->GetValue("Contents"));
    ASSERT_NE(After, nullptr);
    ASSERT_EQ(After->Count(), 2);
    auto* Own = dynamic_cast<TVLXStreamObject*>(S.Doc.Resolve(After->GetIndexedItem(0)));
    ASSERT_NE(Own, nullptr);
    const auto Plain = ZDecompress(Own->Stream->Memory(), Own->Stream->Data().size());
    EXPECT_NE(std::string(Plain.begin(), Plain.end()).find(" re\r\n"), std::string::npos);
}
