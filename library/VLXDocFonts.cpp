/*
 * Manages the fonts of a page from selection to the finished PDF objects. SetFont loads a face and
 * its metrics into CurrentFontObj, ProcessFont gives it a resource name and selects it in the
 * content, and the codes shown are collected in its tables. When the font changes,
 * StoreCurrentFont merges those tables into FontArr, so a face used several times becomes one PDF
 * font. StoreFonts finally writes the entries of FontArr, so the current font has to be stored
 * before that to be included. Metrics, source fonts, glyph tables and packed streams are cached in
 * the document.
 */
#include "VLXDoc.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "CodePages.h"
#include "VLXFonts.h"
#include "VLXZLib.h"

namespace vlx {

namespace {

std::u16string FaceName16(const std::string& Face) { return MultiByteToWide(CP_ACP, Face); }

// The standard-14 base names of the faces that have one: none, bold, italic, bold italic.
struct StandardFace {
    // In small letters, because ParseFontName compares it with the lower-cased name.
    const char* Face;
    // The index is 1 for bold plus 2 for italic, so bold italic is 3.
    const char* Names[4];
};
constexpr StandardFace kStandardFaces[] = {
    {"arial", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
    {"helvetica", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
    {"times new roman", {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}},
    {"courier new", {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}},
    {"symbol", {"Symbol", "Symbol", "Symbol", "Symbol"}},
    {"zapfdingbats", {"ZapfDingbats", "ZapfDingbats", "ZapfDingbats", "ZapfDingbats"}},
};

std::string Hex4(unsigned V)
{
    // Four digits with leading zeros, 0x41 giving "0041". The mask keeps larger values to four
    // digits, so the buffer is large enough.
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, "%04X", V & 0xFFFF);
    return Buf;
}

// A new stream of the data that MakeData makes, deflated; data made before under the same Key
// is taken as it was packed.
template <class F>
TVLXStreamObject* DeflatedStream(TVellix& Doc, std::string Key, F&& MakeData)
{
    // The key has to tell apart everything that can change the data, since a hit skips MakeData
    // altogether. The callers start their keys with "map", "gids" or "program", which keeps the
    // kinds of data from meeting.
    auto It = Doc.FDeflatedFontData.find(Key);
    if (It == Doc.FDeflatedFontData.end()) {
        const std::string Data = MakeData();
        auto Packed = ZCompress(reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size(), zcMax);
        // The length before packing is kept beside the data because a later hit needs it for
        // Length1 and no longer has the original.
        It = Doc.FDeflatedFontData.emplace(std::move(Key), std::make_pair(std::move(Packed), Data.size())).first;
    }
    const auto& [Packed, Length] = It->second;
    // A hit still makes a new stream object; what is saved is the making and packing of the data.
    auto* S = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    S->Stream->Write(Packed.data(), Packed.size());
    auto* Filter = S->Dictionary->AddValue("Filter", std::make_unique<TVLXArrayObject>(S->Dictionary.get()));
    Filter->AddNameValue("FlateDecode");
    // Set as an integer so that the length is exact; a float holds whole numbers without gaps only
    // up to 16777216.
    S->Dictionary->AddNumericValue("Length1", 0)->SetInteger(static_cast<std::int64_t>(Length));
    Doc.FinishStream(*S);
    return S;
}

// A character as the hexadecimal digits of its UTF-16 code units.
std::string Utf16Hex(char32_t C)
{
    if (C <= 0xFFFF)
        return Hex4(C);
    // Characters above U+FFFF become a surrogate pair. For U+1F600 the remainder is 0xF600: its
    // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    return Hex4(0xD800 + ((C - 0x10000) >> 10)) + Hex4(0xDC00 + ((C - 0x10000) & 0x3FF));
}

// The ToUnicode stream of a font: each entry a line "<code> <UTF-16>", for codes in CodeSpace.
TVLXStreamObject* ToUnicodeStream(TVellix& Doc, const std::string& Name, const std::string& CodeSpace,
                                  const std::vector<std::string>& Entries)
{
    std::string Map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo <<\r\n";
    // The base name may hold spaces or parentheses; written as a name and a string it
    // cannot break the map's syntax.
    Map += "/Registry (" + _EscapeText(Name) + ") /Ordering (T42UV) /Supplement 0 >> def\r\n";
    Map += "/CMapName " + PdfNameText(Name) + " def\r\n";
    Map += "/CMapType 2 def\r\n";
    Map += "1 begincodespacerange " + CodeSpace + " endcodespacerange\r\n";
    // A block holds at most 100 entries; readers drop or misread the rest of a longer one.
    constexpr std::size_t kBlock = 100;
    // 250 entries make blocks of 100, 100 and 50, and an empty list makes none. The count in front
    // has to match the lines that follow, so it is taken from the rest that is left.
    for (std::size_t At = 0; At < Entries.size(); At += kBlock) {
        const std::size_t N = std::min(kBlock, Entries.size() - At);
        Map += IntToStr(static_cast<std::int64_t>(N)) + " beginbfchar\r\n";
        for (std::size_t K = At; K < At + N; ++K)
            Map += Entries[K] + "\r\n";
        Map += "endbfchar\r\n";
    }
    Map += "endcmap CMapName currentdict /CMap defineresource pop end end\r\n";
    // The text of the map is its own key, so two fonts with the same name and entries share the
    // packed data.
    return DeflatedStream(Doc, "map" + Map, [&] { return Map; });
}

}  // namespace

// --- the font object ---------------------------------------------------------------------------

void TVLXFontObj::ClearTables()
{
    // No stored copy belongs to the font yet.
    ArrIndex = -1;
    SymbolTable.fill(false);
    // Codes 32 and 33 count as used from the start, so a byte font that has shown nothing else
    // still gets a range from 32 to 33 in StoreFont.
    SymbolTable[32] = true;
    SymbolTable[33] = true;
    UnicodeTable.clear();
    AstralTable.clear();
    ExtraCodes = 0;
    UniLen = 0;
}

std::int32_t TVLXFontObj::GetCharWidth(const std::string& Text, int Position) const
{
    // Position counts from 1, and one outside the text throws std::out_of_range. A monospaced font
    // has the same advance throughout, so entry 0 stands for any byte.
    const auto Byte = static_cast<unsigned char>(Text.at(static_cast<std::size_t>(Position - 1)));
    return ABCArray[IsMonospaced ? 0 : Byte].Advance();
}

void TVLXFontObj::CopyFontFetures(const TVLXFontObj& Font, bool SameGlyphMap)
{
    OutTextM = Font.OutTextM;
    ABCArray = Font.ABCArray;
    // Codes below 32 are left alone, as StoreFont writes byte fonts from 32 on.
    for (int I = 32; I < 256; ++I)
        SymbolTable[static_cast<std::size_t>(I)] = Font.SymbolTable[static_cast<std::size_t>(I)];
    if (IsUnicode) {
        // With SameGlyphMap the caller has already brought the map up to date, and copying a table
        // of up to 65536 entries is saved. The branch depends on this object's own IsUnicode,
        // which therefore has to be set before the call.
        if (!SameGlyphMap)
            UnicodeTable = Font.UnicodeTable;
        UniLen = Font.UniLen;
        AstralTable = Font.AstralTable;
        ExtraCodes = Font.ExtraCodes;
        Symbols = Font.Symbols;
    } else {
        UnicodeTable.clear();
        AstralTable.clear();
        ExtraCodes = 0;
        Symbols.reset();
        UniLen = 0;
    }
}

void TVLXFontObj::GetFontFeatures()
{
    TLogFont Lf;
    // A negative height asks for the size of the em without internal leading. At 1000 the metrics
    // come out in thousandths of the font size, the unit PDF uses for widths. OldName must be set
    // by then, so ParseFontName goes first.
    Lf.lfHeight = -1000;
    Lf.lfWeight = FontStyle.Contains(fsBold) ? 700 : 400;
    Lf.lfItalic = FontStyle.Contains(fsItalic);
    Lf.lfCharSet = FontCharset;
    Lf.lfFaceName = FaceName16(OldName);
    const TFontHandle Font(Lf);
    const TTextMetric Tm = Font.GetTextMetrics();
    Ascent = Tm.tmAscent;
    // The flag reads the opposite of its name: Windows sets it for fonts with variable pitch.
    IsMonospaced = (Tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0;
    FontLen = Tm.tmHeight - Tm.tmInternalLeading;
    // By byte code through the code page of the character set, as single-byte text shows them.
    const auto Abc = Font.GetCharABCWidthsA(0, 255);
    for (std::size_t I = 0; I < ABCArray.size() && I < Abc.size(); ++I)
        ABCArray[I] = Abc[I];
    OutTextM = Font.GetOutlineTextMetrics();
}

void TVLXFontObj::ParseFontName()
{
    // OldName keeps the face as the system knows it, for reading metrics and font data, while Name
    // becomes the PDF base name. Arial in bold gives Helvetica-Bold, Verdana in bold italic gives
    // Verdana-ItalicBold. Call it once per name: a second call would take the derived name for a
    // face.
    OldName = Name;
    const std::string L = LowerCase(Name);
    const bool Bold = FontStyle.Contains(fsBold), Italic = FontStyle.Contains(fsItalic);
    for (const auto& F : kStandardFaces) {
        if (L == F.Face) {
            Name = F.Names[(Bold ? 1 : 0) + (Italic ? 2 : 0)];
            IsStandard = true;
            return;
        }
    }
    if (Bold && Italic)
        Name += "-ItalicBold";
    else if (Italic)
        Name += "-Italic";
    else if (Bold)
        Name += "-Bold";
    IsStandard = false;
}

// --- the page's font operations -----------------------------------------------------------------

void TVLXPage::SetFont(const std::string& FontName, TFontStyles FontStyle, float ASize, std::uint8_t FontCharset,
                       bool IsVertical)
{
    std::string Face = FontName;
    if (LowerCase(Face) == "tahoma" && FontStyle.Contains(fsItalic))
        Face = "Tahoma Italic";
    // A face that is not installed as TrueType has no font program to embed, so another face and
    // the default character set replace it. The answer is kept per face in the document, because
    // listing the families is slow to repeat. ZapfDingbats skips the test.
    if (Face != "ZapfDingbats") {
        auto Known = FParent->FTrueTypeFaces.find(Face);
        if (Known == FParent->FTrueTypeFaces.end()) {
            const auto Families = EnumFontFamilies(FaceName16(Face));
            Known = FParent->FTrueTypeFaces
                        .emplace(Face, !Families.empty() && Families.front().FontType == TRUETYPE_FONTTYPE)
                        .first;
        }
        if (!Known->second) {
            Face = "Arial Unicode MS";
            FontCharset = DEFAULT_CHARSET;
        }
    }
    TVLXFontObj& C = *CurrentFontObj;
    // The comparison uses OldName because ParseFontName may have changed Name. Asking for the font
    // that is already current changes nothing but the size.
    if (C.OldName != Face || !(C.FontStyle == FontStyle) || C.FontCharset != FontCharset ||
        C.IsVertical != IsVertical) {
        // The codes shown so far exist only in the current font, so they have to be stored before
        // the tables are cleared.
        if (C.IsUsed)
            StoreCurrentFont();
        // Metrics first: a face that cannot be read leaves the current font as it was.
        std::string Key = Face;
        // The zero byte ends the face name, so the style and character set bytes behind it cannot
        // be taken for part of a longer name.
        Key += '\0';
        Key += static_cast<char>(FontStyle.Bits());
        Key += static_cast<char>(FontCharset);
        auto Cached = FParent->FFontMetrics.find(Key);
        if (Cached == FParent->FFontMetrics.end()) {
            // Read into a separate object that enters the cache only when complete; an exception
            // leaves neither a partial entry nor a mixed current font.
            TVLXFontObj Read;
            Read.Name = Face;
            Read.FontStyle = FontStyle;
            Read.FontCharset = FontCharset;
            Read.ParseFontName();
            Read.GetFontFeatures();
            Cached = FParent->FFontMetrics.emplace(std::move(Key), std::move(Read)).first;
        }
        const TVLXFontObj& Next = Cached->second;
        C.Name = Next.Name;
        C.OldName = Next.OldName;
        C.IsStandard = Next.IsStandard;
        C.FontStyle = FontStyle;
        C.FontCharset = FontCharset;
        C.IsVertical = IsVertical;
        // Makes the next ProcessFont select the font in the content.
        C.IsUsed = false;
        C.IsUnicode = false;
        C.ClearTables();
        // The list belongs to the previous font; its codes must not be merged into the new one's
        // entry.
        FAddedCodes.clear();
        C.Ascent = Next.Ascent;
        C.IsMonospaced = Next.IsMonospaced;
        C.FontLen = Next.FontLen;
        C.ABCArray = Next.ABCArray;
        C.OutTextM = Next.OutTextM;
    }
    // The size is not part of what identifies a font, so text in several sizes shares one font
    // resource. It is kept in points, which is why the width methods divide by Scale() again.
    C.Size = static_cast<float>(ASize * Scale());
}

float TVLXPage::TextWidth(const std::string& Text)
{
    const TVLXFontObj& C = *CurrentFontObj;
    float Sum = 0;
    const int N = static_cast<int>(Text.size());
    for (int I = 1; I <= N; ++I) {
        // An advance of 500 at size 12 is 6 points, and with horizontal scaling of 150 it is 9.
        float R = static_cast<float>(C.GetCharWidth(Text, I)) * C.Size / 1000.0f;
        if (FHorizontalScaling != 100)
            R = R * FHorizontalScaling / 100.0f;
        // Glyphs without an advance get no character spacing either.
        R = R > 0 ? R + FCharSpace : 0;
        // Word spacing goes to spaces inside the text but not to one at its very end.
        if (Text[static_cast<std::size_t>(I - 1)] == ' ' && FWordSpace > 0 && I != N)
            R += FWordSpace;
        Sum += R;
    }
    return static_cast<float>(Sum / PageDocScale() / Scale());
}

float TVLXPage::UnicodeTextWidth(const std::u16string& Text)
{
    const TVLXFontObj& C = *CurrentFontObj;
    float Sum = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const std::uint16_t Code = Text[I];
        const char32_t Pair = SurrogatePairAt(Text.data(), Text.size(), I);
        float R = static_cast<float>(Pair ? AstralGlyph(Pair).Width : C.Glyph(Code).Width) * C.Size / 1000.0f;
        I += Pair ? 1 : 0;
        if (FHorizontalScaling != 100)
            R = R * FHorizontalScaling / 100.0f;
        R = R > 0 ? R + FCharSpace : 0;
        if (Code == u' ' && FWordSpace > 0 && I + 1 != Text.size())
            R += FWordSpace;
        Sum += R;
    }
    return static_cast<float>(Sum / PageDocScale() / Scale());
}

double TVLXPage::AscentPoints() const { return static_cast<double>(CurrentFontObj->Ascent) * CurrentFontObj->Size / 1000.0; }

// The height depends on the font alone and covers just the ascent; whoever needs the part below
// the baseline adds the descent, as PrintHyperlink does.
double TVLXPage::TextHeight(const std::string& /*Text*/) { return static_cast<double>(AscentPoints() / Scale()); }

void TVLXPage::SetFontAndSize(const std::string& FontName, float Size)
{
    // Here FontName is a resource name such as F1, not a face, and the size is in points.
    SaveToPageStream("/" + FontName + " " + _FloatToStrR(Size) + " Tf");
}

int TVLXPage::CompareCurrentFont() const
{
    // The size is left out on purpose, so one entry serves different sizes. IsUnicode counts,
    // because byte text and Unicode text of the same face become two different PDF fonts.
    const TVLXFontObj& C = *CurrentFontObj;
    for (std::size_t I = 0; I < FontArr.size(); ++I) {
        const TVLXFontObj& F = *FontArr[I];
        if (F.Name == C.Name && F.FontStyle == C.FontStyle && F.FontCharset == C.FontCharset &&
            F.IsVertical == C.IsVertical && F.IsUnicode == C.IsUnicode)
            return static_cast<int>(I);
    }
    return -1;
}

bool TVLXPage::GlyphMapAhead(const TVLXFontObj& C, int Index) const
{
    // A font that was stored into the entry, or taken from it, holds the entry's glyph map and
    // the codes shown since, which ProcChar lists; the counts tell that nothing else changed.
    if (!C.Saved || C.ArrIndex != Index || Index < 0 || Index >= static_cast<int>(FontArr.size()))
        return false;
    // If the entry counts 40 characters and three codes were added since, the current font must
    // count 43. Any other number means that the maps have parted and the whole map has to be
    // copied.
    const TVLXFontObj& S = *FontArr[static_cast<std::size_t>(Index)];
    return S.IsUnicode == C.IsUnicode && S.UniLen + static_cast<int>(FAddedCodes.size()) == C.UniLen &&
           S.UnicodeTable.size() <= C.UnicodeTable.size();
}

void TVLXPage::ProcessFont(bool Unicoded)
{
    TVLXFontObj& C = *CurrentFontObj;
    // The right kind of font is already selected, so no further Tf is written.
    if (C.IsUnicode == Unicoded && C.IsUsed)
        return;
    bool TurnedUnicode = false;
    if (C.IsUnicode != Unicoded) {
        // Stored before IsUnicode changes, since the codes shown so far belong to the font of the
        // other kind.
        if (C.IsUsed)
            StoreCurrentFont();
        C.IsUnicode = Unicoded;
        TurnedUnicode = Unicoded;
    }
    std::string ResName;
    const int A = CompareCurrentFont();
    if (A >= 0) {
        const TVLXFontObj& Stored = *FontArr[static_cast<std::size_t>(A)];
        ResName = Stored.OrdinalName;
        // Has to be worked out before the next lines clear the list and set the index, because
        // GlyphMapAhead reads both. When the maps agree, the copy further down is skipped.
        const bool SameMap = FAddedCodes.empty() && GlyphMapAhead(C, A) &&
                             Stored.UnicodeTable.size() == C.UnicodeTable.size();
        FAddedCodes.clear();
        // The tables of the stored entry come back, so new codes add to the earlier ones and the
        // later store does not lose any.
        C.ArrIndex = A;
        for (int I = 32; I < 256; ++I)
            C.SymbolTable[static_cast<std::size_t>(I)] = Stored.SymbolTable[static_cast<std::size_t>(I)];
        if (!SameMap)
            C.UnicodeTable = Stored.UnicodeTable;
        C.UniLen = Stored.UniLen;
        C.AstralTable = Stored.AstralTable;
        C.ExtraCodes = Stored.ExtraCodes;
        C.Saved = true;
    } else {
        C.Saved = false;
        ResName = "F" + IntToStr(FParent->FCurrentFontIndex);
        // The counter moves on until the name is not yet taken, so two fonts cannot share one
        // resource name.
        while (CompareResName(1, ResName) >= 0) {
            ++FParent->FCurrentFontIndex;
            ResName = "F" + IntToStr(FParent->FCurrentFontIndex);
        }
    }
    C.OrdinalName = ResName;
    FParent->FontNames.push_back(ResName);
    SetFontAndSize(ResName, C.Size);
    C.IsUsed = true;
    if (TurnedUnicode)
        C.FActive = false;
}

void TVLXPage::StoreCurrentFont()
{
    TVLXFontObj& C = *CurrentFontObj;
    if (C.Saved && C.ArrIndex >= 0 && C.ArrIndex < static_cast<int>(FontArr.size())) {
        TVLXFontObj& S = *FontArr[static_cast<std::size_t>(C.ArrIndex)];
        // Only the codes shown since are copied into a map that holds the rest already.
        const bool Ahead = GlyphMapAhead(C, C.ArrIndex);
        // GlyphMapAhead has made sure that the stored map is not the larger one, so the resize can
        // only extend it and the listed codes fit.
        if (Ahead) {
            S.UnicodeTable.resize(C.UnicodeTable.size());
            for (std::uint16_t Code : FAddedCodes)
                S.UnicodeTable[Code] = C.UnicodeTable[Code];
        }
        FAddedCodes.clear();
        // This also brings over UniLen, so it has to follow the test above, which compares the old
        // counts.
        S.CopyFontFetures(C, Ahead);
        return;
    }
    FAddedCodes.clear();
    auto F = std::make_unique<TVLXFontObj>();
    F->Size = C.Size;
    F->Ascent = C.Ascent;
    F->FontLen = C.FontLen;
    F->Name = C.Name;
    F->OldName = C.OldName;
    F->FontStyle = C.FontStyle;
    F->FontCharset = C.FontCharset;
    F->IsVertical = C.IsVertical;
    // Set before CopyFontFetures, which decides by it whether the Unicode tables are copied or
    // cleared.
    F->IsUnicode = C.IsUnicode;
    F->IsUsed = C.IsUsed;
    F->OrdinalName = C.OrdinalName;
    F->IsMonospaced = C.IsMonospaced;
    F->IsStandard = C.IsStandard;
    F->UniLen = C.UniLen;
    F->CopyFontFetures(C);
    // The copy is found again by its position, also by the next ProcessFont.
    C.ArrIndex = static_cast<int>(FontArr.size());
    FontArr.push_back(std::move(F));
    C.Saved = true;
}

void TVLXPage::StoreFonts()
{
    // The content names every font: each is written, whatever the others do.
    std::exception_ptr First;
    for (auto& F : FontArr) {
        try {
            StoreFont(*F);
        } catch (const Exception&) {
            // The first failure is reported after the loop, so later ones are not. Exceptions of
            // other kinds leave the loop at once.
            if (!First)
                First = std::current_exception();
        }
    }
    // Emptied before the rethrow, so a failed font is not written a second time.
    FontArr.clear();
    if (First)
        std::rethrow_exception(First);
}

bool TVellix::FontIsEmbedded(const std::string& Name) const
{
    // The list names the fonts that are not to be embedded. The name must match exactly, and
    // StoreFont passes the PDF base name, such as Helvetica-Bold.
    for (const auto& N : FNEmbeddedFonts->Items())
        if (N == Name)
            return false;
    return true;
}

const TFontHandle& TVellix::SourceFont(const std::u16string& Face, TFontStyles Style)
{
    const TLogFont LF = TTrueTypeTables::SourceRequest(Face, Style);
    // The key comes from the request and not from Face, so two names that lead to the same request
    // share one handle. The style takes exactly one unit at the end, so no separator is needed.
    // The handle lives on the heap, and the reference stays good while the map grows.
    std::u16string Key = LF.lfFaceName;
    Key += static_cast<char16_t>(Style.Bits());
    auto It = FSourceFonts.find(Key);
    if (It == FSourceFonts.end())
        It = FSourceFonts.emplace(std::move(Key), std::make_unique<TFontHandle>(LF)).first;
    return *It->second;
}

std::shared_ptr<const CDArray> TVellix::GlyphTable(const std::u16string& Face, TFontStyles Style)
{
    std::u16string Key = Face;
    Key += u'\0';
    Key += static_cast<char16_t>(Style.Bits());
    auto It = FGlyphTables.find(Key);
    if (It == FGlyphTables.end()) {
        // The table is entered only once it has been filled, so a face that throws is tried afresh
        // next time.
        TTrueTypeTables T;
        T.SetSourceFont(&SourceFont(Face, Style));
        auto Table = std::make_shared<CDArray>();
        T.CharacterDescription(*Table, Face, Style);
        It = FGlyphTables.emplace(std::move(Key), std::move(Table)).first;
    }
    return It->second;
}

void TVLXPage::StoreFont(TVLXFontObj& F)
{
    TVellix& Doc = *FParent;
    // A standard font in the plain character set can go without a program when emulation is on,
    // because readers bring their own. Another character set, or Unicode text, rules that out.
    const bool Emulated = F.IsStandard && Doc.StandardFontEmulation() && !F.IsUnicode && F.FontCharset == 0;
    // A character set other than 0 is embedded even if the name is on the list of fonts not to
    // embed.
    const bool Embedded = !Emulated && (Doc.FontIsEmbedded(F.Name) || F.FontCharset != 0);
    // A Unicode font is shown by glyph ids, which only the embedded composite font serves; so
    // it is embedded whatever the list of fonts not to embed says.
    const bool Composite = F.IsUnicode;

    auto* D = Doc.CreateIndirectDictionary();
    // Entered under the name that the Tf operators in the content already use; this is what ties
    // the text to the font.
    if (auto* Fonts = dynamic_cast<TVLXDictionaryObject*>(FontObjectObj))
        Fonts->AddValue(F.OrdinalName, D);
    auto* FD = Doc.CreateIndirectDictionary();
    D->AddNameValue("Type", "Font");
    D->AddNameValue("BaseFont", F.Name);
    D->AddNameValue("Subtype", Composite ? "Type0" : "TrueType");
    int First = 32, Last = 32;
    if (Composite) {
        D->AddNameValue("Encoding", F.IsVertical ? "Identity-V" : "Identity-H");
    } else {
        D->AddNameValue("Encoding", "WinAnsiEncoding");
        // The smallest range that holds the used codes: 32, 33 and 65 give 32 to 65. Codes without
        // use inside it get width 0 further down.
        for (int Q = 32; Q < 256; ++Q)
            if (F.SymbolTable[static_cast<std::size_t>(Q)]) {
                First = Q;
                break;
            }
        for (int Q = 255; Q >= 32; --Q)
            if (F.SymbolTable[static_cast<std::size_t>(Q)]) {
                Last = Q;
                break;
            }
        D->AddNumericValue("FirstChar", static_cast<float>(First));
        D->AddNumericValue("LastChar", static_cast<float>(Last));
    }
    D->AddNameValue("Name", F.OrdinalName);
    // A composite font has its descriptor on the descendant font instead.
    if (!Composite)
        D->AddValue("FontDescriptor", FD);

    FD->AddNameValue("Type", "FontDescriptor");
    FD->AddNumericValue("Ascent", static_cast<float>(F.Ascent));
    FD->AddNumericValue("CapHeight", 666);
    FD->AddNumericValue("Descent", static_cast<float>(F.OutTextM.otmDescent));
    FD->AddNumericValue("Flags", Emulated ? 32 : 4);
    auto* BBox = FD->AddValue("FontBBox", std::make_unique<TVLXArrayObject>(FD));
    // PDF wants left, bottom, right, top, which is not the order of a Windows rectangle.
    for (std::int32_t V : {F.OutTextM.otmrcFontBox.Left, F.OutTextM.otmrcFontBox.Bottom, F.OutTextM.otmrcFontBox.Right,
                           F.OutTextM.otmrcFontBox.Top})
        BBox->AddNumericValue(static_cast<float>(V));
    FD->AddNameValue("FontName", F.Name);
    FD->AddNumericValue("ItalicAngle", static_cast<float>(F.OutTextM.otmItalicAngle) / 10.0f);  // degrees
    FD->AddNumericValue("StemV", 87);

    // What a Unicode font shows: each code written, the glyph it draws with its advance, and
    // the character it stands for (0 for none).
    struct TShown {
        std::uint16_t Code, Glyph;
        std::uint32_t Width;
        char32_t Char;
    };
    std::vector<TShown> Shown;
    std::vector<std::uint16_t> Codes, Glyphs;
    if (Composite) {
        for (std::size_t Q = 0; Q < F.UnicodeTable.size() && Q <= 0xFFFF; ++Q) {
            // An entry with no CharCode was not shown.
            if (!F.UnicodeTable[Q].CharCode)
                continue;
            // The code written in the text and the glyph it draws can differ, so both are kept,
            // along with the advance.
            const CDescript G = F.Glyph(static_cast<std::uint16_t>(Q));
            // Half a surrogate pair and U+FFFF stand for no character; they are drawn and measured
            // but stay out of ToUnicode.
            const bool NoCharacter = Q == 0xFFFF || (Q >= 0xD800 && Q <= 0xDFFF);
            Shown.push_back({static_cast<std::uint16_t>(F.UnicodeTable[Q].Index), G.Index, G.Width,
                             NoCharacter ? 0 : static_cast<char32_t>(Q)});
            if (Q < 0xFFFF)
                Codes.push_back(static_cast<std::uint16_t>(Q));
            else
                Glyphs.push_back(G.Index);
        }
        // Characters above U+FFFF do not fit the 16-bit Codes list, so their glyphs are requested
        // by number.
        for (const auto& [Ch, A] : F.AstralTable) {
            Shown.push_back({A.Code, A.Glyph, A.Width, Ch});
            Glyphs.push_back(A.Glyph);
        }
        // A subset of the space alone is widened by code 33, the same pair that ClearTables marks
        // for byte fonts.
        if (Codes.size() == 1 && Codes[0] == 32)
            Codes.push_back(33);
    } else if (Embedded) {
        for (int Q = 32; Q < 256; ++Q)
            if (F.SymbolTable[static_cast<std::size_t>(Q)])
                Codes.push_back(static_cast<std::uint16_t>(Q));
    }

    std::exception_ptr ProgramFailure;
    if (Embedded || Composite) {
        // The program depends on nothing but the face, the style, the character set, the codes
        // and the glyphs.
        std::string Key = "program";
        for (const std::string& Part : {F.OldName, std::string {static_cast<char>(F.FontStyle.Bits()),
                                                                static_cast<char>(F.FontCharset), Composite ? 'C' : 'S'}}) {
            Key += '\0';
            Key += Part;
        }
        Key.append(reinterpret_cast<const char*>(Codes.data()), Codes.size() * sizeof(Codes[0]));
        // The count marks where the codes end. Without it, the same bytes split differently
        // between codes and glyphs would give one key for two programs.
        Key += '\0' + IntToStr(static_cast<std::int64_t>(Codes.size()));
        Key.append(reinterpret_cast<const char*>(Glyphs.data()), Glyphs.size() * sizeof(Glyphs[0]));
        try {
            // The function runs inside this call and only if the key is new, so capturing by
            // reference is fine and a repeated subset does not open the font again.
            auto* File = DeflatedStream(Doc, std::move(Key), [&] {
                TMemoryStream Program;
                TTrueTypeTables T;
                T.SetCharSet(F.FontCharset);
                if (!Codes.empty() || !Glyphs.empty())
                    T.SetSourceFont(&Doc.SourceFont(FaceName16(F.OldName), F.FontStyle));
                if (Composite)
                    T.GetFontLongEnsemble(FaceName16(F.OldName), F.FontStyle, Program, Codes,
                                          static_cast<std::uint16_t>(Codes.size()), Glyphs);
                else
                    T.GetFontEnsemble(FaceName16(F.OldName), F.FontStyle, Program, Codes, static_cast<std::uint16_t>(Codes.size()));
                return Program.DataString();
            });
            FD->AddValue("FontFile2", File);
        } catch (const Exception&) {
            // A face that cannot be read leaves the font without a program, but complete.
            ProgramFailure = std::current_exception();
        }
    }

    if (Composite) {
        auto* CF = Doc.CreateIndirectDictionary();
        CF->AddNameValue("Type", "Font");
        std::string Base = F.Name;
        if (F.FontStyle.Contains(fsBold))
            Base += " Bold";
        if (F.FontStyle.Contains(fsItalic))
            Base += " Italic";
        CF->AddNameValue("BaseFont", Base);
        CF->AddNameValue("Subtype", "CIDFontType2");
        CF->AddValue("FontDescriptor", FD);
        auto* Desc = D->AddValue("DescendantFonts", std::make_unique<TVLXArrayObject>(D));
        Desc->AddObject(CF);
        // The identity encoding makes each code its CID.
        auto* W = CF->AddValue("W", std::make_unique<TVLXArrayObject>(CF));
        std::set<std::uint16_t> Measured;
        for (const TShown& S : Shown) {
            if (!Measured.insert(S.Code).second)
                continue;
            W->AddNumericValue(S.Code);
            auto* One = W->AddObject(std::make_unique<TVLXArrayObject>(W));
            One->AddNumericValue(static_cast<float>(S.Width));
        }
        auto* Info = CF->AddValue("CIDSystemInfo", std::make_unique<TVLXDictionaryObject>(CF));
        Info->AddStringValue("Registry", "Adobe");
        Info->AddStringValue("Ordering", "Identity");
        Info->AddNumericValue("Supplement", 0);

        // Once the codes run out, characters share the code of their glyph; such a code stands
        // for no one character and is left out of the map.
        std::map<std::uint16_t, char32_t> CharOf;
        // If code 5 is first noted for one character and then for another, its entry becomes 0 and
        // the loop below drops it. It stays 0 whatever follows.
        for (const TShown& S : Shown)
            if (const auto [It, New] = CharOf.emplace(S.Code, S.Char); !New && It->second != S.Char)
                It->second = 0;
        std::vector<std::string> Entries;
        for (const auto& [Code, Char] : CharOf)
            if (Char)
                Entries.push_back("<" + Hex4(Code) + "> <" + Utf16Hex(Char) + ">");
        // Codes are two bytes, so the code space is all two-byte values.
        D->AddValue("ToUnicode", ToUnicodeStream(Doc, F.Name, "<0000> <FFFF>", Entries));

        // Codes beyond the glyph count draw their glyphs through a map of their own; the
        // common font, each glyph shown for one character, needs none.
        if (std::any_of(Shown.begin(), Shown.end(), [](const TShown& S) { return S.Code != S.Glyph; })) {
            std::uint32_t Top = 0;
            for (const TShown& S : Shown)
                Top = std::max<std::uint32_t>(Top, S.Code);
            // Two bytes per code, high byte first, up to the highest code shown. The table starts
            // as the identity and then takes the real glyphs: code 300 drawing glyph 7 puts 00 07
            // at offsets 600 and 601.
            std::string Gids(2 * (std::size_t {Top} + 1), '\0');
            for (std::uint32_t Cid = 0; Cid <= Top; ++Cid)
                Gids[2 * Cid] = static_cast<char>(Cid >> 8), Gids[2 * Cid + 1] = static_cast<char>(Cid);
            for (const TShown& S : Shown)
                Gids[2 * std::size_t {S.Code}] = static_cast<char>(S.Glyph >> 8),
                Gids[2 * std::size_t {S.Code} + 1] = static_cast<char>(S.Glyph);
            CF->AddValue("CIDToGIDMap", DeflatedStream(Doc, "gids" + Gids, [&] { return Gids; }));
        }
    }

    if (!Composite) {
        // WinAnsiEncoding tells what the bytes of the ANSI code page mean; the bytes of any
        // other code page are told by a map of their characters.
        const std::uint32_t CodePage = TTrueTypeTables::GetCodepage(F.FontCharset);
        if (CodePage != CP_ACP && F.FontCharset != SYMBOL_CHARSET) {
            std::vector<std::string> Entries;
            for (int Q = First; Q <= Last; ++Q) {
                if (!F.SymbolTable[static_cast<std::size_t>(Q)])
                    continue;
                std::u16string W;
                try {
                    // The byte is converted alone. The lead byte of a two-byte character either
                    // fails or gives no single character, and is then left out of the map.
                    W = MultiByteToWide(CodePage, std::string(1, static_cast<char>(Q)));
                } catch (const EConvertError&) {
                }
                if (W.size() != 1 || W[0] == 0xFFFD)
                    continue;
                // The code space is one byte wide here, so the first two of the four digits are
                // cut off: 00E0 becomes E0.
                Entries.push_back("<" + Hex4(static_cast<unsigned>(Q)).substr(2) + "> <" + Hex4(W[0]) + ">");
            }
            if (!Entries.empty())
                D->AddValue("ToUnicode", ToUnicodeStream(Doc, F.Name, "<00> <FF>", Entries));
        }
        // Readers find a width by its distance from FirstChar, so the array needs a number for
        // each code up to LastChar, gaps included.
        auto* Widths = D->AddValue("Widths", std::make_unique<TVLXArrayObject>(D));
        for (int Q = First; Q <= Last; ++Q)
            Widths->AddNumericValue(F.SymbolTable[static_cast<std::size_t>(Q)]
                                        ? static_cast<float>(F.ABCArray[F.IsMonospaced ? 0 : static_cast<std::size_t>(Q)].Advance())
                                        : 0.0f);
    }
    // Thrown only now that the dictionaries are complete; StoreFonts catches it, goes on with the
    // other fonts and reports it at the end.
    if (ProgramFailure)
        std::rethrow_exception(ProgramFailure);
}

}  // namespace vlx
