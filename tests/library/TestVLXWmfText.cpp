#include "VLXWmf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "EmfFixtures.h"
#include "StartedDoc.h"
#include "TestSupport.h"
#include "VLXDoc.h"

namespace vlx {

// Sets the player's font as the font records would, so text tests need no object records.
struct TVLXWmfTextProbe {
    static void SetFont(TVLXWmf& W, const TLogFontW& F)
    {
        W.CurrentFont = F;
        W.MadeClip = true;
    }
    static void ChargeBitmap(TVLXWmf& W, const TEmfRecord& R, std::int64_t Width, std::int64_t Height)
    {
        W.ChargeBitmap(R, Width, Height);
    }
};

}  // namespace vlx

using namespace vlx;
using namespace vlxtest;

namespace {

using Rec = vlxtest::EmfRec;

using Records = std::vector<std::vector<std::uint8_t>>;

std::uint32_t At32(const std::vector<std::uint8_t>& D, std::size_t Off)
{
    std::uint32_t V;
    std::memcpy(&V, D.data() + Off, 4);
    return V;
}

// A metafile of the canvas's header and end record with the records in between.
std::unique_ptr<TMetafile> Emf(const Records& Rs)
{
    TMetafile Base;
    Base.SetWidth(600);
    Base.SetHeight(800);
    {
        TMetafileCanvas C(Base);
    }
    const auto& B = Base.Data();
    const std::uint32_t HeaderSize = At32(B, 4);
    std::vector<std::uint8_t> Out(B.begin(), B.begin() + HeaderSize);
    for (const auto& R : Rs)
        Out.insert(Out.end(), R.begin(), R.end());
    Out.insert(Out.end(), B.begin() + HeaderSize, B.end());
    const auto Size = static_cast<std::uint32_t>(Out.size());
    const auto Count = static_cast<std::uint32_t>(Rs.size() + 2);
    std::memcpy(Out.data() + 48, &Size, 4);
    std::memcpy(Out.data() + 52, &Count, 4);
    auto M = std::make_unique<TMetafile>();
    M->SetData(std::move(Out));
    return M;
}

// EMR_EXTTEXTOUTA / W with reference point, options, clip rectangle and spacing.
std::vector<std::uint8_t> ExtText(bool Wide, std::int32_t X, std::int32_t Y, const std::u16string& S,
                                  std::uint32_t Options = 0, TRect Rcl = {0, 0, -1, -1},
                                  const std::vector<std::int32_t>& Dx = {})
{
    Rec R(Wide ? EMR_EXTTEXTOUTW : EMR_EXTTEXTOUTA);
    const std::size_t TextBytes = (S.size() * (Wide ? 2 : 1) + 3) / 4 * 4;
    R.Box(0, 0, -1, -1).U32(GM_COMPATIBLE).U32(0).U32(0);
    R.I32(X).I32(Y).U32(static_cast<std::uint32_t>(S.size())).U32(76).U32(Options);
    R.Box(Rcl.Left, Rcl.Top, Rcl.Right, Rcl.Bottom).U32(Dx.empty() ? 0 : static_cast<std::uint32_t>(76 + TextBytes));
    if (Wide)
        R.Wide(S);
    else
        for (char16_t C : S)
            R.D.push_back(static_cast<std::uint8_t>(C));
    R.Pad();
    for (std::int32_t V : Dx)
        R.I32(V);
    return R.Done();
}

std::vector<std::uint8_t> SmallText(std::int32_t X, std::int32_t Y, const std::string& S, std::uint32_t Options,
                                    TRect Clip = {})
{
    Rec R(EMR_SMALLTEXTOUT);
    R.I32(X).I32(Y).U32(static_cast<std::uint32_t>(S.size())).U32(Options).U32(GM_COMPATIBLE).U32(0).U32(0);
    if (!(Options & ETO_NO_RECT))
        R.Box(Clip.Left, Clip.Top, Clip.Right, Clip.Bottom);
    if (Options & ETO_SMALL_CHARS)
        R.Text(S);
    else
        for (char C : S)
            R.U16(static_cast<std::uint8_t>(C));
    return R.Done();
}

std::vector<std::uint8_t> U32Record(std::uint32_t Type, std::uint32_t V) { return Rec(Type).U32(V).Done(); }

TLogFontW Font(const std::u16string& Face, std::int32_t Height, std::int32_t Escapement = 0, std::uint8_t CharSet = 0)
{
    TLogFontW F;
    F.SetFace(Face);
    F.Height = Height;
    F.Escapement = Escapement;
    F.CharSet = CharSet;
    return F;
}

// A document whose page gets the records through ShowMetafile, or through a player whose font
// is set directly (Font given); the lines the playback added and, after Finish, the PDF.
struct Played {
    struct Doc {
        TVellix Doc {nullptr};
        TVLXPage& Page() { return *Doc.CurrentPage(); }
    } D;
    std::filesystem::path Pdf;
    std::vector<std::string> Lines;

