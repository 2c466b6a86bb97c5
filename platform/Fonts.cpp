#include "Fonts.h"

#include "CodePages.h"
#include "SysUtils.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace vlx {

namespace {

// ---- big-endian reads that never leave their byte range -------------------------------

struct TByteView {
    const std::uint8_t* P = nullptr;
    std::size_t N = 0;

    bool Has(std::size_t Off, std::size_t Len) const { return Off <= N && Len <= N - Off; }
    std::uint16_t U16(std::size_t Off) const
    {
        return Has(Off, 2) ? static_cast<std::uint16_t>(P[Off] << 8 | P[Off + 1]) : 0;
    }
    std::int16_t S16(std::size_t Off) const { return static_cast<std::int16_t>(U16(Off)); }
    std::uint32_t U32(std::size_t Off) const
    {
        return Has(Off, 4) ? (std::uint32_t{P[Off]} << 24 | std::uint32_t{P[Off + 1]} << 16 |
                              std::uint32_t{P[Off + 2]} << 8 | P[Off + 3])
                           : 0;
    }
    std::int32_t S32(std::size_t Off) const { return static_cast<std::int32_t>(U32(Off)); }
    TByteView Sub(std::size_t Off, std::size_t Len) const
    {
        if (!Has(Off, 0)) return {};
        return {P + Off, std::min(Len, N - Off)};
    }
};

constexpr std::uint32_t BigTag(const char (&T)[5])
{
    return std::uint32_t(std::uint8_t(T[0])) << 24 | std::uint32_t(std::uint8_t(T[1])) << 16 |
           std::uint32_t(std::uint8_t(T[2])) << 8 | std::uint32_t(std::uint8_t(T[3]));
}

// The GetFontData tag (bytes in file order in memory) as the big-endian number of the file.
std::uint32_t TagToBig(std::uint32_t Table)
{
    std::array<std::uint8_t, 4> B = std::bit_cast<std::array<std::uint8_t, 4>>(Table);
    return std::uint32_t{B[0]} << 24 | std::uint32_t{B[1]} << 16 | std::uint32_t{B[2]} << 8 | B[3];
}

std::string AsciiLower(std::string S)
{
    for (char& C : S)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return S;
}

std::uint32_t TableChecksum(const std::uint8_t* P, std::size_t N)
{
    std::uint32_t Sum = 0;
    for (std::size_t I = 0; I < N; ++I) Sum += std::uint32_t{P[I]} << (24 - 8 * (I & 3));
    return Sum;
}

void PutU16(std::vector<std::uint8_t>& Out, std::uint32_t V)
{
    Out.push_back(static_cast<std::uint8_t>(V >> 8));
    Out.push_back(static_cast<std::uint8_t>(V));
}
void PutU32(std::vector<std::uint8_t>& Out, std::uint32_t V)
{
    PutU16(Out, V >> 16);
    PutU16(Out, V & 0xFFFF);
}

}  // namespace

// ---- one face of a font file, with the numbers its tables hold ---------------------------

struct TFontHandle::TFace {
    std::vector<std::uint8_t> File;       // the whole file
    std::vector<std::uint8_t> Standalone; // for a .ttc face: the face as a font file of its own
    bool Collection = false;
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> Tables;  // big tag -> off, len
    std::string FileName;
    std::u16string Family;

    // head
    std::uint32_t UnitsPerEm = 0;
    std::int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::uint16_t MacStyle = 0, LowestRecPPEM = 0;
    bool LongLoca = false;
    // hhea
    std::int16_t Ascender = 0, Descender = 0, LineGap = 0, CaretRise = 0, CaretRun = 0;
    std::uint16_t AdvanceWidthMax = 0, NumberOfHMetrics = 0;
    // maxp
    std::uint16_t NumGlyphs = 0;
    // OS/2
    bool HasOS2 = false;
    std::uint16_t OS2Version = 0, WeightClass = 0, FsType = 0, FsSelection = 0;
    std::int16_t AvgCharWidth = 0;
    std::int16_t SubX = 0, SubY = 0, SubXOff = 0, SubYOff = 0;
    std::int16_t SupX = 0, SupY = 0, SupXOff = 0, SupYOff = 0;
    std::int16_t StrikeSize = 0, StrikePos = 0, FamilyClass = 0;
    TPanose Panose;
    std::uint16_t FirstChar = 0, LastChar = 0, DefaultChar = 0, BreakChar = 32;
    std::int16_t TypoAscender = 0, TypoDescender = 0, TypoLineGap = 0;
    std::uint16_t WinAscent = 0, WinDescent = 0;
    std::int16_t XHeight = 0, CapHeight = 0;
    // post
    std::int32_t ItalicAngle = 0;  // 16.16
    std::int16_t UnderlinePosition = 0, UnderlineThickness = 0;
    bool FixedPitch = false;
    // cmap: the chosen subtable
    TByteView Cmap;
    std::uint16_t CmapFormat = 0;
    bool SymbolCmap = false;

