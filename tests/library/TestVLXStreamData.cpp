// GCC 12 with the sanitizers warns falsely inside <regex> (maybe-uninitialized in std::function).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <regex>

#include "TempFolder.h"
#include "TempStore.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t Never = std::numeric_limits<std::size_t>::max();

std::string Noise(std::size_t N, unsigned Seed)
{
    std::mt19937 R(Seed);
    std::string S(N, '\0');
    for (char& C : S)
        C = static_cast<char>(R());
    return S;
}

std::unique_ptr<TMemoryStream> MemoryOf(const std::string& Bytes)
{
    auto M = std::make_unique<TMemoryStream>();
    M->WriteString(Bytes);
    M->SetPosition(0);
    return M;
}

fs::path FreshFolder(const std::string& Name)
{
    const fs::path Dir = TempFile(Name);
    fs::create_directories(Dir);
    return Dir;
}

// A gradient with noise, so that deflating it leaves tens of kilobytes.
std::unique_ptr<TBitmap> NoisyImage(int W, int H, unsigned Seed)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf24bit);
    B->SetSize(W, H);
    std::mt19937 R(Seed);
    for (int Y = 0; Y < H; ++Y) {
        std::uint8_t* Row = B->ScanLine(Y);
        for (int X = 0; X < 3 * W; ++X)
            Row[X] = static_cast<std::uint8_t>((X + Y) / 3 + R() % 24);
    }
    return B;
}

std::unique_ptr<TBitmap> Stencil(int W, int H)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf1bit);
    B->SetSize(W, H);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            B->SetPixels(X, Y, (X / 4 + Y / 4) % 2 ? clBlack : clWhite);
    return B;
}

struct Variant {
    const char* Name;
    TVLXCompressionMethod Compression;
    bool Encrypt;
};

// One document with every kind of finished stream: images (Flate, JPEG, a stencil mask), an
// embedded font program, closed pages' content (one page reopened and drawn on again, one
// deleted so that the objects after it are renumbered), attached files of an annotation and of
// the document, and a sound. Written into memory.
struct RichDoc {
    TVellix Doc {nullptr};
    TMemoryStream Out;

    RichDoc(const Variant& V, std::size_t Threshold, const fs::path& Inputs)
    {
        Doc.SetAutoLaunch(false);
        Doc.SetCompression(V.Compression);
        Doc.SetOutputStream(&Out);
        Doc.FCreationDate = EncodeDate(2010, 9, 29) + EncodeTime(14, 5, 9, 0);
        Doc.TempStoreThreshold = Threshold;
        if (V.Encrypt) {
            Doc.SetActivateProtection(true);
            Doc.SetCryptKeyLength(k128);
            Doc.SetUserPassword("u");
        }
        Doc.BeginDoc();
        auto Image = NoisyImage(200, 150, 7);
        auto Mask = Stencil(64, 48);
        const int M = Doc.AddImage(*Mask, icCCITT42, true, -1);
        const int F = Doc.AddImage(*Image, icFlate, false, M);
        const int J = Doc.AddImage(*Image, icJpeg, false, -1);
        TVLXPage* P = Doc.CurrentPage();
        P->ShowImage(F, 20, 20, 200, 150, 0);
        P->ShowImage(J, 240, 20, 200, 150, 0);
        P->SetFont("DejaVu Sans", {}, 12, 0, false);
        P->UnicodeTextOutStr(40, 300, 0, u"Žluťoučký kůň — Γρήγορη καφέ αλεπού — Быстрая лиса");
        P->AddFileAttachmentAnnotation("data", (Inputs / "data.bin").string(), TRect{40, 400, 60, 420}, 0);
        P->AddSoundAnnotation("beep", (Inputs / "beep.raw").string(), TRect{80, 400, 100, 420}, 0);
        for (int Page = 1; Page <= 3; ++Page) {
            Doc.AddPage();
            Doc.CurrentPage()->SetFont("Arial", {}, 10, 0, false);
            for (int I = 0; I < 60; ++I)
                Doc.CurrentPage()->PrintText(40, static_cast<float>(40 + 12 * I), 0,
                                             "Page " + std::to_string(Page) + " line " + std::to_string(I) + " " +
                                                 std::to_string(I * 7919 % 10007));
        }
        Doc.SetCurrentPageNumber(0);
        Doc.CurrentPage()->SetFont("Arial", {}, 10, 0, false);
        Doc.CurrentPage()->PrintText(40, 500, 0, "Drawn after the page was closed");
        Doc.DeletePage(2);
        Doc.AddDocumentAttachment(Utf8ToUtf16((Inputs / "notes.txt").string()), "notes");
        Doc.EndDoc();
    }

