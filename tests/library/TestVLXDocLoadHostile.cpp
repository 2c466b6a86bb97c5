// Loader faults found in review: numbering, object streams, inherited attributes, cost of large
// inputs and BeginDoc on loaded documents.
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "PdfFixtures.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// Every object made after the load must be numbered above Floor.
void ExpectNewObjectsAbove(TVellix& Doc, std::size_t LoadedCount, int Floor)
{
    for (std::size_t I = LoadedCount; I < Doc.IndirectObjects.size(); ++I)
        EXPECT_GT(Doc.IndirectObjects[I]->ID.ObjectNumber, Floor);
}

}  // namespace

TEST(VLXDocLoadHostile, NewObjectsNeverTakeANumberTheFileUses)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Extra;
        std::string Trailer;
        int Floor;  // the highest number the file uses, or -1 when the load must fail
    };
    const Case Cases[] = {
        {"reference to a missing object", {Obj(4, "<< /Next 50 0 R >>")}, "", 50},
        {"free objects below /Size", {}, "/Size 80", 79},
        {"reference in the trailer", {}, "/Info 40 0 R", 40},
        {"object stream", {"4 0 obj\n<< /Type /ObjStm /N 0 /First 0 /Length 0 >>\nstream\n\nendstream\nendobj\n"}, "", -1},
        {"hybrid file", {}, "/XRefStm 9", -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TVellix Doc(nullptr);
        const std::string Result = TryLoad(Doc, MiniPdf(C.Extra, C.Trailer));
        if (C.Floor < 0) {
            EXPECT_EQ(Result, "The file is damaged.");
            continue;
        }
        ASSERT_EQ(Result, "");
        EXPECT_GE(Doc.FMaxObjNum, C.Floor);
        // The page tree root the load made, and what BeginDoc adds (identifier, information).
        Doc.SetAutoLaunch(false);
        TMemoryStream Out;
        Doc.SetOutputStream(&Out);
        Doc.BeginDoc();
        ExpectNewObjectsAbove(Doc, 3 + C.Extra.size(), C.Floor);
        EXPECT_EQ(Doc.GetObjectByNumber({C.Floor, 0}), nullptr);
        Doc.EndDoc();
    }
}

