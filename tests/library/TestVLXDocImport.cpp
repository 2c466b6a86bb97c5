#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <chrono>

#include "PdfCorpus.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;
namespace fs = std::filesystem;

namespace {

// A begun document that writes to Pdf.
struct DestDoc {
    TVellix Doc {nullptr};
    fs::path Pdf;
    explicit DestDoc(const std::string& Name) : Pdf(TempFile(Name))
    {
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
    }
};

std::string PageText(const fs::path& Pdf, int Page)
{
    const std::string P = std::to_string(Page);
    return RunTool({"pdftotext", "-layout", "-f", P, "-l", P, Pdf.string(), "-"}).Out;
}

// Page DestPage of Dest looks and reads exactly as page SourcePage of Source (1-based).
void ExpectSamePage(const fs::path& Source, int SourcePage, const fs::path& Dest, int DestPage)
{
    SCOPED_TRACE("source page " + std::to_string(SourcePage) + ", copy " + std::to_string(DestPage));
    const GrayImage A = RenderGray(Source, SourcePage, 36);
    const GrayImage B = RenderGray(Dest, DestPage, 36);
    EXPECT_EQ(A.Width, B.Width);
    EXPECT_EQ(A.Height, B.Height);
    EXPECT_TRUE(A.Pixels == B.Pixels);
    EXPECT_EQ(PageText(Source, SourcePage), PageText(Dest, DestPage));
}

TVLXDictionaryObject* Dict(TVLXObject* O) { return dynamic_cast<TVLXDictionaryObject*>(O); }

TVLXObjectNumber LinkOf(TVLXObject* O)
{
    auto* L = dynamic_cast<TVLXLink*>(O);
    EXPECT_NE(L, nullptr);
    return L ? L->Value : TVLXObjectNumber {};
}

// Two pages sharing a font (named twice on the first page) and an image. The first page has
// a text note pointing back at it, a link to the second page whose action chain is a ring,
// article beads, a hexadecimal string, a reference to object 0 and a
// ring of references that names nothing; the second has an entry spelled "b".
std::string SharedPdf()
{
    const std::string Image(4, '\x80');
    return AppendSection(
        "%PDF-1.4\n",
        {
            Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
            Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"),
            Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                   "/Resources << /Font << /F1 5 0 R /F2 5 0 R >> /XObject << /Im 6 0 R >> >> "
                   "/Contents 7 0 R /Annots [8 0 R 9 0 R] /B [10 0 R] /Hex <48656C6C6F> "
                   "/Thumb 0 0 R /Ring 14 0 R >>"),
            Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                   "/Resources << /Font << /F1 5 0 R >> /XObject << /Im 6 0 R >> >> /Contents 11 0 R /b 1 >>"),
            Obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
            Obj(6, "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8 /Length 4 >>\nstream\n" + Image + "\nendstream"),
            ContentStream(7, "q 50 0 0 50 10 10 cm /Im Do Q BT /F1 12 Tf 10 150 Td (Page one) Tj ET"),
            Obj(8, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /P 3 0 R /Contents <414243> >>"),
            Obj(9, "<< /Type /Annot /Subtype /Link /Rect [40 40 60 60] /Dest [4 0 R /XYZ 0 0 0] /A 12 0 R >>"),
            Obj(10, "<< /Type /Bead /P 3 0 R >>"),
            ContentStream(11, "q 50 0 0 50 100 100 cm /Im Do Q BT /F1 12 Tf 10 150 Td (Page two) Tj ET"),
            Obj(12, "<< /S /URI /URI (http://a.example/) /Next 13 0 R >>"),
            Obj(13, "<< /S /URI /URI (http://b.example/) /Next 12 0 R >>"),
            Obj(14, "15 0 R"),
            Obj(15, "14 0 R"),
        },
        "/Root 1 0 R");
}

}  // namespace

