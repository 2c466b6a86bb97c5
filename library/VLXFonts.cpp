/*
 * Cuts a TrueType face down to the glyphs a text needs and writes the result as a new font
 * program, or reports the glyph and width of each character code. Both subset writers and
 * CharacterDescription start with GetSourceTables, which fills the table members that later steps
 * read, and end with FreeTempTables. Between the two, codes become glyphs through the face's
 * format-4 map, wanted glyphs are tagged in GlyfRecords, and CompressGlyfTable tags the components
 * they are built from. The single-byte subset renumbers its glyphs and carries a new cmap, while
 * the CID subset keeps the face's glyph numbers and empties the unused ones. WriteFontProgram then
 * lays out the tables, padding and checksums for both.
 */
#include "VLXFonts.h"

#include "CodePages.h"

#include <algorithm>
#include <map>
#include <memory>

namespace vlx {

namespace {

const char* const kCmapError = "Cannot load font CMAP table";
const char* const kPostError = "Cannot load POST table";
const char* const kRequiredError = "Cannot load required table";
const char* const kGlyphError = "Cannot load GLYPH table";

// Packs a four-letter tag with its first letter in the top byte, so Tag("head") is 0x68656164. The
// parameter takes four characters plus the terminator, which is why shorter tags carry a space, as
// in "cvt ".
constexpr std::uint32_t Tag(const char (&T)[5])
{
    // Going through uint8_t first keeps a char with its high bit set from being sign-extended over
    // the other letters.
    return std::uint32_t(std::uint8_t(T[0])) << 24 | std::uint32_t(std::uint8_t(T[1])) << 16 |
           std::uint32_t(std::uint8_t(T[2])) << 8 | std::uint32_t(std::uint8_t(T[3]));
}

// Component flags of composite glyphs.
enum : std::uint16_t {
    ARG_1_AND_2_ARE_WORDS = 0x0001,
    WE_HAVE_A_SCALE = 0x0008,
    MORE_COMPONENTS = 0x0020,
    WE_HAVE_AN_X_AND_Y_SCALE = 0x0040,
    WE_HAVE_A_TWO_BY_TWO = 0x0080,
};

// The box written as glyph 0 of a single-byte subset.
constexpr std::uint8_t kMarkGlyf[42] = {
    0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x03, 0x00, 0x07,
    0x00, 0x00, 0x21, 0x11, 0x21, 0x11, 0x25, 0x21, 0x11, 0x21, 0x01, 0x00, 0x04, 0x00,
    0xFC, 0x20, 0x03, 0xC0, 0xFC, 0x40, 0x05, 0x00, 0xFB, 0x00, 0x20, 0x04, 0xC0, 0x00};

std::uint16_t Get16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] << 8 | P[1]); }

// The box of kMarkGlyf in a face of UnitsPerEm units: its two contours (256, 0)-(1280, 1280)
// and, 32 inside, the other way round, drawn at the same size in any em. The box's own bytes
// serve the faces of 2048 units.
std::vector<std::uint8_t> MarkGlyfFor(std::uint16_t UnitsPerEm)
{
    if (UnitsPerEm == 2048 || UnitsPerEm == 0) return {std::begin(kMarkGlyf), std::end(kMarkGlyf)};
    // The outer contour runs clockwise and the inner one counter-clockwise, so a nonzero winding
    // fill leaves the middle empty and a frame shows.
    const int Points[8][2] = {{256, 0},   {256, 1280},  {1280, 1280}, {1280, 0},
                              {288, 32},  {1248, 32},   {1248, 1248}, {288, 1248}};
    // Adding half of 2048 before dividing rounds to the nearest unit: in an em of 1000, 256
    // becomes 125 and 1280 becomes 625.
    auto Scale = [&](int V) { return static_cast<std::int16_t>((V * UnitsPerEm + 1024) / 2048); };
    std::vector<std::uint8_t> G;
    auto Put = [&](std::int32_t V) {
        G.push_back(static_cast<std::uint8_t>((V >> 8) & 0xFF));
        G.push_back(static_cast<std::uint8_t>(V & 0xFF));
    };
    // The glyph header: two contours, then xMin, yMin, xMax and yMax.
    Put(2), Put(Scale(256)), Put(0), Put(Scale(1280)), Put(Scale(1280));
    // The last point of each contour, 3 and 7, then an instruction length of zero.
    Put(3), Put(7), Put(0);
    G.insert(G.end(), 8, 0x01);  // on the curve, two-byte deltas
    // A simple glyph stores the x deltas of its points first and the y deltas after them. Each
    // delta is taken between scaled positions, so rounding errors do not add up along the contour.
    for (int Axis : {0, 1}) {
        std::int16_t Last = 0;
        for (const auto& P : Points) {
            Put(Scale(P[Axis]) - Last);
            Last = Scale(P[Axis]);
        }
    }
    return G;
}
std::uint32_t Get32(const std::uint8_t* P)
{
    return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}
void Set16(std::uint8_t* P, std::uint32_t V)
{
    P[0] = static_cast<std::uint8_t>(V >> 8);
    P[1] = static_cast<std::uint8_t>(V);
}
void Set32(std::uint8_t* P, std::uint32_t V)
{
    Set16(P, V >> 16);
    Set16(P + 2, V);
}
void Put16(std::vector<std::uint8_t>& Out, std::uint32_t V)
{
    Out.push_back(static_cast<std::uint8_t>(V >> 8));
    Out.push_back(static_cast<std::uint8_t>(V));
}
void Put32(std::vector<std::uint8_t>& Out, std::uint32_t V)
{
    Put16(Out, V >> 16);
    Put16(Out, V);
}

std::vector<std::uint8_t> ReadTable(const TFontHandle& Font, std::uint32_t BigTag)
{
    return Font.TableData(TTrueTypeTables::DoubleSwap(BigTag));
}

// Asks for the size first, because ReadTable's result alone would not tell a missing table from an
// empty one. A missing table raises nothing here; callers that need it test IsPresent or the size
// themselves.
void LoadLinearTable(const TFontHandle& Font, std::uint32_t BigTag, LinearTable& T)
{
    const std::uint32_t Size = Font.GetFontData(TTrueTypeTables::DoubleSwap(BigTag), 0, nullptr, 0);
    if (Size == GDI_ERROR) return;
    T.IsPresent = true;
    T.Item = ReadTable(Font, BigTag);
    T.TableLength = static_cast<std::int32_t>(std::min<std::size_t>(T.Item.size(), INT32_MAX));
}

