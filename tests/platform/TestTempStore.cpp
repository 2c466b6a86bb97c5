#include "TempStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;
namespace fs = std::filesystem;

namespace {

std::string Bytes(std::size_t N, int Seed)
{
    std::string S(N, '\0');
    for (std::size_t I = 0; I < N; ++I)
        S[I] = static_cast<char>((I * 131 + static_cast<std::size_t>(Seed) * 7) >> 3);
    return S;
}

std::string ReadBack(const TTempStore& T, std::int64_t Offset, std::size_t N)
{
    std::string S(N, '\0');
    T.ReadAt(Offset, S.data(), N);
    return S;
}

// The open files of this process that lie in Dir, as /proc shows them.
std::vector<fs::path> OpenFilesIn(const fs::path& Dir)
{
    std::vector<fs::path> R;
    for (const auto& E : fs::directory_iterator("/proc/self/fd")) {
        std::error_code Ec;
        const fs::path Target = fs::read_symlink(E.path(), Ec);
        if (!Ec && Target.string().rfind(Dir.string() + "/", 0) == 0)
            R.push_back(E.path());
    }
    return R;
}

}  // namespace

TEST(TempStore, StoresByOffsetInAFileWithoutAName)
{
    const fs::path Dir = TempFile("tmp");
    fs::create_directories(Dir);
    ScopedTmpDir Tmp(Dir.string());
    TTempStore T;
    EXPECT_EQ(T.Folder(), Dir.string());
    const std::string A = Bytes(100, 1), B = Bytes(70000, 2), C = Bytes(3, 3);
    EXPECT_EQ(T.Append(A.data(), A.size()), 0);
    EXPECT_EQ(T.Append(B.data(), B.size()), 100);
    EXPECT_EQ(T.Append(C.data(), 0), 70100);
    EXPECT_EQ(T.Append(C.data(), C.size()), 70100);
    EXPECT_EQ(T.Size(), 70103);
    EXPECT_EQ(ReadBack(T, 100, B.size()), B);
    EXPECT_EQ(ReadBack(T, 0, A.size()), A);
    EXPECT_EQ(ReadBack(T, 70100, 3), C);
    EXPECT_EQ(ReadBack(T, 99, 2), A.substr(99) + B.substr(0, 1));
    EXPECT_THROW(ReadBack(T, 70100, 4), EReadError);
    EXPECT_THROW(ReadBack(T, -1, 1), EReadError);

    // Nothing in the folder carries a name; the open file is readable by its owner only.
    EXPECT_TRUE(fs::is_empty(Dir));
    const auto Open = OpenFilesIn(Dir);
    ASSERT_EQ(Open.size(), 1u);
    struct stat St {};
    ASSERT_EQ(::stat(Open[0].c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_EQ(St.st_nlink, 0u);
}

TEST(TempStore, FolderDefaultsToTmp)
{
    ScopedTmpDir Tmp("");
    TTempStore T;
    EXPECT_EQ(T.Folder(), "/tmp");
}

TEST(TempStore, FolderWithoutRoomForAFileIsNamedInTheError)
{
    const fs::path NotAFolder = TempFile("plain-file");
    WriteFile(NotAFolder, "x");
    const struct {
        const char* Name;
        fs::path Folder;
    } Cases[] = {
        {"missing", TempFile("missing") / "deeper"},
        {"read-only", ReadOnlyFolder(TempFile("read-only"))},
        {"a file", NotAFolder},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ScopedTmpDir Tmp(C.Folder.string());
        const std::string M = ExpectMessage([] { TTempStore T; });
        EXPECT_EQ(M.rfind("Cannot create a temporary file in \"" + C.Folder.string() + "\". ", 0), 0u) << M;
        EXPECT_THROW(TTempStore(), EFCreateError);
    }
}

TEST(TempStore, FullDiskFailsTheAppendAndKeepsWhatWasStored)
{
    const fs::path Dir = TempFile("tmp");
    fs::create_directories(Dir);
    ScopedTmpDir Tmp(Dir.string());
    TTempStore T;
    const std::string A = Bytes(3000, 4), B = Bytes(5000, 5);
    ASSERT_EQ(T.Append(A.data(), A.size()), 0);
    {
        ScopedFileSizeLimit Full(4096);
        const std::string M = ExpectMessage([&] { T.Append(B.data(), B.size()); });
        EXPECT_EQ(M, "Cannot write to the temporary file in \"" + Dir.string() + "\". " + std::strerror(EFBIG));
        EXPECT_THROW(T.Append(B.data(), B.size()), EWriteError);
        EXPECT_EQ(T.Size(), 3000);
    }
    EXPECT_EQ(ReadBack(T, 0, A.size()), A);
    EXPECT_EQ(T.Append(B.data(), B.size()), 3000);
    EXPECT_EQ(ReadBack(T, 3000, B.size()), B);
}
