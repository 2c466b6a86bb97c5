/*
 * Has TTrueTypeTables describe faces and cut subsets from them, and judges the results with
 * FreeType and with a small big-endian reader of its own. FaceFile fetches the bytes of an
 * installed face and Subset produces a reduced program; TFTFace opens either one so that outlines,
 * advances and maps can be compared glyph by glyph. Single-byte subsets renumber their glyphs and
 * carry character maps, while CID subsets keep the face's glyph numbers and have no maps. The
 * later tests patch bytes of a good face and expect a specific exception or a program that still
 * opens.
 */
#include "VLXFonts.h"

#include "CodePages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <filesystem>
#include <fstream>
#include <map>

using namespace vlx;

namespace {

// Font data is big-endian whatever the host. The checked access makes a bad offset throw instead
// of reading past the buffer.
std::uint32_t Be32(const std::vector<std::uint8_t>& D, std::size_t At)
{
    return std::uint32_t{D.at(At)} << 24 | std::uint32_t{D.at(At + 1)} << 16 |
           std::uint32_t{D.at(At + 2)} << 8 | D.at(At + 3);
}
std::uint16_t Be16(const std::vector<std::uint8_t>& D, std::size_t At)
{
    return static_cast<std::uint16_t>(D.at(At) << 8 | D.at(At + 1));
}

// The three numbers of a directory record; the tag in front of them becomes the map key in
// Directory.
struct TDirEntry {
    std::uint32_t CheckSum, Offset, Length;
};
// The table count is at byte 4 and the 16-byte records begin at byte 12. Offsets are taken as they
// stand, so callers adding to them count from the start of the file.
std::map<std::string, TDirEntry> Directory(const std::vector<std::uint8_t>& D)
{
    std::map<std::string, TDirEntry> R;
    const std::uint16_t N = Be16(D, 4);
    for (std::size_t I = 0; I < N; ++I) {
        const std::size_t E = 12 + 16 * I;
        R[std::string(D.begin() + static_cast<std::ptrdiff_t>(E), D.begin() + static_cast<std::ptrdiff_t>(E + 4))] =
            {Be32(D, E + 4), Be32(D, E + 8), Be32(D, E + 12)};
    }
    return R;
}

// Checks the structure of a font program the way a strict reader would, with sums of its own.
void ExpectWellFormedProgram(const std::vector<std::uint8_t>& D)
{
    ASSERT_GE(D.size(), 12u);
    // The version number of a font with TrueType outlines.
    EXPECT_EQ(Be32(D, 0), 0x00010000u);
    const std::uint16_t N = Be16(D, 4);
    // The three search fields derive from the largest power of two not above the table count. With
    // 11 tables that is 8, giving 16 * 8 = 128, log 3 and 176 - 128 = 48.
    std::uint32_t Power = 1, Log = 0;
    while (Power * 2 <= N) Power *= 2, ++Log;
    EXPECT_EQ(Be16(D, 6), 16 * Power);
    EXPECT_EQ(Be16(D, 8), Log);
    EXPECT_EQ(Be16(D, 10), 16 * N - 16 * Power);
    std::string Previous;
    for (std::size_t I = 0; I < N; ++I) {
        const std::size_t E = 12 + 16 * I;
        const std::string Tag(D.begin() + static_cast<std::ptrdiff_t>(E), D.begin() + static_cast<std::ptrdiff_t>(E + 4));
        // Strictly ascending, so a tag listed twice fails as well; the empty string before the
        // first record sorts below any tag.
        EXPECT_LT(Previous, Tag) << "directory not sorted";
        Previous = Tag;
        const std::uint32_t Off = Be32(D, E + 8), Len = Be32(D, E + 12);
        EXPECT_EQ(Off % 4, 0u) << Tag;
        // Must stop here, because the sum below reads without bounds checks. Widening before the
        // addition keeps a huge offset from wrapping round to a small one.
        ASSERT_LE(std::size_t{Off} + Len, D.size()) << Tag;
        std::uint32_t Sum = 0;
        // Adds the table as big-endian 32-bit words; a tail shorter than four bytes counts as if
        // padded with zeros. Bytes 8 to 11 of head hold the adjustment for the whole file and are
        // left out, since it is computed after this sum.
        for (std::uint32_t K = 0; K < Len; ++K)
            if (!(Tag == "head" && K >= 8 && K < 12)) Sum += std::uint32_t{D[Off + K]} << (24 - 8 * (K % 4));
        EXPECT_EQ(Be32(D, E + 4), Sum) << Tag;
    }
    std::uint32_t Whole = 0;
    for (std::size_t K = 0; K < D.size(); ++K) Whole += std::uint32_t{D[K]} << (24 - 8 * (K % 4));
    // The adjustment in head is chosen so that the complete file adds up to this constant. A byte
    // changed after it was written would show here.
    EXPECT_EQ(Whole, 0xB1B0AFBAu) << "checkSumAdjustment";
}

// Declared ahead of the faces in each test, so that it is destroyed after them; a face must not be
// used once its library is gone.
struct TFT {
    FT_Library Library = nullptr;
    TFT() { FT_Init_FreeType(&Library); }
    ~TFT() { FT_Done_FreeType(Library); }
};

// FreeType reads from the caller's memory for as long as the face is open, so the bytes are kept
// beside it. The destructor body closes the face before the vector is released.
struct TFTFace {
    FT_Face Face = nullptr;
    std::vector<std::uint8_t> Bytes;
    TFTFace(FT_Library L, std::vector<std::uint8_t> Data) : Bytes(std::move(Data))
    {
        // A constructor cannot use the ASSERT macros, which return. On failure Face stays null,
        // which callers check before going on.
        EXPECT_EQ(FT_New_Memory_Face(L, Bytes.data(), static_cast<FT_Long>(Bytes.size()), 0, &Face), 0);
    }
    ~TFTFace()
    {
        if (Face) FT_Done_Face(Face);
    }
    // Chooses the map by exact platform and encoding, because the map FreeType picks by default
    // may be another one. Returns false when the face has no such map.
    bool SelectCmap(int Platform, int Encoding)
    {
        for (int I = 0; I < Face->num_charmaps; ++I)
            if (Face->charmaps[I]->platform_id == Platform && Face->charmaps[I]->encoding_id == Encoding)
                return FT_Set_Charmap(Face, Face->charmaps[I]) == 0;
        return false;
    }
};

// A copy of a glyph in font units. Comparing unscaled integers allows exact equality, with no
// rounding in between.
struct TOutline {
    std::vector<FT_Vector> Points;
    std::vector<char> Tags;
    std::vector<short> Contours;
    long Advance = 0;
    bool operator==(const TOutline& O) const
    {
        // The four-iterator form of std::equal also compares lengths, so a shorter point list is
        // unequal and is not read past its end.
        return Tags == O.Tags && Contours == O.Contours && Advance == O.Advance &&
               std::equal(Points.begin(), Points.end(), O.Points.begin(), O.Points.end(),
                          [](const FT_Vector& A, const FT_Vector& B) { return A.x == B.x && A.y == B.y; });
    }
};
// Composites come back merged into one outline, so this shows what is drawn but not how it is
// built; ComponentCount tells that. The values are copied because the next load overwrites the
// face's glyph slot.
TOutline OutlineOf(FT_Face Face, FT_UInt Glyph)
{
    TOutline R;
    EXPECT_EQ(FT_Load_Glyph(Face, Glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    const FT_Outline& O = Face->glyph->outline;
    R.Points.assign(O.points, O.points + O.n_points);
    R.Tags.assign(O.tags, O.tags + O.n_points);
    R.Contours.assign(O.contours, O.contours + O.n_contours);
    R.Advance = Face->glyph->metrics.horiAdvance;
    return R;
}
// Loading without recursion keeps a composite as a list of components; a simple glyph gives 0. The
// glyph stays in the slot afterwards, and the CID test relies on that to read its components.
int ComponentCount(FT_Face Face, FT_UInt Glyph)
{
    EXPECT_EQ(FT_Load_Glyph(Face, Glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE), 0);
    return Face->glyph->format == FT_GLYPH_FORMAT_COMPOSITE ? static_cast<int>(Face->glyph->num_subglyphs) : 0;
}

// Asking for table 0 yields the whole font file instead of one table.
std::vector<std::uint8_t> FaceFile(const std::u16string& Name, TFontStyles Style = {})
{
    return TFontHandle(Name, Style, -1000, ANSI_CHARSET).TableData(0);
}

// Cid selects the program that keeps glyph numbers, otherwise the single-byte one is made. With a
// Source the tables come from that handle, and the tests then pass an empty name.
std::vector<std::uint8_t> Subset(const std::u16string& Name, const std::vector<std::uint16_t>& Codes,
                                 bool Cid, std::int32_t CharSet = 0, const TFontHandle* Source = nullptr)
{
    TTrueTypeTables T;
    T.SetCharSet(CharSet);
    T.SetSourceFont(Source);
    TMemoryStream S;
    if (Cid) T.GetFontLongEnsemble(Name, {}, S, Codes, static_cast<std::uint16_t>(Codes.size()));
    else T.GetFontEnsemble(Name, {}, S, Codes, static_cast<std::uint16_t>(Codes.size()));
    return S.Data();
}

}  // namespace

TEST(TrueTypeHelpers, ChecksumsSwapsAndCodePages)
{
    // The first array is the word 0x00010000, or 65536. The second is 1 plus a lone byte 2 that
    // counts as 0x02000000, hence 0x02000001.
    const std::uint8_t A[] = {0, 1, 0, 0}, B[] = {0, 0, 0, 1, 2};
    EXPECT_EQ(TTrueTypeTables::Checksum(A, 4), 65536u);
    EXPECT_EQ(TTrueTypeTables::Checksum(B, 5), 0x02000001u);
    EXPECT_EQ(TTrueTypeTables::Checksum(nullptr, 8), 0u);
    // The number is the letters c, m, a, p in ASCII, first letter in the top byte.
    EXPECT_EQ(TTrueTypeTables::DoubleSwap(0x636D6170), MakeTableTag("cmap"));
    const std::pair<int, std::uint32_t> Pages[] = {{0, 1252}, {1, 1252}, {2, 1252}, {77, 10000},
        {128, 932}, {129, 949}, {130, 1361}, {134, 936}, {136, 950}, {161, 1253}, {162, 1254},
        {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874}, {238, 1250},
        {255, 1252}};
    for (auto [CharSet, Page] : Pages)
        EXPECT_EQ(TTrueTypeTables::GetCodepage(static_cast<std::uint8_t>(CharSet)), Page) << CharSet;
    TTrueTypeTables T;
    EXPECT_EQ(T.CharSet(), 0);
    // U+0416 has no place in code page 1252 and becomes a question mark; under character set 204,
    // which is code page 1251, it is 0xC6. The euro sign is 0x80 in 1252.
    EXPECT_EQ(T.ConvertFromUnicode(0x0416), '?');
    EXPECT_EQ(T.ConvertFromUnicode(0x20AC), 0x80);
    T.SetCharSet(204);
    EXPECT_EQ(T.ConvertFromUnicode(0x0416), 0xC6);
}

// Goes through all 65536 codes and compares glyph, sharing and width with what FreeType reports
// for the same file.
TEST(TrueTypeTables, CharacterDescriptionAgreesWithFreeType)
{
    TFT FT;
    for (const std::u16string Name : {u"DejaVu Sans", u"DejaVu Sans Mono", u"Liberation Serif"}) {
        SCOPED_TRACE(std::string(Name.begin(), Name.end()));
        TFTFace F(FT.Library, FaceFile(Name));
        ASSERT_TRUE(F.SelectCmap(3, 1));
        CDArray Table;
        TTrueTypeTables T;
        T.CharacterDescription(Table, Name, {});
        ASSERT_EQ(Table.size(), 65536u);
        EXPECT_TRUE(T.GlyfRecords.empty());  // freed at the end of the call
        // In a fixed-width face the expected width is the advance of glyph 0 for all codes, even
        // for glyphs that have another advance of their own.
        const bool Mono = FT_IS_FIXED_WIDTH(F.Face);
        FT_Fixed First = 0;
        FT_Get_Advance(F.Face, 0, FT_LOAD_NO_SCALE, &First);
        // Each glyph is the own glyph of its lowest code only; codes the face lacks, and
        // U+FFFF, draw the missing glyph with its advance.
        std::set<FT_UInt> Seen;
        for (std::uint32_t C = 0; C <= 0xFFFF; ++C) {
            const FT_UInt G = C == 0xFFFF ? 0 : FT_Get_Char_Index(F.Face, C);
            ASSERT_EQ(Table[C].Index, G) << C;
            // The insertion fails for a glyph met before, so a higher code with the same glyph
            // counts as shared; this depends on the codes being visited in ascending order. Glyph
            // 0 is shared from its first appearance.
            ASSERT_EQ(Table[C].Shared, G == 0 || !Seen.insert(G).second) << C;
            FT_Fixed Advance = 0;
            FT_Get_Advance(F.Face, G, FT_LOAD_NO_SCALE, &Advance);
            const double A = static_cast<double>(Mono ? First : Advance);
            // Widths are in thousandths of the em and cut off, not rounded: an advance of 1366 in
            // an em of 2048 is 666.99 and gives 666.
            ASSERT_EQ(Table[C].Width, static_cast<std::uint32_t>(A / (F.Face->units_per_EM / 1000.0))) << C;
        }
    }
}

namespace {

// The codes are bytes in the code page of CharSet, not Unicode values.
struct SingleByteCase {
    const char* Name;
    std::u16string Face;
    std::vector<std::uint16_t> Codes;
    std::int32_t CharSet = 0;
};

// Every byte code reaches, through both character maps, its own glyph whose outline and advance
// equal the face's; the glyph count agrees everywhere.
void CheckSingleByteSubset(const SingleByteCase& C)
{
    SCOPED_TRACE(C.Name);
    TFT FT;
    const std::vector<std::uint8_t> Program = Subset(C.Face, C.Codes, false, C.CharSet);
    ExpectWellFormedProgram(Program);
    TFTFace Sub(FT.Library, Program), Orig(FT.Library, FaceFile(C.Face));
    ASSERT_TRUE(Sub.Face && Orig.Face);
    ASSERT_TRUE(Orig.SelectCmap(3, 1));
    const unsigned Page = TTrueTypeTables::GetCodepage(static_cast<std::uint8_t>(C.CharSet));

    // The kit: space first, then each byte that the face covers, in ascending order.
    std::vector<std::uint16_t> Kit{32};
    std::vector<std::uint16_t> Sorted = C.Codes;
    // The glyph order follows the byte values and not the order of the request, and sorting puts
    // duplicates side by side for the test below.
    std::sort(Sorted.begin(), Sorted.end());
    for (std::uint16_t B : Sorted) {
        // 32 is already in the kit, bytes below it get no glyph, and 152 and 160 are left out. A
        // byte equal to the last one added is a duplicate.
        if (B <= 32 || B == 152 || B == 160 || (Kit.size() > 1 && Kit.back() == B)) continue;
        const std::u16string W = MultiByteToWide(Page, std::string(1, static_cast<char>(B)));
        // A byte without a character in the code page, or without a glyph in the face, gets no
        // place, and the following bytes move up.
        if (W.at(0) != 0xFFFD && FT_Get_Char_Index(Orig.Face, W[0]) != 0) Kit.push_back(B);
    }
    const auto Dir = Directory(Program);
    const std::size_t Glyphs = static_cast<std::size_t>(Sub.Face->num_glyphs);
    // The missing glyph comes in addition to the kit. There may be more, since the components of
    // composites need glyphs of their own.
    EXPECT_GE(Glyphs, Kit.size() + 1);
    auto* Hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(Sub.Face, FT_SFNT_HHEA));
    // Every glyph has a full metrics entry of 4 bytes, so hmtx is exactly 4 * Glyphs long.
    EXPECT_EQ(Hhea->number_Of_HMetrics, Glyphs);
    EXPECT_EQ(Dir.at("hmtx").Length, 4 * Glyphs);
    // Offsets are 32-bit in the subset, also when the source face stores short ones, with one
    // extra entry for the end of the last glyph.
    EXPECT_EQ(Dir.at("loca").Length, 4 * (Glyphs + 1));
    // Each count is 0 or 1, so 3 means that all three tables are present.
    EXPECT_EQ(Dir.count("post") + Dir.count("cmap") + Dir.count("prep"), 3u);

    // The same bytes are looked up twice: directly in the (1, 0) map and at 0xF000 plus the byte
    // in the (3, 0) symbol map.
    for (int Map = 0; Map < 2; ++Map) {
        ASSERT_TRUE(Map == 0 ? Sub.SelectCmap(1, 0) : Sub.SelectCmap(3, 0));
        for (std::uint32_t B = 0; B < 256; ++B) {
            const FT_UInt G = FT_Get_Char_Index(Sub.Face, Map == 0 ? B : 0xF000 + B);
            const auto At = std::find(Kit.begin(), Kit.end(), B);
            if (At == Kit.end()) {
                ASSERT_EQ(G, 0u) << "byte " << B;
                continue;
            }
            // A glyph's number is its place in the kit plus one, as 0 is the missing glyph. For
            // 32, 33, 65 the glyphs are 1, 2 and 3.
            ASSERT_EQ(G, static_cast<FT_UInt>(At - Kit.begin() + 1)) << "byte " << B;
            if (B == 32) continue;
            const std::u16string W = MultiByteToWide(Page, std::string(1, static_cast<char>(B)));
            const FT_UInt OrigGlyph = FT_Get_Char_Index(Orig.Face, W[0]);
            EXPECT_TRUE(OutlineOf(Sub.Face, G) == OutlineOf(Orig.Face, OrigGlyph)) << "byte " << B;
            // Equal outlines alone would also pass if a composite had been flattened; the
            // component count shows that its structure was kept.
            EXPECT_EQ(ComponentCount(Sub.Face, G), ComponentCount(Orig.Face, OrigGlyph)) << "byte " << B;
        }
    }
}

}  // namespace

TEST(SingleByteSubset, CodesReachTheFacesOutlinesThroughBothMaps)
{
    std::vector<std::uint16_t> AllBytes;
    // The counter is wider than a byte, otherwise it could not reach 256 and the loop would not
    // end.
    for (std::uint16_t B = 32; B < 256; ++B) AllBytes.push_back(B);
    const SingleByteCase Cases[] = {
        {"spaces only", u"Liberation Sans", {32, 33}},
        {"32, 33, 65-67", u"Liberation Sans", {32, 33, 65, 66, 67}},
        {"accented composites", u"DejaVu Sans", {32, 33, 0xC0, 0xC1, 0xC9, 0xE0, 0xE9, 0xF1}},
        {"accent used alone too", u"DejaVu Sans", {32, 33, 0x60, 0xB4, 0xC0, 0xC1}},
        {"every byte", u"DejaVu Sans", AllBytes},
        {"every byte, short loca", u"Liberation Serif", AllBytes},
        {"Cyrillic code page", u"DejaVu Sans", {32, 33, 0xC0, 0xC6, 0xE0, 0xFF}, 204},
        {"152 and 160 left out", u"Liberation Sans", {32, 33, 152, 160, 161}},
    };
    for (const SingleByteCase& C : Cases) CheckSingleByteSubset(C);
}

// Several bytes may lead to one glyph of the face. In the subset each still has a glyph number of
// its own, because positions are counted by byte; merging two would shift the numbers of all bytes
// after them.
TEST(SingleByteSubset, CodesSharingAGlyphKeepTheirOwnPositions)
{
    // Find byte codes of a face whose characters share one glyph.
    TFT FT;
    bool Found = false;
    for (const std::u16string Face : {u"Liberation Sans", u"Liberation Serif", u"DejaVu Sans"})
        for (std::int32_t CharSet : {0, 204, 161, 238, 162}) {
            TFTFace Orig(FT.Library, FaceFile(Face));
            ASSERT_TRUE(Orig.SelectCmap(3, 1));
            const unsigned Page = TTrueTypeTables::GetCodepage(static_cast<std::uint8_t>(CharSet));
            // Groups the bytes by the glyph they reach, so that a group of two or more is what the
            // test looks for.
            std::map<FT_UInt, std::vector<std::uint16_t>> ByGlyph;
            for (std::uint16_t B = 33; B < 256; ++B) {
                const std::u16string W = MultiByteToWide(Page, std::string(1, static_cast<char>(B)));
                if (W[0] != 0xFFFD && B != 152 && B != 160)
                    if (FT_UInt G = FT_Get_Char_Index(Orig.Face, W[0])) ByGlyph[G].push_back(B);
            }
            std::vector<std::uint16_t> Codes{32, 33, 0x7A, 0xFE};  // later codes must not move
            for (const auto& [G, Bytes] : ByGlyph)
                if (Bytes.size() > 1) Codes.insert(Codes.end(), Bytes.begin(), Bytes.end());
            // Still just the four fixed codes: this face and character set have nothing shared to
            // test.
            if (Codes.size() == 4) continue;
            Found = true;
            // A fixed code may be in a group too and then occurs twice, which the check and the
            // subset both have to cope with.
            std::sort(Codes.begin(), Codes.end());
            CheckSingleByteSubset({"shared glyphs", Face, Codes, CharSet});
        }
    // Without this the test would pass silently if no installed face offered a case.
    EXPECT_TRUE(Found) << "no shared glyph among the faces' byte codes";
}

// Pins header fields and the format 4 character map byte for byte. Neighbouring codes form one
// segment, so 65 to 67 end together at 0xF043, and 0xFFFF closes the list.
TEST(SingleByteSubset, LayoutOfSmallPrograms)
{
    struct Case {
        std::vector<std::uint16_t> Codes;
        // These follow from the segment count. Three segments give 6, then 2 * 2 = 4, log 1 and 6
        // - 4 = 2; four segments give 8, 8, 2 and 0.
        std::uint16_t SegCountX2, SearchRange, EntrySelector, RangeShift;
        std::vector<std::uint16_t> Ends;
    } Cases[] = {
        {{32, 33}, 6, 4, 1, 2, {0xF000, 0xF021, 0xFFFF}},
        {{32, 33, 65, 66, 67}, 8, 8, 2, 0, {0xF000, 0xF021, 0xF043, 0xFFFF}},
        {{33}, 6, 4, 1, 2, {0xF000, 0xF021, 0xFFFF}},  // the space is always entry 0
    };
    for (const Case& C : Cases) {
        const std::vector<std::uint8_t> P = Subset(u"Liberation Sans", C.Codes, false);
        // The number of tables depends on the face having cvt and fpgm; the three search fields
        // below are those for 11 tables.
        ASSERT_EQ(Be16(P, 4), 11);  // with cvt and fpgm
        EXPECT_EQ(Be16(P, 6), 128);
        EXPECT_EQ(Be16(P, 8), 3);
        EXPECT_EQ(Be16(P, 10), 48);
        // The data begins right behind the directory: 12 + 16 * 11 = 188.
        EXPECT_EQ(Be32(P, 12 + 8), 188u);  // first table
        const TDirEntry Cmap = Directory(P).at("cmap");
        // The format 4 subtable comes after the cmap header with its two records, 4 + 2 * 8 = 20
        // bytes, and the format 0 subtable of 262 bytes.
        const std::size_t F4 = Cmap.Offset + 282;
        EXPECT_EQ(Be16(P, F4), 4);
        EXPECT_EQ(Be16(P, F4 + 6), C.SegCountX2);
        EXPECT_EQ(Be16(P, F4 + 8), C.SearchRange);
        EXPECT_EQ(Be16(P, F4 + 10), C.EntrySelector);
        EXPECT_EQ(Be16(P, F4 + 12), C.RangeShift);
        for (std::size_t I = 0; I < C.Ends.size(); ++I) EXPECT_EQ(Be16(P, F4 + 14 + 2 * I), C.Ends[I]);
        if (C.Codes.size() == 5) {
            // With four segments the deltas start at 14 + 8 + 2 + 8 = 32, and segment 2 is 4 bytes
            // on. 0xF041 + 0x0FC2 is 0x10003, which modulo 65536 is glyph 3, the place of code 65.
            EXPECT_EQ(Be16(P, F4 + 32 + 4), 0x0FC2);  // idDelta of segment 2, from 0xF041
        }
        // Skips the 20-byte cmap header and the 6 bytes that open format 0, then indexes by byte.
        EXPECT_EQ(P.at(Cmap.Offset + 20 + 6 + 32), 1);  // format 0: space -> 1
    }
    // No codes at all yield an empty stream and no exception.
    EXPECT_TRUE(Subset(u"Liberation Sans", {}, false).empty());
}

// Glyph numbers have to stay those of the face, so the subset keeps the full glyph count and
// empties the outlines that are not needed.
TEST(CidSubset, KeepsIdsAndOnlyTheShownOutlines)
{
    struct Case {
        const char* Name;
        std::u16string Face;
        std::u16string Text;
    } Cases[] = {
        {"long loca", u"DejaVu Sans", u"Hello, \u00C0\u00E9 \u0416\u03A9 \u00A0"},
        {"short loca, even glyph count", u"Liberation Mono", u"Mono \u00C5ngstr\u00F6m"},
        {"short loca, odd glyph count", u"Liberation Serif", u"Serif \u00C7a \u00E7a"},
        {"space only", u"DejaVu Sans", u" !"},
    };
    TFT FT;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<std::uint16_t> Codes(C.Text.begin(), C.Text.end());
        // The codes are handed over ascending and without duplicates.
        std::sort(Codes.begin(), Codes.end());
        Codes.erase(std::unique(Codes.begin(), Codes.end()), Codes.end());
        const std::vector<std::uint8_t> P = Subset(C.Face, Codes, true);
        ExpectWellFormedProgram(P);
        TFTFace Sub(FT.Library, P), Orig(FT.Library, FaceFile(C.Face));
        ASSERT_TRUE(Sub.Face && Orig.Face);
        ASSERT_EQ(Sub.Face->num_glyphs, Orig.Face->num_glyphs);
        ASSERT_TRUE(Orig.SelectCmap(3, 1));
        const auto Dir = Directory(P);
        EXPECT_EQ(Dir.size(), 9u);
        EXPECT_EQ(Dir.count("cmap") + Dir.count("post"), 0u);
        const std::size_t N = static_cast<std::size_t>(Orig.Face->num_glyphs);
        // The 16-bit field at byte 50 of head tells the offset format of loca: 0 for short
        // entries, 1 for long ones.
        const bool Short = Be16(FaceFile(C.Face), Directory(FaceFile(C.Face)).at("head").Offset + 50) == 0;
        // Unlike the single-byte subset this one keeps the face's format. Short entries take 2 *
        // (N + 1) bytes, rounded up to a multiple of 4: 4 glyphs need 10 and get 12, 5 glyphs need
        // exactly 12.
        EXPECT_EQ(Dir.at("loca").Length, Short ? (2 * N + 2 + 3) / 4 * 4 : 4 * N + 4);

        std::vector<bool> Kept(N, false);
        // A code the face lacks marks glyph 0 as shown.
        for (std::uint16_t Code : Codes)
            if (Code != 160) Kept[FT_Get_Char_Index(Orig.Face, Code)] = true;
        for (std::size_t G = 0; G < N; ++G) {
            const TOutline Mine = OutlineOf(Sub.Face, static_cast<FT_UInt>(G));
            if (Kept[G]) {
                ASSERT_TRUE(Mine == OutlineOf(Orig.Face, static_cast<FT_UInt>(G))) << G;
                // Shown composites must still refer to their components, which is why those may
                // keep outlines although no code asks for them.
                ASSERT_EQ(ComponentCount(Sub.Face, static_cast<FT_UInt>(G)),
                          ComponentCount(Orig.Face, static_cast<FT_UInt>(G)));
            } else if (ComponentCount(Sub.Face, static_cast<FT_UInt>(G)) == 0 &&
                       !Mine.Points.empty()) {
                // Only components of shown composites may keep outlines.
                bool IsComponent = false;
                for (std::size_t K = 0; K < N && !IsComponent; ++K) {
                    // The second call also loads glyph K with its components listed, and the loop
                    // below reads them from the slot. No other load on this face may come in
                    // between.
                    if (!Kept[K] || ComponentCount(Orig.Face, static_cast<FT_UInt>(K)) == 0) continue;
                    for (FT_UInt S = 0; S < Orig.Face->glyph->num_subglyphs; ++S) {
                        FT_Int Index;
                        FT_UInt Flags;
                        FT_Int A1, A2;
                        FT_Matrix M;
                        FT_Get_SubGlyph_Info(Orig.Face->glyph, S, &Index, &Flags, &A1, &A2, &M);
                        IsComponent = IsComponent || static_cast<std::size_t>(Index) == G;
                    }
                }
                EXPECT_TRUE(IsComponent) << "glyph " << G << " kept its outline";
            }
        }
    }
}

