/*
 * Drives a TVellix from its setters through BeginDoc, page work and EndDoc, then checks the
 * written bytes, partly by string search and partly with outside PDF tools. Most tests go through
 * MemDoc, which collects the output in a memory stream under a fixed creation date, so that whole
 * passages can be compared literally. Settings such as the output stream and compression have to
 * be made before BeginDoc, and EndDoc completes the output once. Page numbers given to the
 * document count from 0, and BeginDoc itself opens page 0.
 */
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// A document writing into memory, with a fixed clock and no launch.
struct MemDoc {
    // Handed to the code under test by reference, so a test can still inspect pages and objects
    // after Finish has returned the bytes.
    TVellix Doc {nullptr};
    TMemoryStream Out;
    explicit MemDoc(TVLXCompressionMethod C = cmNone)
    {
        // These setters run here because they raise an exception once BeginDoc has been called;
        // the tests call BeginDoc themselves, after any further settings.
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(C);
        Doc.SetOutputStream(&Out);
        // Appears in the output as D:20100929140509, for the creation date and the modification
        // date alike. With the running clock no literal comparison would hold.
        Doc.FCreationDate = EncodeDate(2010, 9, 29) + EncodeTime(14, 5, 9, 0);
    }
    // Returns the whole stream, so bytes a test put there before BeginDoc come back in front of
    // the document.
    std::string Finish()
    {
        Doc.EndDoc();
        return Out.DataString();
    }
};

// Every row of the cross-reference table must point at its "n 0 obj" line.
void ExpectXrefConsistent(const std::string& Pdf)
{
    // The last match is taken because earlier text in the file could hold the same word. The
    // keyword and its line end are 11 characters, so the offset's digits begin at X + 11, and
    // stoul stops at the line end.
    const auto X = Pdf.rfind("startxref\r\n");
    ASSERT_NE(X, std::string::npos);
    const std::size_t XrefPos = std::stoul(Pdf.substr(X + 11));
    ASSERT_EQ(Pdf.compare(XrefPos, 6, "xref\r\n"), 0);
    std::size_t P = XrefPos + 6;
    const std::size_t Eol = Pdf.find("\r\n", P);
    // The subsection line reads like "0 6": skipping two characters leaves the count, which
    // includes the free entry. With 6, objects 1 to 5 are checked below.
    const int Count = std::stoi(Pdf.substr(P + 2, Eol - P - 2));
    P = Eol + 2 + 20;  // the free entry
    // A row is 20 bytes: ten offset digits, a space, five generation digits, a space, the letter
    // and a two-byte line end. Stepping by 20 therefore also relies on that fixed width.
    for (int N = 1; N < Count; ++N, P += 20) {
        const std::size_t Off = std::stoul(Pdf.substr(P, 10));
        const std::string Head = std::to_string(N) + " 0 obj";
        EXPECT_EQ(Pdf.compare(Off, Head.size(), Head), 0) << "object " << N << " at " << Off;
    }
}

}  // namespace

