// The PDF object parser: readers over the bytes of the document's input, used by the loader.
// Every reader raises on damaged input; the loader reports all of them as "The file is damaged.".
#include "VLXDoc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vlx {

namespace {

constexpr unsigned char CR = 13, LF = 10;

// Covers NUL and the other control bytes as well as the space. The parameter is unsigned so that
// bytes from 128 up stay above 32; as negative signed chars they would count as blanks.
bool IsBlank(unsigned char C) { return C <= 32; }

// Ends names, numbers and keywords.
bool IsDelimiter(unsigned char C)
{
    return IsBlank(C) || C == '(' || C == ')' || C == '<' || C == '>' || C == '[' || C == ']' || C == '{' ||
           C == '}' || C == '/' || C == '%';
}

bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }

unsigned char Lower(unsigned char C) { return C >= 'A' && C <= 'Z' ? static_cast<unsigned char>(C + 32) : C; }

// Decimal digits as an exact integer; nullopt when they overflow.
std::optional<std::int64_t> DigitsValue(std::string_view Digits)
{
    std::int64_t V = 0;
    // from_chars reports overflow through ec, and an empty view as an invalid argument. The ptr
    // test rejects input that has something other than digits after the number, so a value comes
    // back only when the whole view was used.
    auto R = std::from_chars(Digits.data(), Digits.data() + Digits.size(), V);
    if (R.ec != std::errc() || R.ptr != Digits.data() + Digits.size())
        return std::nullopt;
    return V;
}

// Gives 0 to 15, or -1 for a byte that is not a hexadecimal digit; both cases of letter are taken,
// so 'F' and 'f' give 15.
int HexValue(unsigned char C)
{
    if (IsDigit(C))
        return C - '0';
    C = Lower(C);
    return C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
}

}  // namespace

// Does not return. Callers count on that: they dereference an optional or use a pointer right
// after a failed test has called this.
void TVellix::Damaged() { throw Exception("The file is damaged."); }

bool TVellix::AtInputEnd() const { return FIn->Pos >= FIn->Data.size(); }

// Reads one byte and moves past it. Running out of input raises here, which is what ends the loops
// in LoadStringObject when the closing character is absent.
unsigned char TVellix::NextByte()
{
    if (AtInputEnd())
        Damaged();
    return static_cast<unsigned char>(FIn->Data[FIn->Pos++]);
}

void TVellix::SkipBlanks()
{
    // Comments count as blanks: producers put them inside objects ("/Type /Page % 1").
    const std::string& D = FIn->Data;
    while (!AtInputEnd()) {
        const unsigned char C = static_cast<unsigned char>(D[FIn->Pos]);
        if (C == '%') {
            // Stops on the line end without taking it; the next turn of the outer loop skips it as
            // a blank.
            while (!AtInputEnd() && D[FIn->Pos] != '\r' && D[FIn->Pos] != '\n')
                ++FIn->Pos;
        } else if (IsBlank(C)) {
            ++FIn->Pos;
        } else {
            break;
        }
    }
}

// Only the input is folded to lower case, so Keyword must be given in lower case. The position
// moves on a full match only, which lets callers try one keyword after another. What follows the
// keyword is not looked at.
bool TVellix::SkipKeyword(const char* Keyword)
{
    const std::string& D = FIn->Data;
    std::size_t P = FIn->Pos;
    for (const char* K = Keyword; *K; ++K, ++P)
        if (P >= D.size() || Lower(static_cast<unsigned char>(D[P])) != static_cast<unsigned char>(*K))
            return false;
    FIn->Pos = P;
    return true;
}

// Returns the text up to the next CR or LF and steps over that one byte. A CR LF pair therefore
// ends two lines: "a\r\nbc" gives "a", then an empty string, then "bc".
std::string TVellix::LoadDocString()
{
    const std::string& D = FIn->Data;
    // A reference, so moving P moves the input position itself.
    std::size_t& P = FIn->Pos;
    if (P + 1 >= D.size())
        return std::string();
    const std::size_t Start = P;
    while (P < D.size() && D[P] != '\r' && D[P] != '\n')
        ++P;
    std::string Line = D.substr(Start, P - Start);
    if (P < D.size())
        ++P;  // the CR or LF
    return Line;
}

