#include "VLXDoc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string_view>

#include "VLXWmf.h"
#include "VLXZLib.h"

namespace vlx {

namespace {

struct PaperSize {
    float Width, Height;
};

// Portrait sizes in points, by TVLXPageSize.
constexpr PaperSize kPaperSizes[] = {
    {0, 0},     {612, 792}, {595, 842}, {842, 1190}, {612, 1008}, {516, 728}, {459, 649},
    {576, 792}, {728, 1031}, {419, 595}, {612, 936}, {522, 756},  {728, 1031}, {499, 708},
    {323, 459}, {312, 623}, {279, 540}, {279, 639}, {297, 684},  {324, 747},
};

float NumberAt(TVLXArrayObject* A, int I)
{
    if (!A || I >= A->Count())
        return 0;
    auto* N = dynamic_cast<TVLXNumericObject*>(A->GetIndexedItem(I));
    return N ? N->Value : 0;
}

// A metafile of its header and end record alone plays nothing.
bool PlaysAnything(const TMetafile& Source)
{
    const std::vector<std::uint8_t>& Data = Source.Data();
    return !Data.empty() && ReadEmfHeader(Data.data(), Data.size()).Records > 2;
}

}  // namespace

TVLXPage::TVLXPage()
    : PageMeta(std::make_unique<TMetafile>())
{
    PageMeta->SetInch(FResolution);
    FCanvas = std::make_unique<TMetafileCanvas>(*PageMeta, ScreenDevice());
    FCanvas->Font().SetName("Arial");
    FCanvas->Font().SetPixelsPerInch(72);
}

TVLXPage::~TVLXPage() = default;

void TVLXPage::SaveToPageStream(const std::string& Line) { PageContent->Add(Line); }

void TVLXPage::ConvertPageObject()
{
    TVellix& Doc = *FParent;
    // 1. The content stream that receives new content: the last of an array.
    TVLXObject* Contents = Doc.Resolve(PageObj->GetValue("Contents"));
    if (Contents && Contents->ObjectType == otArray) {
        auto* A = static_cast<TVLXArrayObject*>(Contents);
        Contents = A->Count() ? Doc.Resolve(A->GetIndexedItem(A->Count() - 1)) : nullptr;
    }
    PageObjStream = dynamic_cast<TVLXStreamObject*>(Contents);
    // 2. Content lines.
    PageContent = std::make_unique<TStringList>();
    PageContent->Add("\r\n");
    // 3. Media box, inherited from the document when the page has none.
    FMediaBoxArray = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(PageObj->GetValue("MediaBox")));
    bool BoxOk = FMediaBoxArray && FMediaBoxArray->Count() == 4;
    for (int I = 0; BoxOk && I < 4; ++I)
        BoxOk = FMediaBoxArray->GetIndexedItem(I)->ObjectType == otNumeric;
    if (BoxOk) {
        FMinXVal = NumberAt(FMediaBoxArray, 0);
        FMinYVal = NumberAt(FMediaBoxArray, 1);
        FMaxXVal = NumberAt(FMediaBoxArray, 2);
        FMaxYVal = NumberAt(FMediaBoxArray, 3);
    } else {
        FMinXVal = Doc.FParentMB[0];
        FMinYVal = Doc.FParentMB[1];
        FMaxXVal = Doc.FParentMB[2];
        FMaxYVal = Doc.FParentMB[3];
        FMediaBoxArray = PageObj->ReplaceValue("MediaBox", std::make_unique<TVLXArrayObject>(PageObj));
        for (float V : {FMinXVal, FMinYVal, FMaxXVal, FMaxYVal})
            FMediaBoxArray->AddNumericValue(V);
    }
    // 4. Size in points; the page takes points until a named size is set.
    FWidth = FMaxXVal - FMinXVal;
    FHeight = FMaxYVal - FMinYVal;
    mWidth = FWidth;
    mHeight = FHeight;
    SizeRecording();
    // 5. Resources.
    auto* Res = dynamic_cast<TVLXDictionaryObject*>(Doc.Resolve(PageObj->GetValue("Resources")));
    if (!Res)
        throw Exception("Invalid page resources.");
    // 6. XObjects.
    XObjectObj = Doc.Resolve(Res->GetValue("XObject"));
    if (XObjectObj && XObjectObj->ObjectType != otDictionary)
        XObjectObj = nullptr;  // of the wrong type: as if absent
    XObjectNames.clear();
    if (auto* X = dynamic_cast<TVLXDictionaryObject*>(XObjectObj))
        for (auto& Item : X->Items)
            XObjectNames.push_back(Item.Key);
    // 7. Fonts.
    FontObjectObj = Doc.Resolve(Res->GetValue("Font"));
    Doc.FontNames.clear();
    if (auto* F = dynamic_cast<TVLXDictionaryObject*>(FontObjectObj)) {
        for (auto& Item : F->Items)
            Doc.FontNames.push_back(Item.Key);
    } else {
        OwnResourceDict("Font");
    }
}

