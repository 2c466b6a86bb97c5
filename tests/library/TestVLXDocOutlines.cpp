// GCC 12 with the sanitizers warns falsely inside <regex> (maybe-uninitialized in std::function).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>

#include "PdfFixtures.h"
#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// qpdf's text of one object ("trailer" or a number).
std::string Obj(const std::filesystem::path& Pdf, const std::string& Which)
{
    auto R = RunTool({"qpdf", "--show-object=" + Which, Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return R.Out;
}

// The object number that the entry Key of an object's text refers to, or "" when none.
std::string Ref(const std::string& ObjText, const std::string& Key)
{
    std::smatch M;
    if (std::regex_search(ObjText, M, std::regex("/" + Key + " (\\d+) 0 R")))
        return M[1];
    return "";
}

std::string Catalog(const std::filesystem::path& Pdf) { return Obj(Pdf, Ref(Obj(Pdf, "trailer"), "Root")); }

int CountOf(const std::string& ObjText)
{
    std::smatch M;
    EXPECT_TRUE(std::regex_search(ObjText, M, std::regex("/Count (-?\\d+)"))) << ObjText;
    return M.empty() ? 0 : std::stoi(M[1]);
}

// Title -> /Count of every outline item, as qpdf walks the tree.
std::map<std::string, int> ItemCounts(const std::filesystem::path& Pdf)
{
    auto R = RunTool({"qpdf", "--json", "--json-key=outlines", Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    std::map<std::string, int> Counts;
    static const std::regex Item("\"object\": \"(\\d+) 0 R\",\\s*\"open\": (?:true|false),\\s*\"title\": \"([^\"]*)\"");
    for (auto It = std::sregex_iterator(R.Out.begin(), R.Out.end(), Item); It != std::sregex_iterator(); ++It)
        Counts[(*It)[2]] = CountOf(Obj(Pdf, (*It)[1]));
    return Counts;
}

}  // namespace

// Items on two pages, nested three deep, opened and closed; Opened is set after the children,
// so the counts are those of the finished tree.
TEST(Outlines, NestedTreeReadsBackWithCountsAndDestinations)
{
    VLX_REQUIRE_TOOL("qpdf");
    VLX_REQUIRE_TOOL("mutool");
    VLX_REQUIRE_TOOL("pdfdetach");
    FileDoc D("outline-tree.pdf");
    D.Doc.SetPageMode(pmFullScreen);
    D.Doc.BeginDoc();
    TVLXDocOutlineObject* Root = D.Doc.OutlineRoot();
    TVLXDocOutlineObject* Ch1 = Root->AddChild("Chapter (1)", 10, 20);
    TVLXDocOutlineObject* A1 = Ch1->AddChild("A.1", 30, 40);
    TVLXDocOutlineObject* A2 = Ch1->AddChild("A.2", 30.7f, 50.9f);
    A2->AddChild("A.2.a", 1, 2);
    Ch1->SetOpened(true);
    D.Doc.AddPage();
    TVLXDocOutlineObject* Ch2 = Root->AddChild("Chapter 2", 0, 0);
    Ch2->AddChild("B.1", 5, 5);
    TVLXDocOutlineObject* B2 = Ch2->AddChild("to be renamed", 5, 700);
    B2->SetTitle("B.2");

    // The links the host sees.
    EXPECT_EQ(Root->First(), Ch1);
    EXPECT_EQ(Root->Last(), Ch2);
    EXPECT_EQ(Ch1->Next(), Ch2);
    EXPECT_EQ(Ch2->Prev(), Ch1);
    EXPECT_EQ(A1->Parent(), Ch1);
    EXPECT_EQ(A2->Prev(), A1);
    EXPECT_EQ(A1->Next(), A2);
    EXPECT_EQ(Ch1->First(), A1);
    EXPECT_EQ(Ch1->Last(), A2);
    EXPECT_EQ(A1->First(), nullptr);
    EXPECT_FALSE(A2->Opened());

    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);
    // mutool: '-' an open item, '+' a closed one, '|' a leaf; positions from the top-left.
    auto Tree = RunTool({"mutool", "show", Pdf.string(), "outline"});
    ASSERT_EQ(Tree.ExitCode, 0) << Tree.Out;
    EXPECT_EQ(Tree.Out,
              "-\t\"Chapter (1)\"\t#page=1&zoom=100,10,20\n"
              "|\t\t\"A.1\"\t#page=1&zoom=100,30,40\n"
              "+\t\t\"A.2\"\t#page=1&zoom=100,30,51\n"
              "|\t\t\t\"A.2.a\"\t#page=1&zoom=100,1,2\n"
              "+\t\"Chapter 2\"\t#page=2&zoom=100,0,0\n"
              "|\t\t\"B.1\"\t#page=2&zoom=100,5,5\n"
              "|\t\t\"B.2\"\t#page=2&zoom=100,5,700\n");

    // Open items count their visible descendants, closed ones minus those they would show.
    const std::map<std::string, int> Expected = {{"Chapter (1)", 2}, {"A.1", 0}, {"A.2", -1}, {"A.2.a", 0},
                                                 {"Chapter 2", -2},  {"B.1", 0}, {"B.2", 0}};
    EXPECT_EQ(ItemCounts(Pdf), Expected);
    const std::string Cat = Catalog(Pdf);
    const std::string Outlines = Obj(Pdf, Ref(Cat, "Outlines"));
    EXPECT_EQ(CountOf(Outlines), 4) << Outlines;  // the two chapters and the two items of the open one
    EXPECT_NE(Outlines.find("/Type /Outlines"), std::string::npos);
    EXPECT_NE(Cat.find("/PageMode /UseOutlines"), std::string::npos) << Cat;

    // The destination in whole points of PDF space, on the page the item was made on.
    const std::string Bytes = ReadFile(Pdf);
    EXPECT_NE(Bytes.find("/Dest [ 4 0 R /XYZ 10 822 0 ]"), std::string::npos);
    EXPECT_NE(Bytes.find("/Dest [ 4 0 R /XYZ 30 791 0 ]"), std::string::npos);
    // Every item names its parent, which readers need to walk the tree.
    auto Detach = RunTool({"pdfdetach", "-list", Pdf.string()});
    EXPECT_EQ(Detach.Out.find("parent"), std::string::npos) << Detach.Out;
    EXPECT_EQ(Ref(Obj(Pdf, Ref(Outlines, "First")), "Parent"), Ref(Cat, "Outlines"));
}

TEST(Outlines, CountsOfThreeChildrenFollowOpened)
{
    VLX_REQUIRE_TOOL("qpdf");
    for (bool Opened : {true, false}) {
        SCOPED_TRACE(Opened);
        FileDoc D(Opened ? "outline-open.pdf" : "outline-closed.pdf");
        D.Doc.BeginDoc();
        auto* Item = D.Doc.OutlineRoot()->AddChild("Item", 0, 0);
        Item->SetOpened(Opened);
        for (const char* T : {"one", "two", "three"})
            Item->AddChild(T, 0, 0);
        const auto Pdf = D.Finish();
        ExpectQpdfClean(Pdf);
        EXPECT_EQ(ItemCounts(Pdf).at("Item"), Opened ? 3 : -3);
        EXPECT_EQ(CountOf(Obj(Pdf, Ref(Catalog(Pdf), "Outlines"))), Opened ? 4 : 1);
    }
}

TEST(Outlines, SingleItemAndNoItem)
{
    VLX_REQUIRE_TOOL("qpdf");
    {
        FileDoc D("outline-single.pdf");
        D.Doc.BeginDoc();
        D.Doc.OutlineRoot()->AddChild("Only", 0, 0);
        const auto Pdf = D.Finish();
        ExpectQpdfClean(Pdf);
        const std::string Outlines = Obj(Pdf, Ref(Catalog(Pdf), "Outlines"));
        EXPECT_EQ(CountOf(Outlines), 1);
        EXPECT_EQ(Ref(Outlines, "First"), Ref(Outlines, "Last"));
    }
    {
        // Reading the root alone adds nothing: no /Outlines, and the page mode is the host's.
        FileDoc D("outline-none.pdf");
        D.Doc.SetPageMode(pmUseThumbs);
        D.Doc.BeginDoc();
        ASSERT_NE(D.Doc.OutlineRoot(), nullptr);
        const auto Pdf = D.Finish();
        ExpectQpdfClean(Pdf);
        const std::string Cat = Catalog(Pdf);
        EXPECT_EQ(Cat.find("/Outlines"), std::string::npos) << Cat;
        EXPECT_NE(Cat.find("/PageMode /UseThumbs"), std::string::npos) << Cat;
    }
}

TEST(Outlines, AddChildNeedsAStartedDocumentWithACurrentPage)
{
    {
        TVellix Doc(nullptr);
        EXPECT_EQ(ExpectMessage([&] { Doc.OutlineRoot()->AddChild("x", 0, 0); }),
                  "AddChild: the document has not been started; call BeginDoc first.");
    }
    {
        FileDoc D("outline-nopage.pdf");
        D.Doc.BeginDoc();
        auto* Root = D.Doc.OutlineRoot();
        EXPECT_EQ(ExpectMessage([&] { D.Doc.DeletePage(0); }), "Invalid page number.");
        ASSERT_EQ(D.Doc.CurrentPage(), nullptr);
        EXPECT_EQ(ExpectMessage([&] { Root->AddChild("x", 0, 0); }),
                  "AddChild: no page is current; an outline item needs a page for its destination.");
        EXPECT_EQ(Root->First(), nullptr);
    }
    {
        FileDoc D("outline-stranger.pdf");
        D.Doc.BeginDoc();
        TVLXDocOutlineObject Loose;
        EXPECT_EQ(ExpectMessage([&] { Loose.AddChild("x", 0, 0); }), "AddChild: the outline item belongs to no document.");
        TVLXDocOutlineObject OtherRoot;
        OtherRoot.Init(&D.Doc);
        EXPECT_EQ(ExpectMessage([&] { OtherRoot.AddChild("x", 0, 0); }),
                  "AddChild: this outline root is not the document's OutlineRoot.");
    }
}

// --- JavaScript actions ----------------------------------------------------------------------

TEST(Actions, SixEventsGiveOpenActionAndAdditionalActions)
{
    VLX_REQUIRE_TOOL("qpdf");
    VLX_REQUIRE_TOOL("pdfinfo");
    struct Case {
        TVLXActionScriptType Type;
        const char* Key;  // nullptr: the catalog's /OpenAction
        std::string Script;
    };
    const Case Cases[] = {
        {astOpen, nullptr, "app.alert(\"open (1)\");"},
        {astClose, "WC", "app.alert('close');"},
        {astWillSave, "WS", "var a = \"\\\\\";"},
        {astDidSave, "DS", "app.alert('saved');"},
        {astWillPrint, "WP", "app.alert('printing');"},
        {astDidPrint, "DP", "app.alert('printed');"},
    };
    FileDoc D("actions.pdf");
    D.Doc.BeginDoc();
    for (const auto& C : Cases) {
        D.Doc.SetActionScript(C.Type, "replaced");
        D.Doc.SetActionScript(C.Type, C.Script);
    }
    EXPECT_EQ(ExpectMessage([&] { D.Doc.SetActionScript(static_cast<TVLXActionScriptType>(17), "refused"); }),
              "Invalid action script type value 17.");
    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);

    const std::string Cat = Catalog(Pdf);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Script);
        std::string Action;
        if (!C.Key) {
            Action = Obj(Pdf, Ref(Cat, "OpenAction"));
        } else {
            std::smatch M;
            ASSERT_TRUE(std::regex_search(Cat, M, std::regex(std::string("/AA << [^>]*/") + C.Key + " (\\d+) 0 R"))) << Cat;
            Action = Obj(Pdf, M[1]);
        }
        EXPECT_NE(Action.find("/S /JavaScript"), std::string::npos) << Action;
        // qpdf prints the string as the file holds it; undo the literal-string escapes.
        std::smatch J;
        ASSERT_TRUE(std::regex_search(Action, J, std::regex("/JS \\((.*)\\) ")));
        EXPECT_EQ(_UnEscapeText(J[1]), C.Script);
    }
    auto Js = RunTool({"pdfinfo", "-js", Pdf.string()});
    for (const auto& C : Cases) {
        if (C.Key) {
            EXPECT_NE(Js.Out.find(C.Script), std::string::npos) << Js.Out;
        }
    }
}

