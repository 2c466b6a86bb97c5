#include "VLXDoc.h"

#include <algorithm>
#include <cmath>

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
        FontObjectObj = Res->ReplaceValue("Font", std::make_unique<TVLXDictionaryObject>(nullptr));
    }
}

long double TVLXPage::Scale()
{
    if (FSize == psUserDefined)
        return 1.0L;
    if (FParent->DocScale == 0)
        FParent->DocScale = 1.0L;
    return DPI / FParent->DocScale;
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
    FSize = Value;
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
    FHeight = std::trunc(mHeight / 72.0f * static_cast<float>(FResolution));
    FWidth = std::trunc(mWidth / 72.0f * static_cast<float>(FResolution));
    FUpdateSize = false;
}

void TVLXPage::SetPageWidth(float Value)
{
    SetMediaBoxValue(2, NumberAt(FMediaBoxArray, 0) + Value);
    if (!FUpdateSize) {
        FSize = psUserDefined;
        mWidth = Value;
        CalculateWidthFormat();
    }
    SizeRecording();
}

void TVLXPage::SetPageHeight(float Value)
{
    SetMediaBoxValue(3, NumberAt(FMediaBoxArray, 1) + Value);
    if (!FUpdateSize) {
        FSize = psUserDefined;
        mHeight = Value;
        CalculateHeightFormat();
    }
    SizeRecording();
}

// The recording is measured in pixels of the reference device, the media box in points. The
// canvas stays: it keeps what was drawn, and its metafile takes the new size when it closes.
void TVLXPage::SizeRecording()
{
    if (!PageMeta)
        return;
    const TReferenceDevice Device = FParent ? FParent->FCHandle : ScreenDevice();
    // Sizes a host gives are taken as they are; only a value no int holds is bounded.
    auto Points = [](float V) { return static_cast<int>(std::nearbyint(std::isfinite(V) ? std::clamp(V, -1e8f, 1e8f) : 0.0f)); };
    const int W = Points(FMaxXVal - FMinXVal);
    const int H = Points(FMaxYVal - FMinYVal);
    PageMeta->SetWidth(MulDiv(W, Device.LogPixelsX, 72));
    PageMeta->SetHeight(MulDiv(H, Device.LogPixelsY, 72));
}

// Width and Height read the size in the page's resolution units.
void TVLXPage::CalculateWidthFormat()
{
    DPI = 72.0f / static_cast<float>(FResolution);
    FWidth = std::trunc(mWidth / 72.0f * static_cast<float>(FResolution));
}

