/*
 * Runs a PDF document from start to finish: it owns the indirect objects, keeps the page list, and
 * hands everything to the writer once. BeginDoc sets up a new or loaded document, page calls then
 * work on one open page at a time, and EndDoc completes the catalog and page tree before it saves.
 * Objects live in IndirectObjects, while FObjectIndex maps their numbers to plain pointers, so the
 * two must change together. Deleting only marks objects; EndDoc revives those that something
 * remaining still uses. A page that fails to close is remembered in FPageFailure and raised later,
 * when the document is consistent again.
 */
#include "VLXDoc.h"

#include <openssl/rand.h>

#include <limits>
#include <unordered_set>
#include <utility>

#include "CodePages.h"
#include "VLXCrypt.h"

namespace vlx {

namespace {

// Used both as the initial value of FKeywords and as the published default of Keywords. The two
// must stay equal, or a new component would differ from its own declared default.
constexpr const char* kDefaultKeywords =
    "Vellix, PDF creation library, PDF document component, C++ PDF library, PDF generation, document component";

// Packs object and generation number into one map key: object 2, generation 1 gives 2 * 2^32 + 1 =
// 8589934593. The casts to 32 bits stop a negative number from spreading its sign over the other
// half. The writer refills FObjectIndex with a key of the same layout, so both must change
// together.
std::uint64_t NumberKey(TVLXObjectNumber N)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(N.ObjectNumber)) << 32) |
           static_cast<std::uint32_t>(N.GenerationNumber);
}

}  // namespace

TVellix::TVellix(TComponent* AOwner)
    : TComponent(AOwner), FNEmbeddedFonts(std::make_unique<TStringList>()), FKeywords(kDefaultKeywords)
{
    // The date is taken when the component is made, not at BeginDoc, and FillInfo later writes it
    // as both the creation and the modification date.
    FCreationDate = Now();
}

TVellix::~TVellix()
{
    // The open page is dropped without closing: closing may fail, and destructors never throw.
    FCurrentPage.reset();
    CloseIndirectObjects();
    WipeSecrets();
}

// The index holds bare pointers into objects that the vector owns, so it is emptied first. Stored
// positions such as FRootIndex keep their old values; IndirectAt answers null for them while the
// vector is empty.
void TVellix::CloseIndirectObjects()
{
    FObjectIndex.clear();
    IndirectObjects.clear();
}

