#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

struct ParaDoc {
    TVellix Doc {nullptr};
    std::filesystem::path Pdf;
    explicit ParaDoc(const std::string& Name, int Resolution = 72)
    {
        Pdf = TempFile(Name);
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(cmNone);
        Doc.SetResolution(Resolution);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
    }
    TVLXPage& P() { return *Doc.CurrentPage(); }
    // The "Td" positions written on the current page, in points.
    std::vector<std::pair<float, float>> Positions()
    {
        std::vector<std::pair<float, float>> R;
        std::regex Td("([-0-9.]+) ([-0-9.]+) Td");
        for (const auto& L : P().PageContent->Items()) {
            std::smatch M;
            if (std::regex_match(L, M, Td))
                R.emplace_back(ParseNumber(M[1]), ParseNumber(M[2]));
        }
        return R;
    }
    std::vector<std::string> Shown()
    {
        std::vector<std::string> R;
        for (const auto& L : P().PageContent->Items())
            if (L.ends_with(") Tj"))
                R.push_back(L.substr(1, L.size() - 5));
        return R;
    }
};

std::string Message(const std::function<void()>& F)
{
    try {
        F();
    } catch (const Exception& E) {
        return E.what();
    }
    return "(none)";
}

}  // namespace

TEST(Paragraph, DefinitionsAndMessages)
{
    ParaDoc D("msgs.pdf");
    EXPECT_EQ(D.Doc.CreateParagraph(0, jtLeft, 50, 50, 100, 50), 1);
    EXPECT_EQ(D.Doc.CreateParagraph(10, jtCenter, 50, 50, 100, 50), 2);
    for (int Bad : {0, -1, 3})
        EXPECT_EQ(Message([&] { D.Doc.BeginParagraph(Bad); }), "Incorrect paragraph index.");
    D.Doc.BeginParagraph(1);
    TVLXPara* First = D.Doc.CurrentParagraph();
    D.Doc.BeginParagraph(2);
    // The retired object stays safe to call.
    EXPECT_EQ(Message([&] { First->PrintText("x"); }), "Current paragraph is nil");
    TVLXPara* Second = D.Doc.CurrentParagraph();
    D.Doc.EndParagraph();
    EXPECT_EQ(D.Doc.CurrentParagraph(), nullptr);
    EXPECT_EQ(Message([&] { Second->PrintText("x"); }), "Current paragraph is nil");
    EXPECT_EQ(Message([&] { Second->ShowUnicodeText(u"x"); }), "Current paragraph is nil");
}

TEST(Paragraph, LeftJustifiedCutsContinuesAndIndents)
{
    ParaDoc D("left.pdf");
    D.P().SetFont("Courier New", {}, 10, 0, false);  // 6 points a character
    const float H = static_cast<float>(D.P().TextHeight());
    D.Doc.BeginParagraph(D.Doc.CreateParagraph(12, jtLeft, 100, 100, 100, 50));
    TVLXPara& Para = *D.Doc.CurrentParagraph();
    // 395 points of room on a line: 65 characters; the first line has 12 less.
    Para.PrintText(std::string(70, 'a'));
    Para.PrintText("bb");
    auto Pos = D.Positions();
    auto Text = D.Shown();
    ASSERT_EQ(Pos.size(), 3u);
    EXPECT_EQ(Text[0].size(), 64u);  // the character that passes the margin is still on the line
    EXPECT_FLOAT_EQ(Pos[0].first, 112);
    EXPECT_NEAR(Pos[0].second, 842 - (100 + H), 0.01);
    EXPECT_FLOAT_EQ(Pos[1].first, 100);
    EXPECT_NEAR(Pos[1].second, 842 - (100 + 2 * H), 0.01);
    // The second call goes on right after the first, on the same line.
    EXPECT_NEAR(Pos[2].first, 100 + 6 * 6, 0.01);
    EXPECT_NEAR(Pos[2].second, Pos[1].second, 0.01);
    Para.PrintText("");  // nothing at all
    EXPECT_EQ(D.Positions().size(), 3u);
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Pdf);
}

TEST(Paragraph, CentredAndRightJustified)
{
    ParaDoc D("centre.pdf");
    D.P().SetFont("Courier New", {}, 10, 0, false);
    const float H = static_cast<float>(D.P().TextHeight());
    D.Doc.BeginParagraph(D.Doc.CreateParagraph(0, jtCenter, 100, 100, 100, 50));
    TVLXPara& Para = *D.Doc.CurrentParagraph();
    Para.PrintText("abcd");
    Para.PrintText("ef");
    Para.SetJustification(jtRight);
    Para.PrintText("gh");
    auto Pos = D.Positions();
    ASSERT_EQ(Pos.size(), 3u);
    // Centred between the left margin and the right edge, one line down first.
    EXPECT_NEAR(Pos[0].first, 595 / 2.0 + 50 - 12, 0.01);
    EXPECT_NEAR(Pos[0].second, 842 - (100 + 2 * H), 0.01);
    EXPECT_NEAR(Pos[1].second, 842 - (100 + 4 * H), 0.01);  // an empty line between the calls
    EXPECT_NEAR(Pos[2].first, 595 - 100 - 12, 0.01);
}

