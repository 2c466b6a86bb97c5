#include "VLXDoc.h"

#include "VLXZLib.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vlx {

namespace {

std::uint64_t RowKey(TVLXObjectNumber N)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(N.ObjectNumber)) << 32) |
           static_cast<std::uint32_t>(N.GenerationNumber);
}

std::string LowerText(std::string S)
{
    for (char& C : S)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C + 32);
    return S;
}

// Without the bytes of 32 and below at either end.
std::string Trim(const std::string& S)
{
    std::size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= 32)
        ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32)
        --E;
    return S.substr(B, E - B);
}


// Page attributes a page takes from its nearest ancestor in the page tree when it has none.
constexpr const char* kInherited[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

}  // namespace

// --- loading ---------------------------------------------------------------------------------

int TVellix::LoadFromFile(const std::u16string& FileName)
{
    TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
    return LoadFromStream(F);
}

std::string TVellix::LoadDocHeader()
{
    FIn->Pos = 0;
    return LoadDocString();
}

std::int64_t TVellix::FindLastXref()
{
    // The last line holding %%EOF, then the line before it with the offset of the newest section.
    FIn->Pos = FIn->Data.size();
    for (;;) {
        if (FIn->Pos == 0)
            Damaged();
        if (LowerText(LoadBackDocString()).find("%%eof") != std::string::npos)
            break;
    }
    if (FIn->Pos == 0)
        Damaged();
    const std::string Line = LoadBackDocString();
    const auto B = std::find_if(Line.begin(), Line.end(), [](char C) { return C >= '0' && C <= '9'; });
    const auto E = std::find_if(B, Line.end(), [](char C) { return C < '0' || C > '9'; });
    std::int64_t Offset = 0;
    if (B == E || std::from_chars(&*B, &*B + (E - B), Offset).ec != std::errc())
        Damaged();
    return Offset;
}

void TVellix::LoadXrefArray()
{
    // The position is just after the keyword xref. Rows are read as tokens, so rows of 19 bytes
    // and subsection headers with extra blanks read as well as the standard form.
    const std::int64_t Size = static_cast<std::int64_t>(FIn->Data.size());
    for (;;) {
        SkipBlanks();
        if (SkipKeyword("trailer"))
            return;
        ReadUnsigned();  // first object number: numbers come from the objects themselves
        const std::int64_t Count = ReadUnsigned();
        // A row takes at least six bytes ("0 0 n "), so the input bounds the count.
        if (Count > (Size - static_cast<std::int64_t>(FIn->Pos)) / 6 + 1 ||
            static_cast<std::int64_t>(FXref.size()) + Count > LoadLimits.MaxXrefRows)
            Damaged();
        for (std::int64_t K = 0; K < Count; ++K) {
            const std::int64_t Offset = ReadUnsigned();
            ReadUnsigned();  // generation
            SkipBlanks();
            const unsigned char Type = NextByte();
            if (Type == 'f')
                continue;
            if (Type != 'n' || Offset <= 0 || Offset >= Size || Offset > std::numeric_limits<std::int32_t>::max())
                Damaged();
            XRefItem Row;
            Row.Offset = static_cast<std::int32_t>(Offset);
            FXref.push_back(Row);
        }
    }
}