    explicit Played(const Records& Rs, const TLogFontW* F = nullptr, const std::string& Name = "wmftext.pdf")
        : Pdf(TempFile(Name))
    {
        D.Doc.SetAutoLaunch(false);
        D.Doc.SetFileName(Pdf.u16string());
        D.Doc.SetCompression(cmNone);
        D.Doc.BeginDoc();
        TVLXPage& P = D.Page();
        const auto Before = P.PageContent->Items().size();
        if (!F) {
            P.ShowMetafile(*Emf(Rs), 0, 0, 1, 1);
        } else {
            TVLXWmf W(P);
            W.Analyse(*Emf({}));
            TVLXWmfTextProbe::SetFont(W, *F);
            for (const auto& R : Rs)
                W.ExecuteRecord(TEmfRecord(R.data(), At32(R, 0), At32(R, 4), 0, 1));
        }
        const auto& All = P.PageContent->Items();
        Lines.assign(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end());
    }
    const std::filesystem::path& Finish()
    {
        D.Doc.EndDoc();
        ExpectQpdfClean(Pdf);
        return Pdf;
    }
    bool Has(const std::string& Line) const { return std::find(Lines.begin(), Lines.end(), Line) != Lines.end(); }
    std::size_t Count(const std::string& Suffix) const
    {
        return static_cast<std::size_t>(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& L) {
            return L.size() >= Suffix.size() && L.compare(L.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
        }));
    }
};

struct Box {
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};

// The words pdftotext finds on the first page, with their boxes in points from the top-left.
std::map<std::string, Box> Words(const std::filesystem::path& Pdf)
{
    const auto R = RunTool({"pdftotext", "-bbox", "-f", "1", "-l", "1", Pdf.string(), "-"});
    std::map<std::string, Box> Out;
    static const std::regex Word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (auto It = std::sregex_iterator(R.Out.begin(), R.Out.end(), Word); It != std::sregex_iterator(); ++It)
        Out[(*It)[5]] = {ParseNumber((*It)[1]), ParseNumber((*It)[2]), ParseNumber((*It)[3]), ParseNumber((*It)[4])};
    return Out;
}

}  // namespace