// Reads lines from the end towards the start, leaving the position at the start of the line
// returned, ready for the next call. With the position at the end of "116\n%%EOF\n", the first
// call gives "%%EOF" and the second "116".
std::string TVellix::LoadBackDocString()
{
    // Here the position is the end (exclusive) of what is still to be read backwards.
    const std::string& D = FIn->Data;
    std::size_t E = std::min(FIn->Pos, D.size());
    // Drops line ends and other control bytes after the line, so blank lines are passed over;
    // spaces are kept, as 32 is not below 32.
    while (E > 0 && static_cast<unsigned char>(D[E - 1]) < 32)
        --E;
    std::size_t S = E;
    while (S > 0 && D[S - 1] != '\r' && D[S - 1] != '\n')
        --S;
    FIn->Pos = S;
    return D.substr(S, E - S);
}

// Tells the type of the next object by looking ahead. Leading blanks and comments are consumed,
// but the object itself is not, so the matching Load method can read it from its first byte.
TVLXObjectType TVellix::GetObjectType()
{
    SkipBlanks();
    if (AtInputEnd())
        Damaged();
    const std::string& D = FIn->Data;
    const std::size_t S = FIn->Pos;
    // Past the end this gives 0, which IsBlank accepts, so the loops over blanks below need their
    // own test against D.size() to stop.
    const auto At = [&](std::size_t I) { return I < D.size() ? static_cast<unsigned char>(D[I]) : 0; };
    switch (At(S)) {
    case '/': return otName;
    case '(': return otString;
    case '[': return otArray;
    // "<<" opens a dictionary, while a single "<" opens a hexadecimal string.
    case '<': return At(S + 1) == '<' ? otDictionary : otString;
    default: break;
    }
    // A reference: two runs of digits and R.
    if (IsDigit(At(S))) {
        // In "12 0 R" the scan passes both numbers and meets R, so it is a link. In "[12 0 5]" it
        // meets 5 instead, and 12 is taken as a plain number.
        std::size_t P = S;
        while (IsDigit(At(P)))
            ++P;
        if (P < D.size() && IsBlank(At(P))) {
            while (P < D.size() && IsBlank(At(P)))
                ++P;
            const std::size_t G = P;
            while (IsDigit(At(P)))
                ++P;
            if (P > G && P < D.size() && IsBlank(At(P))) {
                while (P < D.size() && IsBlank(At(P)))
                    ++P;
                if (At(P) == 'R' || At(P) == 'r')
                    return otLink;
            }
        }
    }
    std::string Word;
    // Six characters are enough to tell "false" from a longer word that begins with it: "falsely"
    // is cut to "falsel" and does not match.
    for (std::size_t P = S; P < D.size() && !IsDelimiter(At(P)) && Word.size() < 6; ++P)
        Word += static_cast<char>(Lower(At(P)));
    if (Word == "null")
        return otNull;
    if (Word == "true" || Word == "false")
        return otBoolean;
    // Whatever is left counts as a number; LoadNumericObject raises if its characters do not form
    // one.
    return otNumeric;
}

// Reads one object of a type found by GetObjectType and hands it to the caller, who owns it. Depth
// matters only to arrays and dictionaries, which call back here with one more for their items.
std::unique_ptr<TVLXObject> TVellix::AddTypeObject(TVLXObjectType Type, TVLXObject* Parent, int Depth)
{
    std::unique_ptr<TVLXObject> R;
    switch (Type) {
    case otBoolean: R = LoadBooleanObject(); break;
    case otNumeric: R = LoadNumericObject(); break;
    case otString: R = LoadStringObject(); break;
    case otName: R = LoadNameObject(); break;
    case otArray: R = LoadArrayObject(Depth); break;
    case otDictionary: R = LoadDictionaryObject(Depth); break;
    case otNull:
        SkipBlanks();
        if (!SkipKeyword("null"))
            Damaged();
        R = std::make_unique<TVLXNullObject>();
        break;
    case otLink: R = LoadLinkObject(); break;
    default: Damaged();
    }
    // The loaders create their objects without a parent, so it is filled in here. R cannot be null
    // at this point, since the default case raises.
    R->FParent = Parent;
    return R;
}

