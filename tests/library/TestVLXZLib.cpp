#include "VLXZLib.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

using namespace vlx;

namespace {

using TDecoder = std::function<void(TStream&, TStream&)>;

const TDecoder Hex = [](TStream& S, TStream& D) { FilterStream(S, D); };
const TDecoder A85 = [](TStream& S, TStream& D) { DetachValue(S, D); };
const TDecoder RL = [](TStream& S, TStream& D) { IncFlushByte(S, D); };
const TDecoder Lzw = [](TStream& S, TStream& D) { LZWDecode(S, D); };
const TDecoder Flate = [](TStream& S, TStream& D) { FlateDecode(S, D); };

struct TDecoded {
    std::string Out;
    std::int64_t SourcePos = 0;
};

TDecoded DecodeWith(const TDecoder& Decode, const std::string& In)
{
    TStringStream S(In);
    TMemoryStream D;
    Decode(S, D);
    return {D.DataString(), S.Position()};
}

std::string Bytes(std::initializer_list<int> Values)
{
    std::string S;
    for (int V : Values)
        S += static_cast<char>(V);
    return S;
}

std::string Deflated(const std::string& Text) { return ZCompressStr(Text); }

// Hex digits of Text, a line break after every LineBytes bytes (0: none).
std::string HexOf(const std::string& Text, const char* Format = "%02X", std::size_t LineBytes = 0)
{
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        char Buf[3];
        std::snprintf(Buf, sizeof Buf, Format, static_cast<unsigned char>(Text[I]));
        Out += Buf;
        if (LineBytes && (I + 1) % LineBytes == 0)
            Out += "\n";
    }
    return Out;
}

// LZW encoder for fixtures: codes as wide as a decoder expects them, a clear code when the
// table fills (or, with ClearWhenFull off, a full table that is simply no longer extended).
std::string LzwEncode(const std::string& In, bool EarlyChange = true, bool ClearWhenFull = true)
{
    std::string Out;
    std::uint32_t Acc = 0;
    int AccBits = 0;
    int Next = 258;
    const int Early = EarlyChange ? 1 : 0;
    const auto Put = [&](int Code) {
        const int V = Next - 1 + Early;
        const int Width = V >= 2048 ? 12 : V >= 1024 ? 11 : V >= 512 ? 10 : 9;
        Acc = (Acc << Width) | static_cast<std::uint32_t>(Code);
        AccBits += Width;
        while (AccBits >= 8) {
            Out += static_cast<char>((Acc >> (AccBits - 8)) & 0xFF);
            AccBits -= 8;
        }
        Acc &= (1u << AccBits) - 1;
    };
    std::map<std::pair<int, unsigned char>, int> Table;
    Put(256);
    int W = -1;
    for (unsigned char C : In) {
        if (W < 0) {
            W = C;
            continue;
        }
        const auto It = Table.find({W, C});
        if (It != Table.end()) {
            W = It->second;
            continue;
        }
        Put(W);
        if (Next < 4096)
            Table[{W, C}] = Next++;
        if (Next == 4096 && ClearWhenFull) {
            Put(256);
            Table.clear();
            Next = 258;
        }
        W = C;
    }
    if (W >= 0)
        Put(W);
    // The decoder adds one more entry before it reads the end code.
    if (W >= 0 && Next < 4096 && !Table.empty())
        ++Next;
    Put(257);
    if (AccBits > 0)
        Out += static_cast<char>((Acc << (8 - AccBits)) & 0xFF);
    return Out;
}

std::string SampleText(std::size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    const std::string Words[] = {"BT ", "/F1 12 Tf ", "(Hello) Tj ", "ET\r\n", "q ", "Q\r\n", "0 0 1 rg "};
    std::string S;
    while (S.size() < Size) {
        S += Words[Rng() % 7];
        if (Rng() % 5 == 0)
            S += static_cast<char>(Rng() & 0xFF);
    }
    S.resize(Size);
    return S;
}

}  // namespace

// ---- filter selection ----

