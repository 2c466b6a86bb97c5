#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "TestSupport.h"
#include "VLXCrypt.h"

using namespace vlx;
using namespace vlxtest;

namespace {

const char* const kTitle = "Paren (one) \\ back\\slash )( end";

struct Settings {
    bool Protect = true;
    TVLXKeyType Type = k40;
    std::string User = "user";
    std::string Owner = "owner";
    TVLXProtectOptions Options;
};

// A document writing into memory with a fixed clock, a title that needs escapes and a page
// drawn with operators.
struct SecDoc {
    TVellix Doc {nullptr};
    TMemoryStream Out;
    explicit SecDoc(const Settings& S, TVLXCompressionMethod C = cmFlateDecode)
    {
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(C);
        Doc.SetOutputStream(&Out);
        Doc.FCreationDate = EncodeDate(2010, 9, 29) + EncodeTime(14, 5, 9, 0);
        Doc.SetTitle(kTitle);
        Doc.SetActivateProtection(S.Protect);
        Doc.SetCryptKeyLength(S.Type);
        Doc.SetUserPassword(S.User);
        Doc.SetOwnerPassword(S.Owner);
        Doc.SetProtectOptions(S.Options);
    }
    void Begin()
    {
        Doc.BeginDoc();
        Doc.CurrentPage()->Rectangle(10, 20, 100, 50);
        Doc.CurrentPage()->Fill();
    }
    std::string Finish()
    {
        Doc.EndDoc();
        return Out.DataString();
    }
    TVLXDictionaryObject* EncryptDict()
    {
        return dynamic_cast<TVLXDictionaryObject*>(IndirectObjects().at(static_cast<std::size_t>(Doc.FEncryprtIndex)).get());
    }
    std::vector<std::unique_ptr<TVLXObject>>& IndirectObjects() { return Doc.IndirectObjects; }
    std::string Entry(const char* Key) { return static_cast<TVLXStringObject*>(EncryptDict()->GetValue(Key))->Value; }
    int Flags() { return static_cast<int>(static_cast<TVLXNumericObject*>(EncryptDict()->GetValue("P"))->Value); }
    // The written number of the page's content stream (objects are renumbered by the write).
    int ContentNumber()
    {
        for (auto& O : IndirectObjects())
            if (O->ObjectType == otStream && !O->IsDeleted)
                return O->ID.ObjectNumber;
        return 0;
    }
};

std::string Hex(const std::string& Bytes)
{
    std::string R = _StrToHex(Bytes);
    for (char& C : R)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return R;
}

// The text after "/Key " in qpdf's rendering of an object, up to the next blank: a number, a
// hexadecimal string or an object number.
std::string QpdfEntry(const std::string& Object, const std::string& Key)
{
    const std::size_t At = Object.find("/" + Key + " ");
    if (At == std::string::npos)
        return "";
    const std::size_t B = At + Key.size() + 2;
    return Object.substr(B, Object.find(' ', B) - B);
}

ToolResult Qpdf(std::vector<std::string> Args)
{
    Args.insert(Args.begin(), "qpdf");
    return RunTool(Args);
}

}  // namespace

TEST(Security, PermissionFlagsFollowKeyType)
{
    struct Case {
        TVLXKeyType Type;
        TVLXProtectOptions Options;
        int Expected;
    };
    const TVLXProtectOptions All {prPrint,      prModifyStructure, prInformationCopy, prEditAnnotations,
                                  prPrint12bit, prFillAnnotations, prExtractContent,  prAssemble};
    const Case Cases[] = {
        {k40, {}, -64},          {k40, {prPrint}, -60},    {k40, {prAssemble}, -64}, {k40, All, -4},
        {k128, {prPrint}, -3900}, {k128, All, -4},         {aes128, {}, -3904},      {aes128, {prPrint12bit}, -1856},
    };
    for (const auto& C : Cases) {
        Settings S;
        S.Type = C.Type;
        S.Options = C.Options;
        SecDoc D(S);
        D.Begin();
        EXPECT_EQ(D.Flags(), C.Expected) << "type " << int(C.Type) << " options " << C.Options.Bits();
    }
}