// A no-break space given as a code must not bring its glyph's outline along, while the letter
// beside it proves that the subset is not simply empty.
TEST(CidSubset, NoBreakSpaceIsNeverMarked)
{
    TFT FT;
    TFTFace Orig(FT.Library, FaceFile(u"DejaVu Sans"));
    ASSERT_TRUE(Orig.SelectCmap(3, 1));
    const FT_UInt Nbsp = FT_Get_Char_Index(Orig.Face, 0xA0), A = FT_Get_Char_Index(Orig.Face, 'A');
    // Where both spaces shared one glyph, the check on it would say nothing about the no-break
    // space.
    ASSERT_NE(Nbsp, FT_Get_Char_Index(Orig.Face, ' '));
    TFTFace Sub(FT.Library, Subset(u"DejaVu Sans", {'A', 0xA0}, true));
    EXPECT_TRUE(OutlineOf(Sub.Face, Nbsp).Points.empty());
    EXPECT_FALSE(OutlineOf(Sub.Face, A).Points.empty());
}

// ---- damaged faces ------------------------------------------------------------------

namespace {

using TPatch = std::function<void(std::vector<std::uint8_t>&, const std::map<std::string, TDirEntry>&)>;

void Put16At(std::vector<std::uint8_t>& D, std::size_t At, std::uint16_t V)
{
    D.at(At) = static_cast<std::uint8_t>(V >> 8);
    D.at(At + 1) = static_cast<std::uint8_t>(V);
}
// Flips the case of the tag's fourth letter, so cmap becomes cmaP. The table can no longer be
// found by its name, while sizes and offsets stay as they were.
void RenameTable(std::vector<std::uint8_t>& D, const char* Tag)
{
    for (std::size_t I = 0; I < Be16(D, 4); ++I)
        if (std::equal(Tag, Tag + 4, D.begin() + static_cast<std::ptrdiff_t>(12 + 16 * I))) D[12 + 16 * I + 3] ^= 0x20;
}
// Gives the position of the (3, 1) subtable from the start of the file. Records of 8 bytes begin 4
// bytes into cmap and hold offsets relative to that table. 0 means there is none.
std::size_t Cmap4(const std::vector<std::uint8_t>& D, const std::map<std::string, TDirEntry>& Dir)
{
    const std::size_t C = Dir.at("cmap").Offset;
    for (std::size_t I = 0; I < Be16(D, C + 2); ++I)
        if (Be16(D, C + 4 + 8 * I) == 3 && Be16(D, C + 6 + 8 * I) == 1) return C + Be32(D, C + 8 + 8 * I);
    return 0;
}

}  // namespace

