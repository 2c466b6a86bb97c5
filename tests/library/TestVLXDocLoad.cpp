#include "VLXDoc.h"

#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <fstream>

#include "PdfCorpus.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;
namespace fs = std::filesystem;

namespace {

std::string Message(const std::function<void()>& F)
{
    try {
        F();
    } catch (const Exception& E) {
        return E.what();
    }
    return "";
}

// The rendering of every page, as grey pixels at a low resolution.
std::string Render(const fs::path& Pdf)
{
    const fs::path Prefix = TempFile(Pdf.stem().string() + "-r");
    const auto R = RunTool({"pdftoppm", "-r", "24", "-gray", Pdf.string(), Prefix.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    std::string All;
    for (int Page = 1;; ++Page) {
        bool Found = false;
        for (const char* Fmt : {"%s-%d.pgm", "%s-%02d.pgm", "%s-%03d.pgm"}) {
            char Name[4096];
            std::snprintf(Name, sizeof Name, Fmt, Prefix.string().c_str(), Page);
            if (fs::exists(Name)) {
                All += ReadFile(Name);
                Found = true;
                break;
            }
        }
        if (!Found)
            return All;
    }
}

// Loads In, optionally frames every page, and writes the document to Out; returns the page count.
int LoadAndSave(const fs::path& In, const fs::path& Out, bool Stamp)
{
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    Doc.SetFileName(Out.u16string());
    const int Pages = Doc.LoadFromFile(In.u16string());
    Doc.BeginDoc();
    for (int I = 0; Stamp && I < Pages; ++I) {
        Doc.SetCurrentPageNumber(I);
        Doc.CurrentPage()->Rectangle(20, 20, 60, 40);
        Doc.CurrentPage()->Fill();
    }
    Doc.EndDoc();
    return Pages;
}

}  // namespace

TEST(VLXDocLoad, FilesOfOtherProducersLoadAndSaveAgain)
{
    for (const char* Tool : {"pdftotext", "pdftoppm"})
        VLX_REQUIRE_TOOL(Tool);
    for (const char* Tool : kCorpusTools)
        VLX_REQUIRE_TOOL(Tool);
    const std::vector<fs::path> Inputs = LoaderCorpus();
    ASSERT_FALSE(HasFailure());
    for (const auto& In : Inputs) {
        SCOPED_TRACE(In.filename().string());
        const fs::path Same = TempFile(In.stem().string() + "-same.pdf");
        EXPECT_EQ(LoadAndSave(In, Same, false), NPages(In));
        ExpectQpdfClean(Same);
        EXPECT_EQ(NPages(Same), NPages(In));
        EXPECT_EQ(PdfToText(Same), PdfToText(In));
        EXPECT_EQ(Render(Same), Render(In));

        const fs::path Stamped = TempFile(In.stem().string() + "-stamped.pdf");
        LoadAndSave(In, Stamped, true);
        ExpectQpdfClean(Stamped);
        EXPECT_EQ(NPages(Stamped), NPages(In));
        EXPECT_EQ(PdfToText(Stamped), PdfToText(In));
        EXPECT_NE(Render(Stamped), Render(In));
    }
}

TEST(VLXDocLoad, NestedPageTreeIsFlattenedWithInheritedAttributes)
{
    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, NestedTreePdf()), "");
    ASSERT_EQ(Doc.PagesCount(), 3);
    const int Contents[] = {8, 9, 10};
    auto* NewRoot = dynamic_cast<TVLXDictionaryObject*>(Doc.IndirectObjects[static_cast<std::size_t>(Doc.FPagesIndex)].get());
    ASSERT_NE(NewRoot, nullptr);
    EXPECT_EQ(NewRoot->ID.ObjectNumber, 11);  // one above the file's highest number
    EXPECT_EQ(dynamic_cast<TVLXArrayObject*>(NewRoot->GetValue("Kids"))->Count(), 0);
    for (int I = 0; I < 3; ++I) {
        TVLXDictionaryObject* Page = Doc.PageArr[static_cast<std::size_t>(I)].PageObj;
        EXPECT_EQ(dynamic_cast<TVLXLink*>(Page->GetValue("Contents"))->Value.ObjectNumber, Contents[I]);
        EXPECT_EQ(dynamic_cast<TVLXLink*>(Page->GetValue("Parent"))->Value, NewRoot->ID);
        EXPECT_NE(Page->GetValue("Resources"), nullptr);
        EXPECT_NE(Page->GetValue("MediaBox"), nullptr);
        EXPECT_EQ(Page->GetValue("Rotate") != nullptr, I < 2);
    }
    EXPECT_TRUE(Doc.GetObjectByNumber({2, 0})->IsDeleted);
    EXPECT_TRUE(Doc.GetObjectByNumber({3, 0})->IsDeleted);
    auto* Catalog = dynamic_cast<TVLXDictionaryObject*>(Doc.IndirectObjects[static_cast<std::size_t>(Doc.FRootIndex)].get());
    EXPECT_EQ(dynamic_cast<TVLXLink*>(Catalog->GetValue("Pages"))->Value, NewRoot->ID);
    EXPECT_TRUE(Doc.FIsParented);
    EXPECT_EQ(Doc.FParentMB[3], 400);
    EXPECT_TRUE(Doc.IsHaveSimpleText());
}

