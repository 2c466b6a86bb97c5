#include "TempStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

namespace {

std::string TempFolder()
{
    const char* Dir = std::getenv("TMPDIR");
    return Dir && *Dir ? Dir : "/tmp";
}

// An unnamed file in Folder: O_TMPFILE where the file system has it, else a named file that is
// removed at once. -1 with errno set on failure.
int OpenUnnamed(const std::string& Folder)
{
    int H = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (H >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return H;
    std::string Pattern = Folder + "/vellix-XXXXXX";
    H = ::mkostemp(Pattern.data(), O_CLOEXEC);
    if (H < 0)
        return -1;
    if (::unlink(Pattern.c_str()) != 0) {
        const int E = errno;
        ::close(H);
        errno = E;
        return -1;
    }
    return H;
}

}  // namespace

TTempStore::TTempStore() : FFolder(TempFolder())
{
    FHandle = OpenUnnamed(FFolder);
    if (FHandle < 0)
        throw EFCreateError("Cannot create a temporary file in \"" + FFolder + "\". " + std::strerror(errno));
}

TTempStore::~TTempStore()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

std::int64_t TTempStore::Append(const void* Data, std::size_t Size)
{
    const std::int64_t Start = FEnd;
    if (Size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - Start))
        throw EWriteError("Cannot write to the temporary file in \"" + FFolder + "\". File too large");
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t N = ::pwrite(FHandle, static_cast<const char*>(Data) + Done, Size - Done,
                                   static_cast<off_t>(Start + static_cast<std::int64_t>(Done)));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            const int E = N < 0 ? errno : ENOSPC;
            // Give back what the partial write took; the next append starts at Start again.
            [[maybe_unused]] const int R = ::ftruncate(FHandle, static_cast<off_t>(Start));
            throw EWriteError("Cannot write to the temporary file in \"" + FFolder + "\". " + std::strerror(E));
        }
        Done += static_cast<std::size_t>(N);
    }
    FEnd = Start + static_cast<std::int64_t>(Size);
    return Start;
}

void TTempStore::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Size) const
{
    if (Offset < 0 || Offset > FEnd || Size > static_cast<std::uint64_t>(FEnd - Offset))
        throw EReadError("Cannot read from the temporary file in \"" + FFolder + "\". Outside the stored data");
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t N = ::pread(FHandle, static_cast<char*>(Buffer) + Done, Size - Done,
                                  static_cast<off_t>(Offset + static_cast<std::int64_t>(Done)));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            throw EReadError("Cannot read from the temporary file in \"" + FFolder + "\". " +
                             (N < 0 ? std::strerror(errno) : "The file ends early"));
        Done += static_cast<std::size_t>(N);
    }
}

}  // namespace vlx
