#include "Fonts.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <cmath>
#include <memory>
#include <thread>

using namespace vlx;

namespace {

// FreeType reading the same file, as the independent oracle.
struct TFreeTypeFace {
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    explicit TFreeTypeFace(const std::string& File)
    {
        EXPECT_EQ(FT_Init_FreeType(&Library), 0);
        EXPECT_EQ(FT_New_Face(Library, File.c_str(), 0, &Face), 0) << File;
    }
    ~TFreeTypeFace()
    {
        if (Face) FT_Done_Face(Face);
        FT_Done_FreeType(Library);
    }
    long Scaled(long Units, long Em = 1000) const
    {
        return std::lround(static_cast<double>(Units) * Em / Face->units_per_EM);
    }
};

std::string BaseName(const std::string& Path) { return Path.substr(Path.rfind('/') + 1); }

}  // namespace

TEST(FontResolution, ExactFamilyAliasesAndStyles)
{
    struct Case {
        std::u16string Face;
        TFontStyles Style;
        const char* File;  // expected file name, or nullptr for not installed
    } Cases[] = {
        {u"Liberation Sans", {}, "LiberationSans-Regular.ttf"},
        {u"LIBERATION SANS", {fsBold}, "LiberationSans-Bold.ttf"},
        {u"Liberation Serif", {fsBold, fsItalic}, "LiberationSerif-BoldItalic.ttf"},
        {u"DejaVu Sans", {}, "DejaVuSans.ttf"},  // not ExtraLight, not Condensed
        {u"DejaVu Sans", {fsItalic}, "DejaVuSans-Oblique.ttf"},
        {u"DejaVu Sans Mono", {fsBold}, "DejaVuSansMono-Bold.ttf"},
        {u"DejaVu Sans", {fsUnderline, fsStrikeOut}, "DejaVuSans.ttf"},
        {u"Arial", {}, "LiberationSans-Regular.ttf"},
        {u"arial", {fsItalic}, "LiberationSans-Italic.ttf"},
        {u"Times New Roman", {fsBold}, "LiberationSerif-Bold.ttf"},
        {u"Courier New", {}, "LiberationMono-Regular.ttf"},
        {u"Arial Unicode MS", {}, "DejaVuSans.ttf"},
        {u"LiberationSans", {}, nullptr},  // fontconfig would ignore the blank; we do not
        {u"Liberation", {}, nullptr},
        {u"Helvetica", {}, nullptr},        // no best-match answer
        {u"No Such Face", {}, nullptr},
        {u"Noto Mono", {}, nullptr},        // installed, but outside the pinned configuration
        {u"", {}, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Face.begin(), C.Face.end()));
        std::optional<TResolvedFace> R = ResolveTrueTypeFace(C.Face, C.Style);
        if (!C.File) {
            EXPECT_FALSE(R.has_value());
            continue;
        }
        ASSERT_TRUE(R.has_value());
        EXPECT_EQ(BaseName(R->FileName), C.File);
        EXPECT_EQ(R->Bold, C.Style.Contains(fsBold));
        EXPECT_EQ(R->Italic, C.Style.Contains(fsItalic));
    }
    EXPECT_EQ(ResolveTrueTypeFace(u"arial", {})->FamilyName, u"Liberation Sans");
    EXPECT_EQ(ResolveTrueTypeFace(u"dejavu sans", {})->FamilyName, u"DejaVu Sans");
}

TEST(FontResolution, AliasOnlyForMissingFamilies)
{
    EXPECT_EQ(FontAlias(u"ARIAL"), u"Liberation Sans");
    EXPECT_EQ(FontAlias(u"Times New Roman"), u"Liberation Serif");
    EXPECT_EQ(FontAlias(u"Courier New"), u"Liberation Mono");
    EXPECT_EQ(FontAlias(u"Arial Unicode MS"), u"DejaVu Sans");
    EXPECT_EQ(FontAlias(u"Arial Black"), u"");
    EXPECT_EQ(FontAlias(u"DejaVu Sans"), u"");
}

