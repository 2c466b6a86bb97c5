#include "VLXDoc.h"

#include <atomic>
#include <unordered_set>

namespace vlx {

// A container of the source whose items are still to be copied into its copy.
struct TVellix::CopyFrame {
    TVLXObject* Source;  // an array or a dictionary of the source
    TVLXObject* Target;  // its copy, of the same type
    std::size_t Next = 0;
    bool SkipB = true;   // article beads are not followed; a stream's dictionary keeps every key
    int SkipIndex = -1;  // an entry left out by position (the page's own /Parent)
};

namespace {

std::uint64_t CopyKey(TVLXObjectNumber N)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(N.ObjectNumber)) << 32) |
           static_cast<std::uint32_t>(N.GenerationNumber);
}

bool IsPageDictionary(const TVLXObject* O)
{
    if (!O || O->ObjectType != otDictionary)
        return false;
    auto* Type = dynamic_cast<const TVLXNameObject*>(static_cast<const TVLXDictionaryObject*>(O)->GetValue("Type"));
    return Type && LowerCase(Type->Value) == "page";
}

// The object a reference finally names in Doc, following references held as indirect objects;
// nullptr for a reference to object 0 (the head of the free list, never an object), to nothing,
// or a ring of references. Any other object is returned as it is.
TVLXObject* FinalTarget(const TVellix& Doc, TVLXObject* O)
{
    std::unordered_set<const TVLXObject*> Seen;
    while (O && O->ObjectType == otLink) {
        const TVLXObjectNumber N = static_cast<TVLXLink*>(O)->Value;
        if (N.ObjectNumber <= 0)
            return nullptr;
        if (O->IsIndirect && !Seen.insert(O).second)
            return nullptr;
        O = Doc.GetObjectByNumber(N);
    }
    return O;
}

template <class T>
std::unique_ptr<T> ScalarCopy(const TVLXObject* Source)
{
    auto R = std::make_unique<T>(nullptr);
    R->Value = static_cast<const T*>(Source)->Value;
    return R;
}

}  // namespace

std::uint64_t TVellix::NewCopySourceId()
{
    static std::atomic<std::uint64_t> Next {1};
    return Next++;
}

TVLXObject* TVellix::FindKeptCopy(const TVellix& SourceDoc, const TVLXObject* Source) const
{
    auto Kept = FKeptCopies.find(SourceDoc.FCopySourceId);
    if (Kept == FKeptCopies.end())
        return nullptr;
    auto It = Kept->second.find(CopyKey(Source->ID));
    if (It == Kept->second.end())
        return nullptr;
    // A copy that this document has deleted since is copied again.
    TVLXObject* Copy = GetObjectByNumber(It->second);
    return Copy && !Copy->IsDeleted && Copy->ObjectType == Source->ObjectType ? Copy : nullptr;
}

TVLXObject* TVellix::FindCopy(TVLXObjectNumber Number) const
{
    auto It = FCSIndex.find(CopyKey(Number));
    return It == FCSIndex.end() ? nullptr : CSArray[It->second].ObjectBody;
}

void TVellix::RecordCopy(TVLXObjectNumber Number, TVLXObject* Copy)
{
    if (FCSIndex.emplace(CopyKey(Number), CSArray.size()).second)
        CSArray.push_back({Number, Copy});
}

void TVellix::ClearCopies()
{
    CSArray.clear();
    FCSIndex.clear();
}