// Copies the first N bytes of a required table. A longer table is accepted and its tail dropped; a
// shorter one raises, so the fixed-offset reads of head, hhea and maxp stay inside the array.
template <std::size_t N>
void LoadStructTable(const TFontHandle& Font, std::uint32_t BigTag, std::array<std::uint8_t, N>& Out)
{
    const std::vector<std::uint8_t> Data = ReadTable(Font, BigTag);
    if (Data.size() < N) throw ETrueTypeError(kRequiredError);
    std::copy_n(Data.begin(), N, Out.begin());
}

// Calls Visit(offset of the glyphIndex field) for each component record of a composite glyph;
// stops at the last component or where the data ends.
template <class F>
void ForEachComponent(const std::vector<std::uint8_t>& Data, F Visit)
{
    // Component records start after the ten-byte glyph header.
    std::size_t At = 10;
    for (;;) {
        if (At + 4 > Data.size()) return;
        // The flags are read before Visit runs, so Visit may overwrite the glyph index in place
        // without disturbing the walk.
        const std::uint16_t Flags = Get16(&Data[At]);
        Visit(At + 2);
        // Four bytes hold flags and index, then come the arguments and an optional transform. With
        // flags 0x0029 (word arguments, one scale, more to come) the record takes 4 + 4 + 2 = 10
        // bytes, so a first record at 10 is followed by one at 20.
        std::size_t Size = 4 + ((Flags & ARG_1_AND_2_ARE_WORDS) ? 4 : 2);
        if (Flags & WE_HAVE_A_SCALE) Size += 2;
        else if (Flags & WE_HAVE_AN_X_AND_Y_SCALE) Size += 4;
        else if (Flags & WE_HAVE_A_TWO_BY_TWO) Size += 8;
        At += Size;
        if (!(Flags & MORE_COMPONENTS)) return;
    }
}

// A contour count of -1, stored as FF FF, marks a composite. The size test comes first because
// glyphs without an outline have an empty Curves.
bool IsComposite(const GlyfRecord& R)
{
    return R.Curves.size() >= 10 && R.Curves[0] == 0xFF && R.Curves[1] == 0xFF;
}

// Size is the unpadded length and is taken before Content is moved away. Padding is left to
// WriteFontProgram, and the checksum already counts the missing tail bytes as zeros.
TVLXFontTable MakeTable(std::uint32_t Name, std::vector<std::uint8_t> Content)
{
    TVLXFontTable T;
    T.Name = Name;
    T.Size = static_cast<std::uint32_t>(Content.size());
    T.Content = std::move(Content);
    T.CheckSum = TTrueTypeTables::Checksum(T.Content.data(), T.Content.size());
    return T;
}

}  // namespace

// These accessors decode the big-endian bytes on demand. The writers patch copies of Bytes, so the
// values here keep describing the source face.
std::uint16_t HeadTableType::UnitsPerEm() const { return Get16(&Bytes[18]); }
std::int16_t HeadTableType::IndexToLocFormat() const { return static_cast<std::int16_t>(Get16(&Bytes[50])); }
std::uint16_t HheaTableType::NumberOfHMetrics() const { return Get16(&Bytes[34]); }

// ---- helpers --------------------------------------------------------------------------

std::uint32_t TTrueTypeTables::Checksum(const std::uint8_t* P, std::size_t Length)
{
    // Sums big-endian 32-bit words modulo 2^32, with an incomplete last word counted as if padded
    // with zeros. The bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
    if (!P) return 0;
    std::uint32_t Sum = 0;
    for (std::size_t I = 0; I < Length; ++I) Sum += std::uint32_t{P[I]} << (24 - 8 * (I & 3));
    return Sum;
}

// Reverses the four bytes. GDI wants a table tag with its first letter in the low byte, so
// 0x68656164 for "head" is passed as 0x64616568.
std::uint32_t TTrueTypeTables::DoubleSwap(std::uint32_t Value)
{
    return (Value >> 24) | ((Value >> 8) & 0xFF00) | ((Value << 8) & 0xFF0000) | (Value << 24);
}

std::uint32_t TTrueTypeTables::GetCodepage(std::uint8_t C)
{
    if (C == DEFAULT_CHARSET) C = ANSI_CHARSET;  // the default font character set of this platform
    switch (C) {
    case MAC_CHARSET: return 10000;
    case 130: return 1361;  // JOHAB_CHARSET
    default: return CodePageOfCharset(C);
    }
}

// Gives the byte of a character in the code page of FCharSet. A failed conversion gives '?', and a
// result that is not exactly one byte, such as a double-byte character, gives 0.
std::uint16_t TTrueTypeTables::ConvertFromUnicode(std::uint16_t ID) const
{
    std::string Bytes;
    try {
        Bytes = WideToMultiByte(GetCodepage(static_cast<std::uint8_t>(FCharSet)),
                                std::u16string(1, static_cast<char16_t>(ID)));
    } catch (const EConvertError&) {
        return '?';
    }
    return Bytes.size() == 1 ? static_cast<std::uint8_t>(Bytes[0]) : 0;
}

// ---- reading a face -------------------------------------------------------------------

TLogFont TTrueTypeTables::SourceRequest(const std::u16string& FontName, TFontStyles FontStyle)
{
    TLogFont LF;
    // A negative height asks for an em size instead of a cell height. The tables are read
    // unscaled, so the size has no effect on them.
    LF.lfHeight = -10;
    LF.lfWeight = FontStyle.Contains(fsBold) ? FW_BOLD : FW_NORMAL;
    LF.lfItalic = FontStyle.Contains(fsItalic);
    LF.lfUnderline = FontStyle.Contains(fsUnderline);
    LF.lfStrikeOut = FontStyle.Contains(fsStrikeOut);
    // GDI face names hold 32 characters with the terminator, which leaves 31 for the name.
    LF.lfFaceName = FontName.substr(0, 31);
    return LF;
}