TEST(VLXDocLoad, IncrementalUpdateTakesTheNewestObjectsAndTrailer)
{
    const std::string Base = MiniPdf({Obj(4, "<< /Title (Old) >>")}, "/Info 4 0 R");
    // The update replaces the page, adds a new information dictionary and a new catalog.
    const std::string Update = AppendSection(
        Base,
        {Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << >> >>"), Obj(5, "<< /Title (New) >>"),
         Obj(6, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>")},
        "/Root 6 0 R /Info 5 0 R /Prev " + LastXref(Base));
    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, Update), "");
    EXPECT_EQ(Doc.IndirectObjects[static_cast<std::size_t>(Doc.FRootIndex)]->ID.ObjectNumber, 6);
    EXPECT_EQ(Doc.IndirectObjects[static_cast<std::size_t>(Doc.FInfoIndex)]->ID.ObjectNumber, 5);
    auto* Page = Doc.PageArr.at(0).PageObj;
    EXPECT_EQ(dynamic_cast<TVLXNumericObject*>(dynamic_cast<TVLXArrayObject*>(Page->GetValue("MediaBox"))->GetIndexedItem(2))->Value, 200);
    int OlderCopies = 0;
    for (auto& O : Doc.IndirectObjects)
        if (O->ID.ObjectNumber == 3 && O.get() != Page) {
            EXPECT_TRUE(O->IsDeleted);
            ++OlderCopies;
        }
    EXPECT_EQ(OlderCopies, 1);

    TMemoryStream Out;
    Doc.SetAutoLaunch(false);
    Doc.SetOutputStream(&Out);
    Doc.SetTitle("Stamped");
    Doc.BeginDoc();
    Doc.EndDoc();
    ExpectQpdfCleanBytes(Out.DataString(), "incremental.pdf");
    EXPECT_NE(Out.DataString().find("/Title (Stamped)"), std::string::npos);
}