TVLXObject* TVellix::CopyShallow(TVellix& SourceDoc, TVLXObject* Source, std::vector<CopyFrame>& Stack)
{
    // A reference is copied as the copy of what it names, so no copy ever names a source object.
    Source = FinalTarget(SourceDoc, Source);
    if (!Source)
        return nullptr;
    if (Source->IsIndirect) {
        if (TVLXObject* Done = FindCopy(Source->ID))
            return Done;
        if (TVLXObject* Kept = FindKeptCopy(SourceDoc, Source)) {
            RecordCopy(Source->ID, Kept);
            return Kept;
        }
    }
    std::unique_ptr<TVLXObject> Copy;
    CopyFrame Items {Source, nullptr};
    switch (Source->ObjectType) {
    case otBoolean: Copy = ScalarCopy<TVLXBooleanObject>(Source); break;
    case otName: Copy = ScalarCopy<TVLXNameObject>(Source); break;
    case otNumeric: {
        auto N = ScalarCopy<TVLXNumericObject>(Source);
        N->ExactValue = static_cast<TVLXNumericObject*>(Source)->ExactValue;
        Copy = std::move(N);
        break;
    }
    case otString: {
        auto S = ScalarCopy<TVLXStringObject>(Source);
        S->IsHexadecimal = static_cast<TVLXStringObject*>(Source)->IsHexadecimal;
        Copy = std::move(S);
        break;
    }
    case otArray:
        Copy = std::make_unique<TVLXArrayObject>(nullptr);
        Items.Target = Copy.get();
        break;
    case otDictionary:
        // Other pages are never pulled in; references to them are dropped where they stand.
        if (IsPageDictionary(Source))
            return nullptr;
        Copy = std::make_unique<TVLXDictionaryObject>(nullptr);
        Items.Target = Copy.get();
        break;
    case otStream: {
        auto* From = static_cast<TVLXStreamObject*>(Source);
        auto S = std::make_unique<TVLXStreamObject>(nullptr);
        // The data as stored, still encoded; its /Filter and /Length come with the dictionary.
        S->Stream->Write(From->Stream->Memory(), From->Stream->Data().size());
        From->Stream->SetPosition(From->Stream->Size());
        Items = {From->Dictionary.get(), S->Dictionary.get(), 0, false};
        Copy = std::move(S);
        break;
    }
    default: Copy = std::make_unique<TVLXNullObject>(); break;
    }
    TVLXObject* Result = Copy.get();
    // Numbered before its items, so that a container precedes what it holds and a ring of
    // references closes on the copy already made.
    if (Source->IsIndirect) {
        AppendIndirect(std::move(Copy), true);
        RecordCopy(Source->ID, Result);
        // Kept for the source's other pages; a content stream the source made for one page
        // is rewritten when that page is drawn on again, so it is copied anew each time.
        if (!Source->OwnContent)
            FKeptCopies[SourceDoc.FCopySourceId][CopyKey(Source->ID)] = Result->ID;
    } else {
        Copy.release();  // passes to the caller, which adds it to a container
    }
    if (Items.Target)
        Stack.push_back(Items);
    return Result;
}

// Copies the items of the containers on Stack, depth first in the order of the items: the order
// a recursive copy would take, without its depth limit.
void TVellix::CopyItems(TVellix& SourceDoc, std::vector<CopyFrame>& Stack)
{
    while (!Stack.empty()) {
        CopyFrame& F = Stack.back();
        if (F.Source->ObjectType == otArray) {
            auto* From = static_cast<TVLXArrayObject*>(F.Source);
            if (F.Next >= From->Items.size()) {
                Stack.pop_back();
                continue;
            }
            auto* To = static_cast<TVLXArrayObject*>(F.Target);
            TVLXObject* Item = From->Items[F.Next++].get();
            // F is not used after this call, which may grow the stack.
            if (TVLXObject* C = CopyShallow(SourceDoc, Item, Stack)) {
                if (!C->IsIndirect)
                    C->FParent = To;
                To->AddObject(C);
            }
            continue;
        }
        auto* From = static_cast<TVLXDictionaryObject*>(F.Source);
        if (F.Next >= From->Items.size()) {
            Stack.pop_back();
            continue;
        }
        auto* To = static_cast<TVLXDictionaryObject*>(F.Target);
        const std::size_t K = F.Next++;
        const TVLXDictionaryItem& Item = From->Items[K];
        if ((F.SkipB && Item.Key == "B") || static_cast<int>(K) == F.SkipIndex)
            continue;
        // The source's keys are distinct already, so no search for an existing entry: that
        // made copying a dictionary cost the square of its size.
        if (TVLXObject* C = CopyShallow(SourceDoc, Item.Value.get(), Stack)) {
            std::unique_ptr<TVLXObject> Stored;
            if (C->IsIndirect) {
                Stored = std::make_unique<TVLXLink>(C->ID);
            } else {
                C->FParent = To;
                Stored.reset(C);
            }
            To->Items.push_back({Item.Key, std::move(Stored)});
        }
    }
}

