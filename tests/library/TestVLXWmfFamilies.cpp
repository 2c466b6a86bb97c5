// The three record families played together: state that one family writes and another relies
// on after a clip, a restore or a text record has thrown the page's graphics state back.
#include "VLXWmf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "EmfFixtures.h"
#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using vlxtest::EmfRec;
using vlxtest::EmfFile;
using vlxtest::EmfRecord;
using vlxtest::TempFile;

namespace {

using Records = std::vector<std::vector<std::uint8_t>>;

std::vector<std::string> Play(const Records& Rs, std::uint16_t Handles = 4)
{
    vlxtest::StartedDoc D;
    TMetafile M;
    M.SetData(EmfFile(Rs, Handles));
    TStringList& Lines = *D.Page().PageContent;
    const int Before = Lines.Count();
    D.Page().ShowMetafile(M, 0, 0, 1, 1);
    std::vector<std::string> Out;
    for (int I = Before; I < Lines.Count(); ++I)
        Out.push_back(Lines[I]);
    return Out;
}

// EMR_EXTTEXTOUTW of one character at (X, Y) with options and text rectangle.
std::vector<std::uint8_t> TextW(std::int32_t X, std::int32_t Y, std::uint32_t Options, TRect Rcl)
{
    EmfRec R(EMR_EXTTEXTOUTW);
    const std::initializer_list<std::int64_t> Fields = {0, 0, -1, -1, GM_COMPATIBLE, 0, 0, X, Y, 1, 76, Options,
                                                        Rcl.Left, Rcl.Top, Rcl.Right, Rcl.Bottom, 0};
    for (std::int64_t V : Fields)
        R.U32(static_cast<std::uint32_t>(V));
    return R.Wide(u"A").Done();
}

// EMR_EXTSELECTCLIPRGN with one rectangle.
std::vector<std::uint8_t> ClipRegion(TRect Rc)
{
    return EmfRecord(EMR_EXTSELECTCLIPRGN, {48, 5 /* RGN_COPY */, 32, 1, 1, 16, Rc.Left, Rc.Top, Rc.Right, Rc.Bottom,
                                            Rc.Left, Rc.Top, Rc.Right, Rc.Bottom});
}

// EMR_EXTCREATEFONTINDIRECTW of an Arial of the given height and width in Slot.
std::vector<std::uint8_t> FontRecord(std::int64_t Slot, std::int32_t Height, std::int32_t Width)
{
    std::vector<std::int64_t> W = {Slot, Height, Width, 0, 0, 400, 0, 0};
    const std::u16string Face = u"Arial";
    for (std::size_t K = 0; K < 32; K += 2)
        W.push_back((K < Face.size() ? Face[K] : 0) | std::int64_t(K + 1 < Face.size() ? Face[K + 1] : 0) << 16);
    W.resize(W.size() + (320 - 92) / 4, 0);  // the rest of the EXTLOGFONTW
    std::vector<std::uint8_t> R = EmfRecord(EMR_EXTCREATEFONTINDIRECTW, {});
    for (std::int64_t V : W)
        for (int B = 0; B < 4; ++B)
            R.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(V) >> (8 * B)));
    const auto Size = static_cast<std::uint32_t>(R.size());
    for (int B = 0; B < 4; ++B)
        R[4 + B] = static_cast<std::uint8_t>(Size >> (8 * B));
    return R;
}

}  // namespace

// A clipped text record clips inside the clip in force: after it the clip still holds, and
// so do the stroke colour, width and dash selected after the clip opened.
TEST(WmfFamilies, ClippedTextKeepsTheClipAndThePen)
{
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Clip;
    };
    for (const Case& C :
         {Case{"intersect", EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 400, 400})}, Case{"region", ClipRegion({0, 0, 400, 400})}}) {
        SCOPED_TRACE(C.Name);
        const auto Lines = Play({C.Clip, EmfRecord(EMR_CREATEPEN, {1, PS_DASH, 3, 0, 0x0000FF}),
                                 EmfRecord(EMR_SELECTOBJECT, {1}), TextW(10, 10, ETO_CLIPPED, {10, 10, 100, 40}),
                                 EmfRecord(EMR_LINETO, {100, 100})});
        const auto Stroke = std::find(Lines.begin(), Lines.end(), "S");
        ASSERT_NE(Stroke, Lines.end());
        EXPECT_EQ(std::count(Lines.begin(), Stroke, "q") - std::count(Lines.begin(), Stroke, "Q"), 1);
        EXPECT_EQ(std::count(Lines.begin(), Stroke, "3 w"), 1);
        EXPECT_EQ(std::count(Lines.begin(), Stroke, "[8 8 ] 0 d"), 1);
    }
}