TEST(DecodeFilter, SelectsByCaseInsensitiveSubstring)
{
    struct Case {
        const char* Name;
        std::string In;
        std::string Out;
        bool Selected;
    };
    const Case Cases[] = {
        {"FlateDecode", Deflated("Hello"), "Hello", true},
        {"/FlateDecode", Deflated("Hello"), "Hello", true},
        {"FLATEDECODE", Deflated("Hello"), "Hello", true},
        {"[/flatedecode]", Deflated("Hello"), "Hello", true},
        {"LZWDecode", Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), "-----A---B", true},
        {"ASCIIHexDecode", "48656C6C6F>", "Hello", true},
        {"ASCII85Decode", "9jqo^~>", "Man ", true},
        {"RunLengthDecode", Bytes({1, 'H', 'i', 128}), "Hi", true},
        // Flate is tested first, so a name holding both picks it.
        {"ASCIIHexDecodeFlateDecode", Deflated("Hi"), "Hi", true},
        {"Fl", Deflated("Hello"), "", false},
        {"AHx", "48>", "", false},
        {"A85", "9jqo^~>", "", false},
        {"LZW", "x", "", false},
        {"RL", Bytes({0, 'a', 128}), "", false},
        {"DCTDecode", "\xFF\xD8", "", false},
        {"Crypt", "x", "", false},
    };
    for (const Case& C : Cases) {
        TStringStream S(C.In);
        TMemoryStream D;
        EXPECT_EQ(DecodeFilter(S, D, C.Name), C.Selected) << C.Name;
        EXPECT_EQ(D.DataString(), C.Out) << C.Name;
        if (!C.Selected) {
            EXPECT_EQ(S.Position(), 0) << C.Name;
        }
    }
}

TEST(DecodeFilter, ChainedFiltersFeedEachOther)
{
    // [/ASCIIHexDecode /FlateDecode]: hex first, its output inflated.
    const std::string Content = "BT /F1 12 Tf 10 10 Td (Hi) Tj ET\r\n";
    TStringStream Stored(HexOf(Deflated(Content)) + ">");
    TMemoryStream Step1, Step2;
    ASSERT_TRUE(DecodeFilter(Stored, Step1, "ASCIIHexDecode"));
    Step1.SetPosition(0);
    ASSERT_TRUE(DecodeFilter(Step1, Step2, "FlateDecode"));
    EXPECT_EQ(Step2.DataString(), Content);
}

TEST(DecodeFilter, AppendsAtDestinationPosition)
{
    TStringStream S("4142>");
    TMemoryStream D;
    D.WriteString("xy");
    ASSERT_TRUE(DecodeFilter(S, D, "ASCIIHexDecode"));
    EXPECT_EQ(D.DataString(), "xyAB");
}

// ---- the text and run-length decoders ----

TEST(DecodeFilters, KnownVectors)
{
    struct Case {
        const char* What;
        const TDecoder* Decode;
        std::string In;
        std::string Out;
        std::int64_t SourcePos;  // where the source is left
    };
    const std::string Hello = "Hello";
    const Case Cases[] = {
        {"hex", &Hex, "48656C6C6F>", Hello, 11},
        {"hex blanks", &Hex, "48 65\r\n6C 6\n C6 F>", Hello, 18},
        {"hex lower case", &Hex, "48656c6c6f>", Hello, 11},
        {"hex odd count", &Hex, "4>", "\x40", 2},
        {"hex lone terminator", &Hex, ">", "", 1},
        {"hex unterminated", &Hex, "48656C6C6F", Hello, 10},
        {"hex unterminated odd", &Hex, "48656C6C6", "Hell`", 9},
        {"hex stops at terminator", &Hex, "41>42", "A", 3},
        {"a85 full group", &A85, "9jqo^", "Man ", 5},
        {"a85 three bytes", &A85, "9jqo~>", "Man", 5},
        {"a85 one byte", &A85, "9j~>", "M", 3},
        {"a85 single char", &A85, "9~>", "", 2},
        {"a85 z", &A85, "z~>", std::string(4, '\0'), 2},
        {"a85 blanks inside", &A85, "9j q\r\no^ z~", "Man " + std::string(4, '\0'), 11},
        {"a85 unterminated", &A85, "9jqo", "Man", 4},
        {"a85 all ones", &A85, "s8W-!~>", "\xFF\xFF\xFF\xFF", 6},
        {"a85 longer", &A85, "87cURD]i,\"Ebo80~>", "Hello World!", 16},
        {"rl example", &RL, Bytes({2, 'a', 'b', 'c', 254, 'x', 128, 'z'}), "abcxxx", 7},
        {"rl longest runs", &RL, Bytes({129, '-', 127}) + std::string(128, 'c') + Bytes({128}),
         std::string(128, '-') + std::string(128, 'c'), 132},
        {"rl truncated copy", &RL, Bytes({5, 'a', 'b'}), "ab", 3},
        {"rl truncated run", &RL, Bytes({200}), "", 1},
        {"lzw known", &Lzw, Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), "-----A---B", 9},
        {"lzw empty", &Lzw, "", "", 0},
    };
    for (const Case& C : Cases) {
        const TDecoded R = DecodeWith(*C.Decode, C.In);
        EXPECT_EQ(R.Out, C.Out) << C.What;
        EXPECT_EQ(R.SourcePos, C.SourcePos) << C.What;
    }
}