TEST(VLXDocImport, PagesOfOtherProducersCopyExactly)
{
    for (const char* Tool : kCorpusTools)
        VLX_REQUIRE_TOOL(Tool);
    for (const char* Tool : {"pdftotext", "pdftoppm"})
        VLX_REQUIRE_TOOL(Tool);
    const std::vector<fs::path> Inputs = LoaderCorpus();
    ASSERT_FALSE(HasFailure());
    for (const auto& In : Inputs) {
        SCOPED_TRACE(In.filename().string());
        TVellix Source(nullptr);
        const int N = Source.LoadFromFile(In.u16string());
        ASSERT_GT(N, 1);
        DestDoc D(In.stem().string() + "-copied.pdf");
        // Last page first, each at the front: the page array, and so /Kids, ends in source
        // order with the begun document's own page last.
        for (int I = N - 1; I >= 0; --I) {
            D.Doc.CopyPageFromDocument(Source, I, 0);
            EXPECT_EQ(D.Doc.CurrentPageNumber(), 0);
        }
        ASSERT_EQ(D.Doc.PagesCount(), N + 1);
        D.Doc.EndDoc();
        ExpectQpdfClean(D.Pdf);
        ASSERT_EQ(NPages(D.Pdf), N + 1);
        for (int I = 1; I <= N; ++I)
            ExpectSamePage(In, I, D.Pdf, I);
        EXPECT_EQ(PageText(D.Pdf, N + 1).find_first_not_of(" \n\f"), std::string::npos);
    }
}

TEST(VLXDocImport, PagesOfADocumentBuiltInMemoryCopyExactly)
{
    for (const char* Tool : {"qpdf", "pdftotext", "pdftoppm"})
        VLX_REQUIRE_TOOL(Tool);
    TVellix Source(nullptr);
    const fs::path SourcePdf = TempFile("memory-source.pdf");
    Source.SetAutoLaunch(false);
    Source.SetFileName(SourcePdf.u16string());
    Source.BeginDoc();
    const char* Faces[] = {"Arial", "DejaVu Sans", "Times New Roman"};
    for (int I = 0; I < 3; ++I) {
        if (I > 0)
            Source.AddPage();
        TVLXPage& P = *Source.CurrentPage();
        P.SetFont(Faces[I], {}, 20, 0, false);
        P.PrintText(60, 100, 0, std::string("Page ") + std::to_string(I + 1) + " in " + Faces[I]);
        P.SetFont("DejaVu Sans", {fsBold}, 14, 0, false);
        P.PrintText(60, 140, 15, "Turned text");
        P.SetRGBFillColor(0x3366CC);
        P.Rectangle(60, 200 + 40 * I, 200, 100);
        P.Fill();
        P.SetLineWidth(3);
        P.Circle(300, 500, 50 + 10 * I);
        P.Stroke();
    }
    // The open page holds drawing not stored yet: it cannot be copied until another is current.
    DestDoc D("memory-copied.pdf");
    EXPECT_NE(ExpectMessage([&] { D.Doc.CopyPageFromDocument(Source, 2, 0); }).find("open for drawing"), std::string::npos);
    EXPECT_EQ(D.Doc.PagesCount(), 1);
    Source.SetCurrentPageNumber(0);
    D.Doc.CopyPageFromDocument(Source, 1, 0);
    D.Doc.CopyPageFromDocument(Source, 2, 1);
    Source.SetCurrentPageNumber(2);
    D.Doc.CopyPageFromDocument(Source, 0, 0);
    // Drawing on the copy goes on as on any page, and leaves the source alone.
    D.Doc.SetCurrentPageNumber(3);
    D.Doc.CurrentPage()->PrintText(60, 100, 0, "Own page");
    D.Doc.EndDoc();
    Source.EndDoc();
    ExpectQpdfClean(SourcePdf);
    ExpectQpdfClean(D.Pdf);
    ASSERT_EQ(NPages(D.Pdf), 4);
    for (int I = 1; I <= 3; ++I)
        ExpectSamePage(SourcePdf, I, D.Pdf, I);
    EXPECT_NE(PageText(D.Pdf, 4).find("Own page"), std::string::npos);
    EXPECT_EQ(PageText(SourcePdf, 1).find("Own page"), std::string::npos);
    // A written source has new numbers that its references no longer follow.
    EXPECT_NE(ExpectMessage([&] {
                  TVellix Late(nullptr);
                  Late.SetAutoLaunch(false);
                  Late.BeginDoc();
                  Late.CopyPageFromDocument(Source, 0, 0);
              }).find("already been written"),
              std::string::npos);
}

