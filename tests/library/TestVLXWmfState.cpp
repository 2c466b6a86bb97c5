// The metafile player's state and object records: pens, brushes, fonts, stock objects, the
// world transform, saved states, map modes and the other modes.
#include "VLXWmf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "StartedDoc.h"
#include "TestSupport.h"
#include "VLXDoc.h"

namespace vlx {

// Reaches the fields the state records keep, and drives a player record by record.
struct TVLXWmfStateProbe {
    // Only a reference is held, so the player must outlive the probe.
    TVLXWmf& W;
    // After playing an empty metafile the player is in its start state; the object table is
    // given back its slots so records can be fed one at a time.
    void Start(std::uint32_t Handles, bool WithTransform)
    {
        // Playback leaves the object table empty, and object records would then find no slots. The
        // player's table and the shadow DC must get the same handle count, since a selection is
        // looked up by slot in this test's records.
        W.GDIObjectsCount = Handles;
        W.GDIObjects.assign(Handles, TGdiObject());
        W.DContext.SetHandleCount(Handles);
        // With a transform, the save and restore tests work through the shadow DC; without one,
        // they work through the player's own stack. WorldTransform runs its tests both ways.
        W.WTransform = WithTransform;
        // Cleared so that a test sees only what its own records set.
        W.MadeClip = false;
    }
    // A clip as the clip records open it.
    void OpenClip()
    {
        // The save writes the "q" that a later restore closes with "Q". The flag must be set along
        // with it, as it tells the player that a clip is open.
        W.FPage->GStateSave();
        W.IsCliped = true;
    }
    // The alignment as the text records leave it in the shadow DC.
    void SetDCTextAlign(std::uint32_t Align) { W.DContext.SetTextAlign(Align); }
    // In these tests the flag is expected to be set by a visible font change, by new extents and
    // by a restore that closes a clip. Read it as a sign that the font has to be written again,
    // whatever its name says.
    bool MadeClip() const { return W.MadeClip; }
    void ClearMadeClip() { W.MadeClip = false; }
    bool IsNullBrush() const { return W.IsNullBrush; }
    bool IsCounterClockwise() const { return W.IsCounterClockwise; }
    bool BKMode() const { return W.BKMode; }
    TColor BKColor() const { return W.BKColor; }
    // True is expected for ALTERNATE and false for WINDING.
    bool PolyFillMode() const { return W.PolyFIllMode; }
    std::int32_t ProjectMode() const { return W.ProjectMode; }
    // Counts the saves held in the player's own stack, so it is looked at only in tests that start
    // without a transform.
    std::int32_t OwnStackDepth() const { return W.DCBufferLen; }
    // The offset is already in page units: a translation of 20 device units on the 36-pixel device
    // is expected as 40.
    float XOffset() const { return W.XOffset; }
    float ZScaleX() const { return W.ZScaleX; }
    TVLXHorizJust HorMode() const { return W.HorMode; }
    TVLXVerticalJust VertMode() const { return W.VertMode; }
    bool UpdatePos() const { return W.UpdatePos; }
    const TLogFontW& Font() const { return W.CurrentFont; }
    TPoint WindowExt() const { return {W.WinExtEx, W.WinExtEy}; }
};

}  // namespace vlx

using namespace vlx;
using namespace vlxtest;