TVLXObject* TVLXPage::OwnValue(TVLXDictionaryObject* Owner, const std::string& Key)
{
    TVLXObject* V = FParent->Resolve(Owner->GetValue(Key));
    if (!V || !V->IsIndirect || (V->ObjectType != otArray && V->ObjectType != otDictionary))
        return V;
    return Owner->AddValue(Key, CopyDirect(V, Owner));
}

TVLXDictionaryObject* TVLXPage::OwnResources()
{
    auto* Res = dynamic_cast<TVLXDictionaryObject*>(OwnValue(PageObj, "Resources"));
    if (!Res)
        throw Exception("Invalid page resources.");
    // The copy holds copies of what was direct in the shared dictionary.
    auto Follow = [&](TVLXObject*& Kept, const char* Kind) {
        if (Kept && !Kept->IsIndirect)
            Kept = FParent->Resolve(Res->GetValue(Kind));
    };
    Follow(FontObjectObj, "Font");
    Follow(XObjectObj, "XObject");
    return Res;
}

TVLXDictionaryObject* TVLXPage::OwnResourceDict(const std::string& Kind)
{
    TVLXDictionaryObject* Res = OwnResources();
    auto* D = dynamic_cast<TVLXDictionaryObject*>(OwnValue(Res, Kind));
    if (!D)
        D = Res->ReplaceValue(Kind, std::make_unique<TVLXDictionaryObject>(nullptr));
    (Kind == "Font" ? FontObjectObj : XObjectObj) = D;
    return D;
}

long double TVLXPage::Scale()
{
    if (FSize == psUserDefined)
        return 1.0L;
    if (!FParent)
        return DPI;
    if (FParent->DocScale == 0)
        FParent->DocScale = 1.0L;
    return DPI / FParent->DocScale;
}

float TVLXPage::WholeUnits(float Points)
{
    // The inverse of Scale(), from the resolutions themselves: whole sizes stay whole.
    long double Units = Points;
    if (FSize != psUserDefined) {
        const long double D = FParent && FParent->DocScale != 0 ? FParent->DocScale : 1.0L;
        Units = Points * static_cast<long double>(FResolution) / 72 * D;
    }
    return std::trunc(static_cast<float>(Units));
}

float TVLXPage::XProjection(float X) { return static_cast<float>(X * Scale() + FMinXVal); }

float TVLXPage::YProjection(float Y) { return static_cast<float>(FMaxYVal - Y * Scale()); }

int TVLXPage::CompareResName(int Kind, const std::string& Name)
{
    const std::string L = LowerCase(Name);
    auto Find = [&](const std::vector<std::string>& List) {
        for (std::size_t I = 0; I < List.size(); ++I)
            if (LowerCase(List[I]) == L)
                return static_cast<int>(I);
        return -1;
    };
    if (Kind != 0)
        return Find(FParent->FontNames);
    const int I = Find(FParent->ImageNames);
    return I >= 0 ? I : Find(XObjectNames);
}

// --- size, resolution, orientation -----------------------------------------------------------

void TVLXPage::SetMediaBoxValue(int Index, float Value)
{
    if (FMediaBoxArray && FMediaBoxArray->IsIndirect)
        FMediaBoxArray = dynamic_cast<TVLXArrayObject*>(OwnValue(PageObj, "MediaBox"));
    if (FMediaBoxArray && Index < FMediaBoxArray->Count())
        if (auto* N = dynamic_cast<TVLXNumericObject*>(FMediaBoxArray->GetIndexedItem(Index))) {
            N->Value = Value;
            N->ExactValue.reset();
        }
    if (Index == 2)
        FMaxXVal = Value;
    else if (Index == 3)
        FMaxYVal = Value;
}

void TVLXPage::SetPageSize(TVLXPageSize Value)
{
    FSize = CheckEnum(Value, psEnv11, "Size");
    CalculateFormat();
}