// Loads the tables the rest of the class works from. The order matters at the end: LoadGlyphTable
// needs the offsets from loca, the offset format from head and the glyph count from maxp.
void TTrueTypeTables::GetSourceTables(bool KeepCmap)
{
    // Own keeps a handle created here alive until the function returns; a font given through
    // FSourceFont is borrowed and not released.
    std::unique_ptr<TFontHandle> Own;
    if (!FSourceFont)
        Own = std::make_unique<TFontHandle>(SourceRequest(FFontName, FFontStyle));
    const TFontHandle& Font = FSourceFont ? *FSourceFont : *Own;

    LoadCMAPTable(Font, KeepCmap);
    const std::vector<std::uint8_t> Post = ReadTable(Font, Tag("post"));
    if (Post.size() < 16) throw ETrueTypeError(kPostError);
    // The isFixedPitch field of post is the 32-bit value at offset 12, hence the 16 bytes demanded
    // above.
    IsMonoSpaced = Get32(&Post[12]) != 0;
    LoadLinearTable(Font, Tag("hmtx"), HmtxTable);
    LoadLinearTable(Font, Tag("cvt "), CVTTable);
    LoadLinearTable(Font, Tag("fpgm"), FPGMTable);
    LoadLinearTable(Font, Tag("loca"), LocaTable);
    LoadStructTable(Font, Tag("head"), HeadTable.Bytes);
    LoadStructTable(Font, Tag("hhea"), HheaTable.Bytes);
    LoadStructTable(Font, Tag("maxp"), MaxpTable.Bytes);
    MaxpTable.NumGlyphs = Get16(&MaxpTable.Bytes[4]);
    // The em size is a divisor in CharacterDescription, and the offset format decides how loca is
    // read, so values outside their range stop the load here.
    if (HeadTable.UnitsPerEm() == 0 || HeadTable.IndexToLocFormat() < 0 ||
        HeadTable.IndexToLocFormat() > 1)
        throw ETrueTypeError(kRequiredError);
    LoadLinearTable(Font, Tag("prep"), PrepTable);
    LoadGlyphTable(Font);
}

void TTrueTypeTables::LoadCMAPTable(const TFontHandle& Font, bool KeepCmap)
{
    const std::vector<std::uint8_t> Cmap = ReadTable(Font, Tag("cmap"));
    if (Cmap.size() < 4) throw ETrueTypeError(kCmapError);
    CmapHeader.Version = Get16(&Cmap[0]);
    CmapHeader.NumTables = Get16(&Cmap[2]);
    // The whole record directory must fit before the loop reads from it: four header bytes and
    // eight per record.
    if (4 + 8 * std::size_t{CmapHeader.NumTables} > Cmap.size()) throw ETrueTypeError(kCmapError);
    bool Found = false;
    for (std::size_t I = 0; I < CmapHeader.NumTables; ++I) {
        const std::uint8_t* E = &Cmap[4 + 8 * I];
        const CmapTableType Record{Get16(E), Get16(E + 2), Get32(E + 4)};
        if (Record.PlatformID != 3 || (Record.EncodingID != 0 && Record.EncodingID != 1)) continue;
        CmapTable = Record;
        Found = true;
        SymbolCmap = Record.EncodingID == 0;
        // A Unicode record (3, 1) ends the search and so wins over a symbol record (3, 0) wherever
        // the two stand. Without one, the last symbol record stays chosen.
        if (!SymbolCmap) break;
    }
    // The lookup reads format 4 only: a face without a Windows format-4 map is refused.
    const std::size_t Off = CmapTable.TableOffset;
    // The subtraction is made after Off is known to be inside the table, so it cannot wrap.
    // Fourteen bytes cover the format-4 fields up to RangeShift.
    if (!Found || Off > Cmap.size() || Cmap.size() - Off < 14) throw ETrueTypeError(kCmapError);
    const std::uint8_t* S = &Cmap[Off];
    CmapFormat4& T = CMAPTable4;
    T.Format = Get16(S), T.Length = Get16(S + 2), T.Version = Get16(S + 4);
    T.SegCountX2 = Get16(S + 6), T.SearchRange = Get16(S + 8), T.EntrySelector = Get16(S + 10);
    T.RangeShift = Get16(S + 12);
    const std::size_t SegCount = T.SegCountX2 / 2u;
    // The arrays need 14 header bytes, 2 of padding and four 16-bit values per segment. Three
    // segments take 40 bytes, so a Length of 48 leaves four entries for GlyphIdArray. Checking
    // Length against the bytes left in cmap keeps the reads below in bounds.
    if (T.Format != 4 || SegCount == 0 || T.Length > Cmap.size() - Off ||
        T.Length < 16 + 8 * SegCount)
        throw ETrueTypeError(kCmapError);
    auto Array = [&](std::size_t At, std::size_t Count) {
        std::vector<std::uint16_t> V(Count);
        for (std::size_t I = 0; I < Count; ++I) V[I] = Get16(S + At + 2 * I);
        return V;
    };
    T.EndCount = Array(14, SegCount);
    T.ReservedPad = Get16(S + 14 + 2 * SegCount);
    T.StartCount = Array(16 + 2 * SegCount, SegCount);
    T.IDDelta = Array(16 + 4 * SegCount, SegCount);
    T.IDRangeOffset = Array(16 + 6 * SegCount, SegCount);
    T.GlyphIdArray = Array(16 + 8 * SegCount, (T.Length - 16 - 8 * SegCount) / 2);
    if (KeepCmap) LongCmap = Cmap;
}

void TTrueTypeTables::LoadGlyphTable(const TFontHandle& Font)
{
    const std::vector<std::uint8_t> Glyf = ReadTable(Font, Tag("glyf"));
    // The size query tells a face without glyf from one whose glyf is empty; the latter is
    // accepted and gives glyphs without outlines.
    if (Font.GetFontData(DoubleSwap(Tag("glyf")), 0, nullptr, 0) == GDI_ERROR || !LocaTable.IsPresent)
        throw ETrueTypeError(kGlyphError);
    const std::size_t N = MaxpTable.NumGlyphs;
    const bool Long = HeadTable.IndexToLocFormat() == 1;
    // loca has one entry more than there are glyphs, because a glyph ends where the next one
    // starts.
    if (LocaTable.Item.size() < (N + 1) * (Long ? 4 : 2)) throw ETrueTypeError(kGlyphError);
    auto Entry = [&](std::size_t G) -> std::size_t {
        // Short entries store half the byte offset: a stored 21 stands for 42.
        return Long ? Get32(&LocaTable.Item[4 * G]) : 2 * std::size_t{Get16(&LocaTable.Item[2 * G])};
    };
    GlyfRecords.assign(N, GlyfRecord{});
    for (std::size_t G = 0; G < N; ++G) {
        GlyfRecord& R = GlyfRecords[G];
        // By what is stored, this is the glyph index plus one and not a count of contours; the
        // real count is the first two bytes of Curves.
        R.NumberOfContours = static_cast<std::int32_t>(G + 1);
        const std::size_t Start = Entry(G), End = Entry(G + 1);
        // Offsets that run backwards or past glyf, or too short for a glyph header: empty.
        if (End <= Start || End > Glyf.size() || End - Start < 10) continue;
        R.Curves.assign(Glyf.begin() + static_cast<std::ptrdiff_t>(Start),
                        Glyf.begin() + static_cast<std::ptrdiff_t>(End));
        R.RecordSize = static_cast<std::int32_t>(End - Start);
    }
    FMerged.assign(N, false);
}