// Each case damages one spot. Structural damage has to end in the message of the table concerned;
// bad values inside the maps or glyph offsets have to be tolerated.
TEST(DamagedFonts, RaiseTheTableMessageOrFallBack)
{
    const struct Case {
        const char* Name;
        TPatch Patch;
        const char* Message;  // nullptr: every call completes
    } Cases[] = {
        {"no cmap", [](auto& D, auto&) { RenameTable(D, "cmap"); }, "Cannot load font CMAP table"},
        {"no post", [](auto& D, auto&) { RenameTable(D, "post"); }, "Cannot load POST table"},
        {"no head", [](auto& D, auto&) { RenameTable(D, "head"); }, "Cannot load required table"},
        {"no hhea", [](auto& D, auto&) { RenameTable(D, "hhea"); }, "Cannot load required table"},
        {"no maxp", [](auto& D, auto&) { RenameTable(D, "maxp"); }, "Cannot load required table"},
        {"no glyf", [](auto& D, auto&) { RenameTable(D, "glyf"); }, "Cannot load GLYPH table"},
        {"no loca", [](auto& D, auto&) { RenameTable(D, "loca"); }, "Cannot load GLYPH table"},
        {"units per em 0", [](auto& D, auto& T) { Put16At(D, T.at("head").Offset + 18, 0); }, "Cannot load required table"},
        {"cmap records past the table", [](auto& D, auto& T) { Put16At(D, T.at("cmap").Offset + 2, 0xFFFF); }, "Cannot load font CMAP table"},
        {"subtable longer than cmap", [](auto& D, auto& T) { Put16At(D, Cmap4(D, T) + 2, 0xFFF0); }, "Cannot load font CMAP table"},
        {"no segments", [](auto& D, auto& T) { Put16At(D, Cmap4(D, T) + 6, 0); }, "Cannot load font CMAP table"},
        {"more glyphs than loca", [](auto& D, auto& T) { Put16At(D, T.at("maxp").Offset + 4, 0xFFFF); }, "Cannot load GLYPH table"},
        {"range offsets past the glyph array",
         [](auto& D, auto& T) {
             const std::size_t S = Cmap4(D, T), Seg = Be16(D, S + 6) / 2;
             // The range offsets are the last of the four segment arrays: 14 bytes of header, 2 of
             // padding and three arrays of 2 * Seg bytes come before them.
             for (std::size_t I = 0; I < Seg; ++I) Put16At(D, S + 16 + 6 * Seg + 2 * I, 0xFFFE);
         }, nullptr},
        {"deltas beyond the glyph count",
         [](auto& D, auto& T) {
             const std::size_t S = Cmap4(D, T), Seg = Be16(D, S + 6) / 2;
             // The deltas come after the end and start codes, hence 4 * Seg. Adding 0x7000 leads
             // codes to glyph numbers the face does not have.
             for (std::size_t I = 0; I < Seg; ++I) Put16At(D, S + 16 + 4 * Seg + 2 * I, 0x7000);
         }, nullptr},
        {"loca running backwards and past glyf",
         [](auto& D, auto& T) {
             const std::size_t L = T.at("loca").Offset;
             // Changes every fourth 16-bit entry from index 20 on. Short entries count in units of
             // two bytes, so 0xFFFF means 131070, and the entry after it leads back to a lower
             // offset.
             for (std::size_t I = 40; I < 200; I += 8) Put16At(D, L + I, 0xFFFF);
         }, nullptr},
        {"no long metrics", [](auto& D, auto& T) { Put16At(D, T.at("hhea").Offset + 34, 0); }, "Cannot load required table"},
        {"composites that contain themselves",
         [](auto& D, auto& T) {
             // Point the first component of every composite glyph at the glyph itself.
             const std::size_t L = T.at("loca").Offset, G = T.at("glyf").Offset, N = Be16(D, T.at("maxp").Offset + 4);
             for (std::size_t I = 0; I < N; ++I) {
                 // Read as short offsets, which fits the face chosen below.
                 const std::size_t Off = 2 * std::size_t{Be16(D, L + 2 * I)}, End = 2 * std::size_t{Be16(D, L + 2 * I + 2)};
                 // The contour count 0xFFFF is -1 and marks a composite. Its first component's
                 // glyph number follows the 10-byte header and 2 bytes of flags, so at least 14
                 // bytes are needed. Following such a reference without a guard would not end.
                 if (End > Off + 14 && Be16(D, G + Off) == 0xFFFF) Put16At(D, G + Off + 12, static_cast<std::uint16_t>(I));
             }
         }, nullptr},
    };
    const std::vector<std::uint8_t> Original = FaceFile(u"Liberation Sans");
    const auto Dir = Directory(Original);
    std::vector<std::uint16_t> Bytes, Unicode;
    for (std::uint16_t B = 32; B < 256; ++B) Bytes.push_back(B);
    for (std::uint16_t U = 0; U < 0x2200; U += 3) Unicode.push_back(U);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Every patch starts from the undamaged bytes, so the table positions read once from the
        // original hold for each of them.
        std::vector<std::uint8_t> Data = Original;
        C.Patch(Data, Dir);
        // A patch that found nothing to change would otherwise test a good font.
        ASSERT_NE(Data, Original);
        // The table objects are given a bare pointer, so the handle has to live until RunAll has
        // finished.
        std::unique_ptr<TFontHandle> Font = TFontHandle::FromMemory(Data);
        // Runs the description, the single-byte subset and the CID subset in turn. The first to
        // fail supplies the exception; otherwise the CID program is returned.
        auto RunAll = [&] {
            CDArray Table;
            TTrueTypeTables A;
            A.SetSourceFont(Font.get());
            A.CharacterDescription(Table, u"", {});
            Subset(u"", Bytes, false, 0, Font.get());
            return Subset(u"", Unicode, true, 0, Font.get());
        };
        if (C.Message) {
            try {
                RunAll();
                ADD_FAILURE() << "no exception";
            } catch (const ETrueTypeError& E) {
                // Type and text both count: an exception of another type is not caught here and
                // fails the test.
                EXPECT_STREQ(E.what(), C.Message);
            }
        } else {
            TFT FT;
            // Tolerated damage still has to give a program that FreeType opens; what its glyphs
            // look like is not checked.
            TFTFace Sub(FT.Library, RunAll());
            EXPECT_TRUE(Sub.Face != nullptr);
        }
    }
}