void TVLXPage::SetResolution(int Value)
{
    if (Value <= 0)
        throw Exception("Resolution must be greater than 0.");
    FResolution = Value;
    CalculateFormat();
}

void TVLXPage::CalculateFormat()
{
    FUpdateSize = true;
    if (FSize == psUserDefined) {
        // A user-defined size is the media box as it stands: it already has its shape.
        mWidth = FMaxXVal - FMinXVal;
        mHeight = FMaxYVal - FMinYVal;
    } else {
        mWidth = kPaperSizes[FSize].Width;
        mHeight = kPaperSizes[FSize].Height;
        if (FOrientation == vpoLandscape)
            std::swap(mWidth, mHeight);
    }
    DPI = 72.0f / static_cast<float>(FResolution);
    SetPageWidth(mWidth);
    SetPageHeight(mHeight);
    FHeight = WholeUnits(mHeight);
    FWidth = WholeUnits(mWidth);
    FUpdateSize = false;
}

void TVLXPage::SetPageWidth(float Value)
{
    SetMediaBoxValue(2, NumberAt(FMediaBoxArray, 0) + Value);
    if (!FUpdateSize) {
        // A named size becomes user-defined: the other side reads in the new units too.
        if (FSize != psUserDefined) {
            FSize = psUserDefined;
            FHeight = WholeUnits(FMaxYVal - FMinYVal);
        }
        mWidth = Value;
        CalculateWidthFormat();
    }
    SizeRecording();
}

void TVLXPage::SetPageHeight(float Value)
{
    SetMediaBoxValue(3, NumberAt(FMediaBoxArray, 1) + Value);
    if (!FUpdateSize) {
        if (FSize != psUserDefined) {
            FSize = psUserDefined;
            FWidth = WholeUnits(FMaxXVal - FMinXVal);
        }
        mHeight = Value;
        CalculateHeightFormat();
    }
    SizeRecording();
}

// The recording is measured in pixels of the reference device, which are the page's units at
// its default 72 pixels per inch; the media box is in points. The canvas stays: it keeps what
// was drawn, and its metafile takes the new size when it closes.
void TVLXPage::SizeRecording()
{
    if (!PageMeta)
        return;
    const TReferenceDevice Device = FParent ? FParent->FCHandle : ScreenDevice();
    const long double S = Scale();
    // Sizes a host gives are taken as they are; only a value no int holds is bounded.
    auto Units = [S](float Points) {
        const long double V = Points / S;
        return static_cast<int>(std::nearbyint(std::isfinite(V) ? std::clamp(V, -1e8L, 1e8L) : 0.0L));
    };
    PageMeta->SetWidth(MulDiv(Units(FMaxXVal - FMinXVal), Device.LogPixelsX, 72));
    PageMeta->SetHeight(MulDiv(Units(FMaxYVal - FMinYVal), Device.LogPixelsY, 72));
}

// Width and Height read the size in the page's units.
void TVLXPage::CalculateWidthFormat()
{
    DPI = 72.0f / static_cast<float>(FResolution);
    FWidth = WholeUnits(mWidth);
}

void TVLXPage::CalculateHeightFormat()
{
    DPI = 72.0f / static_cast<float>(FResolution);
    FHeight = WholeUnits(mHeight);
}

void TVLXPage::TurnPage()
{
    // The media box holds the shape; turning exchanges its sides.
    const float W = FMaxXVal - FMinXVal;
    const float H = FMaxYVal - FMinYVal;
    SetPageWidth(H);
    SetPageHeight(W);
}

void TVLXPage::SetOrientation(TVLXPageOrientation Value)
{
    CheckEnum(Value, vpoLandscape, "Orientation");
    const float W = FMaxXVal - FMinXVal;
    const float H = FMaxYVal - FMinYVal;
    if ((Value == vpoPortrait && W > H) || (Value == vpoLandscape && W < H))
        TurnPage();
    FOrientation = Value;
}

TCanvas* TVellix::Canvas() const { return FCurrentPage ? FCurrentPage->Canvas() : nullptr; }

// --- closing ---------------------------------------------------------------------------------