// Drops the outlines and marks once a run is over. The map and metrics stay loaded, so GlyphOfCode
// and AdvanceOf still answer, while MarkUsedGlyf finds no record to mark.
void TTrueTypeTables::FreeTempTables()
{
    GlyfRecords.clear();
    FMerged.clear();
}

// ---- glyph lookup and marking -----------------------------------------------------------

std::uint16_t TTrueTypeTables::SegmentLookup(std::uint16_t Code, bool& InSegment) const
{
    // Walks the segments in order and takes the first that holds Code. InSegment tells a code that
    // a segment maps to glyph 0 from a code outside the segments, which matters to the symbol
    // fallback in GlyphOfCode.
    const CmapFormat4& T = CMAPTable4;
    const std::size_t SegCount = T.EndCount.size();
    InSegment = false;
    for (std::size_t I = 0; I < SegCount; ++I) {
        if (T.StartCount[I] > Code || Code > T.EndCount[I]) continue;
        InSegment = true;
        // The sum wraps at 65536, which lets a delta lower the code: 0x41 + 0xFFE4 gives glyph
        // 0x25.
        if (T.IDRangeOffset[I] == 0) return static_cast<std::uint16_t>(Code + T.IDDelta[I]);
        const std::int64_t At = std::int64_t{T.IDRangeOffset[I] / 2} + std::int64_t(I) -
                                std::int64_t(SegCount) + (Code - T.StartCount[I]);
        if (At < 0 || At >= static_cast<std::int64_t>(T.GlyphIdArray.size())) return 0;
        const std::uint16_t V = T.GlyphIdArray[static_cast<std::size_t>(At)];
        // A stored 0 means no glyph, so the delta must not be added to it.
        return V == 0 ? 0 : static_cast<std::uint16_t>(V + T.IDDelta[I]);
    }
    return 0;
}

std::uint16_t TTrueTypeTables::GlyphOfCode(std::uint16_t Code) const
{
    bool InSegment = false;
    std::uint16_t G = SegmentLookup(Code, InSegment);
    // A symbol face keeps its characters at 0xF000 + byte.
    if (!InSegment && SymbolCmap && Code < 0x100)
        G = SegmentLookup(static_cast<std::uint16_t>(0xF000 + Code), InSegment);
    // A glyph number beyond the face counts as missing, so callers get either 0 or a number below
    // the glyph count.
    return G < MaxpTable.NumGlyphs ? G : 0;
}

// Tags the glyph of a code for output and returns it. Clearing Hidden records that the glyph was
// asked for itself; MergeCompositLinks leaves Hidden alone, and that is how component-only glyphs
// are told apart later. A code the face lacks tags glyph 0.
std::uint16_t TTrueTypeTables::MarkUsedGlyf(std::uint16_t Code)
{
    if (Code == 160) BreaksPresent = true;
    const std::uint16_t G = GlyphOfCode(Code);
    if (G < GlyfRecords.size()) {
        GlyfRecords[G].IsTagged = true;
        GlyfRecords[G].Hidden = false;
        // This tracks the highest character code marked, not the highest glyph number.
        MaxGlyf = std::max<std::int32_t>(MaxGlyf, Code);
    }
    return G;
}

// Tags the components of a composite, and theirs in turn, using a list of pending glyphs instead
// of recursion. It must run while the outlines still hold the face's own glyph numbers, before
// EditMonopictedLinks rewrites them.
void TTrueTypeTables::MergeCompositLinks(std::uint16_t Glyph)
{
    // Each composite is expanded once, so components that contain themselves end the walk.
    std::vector<std::uint16_t> Pending{Glyph};
    while (!Pending.empty()) {
        const std::uint16_t G = Pending.back();
        Pending.pop_back();
        if (G >= GlyfRecords.size() || FMerged[G] || !IsComposite(GlyfRecords[G])) continue;
        FMerged[G] = true;
        ForEachComponent(GlyfRecords[G].Curves, [&](std::size_t At) {
            const std::uint16_t C = Get16(&GlyfRecords[G].Curves[At]);
            if (C >= GlyfRecords.size()) return;
            GlyfRecords[C].IsTagged = true;
            Pending.push_back(C);
        });
    }
}

// Advance of a face glyph in font units: its long metric, or the last one beyond them.
std::uint32_t TTrueTypeTables::AdvanceOf(std::uint16_t Glyph) const
{
    const std::size_t N = HheaTable.NumberOfHMetrics();
    if (N == 0) return 0;
    // With 3 long metrics, glyph 10 uses the last one, at byte 8. A table cut short gives 0.
    const std::size_t At = 4 * std::min<std::size_t>(Glyph, N - 1);
    return At + 2 <= HmtxTable.Item.size() ? Get16(&HmtxTable.Item[At]) : 0;
}

// A long metric is an advance followed by a side bearing, and glyphs beyond the long metrics have
// a bare side bearing each. With 3 long metrics, glyph 1 reads at byte 6 and glyph 5 at 12 + 2 * 2
// = 16.
std::int16_t TTrueTypeTables::SideBearingOf(std::uint16_t Glyph) const
{
    const std::size_t N = HheaTable.NumberOfHMetrics();
    const std::size_t At = Glyph < N ? 4 * std::size_t{Glyph} + 2 : 4 * N + 2 * (Glyph - N);
    return At + 2 <= HmtxTable.Item.size() ? static_cast<std::int16_t>(Get16(&HmtxTable.Item[At])) : 0;
}