std::unique_ptr<TVLXBooleanObject> TVellix::LoadBooleanObject()
{
    SkipBlanks();
    auto B = std::make_unique<TVLXBooleanObject>(nullptr);
    if (SkipKeyword("true"))
        B->Value = true;
    else if (!SkipKeyword("false"))
        Damaged();
    return B;
}

std::unique_ptr<TVLXNumericObject> TVellix::LoadNumericObject()
{
    SkipBlanks();
    const std::string& D = FIn->Data;
    const std::size_t S = FIn->Pos;
    while (!AtInputEnd() && !IsDelimiter(static_cast<unsigned char>(D[FIn->Pos])))
        ++FIn->Pos;
    std::string_view T(D.data() + S, FIn->Pos - S);
    bool Neg = false;
    // Only one sign is removed, so a second one, as in "--5", fails the digit test below.
    if (!T.empty() && (T[0] == '+' || T[0] == '-')) {
        Neg = T[0] == '-';
        T.remove_prefix(1);
    }
    const std::size_t Point = T.find('.');
    const std::string_view IntPart = T.substr(0, Point);
    const std::string_view Fraction = Point == std::string_view::npos ? std::string_view() : T.substr(Point + 1);
    for (std::string_view Part : {IntPart, Fraction})
        for (char C : Part)
            if (!IsDigit(static_cast<unsigned char>(C)))
                Damaged();
    // One side of the point may be empty: ".5" and "5." are accepted, but a lone "." or sign is
    // not.
    if (IntPart.empty() && Fraction.empty())
        Damaged();
    auto N = std::make_unique<TVLXNumericObject>(nullptr);
    const auto I = IntPart.empty() ? std::optional<std::int64_t>(0) : DigitsValue(IntPart);
    if (!I)
        Damaged();
    if (Point == std::string_view::npos) {
        // Without a point the value is kept as an integer instead of going through float, which
        // cannot hold all large whole numbers. The negation cannot overflow, because the digits
        // alone are never negative.
        N->SetInteger(Neg ? -*I : *I);
        return N;
    }
    // Digits after the eighth are dropped, not rounded.
    const std::string_view Kept = Fraction.substr(0, 8);
    long double V = static_cast<long double>(*I);
    // At most eight digits always fit in 64 bits, so the result needs no test. For "-3.141592653"
    // Kept is "14159265"; divided by 10^8 and added to 3 it makes 3.14159265.
    if (!Kept.empty())
        V += static_cast<long double>(*DigitsValue(Kept)) / std::pow(10.0L, static_cast<long double>(Kept.size()));
    // The sign goes on last, so it also holds when the whole part is zero, as in "-0.5".
    N->Value = static_cast<float>(Neg ? -V : V);
    return N;
}