TEST(VLXDocLoad, EncryptedFilesAreRecognisedAndNotLoaded)
{
    VLX_REQUIRE_TOOL("qpdf");
    const fs::path Plain = TempFile("enc-plain.pdf");
    WriteFile(Plain, MiniPdf({}));
    for (const char* Bits : {"40", "128", "256"}) {
        SCOPED_TRACE(Bits);
        const fs::path Enc = TempFile(std::string("enc-") + Bits + ".pdf");
        ASSERT_EQ(RunTool({"qpdf", "--allow-weak-crypto", "--encrypt", "u", "o", Bits, "--", Plain.string(), Enc.string()}).ExitCode, 0);
        TVellix Doc(nullptr);
        EXPECT_EQ(Doc.LoadFromFile(Enc.u16string()), 0);
        EXPECT_TRUE(Doc.IsEncrypted());
        EXPECT_TRUE(Doc.IndirectObjects.empty());
        EXPECT_NE(Message([&] { Doc.BeginDoc(); }).find("encrypted"), std::string::npos);
        EXPECT_NE(Message([&] { Doc.EndDoc(); }).find("encrypted"), std::string::npos);
    }
    // With a cross-reference stream the file is not read far enough to see its /Encrypt.
    const fs::path Stream = TempFile("enc-xref-stream.pdf");
    ASSERT_EQ(RunTool({"qpdf", "--object-streams=generate", "--encrypt", "u", "o", "256", "--", Plain.string(),
                       Stream.string()})
                  .ExitCode,
              0);
    TVellix Doc(nullptr);
    EXPECT_EQ(Message([&] { Doc.LoadFromFile(Stream.u16string()); }), "The file is damaged.");
    EXPECT_FALSE(Doc.IsEncrypted());
}

TEST(VLXDocLoad, ObjectStreamsAreDamaged)
{
    VLX_REQUIRE_TOOL("qpdf");
    const fs::path Plain = TempFile("os-plain.pdf"), Os = TempFile("os.pdf");
    WriteFile(Plain, MiniPdf({Obj(4, "<< /A 1 >>")}));
    ASSERT_EQ(RunTool({"qpdf", "--object-streams=generate", Plain.string(), Os.string()}).ExitCode, 0);
    TVellix Doc(nullptr);
    EXPECT_EQ(TryLoad(Doc, ReadFile(Os)), "The file is damaged.");
}

TEST(VLXDocLoad, LifeCycleMessages)
{
    const std::string Good = MiniPdf({});
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        TMemoryStream Out;
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        EXPECT_EQ(TryLoad(Doc, Good), "Please load the document before using BeginDoc.");
    }
    {
        TVellix Doc(nullptr);
        ASSERT_EQ(TryLoad(Doc, Good), "");
        EXPECT_EQ(TryLoad(Doc, Good), "A document has already been loaded into this component.");
    }
    {
        // A failed load leaves the component as it was, so a later load works.
        TVellix Doc(nullptr);
        std::string Broken = Good;
        Broken.replace(Broken.find("/Count 1"), 8, "/Count 7");
        EXPECT_EQ(TryLoad(Doc, Broken), "The file is damaged.");
        EXPECT_TRUE(Doc.IndirectObjects.empty());
        EXPECT_FALSE(Doc.FIsLoaded);
        EXPECT_EQ(Doc.FMaxObjNum, 0);
        EXPECT_EQ(Doc.GetObjectByNumber({1, 0}), nullptr);
        EXPECT_EQ(TryLoad(Doc, Good), "");
        EXPECT_EQ(Doc.PagesCount(), 1);
    }
    {
        // Not a PDF file at all: the header has no version number.
        TVellix Doc(nullptr);
        TStringStream In("hello");
        EXPECT_THROW(Doc.LoadFromStream(In), EConvertError);
        EXPECT_FALSE(Doc.FIsLoaded);
    }
    {
        TVellix Doc(nullptr);
        std::string V17 = Good;
        V17.replace(0, 8, "%PDF-1.7");
        ASSERT_EQ(TryLoad(Doc, V17), "");
        EXPECT_EQ(Doc.Version(), pdf17);
        TMemoryStream Out;
        Doc.SetAutoLaunch(false);
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        Doc.EndDoc();
        EXPECT_EQ(Out.DataString().substr(0, 8), "%PDF-1.5");
    }
}