void TTrueTypeTables::CharacterDescription(CDArray& Table, const std::u16string& FontName,
                                           TFontStyles FontStyle)
{
    FFontName = FontName;
    FFontStyle = FontStyle;
    GetSourceTables(false);
    // Widths are reported in thousandths of the em and cut to whole numbers: an advance of 1229 in
    // an em of 2048 becomes 600.
    const double Scale = HeadTable.UnitsPerEm() / 1000.0;
    const std::uint32_t FirstAdvance = HmtxTable.Item.size() >= 2 ? Get16(&HmtxTable.Item[0]) : 0;
    auto Width = [&](std::uint16_t G) {
        return static_cast<std::uint32_t>((IsMonoSpaced ? FirstAdvance : AdvanceOf(G)) / Scale);
    };
    // A code the face lacks is drawn as glyph 0, so it advances as glyph 0 does.
    Table.assign(65536, CDescript{0, Width(0), true});
    auto Describe = [&](std::uint16_t Code) {
        const std::uint16_t G = GlyphOfCode(Code);
        Table[Code] = {G, Width(G), true};
    };
    // The first segment holding a code decides its glyph; each code is described once, however
    // the segments overlap.
    std::map<std::uint32_t, std::uint32_t> Free{{0, 0xFFFE}};
    // Free maps the first code of each range not yet described to its last. The code 0xFFFF is
    // left out, as it belongs to the closing segment of a format-4 map.
    const CmapFormat4& T = CMAPTable4;
    for (std::size_t I = 0; I < T.EndCount.size() && !Free.empty(); ++I) {
        const std::uint32_t S = T.StartCount[I], E = std::min<std::uint32_t>(T.EndCount[I], 0xFFFE);
        // Finds the first free range starting after S, then steps back if the range before it
        // still reaches S.
        auto It = Free.upper_bound(S);
        if (It != Free.begin() && std::prev(It)->second >= S) --It;
        while (It != Free.end() && It->first <= E) {
            const std::uint32_t Lo = std::max(It->first, S), Hi = std::min(It->second, E);
            for (std::uint32_t C = Lo; C <= Hi; ++C) Describe(static_cast<std::uint16_t>(C));
            const std::uint32_t First = It->first, Last = It->second;
            // The range is replaced by what lies on either side of the described part. Taking
            // 0x20-0x7E out of 0-0xFFFE leaves 0-0x1F and 0x7F-0xFFFE, and the walk ends at the
            // second because it starts past E.
            It = Free.erase(It);
            if (First < Lo) Free.emplace(First, Lo - 1);
            if (Hi < Last) It = Free.emplace(Hi + 1, Last).first;
        }
    }
    // Byte codes outside the segments were not reached above. Describing them again lets
    // GlyphOfCode try 0xF000 + code, so 0x41 gets the glyph of 0xF041.
    if (SymbolCmap)
        for (std::uint16_t C = 0; C < 0x100; ++C)
            if (Table[C].Index == 0) Describe(C);
    // The lowest code of a glyph is its unshared one; later codes with the same glyph, and codes
    // without a glyph, keep Shared set.
    std::vector<bool> Taken(MaxpTable.NumGlyphs, false);
    for (CDescript& D : Table) {
        if (D.Index == 0 || Taken[D.Index]) continue;
        D.Shared = false;
        Taken[D.Index] = true;
    }
    FreeTempTables();
}

// ---- the program writer shared by both subsets -----------------------------------------

void WriteFontProgram(TStream& Stream, std::vector<TVLXFontTable> Tables)
{
    // The table directory has to be in ascending tag order. Tags hold their first letter in the
    // top byte, so comparing numbers compares letters.
    std::sort(Tables.begin(), Tables.end(),
              [](const TVLXFontTable& A, const TVLXFontTable& B) { return A.Name < B.Name; });
    const std::uint32_t N = static_cast<std::uint32_t>(Tables.size());
    // Finds the largest power of two not above N for the directory's search fields. With 11 tables
    // Power is 8 and Log 3, so the fields become 128, 3 and 48.
    std::uint32_t Power = 1, Log = 0;
    while (Power * 2 <= N) Power *= 2, ++Log;
    std::vector<std::uint8_t> Head;
    Put32(Head, 0x00010000);
    Put16(Head, N);
    Put16(Head, 16 * Power);
    Put16(Head, Log);
    Put16(Head, 16 * N - 16 * Power);
    // Table data begins after the 12-byte header and 16 bytes per directory record.
    std::uint32_t Offset = 12 + 16 * N;
    TVLXFontTable* HeadTable = nullptr;
    for (TVLXFontTable& T : Tables) {
        if (T.Name == Tag("head") && T.Content.size() >= 12) {
            HeadTable = &T;
            // The checksum of head is defined with its adjustment field at zero, so the field is
            // cleared and the sum taken again. The pointer stays valid because Tables does not
            // change size afterwards.
            Set32(&T.Content[8], 0);
            T.CheckSum = TTrueTypeTables::Checksum(T.Content.data(), T.Content.size());
        }
        T.Offset = Offset;
        Put32(Head, T.Name);
        Put32(Head, T.CheckSum);
        Put32(Head, T.Offset);
        Put32(Head, T.Size);
        // Tables start on four-byte boundaries, while the record keeps the true size: the 54 bytes
        // of a head advance the offset by 56.
        Offset += (T.Size + 3) & ~3u;
    }
    std::uint32_t Total = TTrueTypeTables::Checksum(Head.data(), Head.size());
    for (const TVLXFontTable& T : Tables) Total += T.CheckSum;
    // The adjustment makes the whole file sum to 0xB1B0AFBA. It is set after the directory is
    // built, so the record of head keeps the checksum taken with the field at zero.
    if (HeadTable) Set32(&HeadTable->Content[8], 0xB1B0AFBAu - Total);
    Stream.WriteBuffer(Head.data(), Head.size());
    static const std::uint8_t Zeros[3] = {0, 0, 0};
    for (const TVLXFontTable& T : Tables) {
        if (!T.Content.empty()) Stream.WriteBuffer(T.Content.data(), T.Content.size());
        // Writes the zeros that the offsets above already allow for: 2 after 54 bytes, none after
        // 56.
        Stream.WriteBuffer(Zeros, (4 - T.Size % 4) % 4);
    }
}