TVLXObject* TVellix::CopyObject(TVellix& SourceDoc, TVLXObject* Source)
{
    std::vector<CopyFrame> Stack;
    TVLXObject* Result = CopyShallow(SourceDoc, Source, Stack);
    // A direct result is held here until its items are complete.
    std::unique_ptr<TVLXObject> Owned(Result && !Result->IsIndirect ? Result : nullptr);
    CopyItems(SourceDoc, Stack);
    Owned.release();
    return Result;
}

void TVellix::CopyPageFromDocument(TVellix& SourceDoc, int SourceIndex, int DestIndex)
{
    // Every check comes before anything is made, so a refused copy leaves this document as it was.
    if (&SourceDoc == this)
        throw Exception("CopyPageFromDocument: a document cannot copy pages from itself.");
    if (SourceDoc.FDocEnded)
        throw Exception("CopyPageFromDocument: the source document has already been written; its objects were renumbered.");
    // A loaded document takes pages before BeginDoc too; the copy then opens at BeginDoc.
    if (!FIsLoaded || FDocStarted)
        RequireStarted("CopyPageFromDocument");
    if (SourceIndex < 0 || SourceIndex >= SourceDoc.FPagesCount ||
        SourceIndex >= static_cast<int>(SourceDoc.PageArr.size()))
        throw Exception("Invalid source page number");
    if (DestIndex < 0 || DestIndex > FPagesCount)
        throw Exception("Invalid destination page number");
    if (SourceDoc.FCurrentPage && SourceDoc.FCurrentPageNum == SourceIndex)
        throw Exception("CopyPageFromDocument: the source page is open for drawing; make another page of the source current first.");
    const TVLXDictArrItem& From = SourceDoc.PageArr[static_cast<std::size_t>(SourceIndex)];
    TVLXDictionaryObject* SourcePage = From.PageObj;
    // The copy must open as a page here: it needs resources that are copied with it.
    TVLXObject* Res = SourcePage ? FinalTarget(SourceDoc, SourcePage->GetValue("Resources")) : nullptr;
    if (!Res || Res->ObjectType != otDictionary || (Res != SourcePage && IsPageDictionary(Res)))
        throw Exception("Invalid page resources.");
    auto* Root = FPagesIndex >= 0 && FPagesIndex < static_cast<int>(IndirectObjects.size())
                     ? dynamic_cast<TVLXDictionaryObject*>(IndirectObjects[static_cast<std::size_t>(FPagesIndex)].get())
                     : nullptr;
    auto* Count = Root ? dynamic_cast<TVLXNumericObject*>(Resolve(Root->GetValue("Count"))) : nullptr;
    if (!Count)
        throw Exception("Invalid pages object.");

    TVLXDictionaryObject* Page = CreateIndirectDictionary();
    struct Clear {
        TVellix* Doc;
        ~Clear() { Doc->ClearCopies(); }
    } ClearAfter {this};
    // A reference back to the source page (an annotation's /P) names the copy.
    RecordCopy(From.PageLink, Page);
    if (SourcePage->IsIndirect)
        RecordCopy(SourcePage->ID, Page);
    std::vector<CopyFrame> Stack {{SourcePage, Page, 0, true, SourcePage->FindValue("Parent")}};
    CopyItems(SourceDoc, Stack);
    ClearCopies();

    // The page tree's /Kids is rebuilt from the page array when the document is written.
    Page->AddValue("Parent", Root);
    Count->SetInteger(Count->Exact().value_or(FPagesCount) + 1);
    PageArr.insert(PageArr.begin() + DestIndex, TVLXDictArrItem {Page, Page->ID});
    ++FPagesCount;
    PageArrPosition = FPagesCount;
    if (!FDocStarted)
        return;
    FCurrentPageNum = -1;
    SetCurrentPageNum(DestIndex);
}

}  // namespace vlx
