#include "VLXDoc.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "VLXCrypt.h"

namespace vlx {

namespace {

using Pad32 = std::array<std::uint8_t, 32>;

// Document key length in bytes for a key type.
int KeyBytes(TVLXKeyType T) { return T == k40 ? 5 : 16; }

// The first min(Length, 32) bytes of the password, then PadStr up to 32 bytes.
void PadTrunc(const void* Password, std::int32_t Length, std::uint8_t* Result)
{
    const std::size_t L = Length <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(Length), 32);
    if (L)
        std::memcpy(Result, Password, L);
    std::memcpy(Result + L, PadStr.data(), 32 - L);
}

// Key for RC4 (or AES) of the strings and streams of one object. Every object is written with
// generation 0; AES appends the "sAlT" bytes the standard prescribes for it.
MD5Digest ObjectKey(const std::uint8_t* DocKey, TVLXKeyType Type, std::int32_t ObjectNumber, int& Size)
{
    std::uint8_t Buf[25] = {};
    const int N = KeyBytes(Type);
    std::memcpy(Buf, DocKey, static_cast<std::size_t>(N));
    const auto Num = static_cast<std::uint32_t>(ObjectNumber);
    Buf[N] = static_cast<std::uint8_t>(Num);
    Buf[N + 1] = static_cast<std::uint8_t>(Num >> 8);
    Buf[N + 2] = static_cast<std::uint8_t>(Num >> 16);
    int Len = N + 5;
    if (Type == aes128) {
        std::memcpy(Buf + Len, "sAlT", 4);
        Len += 4;
    }
    MD5Digest Key = MD5String(Buf, Len);
    SecureZero(Buf, sizeof Buf);
    Size = std::min(N + 5, 16);
    return Key;
}

// RC4 over Size bytes in place with a fresh key schedule.
void RC4Apply(const std::uint8_t* Key, int KeySize, std::uint8_t* Data, std::size_t Size)
{
    if (Size > static_cast<std::size_t>(INT32_MAX))
        throw Exception("RC4: data too long");
    TRC4Data RC4;
    RC4Init(RC4, Key, KeySize);
    RC4Crypt(RC4, Data, Data, static_cast<std::int32_t>(Size));
    SecureZero(&RC4, sizeof RC4);
}

// AESV2: a fresh random IV in front of the CBC cipher text.
std::string AESApply(const std::uint8_t* Key, const void* Data, std::size_t Size)
{
    std::uint8_t IV[16];
    RandomBytes(IV, sizeof IV);
    return std::string(reinterpret_cast<const char*>(IV), sizeof IV) + AES128CBCEncrypt(Key, IV, Data, Size);
}

// The encrypted bytes of Value. RC4 keeps the length (and leaves an empty value empty); AES
// encrypts empty values too, since a reader expects at least the IV and one block.
std::string CrptStr(const std::string& Value, const std::uint8_t* DocKey, TVLXKeyType Type, std::int32_t ObjectNumber)
{
    if (Value.empty() && Type != aes128)
        return Value;
    int KeySize = 0;
    MD5Digest Key = ObjectKey(DocKey, Type, ObjectNumber, KeySize);
    std::string R;
    if (Type == aes128) {
        R = AESApply(Key.data(), Value.data(), Value.size());
    } else {
        R = Value;
        RC4Apply(Key.data(), KeySize, reinterpret_cast<std::uint8_t*>(R.data()), R.size());
    }
    SecureZero(Key.data(), Key.size());
    return R;
}

// Encrypts the stream's bytes in place; under AES the stream grows by the IV and the padding.
void CrptStrm(TMemoryStream& Stream, const std::uint8_t* DocKey, TVLXKeyType Type, std::int32_t ObjectNumber)
{
    const std::size_t Size = Stream.Data().size();
    if (Size == 0 && Type != aes128)
        return;
    int KeySize = 0;
    MD5Digest Key = ObjectKey(DocKey, Type, ObjectNumber, KeySize);
    if (Type == aes128) {
        const std::string R = AESApply(Key.data(), Stream.Memory(), Size);
        Stream.Clear();
        Stream.Write(R.data(), R.size());
    } else {
        RC4Apply(Key.data(), KeySize, static_cast<std::uint8_t*>(Stream.Memory()), Size);
    }
    SecureZero(Key.data(), Key.size());
}

// The bytes a hexadecimal string stands for: white space and other stray bytes skipped, an odd
// last digit completed with 0.
std::string HexBytes(const std::string& Digits)
{
    std::string R;
    int High = -1;
    for (char C : Digits) {
        int V;
        if (C >= '0' && C <= '9')
            V = C - '0';
        else if (C >= 'a' && C <= 'f')
            V = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
            V = C - 'A' + 10;
        else
            continue;
        if (High < 0) {
            High = V;
        } else {
            R += static_cast<char>(High * 16 + V);
            High = -1;
        }
    }
    if (High >= 0)
        R += static_cast<char>(High * 16);
    return R;
}

// Wipes every byte the string's buffer holds, its spare capacity included, and empties it.
void WipeString(std::string& S)
{
    S.resize(S.capacity());
    SecureZero(S.data(), S.size());
    S.clear();
}

// 50 more rounds of MD5 over the first N bytes (revision 3).
void Rehash50(MD5Digest& D, int N)
{
    for (int I = 0; I < 50; ++I)
        D = MD5String(D.data(), N);
}

// RC4 over Data with Key, then (revision 3) 19 more passes, pass I with the key bytes XORed with I.
void RC4Passes(const std::uint8_t* Key, int N, std::uint8_t* Data, std::size_t Size, bool Revision3)
{
    RC4Apply(Key, N, Data, Size);
    if (!Revision3)
        return;
    std::uint8_t K[16];
    for (int I = 1; I <= 19; ++I) {
        for (int B = 0; B < N; ++B)
            K[B] = static_cast<std::uint8_t>(Key[B] ^ I);
        RC4Apply(K, N, Data, Size);
    }
    SecureZero(K, sizeof K);
}

}  // namespace