// ---- the single-byte subset ------------------------------------------------------------

void TTrueTypeTables::GetFontEnsemble(const std::u16string& FontName, TFontStyles FontStyle,
                                      TStream& Stream, const std::vector<std::uint16_t>& Codes,
                                      std::uint16_t Count)
{
    // An empty request returns before a font is opened and leaves the stream as it was.
    if (Count == 0) return;
    // The space joins the subset without going through MarkUsedGlyf, so its code is counted here.
    MaxGlyf = 32;
    FFontName = FontName;
    FFontStyle = FontStyle;
    GetSourceTables(false);
    std::vector<std::uint16_t> Bytes(Codes.begin(),
                                     Codes.begin() + std::min<std::size_t>(Count, Codes.size()));
    // The order is fixed: this call chooses and tags the glyphs, CompressGlyfTable numbers them
    // and rewrites component links, and SaveWideCharFont writes them in that same numbering.
    ExtractFontCodes(Bytes);
    CompressGlyfTable(true);
    SaveWideCharFont(Stream);
    FreeTempTables();
}

// Turns the requested bytes into HandleCharsKit, whose positions fix the new glyph numbers. Space
// and lower codes are filtered out because entry 0 stands for the space. At most 222 entries
// result, so a new number fits in the one-byte cells of the format-0 map.
void TTrueTypeTables::ExtractFontCodes(const std::vector<std::uint16_t>& Bytes)
{
    std::vector<std::uint16_t> Sorted;
    for (std::uint16_t B : Bytes)
        if (B > 32 && B <= 255 && B != 152 && B != 160) Sorted.push_back(B);
    // Ascending, distinct bytes let GetFullCMAP join neighbouring codes into one segment with a
    // single delta.
    std::sort(Sorted.begin(), Sorted.end());
    Sorted.erase(std::unique(Sorted.begin(), Sorted.end()), Sorted.end());

    // Entry 0 is always the space: new glyph 1, whatever the face maps it to.
    HandleCharsKit.assign(1, TGlyfCharsKit{32, GlyphOfCode(32), 32});
    const std::uint32_t CodePage = GetCodepage(static_cast<std::uint8_t>(FCharSet));
    for (std::uint16_t B : Sorted) {
        std::uint16_t Code = B;
        // For a symbol face the byte itself is looked up, and GlyphOfCode tries its place at
        // 0xF000. Otherwise the byte is first turned into Unicode through the code page.
        if (!SymbolCmap) {
            std::u16string W;
            try {
                W = MultiByteToWide(CodePage, std::string(1, static_cast<char>(B)));
            } catch (const EConvertError&) {
            }
            // A failed conversion leaves W empty, so it is dropped here together with bytes that
            // give the replacement character.
            if (W.size() != 1 || W[0] == 0xFFFD) continue;
            Code = W[0];
        }
        const std::uint16_t G = GlyphOfCode(Code);
        if (G == 0) continue;  // not in the face: the byte shows the box
        // Two bytes may share a glyph; both get an entry, and the outline is then written once for
        // each.
        HandleCharsKit.push_back({Code, MarkUsedGlyf(Code), static_cast<std::uint8_t>(B)});
    }
}

// Completes the tagging with components, then, for the single-byte subset, works out new numbers
// in Links and rewrites composites to use them. The CID subset stops after tagging because its
// glyph numbers do not change.
void TTrueTypeTables::CompressGlyfTable(bool SingleByte)
{
    for (std::size_t G = 0; G < GlyfRecords.size(); ++G)
        if (GlyfRecords[G].IsTagged) MergeCompositLinks(static_cast<std::uint16_t>(G));
    if (!SingleByte) return;

    // New id of kit entry i is i + 1; component-only glyphs follow in glyph order.
    Links.assign(GlyfRecords.size(), -1);
    // For a glyph shared by several bytes the first entry is linked. Entry 0 is passed over, as
    // the space is written without an outline.
    for (std::size_t I = 1; I < HandleCharsKit.size(); ++I)
        if (Links[HandleCharsKit[I].NCount] < 0)
            Links[HandleCharsKit[I].NCount] = static_cast<std::int32_t>(I);
    CapsuleCount = static_cast<std::int32_t>(HandleCharsKit.size());
    // With a space and two characters in the kit, the characters have links 1 and 2 and the first
    // component-only glyph gets 3, which become glyphs 2, 3 and 4. SaveWideCharFont lists glyphs
    // in this same order, and the two must stay in step.
    for (std::size_t G = 0; G < GlyfRecords.size(); ++G) {
        GlyfRecord& R = GlyfRecords[G];
        if (!R.IsTagged) R.RecordSize = 0;
        else if (R.Hidden) Links[G] = CapsuleCount++;
    }
    // Links are rewritten in a separate pass because a composite may refer to a glyph that is
    // numbered after it.
    for (GlyfRecord& R : GlyfRecords)
        if (R.IsTagged && IsComposite(R)) EditMonopictedLinks(R);
}

// Replaces the component numbers inside one outline, in place. It must run once per record, since
// afterwards the bytes hold new numbers that Links does not translate. A component without a link
// becomes 0, the box.
void TTrueTypeTables::EditMonopictedLinks(GlyfRecord& Record)
{
    ForEachComponent(Record.Curves, [&](std::size_t At) {
        const std::uint16_t Old = Get16(&Record.Curves[At]);
        const std::int32_t New = Old < Links.size() && Links[Old] >= 0 ? Links[Old] + 1 : 0;
        Set16(&Record.Curves[At], static_cast<std::uint32_t>(New));
    });
}