    TByteView Table(std::uint32_t BigTagValue) const
    {
        auto It = Tables.find(BigTagValue);
        if (It == Tables.end()) return {};
        return {File.data() + It->second.first, It->second.second};
    }
    bool HasTable(std::uint32_t BigTagValue) const { return Tables.count(BigTagValue) != 0; }

    void ReadDirectory(int FaceIndex);
    void ReadMetrics();
    void ChooseCmap();
    void BuildStandalone();
    std::uint16_t Lookup(std::uint32_t Code) const;
    std::uint16_t LookupChar(std::uint32_t Code) const;
    std::int32_t AdvanceOf(std::uint16_t Glyph) const;
    bool GlyphBox(std::uint16_t Glyph, std::int16_t& X0, std::int16_t& X1) const;
};

void TFontHandle::TFace::ReadDirectory(int FaceIndex)
{
    TByteView F{File.data(), File.size()};
    std::size_t Start = 0;
    if (F.U32(0) == BigTag("ttcf")) {
        Collection = true;
        std::uint32_t Count = F.U32(8);
        if (FaceIndex < 0 || static_cast<std::uint32_t>(FaceIndex) >= Count) return;
        Start = F.U32(12 + 4 * static_cast<std::size_t>(FaceIndex));
    }
    std::uint16_t NumTables = F.U16(Start + 4);
    if (!F.Has(Start, 12 + 16 * std::size_t{NumTables})) return;
    for (std::size_t I = 0; I < NumTables; ++I) {
        std::size_t E = Start + 12 + 16 * I;
        std::size_t Off = F.U32(E + 8), Len = F.U32(E + 12);
        if (F.Has(Off, Len)) Tables.emplace(F.U32(E), std::make_pair(Off, Len));
    }
}

void TFontHandle::TFace::ReadMetrics()
{
    TByteView Head = Table(BigTag("head"));
    if (Head.Has(0, 54)) {
        UnitsPerEm = Head.U16(18);
        XMin = Head.S16(36), YMin = Head.S16(38), XMax = Head.S16(40), YMax = Head.S16(42);
        MacStyle = Head.U16(44);
        LowestRecPPEM = Head.U16(46);
        LongLoca = Head.S16(50) == 1;
    }
    TByteView Hhea = Table(BigTag("hhea"));
    if (Hhea.Has(0, 36)) {
        Ascender = Hhea.S16(4), Descender = Hhea.S16(6), LineGap = Hhea.S16(8);
        AdvanceWidthMax = Hhea.U16(10);
        CaretRise = Hhea.S16(18), CaretRun = Hhea.S16(20);
        NumberOfHMetrics = Hhea.U16(34);
    }
    TByteView Maxp = Table(BigTag("maxp"));
    if (Maxp.Has(0, 6)) NumGlyphs = Maxp.U16(4);
    TByteView O = Table(BigTag("OS/2"));
    if (O.Has(0, 78)) {
        HasOS2 = true;
        OS2Version = O.U16(0);
        AvgCharWidth = O.S16(2);
        WeightClass = O.U16(4);
        FsType = O.U16(8);
        SubX = O.S16(10), SubY = O.S16(12), SubXOff = O.S16(14), SubYOff = O.S16(16);
        SupX = O.S16(18), SupY = O.S16(20), SupXOff = O.S16(22), SupYOff = O.S16(24);
        StrikeSize = O.S16(26), StrikePos = O.S16(28), FamilyClass = O.S16(30);
        static_assert(sizeof(TPanose) == 10, "PANOSE is ten bytes, as stored");
        std::memcpy(&Panose, O.P + 32, sizeof(TPanose));
        FsSelection = O.U16(62);
        FirstChar = O.U16(64), LastChar = O.U16(66);
        TypoAscender = O.S16(68), TypoDescender = O.S16(70), TypoLineGap = O.S16(72);
        WinAscent = O.U16(74), WinDescent = O.U16(76);
        if (OS2Version >= 2 && O.Has(0, 96)) {
            XHeight = O.S16(86), CapHeight = O.S16(88);
            DefaultChar = O.U16(90), BreakChar = O.U16(92);
        }
    }
    if (!HasOS2 || WinAscent + WinDescent == 0) {
        WinAscent = static_cast<std::uint16_t>(std::max<int>(Ascender, 0));
        WinDescent = static_cast<std::uint16_t>(std::max<int>(-Descender, 0));
    }
    if (!HasOS2) {
        TypoAscender = Ascender, TypoDescender = Descender, TypoLineGap = LineGap;
        WeightClass = (MacStyle & 1) ? 700 : 400;
        FsSelection = static_cast<std::uint16_t>(((MacStyle & 2) ? 1 : 0) | ((MacStyle & 1) ? 32 : 0));
    }
    TByteView Post = Table(BigTag("post"));
    if (Post.Has(0, 16)) {
        ItalicAngle = Post.S32(4);
        UnderlinePosition = Post.S16(8);
        UnderlineThickness = Post.S16(10);
        FixedPitch = Post.U32(12) != 0;
    }
    ChooseCmap();
}

