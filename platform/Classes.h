// Streams, string lists, exceptions and the component base that the library is built on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vlx {

// Base of every exception the library raises. The message is the library's own text.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

class EConvertError : public Exception { using Exception::Exception; };
class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EOutOfMemory : public Exception { using Exception::Exception; };

// A set of enumeration values, as small bit-set: TSet<TVLXProtection>{prPrint, prAssemble}.
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> Values)
    {
        for (E V : Values)
            Include(V);
    }
    constexpr bool Contains(E V) const { return Bit(V) < 64 && ((FBits >> Bit(V)) & 1u); }
    // A member past what the bits hold (a host's cast from an integer) is refused.
    constexpr void Include(E V)
    {
        if (Bit(V) >= 64)
            throw Exception("Invalid set member " + std::to_string(Bit(V)) + ".");
        FBits |= std::uint64_t(1) << Bit(V);
    }
    constexpr void Exclude(E V)
    {
        if (Bit(V) < 64)
            FBits &= ~(std::uint64_t(1) << Bit(V));
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint64_t Bits() const { return FBits; }
    static constexpr TSet FromBits(std::uint64_t Bits)
    {
        TSet S;
        S.FBits = Bits;
        return S;
    }
    friend constexpr bool operator==(TSet A, TSet B) { return A.FBits == B.FBits; }

private:
    static constexpr std::uint64_t Bit(E V) { return static_cast<std::uint64_t>(V); }
    std::uint64_t FBits = 0;
};

// Raises "Invalid filename." for a name no file can have: one holding a NUL, where the system
// would cut the name short and open another file. Every file the library opens passes here.
void CheckFileName(const std::string& Utf8FileName);

// A value of an enumeration (all of ours count from 0) checked where it comes in: a host's cast
// from an integer past Last raises "Invalid <What> value <N>." instead of indexing past a table.
template <class E>
E CheckEnum(E Value, E Last, const char* What)
{
    const auto N = static_cast<std::int64_t>(Value);
    if (N < 0 || N > static_cast<std::int64_t>(Last))
        throw Exception(std::string("Invalid ") + What + " value " + std::to_string(N) + ".");
    return Value;
}

// A set checked the same way: every member is a value up to Last.
template <class E>
TSet<E> CheckEnumSet(TSet<E> Value, E Last, const char* What)
{
    if (Value.Bits() >> (static_cast<unsigned>(Last) + 1))
        throw Exception(std::string("Invalid ") + What + " value " + std::to_string(Value.Bits()) + ".");
    return Value;
}

enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// Byte stream. Positions and sizes are 64-bit; reads past the end return what is there.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to Count bytes; returns how many were read.
    virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
    // Writes Count bytes; returns how many were written.
    virtual std::size_t Write(const void* Buffer, std::size_t Count) = 0;
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual void SetSize(std::int64_t NewSize) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }
    virtual std::int64_t Size();

    // Read or write exactly Count bytes, else EReadError / EWriteError.
    void ReadBuffer(void* Buffer, std::size_t Count);
    void WriteBuffer(const void* Buffer, std::size_t Count);
    void WriteString(const std::string& Text) { WriteBuffer(Text.data(), Text.size()); }
    // Copies Count bytes from Source at its position; Count 0 copies the whole source from 0.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    const std::vector<std::uint8_t>& Data() const { return FData; }
    std::string DataString() const { return std::string(FData.begin(), FData.end()); }
    void Clear();
    void LoadFromStream(TStream& Source);
    void SaveToStream(TStream& Dest) const;
    void LoadFromFile(const std::u16string& FileName);
    void SaveToFile(const std::u16string& FileName) const;

private:
    std::vector<std::uint8_t> FData;
    std::size_t FPosition = 0;
};

// File open modes, combinable as in the desktop library.
enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // FileName is UTF-16 and is converted to UTF-8 for the file system.
    TFileStream(const std::u16string& FileName, std::uint16_t Mode);
    TFileStream(const std::string& Utf8FileName, std::uint16_t Mode);
    ~TFileStream() override;
    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }

private:
    void Open(std::uint16_t Mode);
    std::string FFileName;
    int FHandle = -1;
};

class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(const std::string& Text = std::string());
};

// Ordered list of 8-bit strings; IndexOf compares without regard to ASCII case.
class TStringList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    int Add(const std::string& S);
    void Clear() { FItems.clear(); }
    void Delete(int Index);
    const std::string& Strings(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
    std::string& operator[](int Index) { return FItems.at(static_cast<std::size_t>(Index)); }
    int IndexOf(const std::string& S) const;
    void Assign(const TStringList& Source) { FItems = Source.FItems; }
    // Lines joined with CR LF, as the desktop library's Text property.
    std::string Text() const;
    const std::vector<std::string>& Items() const { return FItems; }
    std::vector<std::string>& Items() { return FItems; }

private:
    std::vector<std::string> FItems;
};

// One published property: its name, how to read it as text and set it from text, and the
// streaming default. A property whose Stored is false is never written to a form.
struct TPropertyInfo {
    std::string Name;
    std::function<std::string()> Get;
    std::function<void(const std::string&)> Set;
    std::string Default;
    bool Stored = true;
};

// Component base. The owner does not own its components' memory (that stays with whoever
// created them); it only knows them, and tells them when it goes away.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }
    virtual const char* ClassName() const { return "TComponent"; }

    // The published properties with their streaming defaults.
    virtual std::vector<TPropertyInfo> PublishedProperties() { return {}; }

private:
    TComponent* FOwner;
    std::string FName;
    std::vector<TComponent*> FComponents;
};

// Stores the published properties whose value differs from the default, one "Name = Value"
// line each (values are escaped so any byte string survives), and reads such text back.
std::string WriteComponentProperties(TComponent& Component);
void ReadComponentProperties(TComponent& Component, const std::string& Text);

// Property values as text: "True"/"False" (EConvertError for anything else) and an ordinal
// within 0..Max (EConvertError outside it or for a non-number).
std::string BoolText(bool B);
bool TextBool(const std::string& S);
int TextEnum(const std::string& S, int Max);

// Component registration: which component classes are offered on which palette page.
void RegisterComponents(const std::string& Page, const std::vector<std::string>& ClassNames);
std::vector<std::string> RegisteredComponents(const std::string& Page);

}  // namespace vlx