// Text the host draws on the page canvas reaches the PDF as text, at the canvas position, in
// the canvas font's colour.
TEST(WmfText, CanvasTextComesOutWhereItWasDrawn)
{
    VLX_REQUIRE_TOOL("pdftotext");
    const auto Pdf = TempFile("wmf-canvas-text.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(Pdf.u16string());
        Doc.SetCompression(cmNone);
        Doc.BeginDoc();
        TCanvas& C = *Doc.CurrentPage()->Canvas();
        C.TextOut(100, 200, u"Canvas");
        C.Font().SetColor(0x0000FF);
        C.TextOut(300, 500, std::string("W\xC3\xBCrfel"));
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    const std::string Bytes = ReadFile(Pdf);
    const auto Red = Bytes.find("\n1 0 0 rg");
    ASSERT_NE(Red, std::string::npos);
    EXPECT_LT(Bytes.find("Tj", Bytes.find("Tj") + 2) - Red, 200u) << "the red comes right before the second text";
    const auto W = Words(Pdf);
    ASSERT_TRUE(W.count("Canvas")) << PdfToText(Pdf);
    EXPECT_NEAR(W.at("Canvas").XMin, 100, 1.5);
    EXPECT_NEAR(W.at("Canvas").YMin, 200, 2.5);
    ASSERT_TRUE(W.count("W\xC3\xBCrfel")) << PdfToText(Pdf);
    EXPECT_NEAR(W.at("W\xC3\xBCrfel").XMin, 300, 1.5);
}

// Single-byte and small text records land where Unicode text with the same reference lands:
// the reference point is the top-left of the text.
TEST(WmfText, SingleByteAndSmallTextRecordsLandAtTheirReference)
{
    VLX_REQUIRE_TOOL("pdftotext");
    Played P({ExtText(false, 100, 100, u"Alpha"), ExtText(true, 100, 200, u"Beta"),
              SmallText(100, 300, "Gamma", ETO_NO_RECT | ETO_SMALL_CHARS), SmallText(100, 400, "Delta", ETO_NO_RECT),
              SmallText(100, 500, "Epsilon", ETO_SMALL_CHARS, {0, 480, 600, 560})},
             nullptr, "wmf-text-kinds.pdf");
    EXPECT_TRUE(P.Has("q"));
    EXPECT_TRUE(P.Has("Q"));
    const auto W = Words(P.Finish());
    const std::pair<const char*, double> Expected[] = {
        {"Alpha", 100}, {"Beta", 200}, {"Gamma", 300}, {"Delta", 400}, {"Epsilon", 500}};
    const double Top = W.count("Beta") ? W.at("Beta").YMin - 200 : 0;
    for (const auto& [Word, Y] : Expected) {
        ASSERT_TRUE(W.count(Word)) << Word << "\n" << PdfToText(P.Pdf);
        EXPECT_NEAR(W.at(Word).XMin, 100, 1.5) << Word;
        EXPECT_NEAR(W.at(Word).YMin - Y, Top, 0.5) << Word;
        EXPECT_NEAR(W.at(Word).YMin, Y, 3) << Word;
    }
}

// The text colour is the fill colour of the text; the background of an opaque record is
// painted in the background colour first.
TEST(WmfText, TextColourAndOpaqueBackground)
{
    Played P({U32Record(EMR_SETTEXTCOLOR, 0x0000FF), ExtText(true, 10, 10, u"Red", ETO_OPAQUE, {10, 10, 50, 30})});
    const std::vector<std::string> Want = {"1 1 1 rg", "n", "10 812 40 20 re", "f", "1 0 0 rg"};
    ASSERT_GE(P.Lines.size(), Want.size());
    auto It = P.Lines.begin();
    for (const auto& L : Want) {
        It = std::find(It, P.Lines.end(), L);
        EXPECT_NE(It, P.Lines.end()) << "missing in order: " << L;
    }
}

// No text, ETO_OPAQUE and ETO_CLIPPED: only the background, and no clip bracket.
TEST(WmfText, EmptyOpaqueRecordPaintsOnlyItsBackground)
{
    Played P({U32Record(EMR_SETBKCOLOR, 0x00FF00), ExtText(true, 10, 10, u"", ETO_OPAQUE | ETO_CLIPPED, {10, 10, 50, 30})});
    EXPECT_FALSE(P.Has("q"));
    EXPECT_FALSE(P.Has("Q"));
    EXPECT_TRUE(P.Has("10 812 40 20 re"));
    EXPECT_TRUE(P.Has("f"));
    EXPECT_EQ(P.Count(" Tf"), 0u);
}

// A clipped record brackets its text in q/Q with its rectangle as clip (painted first in the
// background colour, the background mode being opaque). Colours written inside the bracket
// are gone after it: the fill colour in force before it counts again, so the brush colour is
// written when text mode ends even though it equals the text colour of the bracket.
TEST(WmfText, ClippedTextIsBracketedAndColoursAreKnownAfterwards)
{
    const TLogFontW F = Font(u"Arial", -20);
    Played P({ExtText(true, 10, 10, u"", ETO_OPAQUE, {10, 10, 100, 40}),
              ExtText(true, 10, 60, u"Clip", ETO_CLIPPED, {10, 60, 200, 90}), Rec(EMR_RECTANGLE).Box(0, 0, 5, 5).Done()},
             &F);
    const auto Q = std::find(P.Lines.begin(), P.Lines.end(), "q");
    ASSERT_NE(Q, P.Lines.end());
    ASSERT_GE(P.Lines.end() - Q, 6);
    const std::vector<std::string> Head(Q, Q + 5);
    // The opaque background mode paints no rectangle: only ETO_OPAQUE does.
    EXPECT_EQ(Head, (std::vector<std::string> {"q", "n", "10 752 190 30 re", "W", "n"}));
    const auto Close = std::find(Q, P.Lines.end(), "Q");
    ASSERT_NE(Close, P.Lines.end());
    EXPECT_NE(std::find(Q, Close, "0 0 0 rg"), Close);  // the text colour, inside
    EXPECT_NE(std::find(Close, P.Lines.end(), "0 0 0 rg"), P.Lines.end()) << "brush colour not written after Q";
}

// Alignment: the reference point is the left, centre or right end and the top, baseline or
// bottom of the text; the width is the spacing array's sum. Unicode and single-byte text agree.
TEST(WmfText, AlignmentPlacesTheTextAroundItsReference)
{
    VLX_REQUIRE_TOOL("pdftotext");
    struct Case {
        const char* Name;
        std::uint32_t Align;
        double DX;        // left edge relative to the reference x, in units of the width
        double Baseline;  // how far the baseline lies below the reference y, in em
    };
    // Liberation Sans: ascent 0.905 em, descent 0.212 em.
    const Case Cases[] = {
        {"left top", 0, 0, 0.905},
        {"centre top", TA_CENTER, -0.5, 0.905},
        {"right top", TA_RIGHT, -1, 0.905},
        {"left baseline", TA_BASELINE, 0, 0},
        {"right baseline", TA_RIGHT | TA_BASELINE, -1, 0},
        {"left bottom", TA_BOTTOM, 0, -0.212},
        {"centre bottom", TA_CENTER | TA_BOTTOM, -0.5, -0.212},
    };
    const TLogFontW F = Font(u"Arial", -20);
    const std::vector<std::int32_t> Dx = {12, 12, 12, 12, 12};  // width 60
    for (const Case& C : Cases)
        for (bool Wide : {true, false}) {
            SCOPED_TRACE(std::string(C.Name) + (Wide ? " W" : " A"));
            Played P({U32Record(EMR_SETTEXTALIGN, C.Align), ExtText(Wide, 300, 300, u"HHHHH", 0, {0, 0, -1, -1}, Dx)}, &F,
                     "wmf-align.pdf");
            // The baseline from the text position line.
            const auto Pos = std::find_if(P.Lines.begin(), P.Lines.end(), [](const std::string& L) {
                return L.ends_with(" Td") || L.ends_with(" Tm");
            });
            ASSERT_NE(Pos, P.Lines.end());
            const std::string Line = Pos->substr(0, Pos->size() - 3);
            const double BaselineY = 842 - ParseNumber(Line.substr(Line.rfind(' ') + 1));
            EXPECT_NEAR(BaselineY, 300 + C.Baseline * 20, 0.3);
            const auto W = Words(P.Finish());
            ASSERT_TRUE(W.count("HHHHH"));
            const Box B = W.at("HHHHH");
            EXPECT_NEAR(B.XMin, 300 + C.DX * 60, 2);
        }
}

// A spacing array with x and y advances (ETO_PDY) gives the width from its x advances.
TEST(WmfText, RightAlignedTextWithXAndYAdvances)
{
    const TLogFontW F = Font(u"Arial", -20);
    Played P({U32Record(EMR_SETTEXTALIGN, TA_RIGHT),
              ExtText(true, 300, 300, u"HHH", 0x2000, {0, 0, -1, -1}, {20, 5, 20, 5, 20, 5})},
             &F);
    EXPECT_EQ(P.Count(" Tm"), 1u);
    EXPECT_TRUE(std::any_of(P.Lines.begin(), P.Lines.end(), [](const std::string& L) {
        return L.starts_with("1 0 0 1 240 ") && L.ends_with(" Tm");
    })) << ::testing::PrintToString(P.Lines);
}

// With TA_UPDATECP the reference point is ignored and each record starts where the last ended.
TEST(WmfText, UpdateCurrentPositionChainsRecords)
{
    VLX_REQUIRE_TOOL("pdftotext");
    const TLogFontW F = Font(u"Arial", -20);
    Played P({Rec(EMR_MOVETOEX).I32(50).I32(60).Done(), U32Record(EMR_SETTEXTALIGN, TA_UPDATECP),
              ExtText(true, 500, 500, u"One", 0, {0, 0, -1, -1}, {30, 30, 30}),
              ExtText(true, 500, 500, u"Two", 0, {0, 0, -1, -1}, {30, 30, 30})},
             &F, "wmf-updatecp.pdf");
    const auto W = Words(P.Finish());
    ASSERT_TRUE(W.count("One") && W.count("Two")) << PdfToText(P.Pdf);
    // The current position starts at the origin here: the move record belongs to the path family.
    const double X0 = W.at("One").XMin;
    EXPECT_NEAR(W.at("Two").XMin - X0, 90, 1.5);
    EXPECT_NEAR(W.at("Two").YMin, W.at("One").YMin, 0.5);
}

// A font turned by 90 degrees gives text turned by 90 degrees at the mapped reference point.
// A world transform that turns the x axis a quarter turn counter-clockwise turns the text with
// it, from its mapped reference point.
TEST(WmfText, WorldTransformTurnsTheText)
{
    const TLogFontW F = Font(u"Arial", -20);
    Played P({Rec(EMR_SETWORLDTRANSFORM).F32(0).F32(-1).F32(1).F32(0).F32(100).F32(200).Done(),
              ExtText(true, 0, 0, u"Up")},
             &F);
    const auto Tm = std::find_if(P.Lines.begin(), P.Lines.end(), [](const std::string& L) { return L.ends_with(" Tm"); });
    ASSERT_NE(Tm, P.Lines.end()) << ::testing::PrintToString(P.Lines);
    EXPECT_TRUE(Tm->starts_with("0 1 -1 0 ")) << *Tm;
    // The text's top-left corner at (100, 200) from the page's top-left: the baseline an
    // ascent (0.905 em of 20 points) to the right of it once turned.
    EXPECT_TRUE(Tm->ends_with(" 118.1 642 Tm")) << *Tm;
}

// A shearing world transform slants the text: the text call is carried by a page transform
// of the shear about the text's mapped reference point, and rendered the stem of an "I" leans.
TEST(WmfText, WorldTransformShearsTheText)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    const TLogFontW F = Font(u"Arial", -100);
    // x' = x + y / 2.
    Played P({Rec(EMR_SETWORLDTRANSFORM).F32(1).F32(0).F32(0.5f).F32(1).F32(0).F32(0).Done(), ExtText(true, 100, 100, u"I")},
             &F, "wmf-shear.pdf");
    const auto Cm = std::find_if(P.Lines.begin(), P.Lines.end(), [](const std::string& L) { return L.ends_with(" cm"); });
    ASSERT_NE(Cm, P.Lines.end()) << ::testing::PrintToString(P.Lines);
    EXPECT_TRUE(Cm->starts_with("1 0 -0.5 1 ")) << *Cm;
    EXPECT_EQ(std::count(P.Lines.begin(), P.Lines.end(), "q"), std::count(P.Lines.begin(), P.Lines.end(), "Q"));
    // The stem's middle column at two heights: half a unit to the right for each unit down.
    const GrayImage G = RenderGray(P.Finish(), 1, 72);
    auto StemX = [&](int Y) {
        int Sum = 0, N = 0;
        for (int X = 100; X < 300; ++X)
            if (G.At(X, Y) < 128) {
                Sum += X;
                ++N;
            }
        return N ? double(Sum) / N : -1.0;
    };
    const double Upper = StemX(130), Lower = StemX(180);
    ASSERT_GT(Upper, 0);
    ASSERT_GT(Lower, 0);
    EXPECT_NEAR(Lower - Upper, 25, 3);
}

