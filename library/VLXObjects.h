// The PDF object model: null, boolean, number, string, name, array, dictionary, stream and
// indirect reference. The classes carry data and ownership only; the document numbers them and
// the writer serialises them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes.h"

namespace vlx {

enum TVLXObjectType : std::uint8_t {
    otBoolean,
    otNumeric,
    otString,
    otName,
    otArray,
    otDictionary,
    otStream,
    otNull,
    otLink,
};

struct TVLXObjectNumber {
    std::int32_t ObjectNumber = 0;
    std::int32_t GenerationNumber = 0;
    friend bool operator==(const TVLXObjectNumber&, const TVLXObjectNumber&) = default;
};

// Base of every PDF object. FParent is the containing object (not an owner); an indirect object
// is owned by its document's object list, a direct one by the container that holds it.
class TVLXObject {
public:
    virtual ~TVLXObject() = default;
    TVLXObject(const TVLXObject&) = delete;
    TVLXObject& operator=(const TVLXObject&) = delete;

    TVLXObjectNumber ID;
    TVLXObject* FParent = nullptr;
    bool IsIndirect = false;
    bool IsDeleted = false;
    // A page content stream this document made for one page: no other page or object uses it,
    // so closing the page may rewrite it in place.
    bool OwnContent = false;
    TVLXObjectType ObjectType;

protected:
    TVLXObject(TVLXObjectType Type, TVLXObject* Parent) : FParent(Parent), ObjectType(Type) {}
};

using PVLXObject = TVLXObject*;

class TVLXNullObject : public TVLXObject {
public:
    TVLXNullObject() : TVLXObject(otNull, nullptr) {}
};

class TVLXBooleanObject : public TVLXObject {
public:
    explicit TVLXBooleanObject(TVLXObject* Parent) : TVLXObject(otBoolean, Parent) {}
    bool Value = false;
};

// A number. Value is single precision as PDF readers of the time held it; a whole number read
// from a file also keeps its exact value (ExactValue), which stands for as long as it still
// agrees with Value.
class TVLXNumericObject : public TVLXObject {
public:
    explicit TVLXNumericObject(TVLXObject* Parent) : TVLXObject(otNumeric, Parent) {}
    float Value = 0;
    std::optional<std::int64_t> ExactValue;

    // Sets Value and the exact integer together.
    void SetInteger(std::int64_t V)
    {
        Value = static_cast<float>(V);
        ExactValue = V;
    }
    // The exact integer when one is known and still agrees with Value.
    std::optional<std::int64_t> Exact() const
    {
        if (ExactValue && static_cast<float>(*ExactValue) == Value)
            return ExactValue;
        return std::nullopt;
    }
};

class TVLXStringObject : public TVLXObject {
public:
    explicit TVLXStringObject(TVLXObject* Parent) : TVLXObject(otString, Parent) {}
    // Bytes of a literal string, or the hexadecimal digits of a hexadecimal one.
    std::string Value;
    bool IsHexadecimal = false;
};

class TVLXNameObject : public TVLXObject {
public:
    explicit TVLXNameObject(TVLXObject* Parent) : TVLXObject(otName, Parent) {}
    // Without the leading slash and without escapes.
    std::string Value;
};

class TVLXLink : public TVLXObject {
public:
    TVLXLink() : TVLXObject(otLink, nullptr) {}
    explicit TVLXLink(TVLXObjectNumber Target) : TVLXObject(otLink, nullptr), Value(Target) {}
    TVLXObjectNumber Value;
};

// Ordered array. It owns its items; an indirect object added to it is stored as a new link.
class TVLXArrayObject : public TVLXObject {
public:
    explicit TVLXArrayObject(TVLXObject* Parent) : TVLXObject(otArray, Parent) {}

    int Count() const { return static_cast<int>(Items.size()); }
    // Appends. nullptr changes nothing; an indirect object is appended as a link to it; any
    // other object passes into the array's ownership. Returns what was stored.
    TVLXObject* AddObject(TVLXObject* ValObject);
    template <class T>
    T* AddObject(std::unique_ptr<T> ValObject)
    {
        return static_cast<T*>(AddObject(static_cast<TVLXObject*>(ValObject.release())));
    }
    // Inserts before position Index (0 .. Count); same ownership rules as AddObject.
    void SetIndexedItem(int Index, TVLXObject* ValObject);
    // The item at Index (0 .. Count - 1).
    TVLXObject* GetIndexedItem(int Index) const { return Items.at(static_cast<std::size_t>(Index)).get(); }
    // Frees the item at Index and removes it.
    void DeleteItem(int Index);
    void Clear() { Items.clear(); }

    TVLXNameObject* AddNameValue(const std::string& Value);
    TVLXNumericObject* AddNumericValue(float Value);
    TVLXBooleanObject* AddBooleanValue(bool Value);
    TVLXStringObject* AddStringValue(const std::string& Value);

    std::vector<std::unique_ptr<TVLXObject>> Items;
};

struct TVLXDictionaryItem {
    std::string Key;
    std::unique_ptr<TVLXObject> Value;
};
using PVLXDictionaryItem = TVLXDictionaryItem*;

// Key/value pairs in insertion order; keys are found by a linear, case-sensitive search.
class TVLXDictionaryObject : public TVLXObject {
public:
    explicit TVLXDictionaryObject(TVLXObject* Parent) : TVLXObject(otDictionary, Parent) {}