TEST(FontEnumeration, ReportsTrueTypeFamiliesOfThePinnedConfiguration)
{
    std::vector<TFontFamilyInfo> Arial = EnumFontFamilies(u"Arial");
    ASSERT_EQ(Arial.size(), 1u);
    EXPECT_EQ(Arial[0].FaceName, u"Arial");
    EXPECT_EQ(Arial[0].FontType, TRUETYPE_FONTTYPE);
    EXPECT_TRUE(EnumFontFamilies(u"No Such Face").empty());
    EXPECT_TRUE(EnumFontFamilies(u"Helvetica").empty());

    std::vector<TFontFamilyInfo> All = EnumFontFamilies(u"");
    auto Has = [&](const std::u16string& Name) {
        for (const TFontFamilyInfo& F : All)
            if (F.FaceName == Name) return F.FontType == TRUETYPE_FONTTYPE;
        return false;
    };
    EXPECT_TRUE(Has(u"Liberation Sans"));
    EXPECT_TRUE(Has(u"Liberation Mono"));
    EXPECT_TRUE(Has(u"DejaVu Sans"));
    EXPECT_FALSE(Has(u"Noto Mono"));
}

TEST(FontHandle, UnknownFaceIsSubstituted)
{
    TFontHandle Known(u"Liberation Serif", {}, -1000, ANSI_CHARSET);
    EXPECT_FALSE(Known.Substituted());
    EXPECT_EQ(Known.FamilyName(), u"Liberation Serif");
    TFontHandle Unknown(u"No Such Face", {fsBold}, -1000, ANSI_CHARSET);
    EXPECT_TRUE(Unknown.Substituted());
    EXPECT_EQ(Unknown.FamilyName(), u"DejaVu Sans");
    EXPECT_EQ(BaseName(Unknown.FileName()), "DejaVuSans-Bold.ttf");
}

TEST(FontHandle, GetFontDataMatchesFreeTypeTables)
{
    TFontHandle F(u"DejaVu Sans", {}, -1000, ANSI_CHARSET);
    TFreeTypeFace FT(F.FileName());
    const std::uint32_t Whole = F.GetFontData(0, 0, nullptr, 0);
    FT_ULong FtWhole = 0;
    ASSERT_EQ(FT_Load_Sfnt_Table(FT.Face, 0, 0, nullptr, &FtWhole), 0);
    EXPECT_EQ(Whole, FtWhole);
    for (const char* Tag : {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "post", "OS/2"}) {
        SCOPED_TRACE(Tag);
        const std::uint32_t T = std::bit_cast<std::uint32_t>(
            std::array<char, 4>{Tag[0], Tag[1], Tag[2], Tag[3]});
        FT_ULong Len = 0;
        const FT_ULong FtTag = FT_MAKE_TAG(Tag[0], Tag[1], Tag[2], Tag[3]);
        ASSERT_EQ(FT_Load_Sfnt_Table(FT.Face, FtTag, 0, nullptr, &Len), 0);
        std::vector<std::uint8_t> Expected(Len);
        FT_Load_Sfnt_Table(FT.Face, FtTag, 0, Expected.data(), &Len);
        EXPECT_EQ(F.TableData(T), Expected);
        // A read from an offset gets the rest; past the end is an error.
        std::vector<std::uint8_t> Tail(8);
        EXPECT_EQ(F.GetFontData(T, static_cast<std::uint32_t>(Len - 3), Tail.data(), 8), 3u);
        EXPECT_TRUE(std::equal(Tail.begin(), Tail.begin() + 3, Expected.end() - 3));
        EXPECT_EQ(F.GetFontData(T, static_cast<std::uint32_t>(Len), nullptr, 0), 0u);
        EXPECT_EQ(F.GetFontData(T, static_cast<std::uint32_t>(Len + 1), nullptr, 0), GDI_ERROR);
    }
    EXPECT_EQ(F.GetFontData(MakeTableTag("CFF "), 0, nullptr, 0), GDI_ERROR);
    EXPECT_EQ(F.GetFontData(TTCF_TABLE, 0, nullptr, 0), GDI_ERROR);
    EXPECT_EQ(MakeTableTag("cmap"), FT_MAKE_TAG('p', 'a', 'm', 'c'));  // bytes in file order
}

