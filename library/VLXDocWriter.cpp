#include "VLXDoc.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "Shell.h"
#include "TempStore.h"

namespace vlx {

// Output of one write: bytes go through a buffer that is flushed to the stream in large pieces.
struct TVellix::WriteState {
    explicit WriteState(TStream& S) : Out(S), Start(S.Position()) {}
    void Put(std::string_view Text)
    {
        Buf += Text;
        if (Buf.size() >= (1u << 16))
            Flush();
    }
    void Put(const void* Data, std::size_t Size)
    {
        if (Size >= (1u << 16)) {
            Flush();
            Out.WriteBuffer(Data, Size);
            Written += Size;
            return;
        }
        Buf.append(static_cast<const char*>(Data), Size);
        if (Buf.size() >= (1u << 16))
            Flush();
    }
    void Flush()
    {
        Out.WriteBuffer(Buf.data(), Buf.size());
        Written += Buf.size();
        Buf.clear();
    }
    // Offset from the start of the stream (the offsets of the cross-reference table count from there).
    std::int64_t Pos() const { return Start + static_cast<std::int64_t>(Written + Buf.size()); }

    TStream& Out;
    std::int64_t Start;
    std::size_t Written = 0;
    std::string Buf;
    // Stored stream data on its way to the output.
    std::vector<std::uint8_t> Piece;
    // Old number and generation -> new number, for the objects written.
    std::unordered_map<std::uint64_t, std::int32_t> Links;
    // The new number of the indirect object being written (keys its strings' encryption).
    std::int32_t CurrentObject = 0;
    bool Encrypt = false;
};

namespace {

std::uint64_t LinkKey(TVLXObjectNumber N)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(N.ObjectNumber)) << 32) |
           static_cast<std::uint32_t>(N.GenerationNumber);
}

std::string IntText(std::int64_t V)
{
    char Buf[24];
    auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
    return std::string(Buf, R.ptr);
}

std::string Padded10(std::int64_t V)
{
    std::string S = IntText(V);
    return S.size() < 10 ? std::string(10 - S.size(), '0') + S : S;
}

}  // namespace

// A number as the file holds it: whole values exactly, fractions with the digits of the
// single-precision value; never an exponent, within the bound of _ClampNumber.
std::string PdfNumberText(float Value)
{
    // Past 2^24 every float is whole, so a clamped value is written as an integer.
    if (const long double V = _ClampNumber(Value); V == std::trunc(V))
        return IntText(static_cast<std::int64_t>(V));
    const auto I = static_cast<std::int32_t>(std::trunc(Value));  // |Value| < 2^24 here
    float F = 10.0f * (Value - static_cast<float>(I));
    int D = 1;
    while (F != std::trunc(F)) {
        F = F * 10.0f;
        ++D;
    }
    std::string Digits = IntText(static_cast<std::int64_t>(std::fabs(F)));
    if (static_cast<int>(Digits.size()) < D)
        Digits = std::string(static_cast<std::size_t>(D) - Digits.size(), '0') + Digits;
    return (Value < 0 && I == 0 ? "-" : "") + IntText(I) + "." + Digits;
}

// A name with the bytes of 0x20 and below trimmed from both ends; delimiters and bytes outside
// the printable range become #xx so the name cannot break the file. '#' is kept: names read
// from files carry their escapes as they stood.
std::string PdfNameText(const std::string& Value)
{
    std::size_t B = 0, E = Value.size();
    while (B < E && static_cast<unsigned char>(Value[B]) <= 0x20)
        ++B;
    while (E > B && static_cast<unsigned char>(Value[E - 1]) <= 0x20)
        --E;
    static const char Hex[] = "0123456789ABCDEF";
    std::string R = "/";
    for (std::size_t I = B; I < E; ++I) {
        const unsigned char C = static_cast<unsigned char>(Value[I]);
        const bool Delim = C == '(' || C == ')' || C == '<' || C == '>' || C == '[' || C == ']' || C == '{' ||
                           C == '}' || C == '/' || C == '%';
        if (C <= 0x20 || C >= 0x7F || Delim) {
            R += '#';
            R += Hex[C >> 4];
            R += Hex[C & 15];
        } else {
            R += static_cast<char>(C);
        }
    }
    return R;
}