int TVellix::LoadFromStream(TStream& DocStream)
{
    if (FDocStarted)
        throw Exception("Please load the document before using BeginDoc.");
    if (FIsLoaded)
        throw Exception("A document has already been loaded into this component.");

    ParseInput In;
    DocStream.SetPosition(0);
    {
        char Buf[65536];
        for (std::size_t N; (N = DocStream.Read(Buf, sizeof Buf)) > 0;)
            In.Data.append(Buf, N);
    }
    FIn = &In;
    FInStream = &DocStream;
    struct Release {
        TVellix& D;
        ~Release()
        {
            D.FIn = nullptr;
            D.FInStream = nullptr;
            D.FXrefIndex.clear();
        }
    } Releaser {*this};

    // The header's minor version; a header without one is not a PDF file at all.
    const std::string Header = LoadDocHeader();
    const std::size_t Point = Header.find('.');
    const std::int64_t Minor = StrToInt(Trim(Point == std::string::npos ? std::string() : Header.substr(Point + 1)));
    const TPDFVersType Version = static_cast<TPDFVersType>(std::clamp<std::int64_t>(Minor, pdf10, pdf17));

    // What a failed load must give back.
    const std::size_t OldCount = IndirectObjects.size();
    const int OldMax = FMaxObjNum, OldRoot = FRootIndex, OldInfo = FInfoIndex, OldPages = FPagesIndex;
    const TVLXObjectNumber OldRootLink = FRootLink, OldInfoLink = FInfoLink, OldPagesLink = FPageslink;
    const auto OldPageArr = PageArr;
    const int OldPageArrPosition = PageArrPosition, OldPagesCount = FPagesCount;
    float OldMB[4];
    std::copy(std::begin(FParentMB), std::end(FParentMB), OldMB);
    const bool OldParented = FIsParented;
    try {
        FXref.clear();
        std::int64_t Offset = FindLastXref();
        std::unordered_set<std::int64_t> Sections;
        bool HaveRoot = false, HaveInfo = false;
        std::int64_t NewestSize = 0;
        for (;;) {
            if (!Sections.insert(Offset).second || static_cast<int>(Sections.size()) > LoadLimits.MaxXrefSections)
                Damaged();  // a /Prev chain that loops
            if (Offset < 0 || Offset >= static_cast<std::int64_t>(In.Data.size()))
                Damaged();
            In.Pos = static_cast<std::size_t>(Offset);
            SkipBlanks();
            // Anything else here (a cross-reference stream) is not read.
            if (!SkipKeyword("xref"))
                Damaged();
            LoadXrefArray();
            if (GetObjectType() != otDictionary)
                Damaged();
            const auto TrailerObj = LoadDictionaryObject(1);
            // A hybrid file keeps some objects only in object streams, which are not read.
            if (TrailerObj->GetValue("XRefStm"))
                Damaged();
            if (Sections.size() == 1)
                if (auto* Size = dynamic_cast<TVLXNumericObject*>(TrailerObj->GetValue("Size")); Size && Size->Exact())
                    NewestSize = *Size->Exact();
            if (TrailerObj->GetValue("Encrypt")) {
                FXref.clear();
                FXrefLen = 0;
                FIsEncrypted = true;
                FIsLoaded = true;
                FVersion = Version;
                return 0;
            }
            // The newest trailer that names them wins: an update must not be undone.
            if (auto* Root = dynamic_cast<TVLXLink*>(TrailerObj->GetValue("Root")); Root && !HaveRoot) {
                FRootLink = Root->Value;
                HaveRoot = true;
            }
            if (auto* Info = dynamic_cast<TVLXLink*>(TrailerObj->GetValue("Info")); Info && !HaveInfo) {
                FInfoLink = Info->Value;
                HaveInfo = true;
            }
            TVLXObject* Prev = TrailerObj->GetValue("Prev");
            if (!Prev)
                break;
            auto* P = dynamic_cast<TVLXNumericObject*>(Prev);
            if (!P || !P->Exact())
                Damaged();
            Offset = *P->Exact();
        }
        if (!HaveRoot)
            Damaged();
        if (!HaveInfo)
            FInfoLink = {};
        FXrefLen = static_cast<int>(FXref.size());
        FIsEncrypted = false;
        // New objects are numbered above every number the file uses, free ones included.
        if (NewestSize > MaxLoadedObjectNumber)
            Damaged();
        FMaxObjNum = std::max<std::int32_t>(FMaxObjNum, static_cast<std::int32_t>(NewestSize) - 1);
        const int Pages = LoadObjects();
        FVersion = Version;
        FIsLoaded = true;
        return Pages;
    } catch (const std::exception&) {
        DropIndirectFrom(OldCount, OldMax);
        FRootIndex = OldRoot;
        FInfoIndex = OldInfo;
        FPagesIndex = OldPages;
        FRootLink = OldRootLink;
        FInfoLink = OldInfoLink;
        FPageslink = OldPagesLink;
        PageArr = OldPageArr;
        PageArrPosition = OldPageArrPosition;
        FPagesCount = OldPagesCount;
        std::copy(std::begin(OldMB), std::end(OldMB), FParentMB);
        FIsParented = OldParented;
        FXref.clear();
        FXrefLen = 0;
        FIsEncrypted = false;
        throw Exception("The file is damaged.");
    }
}