TEST(Actions, EmptyScriptRemovesItAndAnEmptyAdditionalActionsStays)
{
    VLX_REQUIRE_TOOL("qpdf");
    FileDoc D("actions-none.pdf");
    D.Doc.BeginDoc();
    D.Doc.SetActionScript(astOpen, "app.alert(1);");
    D.Doc.SetActionScript(astWillPrint, "app.alert(2);");
    D.Doc.SetActionScript(astOpen, "");
    D.Doc.SetActionScript(astWillPrint, "");
    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);
    const std::string Cat = Catalog(Pdf);
    EXPECT_EQ(Cat.find("/OpenAction"), std::string::npos) << Cat;
    EXPECT_NE(Cat.find("/AA << >>"), std::string::npos) << Cat;
}

// --- attachments -----------------------------------------------------------------------------

namespace {

std::string BinaryBytes(std::size_t N)
{
    std::string S(N, '\0');
    std::uint32_t X = 12345;
    for (auto& C : S) {
        X = X * 1103515245u + 12345u;
        C = static_cast<char>(X >> 24);
    }
    for (int I = 0; I < 256 && static_cast<std::size_t>(I) < N; ++I)
        S[static_cast<std::size_t>(I)] = static_cast<char>(I);
    return S;
}

// Name -> stream object number, as qpdf --list-attachments gives them.
std::map<std::string, std::string> Attachments(const std::filesystem::path& Pdf)
{
    auto R = RunTool({"qpdf", "--list-attachments", Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    std::map<std::string, std::string> Out;
    static const std::regex Line("(.*) -> (\\d+),0\n");
    for (auto It = std::sregex_iterator(R.Out.begin(), R.Out.end(), Line); It != std::sregex_iterator(); ++It)
        Out[(*It)[1]] = (*It)[2];
    return Out;
}

std::string ShowAttachment(const std::filesystem::path& Pdf, const std::string& Name)
{
    auto R = RunTool({"qpdf", "--show-attachment=" + Name, Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << Name;
    return R.Out;
}

}  // namespace

// Binary and text files under their base names, sorted in the name tree whatever the order of
// the calls, a second file of the same name kept apart, each given back byte for byte.
TEST(Attachments, ListedSortedAndExtractedByteForByte)
{
    VLX_REQUIRE_TOOL("qpdf");
    VLX_REQUIRE_TOOL("pdfdetach");
    const auto Dir = TempFile("attach-src");
    std::filesystem::create_directories(Dir / "sub");
    std::filesystem::create_directories(Dir / "other");
    struct Case {
        std::string Path;  // under Dir
        std::string Name;  // in the document
        std::string Bytes;
    };
    const std::vector<Case> Cases = {
        {"sub/zeta.bin", "zeta.bin", BinaryBytes(70000)},
        {"alpha.txt", "alpha.txt", "Plain text (with parentheses) and a backslash \\\r\n"},
        {"drive:colon.txt", "colon.txt", "after the colon\n"},
        {"back\\slash.txt", "slash.txt", "after the backslash\n"},
        {"empty.dat", "empty.dat", ""},
        {"other/alpha.txt", "alpha.txt (2)", "the second alpha\n"},
    };
    for (const auto& C : Cases)
        WriteFile(Dir / C.Path, C.Bytes);

    FileDoc D("attachments.pdf");
    D.Doc.BeginDoc();
    for (const auto& C : Cases)
        D.Doc.AddDocumentAttachment(Utf8ToUtf16((Dir / C.Path).string()), "about " + C.Name);
    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);

    const auto Listed = Attachments(Pdf);
    ASSERT_EQ(Listed.size(), Cases.size());
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_TRUE(Listed.count(C.Name));
        EXPECT_EQ(ShowAttachment(Pdf, C.Name), C.Bytes);
        // The exact size, and no directory of this machine in the file.
        const std::string Stream = Obj(Pdf, Listed.at(C.Name));
        const std::string N = std::to_string(C.Bytes.size());
        EXPECT_NE(Stream.find("/DL " + N + " "), std::string::npos) << Stream;
        EXPECT_NE(Stream.find("/Size " + N + " "), std::string::npos) << Stream;
    }
    EXPECT_EQ(ReadFile(Pdf).find(Dir.string()), std::string::npos);

    // The /Names array itself, in byte order of its keys.
    const std::string Names = Obj(Pdf, Ref(Catalog(Pdf), "Names"));
    const std::string Tree = Obj(Pdf, Ref(Names, "EmbeddedFiles"));
    std::vector<std::string> Keys;
    static const std::regex Key("\\(((?:[^()\\\\]|\\\\.)*)\\) \\d+ 0 R");
    for (auto It = std::sregex_iterator(Tree.begin(), Tree.end(), Key); It != std::sregex_iterator(); ++It)
        Keys.push_back(_UnEscapeText((*It)[1]));
    EXPECT_EQ(Keys, (std::vector<std::string> {"alpha.txt", "alpha.txt (2)", "colon.txt", "empty.dat", "slash.txt", "zeta.bin"}))
        << Tree;

    // poppler lists the file names and saves every file as it was.
    const auto Out = TempFile("detached");
    std::filesystem::create_directories(Out);
    auto List = RunTool({"pdfdetach", "-list", Pdf.string()});
    EXPECT_NE(List.Out.find("6 embedded files"), std::string::npos) << List.Out;
    auto Save = RunTool({"pdfdetach", "-saveall", "-o", Out.string(), Pdf.string()});
    ASSERT_EQ(Save.ExitCode, 0) << Save.Out;
    EXPECT_EQ(ReadFile(Out / "zeta.bin"), Cases[0].Bytes);
    EXPECT_EQ(ReadFile(Out / "colon.txt"), Cases[2].Bytes);
    EXPECT_EQ(ReadFile(Out / "slash.txt"), Cases[3].Bytes);
}

// Past 2^24 bytes a single-precision size would be off by one.
TEST(Attachments, SizeOfALargeFileIsExact)
{
    VLX_REQUIRE_TOOL("qpdf");
    const auto Src = TempFile("large.bin");
    std::string Bytes(16777217, 'v');
    Bytes.back() = '!';
    WriteFile(Src, Bytes);
    FileDoc D("attach-large.pdf");
    D.Doc.BeginDoc();
    D.Doc.AddDocumentAttachment(Utf8ToUtf16(Src.string()), "large");
    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);
    const std::string Name = Src.filename().string();
    const std::string Stream = Obj(Pdf, Attachments(Pdf).at(Name));
    EXPECT_NE(Stream.find("/DL 16777217 "), std::string::npos) << Stream;
    EXPECT_NE(Stream.find("/Size 16777217 "), std::string::npos) << Stream;
    EXPECT_TRUE(ShowAttachment(Pdf, Name) == Bytes);
}

// A file that cannot be read raises the platform's error before anything is added: the file
// written is the same as one made without the call.
TEST(Attachments, UnreadableFileLeavesTheDocumentUnchanged)
{
    VLX_REQUIRE_TOOL("qpdf");
    const auto Dir = TempFile("attach-bad");
    std::filesystem::create_directories(Dir);
    const auto Good = Dir / "good.txt";
    WriteFile(Good, "kept\n");
    auto Make = [&](const std::string& Name, bool WithFailures) {
        FileDoc D(Name);
        D.Doc.BeginDoc();
        D.Doc.AddDocumentAttachment(Utf8ToUtf16(Good.string()), "good");
        if (WithFailures) {
            const std::size_t Before = D.Doc.IndirectObjects.size();
            EXPECT_THROW(D.Doc.AddDocumentAttachment(Utf8ToUtf16((Dir / "missing.txt").string()), "missing"), EFOpenError);
            EXPECT_THROW(D.Doc.AddDocumentAttachment(Utf8ToUtf16(Dir.string()), "a folder"), EFOpenError);
            EXPECT_EQ(D.Doc.IndirectObjects.size(), Before);
        }
        return D.Finish();
    };
    const auto Plain = Make("attach-plain.pdf", false);
    const auto Failed = Make("attach-failed.pdf", true);
    ExpectQpdfClean(Failed);
    // Only the attachment's own dates may differ between the two runs.
    const std::regex Dates("\\(D:\\d{14}\\)");
    EXPECT_EQ(std::regex_replace(ReadFile(Failed), Dates, "(D)"), std::regex_replace(ReadFile(Plain), Dates, "(D)"));
    EXPECT_EQ(Attachments(Failed).size(), 1u);
}

TEST(Attachments, RefusedOutsideTheDocument)
{
    const auto Src = TempFile("attach-early.txt");
    WriteFile(Src, "x");
    TVellix Doc(nullptr);
    EXPECT_EQ(ExpectMessage([&] { Doc.AddDocumentAttachment(Utf8ToUtf16(Src.string()), "x"); }),
              "AddDocumentAttachment: the document has not been started; call BeginDoc first.");
    TMemoryStream Out;
    Doc.SetAutoLaunch(false);
    Doc.SetOutputStream(&Out);
    Doc.BeginDoc();
    Doc.EndDoc();
    EXPECT_EQ(ExpectMessage([&] { Doc.AddDocumentAttachment(Utf8ToUtf16(Src.string()), "x"); }),
              "AddDocumentAttachment: the document has already been written.");
}

// Names outside ASCII reach the readers as given: the key and /F in PDFDocEncoding where it
// holds the characters, else in UTF-16; /UF always in UTF-16.
TEST(Attachments, NamesReadAsGiven)
{
    VLX_REQUIRE_TOOL("qpdf");
    VLX_REQUIRE_TOOL("pdfdetach");
    const auto Dir = TempFile("attach-names");
    std::filesystem::create_directories(Dir);
    const std::vector<std::string> Names = {"日本.txt", "€uro.txt", "café.txt", "plain.txt", "Ωmega (2).txt"};
    FileDoc D("attach-names.pdf");
    D.Doc.BeginDoc();
    for (const auto& N : Names) {
        WriteFile(Dir / std::filesystem::u8path(N), "content of " + N);
        D.Doc.AddDocumentAttachment(Utf8ToUtf16((Dir / std::filesystem::u8path(N)).string()), "about");
    }
    // The same name again is told apart in the tree, in the name's own encoding.
    D.Doc.AddDocumentAttachment(Utf8ToUtf16((Dir / std::filesystem::u8path(Names[0])).string()), "again");
    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);
    const auto Listed = Attachments(Pdf);
    EXPECT_EQ(Listed.size(), Names.size() + 1);
    for (const auto& N : Names) {
        ASSERT_TRUE(Listed.count(N)) << N;
        EXPECT_EQ(ShowAttachment(Pdf, N), "content of " + N);
    }
    EXPECT_TRUE(Listed.count("日本.txt (2)"));
    const auto List = RunTool({"pdfdetach", "-list", "-enc", "UTF-8", Pdf.string()});
    for (const auto& N : Names)
        EXPECT_NE(List.Out.find(": " + N + "\n"), std::string::npos) << N << "\n" << List.Out;
}

