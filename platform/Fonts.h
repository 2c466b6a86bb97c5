// Installed fonts: the desktop's font calls on top of fontconfig and the font files' own tables.
//
// A face name is resolved by its exact family name (ASCII case ignored), never by fontconfig's
// best match. Only faces with glyph outlines (a glyf table) count as TrueType. All metrics are
// computed from the tables of the one file that GetFontData returns, so widths measured here
// and the font program read from it always agree.
#pragma once

#include "Classes.h"

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

// Raised when no font at all can be found for a request, or a font file cannot be read.
class EFontError : public Exception { using Exception::Exception; };

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

using TFontStyles = TSet<TFontStyle>;

// Character sets of a font request (LOGFONT lfCharSet).
enum : std::uint8_t {
    ANSI_CHARSET = 0,
    DEFAULT_CHARSET = 1,
    SYMBOL_CHARSET = 2,
    MAC_CHARSET = 77,
    OEM_CHARSET = 255,
};

// Font types reported by the family enumeration.
enum : std::uint32_t { RASTER_FONTTYPE = 1, DEVICE_FONTTYPE = 2, TRUETYPE_FONTTYPE = 4 };

// tmPitchAndFamily bits. TMPF_FIXED_PITCH is set for variable-pitch faces, as on the desktop.
enum : std::uint8_t {
    TMPF_FIXED_PITCH = 0x01,
    TMPF_VECTOR = 0x02,
    TMPF_TRUETYPE = 0x04,
    FF_DONTCARE = 0x00,
    FF_ROMAN = 0x10,
    FF_SWISS = 0x20,
    FF_MODERN = 0x30,
    FF_SCRIPT = 0x40,
    FF_DECORATIVE = 0x50,
};

enum : std::int32_t { FW_NORMAL = 400, FW_BOLD = 700 };

// Result of GetFontData when the table does not exist or the offset lies beyond it.
constexpr std::uint32_t GDI_ERROR = 0xFFFFFFFFu;

// A table tag as GetFontData takes it: a 32-bit value whose bytes in memory are the four tag
// characters in file order. MakeTableTag("cmap").
constexpr std::uint32_t MakeTableTag(const char (&Tag)[5])
{
    return std::bit_cast<std::uint32_t>(
        std::array<char, 4>{Tag[0], Tag[1], Tag[2], Tag[3]});
}
// GetFontData's tag for the whole collection file of a .ttc face.
constexpr std::uint32_t TTCF_TABLE = MakeTableTag("ttcf");