std::unique_ptr<TVLXStringObject> TVellix::LoadStringObject()
{
    SkipBlanks();
    auto S = std::make_unique<TVLXStringObject>(nullptr);
    const unsigned char Open = NextByte();
    if (Open == '<') {
        // The digits are stored as written, blanks included, and not turned into bytes;
        // IsHexadecimal tells users of Value which form it has.
        S->IsHexadecimal = true;
        for (unsigned char C = NextByte(); C != '>'; C = NextByte()) {
            if (HexValue(C) < 0 && !IsBlank(C))
                Damaged();
            S->Value += static_cast<char>(C);
        }
        return S;
    }
    if (Open != '(')
        Damaged();
    // Balanced parentheses inside the string need no escape and stay in the value: "(a(b)c)" gives
    // "a(b)c". Escaped ones are handled before the count and do not change it.
    int Depth = 1;
    for (;;) {
        unsigned char C = NextByte();
        if (C == '\\') {
            C = NextByte();
            switch (C) {
            case 'n': S->Value += '\n'; break;
            case 'r': S->Value += '\r'; break;
            case 't': S->Value += '\t'; break;
            case 'b': S->Value += '\b'; break;
            case 'f': S->Value += '\f'; break;
            case LF: break;  // a line continued
            case CR:
                // A backslash before CR LF drops both bytes; otherwise the LF would stay in the
                // value as a line end.
                if (!AtInputEnd() && FIn->Data[FIn->Pos] == '\n')
                    ++FIn->Pos;
                break;
            default:
                if (C >= '0' && C <= '7') {
                    int V = C - '0';
                    // Takes up to three octal digits in all: "\0533" gives byte 43 followed by the
                    // character '3', and "\7" followed by a letter gives byte 7.
                    for (int K = 1; K < 3 && !AtInputEnd(); ++K) {
                        const unsigned char O = static_cast<unsigned char>(FIn->Data[FIn->Pos]);
                        if (O < '0' || O > '7')
                            break;
                        V = V * 8 + (O - '0');
                        ++FIn->Pos;
                    }
                    // Three digits can reach 511, so only the low eight bits are kept: "\777"
                    // gives 255.
                    S->Value += static_cast<char>(V & 0xFF);
                } else {
                    S->Value += static_cast<char>(C);  // \( \) \\ and an unknown escape: the byte itself
                }
            }
            continue;
        }
        if (C == '(') {
            ++Depth;
        } else if (C == ')') {
            if (--Depth == 0)
                return S;
        } else if (C == CR) {
            // An unescaped line end is one LF, whichever form it has.
            if (!AtInputEnd() && FIn->Data[FIn->Pos] == '\n')
                ++FIn->Pos;
            C = LF;
        }
        S->Value += static_cast<char>(C);
    }
}

std::unique_ptr<TVLXNameObject> TVellix::LoadNameObject()
{
    SkipBlanks();
    if (NextByte() != '/')
        Damaged();
    auto N = std::make_unique<TVLXNameObject>(nullptr);
    const std::string& D = FIn->Data;
    const std::size_t S = FIn->Pos;
    while (!AtInputEnd() && !IsDelimiter(static_cast<unsigned char>(D[FIn->Pos])))
        ++FIn->Pos;
    // The name is stored without its slash and otherwise as written: "#" sequences are not
    // decoded, so "/A#20B" gives "A#20B". A slash followed by a delimiter gives an empty name.
    N->Value = D.substr(S, FIn->Pos - S);
    return N;
}

std::unique_ptr<TVLXArrayObject> TVellix::LoadArrayObject(int Depth)
{
    // Arrays and dictionaries nest by recursion, so this limit also bounds the use of the call
    // stack. LoadTopObject starts the count at 1.
    if (Depth > LoadLimits.MaxDepth)
        Damaged();
    SkipBlanks();
    if (NextByte() != '[')
        Damaged();
    auto A = std::make_unique<TVLXArrayObject>(nullptr);
    for (;;) {
        SkipBlanks();
        if (AtInputEnd())
            Damaged();
        if (FIn->Data[FIn->Pos] == ']') {
            ++FIn->Pos;
            return A;
        }
        // The items get A as parent before A is returned. The pointer stays good because returning
        // the unique_ptr moves ownership, not the array.
        A->AddObject(AddTypeObject(GetObjectType(), A.get(), Depth + 1));
    }
}

std::unique_ptr<TVLXDictionaryObject> TVellix::LoadDictionaryObject(int Depth)
{
    if (Depth > LoadLimits.MaxDepth)
        Damaged();
    SkipBlanks();
    if (!SkipKeyword("<<"))
        Damaged();
    auto Dict = std::make_unique<TVLXDictionaryObject>(nullptr);
    // Names are case-sensitive (/CA and /ca are two keys); a key met again keeps its first place
    // and takes the last value, as AddValue would, without a linear search per key.
    std::unordered_map<std::string, std::size_t> Index;
    for (;;) {
        SkipBlanks();
        if (SkipKeyword(">>"))
            return Dict;
        // Raises when the next byte is not a slash, so a key that is not a name ends the load.
        std::string Key = LoadNameObject()->Value;
        SkipBlanks();
        if (AtInputEnd() || FIn->Data[FIn->Pos] == '>')
            Damaged();  // a key without a value
        std::unique_ptr<TVLXObject> Value = AddTypeObject(GetObjectType(), Dict.get(), Depth + 1);
        // The map holds each key's place in Items. For "/A 1 /B 2 /A 3" the third key finds place
        // 0, so the result is A = 3, B = 2. emplace copies Key, which leaves it free to be moved
        // into Items afterwards.
        const auto [It, Added] = Index.emplace(Key, Dict->Items.size());
        if (Added)
            Dict->Items.push_back({std::move(Key), std::move(Value)});
        else
            Dict->Items[It->second].Value = std::move(Value);
    }
}