// Builds the table through which a host reads and writes properties as text: name, getter, setter,
// default, and whether the value is stored. The accessors capture this object or its fields by
// reference, so a table must not outlive the component it came from.
std::vector<TPropertyInfo> TVellix::PublishedProperties()
{
    // Accessors made by this helper and the next write straight to the field. Properties that have
    // a rule to keep, such as AutoLaunch or Resolution, are given a lambda that goes through their
    // Set method instead, so text input meets the same checks as code.
    auto B = [](bool& F) {
        return std::pair<std::function<std::string()>, std::function<void(const std::string&)>>(
            [&F] { return BoolText(F); }, [&F](const std::string& V) { F = TextBool(V); });
    };
    auto S = [](std::string& F) {
        return std::pair<std::function<std::string()>, std::function<void(const std::string&)>>(
            [&F] { return F; }, [&F](const std::string& V) { F = V; });
    };
    std::vector<TPropertyInfo> P;
    auto Add = [&](const char* Name, auto Accessors, const std::string& Default, bool Stored = true) {
        P.push_back({Name, Accessors.first, Accessors.second, Default, Stored});
    };
    Add("AutoLaunch", std::make_pair(std::function<std::string()>([this] { return BoolText(FAutoLaunch); }),
                                     std::function<void(const std::string&)>([this](const std::string& V) { SetAutoLaunch(TextBool(V)); })),
        "True");
    Add("ShowInfo", B(FShowInfo), "True");
    Add("Author", S(FAuthor), "Vellix Component");
    Add("Keywords", S(FKeywords), kDefaultKeywords);
    Add("Subject", S(FSubject), "");
    Add("Title", S(FTitle), "Vellix PDF Creation Library");
    Add("FileName", std::make_pair(std::function<std::string()>([this] { return Utf16ToUtf8(FFileName); }),
                                   std::function<void(const std::string&)>([this](const std::string& V) { FFileName = Utf8ToUtf16(V); })),
        "");
    // Max is the highest enumerator and is passed on to TextEnum with the text. An enumerator
    // added at the end of an enum needs the bound raised in the matching line below.
    auto E = [](auto& Field, int Max) {
        using T = std::remove_reference_t<decltype(Field)>;
        return std::make_pair(std::function<std::string()>([&Field] { return IntToStr(static_cast<int>(Field)); }),
                              std::function<void(const std::string&)>(
                                  [&Field, Max](const std::string& V) { Field = static_cast<T>(TextEnum(V, Max)); }));
    };
    Add("Version", E(FVersion, pdf17), IntToStr(pdf15));
    // Passwords are set at run time and never stored with the host's form.
    Add("UserPassword", S(FUserPassword), "", false);
    Add("OwnerPassword", S(FOwnerPassword), "", false);
    Add("ActivateProtection", B(FActivateProtection), "False");
    Add("CryptKeyLength", E(FCryptKeyLength, aes128), IntToStr(k40));
    Add("ProtectOptions",
        std::make_pair(std::function<std::string()>([this] { return IntToStr(static_cast<std::int64_t>(FProtectOptions.Bits())); }),
                       std::function<void(const std::string&)>([this](const std::string& V) {
                           // The option set travels as one whole number, one bit for each option;
                           // 255 is the value with the lowest eight bits set.
                           FProtectOptions = TVLXProtectOptions::FromBits(static_cast<std::uint64_t>(TextEnum(V, 255)));
                       })),
        "0");
    Add("NotEmbeddedFonts",
        std::make_pair(std::function<std::string()>([this] { return FNEmbeddedFonts->Text(); }),
                       std::function<void(const std::string&)>([this](const std::string& V) {
                           // The new text replaces the whole list. It is cut at each CR LF, and a
                           // line break at the very end adds no empty entry: "A\r\nB\r\n" gives A
                           // and B, with Pos then equal to the size 6. An empty line in the middle
                           // is kept as an empty entry.
                           FNEmbeddedFonts->Clear();
                           std::size_t Pos = 0;
                           while (Pos < V.size()) {
                               std::size_t End = V.find("\r\n", Pos);
                               if (End == std::string::npos)
                                   End = V.size();
                               FNEmbeddedFonts->Add(V.substr(Pos, End - Pos));
                               Pos = End + 2;
                           }
                       })),
        "");
    Add("PageLayout", E(FPageLayout, plTwoColumnRight), IntToStr(plSinglePage));
    Add("PageMode", E(FPageMode, pmUseAttachments), IntToStr(pmUseNone));
    Add("StandardFontEmulation",
        std::make_pair(std::function<std::string()>([this] { return BoolText(FStandardFontEmulation); }),
                       std::function<void(const std::string&)>([this](const std::string& V) { SetStandardFontEmulation(TextBool(V)); })),
        "True");
    Add("FontEmbedding", B(FFontEmbedding), "True");
    Add("ViewerPreferences",
        std::make_pair(std::function<std::string()>([this] { return IntToStr(static_cast<std::int64_t>(FViewerPreferences.Bits())); }),
                       std::function<void(const std::string&)>([this](const std::string& V) {
                           // 31 has the lowest five bits set, one for each of the five viewer
                           // preferences that CompleteCatalog can write.
                           SetViewerPreferences(TVLXViewerPreferences::FromBits(static_cast<std::uint64_t>(TextEnum(V, 31))));
                       })),
        "0");
    Add("JpegQuality",
        std::make_pair(std::function<std::string()>([this] { return IntToStr(FJpegQuality); }),
                       std::function<void(const std::string&)>([this](const std::string& V) { SetJpegQuality(static_cast<int>(StrToInt(V))); })),
        "100");
    Add("Compression",
        std::make_pair(std::function<std::string()>([this] { return IntToStr(FCompression); }),
                       std::function<void(const std::string&)>([this](const std::string& V) {
                           SetCompression(static_cast<TVLXCompressionMethod>(TextEnum(V, cmFlateDecode)));
                       })),
        IntToStr(cmFlateDecode));
    // The two defaults below are aligned with the values a new component has, so that every
    // value a host sets is stored and restored.
    Add("KeepImageAspectRatio", B(FKeepImageAspectRatio), "False");
    Add("Resolution",
        std::make_pair(std::function<std::string()>([this] { return IntToStr(FResolution); }),
                       std::function<void(const std::string&)>([this](const std::string& V) { SetResolution(static_cast<int>(StrToInt(V))); })),
        "72");
    Add("ParaAutoAddPage", B(FParaAutoAddPage), "True");
    Add("ImageCompressionType", E(FImageCompressionType, icCCITT42), IntToStr(icFlate));
    return P;
}

// --- property accessors ----------------------------------------------------------------------

void TVellix::RefuseInProgress(const char* Property) const
{
    // EndDoc leaves FDocStarted set, so the properties guarded here are still refused after the
    // file has been written. Only a BeginDoc that fails on a loaded file clears the flag again.
    if (FDocStarted)
        throw Exception(std::string("Cannot set ") + Property + " value - document in progress.");
}

void TVellix::SetAutoLaunch(bool Value)
{
    RefuseInProgress("AutoLaunch");
    FAutoLaunch = Value;
}

void TVellix::SetCompression(TVLXCompressionMethod Value)
{
    RefuseInProgress("Compression");
    FCompression = CheckEnum(Value, cmFlateDecode, "Compression");
}