namespace {

// Keeps the bits of a negative number, so -1 becomes 0xFFFFFFFF, as a signed field is stored in
// the file.
std::uint32_t I(std::int32_t V) { return static_cast<std::uint32_t>(V); }
// Passes the float's bit pattern and not its rounded value: 1.0f goes out as 0x3F800000.
std::uint32_t F(float V) { return std::bit_cast<std::uint32_t>(V); }

// EMF records after the header, each the type and its 32-bit fields.
struct TRecords {
    std::vector<std::vector<std::uint32_t>> List;
    TRecords& Add(std::uint32_t Type, std::vector<std::uint32_t> Fields = {})
    {
        // Reserves the two leading words, type and size, before the fields. The size is filled in
        // next, once the length is known.
        Fields.insert(Fields.begin(), {Type, 0});
        // The size is in bytes and includes the type and size words. A pen with five fields has 7
        // words, so 28.
        Fields[1] = static_cast<std::uint32_t>(Fields.size() * 4);
        List.push_back(std::move(Fields));
        return *this;
    }
    TRecords& Pen(std::uint32_t Slot, std::uint32_t Style, std::int32_t Width, TColor Color)
    {
        // The width is stored as a point, and its y part, which has no use for a pen, is left at
        // zero.
        return Add(EMR_CREATEPEN, {Slot, Style, I(Width), 0, I(Color)});
    }
    TRecords& Brush(std::uint32_t Slot, std::uint32_t Style, TColor Color, std::uint32_t Hatch = 0)
    {
        return Add(EMR_CREATEBRUSHINDIRECT, {Slot, Style, I(Color), Hatch});
    }
    TRecords& Font(std::uint32_t Slot, const TLogFontW& Lf)
    {
        std::vector<std::uint32_t> W = {Slot, I(Lf.Height), I(Lf.Width), I(Lf.Escapement), I(Lf.Orientation),
                                        I(Lf.Weight)};
        // Four one-byte fields share this word, the first in the lowest byte. The word of zeros
        // after it holds the precision, quality and pitch bytes.
        W.push_back(Lf.Italic | Lf.Underline << 8 | Lf.StrikeOut << 16 | std::uint32_t(Lf.CharSet) << 24);
        W.push_back(0);
        // The name is 32 UTF-16 units, packed two to a word with the earlier one in the low half.
        // It fills 16 words.
        for (int K = 0; K < 32; K += 2)
            W.push_back(std::uint32_t(Lf.FaceName[K]) | std::uint32_t(Lf.FaceName[K + 1]) << 16);
        W.resize(W.size() + (320 - 92) / 4, 0);  // the rest of the EXTLOGFONTW
        return Add(EMR_EXTCREATEFONTINDIRECTW, std::move(W));
    }
    TRecords& Select(std::uint32_t Index) { return Add(EMR_SELECTOBJECT, {Index}); }
    // The flag sets stock numbers apart from table slots, so stock object 0 and slot 0 do not
    // collide.
    TRecords& Stock(std::uint32_t Index) { return Select(kStockObjectFlag | Index); }
    TRecords& Delete(std::uint32_t Index) { return Add(EMR_DELETEOBJECT, {Index}); }
    TRecords& SetTransform(float M11, float M22, float Dx, float Dy)
    {
        // The two off-diagonal entries are zero, so these tests cover scaling, mirroring and
        // translation but no rotation.
        return Add(EMR_SETWORLDTRANSFORM, {F(M11), F(0), F(0), F(M22), F(Dx), F(Dy)});
    }
    TRecords& ModifyTransform(float M11, float M22, float Dx, float Dy, std::uint32_t Mode)
    {
        return Add(EMR_MODIFYWORLDTRANSFORM, {F(M11), F(0), F(0), F(M22), F(Dx), F(Dy), Mode});
    }
    TRecords& Save() { return Add(EMR_SAVEDC); }
    // A negative level counts back from the latest save, so -1 undoes one. A positive level names
    // a save by its number from the start.
    TRecords& Restore(std::int32_t Level) { return Add(EMR_RESTOREDC, {I(Level)}); }
};

// A whole metafile: header (bounds and frame 100 x 100 device units), the records, EMR_EOF.
std::vector<std::uint8_t> EmfBytes(const TRecords& Records, std::uint16_t Handles)
{
    // The header is 27 words, or 108 bytes. 2000 pixels on 706 mm make 72 pixels to the inch, so a
    // device unit is one point, and 100 of them are about 35.28 mm, written as 3528 hundredths.
    std::vector<std::uint32_t> W = {EMR_HEADER, 108, 0, 0, 99, 99, 0, 0, 3528, 3528, kEmfSignature, kEmfVersion,
                                    0, 0, Handles, 0, 0, 0, 2000, 2000, 706, 706, 0, 0, 0, 705556, 705556};
    for (const auto& R : Records.List)
        W.insert(W.end(), R.begin(), R.end());
    W.insert(W.end(), {EMR_EOF, 20, 0, 16, 20});
    // Words 12 and 13 hold the total bytes and the record count, and can be set only when
    // everything is in place. The extra 2 counts the header and the end record.
    W[12] = static_cast<std::uint32_t>(W.size() * 4);
    W[13] = static_cast<std::uint32_t>(Records.List.size() + 2);
    std::vector<std::uint8_t> B;
    // The bytes are split off by shifting, lowest first, so the file is little-endian on any host.
    for (std::uint32_t V : W)
        for (int K = 0; K < 4; ++K)
            B.push_back(static_cast<std::uint8_t>(V >> (8 * K)));
    return B;
}

std::unique_ptr<TMetafile> MakeMetafile(const TRecords& Records, std::uint16_t Handles = 8)
{
    auto MF = std::make_unique<TMetafile>();
    MF->SetData(EmfBytes(Records, Handles));
    return MF;
}

std::vector<std::string> LinesSince(TVLXPage& P, std::size_t Before)
{
    // Copies the lines from index Before to the end. The caller must take that index before the
    // records play.
    const auto& All = P.PageContent->Items();
    return {All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()};
}

// The content lines a whole playback adds to a fresh page.
std::vector<std::string> Play(const TRecords& Records, std::uint16_t Handles = 8, int Resolution = 72)
{
    // The document has to live as long as the player, which draws on its page. The line count is
    // taken before the player is built, so whatever a whole playback writes is included.
    StartedDoc D(Resolution);
    const auto MF = MakeMetafile(Records, Handles);
    const auto Before = D.Page().PageContent->Items().size();
    TVLXWmf Player(D.Page());
    Player.Analyse(*MF);
    return LinesSince(D.Page(), Before);
}

// A player fed one record at a time, to look at its state between records.
struct Stepper {
    // Members are built in this order and the order is needed: the player takes the document's
    // page, and the probe refers to the player.
    StartedDoc Doc;
    TVLXWmf Player;
    TVLXWmfStateProbe Probe{Player};
    std::unique_ptr<TMetafile> Empty;
    explicit Stepper(bool WithTransform = true, int Resolution = 72, std::uint32_t Handles = 8)
        : Doc(Resolution), Player(Doc.Page()), Empty(MakeMetafile({}, static_cast<std::uint16_t>(Handles)))
    {
        // An empty playback sets the player's start state, and only then can the probe hand back
        // the slots that the end of playback took away.
        Player.Analyse(*Empty);
        Probe.Start(Handles, WithTransform);
    }
    // Plays the records; the content lines they add.
    std::vector<std::string> Run(const TRecords& Records)
    {
        // The records are wrapped in a whole metafile so that the normal reader can split them.
        // The header and end record are skipped below, so state carries over from one Run to the
        // next.
        const auto Bytes = EmfBytes(Records, 8);
        const auto Before = Doc.Page().PageContent->Items().size();
        TEmfReader Reader(Bytes);
        TEmfRecord R;
        while (Reader.Next(R))
            if (R.Type() != EMR_HEADER && R.Type() != EMR_EOF)
                Player.ExecuteRecord(R);
        return LinesSince(Doc.Page(), Before);
    }
};

using Lines = std::vector<std::string>;

// These have the type of a record field, so they go into the field lists without narrowing.
// Comparisons with a TColor need the cast seen further down.
const std::uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

// --- what selections write to the page -----------------------------------------------------

struct LineCase {
    // Also used as the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* Name;
    TRecords Records;
    Lines Expected;
};

class StateLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(StateLines, WriteExactly)
{
    // The whole output is compared, so a line too many fails like a missing one. Play's defaults
    // give 8 slots, 0 to 7, which makes slot 8 the first one past the table.
    EXPECT_EQ(Play(GetParam().Records), GetParam().Expected);
}

const LineCase kLineCases[] = {
    {"EmptyMetafileWritesNothing", TRecords(), {}},
    {"PenColourAndWidth", TRecords().Pen(1, PS_SOLID, 3, kRed).Select(1), {"1 0 0 RG", "3 w"}},
    {"DashPen", TRecords().Pen(1, PS_DASH, 1, 0).Select(1), {"[8 8 ] 0 d", "1 w"}},
    {"DotPen", TRecords().Pen(1, PS_DOT, 1, 0).Select(1), {"[2 2 ] 0 d", "1 w"}},
    {"DashDotPen", TRecords().Pen(1, PS_DASHDOT, 1, 0).Select(1), {"[8 2 2 2 ] 0 d", "1 w"}},
    {"DashDotDotPen", TRecords().Pen(1, PS_DASHDOTDOT, 1, 0).Select(1), {"[8 2 2 2 2 2 ] 0 d", "1 w"}},
    {"InsideFramePenIsSolid", TRecords().Pen(1, PS_INSIDEFRAME, 1, 0).Select(1), {"[] 0 d", "1 w"}},
    {"NullPenWritesNoPattern", TRecords().Pen(1, PS_NULL, 1, 0).Select(1), {"1 w"}},
    {"DashedAgainAfterSolid",
     TRecords().Pen(1, PS_DASH, 1, 0).Pen(2, PS_SOLID, 1, 0).Select(1).Select(2).Select(1),
     {"[8 8 ] 0 d", "1 w", "[] 0 d", "[8 8 ] 0 d"}},
    {"SamePenTwiceWritesOnce",
     TRecords().Pen(1, PS_DASH, 2, kRed).Pen(2, PS_DASH, 2, kRed).Select(1).Select(2),
     {"1 0 0 RG", "[8 8 ] 0 d", "2 w"}},
    {"ZeroWidthPenFirstWritesNoWidth", TRecords().Pen(1, PS_SOLID, 0, kRed).Select(1), {"1 0 0 RG"}},
    {"ZeroWidthAfterWiderIsOnePixel", TRecords().Pen(1, PS_SOLID, 4, 0).Pen(2, PS_SOLID, 0, 0).Select(1).Select(2),
     {"4 w", "1 w"}},
    {"WidthTimesWorldScale", TRecords().SetTransform(2, 2, 0, 0).Pen(1, PS_SOLID, 3, 0).Select(1), {"6 w"}},
    {"ZeroWidthTimesWorldScale",
     TRecords().SetTransform(2.5f, 2.5f, 0, 0).Pen(1, PS_SOLID, 3, 0).Pen(2, PS_SOLID, 0, 0).Select(1).Select(2),
     {"7.5 w", "2.5 w"}},
    {"MirroredTransformKeepsWidthPositive", TRecords().SetTransform(-2, 1, 0, 0).Pen(1, PS_SOLID, 3, 0).Select(1),
     {"6 w"}},
    {"WidthTimesAnisotropicZoom",
     TRecords()
         .Add(EMR_SETMAPMODE, {MM_ANISOTROPIC})
         .Add(EMR_SETWINDOWEXTEX, {1000, 1000})
         .Add(EMR_SETVIEWPORTEXTEX, {I(-500), I(-500)})
         .Pen(1, PS_SOLID, 4, 0)
         .Select(1),
     {"2 w"}},
    {"ZeroExtentKeepsTheOldOne",
     TRecords()
         .Add(EMR_SETMAPMODE, {MM_ANISOTROPIC})
         .Add(EMR_SETWINDOWEXTEX, {1000, 1000})
         .Add(EMR_SETVIEWPORTEXTEX, {500, 500})
         .Add(EMR_SETWINDOWEXTEX, {0, 10})
         .Add(EMR_SETVIEWPORTEXTEX, {10, 0})
         .Pen(1, PS_SOLID, 4, 0)
         .Select(1),
     {"2 w"}},
    {"TextModeIgnoresExtents",
     TRecords().Add(EMR_SETWINDOWEXTEX, {1000, 1000}).Add(EMR_SETVIEWPORTEXTEX, {500, 500}).Pen(1, PS_SOLID, 4, 0).Select(1),
     {"4 w"}},
    {"SolidBrush", TRecords().Brush(1, BS_SOLID, kGreen).Select(1), {"0 1 0 rg"}},
    {"HatchedBrushFillsWithItsColour", TRecords().Brush(1, BS_HATCHED, kBlue, 3).Select(1), {"0 0 1 rg"}},
    {"SameBrushColourWritesOnce", TRecords().Brush(1, BS_SOLID, kGreen).Brush(2, BS_SOLID, kGreen).Select(1).Select(2),
     {"0 1 0 rg"}},
    {"BlackBrushAtStartWritesNothing", TRecords().Brush(1, BS_SOLID, 0).Select(1), {}},
    {"PaletteIndexBrush", TRecords().Brush(1, BS_SOLID, 0x01000001).Select(1), {"0.5 0 0 rg"}},
    {"StockWhiteBrush", TRecords().Stock(WHITE_BRUSH), {"1 1 1 rg"}},
    {"StockLightGrayBrush", TRecords().Stock(LTGRAY_BRUSH), {"0.67 0.67 0.67 rg"}},
    {"StockGrayBrush", TRecords().Stock(GRAY_BRUSH), {"0.5 0.5 0.5 rg"}},
    {"StockDarkGrayBrush", TRecords().Stock(DKGRAY_BRUSH), {"0.4 0.4 0.4 rg"}},
    {"StockBlackBrushAtStart", TRecords().Stock(BLACK_BRUSH), {}},
    {"StockNullBrushFillsWhite", TRecords().Brush(1, BS_SOLID, kGreen).Select(1).Stock(NULL_BRUSH),
     {"0 1 0 rg", "1 1 1 rg"}},
    {"WhiteBrushAfterWhiteWritesNothing", TRecords().Stock(WHITE_BRUSH).Stock(NULL_BRUSH).Stock(WHITE_BRUSH),
     {"1 1 1 rg"}},
    {"StockWhitePen", TRecords().Stock(WHITE_PEN), {"1 1 1 RG", "1 w"}},
    {"StockPenEverySelection", TRecords().Stock(BLACK_PEN).Stock(BLACK_PEN), {"0 0 0 RG", "1 w", "0 0 0 RG", "1 w"}},
    {"NullPenThenBlackPenIsSolidAgain", TRecords().Pen(1, PS_DASH, 1, 0).Select(1).Stock(NULL_PEN).Stock(BLACK_PEN),
     {"[8 8 ] 0 d", "1 w", "0 0 0 RG", "[] 0 d", "1 w"}},
    {"StockPenWidthTimesWorldScale", TRecords().SetTransform(3, 3, 0, 0).Stock(WHITE_PEN), {"1 1 1 RG", "3 w"}},
    {"StockFontsAndOthersWriteNothing",
     TRecords().Stock(9).Stock(SYSTEM_FONT).Stock(DEFAULT_PALETTE).Stock(DC_PEN).Stock(0x7FFFFFFF), {}},
    {"IndexPastTableIgnored", TRecords().Pen(8, PS_SOLID, 3, kRed).Select(8).Delete(8).Select(70000), {}},
    {"SlotZeroBelongsToTheMetafile", TRecords().Pen(0, PS_SOLID, 3, kRed).Select(0), {}},
    {"EmptySlotSelectsNothing", TRecords().Select(2).Delete(2).Delete(kStockObjectFlag | BLACK_PEN), {}},
    {"DeletedSlotSelectsNothing", TRecords().Pen(1, PS_SOLID, 3, kRed).Delete(1).Select(1), {}},
    {"SlotReusedAfterDelete",
     TRecords().Pen(1, PS_SOLID, 2, kRed).Select(1).Delete(1).Select(1).Pen(1, PS_SOLID, 2, kBlue).Select(1),
     {"1 0 0 RG", "2 w", "0 0 1 RG"}},
    {"CreateReplacesTheSlotsObject", TRecords().Pen(1, PS_SOLID, 2, kRed).Pen(1, PS_SOLID, 2, kBlue).Select(1),
     {"0 0 1 RG", "2 w"}},
    {"ExtPenDropsTheExtendedBits",
     TRecords().Add(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, 0x00012201 /* geometric, flat cap, dash */, 5, 0, I(kRed), 0, 0}).Select(1),
     {"1 0 0 RG", "[8 8 ] 0 d", "5 w"}},
    {"DeletedSelectedPenStaysInTheDC",
     TRecords().Pen(1, PS_SOLID, 2, kRed).Select(1).Delete(1).Save().Stock(BLACK_PEN).Restore(-1),
     {"1 0 0 RG", "2 w", "0 0 0 RG", "1 w", "1 0 0 RG", "2 w"}},
    {"RestoreTakesBackPenAndBrush",
     TRecords()
         .Pen(1, PS_DASH, 3, kRed)
         .Brush(2, BS_SOLID, kGreen)
         .Select(1)
         .Select(2)
         .Save()
         .Pen(3, PS_SOLID, 1, kBlue)
         .Select(3)
         .Stock(WHITE_BRUSH)
         .Restore(-1),
     {"1 0 0 RG", "[8 8 ] 0 d", "3 w", "0 1 0 rg", "0 0 1 RG", "[] 0 d", "1 w", "1 1 1 rg", "1 0 0 RG",
      "[8 8 ] 0 d", "3 w", "0 1 0 rg"}},
    // The player and its shadow DC both start with a black brush.
    {"RestoreOfTheStartStateWritesNoBrush",
     TRecords().Pen(1, PS_SOLID, 3, kRed).Select(1).Save().Add(EMR_SETBKMODE, {TRANSPARENT}).Restore(-1),
     {"1 0 0 RG", "3 w"}},
    {"RestoreBringsBackTheStartBrush", TRecords().Save().Stock(WHITE_BRUSH).Restore(-1), {"1 1 1 rg", "0 0 0 rg"}},
    {"RestoreOfUnchangedStateWritesNothing",
     TRecords().Pen(1, PS_SOLID, 3, kRed).Select(1).Stock(WHITE_BRUSH).Save().Add(EMR_SETBKMODE, {TRANSPARENT}).Restore(-1),
     {"1 0 0 RG", "3 w", "1 1 1 rg"}},
    {"RestoreUndoesWorldScaleOfWidth",
     TRecords().Pen(1, PS_SOLID, 3, 0).Save().SetTransform(2, 2, 0, 0).Select(1).Restore(-1).Select(1),
     {"6 w", "1 w", "3 w"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StateLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A pen of 3 device units is 3 page units here, and 3 * 72 / 144 gives 1.5 points. The second
// argument only repeats the default handle count, so that the resolution can be given.
TEST(WmfState, PenWidthInPageUnitsAtOtherResolutions)
{
    // 144 page units per inch on a 72-dpi reference device: one device unit is one page unit,
    // half a point.
    EXPECT_EQ(Play(TRecords().Pen(1, PS_SOLID, 3, 0).Select(1), 8, 144), Lines{"1.5 w"});
}

// --- text mode keeps brush colours back -------------------------------------------------------

TEST(WmfState, BrushSelectedInTextModeIsWrittenWhenTextModeEnds)
{
    Stepper S;
    // The brushes are created before text mode starts, so the later steps contain selections only.
    S.Run(TRecords().Brush(1, BS_SOLID, kGreen).Brush(2, BS_SOLID, kBlue));
    // A text record starts text mode before its handler runs; what the text writes is not
    // looked at here.
    S.Run(TRecords().Add(EMR_EXTTEXTOUTW, {0, 0, 0, 0, GM_ADVANCED, F(1), F(1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Fatal on failure, because the checks below mean nothing unless text mode is on.
    ASSERT_TRUE(S.Player.TextContinue());
    // Three brushes are selected and none is written. Only the last, blue, may appear when text
    // mode ends; green and gray are skipped for good.
    EXPECT_EQ(S.Run(TRecords().Select(1).Stock(GRAY_BRUSH).Select(2).Save().Restore(-1)), Lines{});
    EXPECT_TRUE(S.Player.TextContinue());
    // SETPOLYFILLMODE is outside the set of records that keep text mode.
    EXPECT_EQ(S.Run(TRecords().Add(EMR_SETPOLYFILLMODE, {WINDING})), Lines{"0 0 1 rg"});
    EXPECT_FALSE(S.Player.TextContinue());
}

// --- stock objects and the object table ---------------------------------------------------------

TEST(WmfState, NullBrushAndBackToSolid)
{
    Stepper S;
    S.Run(TRecords().Stock(NULL_BRUSH));
    EXPECT_TRUE(S.Probe.IsNullBrush());
    S.Run(TRecords().Brush(1, BS_SOLID, kGreen).Select(1));
    EXPECT_FALSE(S.Probe.IsNullBrush());
    // A null brush can come from the table as well as from stock, and both must set the same flag.
    S.Run(TRecords().Brush(2, BS_NULL, 0).Select(2));
    EXPECT_TRUE(S.Probe.IsNullBrush());
    S.Run(TRecords().Stock(BLACK_BRUSH));
    EXPECT_FALSE(S.Probe.IsNullBrush());
    // A restore takes the brush of the saved state, null or not.
    S.Run(TRecords().Save().Stock(NULL_BRUSH).Restore(-1));
    EXPECT_FALSE(S.Probe.IsNullBrush());
    S.Run(TRecords().Stock(NULL_BRUSH).Save().Stock(WHITE_BRUSH).Restore(-1));
    EXPECT_TRUE(S.Probe.IsNullBrush());
}

TEST(WmfState, ObjectRecordsAfterPlaybackEndedAreNoOps)
{
    // Playback empties the table; records fed afterwards find no slots.
    StartedDoc D;
    // A bare player is used on purpose: a Stepper would give the object table its slots back.
    TVLXWmf Player(D.Page());
    Player.Analyse(*MakeMetafile({}, 8));
    const auto Before = D.Page().PageContent->Items().size();
    const auto Bytes = EmfBytes(TRecords().Pen(1, PS_SOLID, 3, kRed).Select(1).Delete(1), 8);
    TEmfReader Reader(Bytes);
    TEmfRecord R;
    // Unlike Stepper::Run, this loop also feeds the header and the end record, and they must write
    // nothing either.
    while (Reader.Next(R))
        Player.ExecuteRecord(R);
    EXPECT_EQ(LinesSince(D.Page(), Before), Lines{});
}

// --- fonts --------------------------------------------------------------------------------------

TEST(WmfState, FontChangesThatShowMarkTheFontStale)
{
    Stepper S;
    TLogFontW Base;
    Base.SetFace(u"Liberation Sans");
    Base.Height = -12;
    S.Run(TRecords().Font(1, Base).Select(1));
    // The first selection of a font counts as a change, so the flag is set without any earlier
    // font to compare with.
    EXPECT_TRUE(S.Probe.MadeClip());
    EXPECT_EQ(S.Probe.Font().Face(), u"Liberation Sans");

    struct Case {
        const char* Name;
        void (*Change)(TLogFontW&);
        bool Stale;        // MadeClip set
        bool TakenOver;    // copied into the current font
    };
    // Escapement and orientation are taken over but do not mark the font stale. A change of width
    // alone is not noticed at all: the current font stays equal to Base and so differs from
    // Changed.
    const Case Cases[] = {
        {"Height", [](TLogFontW& F) { F.Height = -20; }, true, true},
        {"Face", [](TLogFontW& F) { F.SetFace(u"Liberation Serif"); }, true, true},
        {"Weight", [](TLogFontW& F) { F.Weight = 700; }, true, true},
        {"Italic", [](TLogFontW& F) { F.Italic = 1; }, true, true},
        {"Underline", [](TLogFontW& F) { F.Underline = 1; }, true, true},
        {"StrikeOut", [](TLogFontW& F) { F.StrikeOut = 1; }, true, true},
        {"CharSet", [](TLogFontW& F) { F.CharSet = 238; }, true, true},
        {"Escapement", [](TLogFontW& F) { F.Escapement = 900; }, false, true},
        {"Orientation", [](TLogFontW& F) { F.Orientation = 900; }, false, true},
        {"WidthAlone", [](TLogFontW& F) { F.Width = 30; }, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Selecting Base again undoes the previous case. That may set the flag, so it is cleared
        // only afterwards.
        S.Run(TRecords().Font(1, Base).Select(1));
        S.Probe.ClearMadeClip();
        TLogFontW Changed = Base;
        C.Change(Changed);
        // Selecting a font adds no content line by itself; it only changes the state that text
        // output uses later.
        EXPECT_EQ(S.Run(TRecords().Font(2, Changed).Select(2)), Lines{});
        EXPECT_EQ(S.Probe.MadeClip(), C.Stale);
        EXPECT_EQ(S.Probe.Font() == Changed, C.TakenOver);
    }
}

TEST(WmfState, StockFontsSelectArial)
{
    // Each stock font gets a fresh player, so Arial left by one round cannot make the next one
    // pass.
    for (std::uint32_t Stock : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT}) {
        SCOPED_TRACE(Stock);
        Stepper S;
        TLogFontW Base;
        Base.SetFace(u"Liberation Serif");
        Base.Height = -30;
        S.Run(TRecords().Font(1, Base).Select(1));
        S.Probe.ClearMadeClip();
        S.Run(TRecords().Stock(Stock));
        EXPECT_TRUE(S.Probe.MadeClip());
        EXPECT_EQ(S.Probe.Font().Face(), u"Arial");
        EXPECT_EQ(S.Probe.Font().Height, -30);  // the other fields are kept
    }
}

TEST(WmfState, RestoreTakesBackTheFontAndTextAlignment)
{
    Stepper S;
    TLogFontW A, B;
    A.SetFace(u"Liberation Sans");
    B.SetFace(u"Liberation Mono");
    // The first save holds font A with the default alignment, and font B is selected after it. The
    // second save, below, holds B with the centred alignment, so two restores must bring back
    // these pairs in reverse order.
    S.Run(TRecords().Font(1, A).Font(2, B).Select(1).Save().Select(2));
    S.Probe.SetDCTextAlign(TA_CENTER | TA_BASELINE | TA_UPDATECP);
    // Cleared after B was selected, so the flag read after the first restore can come only from
    // that restore.
    S.Probe.ClearMadeClip();
    S.Run(TRecords().Save());
    S.Probe.SetDCTextAlign(TA_RIGHT | TA_BOTTOM);
    S.Run(TRecords().Restore(-1));
    EXPECT_EQ(S.Probe.HorMode(), vhjCenter);
    // TA_BASELINE is kept as vvjCenter in the player's own terms.
    EXPECT_EQ(S.Probe.VertMode(), vvjCenter);
    EXPECT_TRUE(S.Probe.UpdatePos());
    EXPECT_EQ(S.Probe.Font().Face(), u"Liberation Mono");
    EXPECT_FALSE(S.Probe.MadeClip());  // same font: nothing to write again
    S.Run(TRecords().Restore(-1));
    EXPECT_EQ(S.Probe.HorMode(), vhjLeft);
    EXPECT_EQ(S.Probe.VertMode(), vvjUp);
    EXPECT_FALSE(S.Probe.UpdatePos());
    EXPECT_EQ(S.Probe.Font().Face(), u"Liberation Sans");
    // This restore goes from font B to font A, so the font has to be written again.
    EXPECT_TRUE(S.Probe.MadeClip());
}

// --- save and restore with an open clip --------------------------------------------------------

TEST(WmfState, RestoreClosingAClipWritesThePenAndBrushAgain)
{
    Stepper S;
    S.Run(TRecords().Pen(1, PS_SOLID, 2, kRed).Select(1).Brush(2, BS_SOLID, kGreen).Select(2));
    // The clip is opened after red and green were written, so they are the colours the page falls
    // back to at the "Q".
    S.Probe.OpenClip();
    S.Probe.ClearMadeClip();
    // Inside the clip's "q": a blue pen and a save; the restore closes the clip, and the "Q"
    // brings back the red stroke and green fill the page had at the "q". The saved pen is
    // blue, so it has to be written again although the player's pen did not change.
    S.Run(TRecords().Pen(3, PS_DASH, 4, kBlue).Select(3).Save());
    // The "Q" comes first, since anything written before it would be lost with the closed state.
    // Dash, width and fill colour follow the stroke colour, although green is already in force.
    EXPECT_EQ(S.Run(TRecords().Restore(-1)), (Lines{"Q", "0 0 1 RG", "[8 8 ] 0 d", "4 w", "0 1 0 rg"}));
    EXPECT_TRUE(S.Probe.MadeClip());
    // No clip open: a restore writes only what changed.
    EXPECT_EQ(S.Run(TRecords().Save().Restore(-1)), Lines{});
}

// --- world transform ------------------------------------------------------------------------

// A reference device of 36 pixels per inch: two page units per device unit.
class WorldTransform : public ::testing::TestWithParam<bool> {
protected:
    // The reference device is shared by all tests. At 36 pixels to the inch a device unit is two
    // page units, so a value left unscaled shows up as half the expected one.
    void SetUp() override { SetScreenDevice({36, 36, 2000, 2000}); }
    void TearDown() override { SetScreenDevice(FOld); }
    // Initialised when the fixture is built, before SetUp changes the device, so it holds the old
    // one. TearDown must put it back or later tests would run at 36 pixels to the inch.
    TReferenceDevice FOld = ScreenDevice();
};

TEST_P(WorldTransform, SaveScaleRestoreScalesByOneAgain)
{
    Stepper S(GetParam());
    S.Run(TRecords().Save().SetTransform(2, 3, 5, 7));
    // The point is scaled first and then moved, both in page units: 10 * 2 * 2 + 5 * 2 = 50. The y
    // value is 10 * 3 * 2 + 7 * 2 = 74.
    EXPECT_FLOAT_EQ(S.Player.ScaleX(10, true), 10 * 2 * 2 + 5 * 2);
    EXPECT_FLOAT_EQ(S.Player.ScaleY(10, true), 10 * 3 * 2 + 7 * 2);
    S.Run(TRecords().Restore(-1));
    EXPECT_FLOAT_EQ(S.Player.ScaleX(10, true), 20);
    EXPECT_FLOAT_EQ(S.Player.ScaleY(10, true), 20);
}

TEST_P(WorldTransform, LeftMultiplyPutsTheRecordsTransformFirst)
{
    Stepper S(GetParam());
    // The record's translation by 10 applies first and is then doubled by the transform in force,
    // giving 20 device units, or 40 page units. In the other order it would stay 10.
    S.Run(TRecords().SetTransform(2, 2, 0, 0).ModifyTransform(1, 1, 10, 0, MWT_LEFTMULTIPLY));
    EXPECT_FLOAT_EQ(S.Probe.XOffset(), 20 * 2);
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 2);
    // Here the record applies last, so it scales the old offset and adds its own: (20 * 3 + 1) * 2
    // = 122, and the scale becomes 2 * 3 = 6.
    S.Run(TRecords().ModifyTransform(3, 1, 1, 0, MWT_RIGHTMULTIPLY));
    EXPECT_FLOAT_EQ(S.Probe.XOffset(), (20 * 3 + 1) * 2);
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 6);
    S.Run(TRecords().ModifyTransform(9, 9, 9, 9, 77));  // unknown mode
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 6);
    S.Run(TRecords().ModifyTransform(4, 1, 0, 0, MWT_SET));
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 4);
    EXPECT_FLOAT_EQ(S.Probe.XOffset(), 0);
    // The identity mode must ignore the matrix in the record, which is why the values passed are
    // not those of an identity.
    S.Run(TRecords().ModifyTransform(4, 4, 4, 4, MWT_IDENTITY));
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 1);
    EXPECT_FLOAT_EQ(S.Player.ScaleX(10, true), 20);
}

TEST_P(WorldTransform, AbsoluteRestoreLevels)
{
    Stepper S(GetParam());
    // Level 1 holds scale 2, level 2 holds scale 3 and level 3 holds scale 4, while 5 is in force.
    // The number read back therefore tells which level was restored.
    S.Run(TRecords().SetTransform(2, 2, 0, 0).Save().SetTransform(3, 3, 0, 0).Save().SetTransform(4, 4, 0, 0).Save()
              .SetTransform(5, 5, 0, 0));
    S.Run(TRecords().Restore(0));  // no such level
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 5);
    // Going to level 2 also drops level 3, so only level 1 is left for the next restore.
    S.Run(TRecords().Restore(2));
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 3);
    S.Run(TRecords().Restore(1));  // the state before the first save
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 2);
    if (!GetParam()) {
        EXPECT_EQ(S.Probe.OwnStackDepth(), 0);
    }
    S.Run(TRecords().Restore(1));  // nothing saved any more
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 2);
}