TVellix::TSecretKey::~TSecretKey() { SecureZero(Bytes, sizeof Bytes); }

void TVellix::WipeSecrets()
{
    WipeString(FUserPassword);
    WipeString(FOwnerPassword);
    SecureZero(FCurrentKey.Bytes, sizeof FCurrentKey.Bytes);
}

void TVellix::SetUserPassword(const std::string& Value)
{
    if (&Value == &FUserPassword)
        return;
    WipeString(FUserPassword);
    FUserPassword = Value;
}

void TVellix::SetOwnerPassword(const std::string& Value)
{
    if (&Value == &FOwnerPassword)
        return;
    WipeString(FOwnerPassword);
    FOwnerPassword = Value;
}

void TVellix::SetCryptKeyType(TVLXKeyType Value)
{
    FCryptKeyLength = CheckEnum(Value, aes128, "CryptKeyLength");
    FRevision = Value == k40 ? 2 : 3;
}

void TVellix::CreateKeys()
{
    const int N = FRevision == 2 ? 5 : 16;
    const bool R3 = FRevision != 2;
    std::uint8_t User[32], Owner[32];
    PadTrunc(FUserPassword.data(), static_cast<std::int32_t>(std::min<std::size_t>(FUserPassword.size(), 32)), User);
    const std::string& OwnerSource = FOwnerPassword.empty() ? FUserPassword : FOwnerPassword;
    PadTrunc(OwnerSource.data(), static_cast<std::int32_t>(std::min<std::size_t>(OwnerSource.size(), 32)), Owner);

    // Owner entry: the padded user password under a key from the owner password.
    MD5Digest OKey = MD5String(Owner, 32);
    if (R3)
        Rehash50(OKey, 16);
    std::uint8_t O[32];
    std::memcpy(O, User, 32);
    RC4Passes(OKey.data(), N, O, 32, R3);
    OwUsPass.assign(reinterpret_cast<const char*>(O), 32);

    // Document key.
    const std::string ID = HexBytes(DocID);
    const auto P = static_cast<std::uint32_t>(ProtectFlags);
    const std::uint8_t PBytes[4] = {static_cast<std::uint8_t>(P), static_cast<std::uint8_t>(P >> 8),
                                    static_cast<std::uint8_t>(P >> 16), static_cast<std::uint8_t>(P >> 24)};
    MD5Context Ctx;
    MD5Init(Ctx);
    MD5Update(Ctx, User, 32);
    MD5Update(Ctx, O, 32);
    MD5Update(Ctx, PBytes, 4);
    MD5Update(Ctx, ID.data(), static_cast<std::uint32_t>(ID.size()));
    MD5Digest Key;
    MD5Final(Ctx, Key);
    if (R3)
        Rehash50(Key, 16);
    std::memset(FCurrentKey.Bytes, 0, sizeof FCurrentKey.Bytes);
    std::memcpy(FCurrentKey.Bytes, Key.data(), static_cast<std::size_t>(N));

    // User entry.
    std::uint8_t U[32];
    if (!R3) {
        std::memcpy(U, PadStr.data(), 32);
        RC4Passes(FCurrentKey.Bytes, N, U, 32, false);
    } else {
        MD5Init(Ctx);
        MD5Update(Ctx, PadStr.data(), 32);
        MD5Update(Ctx, ID.data(), static_cast<std::uint32_t>(ID.size()));
        MD5Digest H;
        MD5Final(Ctx, H);
        std::memcpy(U, H.data(), 16);
        RC4Passes(FCurrentKey.Bytes, 16, U, 16, true);
        std::memset(U + 16, ' ', 16);
    }
    UsPassStr.assign(reinterpret_cast<const char*>(U), 32);

    SecureZero(User, sizeof User);
    SecureZero(Owner, sizeof Owner);
    SecureZero(OKey.data(), OKey.size());
    SecureZero(Key.data(), Key.size());
}