TEST(VLXDocLoadHostile, ObjectNumbersNearTheTopAreRefused)
{
    const std::string Near = std::to_string(TVellix::MaxLoadedObjectNumber);
    const std::string Below = std::to_string(TVellix::MaxLoadedObjectNumber - 1);
    struct Case {
        std::string Name, Pdf, Expected;
    };
    std::string Header = MiniPdf({});
    Header.replace(Header.find("3 0 obj"), 7, Near + " 0 obj");
    const Case Cases[] = {
        {"reference", MiniPdf({Obj(4, "<< /A " + Near + " 0 R >>")}), "The file is damaged."},
        {"object header", Header, "The file is damaged."},
        {"/Size", MiniPdf({}, "/Size " + std::to_string(std::int64_t(TVellix::MaxLoadedObjectNumber) + 1)), "The file is damaged."},
        {"highest allowed reference", MiniPdf({Obj(4, "<< /A " + Below + " 0 R >>")}), ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TVellix Doc(nullptr);
        EXPECT_EQ(TryLoad(Doc, C.Pdf), C.Expected);
    }

    // Numbering past the largest number is refused, not wrapped.
    TVellix Doc(nullptr);
    Doc.FMaxObjNum = std::numeric_limits<std::int32_t>::max() - 1;
    EXPECT_NO_THROW(Doc.CreateIndirectDictionary());
    EXPECT_EQ(Doc.FMaxObjNum, std::numeric_limits<std::int32_t>::max());
    try {
        Doc.CreateIndirectDictionary();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Too many objects in the document.");
    }
    EXPECT_EQ(Doc.FMaxObjNum, std::numeric_limits<std::int32_t>::max());
}

TEST(VLXDocLoadHostile, InheritedContainersAreSharedNotCopiedPerPage)
{
    // A page tree root with a large direct /Resources and /MediaBox, and many pages below an
    // inner node that has a /CropBox of its own.
    const int Pages = 300;
    std::string Big = "[";
    for (int I = 0; I < 5000; ++I)
        Big += "/N" + std::to_string(I) + " ";
    Big += "]";
    std::string Kids;
    std::vector<std::string> Objects = {
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(Pages) +
                   " /Resources << /ProcSet [/PDF] /Big " + Big + " >> /MediaBox [0 0 300 400] /Rotate 90 >>"),
    };
    for (int I = 0; I < Pages; ++I)
        Kids += std::to_string(4 + I) + " 0 R ";
    Objects.push_back(Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [" + Kids + "] /Count " + std::to_string(Pages) +
                                 " /CropBox [0 0 200 300] >>"));
    for (int I = 0; I < Pages; ++I)
        Objects.push_back(Obj(4 + I, "<< /Type /Page /Parent 3 0 R >>"));
    const std::string Pdf = AppendSection("%PDF-1.4\n", Objects, "/Root 1 0 R");

    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, Pdf), "");
    ASSERT_EQ(Doc.PagesCount(), Pages);
    // The file's objects, the new page tree root and one copy per inherited container.
    EXPECT_EQ(Doc.IndirectObjects.size(), Objects.size() + 1 + 3);
    TVLXObjectNumber Shared[3];
    const char* Keys[] = {"Resources", "MediaBox", "CropBox"};
    for (int I = 0; I < Pages; ++I) {
        TVLXDictionaryObject* Page = Doc.PageArr[static_cast<std::size_t>(I)].PageObj;
        for (int K = 0; K < 3; ++K) {
            auto* Link = dynamic_cast<TVLXLink*>(Page->GetValue(Keys[K]));
            ASSERT_NE(Link, nullptr) << Keys[K];
            if (I == 0)
                Shared[K] = Link->Value;
            EXPECT_EQ(Link->Value, Shared[K]) << Keys[K];
        }
        auto* Rotate = dynamic_cast<TVLXNumericObject*>(Page->GetValue("Rotate"));
        ASSERT_NE(Rotate, nullptr);
        EXPECT_EQ(Rotate->Value, 90);
    }
    auto* Res = dynamic_cast<TVLXDictionaryObject*>(Doc.GetObjectByNumber(Shared[0]));
    ASSERT_NE(Res, nullptr);
    auto* BigCopy = dynamic_cast<TVLXArrayObject*>(Res->GetValue("Big"));
    ASSERT_NE(BigCopy, nullptr);
    EXPECT_EQ(BigCopy->Count(), 5000);
    auto* Crop = dynamic_cast<TVLXArrayObject*>(Doc.GetObjectByNumber(Shared[2]));
    ASSERT_NE(Crop, nullptr);
    EXPECT_EQ(dynamic_cast<TVLXNumericObject*>(Crop->GetIndexedItem(3))->Value, 300);

    Doc.SetAutoLaunch(false);
    TMemoryStream Out;
    Doc.SetOutputStream(&Out);
    Doc.BeginDoc();
    Doc.EndDoc();
    EXPECT_LT(Out.DataString().size(), Pdf.size() + 60'000);
    if (ToolAvailable("qpdf"))
        ExpectQpdfCleanBytes(Out.DataString(), "inherited-shared.pdf");
}