std::string TVellix::ScalarText(WriteState& W, TVLXObject* Object)
{
    switch (Object->ObjectType) {
    case otBoolean: return static_cast<TVLXBooleanObject*>(Object)->Value ? "true" : "false";
    case otNull: return "null";
    case otNumeric: {
        auto* N = static_cast<TVLXNumericObject*>(Object);
        if (auto E = N->Exact())
            return IntText(*E);
        return PdfNumberText(N->Value);
    }
    case otName: return PdfNameText(static_cast<TVLXNameObject*>(Object)->Value);
    case otString: {
        auto* S = static_cast<TVLXStringObject*>(Object);
        if (W.Encrypt && W.CurrentObject > 0)
            return CryptString(*S, W.CurrentObject);
        if (S->IsHexadecimal)
            return "<" + S->Value + ">";
        return "(" + _EscapeText(S->Value) + ")";
    }
    case otLink: {
        auto* L = static_cast<TVLXLink*>(Object);
        if (L->Value.ObjectNumber == 0)
            return "0 0 R";
        auto It = W.Links.find(LinkKey(L->Value));
        // A reference to an object that is not written names nothing in the file.
        if (It == W.Links.end())
            return "null";
        return IntText(It->second) + " 0 R";
    }
    default: return std::string();
    }
}

int TVellix::SaveArrayObject(WriteState& W, TVLXArrayObject* Object)
{
    W.Put("[ ");
    int Counted = 2;
    int Counter = 0;
    const int Last = Object->Count() - 1;
    for (int K = 0; K <= Last; ++K) {
        if (Counter >= 100) {
            W.Put("\r\n");
            Counter = 0;
            Counted += 2;
        }
        TVLXObject* Item = Object->GetIndexedItem(K);
        if (Item->IsDeleted)
            continue;
        const int N = SaveTypeObject(W, Item, true);
        Counter += N;
        Counted += N;
        if (K < Last)
            W.Put(" ");
    }
    W.Put(" ]");
    return Counted;
}

int TVellix::SaveDictionaryObject(WriteState& W, TVLXDictionaryObject* Object, bool Nested)
{
    W.Put(Nested ? "<< " : "<< \n");
    int Counted = 4;
    for (auto& Item : Object->Items) {
        TVLXObject* V = Item.Value.get();
        if (V->IsDeleted)
            continue;
        W.Put("/");
        W.Put(Item.Key);
        W.Put(" ");
        Counted += static_cast<int>(Item.Key.size()) + SaveTypeObject(W, V, true) + 3;
        if (V->ObjectType != otString && V->ObjectType != otDictionary)
            W.Put(" ");
        if (!Nested)
            W.Put("\n");
    }
    W.Put(Nested ? ">> " : ">> \n");
    return Counted;
}

int TVellix::SaveStreamObject(WriteState& W, TVLXStreamObject* Object)
{
    // Stored data is read back piece by piece and stays stored, so a later write finds it again.
    const TVLXStreamData& Data = Object->Stream;
    std::unique_ptr<TMemoryStream> Encrypted;
    if (W.Encrypt && W.CurrentObject > 0) {
        Encrypted = std::make_unique<TMemoryStream>();
        Encrypted->SetSize(static_cast<std::int64_t>(Data.Size()));
        Data.Read(0, Encrypted->Memory(), Data.Size());
        CryptStream(*Encrypted, W.CurrentObject);
    }
    const std::size_t Size = Encrypted ? Encrypted->Data().size() : Data.Size();
    auto* Len = dynamic_cast<TVLXNumericObject*>(Object->Dictionary->GetValue("Length"));
    if (!Len) {
        Object->Dictionary->DeleteValue("Length");
        Len = Object->Dictionary->AddNumericValue("Length", 0);
    }
    // The exact byte count, even past the float's exact range.
    Len->SetInteger(static_cast<std::int64_t>(Size));
    const int Counted = SaveDictionaryObject(W, Object->Dictionary.get(), true);
    W.Put("\nstream\n");
    if (Encrypted) {
        W.Put(Encrypted->Memory(), Size);
    } else if (Data.IsStored()) {
        W.Piece.resize(std::min<std::size_t>(Size, 1u << 20));
        for (std::size_t Done = 0; Done < Size;) {
            const std::size_t N = std::min(W.Piece.size(), Size - Done);
            Data.Read(Done, W.Piece.data(), N);
            W.Put(W.Piece.data(), N);
            Done += N;
        }
    } else if (Size) {
        W.Put(Data->Memory(), Size);
    }
    W.Put("\nendstream\n");
    return Counted + 18 + static_cast<int>(std::min<std::size_t>(Size, 1u << 30));
}