class FontMetrics : public ::testing::TestWithParam<std::pair<std::u16string, TFontStyles>> {};

TEST_P(FontMetrics, AgreeWithFreeType)
{
    TFontHandle F(GetParam().first, GetParam().second, -1000, ANSI_CHARSET);
    TFreeTypeFace FT(F.FileName());
    auto* OS2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(FT.Face, FT_SFNT_OS2));
    auto* Post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(FT.Face, FT_SFNT_POST));
    auto* Hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(FT.Face, FT_SFNT_HHEA));
    ASSERT_TRUE(OS2 && Post && Hhea);

    const TTextMetric T = F.GetTextMetrics();
    EXPECT_EQ(T.tmAscent, FT.Scaled(OS2->usWinAscent));
    EXPECT_EQ(T.tmDescent, FT.Scaled(OS2->usWinDescent));
    EXPECT_EQ(T.tmHeight, T.tmAscent + T.tmDescent);
    EXPECT_EQ(T.tmInternalLeading, T.tmHeight - 1000);
    EXPECT_EQ(T.tmAveCharWidth, FT.Scaled(OS2->xAvgCharWidth));
    EXPECT_EQ(T.tmMaxCharWidth, FT.Scaled(Hhea->advance_Width_Max));
    EXPECT_EQ(T.tmWeight, OS2->usWeightClass);
    EXPECT_EQ(T.tmItalic != 0, (FT.Face->style_flags & FT_STYLE_FLAG_ITALIC) != 0);
    EXPECT_EQ(T.tmFirstChar, OS2->usFirstCharIndex);
    EXPECT_EQ(T.tmLastChar, OS2->usLastCharIndex);
    // The desktop sets the "fixed pitch" bit for variable-pitch faces.
    EXPECT_EQ((T.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, FT_IS_FIXED_WIDTH(FT.Face) != 0);
    EXPECT_NE(T.tmPitchAndFamily & TMPF_TRUETYPE, 0);

    const TOutlineTextMetric O = F.GetOutlineTextMetrics();
    EXPECT_EQ(O.otmEMSquare, FT.Face->units_per_EM);
    EXPECT_EQ(O.otmMacAscent, FT.Scaled(FT.Face->ascender));
    EXPECT_EQ(O.otmMacDescent, FT.Scaled(FT.Face->descender));
    EXPECT_EQ(O.otmAscent, FT.Scaled(OS2->sTypoAscender));
    EXPECT_EQ(O.otmDescent, FT.Scaled(OS2->sTypoDescender));
    EXPECT_EQ(O.otmsCapEmHeight, static_cast<std::uint32_t>(FT.Scaled(OS2->sCapHeight)));
    EXPECT_EQ(O.otmsXHeight, static_cast<std::uint32_t>(FT.Scaled(OS2->sxHeight)));
    EXPECT_EQ(O.otmrcFontBox.Left, FT.Scaled(FT.Face->bbox.xMin));
    EXPECT_EQ(O.otmrcFontBox.Bottom, FT.Scaled(FT.Face->bbox.yMin));
    EXPECT_EQ(O.otmrcFontBox.Right, FT.Scaled(FT.Face->bbox.xMax));
    EXPECT_EQ(O.otmrcFontBox.Top, FT.Scaled(FT.Face->bbox.yMax));
    EXPECT_EQ(O.otmItalicAngle, std::lround(Post->italicAngle / 65536.0 * 10));
    EXPECT_EQ(O.otmsUnderscorePosition, FT.Scaled(Post->underlinePosition));
    EXPECT_EQ(O.otmsUnderscoreSize, FT.Scaled(Post->underlineThickness));
    EXPECT_EQ(O.otmsStrikeoutPosition, FT.Scaled(OS2->yStrikeoutPosition));
    EXPECT_EQ(O.otmsStrikeoutSize, static_cast<std::uint32_t>(FT.Scaled(OS2->yStrikeoutSize)));
    EXPECT_EQ(O.otmfsType, OS2->fsType);
    EXPECT_EQ(O.otmPanoseNumber.bFamilyType, OS2->panose[0]);
    EXPECT_EQ(O.otmPanoseNumber.bProportion, OS2->panose[3]);
    EXPECT_EQ(O.otmPanoseNumber.bXHeight, OS2->panose[9]);

    // Glyph ids and widths of every BMP code.
    FT_Set_Char_Size(FT.Face, 0, 64 * 64, 72, 72);
    for (std::uint32_t C = 0; C < 0x10000; ++C) {
        const FT_UInt G = FT_Get_Char_Index(FT.Face, C);
        ASSERT_EQ(F.GlyphIndex(C), G) << "U+" << std::hex << C;
        if (G == 0 && C > 0x20) continue;
        FT_Fixed Advance = 0;
        FT_Get_Advance(FT.Face, G, FT_LOAD_NO_SCALE, &Advance);
        const TABC W = F.GetCharABCWidths(C, C).at(0);
        ASSERT_EQ(W.Advance(), FT.Scaled(Advance)) << "U+" << std::hex << C;
        if (C % 97 == 0) {  // a sample of ink boxes
            ASSERT_EQ(FT_Load_Glyph(FT.Face, G, FT_LOAD_NO_SCALE), 0);
            FT_BBox Box;
            FT_Outline_Get_CBox(&FT.Face->glyph->outline, &Box);
            if (FT.Face->glyph->outline.n_points == 0) Box = {0, 0, 0, 0};
            EXPECT_NEAR(W.abcA, FT.Scaled(Box.xMin), 1) << "U+" << std::hex << C;
            EXPECT_NEAR(W.abcB, FT.Scaled(Box.xMax - Box.xMin), 1) << "U+" << std::hex << C;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FontMetrics,
    ::testing::Values(std::make_pair(std::u16string(u"Liberation Sans"), TFontStyles{}),
                      std::make_pair(std::u16string(u"Times New Roman"), TFontStyles{fsBold, fsItalic}),
                      std::make_pair(std::u16string(u"Courier New"), TFontStyles{}),
                      std::make_pair(std::u16string(u"DejaVu Sans"), TFontStyles{}),
                      std::make_pair(std::u16string(u"DejaVu Sans Mono"), TFontStyles{fsItalic})));

TEST(FontHandle, EmSizeScalesMetrics)
{
    TFontHandle Em2048(u"Liberation Sans", {}, -2048, ANSI_CHARSET);
    TFontHandle Em10(u"Liberation Sans", {}, -10, ANSI_CHARSET);
    EXPECT_EQ(Em2048.UnitsPerEm(), 2048u);
    EXPECT_EQ(Em2048.GetCharWidths('A', 'A').at(0), 1366);  // Arial's advance of "A"
    EXPECT_EQ(Em10.GetCharWidths('A', 'A').at(0), 7);       // 6.67 rounded
    // A positive height asks for the cell height.
    TFontHandle Cell(u"Liberation Sans", {}, 1000, ANSI_CHARSET);
    const TTextMetric T = Cell.GetTextMetrics();
    EXPECT_NEAR(T.tmHeight, 1000, 1);
}

TEST(FontHandle, ByteCodesGoThroughTheCharsetCodePage)
{
    struct Case {
        std::uint8_t CharSet, Byte;
        char16_t Unicode;
    } Cases[] = {
        {ANSI_CHARSET, 0x80, u'\u20AC'}, {ANSI_CHARSET, 0x93, u'\u201C'},
        {204, 0xC6, u'\u0416'},          {161, 0xC1, u'\u0391'},
        {238, 0x8A, u'\u0160'},          {DEFAULT_CHARSET, 0x41, u'A'},
    };
    for (const Case& C : Cases) {
        TFontHandle F(u"DejaVu Sans", {}, -1000, C.CharSet);
        ASSERT_NE(F.GlyphIndex(C.Unicode), 0);
        EXPECT_EQ(F.GetCharABCWidthsA(C.Byte, C.Byte).at(0).Advance(),
                  F.GetCharABCWidths(C.Unicode, C.Unicode).at(0).Advance())
            << int(C.CharSet) << " " << int(C.Byte);
    }
    TFontHandle F(u"DejaVu Sans", {}, -1000, ANSI_CHARSET);
    EXPECT_EQ(F.GetCharABCWidthsA(0, 255).size(), 256u);
    EXPECT_EQ(F.GetGlyphIndices(u"A\uFFFF", true), (std::vector<std::uint16_t>{F.GlyphIndex('A'), 0xFFFF}));
    EXPECT_EQ(F.GetGlyphIndices(u"\uFFFF", false), std::vector<std::uint16_t>{0});
}

TEST(FontHandle, DamagedDataNeverReadsOutside)
{
    TFontHandle Real(u"DejaVu Sans", {}, -1000, ANSI_CHARSET);
    const std::vector<std::uint8_t> File = Real.TableData(0);
    // Truncations and a patched directory: no table outside the data is offered.
    for (std::size_t Cut : {std::size_t{0}, std::size_t{5}, std::size_t{12}, std::size_t{100},
                            File.size() / 2, File.size() - 1}) {
        std::vector<std::uint8_t> Data(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Cut));
        std::unique_ptr<TFontHandle> F = TFontHandle::FromMemory(Data);
        for (const char* Tag : {"cmap", "glyf", "head", "hmtx", "loca"}) {
            const std::uint32_t T = std::bit_cast<std::uint32_t>(std::array<char, 4>{Tag[0], Tag[1], Tag[2], Tag[3]});
            const std::uint32_t N = F->GetFontData(T, 0, nullptr, 0);
            EXPECT_TRUE(N == GDI_ERROR || N <= Cut);
        }
        F->GetTextMetrics();
        F->GetOutlineTextMetrics();
        F->GetCharABCWidths(0, 0x3FF);
        EXPECT_EQ(F->GetFontData(0, 0, nullptr, 0), Cut);
    }
    // Units per em 0 and glyph counts beyond loca measure without fault.
    std::vector<std::uint8_t> Patched = File;
    std::vector<std::uint8_t> Head = Real.TableData(MakeTableTag("head"));
    auto At = std::search(Patched.begin(), Patched.end(), Head.begin(), Head.end());
    ASSERT_NE(At, Patched.end());
    At[18] = At[19] = 0;
    std::unique_ptr<TFontHandle> F = TFontHandle::FromMemory(Patched);
    EXPECT_EQ(F->UnitsPerEm(), 0u);
    F->GetCharABCWidths(0, 0xFFFF);
    F->GetOutlineTextMetrics();
}

TEST(FontHandle, HandlesOnSeveralThreads)
{
    std::vector<std::thread> Threads;
    std::vector<std::int32_t> Widths(8);
    for (std::size_t I = 0; I < Widths.size(); ++I)
        Threads.emplace_back([&, I] {
            TFontHandle F(I % 2 ? u"Arial" : u"Liberation Sans", {}, -1000, ANSI_CHARSET);
            Widths[I] = F.GetCharWidths('W', 'W').at(0);
        });
    for (std::thread& T : Threads) T.join();
    for (std::int32_t W : Widths) EXPECT_EQ(W, Widths[0]);
}
