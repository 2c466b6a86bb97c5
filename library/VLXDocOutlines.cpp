// Outline tree, embedded files and the document's JavaScript actions.
#include "VLXDoc.h"


#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "CodePages.h"

namespace vlx {

namespace {

TVLXDictionaryObject* CatalogOf(const TVellix& Doc) { return Doc.Catalog(); }

TVLXNumericObject* SetInteger(TVLXDictionaryObject* Dict, const std::string& Key, std::int64_t Value)
{
    auto* N = Dict->AddNumericValue(Key, 0);
    N->SetInteger(Value);
    return N;
}

// A page position in whole points, truncated toward zero, within the bound of every written number.
int TruncPoints(float Value) { return static_cast<int>(std::trunc(_ClampNumber(Value))); }

// The part of a path after its last '/', '\' or ':', so that no directory of the host leaks
// into the document.
std::u16string BaseName(const std::u16string& Path)
{
    const auto Cut = Path.find_last_of(u"/\\:");
    return Cut == std::u16string::npos ? Path : Path.substr(Cut + 1);
}

std::vector<std::uint8_t> ReadWholeFile(const std::u16string& FileName)
{
    TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
    std::vector<std::uint8_t> Bytes;
    // Read to the end rather than trusting the reported size, which files of special file
    // systems do not give.
    std::size_t Got = 0;
    for (;;) {
        Bytes.resize(Got + (1u << 16));
        const std::size_t N = F.Read(Bytes.data() + Got, Bytes.size() - Got);
        Got += N;
        if (N == 0)
            break;
    }
    Bytes.resize(Got);
    return Bytes;
}

// The bytes of a name tree key; a hexadecimal string holds its digits, which are decoded.
std::string KeyBytes(const TVLXObject* Key)
{
    auto* S = dynamic_cast<const TVLXStringObject*>(Key);
    if (!S)
        return std::string();
    if (!S->IsHexadecimal)
        return S->Value;
    std::string Out;
    int Half = -1;
    for (char C : S->Value) {
        int D;
        if (C >= '0' && C <= '9')
            D = C - '0';
        else if (C >= 'a' && C <= 'f')
            D = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
            D = C - 'A' + 10;
        else
            continue;
        if (Half < 0) {
            Half = D;
        } else {
            Out += static_cast<char>(Half * 16 + D);
            Half = -1;
        }
    }
    if (Half >= 0)
        Out += static_cast<char>(Half * 16);
    return Out;
}

// UTF-16BE with its byte order mark: a text string every reader decodes as written.
std::string Utf16Text(const std::u16string& Text)
{
    std::string Out = "\xFE\xFF";
    for (char16_t C : Text) {
        Out += static_cast<char>(C >> 8);
        Out += static_cast<char>(C & 0xFF);
    }
    return Out;
}

// A text string for Text: the bytes themselves where PDFDocEncoding reads them as the same
// characters (printable ASCII and Latin-1), else UTF-16BE.
std::string PdfText(const std::u16string& Text)
{
    std::string Out;
    for (char16_t C : Text) {
        if (!((C >= 0x20 && C <= 0x7E) || (C >= 0xA1 && C <= 0xFF && C != 0xAD)))
            return Utf16Text(Text);
        Out += static_cast<char>(C);
    }
    return Out;
}

constexpr int kMaxTreeDepth = 64;

// Every key of a name tree, through its /Kids; a tree deeper than readers go, or one that
// loops, is read no further.
void CollectKeys(TVellix& Doc, TVLXDictionaryObject* Node, std::set<std::string>& Keys, int Depth = 0)
{
    if (!Node || Depth > kMaxTreeDepth)
        return;
    if (auto* List = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(Node->GetValue("Names"))))
        for (int I = 0; I + 1 < List->Count(); I += 2)
            Keys.insert(KeyBytes(List->GetIndexedItem(I)));
    if (auto* Kids = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(Node->GetValue("Kids"))))
        for (int I = 0; I < Kids->Count(); ++I)
            CollectKeys(Doc, dynamic_cast<TVLXDictionaryObject*>(Doc.Resolve(Kids->GetIndexedItem(I))), Keys, Depth + 1);
}