TEST(WmfText, EscapementTurnsTheText)
{
    const TLogFontW F = Font(u"Arial", -20, 900);
    Played P({ExtText(true, 100, 200, u"Up")}, &F);
    ASSERT_EQ(P.Count(" Tm"), 1u);
    const auto Tm = *std::find_if(P.Lines.begin(), P.Lines.end(), [](const std::string& L) {
        return L.ends_with(" Tm");
    });
    EXPECT_TRUE(Tm.starts_with("0 1 -1 0 ")) << Tm;
}

// The page font follows the metafile font: size from the height and the reference device,
// Helvetica becoming Arial outside the Western character set, the styles from the flags.
TEST(WmfText, PageFontFollowsTheMetafileFont)
{
    struct Case {
        const char* Name;
        TLogFontW Font;
        int PixelsPerInch;
        std::string SizeLine;  // ends the Tf line
        std::string Face;      // as the page was asked for it
        bool Bold;
    };
    TLogFontW Bold = Font(u"Arial", -30);
    Bold.Weight = 700;
    Bold.Italic = 1;
    const Case Cases[] = {
        {"96 ppi", Font(u"Arial", -16), 96, " 12 Tf", "Arial", false},
        {"72 ppi", Font(u"Times New Roman", -20), 72, " 20 Tf", "Times New Roman", false},
        {"bold italic", Bold, 72, " 30 Tf", "Arial", true},
        // Helvetica itself is no installed face: the page takes its stand-in.
        {"Helvetica western", Font(u"Helvetica", -10, 0, 0), 72, " 10 Tf", "Arial Unicode MS", false},
        {"Helvetica central European", Font(u"Helvetica", -10, 0, 238), 72, " 10 Tf", "Arial", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TReferenceDevice Old = ScreenDevice();
        TReferenceDevice Dev = Old;
        Dev.LogPixelsX = Dev.LogPixelsY = C.PixelsPerInch;
        SetScreenDevice(Dev);
        std::size_t SizeLines = 0;
        TVLXFontObj Used;
        {
            Played P({ExtText(true, 10, 10, u"Size"), ExtText(true, 10, 50, u"Again")}, &C.Font);
            SizeLines = P.Count(C.SizeLine);
            Used.CopyFontFetures(P.D.Page().CurrentFont());
            Used.OldName = P.D.Page().CurrentFont().OldName;
            Used.FontStyle = P.D.Page().CurrentFont().FontStyle;
        }
        SetScreenDevice(Old);
        EXPECT_EQ(SizeLines, 2u);  // one font selection with each text call, same size
        EXPECT_EQ(Used.OldName, C.Face);
        EXPECT_EQ(Used.FontStyle.Contains(fsBold), C.Bold);
        EXPECT_EQ(Used.FontStyle.Contains(fsItalic), C.Bold);
    }
}

// A font asked for with a width is the face stretched until its average character has that
// width; without a width the text is not scaled.
TEST(WmfText, FontWidthScalesTheTextHorizontally)
{
    TLogFont Natural;
    Natural.lfHeight = -20;
    Natural.lfFaceName = u"Arial";
    const int Average = TFontHandle(Natural).GetTextMetrics().tmAveCharWidth;
    ASSERT_GT(Average, 0);
    TLogFontW Wide = Font(u"Arial", -20);
    Wide.Width = 2 * Average;
    Played Stretched({ExtText(true, 10, 10, u"Wide")}, &Wide);
    EXPECT_TRUE(Stretched.Has("200 Tz")) << ::testing::PrintToString(Stretched.Lines);
    const TLogFontW Plain = Font(u"Arial", -20);
    Played Unscaled({ExtText(true, 10, 10, u"Plain")}, &Plain);
    EXPECT_EQ(Unscaled.Count(" Tz"), 0u);
}

// A letter followed by a combining mark is shown as the precomposed letter.
TEST(WmfText, CombiningMarksAreComposed)
{
    VLX_REQUIRE_TOOL("pdftotext");
    const TLogFontW F = Font(u"Arial", -20);
    Played P({ExtText(true, 100, 100, u"Caf" u"e\u0301", 0, {0, 0, -1, -1}, {10, 10, 10, 10, 0})}, &F,
             "wmf-marks.pdf");
    EXPECT_NE(PdfToText(P.Finish()).find("Caf\xC3\xA9"), std::string::npos) << PdfToText(P.Pdf);
}

// A 24-bit EMR_STRETCHDIBITS becomes one image of its own size, drawn over its bounds.
TEST(WmfBitmap, StretchDIBitsImageIsPlacedAtItsBounds)
{
    VLX_REQUIRE_TOOL("pdfimages");
    VLX_REQUIRE_TOOL("pdftoppm");
    const Dib D = Dib24(40, 20, 0x000000, 0xFFFFFF);
    Played P({StretchDIBits({100, 200, 180, 240}, 100, 200, 40, 20, D, 80, 40)}, nullptr, "wmf-stretchdibits.pdf");
    const auto& Pdf = P.Finish();
    const auto List = RunTool({"pdfimages", "-list", Pdf.string()}).Out;
    EXPECT_NE(List.find(" 40    20  rgb"), std::string::npos) << List;
    const GrayImage G = RenderGray(Pdf, 1, 72);
    EXPECT_LT(G.At(110, 220), 60);   // the black half
    EXPECT_GT(G.At(170, 220), 200);  // the white half
    EXPECT_GT(G.At(110, 190), 200);  // above the bounds: paper
    EXPECT_GT(G.At(90, 220), 200);   // left of the bounds: paper
    EXPECT_LT(G.At(135, 236), 60);   // the black half reaches down to the bounds' bottom
}

// Every bitmap record with a source adds one image of its source's size.
TEST(WmfBitmap, EveryBitmapRecordMakesOneImage)
{
    VLX_REQUIRE_TOOL("pdfimages");
    const Dib D = Dib24(8, 4, 0x0000FF, 0x00FF00);
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Record;
        std::string Size;  // width and height columns of pdfimages -list
        std::string Encoding;
    };
    const Case Cases[] = {
        {"BITBLT", Blt(EMR_BITBLT, {10, 10, 18, 14}, 8, 4, 0xCC0020, &D), "     8     4", "image"},
        {"STRETCHBLT", Blt(EMR_STRETCHBLT, {10, 10, 26, 18}, 16, 8, 0xCC0020, &D, 8, 4), "     8     4", "image"},
        {"ALPHABLEND", Blt(EMR_ALPHABLEND, {10, 10, 18, 14}, 8, 4, 0x00800000, &D, 8, 4), "     8     4", "image"},
        {"SETDIBITSTODEVICE", SetDIBitsToDevice({10, 10, 18, 14}, 8, 4, D), "     8     4", "image"},
        {"STRETCHDIBITS 8-bit", StretchDIBits({10, 10, 42, 18}, 10, 10, 12, 6, DibIndexed(12, 6, 8, 0x0000FF, 0xFF0000, 1), 12, 6), "    12     6",
         "image"},
        {"STRETCHDIBITS 1-bit", StretchDIBits({10, 10, 42, 18}, 10, 10, 32, 8, DibIndexed(32, 8, 1, 0x000000, 0xFFFFFF, 0x0F), 32, 8), "    32     8",
         "ccitt"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Played P({C.Record}, nullptr, "wmf-bitmaps.pdf");
        const auto List = RunTool({"pdfimages", "-list", P.Finish().string()}).Out;
        EXPECT_NE(List.find(C.Size), std::string::npos) << List;
        EXPECT_NE(List.find(C.Encoding), std::string::npos) << List;
        EXPECT_EQ(std::count(List.begin(), List.end(), '\n'), 3) << List;  // two header lines, one image
    }
}

// With empty bounds the image goes to the mapped destination point, at the destination size.
TEST(WmfBitmap, StretchDIBitsWithEmptyBoundsUsesTheDestination)
{
    Played P({StretchDIBits({0, 0, 0, 0}, 50, 60, 8, 4, Dib24(8, 4, 0, 0), 80, 40)});
    EXPECT_TRUE(P.Has("1 0 0 1 50 742 cm")) << ::testing::PrintToString(P.Lines);
    EXPECT_TRUE(P.Has("80 0 0 40 0 0 cm")) << ::testing::PrintToString(P.Lines);
}

// A bit block transfer without source fills its rectangle in the brush colour; one with a
// raster operation outside the accepted set draws nothing at all.
TEST(WmfBitmap, BitBltWithoutSourcePaintsARectangle)
{
    Played Painted({Blt(EMR_BITBLT, {10, 20, 20, 25}, 10, 5, 0xCC0020, nullptr)});
    EXPECT_TRUE(Painted.Has("10 817 10 5 re"));
    EXPECT_TRUE(Painted.Has("f"));
    Played Ignored({Blt(EMR_BITBLT, {10, 20, 20, 25}, 10, 5, 0x123456, nullptr)});
    Played Empty(Records{});
    EXPECT_EQ(Ignored.Lines, Empty.Lines);
}

// Alpha blending with a constant alpha lays the source half-way over the white paper.
TEST(WmfBitmap, AlphaBlendMixesWithThePaper)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    const Dib D = Dib24(40, 40, 0x000000, 0x000000);
    Played P({Blt(EMR_ALPHABLEND, {100, 100, 140, 140}, 40, 40, 0x00800000, &D, 40, 40)}, nullptr, "wmf-alpha.pdf");
    const GrayImage G = RenderGray(P.Finish(), 1, 72);
    EXPECT_NEAR(G.At(120, 120), 127, 12);
}