void TFontHandle::TFace::ChooseCmap()
{
    TByteView C = Table(BigTag("cmap"));
    std::uint16_t Count = C.U16(2);
    if (!C.Has(4, 8 * std::size_t{Count})) return;
    // Preference: full Unicode (format 12), BMP Unicode, the Unicode platform, symbol.
    int Best = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        std::uint16_t Platform = C.U16(4 + 8 * I), Encoding = C.U16(6 + 8 * I);
        std::uint32_t Off = C.U32(8 + 8 * I);
        std::uint16_t Format = C.U16(Off);
        if (!C.Has(Off, 4) || (Format != 4 && Format != 12)) continue;
        int Rank = 0;
        if (Platform == 3 && Encoding == 10) Rank = 5;
        else if (Platform == 3 && Encoding == 1) Rank = 4;
        else if (Platform == 0) Rank = Format == 12 ? 3 : 2;
        else if (Platform == 3 && Encoding == 0) Rank = 1;
        if (Rank > Best) {
            Best = Rank;
            std::size_t Len = Format == 12 ? C.U32(Off + 4) : C.U16(Off + 2);
            Cmap = C.Sub(Off, Len);
            CmapFormat = Format;
            SymbolCmap = Rank == 1;
        }
    }
}

std::uint16_t TFontHandle::TFace::Lookup(std::uint32_t Code) const
{
    std::uint32_t Glyph = 0;
    if (CmapFormat == 4) {
        if (Code > 0xFFFF) return 0;
        std::size_t SegCount = Cmap.U16(6) / 2;
        std::size_t Ends = 14, Starts = 16 + 2 * SegCount, Deltas = Starts + 2 * SegCount,
                    Ranges = Deltas + 2 * SegCount;
        for (std::size_t I = 0; I < SegCount && Cmap.Has(Ranges + 2 * I, 2); ++I) {
            if (Code > Cmap.U16(Ends + 2 * I)) continue;
            std::uint16_t Start = Cmap.U16(Starts + 2 * I);
            if (Code < Start) break;
            std::uint16_t Delta = Cmap.U16(Deltas + 2 * I), Range = Cmap.U16(Ranges + 2 * I);
            if (Range == 0) {
                Glyph = (Code + Delta) & 0xFFFF;
            } else {
                std::size_t At = Ranges + 2 * I + Range + 2 * (Code - Start);
                std::uint16_t V = Cmap.Has(At, 2) ? Cmap.U16(At) : 0;
                Glyph = V == 0 ? 0 : (V + Delta) & 0xFFFF;
            }
            break;
        }
    } else if (CmapFormat == 12) {
        std::uint32_t Groups = Cmap.U32(12);
        if (!Cmap.Has(16, std::size_t{Groups} * 12)) Groups = static_cast<std::uint32_t>((Cmap.N - std::min<std::size_t>(Cmap.N, 16)) / 12);
        std::size_t Lo = 0, Hi = Groups;
        while (Lo < Hi) {
            std::size_t Mid = (Lo + Hi) / 2, G = 16 + 12 * Mid;
            if (Code < Cmap.U32(G)) Hi = Mid;
            else if (Code > Cmap.U32(G + 4)) Lo = Mid + 1;
            else {
                Glyph = Cmap.U32(G + 8) + (Code - Cmap.U32(G));
                break;
            }
        }
    }
    return Glyph < NumGlyphs ? static_cast<std::uint16_t>(Glyph) : 0;
}

// A symbol face keeps its characters at 0xF000 + byte; codes below 256 are found there too.
std::uint16_t TFontHandle::TFace::LookupChar(std::uint32_t Code) const
{
    std::uint16_t G = Lookup(Code);
    if (G == 0 && SymbolCmap && Code < 0x100) G = Lookup(0xF000 + Code);
    return G;
}

std::int32_t TFontHandle::TFace::AdvanceOf(std::uint16_t Glyph) const
{
    if (NumberOfHMetrics == 0) return 0;
    std::size_t M = std::min<std::size_t>(Glyph, NumberOfHMetrics - 1u);
    return Table(BigTag("hmtx")).U16(4 * M);
}