std::unique_ptr<TVLXLink> TVellix::LoadLinkObject()
{
    auto L = std::make_unique<TVLXLink>();
    for (std::int32_t* Field : {&L->Value.ObjectNumber, &L->Value.GenerationNumber}) {
        // The object number comes first, then the generation. Both must fit in 32 bits before the
        // cast, and the object number has the tighter limit that ReadObjectHeader also applies.
        const std::int64_t V = ReadUnsigned();
        if (V > std::numeric_limits<std::int32_t>::max() || (Field == &L->Value.ObjectNumber && V >= MaxLoadedObjectNumber))
            Damaged();
        *Field = static_cast<std::int32_t>(V);
    }
    // Keeps the highest object number that a reference has named so far, whether or not such an
    // object has been read.
    FIn->MaxLinkNumber = std::max(FIn->MaxLinkNumber, L->Value.ObjectNumber);
    SkipBlanks();
    const unsigned char R = NextByte();
    if (R != 'R' && R != 'r')
        Damaged();
    return L;
}

// Takes digits only, so a sign raises, as do a lack of digits and a value over 64 bits. The
// position is left on the first byte after the digits.
std::int64_t TVellix::ReadUnsigned()
{
    SkipBlanks();
    const std::string& D = FIn->Data;
    const std::size_t S = FIn->Pos;
    while (!AtInputEnd() && IsDigit(static_cast<unsigned char>(D[FIn->Pos])))
        ++FIn->Pos;
    const auto V = FIn->Pos > S ? DigitsValue(std::string_view(D.data() + S, FIn->Pos - S)) : std::nullopt;
    if (!V)
        Damaged();
    return *V;
}