// A loaded file's name tree of /Kids takes new names into the leaf of their range, and every
// old name stays found.
TEST(Attachments, LoadedTreeOfKidsKeepsItsNames)
{
    VLX_REQUIRE_TOOL("qpdf");
    auto Spec = [](int N, const char* Name, int Stream) {
        return vlxtest::Obj(N, std::string("<< /Type /Filespec /F (") + Name + ") /EF << /F " + std::to_string(Stream) + " 0 R >> >>");
    };
    auto File = [](int N, const char* Text) {
        return vlxtest::Obj(N, "<< /Type /EmbeddedFile /Length " + std::to_string(std::strlen(Text)) + " >>\nstream\n" + Text +
                          "\nendstream");
    };
    const std::string Source = AppendSection(
        "%PDF-1.4\n",
        {vlxtest::Obj(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> >>"),
         vlxtest::Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         vlxtest::Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>"),
         vlxtest::Obj(4, "<< /Kids [5 0 R 6 0 R] >>"),
         vlxtest::Obj(5, "<< /Limits [(b.txt) (d.txt)] /Names [(b.txt) 7 0 R (d.txt) 8 0 R] >>"),
         vlxtest::Obj(6, "<< /Limits [(m.txt) (p.txt)] /Names [(m.txt) 9 0 R (p.txt) 10 0 R] >>"), Spec(7, "b.txt", 11),
         Spec(8, "d.txt", 12), Spec(9, "m.txt", 13), Spec(10, "p.txt", 14), File(11, "bee"), File(12, "dee"),
         File(13, "em"), File(14, "pee")},
        "/Root 1 0 R");
    FileDoc D("attach-kids.pdf");
    ASSERT_EQ(TryLoad(D.Doc, Source), "");
    D.Doc.BeginDoc();
    const auto Dir = TempFile("attach-kids");
    std::filesystem::create_directories(Dir);
    for (const char* N : {"a.txt", "c.txt", "n.txt", "z.txt", "d.txt"}) {
        WriteFile(Dir / N, std::string("new ") + N);
        D.Doc.AddDocumentAttachment(Utf8ToUtf16((Dir / N).string()), "new");
    }
    const auto Pdf = D.Finish();
    ExpectQpdfClean(Pdf);
    const auto Listed = Attachments(Pdf);
    const std::map<std::string, std::string> Expected = {
        {"a.txt", "new a.txt"}, {"b.txt", "bee"}, {"c.txt", "new c.txt"}, {"d.txt", "dee"}, {"d.txt (2)", "new d.txt"},
        {"m.txt", "em"},        {"n.txt", "new n.txt"}, {"p.txt", "pee"}, {"z.txt", "new z.txt"}};
    EXPECT_EQ(Listed.size(), Expected.size());
    for (const auto& [Name, Bytes] : Expected)
        EXPECT_EQ(ShowAttachment(Pdf, Name), Bytes) << Name;
    const std::string Root = Obj(Pdf, Ref(Obj(Pdf, Ref(Catalog(Pdf), "Names")), "EmbeddedFiles"));
    EXPECT_EQ(Root.find("/Names"), std::string::npos) << Root;
}