// Pins the full text of a one-page document, including object order: catalog 1, information 2,
// page tree 3, page 4 and its content 5.
TEST(Document, NewDocumentObjectNumbersAndMinimalLayout)
{
    MemDoc D;
    D.Doc.BeginDoc();
    const std::string Pdf = D.Finish();
    // The Length of 40 counts the content from its first line end up to, but not including, the
    // newline before endstream: 4 + 10 + 10 + 6 + 3 + 3 + 4. The keywords are taken from the
    // document instead of being spelled out.
    const std::string Expected =
        "%PDF-1.5\n%vPlC\n"
        "1 0 obj\n<< \n/Type /Catalog \n/Pages 3 0 R \n/PageLayout /OneColumn \n/PageMode /UseNone \n/AA << >> \n>> \nendobj\n"
        "2 0 obj\n<< \n/CreationDate (D:20100929140509)\n/Creator (Vellix PDF Creation Library)\n"
        "/Author (Vellix Component)\n/Title (Vellix PDF Creation Library)\n/Keywords (" +
        D.Doc.Keywords() +
        ")\n/Subject ()\n/ModDate (D:20100929140509)\n>> \nendobj\n"
        "3 0 obj\n<< \n/Type /Pages \n/Kids [ 4 0 R ] \n/Count 1 \n>> \nendobj\n"
        "4 0 obj\n<< \n/Type /Page \n/Parent 3 0 R \n/MediaBox [ 0 0 595 842 ] \n"
        "/Resources << /ProcSet [ /PDF /Text /ImageC ] /XObject << >> /Font << >> >> \n/Contents 5 0 R \n>> \nendobj\n"
        "5 0 obj\n<< /Length 40 /DecodeParms [  ] >> \nstream\n"
        "\r\n\r\n0 0 0 RG\r\n0 0 0 rg\r\n0 Tr\r\nq\r\nQ\r\n\r\n\r\n"
        "\nendstream\nendobj\n";
    // Has to stop the test on a mismatch, since the tail is cut at this length and means nothing
    // otherwise.
    ASSERT_EQ(Pdf.substr(0, Expected.size()), Expected);
    const std::string Tail = Pdf.substr(Expected.size());
    // Object 1 follows the two header lines of 9 and 6 bytes.
    const std::string Off1 = "0000000015";
    // 51 bytes are the keyword line (6), the subsection line (5) and two rows of 20.
    EXPECT_EQ(Tail.substr(0, 51), "xref\r\n0 6\r\n0000000000 65535 f\r\n" + Off1 + " 00000 n\r\n");
    // The table starts right after the last object, so its offset is the length of the expected
    // body.
    EXPECT_NE(Tail.find("trailer\r\n<<\r\n/Size 6\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n>>\r\nstartxref\r\n" +
                        std::to_string(Expected.size()) + "\r\n%%EOF\r\n"),
              std::string::npos);
    EXPECT_EQ(Tail.find("/ID"), std::string::npos);
    ExpectXrefConsistent(Pdf);
    ExpectQpdfCleanBytes(Pdf);
}

// Page 0 is left, returned to and left again, so its content has to take a second batch of
// operators although it is compressed.
TEST(Document, CompressedPageAndPageSequences)
{
    MemDoc D(cmFlateDecode);
    D.Doc.BeginDoc();
    EXPECT_EQ(D.Doc.AddPage(), 1);
    EXPECT_EQ(D.Doc.AddPage(), 2);
    EXPECT_EQ(D.Doc.CurrentPageNumber(), 2);
    D.Doc.CurrentPage()->Rectangle(10, 20, 100, 50);
    D.Doc.CurrentPage()->Fill();
    // Leaving page 2 closes it with its rectangle; what is drawn next is added to what page 0
    // already holds.
    D.Doc.SetCurrentPageNumber(0);
    D.Doc.CurrentPage()->MoveTo(0, 0);
    D.Doc.DeletePage(1);  // a later page: the current number stays
    EXPECT_EQ(D.Doc.CurrentPageNumber(), 0);
    EXPECT_EQ(D.Doc.PagesCount(), 2);
    const std::string Pdf = D.Finish();
    // Objects are renumbered after the deletion: the page that was third is now object 6 and its
    // content object 7.
    EXPECT_NE(Pdf.find("/Kids [ 4 0 R 6 0 R ]"), std::string::npos) << Pdf.substr(0, 800);
    EXPECT_NE(Pdf.find("/Count 2"), std::string::npos);
    EXPECT_NE(Pdf.find("/Filter [ /FlateDecode ] >> \nstream\n"), std::string::npos);
    ExpectXrefConsistent(Pdf);
    const auto P = TempFile("pages.pdf");
    WriteFile(P, Pdf);
    ExpectQpdfClean(P);
    VLX_REQUIRE_TOOL("qpdf");
    // Page 1 kept both of its closes; the third page's rectangle survived the deletion.
    const std::string First = QpdfStreamData(P, 5);
    // The y axis is flipped on the 842 point high page, so a move to (0, 0) is written as 0 842.
    EXPECT_NE(First.find("0 842 m\r\n"), std::string::npos);
    // The first and the last match differ just when the closing sequence occurs at least twice; a
    // single close, or none, would give equal positions.
    EXPECT_NE(First.find("q\r\nQ\r\n\r\n\r\n"), First.rfind("q\r\nQ\r\n\r\n\r\n")) << First;
    // The rectangle's lower edge is 842 - 20 - 50 = 772.
    EXPECT_NE(QpdfStreamData(P, 7).find("10 772 100 50 re\r\nf\r\n"), std::string::npos);
}