TEST(VLXDocImport, CopiesAreNumberedAsReachedAndSharedObjectsCopiedOnce)
{
    TVellix Source(nullptr);
    ASSERT_EQ(TryLoad(Source, SharedPdf()), "");
    DestDoc D("shared.pdf");
    TVellix& Doc = D.Doc;
    const int Base = Doc.FMaxObjNum;
    Doc.CopyPageFromDocument(Source, 0, 1);
    EXPECT_TRUE(Doc.CSArray.empty());
    // The page, then in the order first reached: font, image, content, note, link, its two
    // actions. Article beads and the other page are not followed.
    ASSERT_EQ(Doc.FMaxObjNum, Base + 8);
    auto At = [&](int N) { return Doc.GetObjectByNumber({N, 0}); };
    TVLXDictionaryObject* Page = Doc.PageArr.at(1).PageObj;
    EXPECT_EQ(Page->ID.ObjectNumber, Base + 1);
    EXPECT_EQ(Doc.CurrentPageNumber(), 1);
    EXPECT_EQ(Doc.CurrentPage()->PageObj, Page);
    auto* Font = Dict(At(Base + 2));
    ASSERT_NE(Font, nullptr);
    EXPECT_EQ(dynamic_cast<TVLXNameObject*>(Font->GetValue("BaseFont"))->Value, "Helvetica");
    EXPECT_EQ(At(Base + 3)->ObjectType, otStream);
    EXPECT_EQ(At(Base + 4)->ObjectType, otStream);
    auto* Fonts = Dict(Dict(Page->GetValue("Resources"))->GetValue("Font"));
    EXPECT_EQ(LinkOf(Fonts->GetValue("F1")), Font->ID);
    EXPECT_EQ(LinkOf(Fonts->GetValue("F2")), Font->ID);
    auto* Note = Dict(At(Base + 5));
    EXPECT_EQ(LinkOf(Note->GetValue("P")), Page->ID);
    auto* NoteText = dynamic_cast<TVLXStringObject*>(Note->GetValue("Contents"));
    EXPECT_TRUE(NoteText->IsHexadecimal);
    EXPECT_EQ(NoteText->Value, "414243");
    auto* Link = Dict(At(Base + 6));
    auto* Dest = dynamic_cast<TVLXArrayObject*>(Link->GetValue("Dest"));
    ASSERT_EQ(Dest->Count(), 4);  // the other page is dropped, the rest kept
    EXPECT_EQ(dynamic_cast<TVLXNameObject*>(Dest->GetIndexedItem(0))->Value, "XYZ");
    EXPECT_EQ(LinkOf(Link->GetValue("A")).ObjectNumber, Base + 7);
    EXPECT_EQ(LinkOf(Dict(At(Base + 7))->GetValue("Next")).ObjectNumber, Base + 8);
    EXPECT_EQ(LinkOf(Dict(At(Base + 8))->GetValue("Next")).ObjectNumber, Base + 7);
    EXPECT_EQ(LinkOf(Page->GetValue("Parent")), Doc.IndirectObjects[static_cast<std::size_t>(Doc.FPagesIndex)]->ID);
    EXPECT_EQ(Page->GetIndexedKey(Page->Count() - 1), "Parent");
    EXPECT_EQ(Page->FindValue("Parent"), Page->Count() - 1);
    EXPECT_EQ(Page->GetValue("B"), nullptr);
    EXPECT_EQ(Page->GetValue("Thumb"), nullptr);
    EXPECT_EQ(Page->GetValue("Ring"), nullptr);
    EXPECT_TRUE(dynamic_cast<TVLXStringObject*>(Page->GetValue("Hex"))->IsHexadecimal);
    // The content comes as stored: same bytes, same /Length.
    auto* Content = static_cast<TVLXStreamObject*>(At(Base + 4));
    auto* SourceContent = static_cast<TVLXStreamObject*>(Source.GetObjectByNumber({7, 0}));
    EXPECT_EQ(Content->Stream->DataString(), SourceContent->Stream->DataString());
    EXPECT_EQ(Content->Length(), SourceContent->Length());

    // The second page shares the font and the image with the first: they are not copied again,
    // only the page and its content are new.
    Doc.CopyPageFromDocument(Source, 1, 2);
    ASSERT_EQ(Doc.FMaxObjNum, Base + 10);
    auto* Page2 = Doc.PageArr.at(2).PageObj;
    EXPECT_EQ(Page2->GetIndexedKey(Page2->FindValue("b")), "b");  // only "B" itself is left out
    auto* Fonts2 = Dict(Dict(Page2->GetValue("Resources"))->GetValue("Font"));
    EXPECT_EQ(LinkOf(Fonts2->GetValue("F1")), Font->ID);
    EXPECT_EQ(LinkOf(Dict(Dict(Page2->GetValue("Resources"))->GetValue("XObject"))->GetValue("Im")).ObjectNumber,
              Base + 3);
    EXPECT_EQ(At(Base + 10)->ObjectType, otStream);
    // Nothing of the copies names a source object.
    for (int N = Base + 1; N <= Base + 10; ++N)
        EXPECT_NE(At(N), nullptr) << N;

    Doc.EndDoc();
    ExpectQpdfClean(D.Pdf);
    const std::string Out = ReadFile(D.Pdf);
    EXPECT_NE(Out.find("/Hex <48656C6C6F>"), std::string::npos);
    EXPECT_EQ(Out.find("/Bead"), std::string::npos);
    if (ToolAvailable("pdftotext")) {
        EXPECT_NE(PageText(D.Pdf, 2).find("Page one"), std::string::npos);
        EXPECT_NE(PageText(D.Pdf, 3).find("Page two"), std::string::npos);
    }
}