std::unique_ptr<TVLXStreamObject> TVellix::LoadStreamObject(std::unique_ptr<TVLXDictionaryObject> Dict)
{
    // The keyword "stream" has been read; exactly one line end follows it.
    if (!AtInputEnd() && FIn->Data[FIn->Pos] == '\r')
        ++FIn->Pos;
    if (!AtInputEnd() && FIn->Data[FIn->Pos] == '\n')
        ++FIn->Pos;
    TVLXObject* L = Dict->GetValue("Length");
    if (!L)
        throw Exception("Cannot load stream length");
    // Owns a length read through a reference for as long as N points to it; a direct length stays
    // owned by Dict.
    std::unique_ptr<TVLXNumericObject> Indirect;
    TVLXNumericObject* N = nullptr;
    if (L->ObjectType == otLink) {
        const TVLXObjectNumber Ref = static_cast<TVLXLink*>(L)->Value;
        // The index key packs the object number into the upper 32 bits and the generation into the
        // lower: "5 0 R" looks up 5 * 2^32. The unsigned casts keep a sign from spreading into the
        // upper half.
        auto It = FXrefIndex.find((static_cast<std::uint64_t>(static_cast<std::uint32_t>(Ref.ObjectNumber)) << 32) |
                                  static_cast<std::uint32_t>(Ref.GenerationNumber));
        if (It == FXrefIndex.end())
            Damaged();
        XRefItem& Row = FXref[It->second];
        Row.Loaded = true;  // not to be read again as an object of its own
        // The length object lies elsewhere in the input, so the position of the stream data is
        // kept and put back once the number has been read.
        const std::size_t Saved = FIn->Pos;
        FIn->Pos = static_cast<std::size_t>(Row.Offset);
        ReadObjectHeader();
        // A length that is itself a reference is refused, so at most one jump is made.
        if (GetObjectType() != otNumeric)
            Damaged();
        Indirect = LoadNumericObject();
        N = Indirect.get();
        FIn->Pos = Saved;
    } else if (L->ObjectType == otNumeric) {
        N = static_cast<TVLXNumericObject*>(L);
    } else {
        Damaged();
    }
    std::int64_t Len;
    if (auto E = N->Exact())
        Len = *E;
    else if (std::isfinite(N->Value) && std::fabs(N->Value) < 4e9f)
        Len = std::llround(N->Value);
    else
        Damaged();
    // Checked against what the input still holds before anything is allocated for it.
    const std::int64_t Left = static_cast<std::int64_t>(FIn->Data.size() - FIn->Pos);
    if (Len < 0 || Len > Left || Len > std::numeric_limits<std::int32_t>::max() ||
        FIn->StreamBytes + Len > static_cast<std::int64_t>(FIn->Data.size()))
        Damaged();
    FIn->StreamBytes += Len;
    auto S = std::make_unique<TVLXStreamObject>(nullptr);
    if (Indirect) {
        // The reference gives way to a direct number, since the row it named is marked as loaded
        // above and is not to become an object of its own.
        Dict->ReplaceValue("Length", std::make_unique<TVLXNumericObject>(Dict.get()));
    }
    S->Dictionary = std::move(Dict);
    S->Dictionary->FParent = S.get();
    S->SetLength(static_cast<int>(Len));
    S->Stream->Write(FIn->Data.data() + FIn->Pos, static_cast<std::size_t>(Len));
    // Writing leaves the position at the end; going back to 0 lets the next reader start at the
    // first byte.
    S->Stream->SetPosition(0);
    FIn->Pos += static_cast<std::size_t>(Len);
    return S;
}

TVLXObjectNumber TVellix::ReadObjectHeader()
{
    TVLXObjectNumber N;
    const std::int64_t Number = ReadUnsigned();
    // Without a blank here, a number broken off by another character would pass as an object
    // number.
    if (AtInputEnd() || !IsBlank(static_cast<unsigned char>(FIn->Data[FIn->Pos])))
        Damaged();
    const std::int64_t Generation = ReadUnsigned();
    SkipBlanks();
    if (Number < 1 || Number >= MaxLoadedObjectNumber || Generation > 9 || !SkipKeyword("obj"))
        Damaged();
    N.ObjectNumber = static_cast<std::int32_t>(Number);
    N.GenerationNumber = static_cast<std::int32_t>(Generation);
    return N;
}

// Looks at the header "N G obj" and puts the position back, so the object can still be read in
// full. If the header is damaged, the exception leaves the position where reading stopped.
TVLXObjectNumber TVellix::GetObjectNumber()
{
    const std::size_t Saved = FIn->Pos;
    const TVLXObjectNumber N = ReadObjectHeader();
    FIn->Pos = Saved;
    return N;
}

// Reads one whole "N G obj" object and gives its number through Number. The result is null for a
// dictionary with a Linearized key, so callers must test it before use.
std::unique_ptr<TVLXObject> TVellix::LoadTopObject(TVLXObjectNumber& Number)
{
    // Cleared on each call, so the flag speaks only of the latest object and is false after a
    // stream.
    IsLinearized = false;
    Number = ReadObjectHeader();
    const TVLXObjectType Type = GetObjectType();
    std::unique_ptr<TVLXObject> R;
    if (Type == otDictionary) {
        auto Dict = LoadDictionaryObject(1);
        SkipBlanks();
        if (SkipKeyword("stream"))
            return LoadStreamObject(std::move(Dict));
        IsLinearized = Dict->FindValue("Linearized") >= 0;
        R = std::move(Dict);
    } else {
        R = AddTypeObject(Type, nullptr, 1);
    }
    SkipBlanks();
    if (!SkipKeyword("endobj"))
        Damaged();
    // Tested only after "endobj" has been read, so the position is past the object even though
    // nothing is handed back.
    if (IsLinearized)
        return nullptr;
    return R;
}

}  // namespace vlx