void TVLXPage::CloseCanvas()
{
    // Ends the recording and plays it onto the page, above everything drawn through the page's
    // own operators.
    if (FCanvas) {
        FCanvas->Close();
        FCanvas.reset();
    }
    if (!PageMeta)
        return;
    PageMeta->SetEnhanced(true);
    // The recording is drawn from the page's initial state, whatever the page's lines left.
    if (PlaysAnything(*PageMeta))
        IsolatePageLines();
    const int Depth = ISStated;
    GStateSave();
    const TReferenceDevice& Device = FParent ? FParent->FCHandle : PageMeta->Device();
    try {
        TVLXWmf Player(*this);
        // Played at its own size, however large the page: canvas units are the page's units.
        TMetafile Copy;
        Copy.SetWidth(PageMeta->Width());
        Copy.SetHeight(PageMeta->Height());
        {
            TMetafileCanvas CopyCanvas(Copy, Device);
            CopyCanvas.StretchDraw({0, 0, Copy.Width(), Copy.Height()}, *PageMeta);
        }
        DefaultStateForPlayback(*PageMeta);
        Player.Analyse(Copy);
    } catch (...) {
        // A recording that cannot be played is dropped rather than played again.
        CloseStatesAbove(Depth);
        PageMeta.reset();
        throw;
    }
    GStateRestore();
    PageMeta.reset();
}

void TVLXPage::CloseStatesAbove(int Depth)
{
    while (ISStated > Depth && GStateRestore()) {
    }
}

void TVLXPage::DefaultStateForPlayback(const TMetafile& Source)
{
    // The player writes colours, widths and dashes only where they change from the page's
    // defaults (black, one point, solid), so what the host left is put back to those first.
    // A metafile of its header and end record alone plays nothing and needs none of it.
    if (!PlaysAnything(Source))
        return;
    if (FFillColor != 0)
        SetRGBFillColor(0);
    if (FStrokeColor != 0)
        SetRGBStrokeColor(0);
    if (FLineWidth != 1) {
        FLineWidth = 1;
        SaveToPageStream("1 w");
    }
    if (FDashed)
        NoDash();
}

void TVLXPage::ShowMetafile(const TMetafile& MetaFile, long double X, long double Y, long double HorScale,
                            long double VertScale)
{
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(HorScale) || !std::isfinite(VertScale) ||
        HorScale <= 0 || VertScale <= 0)
        throw Exception("Invalid metafile position or scale.");
    const TReferenceDevice& Device = FParent ? FParent->FCHandle : ScreenDevice();
    // At its own size, its units the page's, however large it is.
    TMetafile Copy;
    Copy.SetWidth(MetaFile.Width());
    Copy.SetHeight(MetaFile.Height());
    {
        TMetafileCanvas CopyCanvas(Copy, Device);
        CopyCanvas.Draw(0, 0, MetaFile);
    }
    Copy.SetEnhanced(true);
    // Placed at the page origin at its own size unless the host moves or scales it.
    const bool Placed = X != 0 || Y != 0 || HorScale != 1 || VertScale != 1;
    const int Depth = ISStated;
    try {
        if (Placed) {
            GStateSave();
            const float Hs = static_cast<float>(HorScale), Vs = static_cast<float>(VertScale);
            Concat(Hs, 0, 0, Vs, XProjection(static_cast<float>(X)) - Hs * XProjection(0),
                   YProjection(static_cast<float>(Y)) - Vs * YProjection(0));
        }
        TVLXWmf Player(*this);
        DefaultStateForPlayback(MetaFile);
        Player.Analyse(Copy);
    } catch (...) {
        CloseStatesAbove(Depth);
        throw;
    }
    if (Placed)
        GStateRestore();
}

void TVLXPage::ShowMetafileEx(const TMetafile& MetaFile)
{
    // In the page's own units like every other call, so the page's resolution stays as it is.
    GStateSave();
    try {
        ShowMetafile(MetaFile, 0, 0, 1, 1);
    } catch (...) {
        GStateRestore();
        throw;
    }
    GStateRestore();
}