// A font with a width scales its text horizontally. The "Q" that closes a clipped text record
// takes the scaling back, so the next text record in that font sets it again.
TEST(WmfFamilies, HorizontalScalingComesBackAfterClippedText)
{
    const auto Lines = Play({FontRecord(1, -20, 20), EmfRecord(EMR_SELECTOBJECT, {1}),
                             TextW(10, 10, ETO_CLIPPED, {10, 10, 100, 40}), TextW(10, 60, ETO_CLIPPED, {10, 60, 100, 90})});
    std::vector<std::string> Scalings;
    int Depth = 0, TzDepth = -1;
    for (const std::string& L : Lines) {
        if (L == "q")
            ++Depth;
        if (L == "Q" && --Depth < TzDepth)
            TzDepth = -1;  // the scaling in force is 100 again
        if (L.size() > 3 && L.compare(L.size() - 3, 3, " Tz") == 0) {
            Scalings.push_back(L);
            TzDepth = L == "100 Tz" ? -1 : Depth;
        }
        if (L.find(" Tj") != std::string::npos || L.find("TJ") != std::string::npos) {
            EXPECT_GE(TzDepth, 0) << "text drawn unscaled: " << L;
        }
    }
    ASSERT_FALSE(Scalings.empty());
    EXPECT_NE(Scalings.front(), "100 Tz");
}

// A metafile that fails part way raises the metafile error and leaves no "q" of its own open:
// neither its clip nor its placement goes on acting on what the host draws next.
TEST(WmfFamilies, FailedPlaybackClosesItsStates)
{
    TMetafile M;
    M.SetData(EmfFile({EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 50, 50}), EmfRecord(EMR_POLYLINE, {0, 0, 9, 9, 1000})}));
    for (int Form = 0; Form < 3; ++Form) {
        SCOPED_TRACE(Form);
        vlxtest::StartedDoc D;
        TStringList& Lines = *D.Page().PageContent;
        const int Before = Lines.Count();
        if (Form == 0)
            EXPECT_THROW(D.Page().ShowMetafile(M, 0, 0, 1, 1), EMetafileError);
        else if (Form == 1)
            EXPECT_THROW(D.Page().ShowMetafile(M, 20, 30, 2, 2), EMetafileError);
        else
            EXPECT_THROW(D.Page().ShowMetafileEx(M), EMetafileError);
        int Depth = 0;
        for (int I = Before; I < Lines.Count(); ++I) {
            if (Lines[I] == "q")
                ++Depth;
            if (Lines[I] == "Q")
                --Depth;
        }
        EXPECT_EQ(Depth, 0);
    }
}

// A canvas recording that fails to play at page close raises from the call that closed the page,
// once the next page is set up; the page keeps the host's own lines and the fonts they name.
TEST(WmfFamilies, FailedCanvasKeepsThePagesTextAndFonts)
{
    VLX_REQUIRE_TOOL("pdftotext");
    VLX_REQUIRE_TOOL("pdffonts");
    TMetafile M;
    M.SetData(EmfFile({EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 50, 50}), EmfRecord(EMR_POLYLINE, {0, 0, 9, 9, 1000})}));
    vlxtest::FileDoc D("failed-canvas.pdf");
    D.Doc.BeginDoc();
    D.Doc.CurrentPage()->PrintText(20, 100, 0, "Host text");
    D.Doc.CurrentPage()->Canvas()->Draw(0, 0, M);
    EXPECT_THROW(D.Doc.AddPage(), EMetafileError);
    ASSERT_NE(D.Doc.CurrentPage(), nullptr);
    EXPECT_EQ(D.Doc.CurrentPageNumber(), 1);
    EXPECT_EQ(D.Doc.PagesCount(), 2);
    EXPECT_EQ(D.Doc.CurrentPage()->Size(), psA4);
    D.Doc.CurrentPage()->PrintText(20, 100, 0, "Second page");
    const auto Pdf = D.Finish();
    vlxtest::ExpectQpdfClean(Pdf);
    const auto Text = vlxtest::RunTool({"pdftotext", Pdf.string(), "-"});
    EXPECT_NE(Text.Out.find("Host text"), std::string::npos) << Text.Out;
    EXPECT_NE(Text.Out.find("Second page"), std::string::npos) << Text.Out;
    EXPECT_EQ(Text.Out.find("font"), std::string::npos) << Text.Out;  // no "Unknown font tag"
    const auto Fonts = vlxtest::RunTool({"pdffonts", "-f", "1", "-l", "1", Pdf.string()});
    EXPECT_NE(Fonts.Out.find("Helvetica"), std::string::npos) << Fonts.Out;
}

