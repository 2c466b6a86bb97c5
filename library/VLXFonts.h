// TrueType tables of an installed face, glyph lookup, and the two subset font programs.
//
// A TTrueTypeTables object serves one public call: it reads the face's tables through the
// platform font layer, answers from them and frees its glyph records at the end. Every read is
// bounded by its table; a face whose required tables are missing or unusable raises
// ETrueTypeError with the table's message, and a code that cannot be resolved maps to glyph 0.
#pragma once

#include "Classes.h"
#include "Fonts.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vlx {

// "Cannot load font CMAP table", "Cannot load POST table", "Cannot load required table",
// "Cannot load GLYPH table".
class ETrueTypeError : public Exception { using Exception::Exception; };

// One entry of a face's glyph table, indexed by UTF-16 code.
struct CDescript {
    std::uint16_t Index = 0;  // glyph id
    std::uint32_t Width = 0;  // advance in 1/1000 em
    bool Shared = false;      // a lower code shows the same glyph, or the face lacks the code
};
using CDArray = std::vector<CDescript>;

// One glyph of the face.
struct GlyfRecord {
    std::int32_t NumberOfContours = 0;  // glyph id + 1
    std::int32_t RecordSize = 0;        // bytes of glyph data; 0 when empty or dropped
    std::vector<std::uint8_t> Curves;   // copy of the glyph data
    bool Hidden = true;                 // not used directly by a code
    bool IsTagged = false;              // needed, directly or as a component
    std::uint16_t Code = 0;
};

// A table kept as its stored bytes.
struct LinearTable {
    bool IsPresent = false;
    std::vector<std::uint8_t> Item;
    std::int32_t TableLength = 0;
};
using WordLinearTable = LinearTable;

struct CmapTableHeader {
    std::uint16_t Version = 0;
    std::uint16_t NumTables = 0;
};
struct CmapTableType {
    std::uint16_t PlatformID = 0;
    std::uint16_t EncodingID = 0;
    std::uint32_t TableOffset = 0;
};
// The format-4 subtable, in machine byte order. Every array holds SegCountX2 / 2 values except
// GlyphIdArray, which holds what the subtable's length leaves.
struct CmapFormat4 {
    std::uint16_t Format = 0, Length = 0, Version = 0, SegCountX2 = 0, SearchRange = 0,
                  EntrySelector = 0, RangeShift = 0;
    std::vector<std::uint16_t> EndCount;
    std::uint16_t ReservedPad = 0;
    std::vector<std::uint16_t> StartCount, IDDelta, IDRangeOffset, GlyphIdArray;
};

// The fixed records of head (54 bytes), hhea (36) and maxp (32), as stored (big-endian), with
// the fields this unit uses.
struct HeadTableType {
    std::array<std::uint8_t, 54> Bytes{};
    std::uint16_t UnitsPerEm() const;
    std::int16_t IndexToLocFormat() const;  // 1: 32-bit loca offsets
};
struct HheaTableType {
    std::array<std::uint8_t, 36> Bytes{};
    std::uint16_t NumberOfHMetrics() const;
};
struct MaxpTableType {
    std::array<std::uint8_t, 32> Bytes{};
    std::uint16_t NumGlyphs = 0;  // machine order copy of the stored value
};

// A code of a single-byte subset.
struct TGlyfCharsKit {
    std::uint16_t Code = 0;      // UTF-16 code (the byte code itself for a symbol face)
    std::uint16_t NCount = 0;    // its glyph id in the face
    std::uint8_t ByteCode = 0;   // the byte code shown
};

// One table of a font program being written.
struct TVLXFontTable {
    std::uint32_t Name = 0;  // tag as a big-endian number ('cmap' = 0x636D6170)
    std::uint32_t CheckSum = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Size = 0;
    std::vector<std::uint8_t> Content;
};

class TTrueTypeTables {
public:
    TTrueTypeTables() = default;
    TTrueTypeTables(const TTrueTypeTables&) = delete;
    TTrueTypeTables& operator=(const TTrueTypeTables&) = delete;

    // The font character set that the code conversions use; 0 after construction.
    std::int32_t CharSet() const { return FCharSet; }
    void SetCharSet(std::int32_t Value) { FCharSet = Value; }

    // Reads the tables from Font instead of the installed face named in a call (tests, fuzzing,
    // a face kept open by the document). Font is borrowed and must outlive the calls; nullptr
    // goes back to the installed faces.
    void SetSourceFont(const TFontHandle* Font) { FSourceFont = Font; }
    // The request by which a call opens the installed face FontName in FontStyle.
    static TLogFont SourceRequest(const std::u16string& FontName, TFontStyles FontStyle);