// Damaged records raise the metafile error before anything is allocated from their numbers.
TEST(WmfBitmap, DamagedRecordsRaiseTheMetafileError)
{
    const Dib D = Dib24(8, 4, 0, 0);
    auto Cut = [](std::vector<std::uint8_t> R, std::size_t Off, std::uint32_t V) {
        std::memcpy(R.data() + Off, &V, 4);
        return R;
    };
    Dib Huge = D;
    std::uint32_t Side = 100000;
    std::memcpy(Huge.Info.data() + 4, &Side, 4);
    std::memcpy(Huge.Info.data() + 8, &Side, 4);
    const std::pair<const char*, std::vector<std::uint8_t>> Cases[] = {
        {"nChars past the record (W)", Cut(ExtText(true, 0, 0, u"abc"), 44, 5000)},
        {"nChars past the record (A)", Cut(ExtText(false, 0, 0, u"abc"), 44, 0x7FFFFFFF)},
        {"offString past the record", Cut(ExtText(true, 0, 0, u"abc"), 48, 0xFFFFFFF0)},
        {"spacing past the record", Cut(ExtText(true, 0, 0, u"abc", 0, {0, 0, -1, -1}, {1, 2, 3}), 72, 200)},
        {"small text past the record", Cut(SmallText(0, 0, "abc", ETO_NO_RECT | ETO_SMALL_CHARS), 16, 1000)},
        {"bitmap info past the record", Cut(StretchDIBits({0, 0, 8, 4}, 0, 0, 8, 4, D, 8, 4), 52, 4000)},
        {"bitmap info offset past the record", Cut(StretchDIBits({0, 0, 8, 4}, 0, 0, 8, 4, D, 8, 4), 48, 0xFFFFFFFC)},
        {"bits past the record", Cut(StretchDIBits({0, 0, 8, 4}, 0, 0, 8, 4, D, 8, 4), 60, 100000)},
        {"bits shorter than the bitmap", Cut(StretchDIBits({0, 0, 8, 4}, 0, 0, 8, 4, D, 8, 4), 60, 20)},
        {"huge bitmap", StretchDIBits({0, 0, 8, 4}, 0, 0, 8, 4, Huge, 8, 4)},
    };
    for (const auto& [Name, R] : Cases) {
        SCOPED_TRACE(Name);
        StartedDoc Doc;
        const auto M = Emf({R});
        EXPECT_THROW(Doc.Page().ShowMetafile(*M, 0, 0, 1, 1), EMetafileError);
    }
}

