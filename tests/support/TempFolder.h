// Pointing TMPDIR elsewhere and limiting the size of written files, for the length of a scope.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace vlxtest {

class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& Dir)
    {
        if (const char* Old = std::getenv("TMPDIR"))
            FOld = Old;
        ::setenv("TMPDIR", Dir.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (FOld)
            ::setenv("TMPDIR", FOld->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

private:
    std::optional<std::string> FOld;
};

// A full disk, as the process sees it: writes past Bytes fail with EFBIG (the signal that would
// end the process is ignored meanwhile).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t Bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit L = FOld;
        L.rlim_cur = Bytes;
        ::setrlimit(RLIMIT_FSIZE, &L);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit FOld {};
    void (*FOldHandler)(int) = SIG_DFL;
};

// A folder in which no file can be made: Dir made read-only, or, where that does not stop this
// process (root), /proc, which takes no files from anyone.
inline std::filesystem::path ReadOnlyFolder(const std::filesystem::path& Dir)
{
    std::filesystem::create_directories(Dir);
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return ::access(Dir.c_str(), W_OK) == 0 ? std::filesystem::path("/proc") : Dir;
}

}  // namespace vlxtest