TEST(Security, PasswordEntriesAndDictionaryLayout)
{
    // The owner entry depends on the passwords alone, not on the document identifier.
    auto OwnerEntry = [](TVLXKeyType T, const std::string& User, const std::string& Owner) {
        Settings S;
        S.Type = T;
        S.User = User;
        S.Owner = Owner;
        SecDoc D(S);
        D.Begin();
        return D.Entry("O");
    };
    const std::string P32 = "0123456789abcdef0123456789ABCDEF";
    for (TVLXKeyType T : {k40, k128, aes128}) {
        EXPECT_EQ(OwnerEntry(T, "same", ""), OwnerEntry(T, "same", "same"));
        EXPECT_EQ(OwnerEntry(T, P32 + "12345678", P32 + "tail"), OwnerEntry(T, P32, P32));
        EXPECT_NE(OwnerEntry(T, "a", "b"), OwnerEntry(T, "a", "c"));
    }

    const std::string Blanks(16, ' ');
    for (TVLXKeyType T : {k40, k128, aes128}) {
        Settings S;
        S.Type = T;
        SecDoc D(S);
        D.Begin();
        ASSERT_EQ(D.Doc.FEncryprtIndex, 1);
        EXPECT_EQ(D.EncryptDict()->ID.ObjectNumber, 2);
        EXPECT_EQ(D.Entry("O").size(), 32u);
        EXPECT_EQ(D.Entry("U").size(), 32u);
        EXPECT_EQ(D.Entry("U").substr(16) == Blanks, T != k40);
        const std::string Pdf = D.Finish();
        EXPECT_NE(Pdf.find("/Encrypt 2 0 R\r\n"), std::string::npos);
        EXPECT_NE(Pdf.find("/ID [<" + D.Doc.DocID + "> <" + D.Doc.DocID + ">]"), std::string::npos);
        // The verifiers are written as they are, not encrypted.
        EXPECT_NE(Pdf.find("/O (" + _EscapeText(D.Entry("O")) + ")"), std::string::npos);
        EXPECT_NE(Pdf.find("/U (" + _EscapeText(D.Entry("U")) + ")"), std::string::npos);
        const char* Layout[] = {
            "2 0 obj\n<< \n/Filter /Standard \n/V 1 \n/R 2 \n/P -64 \n/O (",
            "2 0 obj\n<< \n/Filter /Standard \n/V 2 \n/R 3 \n/Length 128 \n/P -3904 \n/O (",
            "2 0 obj\n<< \n/Filter /Standard \n/StmF /StdCF \n/V 4 \n/R 4 \n"
            "/CF << /StdCF << /Length 16 /CFM /AESV2 /AuthEvent /DocOpen >> >> \n/StrF /StdCF \n"
            "/Length 128 \n/P -3904 \n/O ("};
        EXPECT_NE(Pdf.find(Layout[T]), std::string::npos) << Pdf.substr(0, 600);
        EXPECT_EQ(Pdf.substr(0, 9), T == aes128 ? "%PDF-1.6\n" : "%PDF-1.5\n");
        EXPECT_EQ(Pdf.find("/EncryptMetadata"), std::string::npos);
    }
}