void TVellix::SetStandardFontEmulation(bool Value)
{
    RefuseInProgress("StandardFontEmulation");
    FStandardFontEmulation = Value;
}

void TVellix::SetOutputStream(TStream* Value)
{
    RefuseInProgress("OutputStream");
    // Only the pointer is kept, so the stream has to stay alive until EndDoc has used it. Null
    // makes EndDoc write to FileName instead.
    FOutputStream = Value;
}

void TVellix::SetViewerPreferences(TVLXViewerPreferences Value)
{
    FViewerPreferences = CheckEnumSet(Value, vpCenterWindow, "ViewerPreferences");
    // Records that the host chose the preferences. Without this flag CompleteCatalog leaves the
    // entry of a loaded document as it was. There is no in-progress check here, so a change counts
    // up to the moment EndDoc completes the catalog.
    FVPChanged = true;
}

void TVellix::SetJpegQuality(int Value)
{
    if (Value < 1 || Value > 100)
        throw Exception("JpegQuality must be between 1 and 100.");
    FJpegQuality = Value;
}

void TVellix::SetResolution(int Value)
{
    if (Value <= 0)
        throw Exception("Resolution must be greater than 0.");
    // The scale is pixels per PDF unit of 1/72 inch: a resolution of 72 gives 1, 144 gives 2. Both
    // fields are set together, after the check, so they cannot disagree and the scale is never
    // zero.
    DocScale = Value / 72.0L;
    FResolution = Value;
}

// --- objects ---------------------------------------------------------------------------------

void TVellix::AppendIndirect(std::unique_ptr<TVLXObject> Object, bool Renumber)
{
    // A new object gets the next free number with generation 0. An object that keeps its number
    // only raises the maximum: with FMaxObjNum at 5, keeping number 9 makes it 9, and the next new
    // object becomes 10. The limit is tested before the increment because signed overflow is
    // undefined.
    if (Renumber) {
        if (FMaxObjNum >= std::numeric_limits<std::int32_t>::max())
            throw Exception("Too many objects in the document.");
        ++FMaxObjNum;
        Object->ID = {FMaxObjNum, 0};
    } else if (Object->ID.ObjectNumber > FMaxObjNum) {
        FMaxObjNum = Object->ID.ObjectNumber;
    }
    Object->IsIndirect = true;
    // The first object with a number wins, as the linear search would find it.
    FObjectIndex.emplace(NumberKey(Object->ID), Object.get());
    IndirectObjects.push_back(std::move(Object));
}

// Takes back all objects from position Count on and restores the number counter. Count must not
// exceed the current size, since resize would then add null entries. An index entry goes only if
// it points to the dropped object itself, so an earlier object with the same number stays
// findable. The index is cleaned first because that needs the IDs of objects that resize destroys.
void TVellix::DropIndirectFrom(std::size_t Count, int MaxObjNum)
{
    for (std::size_t I = Count; I < IndirectObjects.size(); ++I)
        if (auto It = FObjectIndex.find(NumberKey(IndirectObjects[I]->ID));
            It != FObjectIndex.end() && It->second == IndirectObjects[I].get())
            FObjectIndex.erase(It);
    IndirectObjects.resize(Count);
    FMaxObjNum = MaxObjNum;
}

TVLXDictionaryObject* TVellix::CreateIndirectDictionary()
{
    return MakeIndirect(std::make_unique<TVLXDictionaryObject>(nullptr));
}

// Both parts of the number must match, so 5 0 and 5 1 are different objects. An unknown number
// gives null, which callers must expect from a damaged or partial file.
TVLXObject* TVellix::GetObjectByNumber(TVLXObjectNumber Number) const
{
    auto It = FObjectIndex.find(NumberKey(Number));
    return It == FObjectIndex.end() ? nullptr : It->second;
}

TVLXObject* TVellix::GetObjectByLink(const TVLXLink* Link) const
{
    return Link ? GetObjectByNumber(Link->Value) : nullptr;
}

// Positions in IndirectObjects stay valid through page deletion, because deleted objects are
// marked and not removed. An unset position of -1 gives null.
TVLXObject* TVellix::IndirectAt(int Index) const
{
    return Index >= 0 && Index < static_cast<int>(IndirectObjects.size()) ? IndirectObjects[static_cast<std::size_t>(Index)].get()
                                                                         : nullptr;
}

TVLXDictionaryObject* TVellix::Catalog() const
{
    auto* C = dynamic_cast<TVLXDictionaryObject*>(IndirectAt(FRootIndex));
    if (!C)
        throw Exception("Invalid catalog object.");
    return C;
}

// Follows one link only: if the target is itself a link, that link is returned. A link to an
// unknown number gives null, a null input stays null, and anything else comes back unchanged.
TVLXObject* TVellix::Resolve(TVLXObject* Object) const
{
    if (Object && Object->ObjectType == otLink)
        return GetObjectByLink(static_cast<TVLXLink*>(Object));
    return Object;
}