struct TRectL {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TPointL {
    std::int32_t X = 0, Y = 0;
};

// The request for a font: LOGFONT's fields that matter here. lfHeight < 0 asks for that
// character height (em size), lfHeight > 0 for that cell height (ascent + descent), 0 for 16.
struct TLogFont {
    std::int32_t lfHeight = 0;
    std::int32_t lfWeight = FW_NORMAL;
    bool lfItalic = false;
    bool lfUnderline = false;
    bool lfStrikeOut = false;
    std::uint8_t lfCharSet = DEFAULT_CHARSET;
    std::u16string lfFaceName;
};

// TEXTMETRICW, in the em size of the font.
struct TTextMetric {
    std::int32_t tmHeight = 0;
    std::int32_t tmAscent = 0;
    std::int32_t tmDescent = 0;
    std::int32_t tmInternalLeading = 0;
    std::int32_t tmExternalLeading = 0;
    std::int32_t tmAveCharWidth = 0;
    std::int32_t tmMaxCharWidth = 0;
    std::int32_t tmWeight = 0;
    std::int32_t tmOverhang = 0;
    std::int32_t tmDigitizedAspectX = 96;
    std::int32_t tmDigitizedAspectY = 96;
    char16_t tmFirstChar = 0;
    char16_t tmLastChar = 0;
    char16_t tmDefaultChar = 0;
    char16_t tmBreakChar = 0;
    std::uint8_t tmItalic = 0;
    std::uint8_t tmUnderlined = 0;
    std::uint8_t tmStruckOut = 0;
    std::uint8_t tmPitchAndFamily = 0;
    std::uint8_t tmCharSet = 0;
};

// PANOSE classification, as stored in the OS/2 table.
struct TPanose {
    std::uint8_t bFamilyType = 0, bSerifStyle = 0, bWeight = 0, bProportion = 0, bContrast = 0,
                 bStrokeVariation = 0, bArmStyle = 0, bLetterform = 0, bMidline = 0, bXHeight = 0;
};

// OUTLINETEXTMETRICW's fixed part, in the em size of the font. otmEMSquare is the face's own
// units per em; otmItalicAngle is in tenths of a degree (negative leans right).
struct TOutlineTextMetric {
    std::uint32_t otmSize = sizeof(TOutlineTextMetric);
    TTextMetric otmTextMetrics;
    TPanose otmPanoseNumber;
    std::uint32_t otmfsSelection = 0;
    std::uint32_t otmfsType = 0;
    std::int32_t otmsCharSlopeRise = 0;
    std::int32_t otmsCharSlopeRun = 0;
    std::int32_t otmItalicAngle = 0;
    std::uint32_t otmEMSquare = 0;
    std::int32_t otmAscent = 0;
    std::int32_t otmDescent = 0;
    std::uint32_t otmLineGap = 0;
    std::uint32_t otmsCapEmHeight = 0;
    std::uint32_t otmsXHeight = 0;
    TRectL otmrcFontBox;  // Left = xMin, Top = yMax, Right = xMax, Bottom = yMin
    std::int32_t otmMacAscent = 0;
    std::int32_t otmMacDescent = 0;
    std::uint32_t otmMacLineGap = 0;
    std::uint32_t otmusMinimumPPEM = 0;
    TPointL otmptSubscriptSize;
    TPointL otmptSubscriptOffset;
    TPointL otmptSuperscriptSize;
    TPointL otmptSuperscriptOffset;
    std::uint32_t otmsStrikeoutSize = 0;
    std::int32_t otmsStrikeoutPosition = 0;
    std::int32_t otmsUnderscoreSize = 0;
    std::int32_t otmsUnderscorePosition = 0;
};

// ABC widths: A the space before the ink, B the ink, C the space after; A + B + C is the advance.
struct TABC {
    std::int32_t abcA = 0;
    std::uint32_t abcB = 0;
    std::int32_t abcC = 0;
    std::int32_t Advance() const { return abcA + static_cast<std::int32_t>(abcB) + abcC; }
};

// The face a name and style resolve to.
struct TResolvedFace {
    std::string FileName;        // the font file (UTF-8 path)
    int Index = 0;               // face index inside a .ttc
    std::u16string FamilyName;   // the family as installed (after an alias)
    bool Bold = false;           // the face itself is bold / italic (else the style is not
    bool Italic = false;         // available in the family and the regular face serves)
};

// The family that stands in for FaceName when it is not installed, or u"" when it has none.
// "Arial" -> "Liberation Sans", "Times New Roman" -> "Liberation Serif", "Courier New" ->
// "Liberation Mono", "Arial Unicode MS" -> "DejaVu Sans" (ASCII case ignored).
std::u16string FontAlias(const std::u16string& FaceName);

// The installed TrueType face of family FaceName (or of its alias when the family itself is not
// installed) that best fits Style's bold and italic; nullopt when neither is installed with
// glyph outlines.
std::optional<TResolvedFace> ResolveTrueTypeFace(const std::u16string& FaceName, TFontStyles Style);

struct TFontFamilyInfo {
    std::u16string FaceName;   // the family name as the enumeration reports it
    std::uint32_t FontType = 0;  // TRUETYPE_FONTTYPE for faces with glyph outlines, else 0
};

// EnumFontFamiliesEx: for a FaceName, the family reported under that name (the installed family
// or its alias; FaceName as given), with its type; nothing when neither is installed. For an
// empty FaceName, every installed family once, sorted by name.
std::vector<TFontFamilyInfo> EnumFontFamilies(const std::u16string& FaceName);

// A font created from a request and "selected": the stand-in for HFONT plus a memory DC.
// The font file is read once at construction; every call answers from those bytes. A handle is
// immutable after construction and may be shared between threads.
class TFontHandle {
public:
    // Resolves lfFaceName (bold from lfWeight >= 600, italic from lfItalic). A face that is not
    // installed is replaced by the face of "Arial Unicode MS", as the desktop substitutes;
    // Substituted() tells. Raises EFontError when not even that face is installed or the file
    // cannot be read.
    explicit TFontHandle(const TLogFont& LogFont);
    TFontHandle(const std::u16string& FaceName, TFontStyles Style, std::int32_t Height,
                std::uint8_t CharSet);
    // A font from bytes of a font file (tests, fuzzing). Damaged data is accepted: a table
    // directory that cannot be read just leaves every table missing.
    static std::unique_ptr<TFontHandle> FromMemory(std::vector<std::uint8_t> FileData,
                                                   std::int32_t Height = -1000,
                                                   std::uint8_t CharSet = DEFAULT_CHARSET,
                                                   int FaceIndex = 0);
    ~TFontHandle();
    TFontHandle(const TFontHandle&) = delete;
    TFontHandle& operator=(const TFontHandle&) = delete;