// Both ways of saving state must give the same results, so the tests run once with the shadow DC
// and once with the player's own stack.
INSTANTIATE_TEST_SUITE_P(ShadowOrOwn, WorldTransform, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "ShadowDC" : "OwnStack"; });

TEST(WmfState, OwnStackRestoringPastItsDepthEmptiesIt)
{
    Stepper S(false);
    S.Run(TRecords().Save().SetTransform(2, 2, 0, 0).Save().SetTransform(3, 3, 0, 0));
    EXPECT_EQ(S.Probe.OwnStackDepth(), 2);
    // Five levels back is more than the two saved. The stack is emptied, but neither saved
    // transform is applied.
    S.Run(TRecords().Restore(-5));
    EXPECT_EQ(S.Probe.OwnStackDepth(), 0);
    EXPECT_FLOAT_EQ(S.Probe.ZScaleX(), 3);  // the transform in force is kept
}

TEST(WmfState, OwnStackStopsWhereTheDCsDoes)
{
    Stepper S(false);
    TRecords Saves;
    // The ten extra saves go past the limit and must be ignored, leaving the depth at the maximum.
    for (int K = 0; K < kMaxSaveDepth + 10; ++K)
        Saves.Save();
    S.Run(Saves);
    EXPECT_EQ(S.Probe.OwnStackDepth(), kMaxSaveDepth);
}