bool TFontHandle::TFace::GlyphBox(std::uint16_t Glyph, std::int16_t& X0, std::int16_t& X1) const
{
    if (Glyph >= NumGlyphs) return false;
    TByteView Loca = Table(BigTag("loca")), Glyf = Table(BigTag("glyf"));
    std::size_t Off, End;
    if (LongLoca) {
        Off = Loca.U32(4 * std::size_t{Glyph}), End = Loca.U32(4 * std::size_t{Glyph} + 4);
        if (!Loca.Has(4 * std::size_t{Glyph}, 8)) return false;
    } else {
        Off = 2 * std::size_t{Loca.U16(2 * std::size_t{Glyph})};
        End = 2 * std::size_t{Loca.U16(2 * std::size_t{Glyph} + 2)};
        if (!Loca.Has(2 * std::size_t{Glyph}, 4)) return false;
    }
    if (End < Off + 10 || !Glyf.Has(Off, End - Off)) return false;
    X0 = Glyf.S16(Off + 2);
    X1 = Glyf.S16(Off + 6);
    return X1 >= X0;
}

void TFontHandle::TFace::BuildStandalone()
{
    std::vector<std::uint8_t> Out;
    std::size_t N = Tables.size();
    std::uint32_t Power = 1, Log = 0;
    while (Power * 2 <= N) Power *= 2, ++Log;
    PutU32(Out, 0x00010000);
    PutU16(Out, static_cast<std::uint32_t>(N));
    PutU16(Out, 16 * Power);
    PutU16(Out, Log);
    PutU16(Out, static_cast<std::uint32_t>(16 * N - 16 * Power));
    std::size_t Offset = 12 + 16 * N;
    for (const auto& [Tag, Place] : Tables) {
        TByteView T{File.data() + Place.first, Place.second};
        std::uint32_t Sum = TableChecksum(T.P, T.N);
        PutU32(Out, Tag);
        PutU32(Out, Sum);
        PutU32(Out, static_cast<std::uint32_t>(Offset));
        PutU32(Out, static_cast<std::uint32_t>(Place.second));
        Offset += (Place.second + 3) & ~std::size_t{3};
    }
    for (const auto& [Tag, Place] : Tables) {
        Out.insert(Out.end(), File.begin() + static_cast<std::ptrdiff_t>(Place.first),
                   File.begin() + static_cast<std::ptrdiff_t>(Place.first + Place.second));
        Out.resize((Out.size() + 3) & ~std::size_t{3}, 0);
    }
    Standalone = std::move(Out);
}

// ---- fontconfig --------------------------------------------------------------------------

namespace {

struct TFcFace {
    std::string File;
    int Index = 0;
    std::vector<std::string> Families;
    int Weight = FC_WEIGHT_REGULAR;
    int Slant = FC_SLANT_ROMAN;
    int Width = FC_WIDTH_NORMAL;
    bool TrueType = false;
};

// One configuration for the process, loaded on first use (it honours FONTCONFIG_FILE then);
// every use holds the mutex.
std::mutex GFcMutex;

FcConfig* FcConfigLocked()
{
    struct TOwner {
        FcConfig* Config = FcInitLoadConfigAndFonts();
        ~TOwner()
        {
            if (Config) FcConfigDestroy(Config);
        }
    };
    static TOwner Owner;
    return Owner.Config;
}

// The faces of the family (ASCII case ignored, spelled exactly otherwise), or every face.
std::vector<TFcFace> ListFaces(const std::string* Family)
{
    std::vector<TFcFace> Result;
    std::lock_guard<std::mutex> Lock(GFcMutex);
    FcConfig* Config = FcConfigLocked();
    if (!Config) return Result;
    FcPattern* Pattern = FcPatternCreate();
    if (Family)
        FcPatternAddString(Pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Family->c_str()));
    FcObjectSet* Objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT,
                                            FC_WIDTH, FC_FONTFORMAT, FC_OUTLINE, nullptr);
    FcFontSet* Set = FcFontList(Config, Pattern, Objects);
    const std::string Want = Family ? AsciiLower(*Family) : std::string();
    for (int I = 0; Set && I < Set->nfont; ++I) {
        FcPattern* P = Set->fonts[I];
        TFcFace Face;
        FcChar8* S = nullptr;
        for (int K = 0; FcPatternGetString(P, FC_FAMILY, K, &S) == FcResultMatch; ++K)
            Face.Families.emplace_back(reinterpret_cast<const char*>(S));
        if (FcPatternGetString(P, FC_FILE, 0, &S) != FcResultMatch) continue;
        Face.File = reinterpret_cast<const char*>(S);
        FcPatternGetInteger(P, FC_INDEX, 0, &Face.Index);
        FcPatternGetInteger(P, FC_WEIGHT, 0, &Face.Weight);
        FcPatternGetInteger(P, FC_SLANT, 0, &Face.Slant);
        FcPatternGetInteger(P, FC_WIDTH, 0, &Face.Width);
        // TrueType means glyph outlines: fontconfig calls a colour bitmap face (CBDT, sbix)
        // TrueType too, but finds no outlines in it.
        FcBool Outline = FcFalse;
        if (FcPatternGetString(P, FC_FONTFORMAT, 0, &S) == FcResultMatch)
            Face.TrueType = std::strcmp(reinterpret_cast<const char*>(S), "TrueType") == 0 &&
                            FcPatternGetBool(P, FC_OUTLINE, 0, &Outline) == FcResultMatch && Outline;
        if (Face.Index >> 16) continue;  // named instances of variable fonts
        if (Family && std::none_of(Face.Families.begin(), Face.Families.end(),
                                   [&](const std::string& F) { return AsciiLower(F) == Want; }))
            continue;
        Result.push_back(std::move(Face));
    }
    if (Set) FcFontSetDestroy(Set);
    FcObjectSetDestroy(Objects);
    FcPatternDestroy(Pattern);
    return Result;
}