// Builds the cmap of the single-byte subset from HandleCharsKit, with the same glyphs reachable by
// plain byte and by 0xF000 + byte.
std::vector<std::uint8_t> TTrueTypeTables::GetFullCMAP() const
{
    std::vector<std::uint8_t> Out;
    Put16(Out, 0);  // version
    Put16(Out, 2);
    // The first map follows the 4-byte header and two 8-byte records, at 20; the second follows
    // its 262 bytes, at 282.
    Put16(Out, 1), Put16(Out, 0), Put32(Out, 20);   // Macintosh Roman, format 0
    Put16(Out, 3), Put16(Out, 0), Put32(Out, 282);  // Windows symbol, format 4
    // Format 0, its length of 6 + 256 bytes, and language 0.
    Put16(Out, 0), Put16(Out, 262), Put16(Out, 0);
    std::array<std::uint8_t, 256> ByCode{};
    // Bytes not in the kit stay at 0 and show the box.
    for (std::size_t I = 0; I < HandleCharsKit.size(); ++I)
        ByCode[HandleCharsKit[I].ByteCode] = static_cast<std::uint8_t>(I + 1);
    Out.insert(Out.end(), ByCode.begin(), ByCode.end());

    // Format 4 over 0xF000 + byte: one segment per run of consecutive byte codes; their new
    // glyphs are consecutive too, so one delta serves the run.
    struct TSegment {
        std::uint16_t StartCode, EndCode, IDDelta;
    };
    // The opening segment sends 0xF000 to glyph 0, since 0xF000 + 0x1000 wraps to 0.
    std::vector<TSegment> Segments{{0xF000, 0xF000, 0x1000}};
    for (std::size_t I = 0; I < HandleCharsKit.size(); ++I) {
        const std::uint16_t Code = static_cast<std::uint16_t>(0xF000 + HandleCharsKit[I].ByteCode);
        if (I > 0 && Segments.back().EndCode + 1 == Code) {
            Segments.back().EndCode = Code;
            continue;
        }
        // The delta takes the code to glyph I + 1 modulo 65536. Byte 0x41 as entry 1 has code
        // 0xF041 and delta 0x0FC1, which add up to 2.
        Segments.push_back({Code, Code, static_cast<std::uint16_t>(I + 1 - Code)});
    }
    // Format 4 requires a last segment ending at 0xFFFF; a delta of 1 wraps it to glyph 0.
    Segments.push_back({0xFFFF, 0xFFFF, 1});
    const std::uint32_t SegCount = static_cast<std::uint32_t>(Segments.size());
    std::uint32_t Power = 1, Log = 0;
    while (Power * 2 <= SegCount) Power *= 2, ++Log;
    Put16(Out, 4);
    // Bytes 32, 65 and 66 give four segments with the opening and closing ones, so the length is
    // 48 and the search fields are 8, 2 and 0.
    Put16(Out, 16 + 8 * SegCount);
    Put16(Out, 0);
    Put16(Out, 2 * SegCount);
    Put16(Out, 2 * Power);
    Put16(Out, Log);
    Put16(Out, 2 * SegCount - 2 * Power);
    for (const TSegment& S : Segments) Put16(Out, S.EndCode);
    Put16(Out, 0);
    for (const TSegment& S : Segments) Put16(Out, S.StartCode);
    for (const TSegment& S : Segments) Put16(Out, S.IDDelta);
    // Zero range offsets make readers use the deltas alone, so no glyph array follows.
    for (std::uint32_t I = 0; I < SegCount; ++I) Put16(Out, 0);
    return Out;
}

// Writes outlines, offsets and metrics side by side in the new glyph order, then patches copies of
// the fixed-size tables to match. It relies on CompressGlyfTable having rewritten the component
// numbers.
void TTrueTypeTables::SaveWideCharFont(TStream& Stream)
{
    // The glyph order: the box, the space, one glyph per kit entry, the component-only glyphs.
    std::vector<std::uint16_t> Order;
    for (std::size_t I = 1; I < HandleCharsKit.size(); ++I) Order.push_back(HandleCharsKit[I].NCount);
    for (std::size_t G = 0; G < GlyfRecords.size(); ++G)
        if (GlyfRecords[G].IsTagged && GlyfRecords[G].Hidden) Order.push_back(static_cast<std::uint16_t>(G));
    const std::uint32_t NumGlyphs = static_cast<std::uint32_t>(Order.size() + 2);

    std::vector<std::uint8_t> Glyf = MarkGlyfFor(HeadTable.UnitsPerEm()), Loca, Hmtx;
    // The box starts at 0 and ends at its size; repeating that offset gives the space, glyph 1, no
    // outline.
    Put32(Loca, 0);
    Put32(Loca, static_cast<std::uint32_t>(Glyf.size()));
    Put32(Loca, static_cast<std::uint32_t>(Glyf.size()));
    // The division drops the remainder, so a result of 4 means little or nothing follows the long
    // metrics. With 3 long metrics and 206 bytes it is 68, and a fixed-pitch face then writes its
    // first advance for the face's glyphs.
    const bool OddMetrics = HheaTable.NumberOfHMetrics() == 0 ||
                            HmtxTable.Item.size() / HheaTable.NumberOfHMetrics() != 4;
    const std::uint32_t FirstAdvance = HmtxTable.Item.size() >= 2 ? Get16(&HmtxTable.Item[0]) : 0;
    auto Metric = [&](std::uint16_t G) {
        Put16(Hmtx, IsMonoSpaced && OddMetrics ? FirstAdvance : AdvanceOf(G));
        Put16(Hmtx, static_cast<std::uint16_t>(SideBearingOf(G)));
    };
    const std::uint32_t Em = HeadTable.UnitsPerEm() ? HeadTable.UnitsPerEm() : 2048;
    // The box's advance and side bearing are rounded like its outline: in an em of 1000 they are
    // 750 and 125, the latter equal to its xMin.
    Put16(Hmtx, (1536 * Em + 1024) / 2048), Put16(Hmtx, (256 * Em + 1024) / 2048);
    const std::uint16_t Space = HandleCharsKit.empty() ? 0 : HandleCharsKit[0].NCount;
    // A face without a space glyph gets a fixed advance and a zero side bearing instead.
    if (Space != 0) Metric(Space);
    else Put16(Hmtx, 569), Put16(Hmtx, 0);
    for (std::uint16_t G : Order) {
        const GlyfRecord& R = GlyfRecords[G];
        if (R.RecordSize > 0) {
            Glyf.insert(Glyf.end(), R.Curves.begin(), R.Curves.end());
            Glyf.resize((Glyf.size() + 3) & ~std::size_t{3}, 0);
        }
        // The end offset is written even for a glyph without an outline, which then has two equal
        // offsets. Skipping it would shift the glyphs that follow.
        Put32(Loca, static_cast<std::uint32_t>(Glyf.size()));
        Metric(G);
    }

    std::vector<std::uint8_t> Head(HeadTable.Bytes.begin(), HeadTable.Bytes.end());
    // The offsets above are 32-bit ones, so head must announce the long format whatever the face
    // used.
    Set16(&Head[50], 1);
    std::vector<std::uint8_t> Hhea(HheaTable.Bytes.begin(), HheaTable.Bytes.end());
    // Each new glyph was given a full advance and side bearing pair, so the long metric count
    // equals the glyph count.
    Set16(&Hhea[34], NumGlyphs);
    std::vector<std::uint8_t> Maxp(MaxpTable.Bytes.begin(), MaxpTable.Bytes.end());
    Set16(&Maxp[4], NumGlyphs);
    std::vector<std::uint8_t> Post(32, 0);
    // Version 3 of post carries no glyph names, and the rest of the table is left at zero.
    Set32(&Post[0], 0x00030000);

    std::vector<TVLXFontTable> Tables;
    // The order of these entries does not matter, as WriteFontProgram sorts them.
    if (CVTTable.IsPresent) Tables.push_back(MakeTable(Tag("cvt "), CVTTable.Item));
    if (FPGMTable.IsPresent) Tables.push_back(MakeTable(Tag("fpgm"), FPGMTable.Item));
    Tables.push_back(MakeTable(Tag("cmap"), GetFullCMAP()));
    Tables.push_back(MakeTable(Tag("head"), std::move(Head)));
    Tables.push_back(MakeTable(Tag("glyf"), std::move(Glyf)));
    Tables.push_back(MakeTable(Tag("hhea"), std::move(Hhea)));
    Tables.push_back(MakeTable(Tag("hmtx"), std::move(Hmtx)));
    Tables.push_back(MakeTable(Tag("post"), std::move(Post)));
    Tables.push_back(MakeTable(Tag("maxp"), std::move(Maxp)));
    Tables.push_back(MakeTable(Tag("loca"), std::move(Loca)));
    Tables.push_back(MakeTable(Tag("prep"), PrepTable.Item));
    WriteFontProgram(Stream, std::move(Tables));
}