// qpdf, re-encrypting our document with the same passwords, permissions and first identifier,
// computes the same /O, /U and /P (the last 16 bytes of /U from revision 3 on are free padding).
TEST(Security, EntriesAgreeWithQpdf)
{
    VLX_REQUIRE_TOOL("qpdf");
    struct Case {
        TVLXKeyType Type;
        TVLXProtectOptions Options;
        std::string User, Owner;
        std::vector<std::string> QpdfArgs;
    };
    const std::vector<std::string> None3 = {"--print=none", "--modify-other=n", "--extract=n",   "--annotate=n",
                                            "--form=n",     "--assemble=n",     "--accessibility=n"};
    const Case Cases[] = {
        {k40, {prPrint, prEditAnnotations}, "user", "owner",
         {"40", "--print=y", "--modify=n", "--extract=n", "--annotate=y"}},
        {k40, {prModifyStructure, prInformationCopy}, "", "owner",
         {"40", "--print=n", "--modify=y", "--extract=y", "--annotate=n"}},
        {k128, {prPrint}, "user", "owner", {"128", "--use-aes=n", "--print=low", "--modify-other=n", "--extract=n",
                                            "--annotate=n", "--form=n", "--assemble=n", "--accessibility=n"}},
        {k128, {prPrint, prPrint12bit, prFillAnnotations, prExtractContent, prAssemble}, "", "secret",
         {"128", "--use-aes=n", "--print=full", "--modify-other=n", "--extract=n", "--annotate=n", "--form=y",
          "--assemble=y", "--accessibility=y"}},
        // qpdf always allows extraction for accessibility from revision 4 on.
        {aes128, {prInformationCopy, prModifyStructure, prExtractContent}, "u", "o",
         {"128", "--use-aes=y", "--print=none", "--modify-other=y", "--extract=y", "--annotate=n", "--form=n",
          "--assemble=n", "--accessibility=y"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE("key type " + std::to_string(C.Type) + " options " + std::to_string(C.Options.Bits()));
        Settings S;
        S.Type = C.Type;
        S.Options = C.Options;
        S.User = C.User;
        S.Owner = C.Owner;
        SecDoc D(S);
        D.Begin();
        const std::string Pdf = D.Finish();
        const auto Ours = TempFile("ours.pdf"), Plain = TempFile("plain.pdf"), Theirs = TempFile("theirs.pdf");
        WriteFile(Ours, Pdf);
        ASSERT_EQ(Qpdf({"--password=" + C.Owner, "--decrypt", Ours.string(), Plain.string()}).ExitCode, 0);
        std::vector<std::string> Args = {"--static-id", "--allow-weak-crypto", "--encrypt", C.User, C.Owner};
        Args.insert(Args.end(), C.QpdfArgs.begin(), C.QpdfArgs.end());
        Args.insert(Args.end(), {"--", Plain.string(), Theirs.string()});
        const auto Enc = Qpdf(Args);
        ASSERT_EQ(Enc.ExitCode, 0) << Enc.Out;

        const std::string Pw = "--password=" + C.Owner;
        const std::string Trailer = Qpdf({Pw, "--show-object=trailer", Theirs.string()}).Out;
        const std::string EncryptNumber = QpdfEntry(Trailer, "Encrypt");
        ASSERT_FALSE(EncryptNumber.empty()) << Trailer;
        // qpdf keeps the first identifier of the file it was given: ours.
        EXPECT_NE(Trailer.find("/ID [ <" + D.Doc.DocID + ">"), std::string::npos) << Trailer;
        const std::string Dict = Qpdf({Pw, "--show-object=" + EncryptNumber, Theirs.string()}).Out;
        EXPECT_EQ(QpdfEntry(Dict, "P"), std::to_string(D.Flags())) << Dict;
        EXPECT_EQ(QpdfEntry(Dict, "O"), "<" + Hex(D.Entry("O")) + ">");
        const std::string U = QpdfEntry(Dict, "U");
        const std::size_t Compared = C.Type == k40 ? 32 : 16;
        ASSERT_GE(U.size(), 2 * Compared + 1);
        EXPECT_EQ(U.substr(1, 2 * Compared), Hex(D.Entry("U")).substr(0, 2 * Compared));
    }
}

// Every key type, with and without a user password, as outside readers see it.
TEST(Security, OutsideReadersOpenEveryKeyType)
{
    VLX_REQUIRE_TOOL("qpdf");
    VLX_REQUIRE_TOOL("pdfinfo");
    for (TVLXKeyType T : {k40, k128, aes128})
        for (const std::string User : {"", "us(er)"}) {
            SCOPED_TRACE("key type " + std::to_string(T) + " user '" + User + "'");
            Settings S;
            S.Type = T;
            S.User = User;
            S.Owner = "own\\er";
            S.Options = {prPrint, prInformationCopy};
            SecDoc D(S);
            D.Begin();
            const std::string Pdf = D.Finish();
            const int Content = D.ContentNumber();
            EXPECT_EQ(Pdf.find("us(er)"), std::string::npos);
            EXPECT_EQ(Pdf.find("own\\er"), std::string::npos);
            EXPECT_EQ(Pdf.find("(one)"), std::string::npos);

            Settings PlainSettings = S;
            PlainSettings.Protect = false;
            SecDoc P(PlainSettings);
            P.Begin();
            const std::string PlainPdf = P.Finish();

            const auto F = TempFile("enc.pdf"), G = TempFile("plain.pdf");
            WriteFile(F, Pdf);
            WriteFile(G, PlainPdf);
            for (const std::string& Pw : {User, S.Owner}) {
                const auto R = Qpdf({"--check", "--password=" + Pw, F.string()});
                EXPECT_EQ(R.ExitCode, 0) << R.Out;
                EXPECT_EQ(R.Out.find("WARNING"), std::string::npos) << R.Out;
                const auto Data = Qpdf({"--password=" + Pw, "--show-object=" + std::to_string(Content),
                                        "--filtered-stream-data", F.string()});
                EXPECT_NE(Data.Out.find("10 772 100 50 re\r\nf\r\n"), std::string::npos) << Data.Out;
                const auto Info = RunTool({"pdfinfo", "-upw", User, "-opw", Pw, F.string()});
                EXPECT_NE(Info.Out.find(std::string("Title:           ") + kTitle + "\n"), std::string::npos) << Info.Out;
            }
            const auto Info = RunTool({"pdfinfo", "-upw", User, F.string()});
            EXPECT_NE(Info.Out.find(std::string("Title:           ") + kTitle + "\n"), std::string::npos) << Info.Out;
            EXPECT_NE(Qpdf({"--check", "--password=wrong", F.string()}).ExitCode, 0);

            const auto Show = Qpdf({"--show-encryption", "--password=" + User, F.string()}).Out;
            EXPECT_NE(Show.find("P = " + std::to_string(D.Flags())), std::string::npos) << Show;
            EXPECT_NE(Show.find("print low resolution: allowed"), std::string::npos) << Show;
            EXPECT_NE(Show.find("extract for any purpose: allowed"), std::string::npos) << Show;
            EXPECT_NE(Show.find("modify annotations: not allowed"), std::string::npos) << Show;
            if (T != k40) {
                EXPECT_NE(Show.find("print high resolution: not allowed"), std::string::npos) << Show;
            }
            if (T == aes128) {
                EXPECT_NE(Show.find("stream encryption method: AESv2"), std::string::npos) << Show;
            }

            // Decrypted, the file holds the same objects as the unencrypted build.
            auto Normal = [](const std::vector<std::string>& Extra, const std::filesystem::path& In) {
                const auto Out = TempFile("normal.pdf");
                std::vector<std::string> A = {"--qdf", "--no-original-object-ids", "--static-id",
                                              "--object-streams=disable", "--force-version=1.6"};
                A.insert(A.end(), Extra.begin(), Extra.end());
                A.insert(A.end(), {In.string(), Out.string()});
                EXPECT_EQ(Qpdf(A).ExitCode, 0);
                const std::string Text = ReadFile(Out);
                return Text.substr(0, Text.rfind("trailer"));
            };
            const std::string Decrypted = Normal({"--password=" + User, "--decrypt"}, F);
            EXPECT_FALSE(Decrypted.empty());
            EXPECT_EQ(Decrypted, Normal({}, G));
        }
}

TEST(Security, ProtectionChangedAfterBeginDoc)
{
    // Cleared: nothing is encrypted and the password verifiers are not written at all.
    {
        SecDoc D(Settings {});
        D.Begin();
        D.Doc.SetActivateProtection(false);
        const std::string Pdf = D.Finish();
        EXPECT_EQ(Pdf.find("/Encrypt"), std::string::npos);
        EXPECT_EQ(Pdf.find("/ID"), std::string::npos);
        EXPECT_EQ(Pdf.find("/Standard"), std::string::npos);
        EXPECT_NE(Pdf.find("/Title (" + _EscapeText(kTitle) + ")"), std::string::npos);
        EXPECT_NE(Pdf.find("trailer\r\n<<\r\n/Size 6\r\n"), std::string::npos);
        ExpectQpdfCleanBytes(Pdf, "cleared.pdf");
    }
    // Set only after BeginDoc: no encryption either.
    {
        Settings S;
        S.Protect = false;
        SecDoc D(S);
        D.Begin();
        D.Doc.SetActivateProtection(true);
        const std::string Pdf = D.Finish();
        EXPECT_EQ(Pdf.find("/Encrypt"), std::string::npos);
        EXPECT_EQ(Pdf.find("/ID"), std::string::npos);
        EXPECT_NE(Pdf.find("/Title (" + _EscapeText(kTitle) + ")"), std::string::npos);
        ExpectQpdfCleanBytes(Pdf, "set-late.pdf");
    }
}

// Key type, passwords and permissions are taken at BeginDoc; what the host changes later is
// ignored, so the file stays readable with the passwords it was made for.
TEST(Security, SettingsAreTakenAtBeginDoc)
{
    VLX_REQUIRE_TOOL("qpdf");
    for (auto [Before, After] : {std::pair {k40, aes128}, std::pair {aes128, k40}, std::pair {k128, k40}}) {
        Settings S;
        S.Type = Before;
        S.Options = {prPrint};
        SecDoc D(S);
        D.Begin();
        const int Flags = D.Flags();
        D.Doc.SetCryptKeyLength(After);
        D.Doc.SetUserPassword("other");
        D.Doc.SetOwnerPassword("other2");
        D.Doc.SetProtectOptions({prPrint, prModifyStructure, prAssemble});
        const std::string Pdf = D.Finish();
        EXPECT_EQ(Pdf.substr(0, 9), Before == aes128 ? "%PDF-1.6\n" : "%PDF-1.5\n");
        const auto F = TempFile("taken.pdf");
        WriteFile(F, Pdf);
        for (const char* Pw : {"user", "owner"}) {
            const auto R = Qpdf({"--check", std::string("--password=") + Pw, F.string()});
            EXPECT_EQ(R.ExitCode, 0) << R.Out;
            EXPECT_EQ(R.Out.find("WARNING"), std::string::npos) << R.Out;
        }
        EXPECT_NE(Qpdf({"--check", "--password=other", F.string()}).ExitCode, 0);
        const auto Show = Qpdf({"--show-encryption", "--password=user", F.string()}).Out;
        EXPECT_NE(Show.find("P = " + std::to_string(Flags) + "\n"), std::string::npos) << Show;
    }
}

// Strings at any depth of a stream's dictionary use the stream's number; hexadecimal strings stay
// hexadecimal; a host dictionary that merely holds /V, /O and /U is encrypted like any other.
TEST(Security, NestedHexAndLookalikeStrings)
{
    VLX_REQUIRE_TOOL("qpdf");
    for (TVLXKeyType T : {k40, k128, aes128}) {
        SCOPED_TRACE("key type " + std::to_string(T));
        Settings S;
        S.Type = T;
        SecDoc D(S, cmNone);
        D.Begin();
        auto* Stream = D.Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
        Stream->Stream->Write("stream body", 11);
        auto* Inner = Stream->Dictionary->AddValue("X", std::make_unique<TVLXDictionaryObject>(nullptr));
        auto* Arr = Inner->AddValue("A", std::make_unique<TVLXArrayObject>(Inner));
        Arr->AddStringValue("nested-secret");
        Arr->AddStringValue("")->IsHexadecimal = true;
        auto* HexS = Arr->AddStringValue("48 65 6C6C6F7");  // spaces skipped, odd digit completed
        HexS->IsHexadecimal = true;
        auto* Look = D.Doc.CreateIndirectDictionary();
        Look->AddNumericValue("V", 1);
        Look->AddStringValue("O", "lookalike-owner");
        Look->AddStringValue("U", "lookalike-user");
        auto* Root = dynamic_cast<TVLXDictionaryObject*>(D.IndirectObjects()[0].get());
        Root->AddValue("Extra", Stream);
        Root->AddValue("Look", Look);
        const std::string Pdf = D.Finish();
        for (const char* Plain : {"nested-secret", "lookalike", "stream body", "48 65", "48656C6C6F70"})
            EXPECT_EQ(Pdf.find(Plain), std::string::npos) << Plain;
        const auto F = TempFile("nested.pdf");
        WriteFile(F, Pdf);
        const auto Obj = Qpdf({"--password=user", "--show-object=" + std::to_string(Stream->ID.ObjectNumber), F.string()});
        EXPECT_NE(Obj.Out.find("(nested-secret)"), std::string::npos) << Obj.Out;
        EXPECT_NE(Obj.Out.find("(Hellop)"), std::string::npos) << Obj.Out;
        const auto Data = Qpdf({"--password=user", "--show-object=" + std::to_string(Stream->ID.ObjectNumber),
                                "--filtered-stream-data", F.string()});
        EXPECT_EQ(Data.Out, "stream body");
        const auto L = Qpdf({"--password=user", "--show-object=" + std::to_string(Look->ID.ObjectNumber), F.string()});
        EXPECT_NE(L.Out.find("/O (lookalike-owner)"), std::string::npos) << L.Out;
        // The written hexadecimal string is uppercase digits of the encrypted bytes.
        // Read backwards from the end of the array: the literal before it may hold any byte.
        const std::size_t Arr0 = Pdf.find("/A [ (");
        ASSERT_NE(Arr0, std::string::npos);
        const std::size_t End = Pdf.rfind(" ] >>", Pdf.find("\nstream\n", Arr0));
        const std::size_t E2 = Pdf.rfind('>', End), H2 = Pdf.rfind('<', E2);
        const std::size_t E1 = Pdf.rfind('>', H2), H1 = Pdf.rfind('<', E1);
        ASSERT_GT(H1, Arr0);
        const std::string Hex1 = Pdf.substr(H1 + 1, E1 - H1 - 1), Hex2 = Pdf.substr(H2 + 1, E2 - H2 - 1);
        EXPECT_EQ(Hex1.size(), T == aes128 ? 64u : 0u);
        EXPECT_EQ(Hex2.size(), T == aes128 ? 64u : 12u);
        EXPECT_EQ((Hex1 + Hex2).find_first_not_of("0123456789ABCDEF"), std::string::npos) << Hex1 << " " << Hex2;
        // RC4 keeps the stream's length; AES adds the IV and the padding.
        const std::string LenText = "/Length " + std::to_string(T == aes128 ? 32 : 11) + " ";
        EXPECT_NE(Pdf.find(LenText), std::string::npos);
        const auto R = Qpdf({"--check", "--password=user", F.string()});
        EXPECT_EQ(R.Out.find("WARNING"), std::string::npos) << R.Out;
    }
}

// Under AES every string and stream gets a fresh IV; empty ones are encrypted as well.
TEST(Security, AesUsesFreshIvAndEncryptsEmptyValues)
{
    Settings S;
    S.Type = aes128;
    SecDoc D(S, cmNone);
    D.Begin();
    auto* Root = dynamic_cast<TVLXDictionaryObject*>(D.IndirectObjects()[0].get());
    Root->AddStringValue("A", "same");
    Root->AddStringValue("B", "same");
    Root->AddStringValue("E", "");
    auto* Empty = D.Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    Root->AddValue("S", Empty);
    const std::string Pdf = D.Finish();
    const std::size_t A = Pdf.find("/A ("), B = Pdf.find("/B ("), E = Pdf.find("/E (");
    ASSERT_NE(A, std::string::npos);
    ASSERT_NE(B, std::string::npos);
    ASSERT_NE(E, std::string::npos);
    auto Written = [&](std::size_t At) { return _UnEscapeText(Pdf.substr(At + 4, Pdf.find(")\n", At + 4) - At - 4)); };
    const std::string SA = Written(A), SB = Written(B);
    EXPECT_EQ(SA.size(), 32u);
    EXPECT_EQ(SB.size(), 32u);
    EXPECT_NE(SA.substr(0, 16), SB.substr(0, 16));
    EXPECT_EQ(Written(E).size(), 32u);
    EXPECT_NE(Pdf.find("<< /Length 32 >> \nstream\n"), std::string::npos);

    VLX_REQUIRE_TOOL("qpdf");
    const auto F = TempFile("aes.pdf");
    WriteFile(F, Pdf);
    const auto R = Qpdf({"--check", "--password=user", F.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    EXPECT_EQ(R.Out.find("WARNING"), std::string::npos) << R.Out;
    const auto Cat = Qpdf({"--password=user", "--show-object=1", F.string()}).Out;
    for (const char* Entry : {"/A (same) ", "/B (same) ", "/E () "})
        EXPECT_NE(Cat.find(Entry), std::string::npos) << Entry << "\n" << Cat;
}

TEST(Security, AesWrapperMatchesPublishedVector)
{
    // SP 800-38A F.2.1, CBC-AES128: the first two blocks, then one whole block of padding.
    const std::uint8_t Key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                  0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    std::uint8_t IV[16];
    for (int I = 0; I < 16; ++I)
        IV[I] = static_cast<std::uint8_t>(I);
    const std::string Plain = "\x6b\xc1\xbe\xe2\x2e\x40\x9f\x96\xe9\x3d\x7e\x11\x73\x93\x17\x2a"
                              "\xae\x2d\x8a\x57\x1e\x03\xac\x9c\x9e\xb7\x6f\xac\x45\xaf\x8e\x51";
    const std::string C = AES128CBCEncrypt(Key, IV, Plain.data(), Plain.size());
    ASSERT_EQ(C.size(), 48u);
    EXPECT_EQ(Hex(C.substr(0, 32)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    // Short and empty inputs are padded to one block, and decrypt back with the standard padding.
    for (const std::string& In : {std::string(), std::string("abc"), std::string(16, 'x')}) {
        const std::string Out = AES128CBCEncrypt(Key, IV, In.data(), In.size());
        EXPECT_EQ(Out.size(), (In.size() / 16 + 1) * 16);
        std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        std::string Back(Out.size(), '\0');
        int N1 = 0, N2 = 0;
        ASSERT_EQ(EVP_DecryptInit_ex(Ctx.get(), EVP_aes_128_cbc(), nullptr, Key, IV), 1);
        ASSERT_EQ(EVP_DecryptUpdate(Ctx.get(), reinterpret_cast<unsigned char*>(Back.data()), &N1,
                                    reinterpret_cast<const unsigned char*>(Out.data()), static_cast<int>(Out.size())),
                  1);
        ASSERT_EQ(EVP_DecryptFinal_ex(Ctx.get(), reinterpret_cast<unsigned char*>(Back.data()) + N1, &N2), 1);
        Back.resize(static_cast<std::size_t>(N1 + N2));
        EXPECT_EQ(Back, In);
    }
}