// Deleting an earlier page lowers the current number by one and keeps the page; deleting the
// current page moves to its successor, or to the page before it when it was the last.
TEST(Document, DeletingPagesFollowsTheCurrentPage)
{
    struct Case {
        int Pages, Current, Delete, ExpectCurrent;
    };
    // -1: no page is left to open.
    const Case Cases[] = {{3, 2, 2, 1}, {3, 0, 0, 0}, {3, 1, 2, 1}, {3, 2, 0, 1}, {3, 1, 0, 0}, {1, 0, 0, -1}};
    for (const auto& C : Cases) {
        MemDoc D;
        D.Doc.BeginDoc();
        for (int I = 1; I < C.Pages; ++I)
            D.Doc.AddPage();
        D.Doc.SetCurrentPageNumber(C.Current);
        // Fetched before the deletion, while the old indexes still hold. A page at or behind the
        // deleted index sat one place higher: for {3, 2, 0, 1} the page expected at 1 is taken
        // from index 2, for {3, 2, 2, 1} from index 1.
        TVLXDictionaryObject* Kept = C.ExpectCurrent >= 0 ? D.Doc.PageArr[static_cast<std::size_t>(
                                                                C.ExpectCurrent + (C.Delete <= C.ExpectCurrent ? 1 : 0))].PageObj
                                                          : nullptr;
        // Deleting the sole page raises, yet the page is gone afterwards: the count is 0, there is
        // no current page, and the document can still be finished.
        if (C.ExpectCurrent < 0) {
            EXPECT_EQ(ExpectMessage([&] { D.Doc.DeletePage(C.Delete); }), "Invalid page number.");
            EXPECT_EQ(D.Doc.CurrentPage(), nullptr);
        } else {
            D.Doc.DeletePage(C.Delete);
            EXPECT_EQ(D.Doc.CurrentPageNumber(), C.ExpectCurrent) << C.Current << " " << C.Delete;
            EXPECT_EQ(D.Doc.CurrentPage()->PageObj, Kept);
        }
        EXPECT_EQ(D.Doc.PagesCount(), C.Pages - 1);
        const std::string Pdf = D.Finish();
        // The space after the number keeps a count of 2 from matching 20.
        EXPECT_NE(Pdf.find("/Count " + std::to_string(C.Pages - 1) + " "), std::string::npos);
        ExpectQpdfCleanBytes(Pdf);
    }
}

// Deleting a page drops what it alone refers to, so an object reachable from a remaining page has
// to survive.
TEST(Document, DeletePageKeepsObjectsOtherPagesStillUse)
{
    MemDoc D;
    D.Doc.BeginDoc();
    D.Doc.AddPage();
    // An image-like XObject shown on both pages.
    auto* Shared = D.Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    Shared->Dictionary->AddNameValue("Type", "XObject");
    Shared->Dictionary->AddNameValue("Subtype", "Form");
    auto* BBox = Shared->Dictionary->AddValue("BBox", std::make_unique<TVLXArrayObject>(nullptr));
    for (float V : {0.0f, 0.0f, 10.0f, 10.0f})
        BBox->AddNumericValue(V);
    Shared->Dictionary->AddNumericValue("Length", 0);
    // Both pages name the very same indirect object, so the deletion of page 0 finds it in use on
    // page 1.
    for (auto& P : D.Doc.PageArr) {
        auto* Res = static_cast<TVLXDictionaryObject*>(P.PageObj->GetValue("Resources"));
        static_cast<TVLXDictionaryObject*>(Res->GetValue("XObject"))->AddValue("Im1", Shared);
    }
    D.Doc.DeletePage(0);
    const std::string Pdf = D.Finish();
    EXPECT_FALSE(Shared->IsDeleted);
    EXPECT_NE(Pdf.find("/XObject << /Im1 "), std::string::npos);
    // A null here would mean that the remaining page had lost its resource.
    EXPECT_EQ(Pdf.find("/Im1 null"), std::string::npos);
    ExpectQpdfCleanBytes(Pdf);
}