TEST(VLXDocLoad, HostileFilesFailOrLoadInBoundedTime)
{
    const std::string Good = MiniPdf({});
    const std::string X = LastXref(Good);
    const auto Replace = [&](const std::string& From, const std::string& To) {
        std::string S = Good;
        const std::size_t P = S.rfind(From);
        EXPECT_NE(P, std::string::npos) << From;
        return S.replace(P, From.size(), To);
    };
    std::string TwoStep = AppendSection(Good, {Obj(4, "<< >>")}, "/Root 1 0 R /Prev " + X);
    TwoStep = AppendSection(TwoStep, {Obj(5, "<< >>")}, "/Root 1 0 R /Prev " + LastXref(TwoStep));
    {
        // Make the oldest section point back at the newest.
        const std::size_t P = TwoStep.find(">>\nstartxref");
        TwoStep.insert(P, "/Prev " + LastXref(TwoStep) + " ");
    }
    std::string Rows19;
    // Files whose page tree root and page are given; offsets are computed for them.
    // Objects that a drawn page would change, shared with what must not change.
    const auto OnePage = [](const std::string& Page, std::vector<std::string> Objects) {
        Objects.insert(Objects.begin(), {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                                         Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                                         Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + Page + " >>")});
        return AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R");
    };
    const std::string SharedProgram = OnePage(
        "/Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >>",
        {Obj(4, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor 6 0 R >>"),
         ContentStream(5, "BT /F1 12 Tf 10 10 Td (a) Tj ET"),
         Obj(6, "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontFile2 5 0 R >>")});
    const std::string Ring = OnePage("/Contents 6 0 R /Resources 4 0 R /MediaBox 7 0 R",
                                     {Obj(4, "<< /Font << >> /XObject 5 0 R /Self 4 0 R /Box 7 0 R >>"),
                                      Obj(5, "<< /Loop 5 0 R /Up 4 0 R >>"), ContentStream(6, "q 1 0 0 -1 0 792 cm"),
                                      Obj(7, "[0 0 612 792 4 0 R]")});
    const auto Tree = [](const std::string& Pages, const std::string& Page, const std::string& PageHeader = "3 0 obj") {
        return AppendSection("%PDF-1.4\n",
                             {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages " + Pages + " >>"),
                              PageHeader + "\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> " + Page +
                                  " >>\nendobj\n"},
                             "/Root 1 0 R");
    };
    {
        // Offsets stay right when only the table shrinks: the objects come before it.
        std::string S = Good;
        const std::size_t T = S.find("xref\n");
        std::string Table = S.substr(T, S.find("trailer") - T);
        for (std::size_t P; (P = Table.find(" n\r\n")) != std::string::npos;)
            Table.replace(P, 4, " n\n");
        Rows19 = S.substr(0, T) + Table + S.substr(S.find("trailer"));
    }
    // Each object's string holds the next object, so reading every row would be quadratic.
    std::string Nested;
    {
        std::vector<std::string> Objects = {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                                            Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                                            Obj(3, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>")};
        const int N = 20000;
        std::string Body = "(x)";
        for (int K = N; K >= 1; --K)
            Body = "(" + std::to_string(K + 3) + " 0 obj\n" + Body + "\nendobj\n)";
        Objects.push_back(Obj(4, Body));
        Nested = AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R");
        // List every inner object too, at its place inside object 4.
        const std::size_t X = Nested.find("xref\n");
        std::string Rows = "xref\n0 1\n0000000000 65535 f\r\n";
        for (std::size_t P = 0; (P = Nested.find(" 0 obj\n", P)) < X; ++P) {
            std::size_t B = P;
            while (B > 0 && Nested[B - 1] >= '0' && Nested[B - 1] <= '9')
                --B;
            char Row[64];
            std::snprintf(Row, sizeof Row, "%s 1\n%010zu 00000 n\r\n", Nested.substr(B, P - B).c_str(), B);
            Rows += Row;
        }
        Nested = Nested.substr(0, X) + Rows + "trailer\n<< /Size " + std::to_string(N + 5) + " /Root 1 0 R >>\nstartxref\n" +
                 std::to_string(X) + "\n%%EOF\n";
    }
    struct Case {
        const char* Name;
        std::string Bytes;
        bool Loads;
    };
    const Case Cases[] = {
        {"self /Prev", Replace("/Root 1 0 R", "/Root 1 0 R /Prev " + X), false},
        {"two-step /Prev cycle", TwoStep, false},
        {"/Prev beyond the end", Replace("/Root 1 0 R", "/Root 1 0 R /Prev 99999999"), false},
        {"kids cycle", Tree("/Kids [3 0 R 2 0 R 3 0 R] /Count 1", ""), true},
        {"kid that is not a reference", Tree("/Kids [3 0 R 7 (x) /N] /Count 1", ""), true},
        {"kid naming nothing", Tree("/Kids [3 0 R 8 0 R] /Count 1", ""), false},
        {"/Count of 10^9", Tree("/Kids [3 0 R] /Count 1000000000", ""), false},
        {"/Count of -1", Tree("/Kids [3 0 R] /Count -1", ""), true},
        {"missing %%EOF", Replace("%%EOF", "%%EOX"), false},
        {"19-byte rows", Rows19, true},
        {"0 0 R in a page", Tree("/Kids [3 0 R] /Count 1", "/Contents 0 0 R /Annots 0 0 R"), true},
        {"startxref not at xref", Replace("startxref\n" + X, "startxref\n" + std::to_string(std::stoi(X) - 3)), false},
        {"startxref past the end", Replace("startxref\n" + X, "startxref\n123456789"), false},
        {"no digits before %%EOF", Replace("startxref\n" + X, "startxref\nxx"), false},
        {"row with offset 0", Replace("00000 n\r\ntrailer", "00000 n\r\n0000000000 00000 n\r\ntrailer"), false},
        {"row past the end", Replace("00000 n\r\ntrailer", "00000 n\r\n0099999999 00000 n\r\ntrailer"), false},
        {"row of another type", Replace("00000 n\r\ntrailer", "00000 x\r\ntrailer"), false},
        {"huge row count", Replace("xref\n0 1", "xref\n0 400000000"), false},
        {"generation above 9", Tree("/Kids [3 0 R] /Count 1", "", "3 10 obj"), false},
        {"no /Root", Replace("/Root 1 0 R", ""), false},
        {"page without /Type", Replace("/Type /Page ", "/Tpye /Page "), false},
        {"catalog as a kid", Tree("/Kids [3 0 R 1 0 R] /Count 1", ""), true},
        {"content stream that is also a font program", SharedProgram, true},
        {"resources in a ring with themselves and their XObjects", Ring, true},
        {"empty input", "", false},
        {"objects nested in each other's strings", Nested, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto T0 = std::chrono::steady_clock::now();
        TVellix Doc(nullptr);
        const std::string E = TryLoad(Doc, C.Bytes);
        EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(5));
        if (!C.Loads) {
            EXPECT_NE(E, "");
            continue;
        }
        ASSERT_EQ(E, "");
        EXPECT_EQ(Doc.PagesCount(), 1);
        TMemoryStream Out;
        Doc.SetAutoLaunch(false);
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        Doc.CurrentPage()->Rectangle(10, 10, 20, 20);
        Doc.CurrentPage()->Fill();
        Doc.EndDoc();
        ExpectQpdfCleanBytes(Out.DataString(), "hostile.pdf");
    }
}

TEST(VLXDocLoad, PrefixesAndMutationsLoadOrFailCleanly)
{
    const std::string Good =
        MiniPdf({Obj(4, "<< /Title (T\\)x) /N [1 2.5 /X <41>] >>"), ContentStream(5, Deflate("BT (Hi) Tj ET"), " /Filter /FlateDecode")},
                "/Info 4 0 R");
    const auto Try = [](const std::string& Bytes) {
        TVellix Doc(nullptr);
        TStringStream In(Bytes);
        try {
            if (Doc.LoadFromStream(In) > 0)
                Doc.IsHaveSimpleText();
        } catch (const Exception&) {
        }
    };
    for (std::size_t N = 0; N <= Good.size(); ++N)
        Try(Good.substr(0, N));
    for (std::size_t P = 0; P < Good.size(); ++P)
        for (char B : {'\0', ' ', '9', '(', '<', '[', '/', '\xff'}) {
            std::string S = Good;
            S[P] = B;
            Try(S);
        }
}

TEST(VLXDocLoad, SimpleTextCheck)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Objects;
        std::string Contents;
        bool HasText;
    };
    const std::string Text = "BT\n/F1 12 Tf\n10 10 Td\n(Hi) Tj\nET\n";
    const Case Cases[] = {
        {"flate", {ContentStream(4, Deflate(Text), " /Filter /FlateDecode")}, "4 0 R", true},
        {"filter array", {ContentStream(4, Deflate(Text), " /Filter [/FlateDecode]")}, "4 0 R", true},
        {"no filter", {ContentStream(4, Text)}, "4 0 R", true},
        {"empty literal", {ContentStream(4, "BT\n(  ) Tj\nET")}, "4 0 R", false},
        {"empty hexadecimal", {ContentStream(4, "<> Tj")}, "4 0 R", true},
        {"paths only", {ContentStream(4, "0 0 10 10 re f")}, "4 0 R", false},
        {"second stream of an array", {ContentStream(4, "q Q"), ContentStream(5, Text)}, "[4 0 R 5 0 R]", true},
        {"array by reference", {ContentStream(4, "q Q"), ContentStream(5, Text), Obj(6, "[4 0 R 5 0 R]")}, "6 0 R", true},
        {"unknown filter", {ContentStream(4, Text, " /Filter /NoSuchDecode")}, "4 0 R", false},
        {"no contents", {}, "", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Pdf = MiniPdf(C.Objects);
        if (!C.Contents.empty()) {
            Pdf = AppendSection(Pdf,
                                {Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents " +
                                            C.Contents + " >>")},
                                "/Root 1 0 R /Prev " + LastXref(Pdf));
        }
        TVellix Doc(nullptr);
        ASSERT_EQ(TryLoad(Doc, Pdf), "");
        EXPECT_EQ(Doc.IsHaveSimpleText(), C.HasText);
    }
}