int TVellix::SaveTypeObject(WriteState& W, TVLXObject* Object, bool Nested)
{
    if (!Nested) {
        // The encryption dictionary's strings are the password verifiers, written as they are.
        W.CurrentObject = Object == FEncryptDict ? 0 : Object->ID.ObjectNumber;
        const std::string Head = IntText(Object->ID.ObjectNumber) + " 0 obj";
        int Counted = 0;
        switch (Object->ObjectType) {
        case otDictionary:
            W.Put(Head + "\n");
            Counted = SaveDictionaryObject(W, static_cast<TVLXDictionaryObject*>(Object), false);
            W.Put("endobj\n");
            return Counted + static_cast<int>(Head.size()) + 1 + 7;
        case otStream:
            W.Put(Head + "\n");
            Counted = SaveStreamObject(W, static_cast<TVLXStreamObject*>(Object));
            W.Put("endobj\n");
            return Counted + static_cast<int>(Head.size()) + 1 + 7;
        case otArray:
            W.Put(Head + "\r\n");
            Counted = SaveArrayObject(W, static_cast<TVLXArrayObject*>(Object));
            W.Put("\r\nendobj\r\n");
            return Counted + static_cast<int>(Head.size()) + 2 + 10;
        default: {
            const std::string T = ScalarText(W, Object);
            W.Put(Head + "\r\n" + T + "\r\nendobj\r\n");
            return static_cast<int>(T.size() + Head.size()) + 2 + 10;
        }
        }
    }
    switch (Object->ObjectType) {
    case otDictionary: return SaveDictionaryObject(W, static_cast<TVLXDictionaryObject*>(Object), true);
    case otStream: return SaveStreamObject(W, static_cast<TVLXStreamObject*>(Object));
    case otArray: return SaveArrayObject(W, static_cast<TVLXArrayObject*>(Object));
    default: {
        const std::string T = ScalarText(W, Object);
        W.Put(T);
        return static_cast<int>(T.size());
    }
    }
}

void TVellix::SaveToStream(TStream& Stream)
{
    WriteState W(Stream);
    W.Encrypt = EncryptionInForce();
    W.Put(W.Encrypt && FCryptKeyTaken == aes128 ? "%PDF-1.6\n" : "%PDF-1.5\n");
    W.Put("%vPlC\n");

    // Without encryption in force the encryption dictionary, which holds the password
    // verifiers, is left out of the file.
    auto Skipped = [&](const TVLXObject* O) { return O->IsDeleted || (!W.Encrypt && O == FEncryptDict); };
    std::int32_t Next = 0;
    for (auto& O : IndirectObjects) {
        if (Skipped(O.get()))
            continue;
        W.Links[LinkKey(O->ID)] = ++Next;
        O->ID = {Next, 0};
    }
    // From here the number index names the new numbers.
    FObjectIndex.clear();
    for (auto& O : IndirectObjects)
        if (!Skipped(O.get()))
            FObjectIndex.emplace(LinkKey(O->ID), O.get());

    std::vector<std::int64_t> Offsets;
    Offsets.reserve(static_cast<std::size_t>(Next));
    for (auto& O : IndirectObjects) {
        if (Skipped(O.get()))
            continue;
        Offsets.push_back(W.Pos());
        SaveTypeObject(W, O.get(), false);
    }
    W.CurrentObject = 0;

    const std::int64_t X = W.Pos();
    W.Put("xref\r\n0 " + IntText(Next + 1) + "\r\n0000000000 65535 f\r\n");
    for (std::int64_t Off : Offsets)
        W.Put(Padded10(Off) + " 00000 n\r\n");
    auto Ref = [&](int Index) {
        TVLXObject* O = Index >= 0 && Index < static_cast<int>(IndirectObjects.size())
                            ? IndirectObjects[static_cast<std::size_t>(Index)].get()
                            : nullptr;
        return O && !O->IsDeleted ? IntText(O->ID.ObjectNumber) + " 0 R" : std::string("null");
    };
    W.Put("trailer\r\n<<\r\n/Size " + IntText(Next + 1) + "\r\n");
    W.Put("/Root " + Ref(FRootIndex) + "\r\n");
    W.Put("/Info " + Ref(FInfoIndex) + "\r\n");
    if (W.Encrypt) {
        W.Put("/Encrypt " + Ref(FEncryprtIndex) + "\r\n");
        W.Put("/ID [<" + DocID + "> <" + DocID + ">]\r\n");
    }
    W.Put(">>\r\nstartxref\r\n" + IntText(X) + "\r\n%%EOF\r\n");
    W.Flush();
}

void TVellix::FinishStream(TVLXStreamData& Data)
{
    if (Data.IsStored() || Data.Size() == 0 || Data.Size() < TempStoreThreshold)
        return;
    if (!FTempStore)
        FTempStore = std::make_shared<TTempStore>();
    Data.MoveTo(FTempStore);
}

void TVellix::SaveToFile(const std::u16string& FileName)
{
    {
        TFileStream F(FileName, fmCreate);
        SaveToStream(F);
    }
    if (FAutoLaunch)
        ShellOpenFile(Utf16ToUtf8(FileName));  // a failed launch does not undo the saved file
}

}  // namespace vlx
