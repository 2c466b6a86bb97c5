// Loader faults found in review: numbering, object streams, inherited attributes, cost of large
// inputs and BeginDoc on loaded documents.
#include "VLXDoc.h"

#include <gtest/gtest.h>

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
