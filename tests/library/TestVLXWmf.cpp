#include "VLXWmf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "EmfFixtures.h"
#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using vlxtest::EmfFile;
using vlxtest::EmfRecord;

namespace {

std::unique_ptr<TMetafile> MetafileOf(const std::vector<std::vector<std::uint8_t>>& Records, std::uint16_t Handles = 1)
{
    auto M = std::make_unique<TMetafile>();
    M->SetData(EmfFile(Records, Handles));
    return M;
}

// The lines a playback adds to the current page.
std::vector<std::string> Played(vlxtest::StartedDoc& D, const TMetafile& M, long double X = 0, long double Y = 0,
                                long double Hs = 1, long double Vs = 1)
{
    TStringList& Lines = *D.Page().PageContent;
    const int Before = Lines.Count();
    D.Page().ShowMetafile(M, X, Y, Hs, Vs);
    std::vector<std::string> Out;
    for (int I = Before; I < Lines.Count(); ++I)
        Out.push_back(Lines[I]);
    return Out;
}

}  // namespace

TEST(MetafilePlayer, HeaderAndEndAloneWriteNothing)
{
    vlxtest::StartedDoc D;
    EXPECT_TRUE(Played(D, *MetafileOf({})).empty());
}

TEST(MetafilePlayer, RecordsWithoutHandlerHaveNoEffect)
{
    vlxtest::StartedDoc D;
    // Layout, transparent blit and gradient records, a comment and the poly-text records.
    const auto M = MetafileOf({
        EmfRecord(EMR_SETLAYOUT, {1}),
        EmfRecord(EMR_GDICOMMENT, {4, 0x41424344}),
        EmfRecord(EMR_POLYTEXTOUTW, {0, 0, 0, 0, 1, 0, 0, 0}),
        EmfRecord(EMR_GRADIENTFILL, {0, 0, 0, 0, 0, 0, 0}),
        EmfRecord(200, {1, 2, 3}),
    });
    EXPECT_TRUE(Played(D, *M).empty());
}

TEST(MetafilePlayer, AClipLeftOpenIsClosedAtTheEnd)
{
    vlxtest::StartedDoc D;
    const auto M = MetafileOf({EmfRecord(EMR_INTERSECTCLIPRECT, {10, 10, 50, 50})});
    const auto Lines = Played(D, *M);
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "q"), std::count(Lines.begin(), Lines.end(), "Q"));
}

TEST(MetafilePlayer, PaletteIndexesResolveThroughTheDefaultPalette)
{
    const struct {
        TColor In, Out;
    } Cases[] = {
        {0x01000000, 0x000000},      // black
        {0x01000001, 0x000080},      // dark red
        {0x0100000D, 0x0000FF},      // red
        {0x01000010, 0xFF0000},      // blue
        {0x01000013, 0xFFFFFF},      // white
        {0x01000014, 0x01000014},    // past the palette: kept
        {0x00123456, 0x00123456},    // a plain colour
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TVLXWmf::ResolvePaletteColor(C.In), C.Out) << std::hex << C.In;
}

TEST(MetafilePlayer, PlacementWrapsThePlaybackInItsOwnTransform)
{
    vlxtest::StartedDoc D;
    const auto M = MetafileOf({});
    EXPECT_EQ(Played(D, *M, 100, 50, 2, 0.5), (std::vector<std::string>{"q", "2 0 0 0.5 100 371 cm", "Q"}));
    for (long double Bad : {0.0L, -1.0L, std::numeric_limits<long double>::infinity()})
        EXPECT_THROW(D.Page().ShowMetafile(*M, 0, 0, Bad, 1), Exception);
    EXPECT_THROW(D.Page().ShowMetafile(*M, std::numeric_limits<long double>::quiet_NaN(), 0, 1, 1), Exception);
}

TEST(MetafilePlayer, DamagedRecordsRaiseAndLeaveTheDocumentUsable)
{
    vlxtest::StartedDoc D;
    // A polygon that claims more points than it holds, a font record too short for its LOGFONTW.
    for (const auto& R : {EmfRecord(EMR_POLYGON, {0, 0, 10, 10, 1000, 1, 2}),
                          EmfRecord(EMR_EXTCREATEFONTINDIRECTW, {1, 12, 0})}) {
        const auto M = MetafileOf({R}, 4);
        EXPECT_THROW(D.Page().ShowMetafile(*M, 0, 0, 1, 1), EMetafileError);
    }
    const auto Out = vlxtest::TempFile("damaged-metafile.pdf");
    D.Doc.SetFileName(Out.u16string());
    D.Doc.EndDoc();
    vlxtest::ExpectQpdfClean(Out);
}