namespace {

// The filter names of a content stream's /Filter, or false when the entry is of no known form.
bool FilterNames(TVellix& Doc, TVLXObject* Filter, std::vector<std::string>& Names)
{
    Filter = Doc.Resolve(Filter);
    if (!Filter)
        return true;
    if (Filter->ObjectType == otName) {
        Names.push_back(static_cast<TVLXNameObject*>(Filter)->Value);
        return true;
    }
    if (Filter->ObjectType != otArray)
        return false;
    for (auto& Item : static_cast<TVLXArrayObject*>(Filter)->Items) {
        auto* N = dynamic_cast<TVLXNameObject*>(Doc.Resolve(Item.get()));
        if (!N)
            return false;
        Names.push_back(N->Value);
    }
    return true;
}

bool HasDecodeParms(TVellix& Doc, TVLXDictionaryObject* D)
{
    TVLXObject* P = Doc.Resolve(D->GetValue("DecodeParms"));
    if (!P || P->ObjectType == otNull)
        return false;
    if (P->ObjectType == otArray) {
        for (auto& Item : static_cast<TVLXArrayObject*>(P)->Items) {
            TVLXObject* E = Doc.Resolve(Item.get());
            if (E && E->ObjectType == otDictionary && static_cast<TVLXDictionaryObject*>(E)->Count())
                return true;
        }
        return false;
    }
    return P->ObjectType != otDictionary || static_cast<TVLXDictionaryObject*>(P)->Count() > 0;
}

// Replaces a content stream's data with Text, compressed as the document asks. The stream is
// changed only once the new data is complete.
// A stream of a few bytes that only closes off or shows earlier content (Small) is stored
// unfiltered: deflate would only make it larger.
void StoreContentData(TVellix& Doc, TVLXStreamObject& S, const std::string& Text, bool Small = false)
{
    auto Data = std::make_unique<TMemoryStream>();
    const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Text.data());
    const bool Packed = Doc.Compression() == cmFlateDecode && !Small;
    if (Packed) {
        const auto Packed = ZCompress(Bytes, Text.size(), zcMax);
        Data->Write(Packed.data(), Packed.size());
    } else {
        Data->Write(Bytes, Text.size());
    }
    TVLXStreamData Finished(std::move(Data));
    Doc.FinishStream(Finished);
    // Only now that the new data is complete and stored is anything of the stream replaced.
    auto* Dict = S.Dictionary.get();
    if (Packed) {
        auto Filter = std::make_unique<TVLXArrayObject>(Dict);
        Filter->AddNameValue("FlateDecode");
        Dict->ReplaceValue("Filter", std::move(Filter));
    } else {
        Dict->DeleteValue("Filter");
    }
    const int Size = static_cast<int>(Finished.Size());
    S.Stream = std::move(Finished);
    if (!Dict->GetValue("Length"))
        Dict->AddNumericValue("Length", 0);
    S.SetLength(Size);
}

// What a page's content leaves in force for what is drawn after it. Readers join the streams of
// a page into one, so a string, comment or inline image left open in one goes on in the next.
struct TContentState {
    long Depth = 0;       // q minus Q so far
    long Lowest = 0;      // the lowest Depth reached: Q operators that pop no q of their own
    bool InText = false;  // a BT without its ET
    bool Draws = false;   // an operator other than q and Q
    bool Paints = false;  // an operator that marks the page
    enum { Normal, Literal, Hex, Comment, Image } Mode = Normal;
    long Nest = 0;         // open parentheses of a literal string
    bool Escaped = false;  // a string's backslash whose escaped byte is yet to come
    std::string Closing;   // the open arrays, procedures and dictionaries: ']', '}' or '>'
    long Overflow = 0;     // those open beyond what Closing keeps
    bool Open() const { return Mode != Normal || !Closing.empty(); }
    // What ends an open string, comment or inline image, then the open containers.
    std::string Ending() const
    {
        std::string E;
        if (Mode == Literal) {
            // The '%' is what a pending backslash escapes. Readers that put a blank between
            // streams let the blank take such a backslash and may find the string closed
            // already: to them the ')' are a comment.
            E += '%';
            E.append(static_cast<std::size_t>(Nest), ')');
            E += '\n';
        } else if (Mode == Hex) {
            E += '>';
        } else if (Mode == Comment) {
            E += '\n';  // readers carry a comment on into the next stream, closers and all
        } else if (Mode == Image) {
            E += "\nEI";
        }
        for (auto C = Closing.rbegin(); C != Closing.rend(); ++C)
            E += *C == '>' ? std::string(">>") : std::string(1, *C);
        return E + "\r\n";
    }
};

bool IsPaintingOperator(std::string_view T)
{
    static constexpr std::string_view kPainting[] = {"S", "s",  "f",  "F",  "f*", "B", "B*", "b",
                                                     "b*", "sh", "Do", "Tj", "TJ", "'", "\""};
    return std::find(std::begin(kPainting), std::end(kPainting), T) != std::end(kPainting);
}

// Byte classes of content: 1 blank, 2 delimiter, 0 regular.
constexpr std::array<std::uint8_t, 256> kContentClass = [] {
    std::array<std::uint8_t, 256> T {};
    for (unsigned char C : {0, 9, 10, 12, 13, 32})
        T[C] = 1;
    for (unsigned char C : std::string_view("()<>[]{}/%"))
        T[C] = 2;
    return T;
}();