// --- map modes and the other modes ----------------------------------------------------------

TEST(WmfState, MapModesAndExtents)
{
    Stepper S;
    S.Run(TRecords()
              .Add(EMR_SETMAPMODE, {MM_ANISOTROPIC})
              .Add(EMR_SETWINDOWEXTEX, {1000, 1000})
              .Add(EMR_SETVIEWPORTEXTEX, {I(-500), 250})
              .Add(EMR_SETVIEWPORTORGEX, {30, 40}));
    EXPECT_TRUE(S.Probe.MadeClip());
    // The zoom factors drop the sign, -500 / 1000 giving 0.5. The projection keeps it, so x = 1000
    // lands at 30 - 500 = -470.
    EXPECT_FLOAT_EQ(S.Player.ZoomX(), 0.5f);
    EXPECT_FLOAT_EQ(S.Player.ZoomY(), 0.25f);
    EXPECT_FLOAT_EQ(S.Player.ProjectX(1000), 30 - 500);
    EXPECT_FLOAT_EQ(S.Player.ProjectY(1000), 40 + 250);
    S.Run(TRecords().Add(EMR_SETWINDOWORGEX, {100, 0}));
    // The window origin is subtracted before scaling, so 1100 - 100 gives the same 1000 units and
    // the same result as before.
    EXPECT_FLOAT_EQ(S.Player.ProjectX(1100), 30 - 500);
    // GDI refuses zero extents: the mapping stays.
    S.Run(TRecords().Add(EMR_SETWINDOWEXTEX, {0, 0}).Add(EMR_SETVIEWPORTEXTEX, {0, 7}));
    // A single zero is enough to refuse the pair, so the window stays at 1000 x 1000 and the
    // viewport keeps its extents too.
    EXPECT_EQ(S.Probe.WindowExt(), (TPoint{1000, 1000}));
    EXPECT_FLOAT_EQ(S.Player.ZoomX(), 0.5f);
    // A mode GDI does not know changes nothing.
    S.Run(TRecords().Add(EMR_SETMAPMODE, {0}).Add(EMR_SETMAPMODE, {9}));
    EXPECT_EQ(S.Probe.ProjectMode(), MM_ANISOTROPIC);
    // The metric modes fix the extents: 0.1 mm per unit on the 72-pixel device, y upwards, from
    // the window origin (100, 0) to the viewport origin.
    S.Run(TRecords().Add(EMR_SETMAPMODE, {MM_LOMETRIC}));
    EXPECT_EQ(S.Probe.ProjectMode(), MM_LOMETRIC);
    // 354 - 100 is 254 units, or 25.4 mm, which is 72 pixels right of the viewport origin at 30.
    // For y the same length goes upwards, so 40 - 72 = -32.
    EXPECT_FLOAT_EQ(S.Player.ProjectX(354), 30 + 72);
    EXPECT_FLOAT_EQ(S.Player.ProjectY(254), 40 - 72);
}