// Orders by object number first and by generation second: negative for A before B, zero for equal.
// For example, 3 0 against 3 2 gives -2. With numbers of zero and above the subtraction cannot
// overflow.
int TVellix::CompareObjectID(TVLXObjectNumber A, TVLXObjectNumber B)
{
    if (A.ObjectNumber != B.ObjectNumber)
        return A.ObjectNumber - B.ObjectNumber;
    return A.GenerationNumber - B.GenerationNumber;
}

// Marks Object, or the target if it is a link, as deleted; nothing is freed. With Recursive it
// goes on through dictionary entries that are links or indirect objects, but not into arrays or
// streams. An explicit stack replaces recursion so deep structures cannot exhaust the call stack,
// and Visited ends cycles.
void TVellix::DeleteObj(TVLXObject* Object, bool Recursive, std::vector<TVLXObject*>* Marked)
{
    auto Mark = [Marked](TVLXObject* O) {
        // Marked receives only objects that this call changes. One that was already deleted is
        // therefore not a candidate, and KeepReachable will not bring it back.
        if (!O->IsDeleted && Marked)
            Marked->push_back(O);
        O->IsDeleted = true;
    };
    std::unordered_set<TVLXObject*> Visited;
    std::vector<TVLXObject*> Stack {Object};
    while (!Stack.empty()) {
        TVLXObject* O = Stack.back();
        Stack.pop_back();
        if (!O || !Visited.insert(O).second)
            continue;
        if (O->ObjectType == otLink) {
            TVLXObject* Target = GetObjectByLink(static_cast<TVLXLink*>(O));
            if (!Target)
                continue;
            if (Recursive)
                Stack.push_back(Target);
            else
                Mark(Target);
            continue;
        }
        Mark(O);
        if (Recursive && O->ObjectType == otDictionary) {
            // "Parent" leads back up the structure; following it would delete the owner and,
            // through it, siblings that are to stay. Direct values need no mark because they are
            // written only as part of their owner.
            for (auto& Item : static_cast<TVLXDictionaryObject*>(O)->Items)
                if (Item.Key != "Parent" && (Item.Value->ObjectType == otLink || Item.Value->IsIndirect))
                    Stack.push_back(Item.Value.get());
        }
    }
}

void TVellix::KeepReachable()
{
    if (FDeleteCandidates.empty())
        return;
    // Objects a deleted page shared with what remains (an image shown elsewhere, common
    // resources) stay alive: whatever the catalog, the information dictionary or a remaining
    // page still reaches is unmarked again. Run once, at the end, so deleting many pages does
    // not walk the document many times. The page tree is rebuilt, so /Kids and /Parent are not
    // followed, and a deleted page stays deleted even where something still names it.
    const std::unordered_set<TVLXObject*> Candidates(FDeleteCandidates.begin(), FDeleteCandidates.end());
    // Deleted pages count as seen from the start, so the walk neither revives them nor passes
    // through them to the resources that only they use.
    std::unordered_set<TVLXObject*> Seen(FDeletedPages.begin(), FDeletedPages.end());
    std::vector<TVLXObject*> Stack;
    for (int I : {FRootIndex, FInfoIndex, FEncryprtIndex})
        if (I >= 0 && I < static_cast<int>(IndirectObjects.size()))
            Stack.push_back(IndirectObjects[static_cast<std::size_t>(I)].get());
    for (auto& P : PageArr)
        Stack.push_back(P.PageObj);
    // Plain direct values lead nowhere and are left off the stack, which keeps the walk small.
    // Indirect ones are pushed whatever their type, since they may carry a mark to lift.
    auto Push = [&](TVLXObject* O) {
        const auto T = O->ObjectType;
        if (T == otLink || T == otArray || T == otDictionary || T == otStream || O->IsIndirect)
            Stack.push_back(O);
    };
    while (!Stack.empty()) {
        TVLXObject* O = Stack.back();
        Stack.pop_back();
        // Links are visited too, so a ring of indirect references ends.
        if (!O || !Seen.insert(O).second)
            continue;
        if (O->ObjectType == otLink) {
            if (TVLXObject* Target = GetObjectByLink(static_cast<TVLXLink*>(O)))
                Stack.push_back(Target);
            continue;
        }
        // Example: pages 1 and 2 show the same image and page 1 is deleted, which marks the image.
        // The walk from page 2 reaches it through the XObject entry and lifts the mark. Objects
        // deleted for another reason are not candidates and stay deleted.
        if (O->IsDeleted && Candidates.count(O))
            O->IsDeleted = false;
        switch (O->ObjectType) {
        case otArray:
            for (auto& Item : static_cast<TVLXArrayObject*>(O)->Items)
                Push(Item.get());
            break;
        case otDictionary:
            for (auto& Item : static_cast<TVLXDictionaryObject*>(O)->Items)
                if (Item.Key != "Kids" && Item.Key != "Parent")
                    Push(Item.Value.get());
            break;
        case otStream:
            Stack.push_back(static_cast<TVLXStreamObject*>(O)->Dictionary.get());
            break;
        default: break;
        }
    }
    FDeleteCandidates.clear();
}