TEST(DecodeFilters, IllegalInputRaisesAndKeepsEarlierOutput)
{
    struct Case {
        const char* What;
        const TDecoder* Decode;
        std::string In;
        std::string Message;
        std::string Before;  // what was written before the fault
    };
    const Case Cases[] = {
        {"hex tab", &Hex, "48\t65>", "Illegal character <09>", "H"},
        {"hex G", &Hex, "G0>", "Illegal character <47>", ""},
        {"hex second digit", &Hex, "414x>", "Illegal character <78>", "A"},
        {"hex first digit first", &Hex, "xy", "Illegal character <78>", ""},
        {"a85 z inside group", &A85, "9jzo^", "Illegal character <7a>", ""},
        {"a85 above u", &A85, "9jqo^v", "Illegal character <76>", "Man "},
        {"a85 tab", &A85, "\t", "Illegal character <09>", ""},
        {"a85 overflow", &A85, "s8W-\"~>", "Illegal ASCII85 group", ""},
        {"a85 overflow short", &A85, "uu~>", "Illegal ASCII85 group", ""},
    };
    for (const Case& C : Cases) {
        TStringStream S(C.In);
        TMemoryStream D;
        try {
            (*C.Decode)(S, D);
            ADD_FAILURE() << C.What << ": no exception";
        } catch (const EZlibError&) {
            ADD_FAILURE() << C.What << ": zlib exception";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), C.Message) << C.What;
        }
        EXPECT_EQ(D.DataString(), C.Before) << C.What;
    }
}

// ---- LZW ----

TEST(LZWDecode, RoundTripsThroughCodeWidthsAndFullTables)
{
    const std::string Texts[] = {"", "a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", SampleText(3000, 1), SampleText(200000, 2),
                                 std::string(100000, 'q')};
    for (const std::string& T : Texts)
        for (bool Early : {true, false})
            for (bool Clear : {true, false}) {
                TStringStream S(LzwEncode(T, Early, Clear));
                TMemoryStream D;
                LZWDecode(S, D, Early);
                EXPECT_EQ(D.DataString(), T) << T.size() << " early " << Early << " clear " << Clear;
                EXPECT_EQ(S.Position(), S.Size());
            }
}

TEST(LZWDecode, BadCodesRaise)
{
    // 9-bit codes after a clear: 300 is beyond the table; 258 as the first code has no
    // earlier string to build on.
    const auto Codes = [](std::initializer_list<int> List) {
        std::string Out;
        std::uint32_t Acc = 0;
        int Bits = 0;
        for (int C : List) {
            Acc = (Acc << 9) | static_cast<std::uint32_t>(C);
            Bits += 9;
            while (Bits >= 8) {
                Out += static_cast<char>((Acc >> (Bits - 8)) & 0xFF);
                Bits -= 8;
            }
        }
        if (Bits > 0)
            Out += static_cast<char>((Acc << (8 - Bits)) & 0xFF);
        return Out;
    };
    for (const std::string& In : {Codes({256, 65, 300, 257}), Codes({256, 258, 257}), Codes({258})}) {
        TStringStream S(In);
        TMemoryStream D;
        EXPECT_THROW(LZWDecode(S, D), EZDecompressionError);
    }
    // A source that ends without the end code stops where it ends.
    EXPECT_EQ(DecodeWith(Lzw, Codes({256, 72, 105})).Out, "Hi");
}

// ---- zlib ----

