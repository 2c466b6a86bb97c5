#include "VLXDoc.h"

#include <cmath>
#include <numbers>

#include "CodePages.h"
#include "VLXFonts.h"

namespace vlx {

namespace {

// Four upper-case hexadecimal digits; called for every glyph shown.
std::string Hex4(unsigned V)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    return {Digits[(V >> 12) & 15], Digits[(V >> 8) & 15], Digits[(V >> 4) & 15], Digits[V & 15]};
}

long double Radians(long double Angle) { return Angle * std::numbers::pi_v<long double> / 180; }

// Only underlined or struck-out text needs its width measured for the bars.
bool HasBars(const TVLXFontObj& C) { return C.FontStyle.Contains(fsUnderline) || C.FontStyle.Contains(fsStrikeOut); }

}  // namespace

void TVLXPage::BeginText()
{
    if (STextBegin)
        return;
    SaveToPageStream("BT");
    STextBegin = true;
}

void TVLXPage::EndText()
{
    if (!STextBegin)
        return;
    SaveToPageStream("ET");
    STextBegin = false;
}

void TVLXPage::SetCharacterSpacing(float Spacing)
{
    // Given in caller units, held and written in points.
    const float Points = static_cast<float>(Spacing * Scale());
    if (Points == FCharSpace)
        return;
    FCharSpace = Points;
    SaveToPageStream(_FloatToStrR(Points) + " Tc");
}

void TVLXPage::SetWordSpacing(float Spacing)
{
    // Given in caller units, held and written in points.
    const float Points = static_cast<float>(Spacing * Scale());
    if (Points == FWordSpace)
        return;
    FWordSpace = Points;
    SaveToPageStream(_FloatToStrR(Points) + " Tw");
}

void TVLXPage::SetHorizontalScaling(float Scaling)
{
    if (Scaling == FHorizontalScaling)
        return;
    FHorizontalScaling = Scaling;
    SaveToPageStream(_FloatToStrR(Scaling) + " Tz");
}

void TVLXPage::SetLeading(float Leading)
{
    // Given in caller units, held and written in points.
    const float Points = static_cast<float>(Leading * Scale());
    if (Points == FLeading)
        return;
    FLeading = Points;
    SaveToPageStream(_FloatToStrR(Points) + " TL");
}

void TVLXPage::MoveTextPoint(float X, float Y)
{
    SaveToPageStream(_FloatToStrR(XProjection(X)) + " " + _FloatToStrR(YProjection(Y)) + " Td");
}

void TVLXPage::SetTextRenderingMode(TPDFTextRenderingMode Mode)
{
    SaveToPageStream(IntToStr(CheckEnum(Mode, trClipping, "TextRenderingMode")) + " Tr");
}

void TVLXPage::SetTextRise(std::int16_t Rise)
{
    SaveToPageStream(_FloatToStrR(static_cast<float>(Rise * Scale())) + " Ts");
}

void TVLXPage::MoveToNextLine() { SaveToPageStream("T*"); }

void TVLXPage::SetTextMatrix(float A, float B, float C, float D, float X, float Y)
{
    SaveToPageStream(_CutFloat(A) + " " + _CutFloat(B) + " " + _CutFloat(C) + " " + _CutFloat(D) + " " + _CutFloat(X) +
                     " " + _CutFloat(Y) + " Tm");
}

void TVLXPage::ShowText(const std::string& Text, bool IsHexadecimal)
{
    if (IsHexadecimal)
        SaveToPageStream("<" + _StrToHex(Text) + "> Tj");
    else
        SaveToPageStream("(" + _EscapeText(Text) + ") Tj");
}

void TVLXPage::ShowUnicodeText(const std::string& Text) { SaveToPageStream("<" + Text + "> Tj"); }

// Underline and strike-out bars from B, the start of the baseline in caller coordinates.
void TVLXPage::DrawBars(long double Bx, long double By, long double Angle, float W, float StrikeOffset,
                        float StrikeThickness)
{
    const TVLXFontObj& C = *CurrentFontObj;
    const long double A = Radians(Angle), S = std::sin(A), Co = std::cos(A);
    // Thicknesses and offsets derive from the size in points; the bars take caller units.
    const long double Sc = Scale();
    if (C.FontStyle.Contains(fsUnderline)) {
        RectangleRotate(static_cast<float>(Bx + 2 * S), static_cast<float>(By + 2 * Co), W,
                        static_cast<float>(0.07L * C.Size / Sc), -Angle);
        Fill();
    }
    if (C.FontStyle.Contains(fsStrikeOut)) {
        const long double Off = StrikeOffset / Sc;
        RectangleRotate(static_cast<float>(Bx - Off * S), static_cast<float>(By - Off * Co), W,
                        static_cast<float>(StrikeThickness * C.Size / Sc), -Angle);
        Fill();
    }
}