// --- life cycle ------------------------------------------------------------------------------

void TVellix::RequireStarted(const char* What) const
{
    // The ended state is tested before the completed one because a written document has both flags
    // set. In the other order the message would invite a further EndDoc, which is then refused.
    if (!FDocStarted)
        throw Exception(std::string(What) + ": the document has not been started; call BeginDoc first.");
    if (FDocEnded)
        throw Exception(std::string(What) + ": the document has already been written.");
    if (FDocCompleted)
        throw Exception(std::string(What) + ": EndDoc has completed the document; only EndDoc can follow.");
}

void TVellix::MakeDocID()
{
    // Random bytes keep two documents made in the same millisecond from sharing an identifier,
    // and so an encryption key.
    unsigned char Salt[16] = {};
    if (RAND_bytes(Salt, sizeof Salt) != 1)
        throw Exception("Cannot obtain random bytes for the document identifier.");
    // The salt is appended with an explicit length since it may contain zero bytes, which would
    // cut a C string short.
    std::string Input = WideToMultiByte(CP_ACP, FFileName) + FormatDateTime("ddd dd-mm-yyyy hh:nn:ss.zzz", Now()) +
                        std::string(reinterpret_cast<const char*>(Salt), sizeof Salt);
    DocID = MD5CalcString(Input);
}

void TVellix::FillInfo(TVLXDictionaryObject* Info, const std::string& Creator)
{
    const std::string Date = _DateTimeToPdfDate(FCreationDate);
    Info->AddStringValue("CreationDate", Date);
    Info->AddStringValue("Creator", Creator);
    Info->AddStringValue("Author", FAuthor);
    Info->AddStringValue("Title", FTitle);
    Info->AddStringValue("Keywords", FKeywords);
    Info->AddStringValue("Subject", FSubject);
    Info->AddStringValue("ModDate", Date);
}

// Starts a document once. A loaded one gets page 0 opened and its information dictionary filled or
// created; a new one gets catalog, information dictionary, page tree and a first page, so there is
// a current page to draw on afterwards.
void TVellix::BeginDoc(bool /*Initial*/)
{
    if (FDocStarted)
        throw Exception("BeginDoc: the document has already been started.");
    if (FIsEncrypted)
        throw Exception("BeginDoc: the loaded file is encrypted; it was not loaded and cannot be changed.");
    FDocStarted = true;
    // Must come before EnableEncrypt in both branches, since the encryption key depends on the
    // identifier.
    MakeDocID();
    if (FIsLoaded) {
        // A failure here (page 0 that does not open) undoes the start: an EndDoc accepted after it
        // would write the file without the encryption that was asked for.
        const std::size_t OldCount = IndirectObjects.size();
        // These values, with the object count, are everything the catch block needs to put the
        // document back as it was loaded. A step added to the try block that changes other state
        // needs its own entry here and there.
        const int OldMax = FMaxObjNum, OldEncrypt = FEncryprtIndex, OldInfo = FInfoIndex;
        TVLXDictionaryObject* const OldEncryptDict = FEncryptDict;
        const TVLXObjectNumber OldInfoLink = FInfoLink;
        try {
            // Only makes the encryption dictionary, so it may come before the page opens.
            if (FActivateProtection)
                EnableEncrypt();
            SetCurrentPageNum(0);
            TVLXDictionaryObject* Info = FInfoIndex >= 0 && FInfoIndex < static_cast<int>(IndirectObjects.size())
                                             ? dynamic_cast<TVLXDictionaryObject*>(IndirectObjects[static_cast<std::size_t>(FInfoIndex)].get())
                                             : nullptr;
            if (!Info) {
                Info = CreateIndirectDictionary();
                FInfoIndex = static_cast<int>(IndirectObjects.size()) - 1;
                FInfoLink = Info->ID;
            }
            FillInfo(Info, "Vellix PDF Creation Library (updated document)");
        } catch (...) {
            // The page is dropped without closing, so it stores nothing more, and before the
            // objects it may use are removed. Clearing FDocStarted at the end lets the host call
            // BeginDoc again.
            FCurrentPage.reset();
            FCurrentPageNum = -1;
            DropIndirectFrom(OldCount, OldMax);
            FEncryprtIndex = OldEncrypt;
            FEncryptDict = OldEncryptDict;
            FInfoIndex = OldInfo;
            FInfoLink = OldInfoLink;
            FDocStarted = false;
            throw;
        }
    } else {
        PageArr.clear();
        PageArrPosition = 0;
        FPagesCount = 0;
        ResetOutlines();
        auto* Catalog = CreateIndirectDictionary();
        // A new object is appended at the end, so its position is the size less one. This must be
        // read before another object is created, and the same holds for the two positions below.
        FRootIndex = static_cast<int>(IndirectObjects.size()) - 1;
        FRootLink = Catalog->ID;
        Catalog->AddNameValue("Type", "Catalog");
        if (FActivateProtection)
            EnableEncrypt();
        auto* Info = CreateIndirectDictionary();
        FInfoIndex = static_cast<int>(IndirectObjects.size()) - 1;
        FInfoLink = Info->ID;
        FillInfo(Info, "Vellix VCL library");
        auto* Pages = CreateIndirectDictionary();
        FPagesIndex = static_cast<int>(IndirectObjects.size()) - 1;
        FPageslink = Pages->ID;
        Catalog->AddValue("Pages", Pages);
        FPageLayout = plOneColumn;
        Pages->AddNameValue("Type", "Pages");
        // Kids stays empty while pages are added; RebuildPageTree fills it from PageArr at the
        // end. Count, in contrast, is kept up to date by AppendPage.
        Pages->AddValue("Kids", std::make_unique<TVLXArrayObject>(Pages));
        Pages->AddNumericValue("Count", 0);
        // Needs FPagesIndex and FDocStarted to be set already: the new page takes its parent from
        // the one, and RequireStarted checks the other.
        AddPage();
    }
    FCurrentFontIndex = 0;
    FCurrentImageIndex = 0;
}