TEST(WmfState, RestoreTakesBackMappingAndModes)
{
    Stepper S;
    // The modes set after the save differ from those before it. A mode that the restore misses
    // therefore shows its later value.
    S.Run(TRecords()
              .Add(EMR_SETMAPMODE, {MM_ANISOTROPIC})
              .Add(EMR_SETWINDOWEXTEX, {200, 200})
              .Add(EMR_SETVIEWPORTEXTEX, {100, 100})
              .Add(EMR_SETBKMODE, {TRANSPARENT})
              .Add(EMR_SETBKCOLOR, {kRed})
              .Add(EMR_SETPOLYFILLMODE, {WINDING})
              .Save()
              .Add(EMR_SETMAPMODE, {MM_TEXT})
              .Add(EMR_SETBKMODE, {OPAQUE})
              .Add(EMR_SETBKCOLOR, {kBlue})
              .Add(EMR_SETPOLYFILLMODE, {ALTERNATE})
              .Add(EMR_SETARCDIRECTION, {2}));
    EXPECT_EQ(S.Probe.ProjectMode(), MM_TEXT);
    EXPECT_TRUE(S.Probe.BKMode());
    EXPECT_EQ(S.Probe.BKColor(), static_cast<TColor>(kBlue));
    EXPECT_TRUE(S.Probe.PolyFillMode());
    EXPECT_FALSE(S.Probe.IsCounterClockwise());
    S.Run(TRecords().Restore(-1));
    EXPECT_EQ(S.Probe.ProjectMode(), MM_ANISOTROPIC);
    EXPECT_FLOAT_EQ(S.Player.ZoomX(), 0.5f);
    EXPECT_FALSE(S.Probe.BKMode());
    EXPECT_EQ(S.Probe.BKColor(), static_cast<TColor>(kRed));
    EXPECT_FALSE(S.Probe.PolyFillMode());
    EXPECT_FALSE(S.Probe.IsCounterClockwise());  // not part of the saved state
    // The stretch mode has no field to check here; the record only has to be accepted.
    S.Run(TRecords().Add(EMR_SETARCDIRECTION, {1}).Add(EMR_SETSTRETCHBLTMODE, {3}));
    EXPECT_TRUE(S.Probe.IsCounterClockwise());
}