void TVLXPage::CalculateHeightFormat()
{
    DPI = 72.0f / static_cast<float>(FResolution);
    FHeight = std::trunc(mHeight / 72.0f * static_cast<float>(FResolution));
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
    const int Depth = ISStated;
    GStateSave();
    const TReferenceDevice& Device = FParent ? FParent->FCHandle : PageMeta->Device();
    const int H = Device.DeviceCaps(HORZRES), V = Device.DeviceCaps(VERTRES);
    try {
        TVLXWmf Player(*this);
        TMetafile Copy;
        const int W = PageMeta->Width(), Ht = PageMeta->Height();
        if (H >= W && V >= Ht) {
            Copy.SetWidth(W);
            Copy.SetHeight(Ht);
        } else {
            const double R = std::min(double(H) / W, double(V) / Ht);
            Copy.SetWidth(static_cast<int>(std::nearbyint(W * R)));
            Copy.SetHeight(static_cast<int>(std::nearbyint(Ht * R)));
        }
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
    const std::vector<std::uint8_t>& Data = Source.Data();
    if (Data.empty() || ReadEmfHeader(Data.data(), Data.size()).Records <= 2)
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
    const int W0 = Device.DeviceCaps(HORZRES), H0 = Device.DeviceCaps(VERTRES);
    const int W = MetaFile.Width(), H = MetaFile.Height();
    TMetafile Copy;
    double S = 1;
    if (H > H0 || W > W0) {
        S = std::min(double(H0) / H, double(W0) / W);
        Copy.SetWidth(static_cast<int>(std::nearbyint(W * S)));
        Copy.SetHeight(static_cast<int>(std::nearbyint(H * S)));
    } else {
        Copy.SetWidth(W);
        Copy.SetHeight(H);
    }
    {
        TMetafileCanvas CopyCanvas(Copy, Device);
        if (S != 1)
            CopyCanvas.StretchDraw({0, 0, Copy.Width() - 1, Copy.Height() - 1}, MetaFile);
        else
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
    GStateSave();
    const int Saved = FResolution;
    SetResolution(72);
    try {
        ShowMetafile(MetaFile, 0, 0, 1, 1);
    } catch (...) {
        SetResolution(Saved);
        GStateRestore();
        throw;
    }
    SetResolution(Saved);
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

}  // namespace

void TVLXPage::ClosePage()
{
    TVellix& Doc = *FParent;
    CloseCanvas();
    if (CurrentFontObj->IsUsed)
        StoreCurrentFont();
    if (!PageContent)
        return;
    PageContent->Add("\r\n");

    // The earlier content, decoded. Content we cannot decode is left as it is, and the new
    // lines go into a stream of their own after it, so nothing is lost.
    TMemoryStream Earlier;
    bool Decoded = true;
    if (PageObjStream) {
        std::vector<std::string> Names;
        Decoded = FilterNames(Doc, PageObjStream->Dictionary->GetValue("Filter"), Names) &&
                  !HasDecodeParms(Doc, PageObjStream->Dictionary.get());
        if (Decoded) {
            auto Current = std::make_unique<TMemoryStream>();
            Current->Write(PageObjStream->Stream->Memory(), PageObjStream->Stream->Data().size());
            for (const auto& Name : Names) {
                auto Out = std::make_unique<TMemoryStream>();
                Current->SetPosition(0);
                if (!Doc.LoadUnFlateLZW(Name, *Current, *Out)) {
                    Decoded = false;
                    break;
                }
                Current = std::move(Out);
            }
            if (Decoded)
                Earlier.Write(Current->Memory(), Current->Data().size());
        }
    }
    TVLXStreamObject* Target = PageObjStream;
    if (!Target || !Decoded) {
        auto* Fresh = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
        Fresh->Dictionary->AddNumericValue("Length", 0);
        TVLXObject* Old = PageObj->GetValue("Contents");
        auto* Resolved = Doc.Resolve(Old);
        if (Resolved && Resolved->ObjectType == otArray) {
            // Whatever the array holds stays; the new content comes after it.
            static_cast<TVLXArrayObject*>(Resolved)->AddObject(Fresh);
        } else if (Target && Old) {
            auto Arr = std::make_unique<TVLXArrayObject>(PageObj);
            Arr->AddObject(std::make_unique<TVLXLink>(Target->ID));
            Arr->AddObject(Fresh);
            PageObj->AddValue("Contents", std::move(Arr));
        } else {
            PageObj->AddValue("Contents", Fresh);
        }
        Target = Fresh;
        PageObjStream = Fresh;
        Earlier.Clear();
    }

    for (const auto& Line : PageContent->Items()) {
        Earlier.WriteString(Line);
        Earlier.WriteString("\r\n");
    }
    auto Data = std::make_unique<TMemoryStream>();
    if (Doc.Compression() == cmFlateDecode) {
        const auto Packed = ZCompress(Earlier.Memory(), Earlier.Data().size(), zcMax);
        Data->Write(Packed.data(), Packed.size());
    } else {
        Data->Write(Earlier.Memory(), Earlier.Data().size());
    }
    TVLXStreamData Finished(std::move(Data));
    Doc.FinishStream(Finished);
    // Only now that the new data is complete and stored is anything of the stream replaced.
    auto* Dict = Target->Dictionary.get();
    if (Doc.Compression() == cmFlateDecode) {
        auto Filter = std::make_unique<TVLXArrayObject>(Dict);
        Filter->AddNameValue("FlateDecode");
        Dict->ReplaceValue("Filter", std::move(Filter));
    } else {
        Dict->DeleteValue("Filter");
    }
    const int Size = static_cast<int>(Finished.Size());
    Target->Stream = std::move(Finished);
    if (!Dict->GetValue("Length"))
        Dict->AddNumericValue("Length", 0);
    Target->SetLength(Size);
    PageContent.reset();
}

}  // namespace vlx