bool IsContentSpace(char C) { return kContentClass[static_cast<unsigned char>(C)] == 1; }

bool IsContentDelimiter(char C) { return kContentClass[static_cast<unsigned char>(C)] == 2; }

// Follows q, Q, BT and ET through content, skipping strings, names, comments and inline image
// data, where those letters may stand without being operators. St carries on from one stream
// of the page to the next.
void ScanContent(std::string_view S, TContentState& St)
{
    constexpr std::size_t kMostContainers = 64;  // deeper nesting is closed as far as this
    const std::size_t N = S.size();
    auto Regular = [&](std::size_t I) {
        while (I < N && kContentClass[static_cast<unsigned char>(S[I])] == 0)
            ++I;
        return I;
    };
    auto Open = [&](char Close) {
        if (St.Closing.size() < kMostContainers)
            St.Closing += Close;
        else
            ++St.Overflow;
    };
    auto Shut = [&] {
        if (St.Overflow > 0)
            --St.Overflow;
        else if (!St.Closing.empty())
            St.Closing.pop_back();
    };
    std::size_t I = 0;
    while (I < N) {
        switch (St.Mode) {
        case TContentState::Literal:
            for (; I < N && St.Mode == TContentState::Literal; ++I) {
                if (St.Escaped)
                    St.Escaped = false;
                else if (S[I] == '\\')
                    St.Escaped = true;
                else if (S[I] == '(')
                    ++St.Nest;
                else if (S[I] == ')' && --St.Nest == 0)
                    St.Mode = TContentState::Normal;
            }
            continue;
        case TContentState::Hex:
        case TContentState::Comment: {
            const std::size_t E = St.Mode == TContentState::Hex ? S.find('>', I) : S.find_first_of("\r\n", I);
            if (E == std::string_view::npos)
                return;
            St.Mode = TContentState::Normal;
            I = E + 1;
            continue;
        }
        case TContentState::Image:
            // Inline image data runs up to an EI between blanks.
            for (std::size_t P = I;; ++P) {
                P = S.find("EI", P);
                if (P == std::string_view::npos)
                    return;
                if ((P == 0 || IsContentSpace(S[P - 1])) && (P + 2 == N || IsContentSpace(S[P + 2]))) {
                    I = P + 2;
                    St.Mode = TContentState::Normal;
                    St.Paints = true;
                    break;
                }
            }
            continue;
        case TContentState::Normal: break;
        }
        const char C = S[I];
        if (IsContentSpace(C)) {
            ++I;
            continue;
        }
        if (C == '%' || C == '(') {
            St.Mode = C == '%' ? TContentState::Comment : TContentState::Literal;
            St.Nest = 1;
            ++I;
            continue;
        }
        if (C == '<') {
            if (I + 1 < N && S[I + 1] == '<') {
                Open('>');
                I += 2;
            } else {
                St.Mode = TContentState::Hex;
                ++I;
            }
            continue;
        }
        if (C == '/') {
            I = Regular(I + 1);
            continue;
        }
        if (IsContentDelimiter(C)) {
            const bool DictEnd = C == '>' && I + 1 < N && S[I + 1] == '>';
            if (C == '[' || C == '{')
                Open(C == '[' ? ']' : '}');
            else if (C == ']' || C == '}' || DictEnd)
                Shut();
            I += DictEnd ? 2 : 1;
            continue;
        }
        const std::size_t E = Regular(I);
        const std::string_view T = S.substr(I, E - I);
        I = E;
        if (T == "q") {
            ++St.Depth;
            continue;
        }
        if (T == "Q") {
            St.Lowest = std::min(St.Lowest, --St.Depth);
            continue;
        }
        if ((C >= '0' && C <= '9') || C == '-' || C == '+' || C == '.')
            continue;  // an operand
        St.Draws = true;
        St.Paints = St.Paints || IsPaintingOperator(T);
        if (T == "BT") {
            St.InText = true;
        } else if (T == "ET") {
            St.InText = false;
        } else if (T == "ID") {
            St.Mode = TContentState::Image;
            ++I;  // the one blank after ID
        }
    }
}

enum class TDecoded {
    Whole,
    Damaged,  // a filter that raises on the data: readers show part of it, and then may drop
              // every stream after it
    Unknown,  // a filter we do not decode, or parameters we do not apply
};