// The player takes the page's colours to be black, so a black pen or brush writes no colour:
// colours the host set before the playback are set back to black first, or black canvas
// drawings would come out in the host's colour.
TEST(WmfFamilies, HostStateDoesNotLeakIntoThePlayback)
{
    {
        vlxtest::StartedDoc D;
        D.Page().SetRGBFillColor(0x0000FF);
        D.Page().SetRGBStrokeColor(0x00FF00);
        D.Page().SetLineWidth(5);
        D.Page().SetDash({4, 4}, 0);
        TStringList& Lines = *D.Page().PageContent;
        const int Before = Lines.Count();
        D.Page().ShowMetafile(*[] {
            auto M = std::make_unique<TMetafile>();
            M->SetData(EmfFile({EmfRecord(EMR_CREATEBRUSHINDIRECT, {1, BS_SOLID, 0, 0}), EmfRecord(EMR_SELECTOBJECT, {1}),
                                EmfRecord(EMR_RECTANGLE, {10, 10, 50, 50})}, 2));
            return M;
        }(), 0, 0, 1, 1);
        std::vector<std::string> Added;
        for (int I = Before; I < Lines.Count(); ++I)
            Added.push_back(Lines[I]);
        const auto Paint = std::find(Added.begin(), Added.end(), "f");
        ASSERT_NE(Paint, Added.end());
        EXPECT_NE(std::find(Added.begin(), Paint, "0 0 0 rg"), Paint);
        EXPECT_NE(std::find(Added.begin(), Paint, "0 0 0 RG"), Paint);
        // The metafile's pen is the stock one-pixel solid pen, which writes no width or dash.
        EXPECT_NE(std::find(Added.begin(), Paint, "1 w"), Paint);
        EXPECT_NE(std::find(Added.begin(), Paint, "[] 0 d"), Paint);
    }
    // A metafile that plays nothing writes nothing.
    {
        vlxtest::StartedDoc D;
        D.Page().SetLineWidth(5);
        TStringList& Lines = *D.Page().PageContent;
        const int Before = Lines.Count();
        TMetafile Empty;
        Empty.SetData(EmfFile({}));
        D.Page().ShowMetafile(Empty, 0, 0, 1, 1);
        EXPECT_EQ(Lines.Count(), Before);
    }
    // The page canvas: red and green page colours, then a black rectangle on the canvas, which
    // the page replays when it closes.
    const auto Pdf = TempFile("wmf-host-colours.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(cmNone);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        TVLXPage& Page = *Doc.CurrentPage();
        Page.SetRGBFillColor(0x0000FF);
        Page.SetRGBStrokeColor(0x00FF00);
        Page.SetDash({4, 4}, 0);
        TCanvas& C = *Page.Canvas();
        C.Pen().SetColor(0);
        C.Brush().SetColor(0);
        C.Rectangle(50, 50, 100, 100);
        Doc.EndDoc();
    }
    const std::string File = vlxtest::ReadFile(Pdf);
    const auto Paint = File.find("\nB");
    ASSERT_NE(Paint, std::string::npos);
    const auto Replay = File.rfind("\nq", Paint);
    ASSERT_NE(Replay, std::string::npos);
    // The page's own lines end in a "Q" that drops their colours and dash before the replay.
    ASSERT_GE(Replay, 2u);
    EXPECT_EQ(File.substr(Replay - 2, 4), "Q\r\nq");
    const std::string Played = File.substr(Replay, Paint - Replay);
    EXPECT_EQ(Played.find(" rg"), std::string::npos) << Played;
    EXPECT_EQ(Played.find(" RG"), std::string::npos) << Played;
    EXPECT_EQ(Played.find(" d\r"), std::string::npos) << Played;
}