int TVellix::LoadObjects()
{
    // Numbering: the first row of a number and generation (newest section first) is the live
    // copy; later ones are older copies.
    FXrefIndex.clear();
    for (std::size_t I = 0; I < FXref.size(); ++I) {
        XRefItem& Row = FXref[I];
        FIn->Pos = static_cast<std::size_t>(Row.Offset);
        const TVLXObjectNumber N = GetObjectNumber();
        FMaxObjNum = std::max(FMaxObjNum, N.ObjectNumber);
        Row.Loaded = false;
        Row.ObjNumber = FXrefIndex.emplace(RowKey(N), I).second ? N : TVLXObjectNumber {};
    }

    // Loading. Rows that share an offset name the same bytes, which are read once.
    std::unordered_set<std::int32_t> Offsets;
    // Objects of a sound file do not overlap, so together they span the input at most once;
    // objects nested inside each other's strings could otherwise cost the square of the size.
    const std::int64_t Budget = 2 * static_cast<std::int64_t>(FIn->Data.size()) + 4096;
    std::int64_t Consumed = 0;
    for (XRefItem& Row : FXref) {
        if (Row.Loaded || !Offsets.insert(Row.Offset).second)
            continue;
        Row.Loaded = true;
        FIn->Pos = static_cast<std::size_t>(Row.Offset);
        TVLXObjectNumber Number;
        std::unique_ptr<TVLXObject> Object = LoadTopObject(Number);
        Consumed += static_cast<std::int64_t>(FIn->Pos) - Row.Offset;
        if (Consumed > Budget)
            Damaged();
        if (!Object)
            continue;  // the linearization parameters
        if (auto* S = dynamic_cast<TVLXStreamObject*>(Object.get()))
            if (auto* T = dynamic_cast<TVLXNameObject*>(S->Dictionary->GetValue("Type")); T && T->Value == "ObjStm")
                Damaged();  // objects held in it are not read
        Object->ID = Number;
        if (Row.ObjNumber.ObjectNumber < 1) {
            // An older copy: kept, not written, and never found by its number.
            Object->IsIndirect = true;
            Object->IsDeleted = true;
            IndirectObjects.push_back(std::move(Object));
            continue;
        }
        TVLXObject* O = Object.get();
        AppendIndirect(std::move(Object), false);
        const int Index = static_cast<int>(IndirectObjects.size()) - 1;
        if (Number == FRootLink) {
            FRootIndex = Index;
            if (auto* Catalog = dynamic_cast<TVLXDictionaryObject*>(O))
                if (auto* Pages = dynamic_cast<TVLXLink*>(Catalog->GetValue("Pages")))
                    FPageslink = Pages->Value;
        }
        if (Number == FInfoLink)
            FInfoIndex = Index;
    }

    // A reference to an object not in the file (or held in an object stream) must not come to
    // name a new object.
    FMaxObjNum = std::max(FMaxObjNum, FIn->MaxLinkNumber);

    // The catalog and the page tree root.
    auto* Catalog = FRootIndex >= 0 ? dynamic_cast<TVLXDictionaryObject*>(IndirectObjects[static_cast<std::size_t>(FRootIndex)].get())
                                    : nullptr;
    if (!Catalog || !dynamic_cast<TVLXLink*>(Catalog->GetValue("Pages")))
        Damaged();
    auto* Root = dynamic_cast<TVLXDictionaryObject*>(GetObjectByNumber(FPageslink));
    if (!Root)
        Damaged();
    if (auto* MB = dynamic_cast<TVLXArrayObject*>(Resolve(Root->GetValue("MediaBox"))); MB && MB->Count() >= 4) {
        for (int K = 0; K < 4; ++K)
            if (auto* N = dynamic_cast<TVLXNumericObject*>(Resolve(MB->GetIndexedItem(K))))
                FParentMB[K] = N->Value;
        FIsParented = true;
    }
    // A page tree root of the document's own; /Kids is filled from PageArr at EndDoc.
    auto* NewRoot = CreateIndirectDictionary();
    NewRoot->AddNameValue("Type", "Pages");
    auto* NewCount = NewRoot->AddNumericValue("Count", 0);
    NewRoot->AddValue("Kids", std::make_unique<TVLXArrayObject>(NewRoot));
    FPagesIndex = static_cast<int>(IndirectObjects.size()) - 1;

    PageArr.clear();
    PageArrPosition = 0;
    ListExtDictionary(Root);
    // The tree decides how many pages there are; a /Count above it means pages are missing.
    if (auto* Count = dynamic_cast<TVLXNumericObject*>(Resolve(Root->GetValue("Count"))))
        if (auto E = Count->Exact(); E && *E > static_cast<std::int64_t>(PageArr.size()))
            Damaged();
    FPagesCount = static_cast<int>(PageArr.size());
    PageArrPosition = FPagesCount;
    NewCount->SetInteger(FPagesCount);
    for (auto& P : PageArr)
        P.PageObj->ReplaceValue("Parent", NewRoot);
    Catalog->ReplaceValue("Pages", NewRoot);
    return FPagesCount;
}

