#include "VLXDoc.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

std::string TwoFontPage()
{
    TVellix Doc(nullptr);
    TMemoryStream M;
    Doc.SetAutoLaunch(false);
    Doc.SetOutputStream(&M);
    Doc.BeginDoc();
    Doc.CurrentPage()->SetFont("Arial", {}, 12, 0, false);
    Doc.CurrentPage()->PrintText(50, 50, 0, "Earlier line one");
    Doc.CurrentPage()->SetFont("Times New Roman", {}, 12, 0, false);
    Doc.CurrentPage()->PrintText(50, 80, 0, "Earlier line two");
    Doc.AddPage();
    Doc.EndDoc();
    return M.DataString();
}

}  // namespace

// Text written on a loaded page keeps the earlier text, and a new font gets a resource name
// the page does not use yet.
TEST(LoadedPages, TextOnLoadedPagesAndFreshFontNames)
{
    VLX_REQUIRE_TOOL("pdftotext");
    const auto Pdf = TempFile("loaded-text.pdf");
    TStringStream In(TwoFontPage());
    TVellix Doc(nullptr);
    Doc.SetAutoLaunch(false);
    ASSERT_EQ(Doc.LoadFromStream(In), 2);
    EXPECT_TRUE(Doc.IsHaveSimpleText());
    Doc.SetFileName(Pdf.u16string());
    Doc.BeginDoc();
    EXPECT_EQ(Doc.FontNames, (std::vector<std::string> {"F0", "F1"}));
    TVLXPage& P = *Doc.CurrentPage();
    P.SetFont("DejaVu Sans", {}, 14, 0, false);
    P.PrintText(50, 120, 0, "Added on the loaded page");
    EXPECT_EQ(P.PageContent->Items()[P.PageContent->Items().size() - 5], "/F2 14 Tf");
    Doc.SetCurrentPageNumber(1);
    Doc.CurrentPage()->SetFont("DejaVu Sans", {}, 14, 0, false);
    Doc.CurrentPage()->UnicodeTextOutStr(50, 50, 0, u"Второй лист");
    Doc.EndDoc();
    ExpectQpdfClean(Pdf);
    const std::string Text = PdfToText(Pdf);
    for (const char* Line : {"Earlier line one", "Earlier line two", "Added on the loaded page", "Второй лист"})
        EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
}