    // Fills Table with 65536 entries, one per UTF-16 code: its glyph in the face and its advance
    // in 1/1000 em. Codes the face lacks, and U+FFFF, get glyph 0 and the advance of glyph 0,
    // which is what a reader draws for them. Shared is set for each code but the lowest of a
    // glyph, and for every code that shows glyph 0.
    void CharacterDescription(CDArray& Table, const std::u16string& FontName, TFontStyles FontStyle);
    // The byte of the code in the code page of CharSet(); "?" when the code page lacks it,
    // 0 when it needs two bytes.
    std::uint16_t ConvertFromUnicode(std::uint16_t ID) const;

    // The single-byte subset: the byte codes Codes[0..Count) (ascending; 32 and 33 expected),
    // each mapped by a (1, 0) and a (3, 0 at 0xF000 + byte) character map to its own glyph.
    // Writes nothing when Count is 0; the stream is left at its end.
    void GetFontEnsemble(const std::u16string& FontName, TFontStyles FontStyle, TStream& Stream,
                         const std::vector<std::uint16_t>& Codes, std::uint16_t Count);
    // The CID subset: every glyph keeps its id; only the glyphs of the UTF-16 codes
    // Codes[0..Count), the glyph ids in Glyphs (those of characters beyond U+FFFF) and their
    // components keep outlines. The stream is left at position 0.
    void GetFontLongEnsemble(const std::u16string& FontName, TFontStyles FontStyle, TStream& Stream,
                             const std::vector<std::uint16_t>& Codes, std::uint16_t Count,
                             const std::vector<std::uint16_t>& Glyphs = {});

    // Table checksum: the sum of the big-endian 32-bit words, the last one padded with zeros.
    static std::uint32_t Checksum(const std::uint8_t* P, std::size_t Length);
    static std::uint32_t DoubleSwap(std::uint32_t Value);
    // The Windows code page of a font character set (1: the platform's default character set).
    static std::uint32_t GetCodepage(std::uint8_t C);

    // Reads every table of FFontName / FFontStyle; KeepCmap keeps the whole cmap in LongCmap.
    void GetSourceTables(bool KeepCmap);
    // The glyph of a UTF-16 code by the format-4 map (symbol faces also at 0xF000 + code);
    // 0 when no segment holds it or its glyph id is not below NumGlyphs.
    std::uint16_t GlyphOfCode(std::uint16_t Code) const;
    // Looks up the code's glyph and tags it as used directly; returns it.
    std::uint16_t MarkUsedGlyf(std::uint16_t Code);
    // Tags the components of glyph Glyph, and theirs, once each.
    void MergeCompositLinks(std::uint16_t Glyph);
    void FreeTempTables();

    // The face's tables, as read by GetSourceTables.
    std::int32_t MaxGlyf = 0;
    std::vector<std::int32_t> Links;
    std::int32_t CapsuleCount = 0;
    bool BreaksPresent = false;
    std::vector<GlyfRecord> GlyfRecords;  // one per glyph, in glyph order
    bool IsMonoSpaced = false;
    std::u16string FFontName;
    TFontStyles FFontStyle;
    CmapTableHeader CmapHeader;
    CmapTableType CmapTable;
    CmapFormat4 CMAPTable4;
    bool SymbolCmap = false;  // the map is the (3, 0) symbol map
    LinearTable CVTTable, FPGMTable, LocaTable, PrepTable;
    WordLinearTable HmtxTable;
    HeadTableType HeadTable;
    HheaTableType HheaTable;
    MaxpTableType MaxpTable;
    std::vector<std::uint8_t> LongCmap;
    std::vector<TGlyfCharsKit> HandleCharsKit;

private:
    std::uint16_t SegmentLookup(std::uint16_t Code, bool& InSegment) const;
    void LoadCMAPTable(const TFontHandle& Font, bool KeepCmap);
    void LoadGlyphTable(const TFontHandle& Font);
    void ExtractFontCodes(const std::vector<std::uint16_t>& Bytes);
    void CompressGlyfTable(bool SingleByte);
    void EditMonopictedLinks(GlyfRecord& Record);
    std::uint32_t AdvanceOf(std::uint16_t Glyph) const;
    std::int16_t SideBearingOf(std::uint16_t Glyph) const;
    std::vector<std::uint8_t> GetFullCMAP() const;
    void SaveWideCharFont(TStream& Stream);

    std::int32_t FCharSet = 0;
    const TFontHandle* FSourceFont = nullptr;
    std::vector<bool> FMerged;  // composites whose components are tagged
};

// Writes an offset table, a directory sorted by tag and the tables, each at a multiple of 4,
// with their checksums; sets head's checkSumAdjustment for the whole program.
void WriteFontProgram(TStream& Stream, std::vector<TVLXFontTable> Tables);

}  // namespace vlx