TEST(VLXDocLoadHostile, LargeDictionariesLoadAndCopyInLinearTime)
{
    // Keys differing in case are distinct; a key met again keeps its first place and takes the
    // last value.
    {
        TVellix Doc(nullptr);
        ASSERT_EQ(TryLoad(Doc, MiniPdf({Obj(4, "<< /Key 1 /Other 2 /KEY 3 /Key 4 >>")})), "");
        auto* D = dynamic_cast<TVLXDictionaryObject*>(Doc.GetObjectByNumber({4, 0}));
        ASSERT_NE(D, nullptr);
        ASSERT_EQ(D->Count(), 3);
        EXPECT_EQ(D->GetIndexedKey(0), "Key");
        EXPECT_EQ(dynamic_cast<TVLXNumericObject*>(D->GetIndexedItem(0))->Value, 4);
        EXPECT_EQ(D->GetIndexedKey(1), "Other");
        EXPECT_EQ(D->GetIndexedKey(2), "KEY");
    }
    // A page whose resources hold 200,000 keys, loaded and then copied into another document.
    const int Keys = 200'000;
    std::string Body = "<< ";
    for (int I = 0; I < Keys; ++I)
        Body += "/K" + std::to_string(I) + " " + std::to_string(I) + " ";
    Body += "/K0 -1 >>";
    const std::string Pdf = AppendSection(
        "%PDF-1.4\n",
        {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Extra 4 0 R >> >>"), Obj(4, Body)},
        "/Root 1 0 R");
    [[maybe_unused]] const auto Start = std::chrono::steady_clock::now();
    TVellix Source(nullptr);
    ASSERT_EQ(TryLoad(Source, Pdf), "");
    auto* Big = dynamic_cast<TVLXDictionaryObject*>(Source.GetObjectByNumber({4, 0}));
    ASSERT_NE(Big, nullptr);
    ASSERT_EQ(Big->Count(), Keys);
    EXPECT_EQ(dynamic_cast<TVLXNumericObject*>(Big->GetIndexedItem(0))->Value, -1);

    TVellix Dest(nullptr);
    Dest.SetAutoLaunch(false);
    TMemoryStream Out;
    Dest.SetOutputStream(&Out);
    Dest.BeginDoc();
    Dest.CopyPageFromDocument(Source, 0, 1);
    TVLXDictionaryObject* Copied = nullptr;
    for (auto& O : Dest.IndirectObjects)
        if (auto* D = dynamic_cast<TVLXDictionaryObject*>(O.get()); D && D->Count() == Keys)
            Copied = D;
    ASSERT_NE(Copied, nullptr);
    EXPECT_EQ(Copied->GetIndexedKey(Keys - 1), "K" + std::to_string(Keys - 1));
    EXPECT_EQ(dynamic_cast<TVLXNumericObject*>(Copied->GetIndexedItem(0))->Value, -1);
#if !defined(__SANITIZE_ADDRESS__)
    // A search per key took minutes here; the sanitizer build is too slow to time.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
#endif
}

TEST(VLXDocLoadHostile, FailedBeginDocOfALoadedDocumentIsUndone)
{
    // A page tree without pages is refused by the load itself.
    {
        std::string Empty = AppendSection("%PDF-1.4\n",
                                          {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")},
                                          "/Root 1 0 R");
        TVellix Doc(nullptr);
        EXPECT_EQ(TryLoad(Doc, Empty), "The file is damaged.");
        EXPECT_FALSE(Doc.FIsLoaded);
    }
    // Page 0 does not open (no resources): BeginDoc fails and leaves nothing started, so EndDoc
    // cannot write the file without the encryption that was asked for.
    std::string NoResources = MiniPdf({});
    NoResources.replace(NoResources.find(" /Resources << >>"), 17, std::string(17, ' '));
    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, NoResources), "");
    Doc.SetAutoLaunch(false);
    Doc.SetActivateProtection(true);
    TMemoryStream Out;
    Doc.SetOutputStream(&Out);
    const std::size_t Objects = Doc.IndirectObjects.size();
    const int MaxNumber = Doc.FMaxObjNum;
    EXPECT_THROW(Doc.BeginDoc(), Exception);
    EXPECT_FALSE(Doc.FDocStarted);
    EXPECT_EQ(Doc.IndirectObjects.size(), Objects);
    EXPECT_EQ(Doc.FMaxObjNum, MaxNumber);
    EXPECT_EQ(Doc.GetObjectByNumber({MaxNumber + 1, 0}), nullptr);
    EXPECT_EQ(Doc.CurrentPage(), nullptr);
    EXPECT_THROW(Doc.EndDoc(), Exception);
    EXPECT_EQ(Out.Size(), 0);
    // Settings can still be changed, and a second attempt fails the same way.
    EXPECT_NO_THROW(Doc.SetCompression(cmNone));
    EXPECT_THROW(Doc.BeginDoc(), Exception);
    EXPECT_EQ(Doc.IndirectObjects.size(), Objects);
}

TEST(VLXDocLoadHostile, CatalogReachedInThePageTreeIsDamaged)
{
    struct Case {
        const char* Name;
        std::string Catalog, Pages;
    };
    const Case Cases[] = {
        {"catalog is the page tree root", "<< /Type /Pages /Pages 1 0 R /Kids [3 0 R] /Count 1 >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {"catalog is an inner node", "<< /Type /Pages /Pages 2 0 R /Kids [3 0 R] /Count 1 >>", "<< /Type /Pages /Kids [1 0 R] /Count 1 >>"},
        {"catalog is a page", "<< /Type /Page /Pages 2 0 R /Resources << >> >>", "<< /Type /Pages /Kids [1 0 R 3 0 R] /Count 2 >>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Pdf = AppendSection(
            "%PDF-1.4\n",
            {Obj(1, C.Catalog), Obj(2, C.Pages), Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>")},
            "/Root 1 0 R");
        TVellix Doc(nullptr);
        EXPECT_EQ(TryLoad(Doc, Pdf), "The file is damaged.");
        EXPECT_FALSE(Doc.FIsLoaded);
    }
    // A catalog among the kids with its own type is passed over, as any other kid that is no page.
    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, AppendSection("%PDF-1.4\n",
                                         {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [1 0 R 3 0 R] /Count 1 >>"),
                                          Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>")},
                                         "/Root 1 0 R")),
              "");
    EXPECT_EQ(Doc.PagesCount(), 1);
    EXPECT_FALSE(Doc.IndirectObjects[static_cast<std::size_t>(Doc.FRootIndex)]->IsDeleted);
    Doc.SetAutoLaunch(false);
    TMemoryStream Out;
    Doc.SetOutputStream(&Out);
    Doc.BeginDoc();
    Doc.EndDoc();
    if (ToolAvailable("qpdf"))
        ExpectQpdfCleanBytes(Out.DataString(), "catalog-kid.pdf");
}