void TVellix::EnableEncrypt()
{
    // Everything the file's encryption depends on is fixed here, once: later changes of the
    // properties cannot mix a key of one type with the entries of another.
    FCryptKeyTaken = FCryptKeyLength;
    FRevision = FCryptKeyTaken == k40 ? 2 : 3;
    const TVLXProtectOptions Options = FProtectOptions;

    auto* Dict = CreateIndirectDictionary();
    FEncryprtIndex = static_cast<int>(IndirectObjects.size()) - 1;
    FEncryptDict = Dict;
    Dict->AddNameValue("Filter", "Standard");

    static const std::int32_t Bit[8] = {4, 8, 16, 32, 2048, 256, 512, 1024};
    const int Usable = FCryptKeyTaken == k40 ? 4 : 8;
    ProtectFlags = FCryptKeyTaken == k40 ? -64 : -3904;
    for (int I = 0; I < Usable; ++I)
        if (Options.Contains(static_cast<TVLXProtection>(I)))
            ProtectFlags += Bit[I];

    switch (FCryptKeyTaken) {
    case k40:
        Dict->AddNumericValue("V", 1);
        Dict->AddNumericValue("R", 2);
        break;
    case k128:
        Dict->AddNumericValue("V", 2);
        Dict->AddNumericValue("R", 3);
        Dict->AddNumericValue("Length", 128);
        break;
    case aes128: {
        Dict->AddNameValue("StmF", "StdCF");
        Dict->AddNumericValue("V", 4);
        Dict->AddNumericValue("R", 4);
        auto* CF = Dict->AddValue("CF", std::make_unique<TVLXDictionaryObject>(nullptr));
        auto* Std = CF->AddValue("StdCF", std::make_unique<TVLXDictionaryObject>(nullptr));
        Std->AddNumericValue("Length", 16);
        Std->AddNameValue("CFM", "AESV2");
        Std->AddNameValue("AuthEvent", "DocOpen");
        Dict->AddNameValue("StrF", "StdCF");
        Dict->AddNumericValue("Length", 128);
        break;
    }
    }
    CreateKeys();
    Dict->AddNumericValue("P", 0)->SetInteger(ProtectFlags);
    Dict->AddStringValue("O", OwUsPass);
    Dict->AddStringValue("U", UsPassStr);
    FEncryptionInForce = true;
}

bool TVellix::EncryptionInForce() const { return FEncryptionInForce && FActivateProtection; }

std::string TVellix::CryptString(const TVLXStringObject& S, int ObjectNumber)
{
    if (!EncryptionInForce())
        return S.IsHexadecimal ? "<" + S.Value + ">" : "(" + _EscapeText(S.Value) + ")";
    if (S.IsHexadecimal)
        return "<" + _StrToHex(CrptStr(HexBytes(S.Value), FCurrentKey.Bytes, FCryptKeyTaken, ObjectNumber)) + ">";
    return "(" + _EscapeText(CrptStr(S.Value, FCurrentKey.Bytes, FCryptKeyTaken, ObjectNumber)) + ")";
}

void TVellix::CryptStream(TMemoryStream& Stream, int ObjectNumber)
{
    if (EncryptionInForce())
        CrptStrm(Stream, FCurrentKey.Bytes, FCryptKeyTaken, ObjectNumber);
}

}  // namespace vlx