TEST(Paragraph, PageBreakKeepsFaceAndSize)
{
    for (int Resolution : {72, 144}) {
        ParaDoc D("break-" + std::to_string(Resolution) + ".pdf", Resolution);
        const float S = Resolution / 72.0f;
        D.P().SetFont("DejaVu Serif", {fsBold}, 11 * S, 0, false);
        const float Size = D.P().CurrentFont().Size;
        D.Doc.BeginParagraph(D.Doc.CreateParagraph(0, jtLeft, 50 * S, 50 * S, 700 * S, 50 * S));
        std::string Long;
        for (int I = 0; I < 200; ++I)
            Long += "word" + std::to_string(I) + " ";
        D.Doc.CurrentParagraph()->PrintText(Long);
        EXPECT_GE(D.Doc.PagesCount(), 2) << Resolution;
        EXPECT_EQ(D.P().CurrentFont().OldName, "DejaVu Serif");
        EXPECT_FLOAT_EQ(D.P().CurrentFont().Size, Size) << Resolution;
        // The first line of the new page stands at the top margin.
        ASSERT_FALSE(D.Positions().empty());
        const double Height = D.P().TextHeight() / S;  // in points
        EXPECT_NEAR(D.Positions()[0].second, 842 - 700 - Height, 0.05) << Resolution;
        // Lines one text height apart, whatever the resolution.
        ASSERT_GT(D.Positions().size(), 2u);
        EXPECT_NEAR(D.Positions()[0].second - D.Positions()[1].second, Height, 0.05) << Resolution;
        D.Doc.EndDoc();
        ExpectQpdfClean(D.Pdf);
        if (ToolAvailable("pdftotext")) {
            std::string T;
            for (char C : RunTool({"pdftotext", D.Pdf.string(), "-"}).Out)
                if (C != '\n' && C != ' ' && C != '\f')
                    T += C;
            std::string Expected;
            for (char C : Long)
                if (C != ' ')
                    Expected += C;
            EXPECT_NE(T.find(Expected), std::string::npos) << T;
        }
    }
}

TEST(Paragraph, NoRoomStillEnds)
{
    ParaDoc D("noroom.pdf");
    D.Doc.BeginParagraph(D.Doc.CreateParagraph(0, jtLeft, 400, 400, 100, 50));
    const auto Start = std::chrono::steady_clock::now();
    D.Doc.CurrentParagraph()->PrintText(std::string(400, 'x'));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
    // One character a line, about 40 lines a page.
    EXPECT_GT(D.Doc.PagesCount(), 5);
    EXPECT_LT(D.Doc.PagesCount(), 20);
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Pdf);
}

TEST(Paragraph, UnicodeTextFlowsAndExtracts)
{
    VLX_REQUIRE_TOOL("pdftotext");
    ParaDoc D("unicode-para.pdf");
    D.P().SetFont("DejaVu Sans", {}, 12, 0, false);
    D.Doc.BeginParagraph(D.Doc.CreateParagraph(0, jtRight, 60, 60, 80, 60));
    const std::u16string Greek = u"Γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο. ";
    const std::u16string Cyrillic = u"Быстрая бурая лиса прыгает через ленивую собаку. ";
    std::u16string All;
    for (int I = 0; I < 8; ++I)
        All += I % 2 ? Cyrillic : Greek;
    D.Doc.CurrentParagraph()->ShowUnicodeText(All);
    D.Doc.EndDoc();
    ExpectQpdfClean(D.Pdf);
    std::string Text;
    for (char C : PdfToText(D.Pdf))
        if (C != '\n' && C != ' ')
            Text += C;
    std::string Expected;
    for (char C : Utf16ToUtf8(All))
        if (C != ' ')
            Expected += C;
    EXPECT_NE(Text.find(Expected.substr(0, 200)), std::string::npos) << Text;
}

TEST(Paragraph, ZeroWidthCharactersStayLinear)
{
    ParaDoc D("zero-width.pdf");
    D.P().SetFont("DejaVu Sans", {}, 12, 0, false);
    D.Doc.BeginParagraph(D.Doc.CreateParagraph(0, jtLeft, 50, 50, 100, 50));
    const auto Start = std::chrono::steady_clock::now();
    D.Doc.CurrentParagraph()->ShowUnicodeText(u"a" + std::u16string(80000, u'\u0301'));
    D.Doc.CurrentParagraph()->PrintText(std::string(20000, '\x7F'));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
}