void TVLXPage::PrintText(float X, float Y, long double Angle, const std::string& Text)
{
    ProcessFont(false);
    TVLXFontObj& C = *CurrentFontObj;
    std::string Copy = Text;
    for (char& Ch : Copy) {
        auto B = static_cast<unsigned char>(Ch);
        if (B == 0xAD)
            B = '-';
        if (B == 0xA0 || B == 0x98 || B == 0x7F)
            B = ' ';
        Ch = static_cast<char>(B);
        if (B >= 32)
            C.SymbolTable[B] = true;
    }
    BeginText();
    const float H = static_cast<float>(AscentPoints());
    long double Bx, By;
    if (Angle == 0) {
        // The text height is in points; the position is in caller units.
        const float Off = FTopTextPosition ? 0.0f : static_cast<float>(H / Scale());
        MoveTextPoint(X, Y + Off);
        Bx = X;
        By = Y + Off;
    } else {
        const long double A = Radians(Angle), S = std::sin(A), Co = std::cos(A);
        SetTextMatrix(static_cast<float>(Co), static_cast<float>(S), static_cast<float>(-S), static_cast<float>(Co),
                      static_cast<float>(XProjection(X) + H * S), static_cast<float>(YProjection(Y) - H * Co));
        const long double Sc = Scale();
        Bx = X + H * S / Sc;
        By = Y + H * Co / Sc;
    }
    ShowText(Copy, false);
    EndText();
    if (HasBars(C))
        DrawBars(Bx, By, Angle, TextWidth(Copy), H / 3.0f, 0.07f);
    StoreCurrentFont();
    C.IsUsed = false;
}

std::uint16_t TVLXPage::NewCode(std::uint16_t Fallback)
{
    TVLXFontObj& C = *CurrentFontObj;
    const std::uint32_t Code =
        FParent->SourceFont(MultiByteToWide(CP_ACP, C.OldName), C.FontStyle).GlyphCount() + std::uint32_t(C.ExtraCodes);
    // Out of codes, the character shares its glyph's code; the font's ToUnicode map then
    // leaves that code out rather than tell one of its characters for all of them.
    if (Code > 0xFFFF)
        return Fallback;
    ++C.ExtraCodes;
    return static_cast<std::uint16_t>(Code);
}

std::string TVLXPage::ProcChar(std::uint16_t Code)
{
    TVLXFontObj& C = *CurrentFontObj;
    if (Code < C.UnicodeTable.size() && C.UnicodeTable[Code].CharCode)
        return Hex4(static_cast<unsigned>(C.UnicodeTable[Code].Index));
    if (C.UnicodeTable.size() < static_cast<std::size_t>(Code) + 1)
        C.UnicodeTable.resize(static_cast<std::size_t>(Code) + 1);
    ++C.UniLen;
    FAddedCodes.push_back(Code);
    const CDescript Glyph = C.Glyph(Code);
    // A glyph id stands for one character only: a character whose glyph a lower code shows, or
    // that the face lacks, gets a code of its own. U+FFFF and lone surrogates are no
    // characters; they show the missing glyph under code 0, which maps to none.
    const bool NoCharacter = Code == 0xFFFF || (Code >= 0xD800 && Code <= 0xDFFF);
    const std::uint16_t Shown = Glyph.Shared && !NoCharacter ? NewCode(Glyph.Index) : Glyph.Index;
    C.UnicodeTable[Code] = {true, Shown};
    return Hex4(Shown);
}

CDescript TVLXPage::AstralGlyph(char32_t Ch)
{
    const TVLXFontObj& C = *CurrentFontObj;
    if (auto It = C.AstralTable.find(Ch); It != C.AstralTable.end())
        return {It->second.Glyph, It->second.Width, true};
    const TFontHandle& Face = FParent->SourceFont(MultiByteToWide(CP_ACP, C.OldName), C.FontStyle);
    const std::uint16_t Glyph = Face.GlyphIndex(Ch);
    const double Em = (Face.UnitsPerEm() ? Face.UnitsPerEm() : 1000) / 1000.0;
    return {Glyph, static_cast<std::uint32_t>(Face.GlyphAdvance(Glyph) / Em), true};
}