// Returns the zero-based index of the new page. If the page that was open before failed to close,
// this throws only after the new page is complete and current, so the page exists although no
// index is returned.
int TVellix::AddPage()
{
    const int Index = AppendPage();
    RaisePageFailure();
    return Index;
}

int TVellix::AppendPage()
{
    RequireStarted("AddPage");
    auto* Root = dynamic_cast<TVLXDictionaryObject*>(IndirectAt(FPagesIndex));
    ++FPagesCount;
    if (Root)
        if (auto* Count = dynamic_cast<TVLXNumericObject*>(Root->GetValue("Count")))
            Count->SetInteger(FPagesCount);
    auto* Page = CreateIndirectDictionary();
    Page->AddNameValue("Type", "Page");
    if (Root)
        Page->AddValue("Parent", Root);
    auto* Box = Page->AddValue("MediaBox", std::make_unique<TVLXArrayObject>(Page));
    // 595 by 842 units is A4 portrait in 1/72 inch. The same four values go into FParentMB below,
    // and the two must agree.
    for (float V : {0.0f, 0.0f, 595.0f, 842.0f})
        Box->AddNumericValue(V);
    auto* Res = Page->AddValue("Resources", std::make_unique<TVLXDictionaryObject>(nullptr));
    auto* ProcSet = Res->AddValue("ProcSet", std::make_unique<TVLXArrayObject>(nullptr));
    for (const char* N : {"PDF", "Text", "ImageC"})
        ProcSet->AddNameValue(N);
    Res->AddValue("XObject", std::make_unique<TVLXDictionaryObject>(nullptr));
    FParentMB[0] = 0;
    FParentMB[1] = 0;
    FParentMB[2] = 595;
    FParentMB[3] = 842;
    FIsParented = false;
    auto* Content = MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    Content->OwnContent = true;
    Content->Dictionary->AddNumericValue("Length", 0);
    Content->Dictionary->AddValue("Filter", std::make_unique<TVLXArrayObject>(Content->Dictionary.get()));
    Content->Dictionary->AddValue("DecodeParms", std::make_unique<TVLXArrayObject>(Content->Dictionary.get()));
    Page->AddValue("Contents", Content);
    // The list grows by one empty entry, which is filled at once. This has to happen before
    // SwitchToPage, which looks the page object up by its index.
    PageArr.resize(static_cast<std::size_t>(FPagesCount));
    PageArr.back() = {Page, Page->ID};
    PageArrPosition = FPagesCount;
    // Uses SwitchToPage and not SetCurrentPageNum, because the latter would throw a closing
    // failure of the previous page here and leave the new page without size and font.
    SwitchToPage(FPagesCount - 1);
    FCurrentPage->SetPageSize(psA4);
    // Replaces the Arial 16 that SwitchToPage has just set: an added page starts with 10, while a
    // page opened again by number starts with 16.
    FCurrentPage->SetFont("Arial", {}, 10, 0, false);
    return FPagesCount - 1;
}

// Does not throw a library Exception from closing but keeps it for RaisePageFailure. This lets
// callers finish their own changes first. With no open page it does nothing.
void TVellix::CloseCurrentPage()
{
    if (!FCurrentPage)
        return;
    // The page is forgotten even when closing fails, so a failed close is never retried on a
    // half-stored page. Its fonts are written whatever happened to its content, since the
    // stored lines name them.
    std::unique_ptr<TVLXPage> Page = std::move(FCurrentPage);
    FCurrentPageNum = -1;
    std::exception_ptr Failure;
    try {
        Page->ClosePage();
    } catch (const Exception&) {
        Failure = std::current_exception();
    }
    try {
        Page->StoreFonts();
    } catch (const Exception&) {
        if (!Failure)
            Failure = std::current_exception();
    }
    // Only the first failure is kept, across pages as well; later ones are often consequences of
    // it. Within one page, a failure of ClosePage takes precedence over one of StoreFonts.
    if (Failure && !FPageFailure)
        FPageFailure = Failure;
}