// A content stream's content as a reader shows it, into Text when it is Whole.
TDecoded DecodeContent(TVellix& Doc, TVLXStreamObject& S, std::string& Text)
{
    Text.clear();
    std::vector<std::string> Names;
    if (!FilterNames(Doc, S.Dictionary->GetValue("Filter"), Names) || HasDecodeParms(Doc, S.Dictionary.get()))
        return TDecoded::Unknown;
    auto Current = std::make_unique<TMemoryStream>();
    Current->Write(S.Stream->Memory(), S.Stream->Data().size());
    for (const auto& Name : Names) {
        auto Out = std::make_unique<TMemoryStream>();
        try {
            if (!Doc.LoadUnFlateLZW(Name, *Current, *Out))
                return TDecoded::Unknown;
        } catch (const Exception&) {
            return TDecoded::Damaged;
        }
        Current = std::move(Out);
    }
    Text = Current->DataString();
    return TDecoded::Whole;
}

}  // namespace

void TVLXPage::IsolatePageLines()
{
    if (!PageContent)
        return;
    EndText();
    CloseStatesAbove(0);
    auto& Lines = PageContent->Items();
    Lines.insert(Lines.begin() + (Lines.empty() ? 0 : 1), "q");
    SaveToPageStream("Q");
    // The state of a new page again, as far as the page's caches know it.
    FWordSpace = FCharSpace = FLeading = 0;
    FHorizontalScaling = 100;
    FFillColor = FStrokeColor = 0;
    FLineWidth = 1;
    FDashed = false;
    FSavedTextStates.clear();
}

void TVLXPage::ClosePage()
{
    // The page's own lines are stored even when the canvas cannot be played; the failure is
    // reported after that.
    std::exception_ptr Failure;
    try {
        CloseCanvas();
    } catch (...) {
        Failure = std::current_exception();
    }
    if (CurrentFontObj->IsUsed)
        StoreCurrentFont();
    // The fonts are entered into the page's /Font when the page object is freed.
    if (!FontArr.empty())
        OwnResourceDict("Font");
    if (PageContent) {
        PageContent->Add("\r\n");
        StoreContent();
        PageContent.reset();
    }
    if (Failure)
        std::rethrow_exception(Failure);
}