std::vector<TFcFace> TrueTypeFaces(const std::string& Family)
{
    std::vector<TFcFace> Faces = ListFaces(&Family);
    std::erase_if(Faces, [](const TFcFace& F) { return !F.TrueType; });
    return Faces;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    if (!In) throw EFontError("Cannot open font file " + Name);
    std::vector<std::uint8_t> Data((std::istreambuf_iterator<char>(In)),
                                   std::istreambuf_iterator<char>());
    return Data;
}

}  // namespace

std::u16string FontAlias(const std::u16string& FaceName)
{
    static const struct {
        const char* Name;
        const char16_t* Alias;
    } Aliases[] = {
        {"arial", u"Liberation Sans"},
        {"times new roman", u"Liberation Serif"},
        {"courier new", u"Liberation Mono"},
        {"arial unicode ms", u"DejaVu Sans"},
    };
    const std::string Key = AsciiLower(Utf16ToUtf8(FaceName));
    for (const auto& A : Aliases)
        if (Key == A.Name) return A.Alias;
    return {};
}

std::optional<TResolvedFace> ResolveTrueTypeFace(const std::u16string& FaceName, TFontStyles Style)
{
    std::u16string Family = FaceName;
    std::vector<TFcFace> Faces = TrueTypeFaces(Utf16ToUtf8(Family));
    const std::string Name = Utf16ToUtf8(Family);
    if (Faces.empty() && ListFaces(&Name).empty()) {
        Family = FontAlias(FaceName);
        if (!Family.empty()) Faces = TrueTypeFaces(Utf16ToUtf8(Family));
    }
    if (Faces.empty()) return std::nullopt;
    const bool WantBold = Style.Contains(fsBold), WantItalic = Style.Contains(fsItalic);
    const int TargetWeight = WantBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    auto Score = [&](const TFcFace& F) {
        long S = ((F.Slant != FC_SLANT_ROMAN) != WantItalic) ? 1000000 : 0;
        S += 1000L * std::abs(F.Width - FC_WIDTH_NORMAL);
        S += std::abs(F.Weight - TargetWeight);
        return S;
    };
    const TFcFace& Best = *std::min_element(Faces.begin(), Faces.end(),
        [&](const TFcFace& A, const TFcFace& B) { return Score(A) < Score(B); });
    TResolvedFace R;
    R.FileName = Best.File;
    R.Index = Best.Index;
    R.FamilyName = Family;
    const std::string Want = AsciiLower(Utf16ToUtf8(Family));
    for (const std::string& F : Best.Families)
        if (AsciiLower(F) == Want) R.FamilyName = Utf8ToUtf16(F);
    R.Bold = Best.Weight >= FC_WEIGHT_DEMIBOLD;
    R.Italic = Best.Slant != FC_SLANT_ROMAN;
    return R;
}