TEST(ZLib, CompressRoundTripsAtEveryLevel)
{
    const std::string Texts[] = {"", "x", SampleText(100000, 3), std::string(300000, '\0')};
    for (const std::string& T : Texts)
        for (TZCompressionLevel L : {zcNone, zcFastest, zcDefault, zcMax}) {
            const std::string Z = ZCompressStr(T, L);
            const auto Back = ZDecompress(reinterpret_cast<const std::uint8_t*>(Z.data()), Z.size());
            EXPECT_EQ(std::string(Back.begin(), Back.end()), T) << T.size() << " level " << int(L);
            // Inflated by zlib's own one-shot call as well.
            std::vector<Bytef> Plain(T.size() + 1);
            uLongf PlainLen = static_cast<uLongf>(Plain.size());
            ASSERT_EQ(uncompress(Plain.data(), &PlainLen, reinterpret_cast<const Bytef*>(Z.data()), Z.size()), Z_OK);
            EXPECT_EQ(PlainLen, T.size());
        }
    // zcMax is level 9 in zlib format: header 78 DA.
    const std::string Z = ZCompressStr("abc", zcMax);
    EXPECT_EQ(Bytes({0x78, 0xDA}), Z.substr(0, 2));
}

TEST(ZLib, StreamsRoundTripInPieces)
{
    const std::string T = SampleText(150000, 4);
    TMemoryStream Packed;
    {
        TZCompressionStream Z(Packed, zcMax);
        for (std::size_t I = 0; I < T.size(); I += 777)
            Z.WriteBuffer(T.data() + I, std::min<std::size_t>(777, T.size() - I));
        EXPECT_EQ(Z.Position(), static_cast<std::int64_t>(T.size()));
        Z.Finish();
    }
    Packed.WriteString("TAIL");
    Packed.SetPosition(0);
    std::string Back;
    {
        TZDecompressionStream U(Packed);
        char Buf[1000];
        std::size_t N;
        while ((N = U.Read(Buf, sizeof Buf)) > 0)
            Back.append(Buf, N);
    }
    EXPECT_EQ(Back, T);
    // The source is left just after the zlib data.
    char Tail[4];
    Packed.ReadBuffer(Tail, 4);
    EXPECT_EQ(std::string(Tail, 4), "TAIL");
}

TEST(FlateDecode, ReadsWholeSourceToleratesTruncationIgnoresTrailingBytes)
{
    const std::string T = SampleText(50000, 5);
    const std::string Z = Deflated(T);
    {
        TStringStream S(Z + "garbage after the end");
        S.SetPosition(7);  // the position does not matter
        TMemoryStream D;
        FlateDecode(S, D);
        EXPECT_EQ(D.DataString(), T);
        EXPECT_EQ(S.Position(), S.Size());
    }
    {
        const TDecoded R = DecodeWith(Flate, Z.substr(0, Z.size() / 2));
        ASSERT_FALSE(R.Out.empty());
        EXPECT_LT(R.Out.size(), T.size());
        EXPECT_EQ(R.Out, T.substr(0, R.Out.size()));
    }
    EXPECT_EQ(DecodeWith(Flate, "").Out, "");
}

TEST(FlateDecode, CorruptDataRaisesZlibText)
{
    std::string Z = Deflated(SampleText(2000, 6));
    Z[0] = 0x79;  // header check fails
    const std::string NoZlib = "not zlib at all";
    std::string Inner = Deflated(SampleText(2000, 6));
    Inner[Inner.size() - 2] ^= 0x55;  // adler32 mismatch
    for (const std::string& In : {Z, NoZlib, Inner}) {
        TStringStream S(In);
        TMemoryStream D;
        try {
            FlateDecode(S, D);
            ADD_FAILURE() << "no exception";
        } catch (const EZDecompressionError& E) {
            EXPECT_EQ(E.Message(), "Data error");
        }
    }
}

TEST(DecodeLimits, BombsStopAtTheCap)
{
    const TDecodeLimits Small{1 << 20};
    const std::string Zeros(16 << 20, '\0');
    const std::string Z = Deflated(Zeros);
    ASSERT_LT(Z.size(), 100000u);
    EXPECT_THROW(ZDecompress(reinterpret_cast<const std::uint8_t*>(Z.data()), Z.size(), Small), EZDecompressionError);

    std::string Rl;
    for (int I = 0; I < 20000; ++I)
        Rl += Bytes({129, 'x'});
    const std::string A85Bomb(400000, 'z');
    const std::string LzwBomb = LzwEncode(std::string(4 << 20, 'a'));
    using TCall = std::function<void(TStream&, TStream&)>;
    const std::pair<TCall, std::string> Cases[] = {
        {[&](TStream& S, TStream& D) { FlateDecode(S, D, Small); }, Z},
        {[&](TStream& S, TStream& D) { IncFlushByte(S, D, Small); }, Rl},
        {[&](TStream& S, TStream& D) { DetachValue(S, D, Small); }, A85Bomb},
        {[&](TStream& S, TStream& D) { LZWDecode(S, D, true, Small); }, LzwBomb},
        {[&](TStream& S, TStream& D) { DecodeFilter(S, D, "FlateDecode", Small); }, Z},
        {[&](TStream& S, TStream&) {
             TZDecompressionStream U(S, Small);
             char Buf[4096];
             while (U.Read(Buf, sizeof Buf) > 0) {
             }
         },
         Z},
    };
    for (const auto& [Call, In] : Cases) {
        TStringStream S(In);
        TMemoryStream D;
        EXPECT_THROW(Call(S, D), EZDecompressionError) << In.size();
        EXPECT_LE(D.Size(), static_cast<std::int64_t>(Small.MaxDecodedBytes));
    }
    // Exactly at the cap is still fine.
    TStringStream S(std::string(4, 'z'));
    TMemoryStream D;
    DetachValue(S, D, TDecodeLimits{16});
    EXPECT_EQ(D.Size(), 16);
}