    int Count() const { return static_cast<int>(Items.size()); }
    // Position of the entry whose key is Key, or -1. PDF names are case-sensitive: /CA and /ca
    // are two entries.
    int FindValue(const std::string& Key) const;
    // The value stored under Key, or nullptr.
    TVLXObject* GetValue(const std::string& Key) const;
    // Stores Value under Key. nullptr changes nothing; an indirect object is stored as a link.
    // An existing entry keeps its position; its old value is freed. A direct
    // object passes into the dictionary's ownership. Returns what was stored.
    TVLXObject* AddValue(const std::string& Key, TVLXObject* Value);
    template <class T>
    T* AddValue(const std::string& Key, std::unique_ptr<T> Value)
    {
        return static_cast<T*>(AddValue(Key, static_cast<TVLXObject*>(Value.release())));
    }
    // Removes Key (freeing its value) and then adds Value at the end; nullptr only removes.
    TVLXObject* ReplaceValue(const std::string& Key, TVLXObject* Value);
    template <class T>
    T* ReplaceValue(const std::string& Key, std::unique_ptr<T> Value)
    {
        return static_cast<T*>(ReplaceValue(Key, static_cast<TVLXObject*>(Value.release())));
    }
    void DeleteValue(const std::string& Key);
    TVLXObject* GetIndexedItem(int Index) const { return Items.at(static_cast<std::size_t>(Index)).Value.get(); }
    const std::string& GetIndexedKey(int Index) const { return Items.at(static_cast<std::size_t>(Index)).Key; }

    TVLXBooleanObject* AddBooleanValue(const std::string& Key, bool Value);
    TVLXNameObject* AddNameValue(const std::string& Key, const std::string& Value);
    TVLXNumericObject* AddNumericValue(const std::string& Key, float Value);
    TVLXStringObject* AddStringValue(const std::string& Key, const std::string& Value);

    std::vector<TVLXDictionaryItem> Items;
};

class TTempStore;

// The data of a stream. It is built in a memory stream; once finished, it may be moved to a
// temporary store (MoveTo) and is then held there, not in memory, until it goes. Reaching the
// memory stream (->, *, get) brings stored data back first, so whoever reads or changes it
// always sees all of it; Size and Read leave stored data where it is.
class TVLXStreamData {
public:
    TVLXStreamData() = default;
    explicit TVLXStreamData(std::unique_ptr<TMemoryStream> Memory) : FMemory(std::move(Memory)) {}
    TVLXStreamData(TVLXStreamData&&) noexcept;
    TVLXStreamData& operator=(TVLXStreamData&&) noexcept;
    ~TVLXStreamData();
    // Replaces the data, stored or not.
    TVLXStreamData& operator=(std::unique_ptr<TMemoryStream> Memory);

    // The data in memory, read back from the store when it is there (positioned at 0 then);
    // raises the store's EReadError when that fails, and the data stays stored.
    TMemoryStream* get() const;
    TMemoryStream* operator->() const { return get(); }
    TMemoryStream& operator*() const { return *get(); }

    std::size_t Size() const;
    bool IsStored() const { return FStore != nullptr; }
    // Appends the data to Store and frees the memory that held it. When the store raises, the
    // data stays in memory as it was.
    void MoveTo(std::shared_ptr<TTempStore> Store);
    // Copies Count bytes from Offset (Offset + Count <= Size) wherever the data is, without
    // bringing stored data back.
    void Read(std::size_t Offset, void* Buffer, std::size_t Count) const;

private:
    mutable std::unique_ptr<TMemoryStream> FMemory;  // nullptr while stored
    mutable std::shared_ptr<TTempStore> FStore;
    std::int64_t FOffset = 0;
    std::size_t FSize = 0;
};

// A dictionary and its data. The stream owns both.
class TVLXStreamObject : public TVLXObject {
public:
    explicit TVLXStreamObject(TVLXObject* Parent);

    // The "Length" entry, rounded; raises "This stream without a length item" when missing.
    int Length() const;
    void SetLength(int Value);

    std::unique_ptr<TVLXDictionaryObject> Dictionary;
    TVLXStreamData Stream;
};

struct TVLX_SIZES {
    std::int32_t width = 0;
    std::int32_t heigh = 0;
};

struct IndexedChar {
    bool CharCode = false;
    std::int32_t Index = 0;
};

struct TVLXCopyStructItem {
    TVLXObjectNumber ObjectNumber;
    TVLXObject* ObjectBody = nullptr;
};

struct TVLXDictArrItem {
    TVLXDictionaryObject* PageObj = nullptr;
    TVLXObjectNumber PageLink;
};

// A deep copy of an object as a direct one: references stay references, so what they name is
// shared, not copied. Streams are not copied (a null object stands in). Recursive: for objects
// whose nesting the parser bounded.
std::unique_ptr<TVLXObject> CopyDirect(const TVLXObject* Source, TVLXObject* Parent);

}  // namespace vlx