TEST(VLXDocImport, LongChainsCopyWithoutDeepRecursion)
{
    // An action chain of 100000 links, each reached through the one before it.
    const int N = 100000;
    std::vector<std::string> Objects = {
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Annots [4 0 R] >>"),
        Obj(4, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A 5 0 R >>"),
    };
    for (int K = 0; K < N; ++K)
        Objects.push_back(Obj(5 + K, "<< /S /URI /URI (u) " + (K + 1 < N ? "/Next " + std::to_string(6 + K) + " 0 R" : "") + " >>"));
    TVellix Source(nullptr);
    ASSERT_EQ(TryLoad(Source, AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R")), "");
    TMemoryStream Out;
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetOutputStream(&Out);
    Doc.BeginDoc();
    const int Base = Doc.FMaxObjNum;
    const auto T0 = std::chrono::steady_clock::now();
    Doc.CopyPageFromDocument(Source, 0, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(10));
    EXPECT_EQ(Doc.FMaxObjNum, Base + 2 + N);
    auto* Last = Dict(Doc.GetObjectByNumber({Base + 2 + N, 0}));
    ASSERT_NE(Last, nullptr);
    EXPECT_EQ(Last->GetValue("Next"), nullptr);
    Doc.EndDoc();
    ExpectQpdfCleanBytes(Out.DataString(), "chain.pdf");
}

TEST(VLXDocImport, SourceAndDestinationIndexes)
{
    const std::string Two = AppendSection(
        "%PDF-1.4\n",
        {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"),
         Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << >> /Tag (first) >>"),
         Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << >> /Tag (second) >>")},
        "/Root 1 0 R");
    TVellix Source(nullptr);
    ASSERT_EQ(TryLoad(Source, Two), "");
    struct Case {
        int SourceIndex, DestIndex;
        const char* Message;  // "" when the copy is made
    };
    const Case Cases[] = {
        {0, 0, ""},
        {1, 0, ""},
        {0, 1, ""},
        {1, 1, ""},
        {-1, 0, "Invalid source page number"},
        {2, 0, "Invalid source page number"},
        {INT32_MIN, 0, "Invalid source page number"},
        {0, -1, "Invalid destination page number"},
        {0, 2, "Invalid destination page number"},
        {0, INT32_MAX, "Invalid destination page number"},
        {2, 2, "Invalid source page number"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.SourceIndex) + " -> " + std::to_string(C.DestIndex));
        TMemoryStream Out;
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        TVLXDictionaryObject* Own = Doc.PageArr.at(0).PageObj;
        const std::size_t Objects = Doc.IndirectObjects.size();
        const int MaxNum = Doc.FMaxObjNum;
        TVLXPage* Open = Doc.CurrentPage();
        EXPECT_EQ(ExpectMessage([&] { Doc.CopyPageFromDocument(Source, C.SourceIndex, C.DestIndex); }),
                  *C.Message ? C.Message : "(no exception)");
        if (*C.Message) {
            EXPECT_EQ(Doc.PagesCount(), 1);
            EXPECT_EQ(Doc.IndirectObjects.size(), Objects);
            EXPECT_EQ(Doc.FMaxObjNum, MaxNum);
            EXPECT_EQ(Doc.CurrentPage(), Open);
            continue;
        }
        ASSERT_EQ(Doc.PagesCount(), 2);
        EXPECT_EQ(Doc.CurrentPageNumber(), C.DestIndex);
        EXPECT_EQ(Doc.PageArr.at(static_cast<std::size_t>(1 - C.DestIndex)).PageObj, Own);
        auto* Copy = Doc.PageArr.at(static_cast<std::size_t>(C.DestIndex)).PageObj;
        EXPECT_EQ(dynamic_cast<TVLXStringObject*>(Copy->GetValue("Tag"))->Value, C.SourceIndex ? "second" : "first");
        Doc.EndDoc();
        ExpectQpdfCleanBytes(Out.DataString(), "indexes.pdf");
        // The written page tree lists the pages in page-array order.
        const std::string S = Out.DataString();
        const auto Tag = S.find("/Tag");
        const auto Kids = S.find("/Kids");
        ASSERT_NE(Kids, std::string::npos);
        const std::string KidsText = S.substr(Kids, S.find(']', Kids) - Kids);
        const std::string OwnRef = " " + std::to_string(Own->ID.ObjectNumber) + " 0 R";
        const std::string CopyRef = " " + std::to_string(Copy->ID.ObjectNumber) + " 0 R";
        EXPECT_EQ(KidsText.find(OwnRef) < KidsText.find(CopyRef), C.DestIndex == 1) << KidsText;
        EXPECT_NE(Tag, std::string::npos);
    }
}

TEST(VLXDocImport, RefusedCopiesLeaveTheDocumentUnchanged)
{
    const std::string Good = MiniPdf({});
    struct Case {
        const char* Name;
        std::function<void(TVellix& Dest, TVellix& Source)> Prepare;
        const char* Message;  // a part of the message
        bool SourceIsDest = false;
    };
    const Case Cases[] = {
        {"copy from itself", [](TVellix&, TVellix&) {}, "from itself", true},
        {"destination neither begun nor loaded", [](TVellix&, TVellix&) {}, "BeginDoc"},
        {"destination written",
         [](TVellix& D, TVellix&) {
             D.BeginDoc();
             D.EndDoc();
         },
         "already been written"},
        {"source page open",
         [](TVellix& D, TVellix& S) {
             D.BeginDoc();
             S.BeginDoc();  // opens the loaded page 0
         },
         "open for drawing"},
        {"page tree root without /Count",
         [](TVellix& D, TVellix&) {
             D.BeginDoc();
             Dict(D.IndirectObjects[static_cast<std::size_t>(D.FPagesIndex)].get())->DeleteValue("Count");
         },
         "Invalid pages object."},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TVellix Source(nullptr);
        Source.SetAutoLaunch(false);
        ASSERT_EQ(TryLoad(Source, Good), "");
        TVellix Dest(nullptr);
        TMemoryStream Out;
        Dest.SetAutoLaunch(false);
        Dest.SetOutputStream(&Out);
        C.Prepare(Dest, Source);
        const std::size_t Objects = Dest.IndirectObjects.size();
        const int Pages = Dest.PagesCount();
        const std::string E = ExpectMessage([&] { Dest.CopyPageFromDocument(C.SourceIsDest ? Dest : Source, 0, 0); });
        EXPECT_NE(E.find(C.Message), std::string::npos) << E;
        EXPECT_EQ(Dest.IndirectObjects.size(), Objects);
        EXPECT_EQ(Dest.PagesCount(), Pages);
    }
    {
        // A page whose resources are no dictionary could not be opened once copied.
        TVellix Source(nullptr);
        std::string NoResources = Good;
        NoResources.replace(NoResources.find("/Resources << >>"), 16, "/Resources 9 0 R");
        ASSERT_EQ(TryLoad(Source, NoResources), "");
        DestDoc D("refused.pdf");
        const std::size_t Objects = D.Doc.IndirectObjects.size();
        EXPECT_EQ(ExpectMessage([&] { D.Doc.CopyPageFromDocument(Source, 0, 0); }), "Invalid page resources.");
        EXPECT_EQ(D.Doc.IndirectObjects.size(), Objects);
        EXPECT_EQ(D.Doc.PagesCount(), 1);
        EXPECT_TRUE(D.Doc.CSArray.empty());
    }
}

// A loaded document takes pages from another before BeginDoc; BeginDoc then opens page 0 as
// usual. Pages copied from one source one after the other share what their source pages share.
TEST(VLXDocImport, CopiesIntoALoadedDocumentBeforeBeginDoc)
{
    TVellix Source(nullptr);
    ASSERT_EQ(TryLoad(Source, SharedPdf()), "");
    TVellix Doc(nullptr);
    const fs::path Pdf = TempFile("import-before-begin.pdf");
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(Pdf.u16string());
    ASSERT_EQ(TryLoad(Doc, MiniPdf({})), "");
    Doc.CopyPageFromDocument(Source, 1, 0);
    Doc.CopyPageFromDocument(Source, 0, 2);
    EXPECT_EQ(Doc.PagesCount(), 3);
    EXPECT_EQ(Doc.CurrentPage(), nullptr);
    Doc.BeginDoc();
    EXPECT_EQ(Doc.CurrentPageNumber(), 0);
    Doc.CurrentPage()->Rectangle(10, 10, 20, 20);
    Doc.CurrentPage()->Fill();
    Doc.EndDoc();
    ExpectQpdfClean(Pdf);
    EXPECT_EQ(ReadFile(Pdf).find("/BaseFont /Helvetica"), ReadFile(Pdf).rfind("/BaseFont /Helvetica"));
    if (ToolAvailable("pdftotext")) {
        EXPECT_NE(PageText(Pdf, 1).find("Page two"), std::string::npos);
        EXPECT_NE(PageText(Pdf, 3).find("Page one"), std::string::npos);
    }
}

// Copied pages share the copy of their source's one resource dictionary; a font added to one of
// them goes into that page's own copy, and the other pages keep the shared one unchanged.
TEST(VLXDocImport, SharedResourcesAreCopiedOnceAndChangedPerPage)
{
    std::vector<std::string> Objects = {
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
        Obj(2, "<< /Type /Pages /Kids [5 0 R 6 0 R 7 0 R] /Count 3 >>"),
        Obj(3, "<< /Font << /F1 4 0 R >> >>"),
        Obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
    };
    for (int P = 0; P < 3; ++P)
        Objects.push_back(Obj(5 + P, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 3 0 R "
                                     "/Contents " + std::to_string(8 + P) + " 0 R >>"));
    for (int P = 0; P < 3; ++P)
        Objects.push_back(ContentStream(8 + P, "BT /F1 12 Tf 10 150 Td (Page " + std::to_string(P + 1) + ") Tj ET"));
    TVellix Source(nullptr);
    ASSERT_EQ(TryLoad(Source, AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R")), "");
    DestDoc D("shared-resources.pdf");
    for (int P = 0; P < 3; ++P)
        D.Doc.CopyPageFromDocument(Source, P, P + 1);
    auto ResOf = [&](int Page) { return D.Doc.PageArr.at(static_cast<std::size_t>(Page)).PageObj->GetValue("Resources"); };
    ASSERT_EQ(ResOf(1)->ObjectType, otLink);
    EXPECT_EQ(LinkOf(ResOf(2)), LinkOf(ResOf(1)));
    EXPECT_EQ(LinkOf(ResOf(3)), LinkOf(ResOf(1)));
    auto* Shared = Dict(D.Doc.Resolve(ResOf(1)));
    D.Doc.SetCurrentPageNumber(2);
    D.Doc.CurrentPage()->SetFont("Arial", {}, 12);
    D.Doc.CurrentPage()->PrintText(10, 50, 0, "Added");
    D.Doc.SetCurrentPageNumber(1);
    EXPECT_EQ(Dict(D.Doc.Resolve(Shared->GetValue("Font")))->Count(), 1);
    EXPECT_EQ(LinkOf(ResOf(3)), LinkOf(ResOf(1)));
    ASSERT_EQ(ResOf(2)->ObjectType, otDictionary);
    EXPECT_EQ(Dict(D.Doc.Resolve(Dict(ResOf(2))->GetValue("Font")))->Count(), 2);
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Pdf);
    if (ToolAvailable("pdftotext")) {
        EXPECT_NE(PageText(D.Pdf, 3).find("Added"), std::string::npos);
        EXPECT_EQ(PageText(D.Pdf, 2).find("Added"), std::string::npos);
        EXPECT_NE(PageText(D.Pdf, 4).find("Page 3"), std::string::npos);
    }
}