// --- damaged records ------------------------------------------------------------------------

TEST(WmfState, RecordsTooShortForTheirFieldsRaise)
{
    // Add() writes a size that matches the shortened field list, so the record itself is well
    // formed. The error has to come from the handler reading past its last field, as with
    // ModifyTransform, which has its matrix but no mode.
    const std::pair<const char*, TRecords> Cases[] = {
        {"CreatePen", TRecords().Add(EMR_CREATEPEN, {1, 0})},
        {"ExtCreatePen", TRecords().Add(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, 0})},
        {"Brush", TRecords().Add(EMR_CREATEBRUSHINDIRECT, {1})},
        {"Font", TRecords().Add(EMR_EXTCREATEFONTINDIRECTW, {1, 0, 0, 0})},
        {"Select", TRecords().Add(EMR_SELECTOBJECT)},
        {"SetTransform", TRecords().Add(EMR_SETWORLDTRANSFORM, {F(1), F(0)})},
        {"ModifyTransform", TRecords().Add(EMR_MODIFYWORLDTRANSFORM, {F(1), F(0), F(0), F(1), F(0), F(0)})},
        {"Restore", TRecords().Add(EMR_RESTOREDC)},
        {"WindowExt", TRecords().Add(EMR_SETWINDOWEXTEX, {5})},
    };
    for (const auto& [Name, Records] : Cases) {
        SCOPED_TRACE(Name);
        // A new player for each case, because the exception may leave the last one in the middle
        // of a record.
        Stepper S;
        EXPECT_THROW(S.Run(Records), EMetafileError);
    }
}