TEST(VLXDocLoad, SimpleTextCheckDecodesASharedStreamOnce)
{
    // 300 pages share one content stream of 6 MB without text; only the last page shows text.
    std::string Paths;
    for (int I = 0; I < 1 << 20; ++I)
        Paths += "0 0 m\n";
    const int Pages = 300;
    std::vector<std::string> Objects = {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), ContentStream(3, Deflate(Paths), " /Filter /FlateDecode"),
                                        ContentStream(4, "BT (Hi) Tj ET")};
    std::string Kids;
    for (int I = 0; I < Pages; ++I) {
        Kids += std::to_string(5 + I) + " 0 R ";
        Objects.push_back(Obj(5 + I, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents ") +
                                         (I + 1 < Pages ? "3 0 R" : "4 0 R") + " >>"));
    }
    Objects.push_back(Obj(2, "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages) + " >>"));
    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R")), "");
    [[maybe_unused]] const auto Start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Doc.IsHaveSimpleText());
#if !defined(__SANITIZE_ADDRESS__)
    // Decoding the stream again for every page took half a minute; the sanitizer build is too
    // slow to time.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
#endif
}

TEST(VLXDocLoad, SavedFuzzFindingsStayFixed)
{
    const fs::path Dir = fs::path(VLX_SOURCE_DIR) / "fuzz" / "corpus" / "parser";
    if (!fs::exists(Dir))
        GTEST_SKIP() << "no saved findings";
    for (const auto& Entry : fs::directory_iterator(Dir)) {
        SCOPED_TRACE(Entry.path().filename().string());
        TVellix Doc(nullptr);
        Doc.LoadLimits = TVellix::TLoadLimits::Fuzz();
        TStringStream In(ReadFile(Entry.path()));
        try {
            if (Doc.LoadFromStream(In) > 0 && !Doc.IsEncrypted()) {
                Doc.IsHaveSimpleText();
                TMemoryStream Out;
                Doc.SetAutoLaunch(false);
                Doc.SetOutputStream(&Out);
                Doc.BeginDoc();
                Doc.EndDoc();
            }
        } catch (const Exception&) {
        }
    }
}