// The leaf of a name tree whose range takes Key: down the /Kids, the last kid whose range
// starts at or before Key (the first when Key comes before all). Path gets the nodes passed
// below the root, whose /Limits must take Key as well.
TVLXDictionaryObject* LeafFor(TVellix& Doc, TVLXDictionaryObject* Node, const std::string& Key,
                              std::vector<TVLXDictionaryObject*>& Path)
{
    for (int Depth = 0; Depth <= kMaxTreeDepth; ++Depth) {
        auto* Kids = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(Node->GetValue("Kids")));
        if (!Kids || Node->GetValue("Names"))
            return Node;
        TVLXDictionaryObject* Next = nullptr;
        for (int I = 0; I < Kids->Count(); ++I) {
            auto* Kid = dynamic_cast<TVLXDictionaryObject*>(Doc.Resolve(Kids->GetIndexedItem(I)));
            if (!Kid)
                continue;
            auto* Limits = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(Kid->GetValue("Limits")));
            const bool Starts = Limits && Limits->Count() == 2 && KeyBytes(Limits->GetIndexedItem(0)) <= Key;
            if (!Next || Starts)
                Next = Kid;
            if (!Starts && Limits)
                break;
        }
        if (!Next)
            return Node;
        Path.push_back(Next);
        Node = Next;
    }
    return Node;
}

// Widens the /Limits of a node below the root to take Key; a node without them gets the range
// of its keys.
void WidenLimits(TVellix& Doc, TVLXDictionaryObject* Node, const std::string& Key)
{
    auto* Limits = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(Node->GetValue("Limits")));
    std::string Low = Key, High = Key;
    if (Limits && Limits->Count() == 2) {
        Low = std::min(Key, KeyBytes(Limits->GetIndexedItem(0)));
        High = std::max(Key, KeyBytes(Limits->GetIndexedItem(1)));
    } else {
        std::set<std::string> Keys {Key};
        CollectKeys(Doc, Node, Keys);
        Low = *Keys.begin();
        High = *Keys.rbegin();
    }
    auto* New = Node->ReplaceValue("Limits", std::make_unique<TVLXArrayObject>(Node));
    New->AddStringValue(Low);
    New->AddStringValue(High);
}

}  // namespace

// --- outline items ---------------------------------------------------------------------------

void TVLXDocOutlineObject::Init(TVellix* Doc)
{
    FCount = 0;
    FDoc = Doc;
    FParent = FNext = FPrev = FFirst = FLast = nullptr;
    FRootDict = std::make_unique<TVLXDictionaryObject>(nullptr);
    FRootDict->AddNumericValue("Count", 0);
    LinkedObj = FRootDict.get();
}

TVLXDocOutlineObject* TVLXDocOutlineObject::AddChild(const std::string& Title, float X, float Y)
{
    if (!FDoc || !LinkedObj)
        throw Exception("AddChild: the outline item belongs to no document.");
    if (!LinkedObj->IsIndirect && FDoc->FOutlineRoot.get() != this)
        throw Exception("AddChild: this outline root is not the document's OutlineRoot.");
    FDoc->RequireStarted("AddChild");
    TVLXPage* Page = FDoc->CurrentPage();
    if (!Page)
        throw Exception("AddChild: no page is current; an outline item needs a page for its destination.");

    auto Owned = std::make_unique<TVLXDocOutlineObject>();
    TVLXDocOutlineObject* Item = Owned.get();
    // The /Count entries are written at EndDoc, from the tree as it stands then.
    for (TVLXDocOutlineObject* A = this; A; A = A->FParent)
        ++A->FCount;
    FDoc->OutlineEnsemble.push_back(std::move(Owned));

    Item->FParent = this;
    Item->LinkedObj = FDoc->CreateIndirectDictionary();
    Item->LinkedObj->AddNumericValue("Count", 0);
    Item->LinkedObj->AddStringValue("Title", Title);
    if (!FFirst) {
        FFirst = Item;
        LinkedObj->AddValue("First", Item->LinkedObj);
    }
    if (TVLXDocOutlineObject* L = FLast) {
        L->FNext = Item;
        L->LinkedObj->AddValue("Next", Item->LinkedObj);
        Item->LinkedObj->AddValue("Prev", L->LinkedObj);
    }
    Item->FDoc = FDoc;
    Item->FPrev = FLast;
    LinkedObj->AddValue("Last", Item->LinkedObj);
    FLast = Item;
    Item->FTitle = Title;

    Item->FLeft = TruncPoints(Page->XProjection(X));
    Item->FTop = TruncPoints(Page->YProjection(Y));
    auto* Dest = Item->LinkedObj->AddValue("Dest", std::make_unique<TVLXArrayObject>(Item->LinkedObj));
    Dest->AddObject(Page->PageObj);
    Dest->AddNameValue("XYZ");
    Dest->AddNumericValue(0)->SetInteger(Item->FLeft);
    Dest->AddNumericValue(0)->SetInteger(Item->FTop);
    Dest->AddNumericValue(0);
    return Item;
}