void TVellix::ListExtDictionary(TVLXDictionaryObject* Root)
{
    // Depth first, without recursion; a node met again (a cycle, a shared kid) is passed over.
    struct Node {
        TVLXDictionaryObject* Dict;
        std::array<TVLXObject*, std::size(kInherited)> Inherited;
    };
    std::vector<Node> Stack {{Root, {}}};
    const TVLXObject* Catalog = IndirectAt(FRootIndex);
    std::unordered_set<TVLXObject*> Visited;
    // A direct dictionary or array of a node becomes one indirect copy that its pages refer to:
    // a copy per page would cost the size of the attribute times the number of pages.
    std::unordered_map<TVLXObject*, TVLXObject*> Shared;
    while (!Stack.empty()) {
        Node N = Stack.back();
        Stack.pop_back();
        if (!Visited.insert(N.Dict).second)
            continue;
        auto* Type = dynamic_cast<TVLXNameObject*>(Resolve(N.Dict->GetValue("Type")));
        if (!Type)
            throw Exception("Cannot load the pages.");
        for (std::size_t K = 0; K < std::size(kInherited); ++K)
            if (TVLXObject* V = N.Dict->GetValue(kInherited[K]))
                N.Inherited[K] = V;
        const std::string Kind = LowerText(Type->Value);
        // The catalog as a node or a page would be dropped or rewritten, leaving no /Root.
        if (N.Dict == Catalog && (Kind == "page" || Kind.find("pages") != std::string::npos))
            throw Exception("Cannot load the pages.");
        if (Kind.find("pages") == std::string::npos) {
            // A kid that is neither a node nor a page (a catalog, a font) is no page.
            if (Kind != "page")
                continue;
            for (std::size_t K = 0; K < std::size(kInherited); ++K) {
                TVLXObject* V = N.Inherited[K];
                if (!V || N.Dict->GetValue(kInherited[K]))
                    continue;
                if (V->ObjectType != otArray && V->ObjectType != otDictionary) {
                    N.Dict->AddValue(kInherited[K], CopyDirect(V, N.Dict));
                    continue;
                }
                TVLXObject*& Copy = Shared[V];
                if (!Copy)
                    Copy = MakeIndirect(CopyDirect(V, nullptr));
                N.Dict->AddValue(kInherited[K], Copy);
            }
            PageArr.push_back({N.Dict, N.Dict->ID});
            continue;
        }
        N.Dict->IsDeleted = true;
        auto* Kids = dynamic_cast<TVLXArrayObject*>(Resolve(N.Dict->GetValue("Kids")));
        if (!Kids)
            throw Exception("Cannot load the pages.");
        for (int K = Kids->Count() - 1; K >= 0; --K) {
            auto* Link = dynamic_cast<TVLXLink*>(Kids->GetIndexedItem(K));
            if (!Link)
                continue;
            auto* Kid = dynamic_cast<TVLXDictionaryObject*>(GetObjectByLink(Link));
            if (!Kid)
                throw Exception("Cannot load the pages.");
            Stack.push_back({Kid, N.Inherited});
        }
    }
    // A document is opened at its first page, so a tree without pages cannot be loaded.
    if (PageArr.empty())
        throw Exception("Cannot load the pages.");
    PageArrPosition = static_cast<int>(PageArr.size());
}