// Messages are compared in full where a table gives them: a page number out of range for
// DeletePage has no final full stop, while the one for SetCurrentPageNumber does.
TEST(Document, Messages)
{
    struct Case {
        const char* Name;
        std::function<void(TVellix&)> Call;
        const char* Message;
    };
    TMemoryStream S;
    const Case AfterBegin[] = {
        {"OutputStream", [&](TVellix& D) { D.SetOutputStream(&S); }, "Cannot set OutputStream value - document in progress."},
        {"AutoLaunch", [](TVellix& D) { D.SetAutoLaunch(true); }, "Cannot set AutoLaunch value - document in progress."},
        {"Compression", [](TVellix& D) { D.SetCompression(cmNone); }, "Cannot set Compression value - document in progress."},
        {"Emulation", [](TVellix& D) { D.SetStandardFontEmulation(false); },
         "Cannot set StandardFontEmulation value - document in progress."},
        {"PageNumber", [](TVellix& D) { D.SetCurrentPageNumber(5); }, "Invalid page number."},
        {"NegativePage", [](TVellix& D) { D.SetCurrentPageNumber(-1); }, "Invalid page number."},
        {"DeletePage", [](TVellix& D) { D.DeletePage(3); }, "Invalid page number"},
        {"BeginTwice", [](TVellix& D) { D.BeginDoc(); }, "BeginDoc: the document has already been started."},
    };
    for (const auto& C : AfterBegin) {
        // A new document for each case, so that one refused call cannot influence the next.
        TVellix D(nullptr);
        D.SetAutoLaunch(false);
        D.BeginDoc();
        EXPECT_EQ(ExpectMessage([&] { C.Call(D); }), C.Message) << C.Name;
        EXPECT_EQ(D.CurrentPageNumber(), 0) << C.Name;
    }
    TVellix D(nullptr);
    D.SetAutoLaunch(false);
    EXPECT_NE(ExpectMessage([&] { D.AddPage(); }).find("call BeginDoc first"), std::string::npos);
    EXPECT_NE(ExpectMessage([&] { D.EndDoc(); }).find("call BeginDoc first"), std::string::npos);
    EXPECT_EQ(ExpectMessage([&] { D.SetResolution(0); }), "Resolution must be greater than 0.");
    // The refused value leaves the previous resolution in place.
    EXPECT_EQ(D.Resolution(), 72);
    D.BeginDoc();
    // A failed EndDoc for want of a file name leaves the document open: the name can be given now
    // and the second call succeeds. The third is refused because the output is complete.
    EXPECT_EQ(ExpectMessage([&] { D.EndDoc(); }), "Invalid filename.");
    D.SetFileName(TempFile("late.pdf").u16string());
    D.EndDoc();
    EXPECT_NE(ExpectMessage([&] { D.EndDoc(); }).find("already been written"), std::string::npos);
    ExpectQpdfClean(TempFile("late.pdf"));
}

// Page mode and viewer preferences set before BeginDoc are kept, whereas the page layout has to be
// set after it.
TEST(Document, CatalogSettingsAndOutputStreamPosition)
{
    MemDoc D;
    D.Doc.SetPageLayout(plTwoColumnLeft);  // replaced by BeginDoc
    D.Doc.SetViewerPreferences({vpHideToolbar, vpCenterWindow});
    D.Doc.SetPageMode(pmFullScreen);
    D.Out.WriteString(std::string(100, 'x'));  // output starts where the stream is
    D.Doc.BeginDoc();
    EXPECT_EQ(D.Doc.PageLayout(), plOneColumn);
    D.Doc.SetPageLayout(plTwoColumnRight);
    D.Doc.SetTitle("Title (with) \\ parens");
    const std::string All = D.Finish();
    // The stream is rewound at the end, ready to be read from its start.
    EXPECT_EQ(D.Out.Position(), 0);
    const std::string Pdf = All.substr(100);
    EXPECT_NE(Pdf.find("/PageLayout /TwoColumnRight \n/PageMode /FullScreen \n/ViewerPreferences << /HideToolbar true "
                       "/CenterWindow true >> \n"),
              std::string::npos);
    // Each parenthesis and the backslash get a backslash in front, as PDF literal strings need.
    EXPECT_NE(Pdf.find("/Title (Title \\(with\\) \\\\ parens)"), std::string::npos);
    // Offsets count from the start of the stream, not of the document.
    const auto X = All.rfind("startxref\r\n");
    EXPECT_EQ(All.compare(std::stoul(All.substr(X + 11)), 4, "xref"), 0);
    // Object 1 lies at 100 bytes of earlier content plus 15 of header.
    EXPECT_NE(All.find("0000000115 00000 n"), std::string::npos);
    ExpectXrefConsistent(All);
}