std::vector<TFontFamilyInfo> EnumFontFamilies(const std::u16string& FaceName)
{
    std::vector<TFontFamilyInfo> Result;
    if (!FaceName.empty()) {
        const std::string Name = Utf16ToUtf8(FaceName);
        std::vector<TFcFace> Faces = ListFaces(&Name);
        if (Faces.empty()) {
            std::u16string Alias = FontAlias(FaceName);
            if (Alias.empty()) return Result;
            const std::string AliasName = Utf16ToUtf8(Alias);
            Faces = ListFaces(&AliasName);
            if (Faces.empty()) return Result;
        }
        bool TrueType = std::any_of(Faces.begin(), Faces.end(),
                                    [](const TFcFace& F) { return F.TrueType; });
        Result.push_back({FaceName, TrueType ? TRUETYPE_FONTTYPE : 0u});
        return Result;
    }
    std::map<std::string, std::pair<std::string, bool>> Families;  // lower -> spelling, TrueType
    for (const TFcFace& F : ListFaces(nullptr))
        for (const std::string& Name : F.Families) {
            auto& Entry = Families[AsciiLower(Name)];
            if (Entry.first.empty()) Entry.first = Name;
            Entry.second = Entry.second || F.TrueType;
        }
    for (const auto& [Key, Entry] : Families)
        Result.push_back({Utf8ToUtf16(Entry.first), Entry.second ? TRUETYPE_FONTTYPE : 0u});
    return Result;
}

// ---- the font handle ---------------------------------------------------------------------

namespace {

std::shared_ptr<TFontHandle::TFace> MakeFace(std::vector<std::uint8_t> Data, int Index)
{
    auto Face = std::make_shared<TFontHandle::TFace>();
    Face->File = std::move(Data);
    Face->ReadDirectory(Index);
    Face->ReadMetrics();
    if (Face->Collection) Face->BuildStandalone();
    return Face;
}

TFontStyles StyleOf(const TLogFont& LogFont)
{
    TFontStyles S;
    if (LogFont.lfWeight >= 600) S.Include(fsBold);
    if (LogFont.lfItalic) S.Include(fsItalic);
    return S;
}

}  // namespace

TFontHandle::TFontHandle(const TLogFont& LogFont)
    : TFontHandle(LogFont.lfFaceName, StyleOf(LogFont), LogFont.lfHeight, LogFont.lfCharSet)
{
}

TFontHandle::TFontHandle(const std::u16string& FaceName, TFontStyles Style, std::int32_t Height,
                         std::uint8_t CharSet)
{
    std::optional<TResolvedFace> Face = ResolveTrueTypeFace(FaceName, Style);
    bool Substituted = false;
    if (!Face) {
        Face = ResolveTrueTypeFace(u"Arial Unicode MS", Style);
        Substituted = true;
    }
    if (!Face) throw EFontError("No TrueType font installed for " + Utf16ToUtf8(FaceName));
    std::shared_ptr<TFace> F = MakeFace(ReadWholeFile(Face->FileName), Face->Index);
    F->FileName = Face->FileName;
    F->Family = Face->FamilyName;
    Init(std::move(F), Height, CharSet, Substituted);
}

TFontHandle::TFontHandle() = default;

std::unique_ptr<TFontHandle> TFontHandle::FromMemory(std::vector<std::uint8_t> FileData,
                                                     std::int32_t Height, std::uint8_t CharSet,
                                                     int FaceIndex)
{
    std::unique_ptr<TFontHandle> H(new TFontHandle());
    H->Init(MakeFace(std::move(FileData), FaceIndex), Height, CharSet, false);
    return H;
}

TFontHandle::~TFontHandle() = default;

void TFontHandle::Init(std::shared_ptr<const TFace> Face, std::int32_t Height,
                       std::uint8_t CharSet, bool Substituted)
{
    FFace = std::move(Face);
    FCharSet = CharSet;
    FSubstituted = Substituted;
    const std::int64_t Cell = std::int64_t{FFace->WinAscent} + FFace->WinDescent;
    if (Height < 0) FEm = Height == INT32_MIN ? INT32_MAX : -Height;
    else if (Height > 0)
        FEm = Cell > 0 ? static_cast<std::int32_t>((std::int64_t{Height} * Upem() + Cell / 2) / Cell)
                       : Height;
    else FEm = 16;
}

std::uint32_t TFontHandle::Upem() const { return FFace->UnitsPerEm ? FFace->UnitsPerEm : 1000; }

// Font units to the em size asked for, rounded half away from zero as MulDiv does.
std::int32_t TFontHandle::Scale(std::int64_t FontUnits) const
{
    const std::int64_t Num = FontUnits * FEm, Den = Upem();
    const std::int64_t Q = (Num >= 0 ? Num + Den / 2 : Num - Den / 2) / Den;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(Q, INT32_MIN, INT32_MAX));
}

const std::u16string& TFontHandle::FamilyName() const { return FFace->Family; }
const std::string& TFontHandle::FileName() const { return FFace->FileName; }
bool TFontHandle::Substituted() const { return FSubstituted; }
bool TFontHandle::IsTrueType() const
{
    return FFace->HasTable(BigTag("glyf")) && FFace->HasTable(BigTag("loca"));
}
std::int32_t TFontHandle::EmHeight() const { return FEm; }
std::uint8_t TFontHandle::CharSet() const { return FCharSet; }
std::uint16_t TFontHandle::GlyphCount() const { return FFace->NumGlyphs; }
std::uint32_t TFontHandle::UnitsPerEm() const { return FFace->UnitsPerEm; }