// --- document side ---------------------------------------------------------------------------

TVLXDocOutlineObject* TVellix::GetOutlineRoot()
{
    if (!FOutlineRoot) {
        FOutlineRoot = std::make_unique<TVLXDocOutlineObject>();
        FOutlineRoot->Init(this);
    }
    return FOutlineRoot.get();
}

void TVellix::ResetOutlines()
{
    OutlineEnsemble.clear();
    // A root the host read before BeginDoc stays the root, so the host's pointer stays valid.
    if (!FOutlineRoot)
        FOutlineRoot = std::make_unique<TVLXDocOutlineObject>();
    FOutlineRoot->Init(this);
}

void TVellix::CompleteOutlines()
{
    if (!FOutlineRoot)
        return;
    if (FOutlineRoot->FCount > 0 && FOutlineRoot->FFirst) {
        // /Count follows the outline rules: an open item counts its visible descendants, a
        // closed one the negative of those it would show when opened; the outline dictionary
        // counts the items visible at the start. Every item is added after its parent, so the
        // reverse order of adding reaches the children before their parent.
        std::unordered_map<const TVLXDocOutlineObject*, std::int64_t> Visible;
        for (auto It = OutlineEnsemble.rbegin(); It != OutlineEnsemble.rend(); ++It) {
            TVLXDocOutlineObject* Item = It->get();
            const std::int64_t V = Visible[Item];
            SetInteger(Item->LinkedObj, "Count", Item->FOpened ? V : -V);
            Item->LinkedObj->AddStringValue("Title", Item->FTitle);
            Visible[Item->FParent] += 1 + (Item->FOpened ? V : 0);
        }
        auto* Outlines = CreateIndirectDictionary();
        Outlines->AddNameValue("Type", "Outlines");
        // Readers walk up the tree through /Parent; top-level items name the outline dictionary.
        for (auto& Item : OutlineEnsemble)
            Item->LinkedObj->AddValue("Parent", Item->FParent == FOutlineRoot.get() ? Outlines : Item->FParent->LinkedObj);
        SetInteger(Outlines, "Count", Visible[FOutlineRoot.get()]);
        Outlines->AddValue("First", FOutlineRoot->FFirst->LinkedObj);
        Outlines->AddValue("Last", FOutlineRoot->FLast->LinkedObj);
        auto* Catalog = CatalogOf(*this);
        Catalog->AddValue("Outlines", Outlines);
        Catalog->AddNameValue("PageMode", "UseOutlines");
    }
    // The root and the items live on with the document: the host may still hold them, and
    // AddChild on them now raises.
}

// --- JavaScript actions ----------------------------------------------------------------------

void TVellix::SetActionScript(TVLXActionScriptType ActionType, const std::string& ActionText)
{
    switch (CheckEnum(ActionType, astDidPrint, "action script type")) {
    case astOpen: FastOpen = ActionText; break;
    case astClose: FastClose = ActionText; break;
    case astWillSave: FastWillSave = ActionText; break;
    case astDidSave: FastDidSave = ActionText; break;
    case astWillPrint: FastWillPrint = ActionText; break;
    case astDidPrint: FastDidPrint = ActionText; break;
    default: break;
    }
}

void TVellix::CompleteActions()
{
    auto* Catalog = CatalogOf(*this);
    auto* AA = dynamic_cast<TVLXDictionaryObject*>(Resolve(Catalog->GetValue("AA")));
    if (!AA)
        AA = Catalog->AddValue("AA", std::make_unique<TVLXDictionaryObject>(Catalog));
    auto Action = [this](const std::string& Script) {
        auto* A = CreateIndirectDictionary();
        A->AddNameValue("S", "JavaScript");
        A->AddStringValue("JS", Script);
        return A;
    };
    if (!FastOpen.empty())
        Catalog->ReplaceValue("OpenAction", Action(FastOpen));
    const std::pair<const char*, const std::string*> Events[] = {
        {"WC", &FastClose}, {"WS", &FastWillSave}, {"DS", &FastDidSave}, {"WP", &FastWillPrint}, {"DP", &FastDidPrint},
    };
    for (const auto& [Key, Script] : Events)
        if (!Script->empty())
            AA->AddValue(Key, Action(*Script));
}