// Small records claiming huge bitmaps (run-length coded DIBs can) raise the metafile error
// once the claims pass what the bitmap records' bytes could hold; bitmaps their bytes do hold
// play on however many records there are.
TEST(WmfBitmap, HugeBitmapsFromSmallRecordsRunOutOfAllowance)
{
    StartedDoc D;
    TVLXWmf W(D.Page());
    std::vector<std::uint8_t> Small(108, 0);
    const TEmfRecord R(Small.data(), EMR_STRETCHDIBITS, 108, 0, 1);
    // 1-bit bitmaps: eight pixels a byte.
    for (int K = 0; K < 20000; ++K)
        TVLXWmfTextProbe::ChargeBitmap(W, R, 36, 24);
    StartedDoc D2;
    TVLXWmf W2(D2.Page());
    EXPECT_THROW(TVLXWmfTextProbe::ChargeBitmap(W2, R, 16384, 16384), EMetafileError);
    EXPECT_THROW(TVLXWmfTextProbe::ChargeBitmap(W2, R, MaxImagePixels + 1, 1), EMetafileError);
}

// The source bitmap is placed and scaled by the page: a destination of any size costs no
// more than the source's pixels, in memory and in the file.
TEST(WmfBitmap, LargeDestinationsAreScaledByThePage)
{
    VLX_REQUIRE_TOOL("pdfimages");
    const Dib D = Dib24(8, 4, 0x0000FF, 0x00FF00);
    const Dib One = Dib24(1, 1, 0x0000FF, 0x0000FF);
    const std::pair<const char*, Records> Cases[] = {
        {"BITBLT", {Blt(EMR_BITBLT, {0, 0, 8, 4}, 100000, 100000, 0xCC0020, &D)}},
        {"STRETCHBLT", {Blt(EMR_STRETCHBLT, {0, 0, 16384, 16384}, 16384, 16384, 0xCC0020, &One, 1, 1)}},
        {"mirrored STRETCHBLT", {Blt(EMR_STRETCHBLT, {0, 0, 8, 4}, -100000, 100000, 0xCC0020, &D, 8, 4)}},
        {"STRETCHDIBITS", {StretchDIBits({0, 0, 8, 4}, 0, 0, 8, 4, D, 0x7FFFFFFF, 0x7FFFFFFF)}},
        {"ALPHABLEND", {Blt(EMR_ALPHABLEND, {0, 0, 16384, 16384}, 16384, 16384, 0x00800000, &One, 1, 1)}},
        {"SETDIBITSTODEVICE", {SetDIBitsToDevice({0, 0, 16384, 16384}, 16384, 16384, One)}},
        {"four records", {Blt(EMR_STRETCHBLT, {0, 0, 16384, 16384}, 16384, 16384, 0xCC0020, &One, 1, 1),
                          Blt(EMR_BITBLT, {0, 0, 8, 4}, 16384, 16384, 0xCC0020, &One),
                          StretchDIBits({0, 0, 8, 4}, 0, 0, 1, 1, One, 16384, 16384),
                          Blt(EMR_ALPHABLEND, {0, 0, 16384, 16384}, 16384, 16384, 0x00FF0000, &One, 1, 1)}},
    };
    for (const auto& [Name, Rs] : Cases) {
        SCOPED_TRACE(Name);
        Played P(Rs, nullptr, "wmf-large-destination.pdf");
        const auto& Pdf = P.Finish();
        EXPECT_LT(std::filesystem::file_size(Pdf), 20000u);
        const auto List = RunTool({"pdfimages", "-list", Pdf.string()}).Out;
        std::istringstream Lines(List);
        std::string Line;
        std::getline(Lines, Line);
        std::getline(Lines, Line);
        int Images = 0;
        while (std::getline(Lines, Line)) {
            std::istringstream Fields(Line);
            std::string PageNo, Num, Type;
            int Width = 0, Height = 0;
            Fields >> PageNo >> Num >> Type >> Width >> Height;
            EXPECT_LE(Width, 8) << Line;
            EXPECT_LE(Height, 4) << Line;
            ++Images;
        }
        EXPECT_EQ(Images, static_cast<int>(Rs.size())) << List;
    }
}
