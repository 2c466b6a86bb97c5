/*
 * Implements byte streams over memory and POSIX files, a string list, owner links between
 * components, property streaming as text, and a table of component class names per palette page.
 * The exact-count helpers and the copy loop in the stream base are built on the virtual Read,
 * Write and Seek, so each concrete stream supplies those and inherits the rest. Property text is
 * written and read through the Get and Set callbacks a component publishes, with escaping keeping
 * one value on one line. The palette table is shared by the whole process and is used under one
 * mutex.
 */
#include "Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "SysUtils.h"

namespace vlx {

std::int64_t TStream::Size()
{
    // The position is saved first because seeking to the end moves it, and it is put back before
    // returning. A stream that cannot seek to its end must override this.
    const std::int64_t Pos = Seek(0, soCurrent);
    const std::int64_t End = Seek(0, soEnd);
    Seek(Pos, soBeginning);
    return End;
}

void TStream::ReadBuffer(void* Buffer, std::size_t Count)
{
    // A zero count succeeds without calling Read, so the null pointer an empty vector may give is
    // never passed on. A short read raises after the bytes that were available have been consumed.
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::size_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count)
{
    // Count 0 means the whole source, so a caller with a computed length of zero must skip the
    // call or everything is copied.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    // The buffer is at most 64 KiB and no larger than the copy. 150000 bytes go in pieces of
    // 65536, 65536 and 18928. An empty source gives an empty buffer, and the loop never runs.
    std::vector<std::uint8_t> Buffer(static_cast<std::size_t>(std::min<std::int64_t>(Count, 1 << 16)));
    std::int64_t Left = Count;
    while (Left > 0) {
        const std::size_t N = static_cast<std::size_t>(std::min<std::int64_t>(Left, static_cast<std::int64_t>(Buffer.size())));
        Source.ReadBuffer(Buffer.data(), N);
        WriteBuffer(Buffer.data(), N);
        Left -= static_cast<std::int64_t>(N);
    }
    return Count;
}

// --- TMemoryStream ---------------------------------------------------------------------------

std::size_t TMemoryStream::Read(void* Buffer, std::size_t Count)
{
    // Seek allows a position past the end. Testing it here also keeps the subtraction below from
    // wrapping around.
    if (FPosition >= FData.size())
        return 0;
    const std::size_t N = std::min(Count, FData.size() - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, N);
    FPosition += N;
    return N;
}

std::size_t TMemoryStream::Write(const void* Buffer, std::size_t Count)
{
    // An empty write must not reach the resize, which would grow the data if the position lies
    // past the end.
    if (Count == 0)
        return 0;
    // Growing from a position past the end fills the gap with zeros: with 4 bytes held and
    // position 10, writing 2 bytes gives 12, of which bytes 4 to 9 are zero.
    if (FPosition + Count > FData.size())
        FData.resize(FPosition + Count);
    std::memcpy(FData.data() + FPosition, Buffer, Count);
    FPosition += Count;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t Base = 0;
    if (Origin == soCurrent)
        Base = static_cast<std::int64_t>(FPosition);
    else if (Origin == soEnd)
        Base = static_cast<std::int64_t>(FData.size());
    const std::int64_t Pos = Base + Offset;
    if (Pos < 0)
        throw EStreamError("Invalid stream position");
    FPosition = static_cast<std::size_t>(Pos);
    return Pos;
}

void TMemoryStream::SetSize(std::int64_t NewSize)
{
    if (NewSize < 0)
        throw EStreamError("Invalid stream size");
    FData.resize(static_cast<std::size_t>(NewSize));
    // Shrinking pulls the position back to the new end, while growing leaves it alone.
    FPosition = std::min(FPosition, FData.size());
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source)
{
    // Loads the whole source whatever its position was. Size() restores the position it finds, so
    // the read below still starts at 0.
    Source.SetPosition(0);
    const std::int64_t N = Source.Size();
    FData.resize(static_cast<std::size_t>(N));
    Source.ReadBuffer(FData.data(), FData.size());
    FPosition = 0;
}

// Writes all the data from its first byte, regardless of this stream's own position, at the
// position of Dest.
void TMemoryStream::SaveToStream(TStream& Dest) const { Dest.WriteBuffer(FData.data(), FData.size()); }

void TMemoryStream::LoadFromFile(const std::u16string& FileName)
{
    TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(F);
}

void TMemoryStream::SaveToFile(const std::u16string& FileName) const
{
    TFileStream F(FileName, fmCreate);
    SaveToStream(F);
}

// --- TFileStream -----------------------------------------------------------------------------

TFileStream::TFileStream(const std::u16string& FileName, std::uint16_t Mode)
    : FFileName(Utf16ToUtf8(FileName))
{
    Open(Mode);
}

TFileStream::TFileStream(const std::string& Utf8FileName, std::uint16_t Mode) : FFileName(Utf8FileName)
{
    Open(Mode);
}

void CheckFileName(const std::string& Utf8FileName)
{
    if (Utf8FileName.find('\0') != std::string::npos)
        throw Exception("Invalid filename.");
}

void TFileStream::Open(std::uint16_t Mode)
{
    CheckFileName(FFileName);
    int Flags = O_CLOEXEC;
    // fmCreate is compared whole and before the mask, because its two low bits are zero and would
    // otherwise select read-only.
    if (Mode == fmCreate) {
        Flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // Only the two low bits choose the access; share bits such as fmShareDenyWrite are masked
        // off.
        switch (Mode & 0x3) {
        case fmOpenWrite: Flags |= O_WRONLY; break;
        case fmOpenReadWrite: Flags |= O_RDWR; break;
        default: Flags |= O_RDONLY; break;
        }
    }
    FHandle = ::open(FFileName.c_str(), Flags, 0666);
    if (FHandle < 0) {
        // The error text is taken at once, before a later call can change errno.
        const std::string Why = std::strerror(errno);
        if (Mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + FFileName + "\". " + Why);
        throw EFOpenError("Cannot open file \"" + FFileName + "\". " + Why);
    }
    struct stat St {};
    // The system lets a directory be opened read-only, so it is refused here. The handle is closed
    // by hand because the destructor does not run when a constructor throws.
    if (::fstat(FHandle, &St) == 0 && S_ISDIR(St.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + FFileName + "\". Is a directory");
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

std::size_t TFileStream::Read(void* Buffer, std::size_t Count)
{
    std::size_t Done = 0;
    // The system may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until Count is met. End of file and a read error both end it with a short count, which
    // ReadBuffer turns into EReadError.
    while (Done < Count) {
        const ssize_t N = ::read(FHandle, static_cast<char*>(Buffer) + Done, Count - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Done += static_cast<std::size_t>(N);
    }
    return Done;
}

std::size_t TFileStream::Write(const void* Buffer, std::size_t Count)
{
    std::size_t Done = 0;
    while (Done < Count) {
        const ssize_t N = ::write(FHandle, static_cast<const char*>(Buffer) + Done, Count - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Done += static_cast<std::size_t>(N);
    }
    return Done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
    if (R < 0)
        throw EStreamError("Invalid stream position");
    return R;
}

void TFileStream::SetSize(std::int64_t NewSize)
{
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
        throw EStreamError("Cannot set the size of \"" + FFileName + "\"");
}

TStringStream::TStringStream(const std::string& Text)
{
    WriteString(Text);
    // Writing left the position at the end; rewinding lets the first Read return the text.
    SetPosition(0);
}

// --- TStringList -----------------------------------------------------------------------------

int TStringList::Add(const std::string& S)
{
    FItems.push_back(S);
    return Count() - 1;
}

void TStringList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
    FItems.erase(FItems.begin() + Index);
}

int TStringList::IndexOf(const std::string& S) const
{
    for (int I = 0; I < Count(); ++I)
        if (SameText(FItems[static_cast<std::size_t>(I)], S))
            return I;
    return -1;
}

std::string TStringList::Text() const
{
    std::string R;
    // The last line gets its CR LF too: "a" and "b" give "a\r\nb\r\n", and an empty list gives an
    // empty string.
    for (const auto& S : FItems) {
        R += S;
        R += "\r\n";
    }
    return R;
}

// --- TComponent ------------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // Components that outlive their owner lose the link, so their own destructors do not reach
    // into a freed list. One that dies first takes itself out of its owner's list below.
    for (TComponent* C : FComponents)
        C->FOwner = nullptr;
    if (FOwner) {
        auto& L = FOwner->FComponents;
        L.erase(std::remove(L.begin(), L.end(), this), L.end());
    }
}

namespace {

std::string EscapePropertyValue(const std::string& V)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string R;
    for (unsigned char C : V) {
        // The percent sign is escaped along with control and non-ASCII bytes, so the text can be
        // reversed: "5%" followed by a line feed becomes "5%25%0A". The line feed must go because
        // it separates properties.
        if (C < 0x20 || C >= 0x7F || C == '%') {
            R += '%';
            R += Hex[C >> 4];
            R += Hex[C & 15];
        } else {
            R += static_cast<char>(C);
        }
    }
    return R;
}

std::string UnescapePropertyValue(const std::string& V)
{
    auto HexVal = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        return -1;
    };
    std::string R;
    for (std::size_t I = 0; I < V.size(); ++I) {
        // A percent sign without two hex digits after it is kept as it stands, so "5%" and "%G1"
        // pass through unchanged.
        if (V[I] == '%' && I + 2 < V.size() && HexVal(V[I + 1]) >= 0 && HexVal(V[I + 2]) >= 0) {
            R += static_cast<char>(HexVal(V[I + 1]) * 16 + HexVal(V[I + 2]));
            I += 2;
        } else {
            R += V[I];
        }
    }
    return R;
}

std::mutex& RegistryLock()
{
    // Being local statics, the mutex and the map below are created on first use, so registration
    // also works during static initialization.
    static std::mutex M;
    return M;
}

std::map<std::string, std::vector<std::string>>& Registry()
{
    static std::map<std::string, std::vector<std::string>> R;
    return R;
}

}  // namespace

std::string WriteComponentProperties(TComponent& Component)
{
    std::string R;
    for (const auto& P : Component.PublishedProperties()) {
        if (!P.Stored || !P.Get)
            continue;
        const std::string V = P.Get();
        // A value equal to its default leaves no line, so reading the text back does not reset
        // that property; the target should start out with its defaults.
        if (V != P.Default)
            R += P.Name + " = " + EscapePropertyValue(V) + "\n";
    }
    return R;
}

void ReadComponentProperties(TComponent& Component, const std::string& Text)
{
    auto Props = Component.PublishedProperties();
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t End = Text.find('\n', Pos);
        // A last line without a line feed is still read; Pos then passes the end and the loop
        // stops.
        if (End == std::string::npos)
            End = Text.size();
        const std::string Line = Text.substr(Pos, End - Pos);
        Pos = End + 1;
        // The first " = " splits the line, so a value may contain the same characters but a
        // property name may not.
        const std::size_t Eq = Line.find(" = ");
        if (Line.empty())
            continue;
        if (Eq == std::string::npos)
            throw EReadError("Invalid property line: " + Line);
        const std::string Name = Line.substr(0, Eq);
        auto It = std::find_if(Props.begin(), Props.end(), [&](const TPropertyInfo& P) { return P.Name == Name; });
        if (It == Props.end())
            throw EReadError("Property " + Name + " does not exist");
        // A known property that is not stored is skipped silently, whereas an unknown name raises.
        // Properties set before a raise keep their new values.
        if (It->Stored && It->Set)
            It->Set(UnescapePropertyValue(Line.substr(Eq + 3)));
    }
}