// The message names the record by its number and offset in the host's file, although the
// player reads a copy fitted to the reference device.
TEST(MetafilePlayer, ErrorsNameTheRecordInTheHostsFile)
{
    vlxtest::StartedDoc D;
    const auto M = MetafileOf({EmfRecord(EMR_SETBKMODE, {TRANSPARENT}), EmfRecord(EMR_POLYGON, {0, 0, 10, 10, 1000, 1, 2})});
    try {
        D.Page().ShowMetafile(*M, 0, 0, 1, 1);
        ADD_FAILURE() << "no error";
    } catch (const EMetafileError& E) {
        // The 108-byte header, then the 12-byte record 1.
        EXPECT_NE(std::string(E.what()).find("record 2 (type 3) at byte 120:"), std::string::npos) << E.what();
    }
}

// One metafile unit is one unit of the page at any document resolution, inside a graphics state
// of its own; the page's resolution stays as it was.
TEST(MetafilePlayer, ShowMetafileExPlaysInPageUnits)
{
    const auto M = MetafileOf({EmfRecord(EMR_RECTANGLE, {10, 10, 50, 50})});
    std::vector<std::vector<std::string>> Played;
    for (int Resolution : {72, 144}) {
        SCOPED_TRACE(Resolution);
        vlxtest::StartedDoc D(Resolution);
        const int PageResolution = D.Page().Resolution();
        TStringList& Lines = *D.Page().PageContent;
        const int Before = Lines.Count();
        D.Page().ShowMetafileEx(*M);
        Played.emplace_back(Lines.Items().begin() + Before, Lines.Items().end());
        EXPECT_EQ(D.Page().Resolution(), PageResolution);
        ASSERT_GE(Played.back().size(), 3u);
        EXPECT_EQ(Played.back().front(), "q");
        EXPECT_EQ(Played.back().back(), "Q");
        EXPECT_EQ(D.Page().ISStated, 0);
    }
    // The rectangle's corner at 10, 10 units from the top left of the A4 page: points at 72,
    // half points at 144.
    EXPECT_EQ(Played[0], (std::vector<std::string> {"q", "10 792 40 40 re", "f", "Q"}));
    EXPECT_EQ(Played[1], (std::vector<std::string> {"q", "5 817 20 20 re", "f", "Q"}));
}

namespace {

std::vector<std::uint8_t> ExtPen(std::uint32_t Slot, std::uint32_t Style, std::int32_t Width,
                                 const std::vector<std::uint32_t>& Entries = {})
{
    vlxtest::EmfRec R(EMR_EXTCREATEPEN);
    R.U32(Slot).U32(0).U32(0).U32(0).U32(0);  // no brush bitmap
    R.U32(Style).I32(Width).U32(0 /* BS_SOLID */).I32(0x0000FF).U32(0).U32(static_cast<std::uint32_t>(Entries.size()));
    for (std::uint32_t E : Entries)
        R.U32(E);
    return R.Done();
}

bool Contains(const std::vector<std::string>& Lines, std::initializer_list<const char*> Want)
{
    auto It = Lines.begin();
    for (const char* W : Want) {
        It = std::find(It, Lines.end(), W);
        if (It == Lines.end())
            return false;
    }
    return true;
}

}  // namespace

// An extended pen draws with its own dash entries, end caps and joins; a plain pen selected
// afterwards has its dash and the page's butt ends and mitre joins again.
TEST(MetafilePlayer, ExtendedPensKeepTheirStyle)
{
    vlxtest::StartedDoc D;
    const auto M = MetafileOf({EmfRecord(EMR_CREATEPEN, {1, PS_DASH, 1, 0, 0}), EmfRecord(EMR_SELECTOBJECT, {1}),
                               ExtPen(2, PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 4, {6, 3}),
                               EmfRecord(EMR_SELECTOBJECT, {2}), ExtPen(3, PS_GEOMETRIC | PS_SOLID, 4),
                               EmfRecord(EMR_SELECTOBJECT, {3}), EmfRecord(EMR_SELECTOBJECT, {1})},
                              4);
    const auto Lines = Played(D, *M);
    EXPECT_TRUE(Contains(Lines, {"[8 8 ] 0 d", "[6 3 ] 0 d", "2 j", "[] 0 d", "1 J", "1 j", "[8 8 ] 0 d", "0 J", "0 j"}))
        << ::testing::PrintToString(Lines);
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "0 J"), 1);  // flat ends are the page's own
}