// In a symbol font the characters lie at 0xF000 plus the byte, so both the plain code and the
// shifted one must find the glyph.
TEST(DamagedFonts, SymbolFacesAreLookedUpAtF000)
{
    // Turn the Windows Unicode map into a symbol map over 0xF000 + byte.
    std::vector<std::uint8_t> D = FaceFile(u"Liberation Sans");
    const auto Dir = Directory(D);
    const std::size_t C = Dir.at("cmap").Offset;
    std::size_t S = 0;
    for (std::size_t I = 0; I < Be16(D, C + 2); ++I) {
        if (Be16(D, C + 4 + 8 * I) == 3 && Be16(D, C + 6 + 8 * I) == 1) {
            // Encoding 0 on platform 3 is the symbol encoding; before this it was 1, Unicode.
            Put16At(D, C + 6 + 8 * I, 0);
            S = C + Be32(D, C + 8 + 8 * I);
        }
    }
    ASSERT_NE(S, 0u);
    // Move segments below 0x100 up to 0xF000 + code (deltas shift down to keep the glyphs).
    const std::size_t Seg = Be16(D, S + 6) / 2;
    std::map<std::uint16_t, std::uint16_t> Expected;
    // Taken from the installed face, which the patches to the copy do not touch.
    TFontHandle Plain(u"Liberation Sans", {}, -1000, ANSI_CHARSET);
    for (std::uint16_t B = 0x20; B < 0x7F; ++B) Expected[B] = Plain.GlyphIndex(B);
    for (std::size_t I = 0; I < Seg; ++I) {
        const std::uint16_t Start = Be16(D, S + 16 + 2 * Seg + 2 * I), End = Be16(D, S + 14 + 2 * I);
        // Segments that reach beyond a byte stay where they are, as do those with a range offset,
        // whose glyphs do not come from the delta alone.
        if (End >= 0x100 || Be16(D, S + 16 + 6 * Seg + 2 * I) != 0) continue;
        Put16At(D, S + 14 + 2 * I, static_cast<std::uint16_t>(End + 0xF000));
        Put16At(D, S + 16 + 2 * Seg + 2 * I, static_cast<std::uint16_t>(Start + 0xF000));
        // The glyph is code plus delta modulo 65536, so what the code gains the delta has to lose:
        // 0xF041 + d - 0xF000 is again 0x41 + d.
        Put16At(D, S + 16 + 4 * Seg + 2 * I, static_cast<std::uint16_t>(Be16(D, S + 16 + 4 * Seg + 2 * I) - 0xF000));
    }
    std::unique_ptr<TFontHandle> Font = TFontHandle::FromMemory(D);
    TTrueTypeTables T;
    T.SetSourceFont(Font.get());
    CDArray Table;
    T.CharacterDescription(Table, u"", {});
    // Makes sure that the comparisons below are not between two missing glyphs.
    EXPECT_NE(Expected['A'], 0);
    EXPECT_EQ(Table['A'].Index, Expected['A']);
    EXPECT_EQ(Table[0xF041].Index, Expected['A']);

    TFT FT;
    TFTFace Sub(FT.Library, Subset(u"", {32, 33, 'A', 'B'}, false, 0, Font.get()));
    TFTFace Orig(FT.Library, FaceFile(u"Liberation Sans"));
    ASSERT_TRUE(Sub.SelectCmap(1, 0));
    // The codes are 32, 33, 65 and 66, so B has the fourth place after the missing glyph.
    EXPECT_EQ(FT_Get_Char_Index(Sub.Face, 'B'), 4u);
    EXPECT_TRUE(OutlineOf(Sub.Face, 4) == OutlineOf(Orig.Face, Expected['B']));
}