void TVLXPage::StoreContent()
{
    TVellix& Doc = *FParent;
    TVLXObject* Contents = Doc.Resolve(PageObj->GetValue("Contents"));
    std::vector<TVLXStreamObject*> Streams;
    if (Contents && Contents->ObjectType == otArray) {
        for (auto& Item : static_cast<TVLXArrayObject*>(Contents)->Items)
            if (auto* S = dynamic_cast<TVLXStreamObject*>(Doc.Resolve(Item.get())); S && S->IsIndirect)
                Streams.push_back(S);
    } else if (auto* S = dynamic_cast<TVLXStreamObject*>(Contents); S && S->IsIndirect) {
        Streams.push_back(S);
    }

    // The earlier content may leave a transform, a clip, colours, an open q or BT: it is put
    // inside a saved state of its own and whatever it left open is closed after it. Streams
    // this document made for the page are rewritten decoded; any other stream (a loaded or
    // copied one, which other pages may share, or one we cannot decode) stays as stored.
    TContentState State;
    std::string First, Last;
    bool FirstOwn = false, LastOwn = false;
    std::vector<std::size_t> Damaged;
    for (std::size_t I = 0; I < Streams.size(); ++I) {
        std::string Text;
        const TDecoded Kind = DecodeContent(Doc, *Streams[I], Text);
        const bool Own = Kind == TDecoded::Whole && Streams[I]->OwnContent;
        if (Kind == TDecoded::Damaged)
            Damaged.push_back(I);  // shown through a form of its own, which keeps its faults in
        else
            ScanContent(Text, State);
        // What we cannot read may leave any state: it is closed off as far as we can.
        if (Kind == TDecoded::Unknown && !Streams[I]->Stream->Data().empty())
            State.Draws = true;
        if (I == 0) {
            FirstOwn = Own;
            if (Streams.size() > 1)
                First = Text;
        }
        if (I + 1 == Streams.size()) {
            LastOwn = Own;
            Last = std::move(Text);
        }
    }
    std::string Open, Lines;
    if (State.Draws || State.InText || State.Depth != 0 || State.Lowest < 0 || State.Open()) {
        // Enough q for the Q that pop more than the content saved, within what readers nest.
        constexpr long kMostOpened = 28;
        const long Opened = std::min(1 - State.Lowest, kMostOpened);
        for (long K = 0; K < Opened; ++K)
            Open += "q\r\n";
        Lines += State.Ending();
        if (State.InText)
            Lines += "ET\r\n";
        for (long K = Opened + State.Depth; K > 0; --K)
            Lines += "Q\r\n";
    }
    for (const auto& Line : PageContent->Items()) {
        Lines += Line;
        Lines += "\r\n";
    }

    // A loaded or copied page on which nothing was painted is left as it was.
    const bool AllOwn =
        std::all_of(Streams.begin(), Streams.end(), [](const TVLXStreamObject* S) { return S->OwnContent; });
    if (!Streams.empty() && (!LastOwn || !AllOwn)) {
        TContentState New;
        ScanContent(Lines, New);
        if (!New.Paints)
            return;
    }

    std::vector<TVLXStreamObject*> Parts = Streams;  // what the page's /Contents lists
    for (std::size_t I : Damaged) {
        Parts[I] = ShowAsForm(*Streams[I]);
        State.Draws = true;
    }
    if (!Damaged.empty() && Open.empty()) {
        Open = "q\r\n";
        Lines = "Q\r\n" + Lines;
    }

    TVLXStreamObject* Head = nullptr;  // a new first stream for Open
    TVLXStreamObject* Tail = nullptr;  // a new last stream for Lines
    auto Fresh = [&Doc](const std::string& Text, bool Small = false) {
        auto* S = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
        S->OwnContent = true;
        StoreContentData(Doc, *S, Text, Small);
        return S;
    };
    if (Streams.size() == 1 && LastOwn) {
        StoreContentData(Doc, *Streams[0], Open + Last + Lines);
    } else if (Streams.empty()) {
        Tail = Fresh(Lines);
    } else {
        if (!Open.empty()) {
            if (FirstOwn)
                StoreContentData(Doc, *Streams[0], Open + First);
            else
                Head = Fresh(Open, true);
        }
        if (LastOwn)
            StoreContentData(Doc, *Streams.back(), Last + Lines);
        else
            Tail = Fresh(Lines);
    }
    if (Streams.empty()) {
        PageObj->AddValue("Contents", Tail);
    } else if (Head || Tail || !Damaged.empty()) {
        // A new array of the page's own: the earlier one may be shared with other pages.
        auto Arr = std::make_unique<TVLXArrayObject>(PageObj);
        if (Head)
            Arr->AddObject(Head);
        for (auto* S : Parts)
            Arr->AddObject(std::make_unique<TVLXLink>(S->ID));
        if (Tail)
            Arr->AddObject(Tail);
        PageObj->AddValue("Contents", std::move(Arr));
    }
    PageObjStream = Tail ? Tail : Parts.back();
}

TVLXStreamObject* TVLXPage::ShowAsForm(TVLXStreamObject& Damaged)
{
    TVellix& Doc = *FParent;
    auto* Form = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    auto* D = Form->Dictionary.get();
    for (const auto& Item : Damaged.Dictionary->Items)
        if (Item.Key != "Type" && Item.Key != "Subtype" && Item.Key != "BBox" && Item.Key != "Matrix" &&
            Item.Key != "Resources")
            D->Items.push_back({Item.Key, CopyDirect(Item.Value.get(), D)});
    D->AddNameValue("Type", "XObject");
    D->AddNameValue("Subtype", "Form");
    auto* Box = D->AddValue("BBox", std::make_unique<TVLXArrayObject>(D));
    for (float V : {FMinXVal, FMinYVal, FMaxXVal, FMaxYVal})
        Box->AddNumericValue(V);
    if (TVLXObject* Res = PageObj->GetValue("Resources"))
        D->AddValue("Resources", CopyDirect(Res, D));
    Form->Stream->Write(Damaged.Stream->Memory(), Damaged.Stream->Data().size());
    // The form's resources are those the page had, so it does not list itself.
    TVLXDictionaryObject* XObjects = OwnResourceDict("XObject");
    std::string Name;
    for (int K = 1; Name.empty() || XObjects->FindValue(Name) >= 0; ++K)
        Name = "Fm" + IntToStr(K);
    XObjects->AddValue(Name, Form);
    XObjectNames.push_back(Name);
    auto* Show = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    Show->OwnContent = true;
    StoreContentData(Doc, *Show, "q /" + Name + " Do Q\r\n", true);
    return Show;
}

}  // namespace vlx