void TVellix::RaisePageFailure()
{
    // The stored failure is cleared as it is taken, so each one is raised once and the next call
    // starts clean.
    if (std::exception_ptr Failure = std::exchange(FPageFailure, nullptr))
        std::rethrow_exception(Failure);
}

void TVellix::SetCurrentPageNum(int Value)
{
    SwitchToPage(Value);
    RaisePageFailure();
}

// Closes the open page and binds the one at Value. A closing failure of the old page is left in
// FPageFailure, so callers should follow with RaisePageFailure.
void TVellix::SwitchToPage(int Value)
{
    // Asking for the page already open keeps its drawing state. Setting FCurrentPageNum to -1
    // beforehand forces a real switch, and asking for -1 while no page is open does nothing.
    if (FIsEncrypted || Value == FCurrentPageNum)
        return;
    RequireStarted("CurrentPageNumber");
    // Checked before the open page is closed, so a wrong number leaves the current page usable.
    if (Value < 0 || Value >= FPagesCount)
        throw Exception("Invalid page number.");
    CloseCurrentPage();
    FCurrentPageNum = -1;
    auto Page = std::make_unique<TVLXPage>();
    Page->FParent = this;
    Page->PageObj = PageArr[static_cast<std::size_t>(Value)].PageObj;
    Page->ConvertPageObject();  // a page that fails to bind is dropped here
    // The page becomes current only after it has bound to its object. If ConvertPageObject throws,
    // there is no current page and the number stays -1, so a later call can try again.
    FCurrentPage = std::move(Page);
    FCurrentPageNum = Value;
    FCurrentPage->SetRGBColor(0);
    FCurrentPage->SetFont("Arial", {}, 16, 0, false);
    FCurrentPage->SetTextRenderingMode(trFill);
}

void TVellix::DeletePage(int PageIndex)
{
    RequireStarted("DeletePage");
    if (PageIndex < 0 || PageIndex >= FPagesCount)
        throw Exception("Invalid page number");
    // Read first because CloseCurrentPage resets the number to -1.
    const int Current = FCurrentPageNum;
    CloseCurrentPage();
    --FPagesCount;
    TVLXDictionaryObject* Page = PageArr[static_cast<std::size_t>(PageIndex)].PageObj;

    std::vector<TVLXObject*>& Marked = FDeleteCandidates;
    // The page and its direct resources are marked without recursion, while annotations below are
    // followed through their links. Shared objects may be marked as well; that is settled once for
    // all deletions by KeepReachable in EndDoc.
    DeleteObj(Page, false, &Marked);
    FDeletedPages.push_back(Page);
    if (auto* Res = dynamic_cast<TVLXDictionaryObject*>(Resolve(Page->GetValue("Resources"))))
        if (auto* XObj = dynamic_cast<TVLXDictionaryObject*>(Resolve(Res->GetValue("XObject"))))
            for (auto& Item : XObj->Items)
                DeleteObj(Item.Value.get(), false, &Marked);
    if (TVLXObject* Contents = Page->GetValue("Contents"))
        DeleteObj(Contents, false, &Marked);
    if (auto* Annots = dynamic_cast<TVLXArrayObject*>(Resolve(Page->GetValue("Annots"))))
        for (auto& Item : Annots->Items)
            DeleteObj(Item.get(), true, &Marked);
    PageArr.erase(PageArr.begin() + PageIndex);
    PageArrPosition = static_cast<int>(PageArr.size());

    // The page that was current stays current; when it was the one deleted, the one before it.
    int Next = Current;
    // With page 3 current, deleting page 1 moves it to index 2, so Next is 2. Deleting page 3
    // itself also gives 2. Deleting page 0 while it is current keeps index 0, which now names the
    // page that followed.
    if (PageIndex < Current || (PageIndex == Current && Current > 0))
        Next = Current - 1;
    FCurrentPageNum = -1;
    SwitchToPage(Next);
    RaisePageFailure();
}