    // Streams that hold data, and how many of them wait in the temporary file.
    std::pair<int, int> StoredStreams() const
    {
        int WithData = 0, Stored = 0;
        for (const auto& O : Doc.IndirectObjects)
            if (O->ObjectType == otStream && !O->IsDeleted) {
                const auto& S = static_cast<const TVLXStreamObject&>(*O).Stream;
                WithData += S.Size() > 0;
                Stored += S.IsStored();
            }
        return {WithData, Stored};
    }
};

// The attached file's dates come from the clock.
std::string WithoutDates(std::string Pdf)
{
    static const std::regex Date("D:[0-9]{14}");
    return std::regex_replace(Pdf, Date, "D:00000000000000");
}

// An encrypted file, checked and decrypted by qpdf into a fixed form, so that files whose keys
// (drawn from the clock and random bytes) differ compare; the file's own identifier is left out.
std::string Decrypted(const std::string& Pdf, const std::string& Name)
{
    const fs::path In = TempFile(Name + ".pdf"), OutFile = TempFile(Name + "-plain.pdf");
    WriteFile(In, Pdf);
    const auto Check = RunTool({"qpdf", "--check", "--password=u", In.string()});
    EXPECT_EQ(Check.ExitCode, 0) << Check.Out;
    const auto R = RunTool({"qpdf", "--password=u", "--decrypt", "--static-id", "--qdf", "--object-streams=disable",
                            In.string(), OutFile.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    static const std::regex Id("/ID \\[<[0-9a-f]+>");
    return std::regex_replace(WithoutDates(ReadFile(OutFile)), Id, "/ID [<>");
}

}  // namespace

TEST(StreamData, StoredDataReadsInPlaceAndComesBackWhenReached)
{
    ScopedTmpDir Tmp(FreshFolder("tmp").string());
    auto Store = std::make_shared<TTempStore>();
    const std::string A = Noise(9000, 1), B = Noise(20, 2);
    TVLXStreamData First(MemoryOf(A)), Second(MemoryOf(B));
    First.MoveTo(Store);
    Second.MoveTo(Store);
    EXPECT_TRUE(First.IsStored());
    EXPECT_EQ(First.Size(), A.size());
    EXPECT_EQ(Store->Size(), static_cast<std::int64_t>(A.size() + B.size()));
    std::string Piece(100, '\0');
    Second.Read(0, Piece.data(), B.size());
    EXPECT_EQ(Piece.substr(0, B.size()), B);
    First.Read(8950, Piece.data(), 50);
    EXPECT_EQ(Piece.substr(0, 50), A.substr(8950));
    EXPECT_THROW(First.Read(8951, Piece.data(), 50), EReadError);
    EXPECT_TRUE(First.IsStored());

    // Moving keeps the data where it is; reaching the memory stream brings it back.
    TVLXStreamData Moved(std::move(First));
    EXPECT_TRUE(Moved.IsStored());
    EXPECT_EQ(Moved->Position(), 0);
    EXPECT_FALSE(Moved.IsStored());
    EXPECT_EQ(Moved->DataString(), A);
    Moved->Seek(0, soEnd);
    Moved->WriteString("more");
    EXPECT_EQ(Moved.Size(), A.size() + 4);

    // New data replaces stored data.
    Second = MemoryOf("new");
    EXPECT_FALSE(Second.IsStored());
    EXPECT_EQ(Second->DataString(), "new");
}

TEST(StreamData, FailedMoveKeepsTheDataInMemory)
{
    ScopedTmpDir Tmp(FreshFolder("tmp").string());
    auto Store = std::make_shared<TTempStore>();
    const std::string A = Noise(5000, 3);
    TVLXStreamData D(MemoryOf(A));
    {
        ScopedFileSizeLimit Full(1024);
        EXPECT_THROW(D.MoveTo(Store), EWriteError);
    }
    EXPECT_FALSE(D.IsStored());
    EXPECT_EQ(D->DataString(), A);
    EXPECT_EQ(Store->Size(), 0);
}

// Whether finished data waits in memory or in the temporary file, the same file is written:
// with and without compression, with and without encryption, after reopening and deleting pages.
TEST(StreamData, OutputIsTheSameWhereverFinishedDataWaits)
{
    VLX_REQUIRE_TOOL("qpdf");
    const fs::path Inputs = FreshFolder("inputs");
    WriteFile(Inputs / "data.bin", Noise(1500000, 4));  // read back from the file in more than one piece
    WriteFile(Inputs / "beep.raw", std::string("\x01\x02\x00\xFF", 4));
    WriteFile(Inputs / "notes.txt", std::string(6000, 'n'));
    const fs::path Tmp = FreshFolder("tmp");
    ScopedTmpDir TmpDir(Tmp.string());
    const Variant Variants[] = {
        {"deflated", cmFlateDecode, false},
        {"plain", cmNone, false},
        {"deflated-rc4", cmFlateDecode, true},
        {"plain-rc4", cmNone, true},
    };
    for (const auto& V : Variants) {
        SCOPED_TRACE(V.Name);
        RichDoc InMemory(V, Never, Inputs);
        const std::string Reference = InMemory.Out.DataString();
        EXPECT_EQ(InMemory.StoredStreams().second, 0);
        if (!V.Encrypt)
            ExpectQpdfCleanBytes(Reference, std::string(V.Name) + ".pdf");
        const std::string Plain = V.Encrypt ? Decrypted(Reference, std::string(V.Name) + "-memory")
                                            : WithoutDates(Reference);
        for (const std::size_t Threshold : {std::size_t{0}, std::size_t{4096}}) {
            SCOPED_TRACE(Threshold);
            RichDoc Stored(V, Threshold, Inputs);
            const std::string Pdf = Stored.Out.DataString();
            const auto [WithData, InFile] = Stored.StoredStreams();
            if (Threshold == 0)
                EXPECT_EQ(InFile, WithData);  // every finished stream, and still there after writing
            else
                EXPECT_GT(InFile, 2);
            const std::string Name = std::string(V.Name) + "-" + std::to_string(Threshold);
            if (V.Encrypt) {
                EXPECT_TRUE(Decrypted(Pdf, Name) == Plain);
            } else {
                EXPECT_EQ(Pdf.size(), Reference.size());
                EXPECT_TRUE(WithoutDates(Pdf) == Plain);
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(Tmp));
}

// When the temporary file cannot be made or written, the call that finishes the data raises the
// store's error and adds nothing half made; the document can still be written afterwards.
TEST(StreamData, StorageFailureRaisesAtTheCallThatStores)
{
    VLX_REQUIRE_TOOL("qpdf");
    const fs::path Inputs = FreshFolder("inputs");
    WriteFile(Inputs / "data.bin", Noise(30000, 5));
    const fs::path Missing = TempFile("missing");
    const fs::path ReadOnly = ReadOnlyFolder(TempFile("read-only"));
    const fs::path Writable = FreshFolder("tmp");
    auto Image = NoisyImage(120, 90, 8);

    enum Failure { NoFolder, NoWriting, DiskFull };
    const struct {
        const char* Name;
        Failure How;
        fs::path Folder;
        std::string Message;
    } Stores[] = {
        {"missing folder", NoFolder, Missing, "Cannot create a temporary file in \"" + Missing.string() + "\". "},
        {"read-only folder", NoWriting, ReadOnly, "Cannot create a temporary file in \"" + ReadOnly.string() + "\". "},
        {"full disk", DiskFull, Writable, "Cannot write to the temporary file in \"" + Writable.string() + "\". "},
    };
    const struct {
        const char* Name;
        std::function<void(TVellix&)> Call;
    } Calls[] = {
        {"AddImage", [&](TVellix& D) { D.AddImage(*Image, icFlate, false, -1); }},
        {"AddDocumentAttachment",
         [&](TVellix& D) { D.AddDocumentAttachment(Utf8ToUtf16((Inputs / "data.bin").string()), "data"); }},
        {"AddFileAttachmentAnnotation",
         [&](TVellix& D) {
             D.CurrentPage()->AddFileAttachmentAnnotation("data", (Inputs / "data.bin").string(), TRect{1, 1, 9, 9}, 0);
         }},
        {"AddPage", [&](TVellix& D) { D.AddPage(); }},
    };
    for (const auto& S : Stores)
        for (const auto& C : Calls) {
            SCOPED_TRACE(std::string(S.Name) + ", " + C.Name);
            TVellix Doc(nullptr);
            TMemoryStream Out;
            Doc.SetAutoLaunch(false);
            Doc.SetOutputStream(&Out);
            Doc.TempStoreThreshold = 0;
            ScopedTmpDir Tmp(S.Folder.string());
            Doc.BeginDoc();
            Doc.CurrentPage()->PrintText(40, 40, 0, "first page");
            auto* Content = static_cast<TVLXStreamObject*>(Doc.Resolve(Doc.PageArr[0].PageObj->GetValue("Contents")));
            const std::size_t Objects = Doc.IndirectObjects.size();
            std::string Message;
            {
                std::optional<ScopedFileSizeLimit> Full;
                if (S.How == DiskFull)
                    Full.emplace(1);
                Message = ExpectMessage([&] { C.Call(Doc); });
            }
            EXPECT_EQ(Message.rfind(S.Message, 0), 0u) << Message;
            if (std::string(C.Name) == "AddPage") {
                // The page whose close failed keeps its earlier content; the new page is current.
                EXPECT_EQ(Content->Stream.Size(), 0u);
                EXPECT_EQ(Doc.CurrentPageNumber(), 1);
                EXPECT_NE(Doc.CurrentPage(), nullptr);
            } else {
                EXPECT_EQ(Doc.IndirectObjects.size(), Objects);
                EXPECT_TRUE(Doc.ImageNames.empty());
            }
            Doc.TempStoreThreshold = Never;
            Doc.EndDoc();
            ExpectQpdfCleanBytes(Out.DataString(), "failed-store.pdf");
        }
}