// An empty set that was assigned differs from one that was never assigned: the first writes the
// entry, the second leaves it out.
TEST(Document, EmptyViewerPreferencesWriteAnEmptyDictionary)
{
    MemDoc A, B;
    A.Doc.SetViewerPreferences({});
    A.Doc.BeginDoc();
    B.Doc.BeginDoc();
    EXPECT_NE(A.Finish().find("/ViewerPreferences << >> \n"), std::string::npos);
    EXPECT_EQ(B.Finish().find("/ViewerPreferences"), std::string::npos);
}

// Both documents begin back to back, so an identifier made from a coarse clock alone would fail
// here.
TEST(Document, DocIdIsFreshForEveryDocument)
{
    TVellix A(nullptr), B(nullptr);
    A.SetAutoLaunch(false);
    B.SetAutoLaunch(false);
    A.BeginDoc();
    B.BeginDoc();
    EXPECT_TRUE(std::regex_match(A.DocID, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(A.DocID, B.DocID);
}

TEST(Document, FileOutputWithInformation)
{
    VLX_REQUIRE_TOOL("pdfinfo");
    const auto P = TempFile("info.pdf");
    {
        // The block destroys the document before the outside tools open its file.
        TVellix D(nullptr);
        D.SetAutoLaunch(false);
        D.SetFileName(P.u16string());
        D.SetTitle("Quarterly report");
        D.SetAuthor("Ada");
        D.SetSubject("Numbers");
        D.BeginDoc();
        D.AddPage();
        D.AddPage();
        // Three pages less one gives the two that pdfinfo must report.
        D.DeletePage(0);
        D.EndDoc();
    }
    ExpectQpdfClean(P);
    const auto R = RunTool({"pdfinfo", P.string()});
    EXPECT_NE(R.Out.find("Pages:           2"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Title:           Quarterly report"), std::string::npos);
    EXPECT_NE(R.Out.find("Author:          Ada"), std::string::npos);
    EXPECT_NE(R.Out.find("Subject:         Numbers"), std::string::npos);
    EXPECT_NE(R.Out.find("595 x 842 pts (A4)"), std::string::npos);
    if (ToolAvailable("mutool")) {
        EXPECT_EQ(RunTool({"mutool", "info", P.string()}).ExitCode, 0);
    }
}

// An untouched component stores nothing, so the form text holds just what differs from the
// defaults. A title with a line break has to survive the round trip.
TEST(Properties, StoredWithDefaultsAndWithoutPasswords)
{
    TVellix D(nullptr);
    EXPECT_EQ(WriteComponentProperties(D), "");
    D.SetTitle("A\nB");
    D.SetUserPassword("secret");
    D.SetOwnerPassword("owner");
    D.SetCompression(cmNone);
    D.SetProtectOptions({prPrint, prAssemble});
    D.SetKeepImageAspectRatio(true);
    const std::string Form = WriteComponentProperties(D);
    EXPECT_EQ(Form.find("secret"), std::string::npos);
    EXPECT_EQ(Form.find("Password"), std::string::npos);
    TVellix E(nullptr);
    ReadComponentProperties(E, Form);
    EXPECT_EQ(E.Title(), "A\nB");
    EXPECT_EQ(E.Compression(), cmNone);
    EXPECT_TRUE(E.ProtectOptions().Contains(prAssemble));
    EXPECT_FALSE(E.ProtectOptions().Contains(prModifyStructure));
    EXPECT_TRUE(E.KeepImageAspectRatio());
    EXPECT_EQ(E.UserPassword(), "");
    // An unknown property name is an error, not something to skip.
    EXPECT_THROW(ReadComponentProperties(E, "Nope = 1\n"), Exception);
    Register();
    const auto Names = RegisteredComponents("Tarnel");
    EXPECT_NE(std::find(Names.begin(), Names.end(), "TVellix"), Names.end());
}

// The source list is gone when the property is read, so a component that merely kept a pointer to
// it would fail.
TEST(Properties, NotEmbeddedFontsAreCopied)
{
    TVellix D(nullptr);
    {
        TStringList L;
        L.Add("Arial");
        D.SetNotEmbeddedFonts(L);
    }
    ASSERT_EQ(D.NotEmbeddedFonts().Count(), 1);
    EXPECT_EQ(D.NotEmbeddedFonts().Strings(0), "Arial");
}

TEST(Document, DeletingManyPagesStaysFast)
{
    MemDoc D(cmFlateDecode);
    D.Doc.BeginDoc();
    for (int I = 1; I < 2000; ++I) {
        D.Doc.CurrentPage()->Rectangle(10, 10, 20, 20);
        D.Doc.AddPage();
    }
    [[maybe_unused]] const auto Start = std::chrono::steady_clock::now();
    // The indexes shift with each deletion, so this removes the pages first numbered 0, 2, 4 and
    // so on up to 1998. The current page is the last one and is never hit, but its number falls
    // from 1999 to 999.
    for (int I = 0; I < 1000; ++I)
        D.Doc.DeletePage(I);
    const std::string Pdf = D.Finish();
#if !defined(__SANITIZE_ADDRESS__)
    // A walk of the whole document per deletion took minutes here; the sanitizer build is too
    // slow to time.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
#endif
    EXPECT_NE(Pdf.find("/Count 1000 "), std::string::npos);
    ExpectQpdfCleanBytes(Pdf);
}

// Earlier content that does not inflate is shown as stored, through a form of its own, and the
// new lines go into a stream of their own: the close succeeds and nothing drawn is lost.
TEST(Document, EarlierContentThatDoesNotInflateIsKept)
{
    MemDoc D;
    D.Doc.BeginDoc();
    auto* Stream = static_cast<TVLXStreamObject*>(D.Doc.Resolve(D.Doc.PageArr[0].PageObj->GetValue("Contents")));
    Stream->Stream->WriteString("this is no zlib data");
    // Declares the plain text above to be deflated, which makes the stream impossible to decode.
    auto* F = Stream->Dictionary->ReplaceValue("Filter", std::make_unique<TVLXArrayObject>(nullptr));
    F->AddNameValue("FlateDecode");
    D.Doc.SetCurrentPageNumber(0);
    D.Doc.CurrentPage()->Rectangle(1, 1, 2, 2);
    D.Doc.CurrentPage()->Fill();
    // Moving on to a new page makes the document finish page 0 with the undecodable content in it.
    D.Doc.AddPage();
    EXPECT_EQ(D.Doc.CurrentPageNumber(), 1);
    EXPECT_EQ(Stream->Stream->DataString(), "this is no zlib data");
    // The entry was a single stream before; the checked cast gives null if it still is, and the
    // assertion then ends the test.
    auto* Contents = dynamic_cast<TVLXArrayObject*>(D.Doc.PageArr[0].PageObj->GetValue("Contents"));
    ASSERT_NE(Contents, nullptr);
    ASSERT_EQ(Contents->Count(), 3);
    auto* Res = static_cast<TVLXDictionaryObject*>(D.Doc.Resolve(D.Doc.PageArr[0].PageObj->GetValue("Resources")));
    auto* Form = dynamic_cast<TVLXStreamObject*>(
        D.Doc.Resolve(static_cast<TVLXDictionaryObject*>(Res->GetValue("XObject"))->GetValue("Fm1")));
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->Stream->DataString(), "this is no zlib data");
    EXPECT_EQ(static_cast<TVLXNameObject*>(Form->Dictionary->GetValue("Subtype"))->Value, "Form");
}

// Indirect objects that are nothing but references to each other (as a loaded file may hold
// them) do not keep the end waiting.
TEST(Document, RingOfReferencesAfterDeletingAPage)
{
    MemDoc D;
    D.Doc.BeginDoc();
    D.Doc.AddPage();
    auto* A = D.Doc.MakeIndirect(std::make_unique<TVLXArrayObject>(nullptr));
    // The second object is itself nothing but a reference to the first, and the array gets a
    // reference back to it, closing the ring. Both need their numbers from MakeIndirect before
    // they can be linked.
    auto* B = D.Doc.MakeIndirect(std::make_unique<TVLXLink>(A->ID));
    A->AddObject(std::make_unique<TVLXLink>(B->ID));
    // Hung on the page that stays, so the ring is reachable when the document is finished.
    D.Doc.PageArr[0].PageObj->AddValue("Ring", A);
    D.Doc.DeletePage(1);
    EXPECT_NE(D.Finish().find("%%EOF"), std::string::npos);
}