void TVellix::CompleteCatalog()
{
    TVLXDictionaryObject* Catalog = this->Catalog();
    // Both tables are indexed by the enum value, so their order must follow the enums TVLX code
    // uses for FPageLayout and FPageMode.
    static const char* const Layouts[] = {"SinglePage", "OneColumn", "TwoColumnLeft", "TwoColumnRight"};
    static const char* const Modes[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen", "UseAttachments"};
    // The old entry is removed before the new one is added, so a loaded catalog does not end up
    // with the key twice.
    Catalog->DeleteValue("PageLayout");
    Catalog->AddNameValue("PageLayout", Layouts[FPageLayout]);
    Catalog->DeleteValue("PageMode");
    Catalog->AddNameValue("PageMode", Modes[FPageMode]);
    if (FVPChanged) {
        Catalog->DeleteValue("ViewerPreferences");
        auto* VP = Catalog->AddValue("ViewerPreferences", std::make_unique<TVLXDictionaryObject>(Catalog));
        static const char* const Keys[] = {"HideToolbar", "HideMenubar", "HideWindowUI", "FitWindow", "CenterWindow"};
        for (int I = 0; I <= vpCenterWindow; ++I)
            if (FViewerPreferences.Contains(static_cast<TVLXViewerPreference>(I)))
                VP->AddBooleanValue(Keys[I], true);
    }
}

// Writes the pages flat, directly under the root node and in PageArr order. A missing Kids or
// Count is an error here, although AppendPage tolerates a missing root.
void TVellix::RebuildPageTree()
{
    auto* Root = dynamic_cast<TVLXDictionaryObject*>(Resolve(IndirectAt(FPagesIndex)));
    auto* Kids = Root ? dynamic_cast<TVLXArrayObject*>(Resolve(Root->GetValue("Kids"))) : nullptr;
    auto* Count = Root ? dynamic_cast<TVLXNumericObject*>(Resolve(Root->GetValue("Count"))) : nullptr;
    if (!Kids || !Count)
        throw Exception("Invalid pages object.");
    Kids->Clear();
    for (auto& P : PageArr)
        if (!P.PageObj->IsDeleted)
            Kids->AddObject(P.PageObj);
    Count->SetInteger(static_cast<std::int64_t>(PageArr.size()));
}

// Finishes the document in two stages, completing and writing. FDocCompleted marks the end of the
// first, so when only the write fails a second call skips straight to writing.
void TVellix::EndDoc()
{
    if (FIsEncrypted)
        throw Exception("EndDoc: the loaded file is encrypted; it was not loaded and cannot be written.");
    if (!FDocCompleted)
        RequireStarted("EndDoc");
    else if (FDocEnded)
        throw Exception("EndDoc: the document has already been written.");
    // A file name that cannot be written to is refused before anything changes, so the host can
    // correct it and call again.
    if (!FOutputStream) {
        if (FFileName.empty())
            throw Exception("Invalid filename.");
        CheckFileName(Utf16ToUtf8(FFileName));
    }
    if (!FDocCompleted) {
        CompleteCatalog();
        CompleteActions();
        CompleteOutlines();
        // The page must be closed before the page tree is rebuilt and before KeepReachable runs,
        // since closing and storing fonts can still change what the page refers to.
        CloseCurrentPage();
        FCurrentPageNum = -1;
        RebuildPageTree();
        // Comes after the last change to the objects and before the writer, which leaves out
        // whatever is still marked.
        KeepReachable();
        if (auto* Info = dynamic_cast<TVLXDictionaryObject*>(IndirectAt(FInfoIndex)))
            FillInfo(Info, "Vellix PDF Creation Library");
        FDocCompleted = true;
    }
    // The writer renumbers the objects as it writes them; a failed write gives them their numbers
    // back, so a retry writes the same objects once.
    std::vector<TVLXObjectNumber> Numbers;
    Numbers.reserve(IndirectObjects.size());
    // Numbers runs parallel to IndirectObjects by position, which holds as long as writing neither
    // adds nor removes objects.
    for (const auto& O : IndirectObjects)
        Numbers.push_back(O->ID);
    const std::int64_t Start = FOutputStream ? FOutputStream->Position() : 0;
    try {
        if (FOutputStream) {
            SaveToStream(*FOutputStream);
            FOutputStream->SetPosition(0);
        } else {
            SaveToFile(FFileName);
        }
    } catch (...) {
        if (FOutputStream) {
            try {
                FOutputStream->SetPosition(Start);  // a retry writes over the partial output
            } catch (const Exception&) {
            }
        }
        // The writer has filled the index with new numbers, so it is rebuilt in full. Links still
        // carry the old numbers and would find wrong objects, or none, if IDs and index were not
        // restored together.
        FObjectIndex.clear();
        for (std::size_t I = 0; I < IndirectObjects.size(); ++I) {
            IndirectObjects[I]->ID = Numbers[I];
            FObjectIndex.emplace(NumberKey(Numbers[I]), IndirectObjects[I].get());  // the first wins, as when added
        }
        throw;
    }
    // Set only after a successful write. From here on EndDoc, and every call guarded by
    // RequireStarted, is refused, even if the next line raises a page failure.
    FDocEnded = true;
    // A page that failed to close (its canvas, a font) is raised once the file, complete without
    // what failed, is written; after a failed write it still waits for the retry.
    RaisePageFailure();
}

void Register() { RegisterComponents("Tarnel", {"TVellix"}); }

}  // namespace vlx