// Replays stored inputs with no expectation about the result: an exception of the library's own
// kind is accepted and ends that entry, while another kind or a crash fails the test.
TEST(DamagedFonts, FuzzCorpusReplays)
{
    const std::filesystem::path Dir = std::filesystem::path(VLX_SOURCE_DIR) / "fuzz/corpus/truetype";
    if (!std::filesystem::exists(Dir)) GTEST_SKIP() << "no corpus";
    for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
        std::ifstream In(Entry.path(), std::ios::binary);
        std::vector<std::uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        // Stands outside the try block, so opening the bytes must not throw, however damaged they
        // are.
        std::unique_ptr<TFontHandle> Font = TFontHandle::FromMemory(Data);
        try {
            CDArray Table;
            TTrueTypeTables A;
            A.SetSourceFont(Font.get());
            A.CharacterDescription(Table, u"", {});
            Subset(u"", {32, 33, 65, 200}, false, 0, Font.get());
            Subset(u"", {32, 65, 0x416}, true, 0, Font.get());
        } catch (const Exception&) {
        }
    }
}

// The box of the single-byte subset is as large in every em: the same fraction of it in a face
// of 1024 units as in one of 2048.
TEST(SingleByteSubset, BoxKeepsItsSizeInEveryEm)
{
    TFT FT;
    // Filled from the first face and compared with the second.
    std::vector<FT_Vector> Reference;
    for (const std::u16string Face : {u"Liberation Sans", u"WenQuanYi Zen Hei"}) {
        SCOPED_TRACE(std::string(Face.begin(), Face.end()));
        TFTFace F(FT.Library, Subset(Face, {32, 33, 65}, false));
        ASSERT_NE(F.Face, nullptr);
        const double Em = F.Face->units_per_EM;
        // The box is glyph 0 of the subset, the one shown for a missing character.
        const TOutline Box = OutlineOf(F.Face, 0);
        // The last points are 3 and 7, so there are two contours of four points. Stopping on a
        // difference keeps the indexing below within range.
        ASSERT_EQ(Box.Contours, (std::vector<short> {3, 7}));
        EXPECT_NEAR(Box.Advance / Em, 0.75, 0.001);
        std::vector<FT_Vector> InEms;
        // Converts to an em of 2048. In a face of 1024 units one unit becomes 2, which is why the
        // comparison allows a difference of 2.
        for (const FT_Vector& P : Box.Points)
            InEms.push_back({std::lround(P.x * 2048 / Em), std::lround(P.y * 2048 / Em)});
        if (Reference.empty()) {
            Reference = InEms;
            // A fixed value besides the comparison, so that both faces cannot be wrong in the same
            // way: 1280 of 2048 is 0.625 em, or 640 in an em of 1024.
            EXPECT_EQ(Reference[2].x, 1280);
            continue;
        }
        for (std::size_t I = 0; I < InEms.size(); ++I) {
            EXPECT_NEAR(InEms[I].x, Reference[I].x, 2) << I;
            EXPECT_NEAR(InEms[I].y, Reference[I].y, 2) << I;
        }
    }
}
