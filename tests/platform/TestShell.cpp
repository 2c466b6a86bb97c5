#include "Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "VLXDoc.h"

using namespace vlxtest;

namespace {

// Puts a stand-in opener first on PATH that records its arguments, one per line.
struct FakeOpener {
    std::filesystem::path Dir, Log;
    std::string OldPath;
    FakeOpener()
    {
        Dir = TempFile("opener");
        std::filesystem::create_directories(Dir);
        Log = Dir / "args.txt";
        WriteFile(Dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + Log.string() + ".tmp\"\nmv \"" +
                                        Log.string() + ".tmp\" \"" + Log.string() + "\"\n");
        std::filesystem::permissions(Dir / "xdg-open", std::filesystem::perms::owner_all);
        OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (Dir.string() + ":" + OldPath).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", OldPath.c_str(), 1); }
    std::string Wait()
    {
        for (int I = 0; I < 500 && !std::filesystem::exists(Log); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadFile(Log);
    }
};

}  // namespace

TEST(Shell, OpenerGetsTheNameAsOneArgumentWithoutAShell)
{
    FakeOpener F;
    const std::string Name = (F.Dir / "a b;$(touch pwned)`touch pwned2`.pdf").string();
    ASSERT_TRUE(vlx::ShellOpenFile(Name));
    EXPECT_EQ(F.Wait(), "1\n" + Name + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(F.Dir / "pwned2"));
}

TEST(Shell, LeadingDashIsNotAnOption)
{
    FakeOpener F;
    ASSERT_TRUE(vlx::ShellOpenFile("-x.pdf"));
    EXPECT_EQ(F.Wait(), "1\n./-x.pdf\n");
}

TEST(Shell, AutoLaunchOpensTheSavedFile)
{
    FakeOpener F;
    const auto Pdf = F.Dir / "launched.pdf";
    vlx::TVellix Doc(nullptr);
    Doc.SetFileName(Pdf.u16string());
    Doc.BeginDoc();
    Doc.EndDoc();
    EXPECT_EQ(F.Wait(), "1\n" + Pdf.string() + "\n");
    ExpectQpdfClean(Pdf);
}

TEST(Shell, MissingOpenerIsNotAnError)
{
    const std::string Old = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(vlx::ShellOpenFile("x.pdf"));
    const auto Pdf = TempFile("no-opener.pdf");
    {
        vlx::TVellix Doc(nullptr);
        Doc.SetFileName(Pdf.u16string());
        Doc.BeginDoc();
        EXPECT_NO_THROW(Doc.EndDoc());
    }
    setenv("PATH", Old.c_str(), 1);
    EXPECT_TRUE(std::filesystem::exists(Pdf));
}