// ---- decoded output checked against qpdf ----

TEST(DecodeFilters, AgreeWithQpdf)
{
    VLX_REQUIRE_TOOL("qpdf");
    const std::string Text = SampleText(20000, 7);
    const std::string HexText = HexOf(Text, "%02x", 40);
    std::string RlText;
    for (std::size_t I = 0; I < Text.size(); I += 100)
        RlText += static_cast<char>(99) + Text.substr(I, 100) + Bytes({200, 'r'});
    RlText += Bytes({128});
    struct Stream {
        const char* Filter;
        std::string Data;
    };
    const Stream Streams[] = {
        {"FlateDecode", Deflated(Text)},
        {"LZWDecode", LzwEncode(SampleText(200000, 8))},
        {"ASCIIHexDecode", HexText + ">"},
        // Known ASCII85 text with a z group and blanks.
        {"ASCII85Decode", "87cURD]i,\"Ebo80z9jqo^\n9jq~>"},
        {"RunLengthDecode", RlText},
    };
    // A PDF with one stream object per filter and a correct cross-reference table.
    std::string Pdf = "%PDF-1.4\n";
    std::vector<std::size_t> Offsets;
    Offsets.push_back(Pdf.size());
    Pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    Offsets.push_back(Pdf.size());
    Pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    for (std::size_t I = 0; I < std::size(Streams); ++I) {
        Offsets.push_back(Pdf.size());
        Pdf += std::to_string(I + 3) + " 0 obj\n<< /Length " + std::to_string(Streams[I].Data.size()) +
               " /Filter /" + Streams[I].Filter + " >>\nstream\n" + Streams[I].Data + "\nendstream\nendobj\n";
    }
    const std::size_t XRef = Pdf.size();
    Pdf += "xref\n0 " + std::to_string(Offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t O : Offsets) {
        char Row[21];
        std::snprintf(Row, sizeof Row, "%010zu 00000 n \n", O);
        Pdf += Row;
    }
    Pdf += "trailer\n<< /Size " + std::to_string(Offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(XRef) + "\n%%EOF\n";
    const auto File = vlxtest::TempFile("filters.pdf");
    vlxtest::WriteFile(File, Pdf);
    for (std::size_t I = 0; I < std::size(Streams); ++I) {
        TStringStream S(Streams[I].Data);
        TMemoryStream D;
        ASSERT_TRUE(DecodeFilter(S, D, Streams[I].Filter));
        EXPECT_EQ(D.DataString(), vlxtest::QpdfStreamData(File, static_cast<int>(I + 3))) << Streams[I].Filter;
    }
}

// ---- inputs that once broke the fuzz target ----

TEST(DecodeFilters, FuzzCorpusReplays)
{
    const auto Dir = std::filesystem::path(VLX_SOURCE_DIR) / "fuzz" / "corpus" / "filters";
    if (!std::filesystem::exists(Dir))
        GTEST_SKIP() << "no saved inputs";
    for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
        const std::string In = vlxtest::ReadFile(Entry.path());
        for (const char* Name : {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode"}) {
            TStringStream S(In);
            TMemoryStream D;
            try {
                DecodeFilter(S, D, Name, TDecodeLimits::Fuzz());
            } catch (const Exception&) {
            }
            EXPECT_LE(D.Size(), static_cast<std::int64_t>(TDecodeLimits::Fuzz().MaxDecodedBytes));
        }
    }
}