    const std::u16string& FamilyName() const;
    const std::string& FileName() const;
    bool Substituted() const;
    // The face has glyph outlines (glyf and loca tables).
    bool IsTrueType() const;
    std::int32_t EmHeight() const;
    std::uint8_t CharSet() const;

    // GetFontData: copies up to Length bytes of table Table from Offset into Buffer and returns
    // how many were copied; with Buffer nullptr or Length 0 returns the size of the table from
    // Offset on. Table 0 is the whole font file (for a face of a .ttc, a standalone font file
    // holding that face's tables); TTCF_TABLE is the whole collection. GDI_ERROR when the
    // table is missing or Offset lies beyond its end.
    std::uint32_t GetFontData(std::uint32_t Table, std::uint32_t Offset, void* Buffer,
                              std::uint32_t Length) const;
    // The whole table as bytes; empty when missing.
    std::vector<std::uint8_t> TableData(std::uint32_t Table) const;

    TTextMetric GetTextMetrics() const;
    TOutlineTextMetric GetOutlineTextMetrics() const;

    // ABC widths of the UTF-16 codes First..Last (the W variant). Codes the face lacks measure
    // as its glyph 0. First > Last gives an empty result.
    std::vector<TABC> GetCharABCWidths(std::uint32_t First, std::uint32_t Last) const;
    // ABC widths of the byte codes First..Last converted through the code page of the font's
    // character set (the 8-bit variant).
    std::vector<TABC> GetCharABCWidthsA(std::uint8_t First, std::uint8_t Last) const;
    // Advance widths of the UTF-16 codes First..Last.
    std::vector<std::int32_t> GetCharWidths(std::uint32_t First, std::uint32_t Last) const;
    TABC GetGlyphABCWidth(std::uint16_t Glyph) const;

    // GetGlyphIndicesW: the glyph of each UTF-16 code (surrogates are taken one by one); codes
    // the face lacks give 0xFFFF when MarkNonExisting, else 0.
    std::vector<std::uint16_t> GetGlyphIndices(const std::u16string& Text,
                                               bool MarkNonExisting = false) const;
    std::uint16_t GlyphIndex(std::uint32_t CodePoint) const;  // 0 when missing
    // The advance of a glyph in the face's own units (glyph 0's for ids beyond the face).
    std::uint32_t GlyphAdvance(std::uint16_t Glyph) const;
    std::uint16_t GlyphCount() const;
    std::uint32_t UnitsPerEm() const;

    struct TFace;  // the parsed font file, shared by handles made from it

private:
    TFontHandle();
    void Init(std::shared_ptr<const TFace> Face, std::int32_t Height, std::uint8_t CharSet,
              bool Substituted);
    std::uint32_t Upem() const;
    std::int32_t Scale(std::int64_t FontUnits) const;
    std::shared_ptr<const TFace> FFace;
    std::int32_t FEm = 0;
    std::uint8_t FCharSet = DEFAULT_CHARSET;
    bool FSubstituted = false;
};

}  // namespace vlx
