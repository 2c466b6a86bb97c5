/*
 * Stores and copies PDF objects, and keeps stream data either in memory or in a temporary store.
 * Raw pointers added to arrays and dictionaries go through one helper that decides between taking
 * ownership and writing a link, so an indirect object is not owned by its containers. The typed
 * add methods build a direct object and pass it down that same path. Stream data lives in one
 * place at a time: moving it to the store frees the memory copy, and asking for the memory stream
 * brings it back.
 */
#include "VLXObjects.h"

#include <cmath>
#include <cstring>

#include "TempStore.h"

namespace vlx {

namespace {

// What a container stores for Value: a new link for an indirect object, the object itself else.
std::unique_ptr<TVLXObject> ToStored(TVLXObject* Value)
{
    // The link copies the ID as it is now, so an indirect object needs its number before it is
    // added; numbering it later does not reach this link.
    if (Value->IsIndirect)
        return std::make_unique<TVLXLink>(Value->ID);
    // Takes over the raw pointer, so the object must be heap-allocated and have no other owner, or
    // it would be freed twice.
    return std::unique_ptr<TVLXObject>(Value);
}

}  // namespace

// --- array -----------------------------------------------------------------------------------

TVLXObject* TVLXArrayObject::AddObject(TVLXObject* ValObject)
{
    if (!ValObject)
        return nullptr;
    Items.push_back(ToStored(ValObject));
    return Items.back().get();
}

void TVLXArrayObject::SetIndexedItem(int Index, TVLXObject* ValObject)
{
    if (!ValObject)
        return;
    auto Stored = ToStored(ValObject);  // owned from here, so a bad index does not leak it
    // Index equal to Count is allowed and appends. With 3 items, index 1 shifts the old items 1
    // and 2 to 2 and 3, while index 4 raises.
    if (Index < 0 || Index > Count())
        throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
    Items.insert(Items.begin() + Index, std::move(Stored));
}

void TVLXArrayObject::DeleteItem(int Index)
{
    if (Index < 0 || Index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
    Items.erase(Items.begin() + Index);
}

TVLXNameObject* TVLXArrayObject::AddNameValue(const std::string& Value)
{
    // The parent is set here because AddObject does not touch FParent. The new object is direct,
    // so the pointer returned is this very object, not a link.
    auto O = std::make_unique<TVLXNameObject>(this);
    O->Value = Value;
    return AddObject(std::move(O));
}

TVLXNumericObject* TVLXArrayObject::AddNumericValue(float Value)
{
    auto O = std::make_unique<TVLXNumericObject>(this);
    O->Value = Value;
    return AddObject(std::move(O));
}

TVLXBooleanObject* TVLXArrayObject::AddBooleanValue(bool Value)
{
    auto O = std::make_unique<TVLXBooleanObject>(this);
    O->Value = Value;
    return AddObject(std::move(O));
}

TVLXStringObject* TVLXArrayObject::AddStringValue(const std::string& Value)
{
    auto O = std::make_unique<TVLXStringObject>(this);
    O->Value = Value;
    return AddObject(std::move(O));
}

// --- dictionary ------------------------------------------------------------------------------

int TVLXDictionaryObject::FindValue(const std::string& Key) const
{
    for (std::size_t I = 0; I < Items.size(); ++I)
        if (Items[I].Key == Key)
            return static_cast<int>(I);
    return -1;
}

TVLXObject* TVLXDictionaryObject::GetValue(const std::string& Key) const
{
    const int I = FindValue(Key);
    return I < 0 ? nullptr : Items[static_cast<std::size_t>(I)].Value.get();
}

TVLXObject* TVLXDictionaryObject::AddValue(const std::string& Key, TVLXObject* Value)
{
    // A null Value leaves an existing entry under Key as it was; ReplaceValue with null is the way
    // to remove one.
    if (!Value)
        return nullptr;
    const int I = FindValue(Key);
    if (I >= 0) {
        auto& Item = Items[static_cast<std::size_t>(I)];
        // Storing the object already held here must stop early: wrapping it a second time would
        // free it when the old pointer is replaced.
        if (Item.Value.get() == Value)
            return Value;
        // The assignment frees the old value, so pointers obtained earlier from GetValue for this
        // key no longer hold.
        Item.Value = ToStored(Value);
        return Item.Value.get();
    }
    Items.push_back({Key, ToStored(Value)});
    return Items.back().Value.get();
}

TVLXObject* TVLXDictionaryObject::ReplaceValue(const std::string& Key, TVLXObject* Value)
{
    const int I = FindValue(Key);
    if (I >= 0) {
        auto& Item = Items[static_cast<std::size_t>(I)];
        if (Value && Item.Value.get() == Value) {
            // Same object: move the entry to the end, keeping the value.
            TVLXDictionaryItem Moved {Key, std::move(Item.Value)};
            // The value has already been moved out, so erasing the entry destroys an empty slot
            // and the object survives the move to the end.
            Items.erase(Items.begin() + I);
            Items.push_back(std::move(Moved));
            return Value;
        }
        Items.erase(Items.begin() + I);
    }
    return AddValue(Key, Value);
}

void TVLXDictionaryObject::DeleteValue(const std::string& Key)
{
    const int I = FindValue(Key);
    if (I >= 0)
        Items.erase(Items.begin() + I);
}

TVLXBooleanObject* TVLXDictionaryObject::AddBooleanValue(const std::string& Key, bool Value)
{
    auto O = std::make_unique<TVLXBooleanObject>(this);
    O->Value = Value;
    return AddValue(Key, std::move(O));
}

TVLXNameObject* TVLXDictionaryObject::AddNameValue(const std::string& Key, const std::string& Value)
{
    auto O = std::make_unique<TVLXNameObject>(this);
    O->Value = Value;
    return AddValue(Key, std::move(O));
}

TVLXNumericObject* TVLXDictionaryObject::AddNumericValue(const std::string& Key, float Value)
{
    // Only the float is set here, with no exact integer, so whole numbers beyond 16777216 may be
    // rounded; SetInteger keeps them exact.
    auto O = std::make_unique<TVLXNumericObject>(this);
    O->Value = Value;
    return AddValue(Key, std::move(O));
}

TVLXStringObject* TVLXDictionaryObject::AddStringValue(const std::string& Key, const std::string& Value)
{
    auto O = std::make_unique<TVLXStringObject>(this);
    O->Value = Value;
    return AddValue(Key, std::move(O));
}

// --- stream ----------------------------------------------------------------------------------

TVLXStreamData::TVLXStreamData(TVLXStreamData&&) noexcept = default;
TVLXStreamData& TVLXStreamData::operator=(TVLXStreamData&&) noexcept = default;
TVLXStreamData::~TVLXStreamData() = default;

TVLXStreamData& TVLXStreamData::operator=(std::unique_ptr<TMemoryStream> Memory)
{
    // Clearing the store matters as much as setting the memory, since every reader looks at FStore
    // first and would still see the old data.
    FMemory = std::move(Memory);
    FStore.reset();
    FOffset = 0;
    FSize = 0;
    return *this;
}

TMemoryStream* TVLXStreamData::get() const
{
    // Members change only after ReadAt succeeds, so a failed read leaves the data stored.
    // Afterwards FOffset and FSize are stale but unused, because FStore is null.
    if (FStore) {
        auto M = std::make_unique<TMemoryStream>();
        M->SetSize(static_cast<std::int64_t>(FSize));
        if (FSize)
            FStore->ReadAt(FOffset, M->Memory(), FSize);
        M->SetPosition(0);
        FMemory = std::move(M);
        FStore.reset();
    } else if (!FMemory) {
        // Data never set becomes an empty stream, so callers of -> and * do not meet a null
        // pointer.
        FMemory = std::make_unique<TMemoryStream>();
    }
    return FMemory.get();
}

std::size_t TVLXStreamData::Size() const
{
    if (FStore)
        return FSize;
    return FMemory ? FMemory->Data().size() : 0;
}

void TVLXStreamData::MoveTo(std::shared_ptr<TTempStore> Store)
{
    if (FStore || !Store)
        return;
    const std::size_t N = Size();
    // Append runs before any member changes, so an exception leaves the memory copy intact. Empty
    // data appends nothing, which also avoids touching a null FMemory.
    FOffset = N ? Store->Append(FMemory->Memory(), N) : Store->Size();
    FSize = N;
    FStore = std::move(Store);
    FMemory.reset();
}

void TVLXStreamData::Read(std::size_t Offset, void* Buffer, std::size_t Count) const
{
    // Subtracting instead of adding avoids wrap-around for huge values. With size 10 and offset 8,
    // a count of 2 passes and 3 raises.
    if (Offset > Size() || Count > Size() - Offset)
        throw EReadError("Stream read error");
    if (!Count)
        return;
    if (FStore)
        FStore->ReadAt(FOffset + static_cast<std::int64_t>(Offset), Buffer, Count);
    else
        std::memcpy(Buffer, FMemory->Memory() + Offset, Count);
}

TVLXStreamObject::TVLXStreamObject(TVLXObject* Parent)
    : TVLXObject(otStream, Parent), Dictionary(std::make_unique<TVLXDictionaryObject>(this))
{
}

int TVLXStreamObject::Length() const
{
    // A Length held as a link fails this cast too and raises as if missing; the link is not
    // followed.
    auto* N = dynamic_cast<TVLXNumericObject*>(Dictionary->GetValue("Length"));
    if (!N)
        throw Exception("This stream without a length item");
    // The exact value comes first because a float cannot hold every integer: 16777217 would come
    // back as 16777216.
    if (auto E = N->Exact())
        return static_cast<int>(*E);
    return static_cast<int>(std::nearbyint(N->Value));
}

void TVLXStreamObject::SetLength(int Value)
{
    auto* N = dynamic_cast<TVLXNumericObject*>(Dictionary->GetValue("Length"));
    if (!N)
        throw Exception("This stream without a length item");
    // Updates the existing number only; the entry has to be added to the dictionary beforehand.
    N->SetInteger(Value);
}

// --- copies ---------------------------------------------------------------------------------

std::unique_ptr<TVLXObject> CopyDirect(const TVLXObject* Source, TVLXObject* Parent)
{
    std::unique_ptr<TVLXObject> R;
    switch (Source->ObjectType) {
    case otBoolean: {
        auto B = std::make_unique<TVLXBooleanObject>(Parent);
        B->Value = static_cast<const TVLXBooleanObject*>(Source)->Value;
        R = std::move(B);
        break;
    }
    case otNumeric: {
        auto N = std::make_unique<TVLXNumericObject>(Parent);
        N->Value = static_cast<const TVLXNumericObject*>(Source)->Value;
        // Copied along with Value so that Exact() gives the same answer for the copy.
        N->ExactValue = static_cast<const TVLXNumericObject*>(Source)->ExactValue;
        R = std::move(N);
        break;
    }
    case otString: {
        auto S = std::make_unique<TVLXStringObject>(Parent);
        S->Value = static_cast<const TVLXStringObject*>(Source)->Value;
        // Without this flag, hexadecimal digits in Value would be taken for literal text.
        S->IsHexadecimal = static_cast<const TVLXStringObject*>(Source)->IsHexadecimal;
        R = std::move(S);
        break;
    }
    case otName: {
        auto N = std::make_unique<TVLXNameObject>(Parent);
        N->Value = static_cast<const TVLXNameObject*>(Source)->Value;
        R = std::move(N);
        break;
    }
    case otArray: {
        auto A = std::make_unique<TVLXArrayObject>(Parent);
        for (const auto& Item : static_cast<const TVLXArrayObject*>(Source)->Items)
            A->AddObject(CopyDirect(Item.get(), A.get()));
        R = std::move(A);
        break;
    }
    case otDictionary: {
        auto D = std::make_unique<TVLXDictionaryObject>(Parent);
        for (const auto& Item : static_cast<const TVLXDictionaryObject*>(Source)->Items)
            D->Items.push_back({Item.Key, CopyDirect(Item.Value.get(), D.get())});  // keys are distinct
        R = std::move(D);
        break;
    }
    case otLink: R = std::make_unique<TVLXLink>(static_cast<const TVLXLink*>(Source)->Value); break;
    default: R = std::make_unique<TVLXNullObject>(); break;
    }
    // Links and null objects are constructed without a parent, so it is set here for every kind.
    R->FParent = Parent;
    return R;
}

}  // namespace vlx