std::uint32_t TFontHandle::GetFontData(std::uint32_t Table, std::uint32_t Offset, void* Buffer,
                                       std::uint32_t Length) const
{
    const std::uint8_t* P;
    std::size_t N;
    if (Table == 0 && FFace->Collection) {
        P = FFace->Standalone.data(), N = FFace->Standalone.size();
    } else if (Table == 0 || Table == TTCF_TABLE) {
        if (Table == TTCF_TABLE && !FFace->Collection) return GDI_ERROR;
        P = FFace->File.data(), N = FFace->File.size();
    } else {
        auto It = FFace->Tables.find(TagToBig(Table));
        if (It == FFace->Tables.end()) return GDI_ERROR;
        P = FFace->File.data() + It->second.first, N = It->second.second;
    }
    if (N > GDI_ERROR - 1 || Offset > N) return GDI_ERROR;
    const std::size_t Rest = N - Offset;
    if (!Buffer || Length == 0) return static_cast<std::uint32_t>(Rest);
    const std::size_t Count = std::min<std::size_t>(Rest, Length);
    if (Count) std::memcpy(Buffer, P + Offset, Count);
    return static_cast<std::uint32_t>(Count);
}

std::vector<std::uint8_t> TFontHandle::TableData(std::uint32_t Table) const
{
    const std::uint32_t Size = GetFontData(Table, 0, nullptr, 0);
    if (Size == GDI_ERROR) return {};
    std::vector<std::uint8_t> Data(Size);
    if (Size) GetFontData(Table, 0, Data.data(), Size);
    return Data;
}

TTextMetric TFontHandle::GetTextMetrics() const
{
    const TFace& F = *FFace;
    TTextMetric M;
    M.tmAscent = Scale(F.WinAscent);
    M.tmDescent = Scale(F.WinDescent);
    M.tmHeight = M.tmAscent + M.tmDescent;
    M.tmInternalLeading = M.tmHeight - FEm;
    const std::int64_t Gap = std::int64_t{F.LineGap} -
        ((std::int64_t{F.WinAscent} + F.WinDescent) - (std::int64_t{F.Ascender} - F.Descender));
    M.tmExternalLeading = std::max(0, Scale(Gap));
    M.tmAveCharWidth = Scale(F.AvgCharWidth);
    M.tmMaxCharWidth = Scale(F.AdvanceWidthMax);
    M.tmWeight = F.WeightClass ? std::int32_t{F.WeightClass} : std::int32_t{FW_NORMAL};
    M.tmFirstChar = F.FirstChar;
    M.tmLastChar = F.LastChar;
    M.tmDefaultChar = F.DefaultChar;
    M.tmBreakChar = F.BreakChar;
    M.tmItalic = (F.FsSelection & 1) ? 1 : 0;
    const bool Fixed = F.FixedPitch || F.Panose.bProportion == 9;
    std::uint8_t Family = FF_ROMAN;
    if (Fixed) Family = FF_MODERN;
    else if (F.Panose.bFamilyType == 3) Family = FF_SCRIPT;
    else if (F.Panose.bFamilyType == 4) Family = FF_DECORATIVE;
    else if (F.Panose.bFamilyType == 2 && F.Panose.bSerifStyle >= 11 && F.Panose.bSerifStyle <= 13)
        Family = FF_SWISS;
    else if ((F.FamilyClass >> 8) == 8) Family = FF_SWISS;
    M.tmPitchAndFamily = static_cast<std::uint8_t>(Family | (Fixed ? 0 : TMPF_FIXED_PITCH) |
                                                   (IsTrueType() ? TMPF_VECTOR | TMPF_TRUETYPE : 0));
    M.tmCharSet = FCharSet == DEFAULT_CHARSET ? static_cast<std::uint8_t>(F.SymbolCmap ? SYMBOL_CHARSET : ANSI_CHARSET) : FCharSet;
    return M;
}