// --- the check for text ----------------------------------------------------------------------

bool TVellix::GetIsHaveSimpleText()
{
    const auto LineShowsText = [](const std::string& Line) {
        if (Line.find("Tj") == std::string::npos)
            return false;
        const std::string T = Trim(Line);
        if (!T.empty() && T[0] == '<')
            return true;
        const std::size_t P = T.find_first_not_of(' ', 1);
        return P == std::string::npos || T[P] != ')';
    };
    const auto Decoded = [this](TVLXStreamObject* S, std::string& Out) {
        TVLXObject* Filter = Resolve(S->Dictionary->GetValue("Filter"));
        std::vector<TVLXObject*> Names;
        if (Filter && Filter->ObjectType == otArray)
            for (auto& Item : static_cast<TVLXArrayObject*>(Filter)->Items)
                Names.push_back(Resolve(Item.get()));
        else if (Filter)
            Names.push_back(Filter);
        auto Current = std::make_unique<TMemoryStream>();
        Current->Write(S->Stream->Memory(), S->Stream->Data().size());
        for (TVLXObject* Name : Names) {
            if (!Name || Name->ObjectType != otName)
                return false;
            auto Next = std::make_unique<TMemoryStream>();
            Current->SetPosition(0);
            if (!LoadUnFlateLZW(static_cast<TVLXNameObject*>(Name)->Value, *Current, *Next))
                return false;
            Current = std::move(Next);
        }
        Out = Current->DataString();
        return true;
    };
    const int Count = std::min<int>(FPagesCount, static_cast<int>(PageArr.size()));
    // Pages often share a content stream; it is decoded once.
    std::unordered_set<TVLXObject*> Checked;
    for (int I = 0; I < Count; ++I) {
        TVLXDictionaryObject* Page = PageArr[static_cast<std::size_t>(I)].PageObj;
        TVLXObject* Contents = Resolve(Page ? Page->GetValue("Contents") : nullptr);
        std::vector<TVLXObject*> Streams;
        if (Contents && Contents->ObjectType == otArray)
            for (auto& Item : static_cast<TVLXArrayObject*>(Contents)->Items)
                Streams.push_back(Resolve(Item.get()));
        else
            Streams.push_back(Contents);
        for (TVLXObject* C : Streams) {
            std::string Data;
            if (!C || C->ObjectType != otStream || !Checked.insert(C).second ||
                !Decoded(static_cast<TVLXStreamObject*>(C), Data))
                continue;
            std::size_t B = 0;
            while (B < Data.size()) {
                std::size_t E = Data.find_first_of("\r\n", B);
                if (E == std::string::npos)
                    E = Data.size();
                if (LineShowsText(Data.substr(B, E - B)))
                    return true;
                B = E + 1;
            }
        }
    }
    return false;
}

// --- decode filters ----------------------------------------------------------------------------

bool TVellix::LoadUnFlateLZW(const std::string& FilterName, TMemoryStream& Input, TMemoryStream& Output)
{
    Input.SetPosition(0);
    return DecodeFilter(Input, Output, FilterName);
}

}  // namespace vlx