// --- embedded files --------------------------------------------------------------------------

void TVellix::AddDocumentAttachment(const std::u16string& FileName, const std::string& Description)
{
    RequireStarted("AddDocumentAttachment");
    // Everything that can fail comes before the first object is made, so a failure leaves the
    // document as it was.
    const std::vector<std::uint8_t> Content = ReadWholeFile(FileName);
    TVLXStreamData Data;
    Data->Write(Content.data(), Content.size());
    Data->SetPosition(0);
    FinishStream(Data);
    const std::u16string Name = BaseName(FileName);
    auto* Catalog = CatalogOf(*this);

    auto* Names = dynamic_cast<TVLXDictionaryObject*>(Resolve(Catalog->GetValue("Names")));
    if (!Names) {
        Names = CreateIndirectDictionary();
        Catalog->AddValue("Names", Names);
    }
    auto* FileSpec = CreateIndirectDictionary();
    auto* Embedded = dynamic_cast<TVLXDictionaryObject*>(Resolve(Names->GetValue("EmbeddedFiles")));
    if (!Embedded)
        Embedded = CreateIndirectDictionary();

    // A name tree's keys are sorted and unique, or readers searching it miss entries. A second
    // file of the same name is keyed "name (2)" and so on; its /F keeps the file's name.
    std::set<std::string> Taken;
    CollectKeys(*this, Embedded, Taken);
    std::string TreeKey = PdfText(Name);
    for (int N = 2; Taken.count(TreeKey); ++N)
        TreeKey = PdfText(Name + u" (" + Utf8ToUtf16(std::to_string(N)) + u")");
    // A tree of /Kids (as a loaded file may hold) takes the key in the leaf of its range.
    std::vector<TVLXDictionaryObject*> Path;
    TVLXDictionaryObject* Leaf = LeafFor(*this, Embedded, TreeKey, Path);
    auto* List = dynamic_cast<TVLXArrayObject*>(Resolve(Leaf->GetValue("Names")));
    if (!List)
        List = Leaf->AddValue("Names", std::make_unique<TVLXArrayObject>(Leaf));
    for (TVLXDictionaryObject* Node : Path)
        WidenLimits(*this, Node, TreeKey);
    int At = List->Count() & ~1;
    for (int I = 0; I + 1 < List->Count(); I += 2)
        if (KeyBytes(List->GetIndexedItem(I)) > TreeKey) {
            At = I;
            break;
        }
    auto Key = std::make_unique<TVLXStringObject>(List);
    Key->Value = TreeKey;
    List->SetIndexedItem(At, Key.release());
    List->SetIndexedItem(At + 1, FileSpec);
    if (Embedded->IsIndirect)
        Names->AddValue("EmbeddedFiles", Embedded);

    auto* Stream = MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    auto* Dict = Stream->Dictionary.get();
    SetInteger(Dict, "DL", static_cast<std::int64_t>(Content.size()));
    auto* Params = Dict->AddValue("Params", std::make_unique<TVLXDictionaryObject>(Dict));
    const std::string Date = _DateTimeToPdfDate(Now());
    Params->AddStringValue("CreationDate", Date);
    Params->AddStringValue("ModDate", Date);
    SetInteger(Params, "Size", static_cast<std::int64_t>(Content.size()));
    // The file is stored as it is, byte for byte.
    Stream->Stream = std::move(Data);

    FileSpec->AddStringValue("F", PdfText(Name));
    FileSpec->AddStringValue("UF", Utf16Text(Name));
    FileSpec->AddStringValue("Desc", Description);
    FileSpec->AddNameValue("Type", "Filespec");
    auto* EF = FileSpec->AddValue("EF", std::make_unique<TVLXDictionaryObject>(FileSpec));
    EF->AddValue("F", Stream);
}

}  // namespace vlx