std::string TVLXPage::ProcAstral(char32_t Ch)
{
    TVLXFontObj& C = *CurrentFontObj;
    auto It = C.AstralTable.find(Ch);
    if (It == C.AstralTable.end()) {
        // Glyph ids are the codes of the characters up to U+FFFF, so these take codes of their own.
        const CDescript Glyph = AstralGlyph(Ch);
        It = C.AstralTable.emplace(Ch, TAstralChar {NewCode(Glyph.Index), Glyph.Index, Glyph.Width}).first;
    }
    return Hex4(It->second.Code);
}

void TVLXPage::InternUnicodeTextOut(float X, float Y, long double Angle, const char16_t* Text, int TextLength)
{
    ProcessFont(true);
    TVLXFontObj& C = *CurrentFontObj;
    if (!C.FActive) {
        C.Symbols = FParent->GlyphTable(MultiByteToWide(CP_ACP, C.OldName), C.FontStyle);
        C.FActive = true;
    }
    std::string Glyphs;
    Glyphs.reserve(static_cast<std::size_t>(std::max(TextLength, 0)) * 4);
    const std::size_t N = static_cast<std::size_t>(std::max(TextLength, 0));
    for (std::size_t K = 0; K < N; ++K) {
        if (const char32_t Pair = SurrogatePairAt(Text, N, K)) {
            Glyphs += ProcAstral(Pair);
            ++K;
        } else {
            Glyphs += ProcChar(static_cast<std::uint16_t>(Text[K]));
        }
    }
    BeginText();
    const float H = static_cast<float>(AscentPoints());
    const long double A = Radians(Angle), S = std::sin(A), Co = std::cos(A);
    SetTextMatrix(static_cast<float>(Co), static_cast<float>(S), static_cast<float>(-S), static_cast<float>(Co),
                  static_cast<float>(XProjection(X) + H * S), static_cast<float>(YProjection(Y) - H * Co));
    ShowUnicodeText(Glyphs);
    EndText();
    const long double Sc = Scale();
    // The strike-out crosses the glyphs a third of the text height above the baseline.
    // The bars are as long as the glyphs shown, measured with the face's own widths.
    if (HasBars(C))
        DrawBars(X + H * S / Sc, Y + H * Co / Sc, Angle,
                 UnicodeTextWidth(std::u16string(Text, static_cast<std::size_t>(std::max(TextLength, 0)))),
                 H / 3.0f, 0.02f);
}

void TVLXPage::UnicodeTextOut(float X, float Y, long double Angle, const char16_t* Text, int TextLength)
{
    TVLXFontObj& C = *CurrentFontObj;
    if (C.IsVertical) {
        // One text height and one "W" in caller units.
        const float Hv = static_cast<float>(TextHeight());
        const float Wv = TextWidth("W");
        // One character a row; a surrogate pair is one character.
        const std::size_t N = static_cast<std::size_t>(std::max(TextLength, 0));
        int Row = 0;
        for (std::size_t K = 0; K < N; ++K, ++Row) {
            const float Yk = Y + static_cast<float>(Row - 1) * Hv;
            if (SurrogatePairAt(Text, N, K)) {
                InternUnicodeTextOut(X + Wv / 2, Yk, 0, Text + K, 2);
                ++K;
                continue;
            }
            char16_t Unit = Text[K] == 0x30FC ? u'|' : Text[K];
            InternUnicodeTextOut(X + Wv / 2, Yk, 0, &Unit, 1);
        }
    } else {
        InternUnicodeTextOut(X, Y, Angle, Text, TextLength);
    }
    // No text object at all (vertical text of no units) chose no resource name to store under.
    if (C.IsUsed)
        StoreCurrentFont();
    C.IsUsed = false;
}

void TVLXPage::UnicodeTextOutStr(float X, float Y, long double Angle, const std::u16string& Text)
{
    UnicodeTextOut(X, Y, Angle, Text.data(), static_cast<int>(Text.size()));
}

}  // namespace vlx