std::string BoolText(bool B) { return B ? "True" : "False"; }

bool TextBool(const std::string& S)
{
    if (S == "True")
        return true;
    if (S == "False")
        return false;
    throw EConvertError("'" + S + "' is not a valid boolean value");
}

int TextEnum(const std::string& S, int Max)
{
    const auto V = StrToInt(S);
    // The range is checked before the value is narrowed to int.
    if (V < 0 || V > Max)
        throw EConvertError("'" + S + "' is out of range");
    return static_cast<int>(V);
}

void RegisterComponents(const std::string& Page, const std::vector<std::string>& ClassNames)
{
    std::lock_guard<std::mutex> G(RegistryLock());
    auto& L = Registry()[Page];
    // Registering a name again on the same page changes nothing, and names keep the order of their
    // first registration.
    for (const auto& N : ClassNames)
        if (std::find(L.begin(), L.end(), N) == L.end())
            L.push_back(N);
}

std::vector<std::string> RegisteredComponents(const std::string& Page)
{
    std::lock_guard<std::mutex> G(RegistryLock());
    auto It = Registry().find(Page);
    // The result is a copy made while the lock is held, so callers can use it while others
    // register. An unknown page gives an empty list and is not added to the table.
    return It == Registry().end() ? std::vector<std::string>{} : It->second;
}

}  // namespace vlx