// ---- the CID subset --------------------------------------------------------------------

void TTrueTypeTables::GetFontLongEnsemble(const std::u16string& FontName, TFontStyles FontStyle,
                                          TStream& Stream, const std::vector<std::uint16_t>& Codes,
                                          std::uint16_t Count, const std::vector<std::uint16_t>& Glyphs)
{
    // Produces a program addressed by glyph number, so it holds no cmap. Glyphs may be asked for
    // by character code or directly by number.
    FFontName = FontName;
    FFontStyle = FontStyle;
    GetSourceTables(false);
    const std::size_t N = MaxpTable.NumGlyphs, HMetrics = HheaTable.NumberOfHMetrics();
    // The face's hmtx is copied as it is, so it must be one a reader can use.
    if (!HmtxTable.IsPresent || HMetrics == 0 || HMetrics > N || HmtxTable.Item.size() < 4 * HMetrics)
        throw ETrueTypeError(kRequiredError);
    for (std::size_t I = 0; I < std::min<std::size_t>(Count, Codes.size()); ++I)
        if (Codes[I] != 160) MarkUsedGlyf(Codes[I]);
    // Numbers beyond the face are ignored, and the rest are tagged as MarkUsedGlyf would tag them.
    for (std::uint16_t G : Glyphs)
        if (G < GlyfRecords.size()) GlyfRecords[G].IsTagged = true, GlyfRecords[G].Hidden = false;
    CompressGlyfTable(false);

    // Short offsets hold half the offset, so glyphs stay at even offsets; a glyf that outgrows
    // them switches the program to long offsets.
    bool Long = HeadTable.IndexToLocFormat() == 1;
    std::vector<std::uint8_t> Glyf;
    std::vector<std::size_t> Offsets{0};
    // Each source glyph adds an offset, used or not, so numbers, component links and the copied
    // hmtx stay valid. An unused glyph simply has no length.
    for (GlyfRecord& R : GlyfRecords) {
        if (!R.IsTagged) R.RecordSize = 0;
        if (R.RecordSize > 0) {
            Glyf.insert(Glyf.end(), R.Curves.begin(), R.Curves.end());
            Glyf.resize((Glyf.size() + 3) & ~std::size_t{3}, 0);
        }
        Offsets.push_back(Glyf.size());
    }
    // 0x1FFFE is twice 0xFFFF, the largest offset a short entry can express.
    if (Glyf.size() > 0x1FFFE) Long = true;
    std::vector<std::uint8_t> Loca;
    for (std::size_t O : Offsets) {
        if (Long) Put32(Loca, static_cast<std::uint32_t>(O));
        else Put16(Loca, static_cast<std::uint32_t>(O / 2));
    }
    // With 100 glyphs, 101 short offsets take 202 bytes and are padded to 204.
    Loca.resize((Loca.size() + 3) & ~std::size_t{3}, 0);
    // The member takes a copy before Loca is moved into the program, so LocaTable now describes
    // the subset and not the face.
    LocaTable.Item = Loca;
    LocaTable.TableLength = static_cast<std::int32_t>(Loca.size());

    std::vector<std::uint8_t> Head(HeadTable.Bytes.begin(), HeadTable.Bytes.end());
    // The format must follow the choice made above, which may differ from that of the face.
    Set16(&Head[50], Long ? 1 : 0);
    std::vector<TVLXFontTable> Tables;
    if (CVTTable.IsPresent) Tables.push_back(MakeTable(Tag("cvt "), CVTTable.Item));
    if (FPGMTable.IsPresent) Tables.push_back(MakeTable(Tag("fpgm"), FPGMTable.Item));
    Tables.push_back(MakeTable(Tag("glyf"), std::move(Glyf)));
    Tables.push_back(MakeTable(Tag("head"), std::move(Head)));
    Tables.push_back(MakeTable(Tag("hhea"), {HheaTable.Bytes.begin(), HheaTable.Bytes.end()}));
    Tables.push_back(MakeTable(Tag("hmtx"), HmtxTable.Item));
    Tables.push_back(MakeTable(Tag("loca"), std::move(Loca)));
    Tables.push_back(MakeTable(Tag("maxp"), {MaxpTable.Bytes.begin(), MaxpTable.Bytes.end()}));
    Tables.push_back(MakeTable(Tag("prep"), PrepTable.Item));
    WriteFontProgram(Stream, std::move(Tables));
    FreeTempTables();
    // The stream is left at its start, whereas GetFontEnsemble leaves it where writing ended.
    Stream.SetPosition(0);
}

}  // namespace vlx