// --- through the page ---------------------------------------------------------------------

// The content stream of page 1 of an uncompressed document, as its lines.
Lines PageLines(const std::filesystem::path& Pdf)
{
    // The whole file is split, not just the content stream, so callers should search for a run of
    // lines and not rely on positions.
    const std::string Data = ReadFile(Pdf);
    Lines Out;
    std::size_t At = 0;
    while (At < Data.size()) {
        std::size_t End = Data.find("\r\n", At);
        // A last line without a line end runs to the end of the data. At then moves past the size
        // and the loop stops.
        if (End == std::string::npos)
            End = Data.size();
        Out.push_back(Data.substr(At, End - At));
        At = End + 2;
    }
    return Out;
}

TEST(WmfState, CanvasPenAndBrushReachThePage)
{
    const auto Pdf = TempFile("wmf-state-canvas.pdf");
    {
        TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        // Without this the content would be packed, and its lines could not be found in the file.
        Doc.SetCompression(cmNone);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        TCanvas& C = *Doc.CurrentPage()->Canvas();
        C.Pen().SetColor(kRed);
        C.Pen().SetWidth(3);
        C.Pen().SetStyle(psDot);
        C.Brush().SetColor(kGreen);
        C.Rectangle(10, 10, 60, 40);
        Doc.EndDoc();
    }
    ExpectQpdfClean(Pdf);
    const Lines All = PageLines(Pdf);
    // The canvas replays inside its own save: the pen and brush are selected before the
    // rectangle, then the restore at the end brings back the player's start state: black
    // one-pixel solid pen, black brush.
    const Lines Selected = {"1 0 0 RG", "[2 2 ] 0 d", "3 w", "0 1 0 rg"};
    const Lines Restored = {"0 0 0 RG", "[] 0 d", "1 w", "0 0 0 rg"};
    const auto First = std::search(All.begin(), All.end(), Selected.begin(), Selected.end());
    // Fatal on failure, because the next search starts from First.
    ASSERT_NE(First, All.end()) << ReadFile(Pdf);
    // Searching from First requires the restored state to come after the selections; the same
    // lines earlier in the file do not count.
    EXPECT_NE(std::search(First, All.end(), Restored.begin(), Restored.end()), All.end()) << ReadFile(Pdf);
}

TEST(WmfState, ShowMetafilePlaysStateRecordsInsideTheCopysSave)
{
    StartedDoc D;
    const auto MF = MakeMetafile(TRecords().Pen(1, PS_DASH, 2, kBlue).Select(1).Stock(WHITE_BRUSH));
    const auto Before = D.Page().PageContent->Items().size();
    D.Page().ShowMetafile(*MF, 0, 0, 1, 1);
    // The first four lines come from the metafile's own selections. The last four come from the
    // restore that ends the playback and return the page to a black solid pen of width 1 and a
    // black brush, though the metafile saved nothing itself.
    EXPECT_EQ(LinesSince(D.Page(), Before),
              (Lines{"0 0 1 RG", "[8 8 ] 0 d", "2 w", "1 1 1 rg", "0 0 0 RG", "[] 0 d", "1 w", "0 0 0 rg"}));
}

}  // namespace