TOutlineTextMetric TFontHandle::GetOutlineTextMetrics() const
{
    const TFace& F = *FFace;
    TOutlineTextMetric O;
    O.otmTextMetrics = GetTextMetrics();
    O.otmPanoseNumber = F.Panose;
    O.otmfsSelection = F.FsSelection;
    O.otmfsType = F.FsType;
    O.otmsCharSlopeRise = F.CaretRise;
    O.otmsCharSlopeRun = F.CaretRun;
    O.otmItalicAngle = static_cast<std::int32_t>(std::lround(F.ItalicAngle / 65536.0 * 10.0));
    O.otmEMSquare = F.UnitsPerEm;
    O.otmAscent = Scale(F.TypoAscender);
    O.otmDescent = Scale(F.TypoDescender);
    O.otmLineGap = static_cast<std::uint32_t>(std::max(0, Scale(F.TypoLineGap)));
    O.otmsCapEmHeight = static_cast<std::uint32_t>(std::max(0, Scale(F.CapHeight)));
    O.otmsXHeight = static_cast<std::uint32_t>(std::max(0, Scale(F.XHeight)));
    O.otmrcFontBox = {Scale(F.XMin), Scale(F.YMax), Scale(F.XMax), Scale(F.YMin)};
    O.otmMacAscent = Scale(F.Ascender);
    O.otmMacDescent = Scale(F.Descender);
    O.otmMacLineGap = static_cast<std::uint32_t>(std::max(0, Scale(F.LineGap)));
    O.otmusMinimumPPEM = F.LowestRecPPEM;
    O.otmptSubscriptSize = {Scale(F.SubX), Scale(F.SubY)};
    O.otmptSubscriptOffset = {Scale(F.SubXOff), Scale(F.SubYOff)};
    O.otmptSuperscriptSize = {Scale(F.SupX), Scale(F.SupY)};
    O.otmptSuperscriptOffset = {Scale(F.SupXOff), Scale(F.SupYOff)};
    O.otmsStrikeoutSize = static_cast<std::uint32_t>(std::max(0, Scale(F.StrikeSize)));
    O.otmsStrikeoutPosition = Scale(F.StrikePos);
    O.otmsUnderscoreSize = Scale(F.UnderlineThickness);
    O.otmsUnderscorePosition = Scale(F.UnderlinePosition);
    return O;
}

TABC TFontHandle::GetGlyphABCWidth(std::uint16_t Glyph) const
{
    if (Glyph >= FFace->NumGlyphs) Glyph = 0;
    TABC R;
    const std::int32_t Advance = Scale(FFace->AdvanceOf(Glyph));
    std::int16_t X0 = 0, X1 = 0;
    if (FFace->GlyphBox(Glyph, X0, X1)) {
        R.abcA = Scale(X0);
        R.abcB = static_cast<std::uint32_t>(Scale(std::int32_t{X1} - X0));
    }
    R.abcC = Advance - R.abcA - static_cast<std::int32_t>(R.abcB);
    return R;
}

std::uint32_t TFontHandle::GlyphAdvance(std::uint16_t Glyph) const
{
    return static_cast<std::uint32_t>(FFace->AdvanceOf(Glyph < FFace->NumGlyphs ? Glyph : 0));
}

std::uint16_t TFontHandle::GlyphIndex(std::uint32_t CodePoint) const
{
    return FFace->LookupChar(CodePoint);
}

std::vector<TABC> TFontHandle::GetCharABCWidths(std::uint32_t First, std::uint32_t Last) const
{
    std::vector<TABC> R;
    if (First > Last || Last > 0x10FFFF) return R;
    R.reserve(Last - First + 1);
    for (std::uint32_t C = First; C <= Last; ++C) R.push_back(GetGlyphABCWidth(GlyphIndex(C)));
    return R;
}

std::vector<TABC> TFontHandle::GetCharABCWidthsA(std::uint8_t First, std::uint8_t Last) const
{
    std::vector<TABC> R;
    const unsigned CodePage = CodePageOfCharset(FCharSet);
    for (unsigned B = First; B <= Last; ++B) {
        std::u16string W;
        // A symbol face is measured at its byte codes; any other through the code page.
        if (FCharSet == SYMBOL_CHARSET || FFace->SymbolCmap) W = std::u16string(1, char16_t(B));
        else W = MultiByteToWide(CodePage, std::string(1, static_cast<char>(B)));
        R.push_back(GetGlyphABCWidth(W.size() == 1 ? GlyphIndex(W[0]) : 0));
    }
    return R;
}

std::vector<std::int32_t> TFontHandle::GetCharWidths(std::uint32_t First, std::uint32_t Last) const
{
    std::vector<std::int32_t> R;
    for (const TABC& W : GetCharABCWidths(First, Last)) R.push_back(W.Advance());
    return R;
}

std::vector<std::uint16_t> TFontHandle::GetGlyphIndices(const std::u16string& Text,
                                                        bool MarkNonExisting) const
{
    std::vector<std::uint16_t> R;
    R.reserve(Text.size());
    for (char16_t C : Text) {
        std::uint16_t G = GlyphIndex(C);
        R.push_back(G == 0 && MarkNonExisting ? 0xFFFF : G);
    }
    return R;
}

}  // namespace vlx
