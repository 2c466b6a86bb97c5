// Bytes kept outside the heap: an unnamed temporary file that data is appended to and read back
// from by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Classes.h"

namespace vlx {

// An unnamed file (mode 0600) in the folder TMPDIR names, else /tmp. It has no name from the
// moment it exists, so nothing is left behind however the process ends. One store serves one
// document; it is not shared between threads.
class TTempStore {
public:
    // Creates the file; raises EFCreateError "Cannot create a temporary file in "<folder>". <reason>"
    // when the folder is missing, not writable or does not allow files.
    TTempStore();
    ~TTempStore();
    TTempStore(const TTempStore&) = delete;
    TTempStore& operator=(const TTempStore&) = delete;

    // Appends Size bytes and returns the offset they start at. A failed write (disk full, file
    // size limit) raises EWriteError "Cannot write to the temporary file in "<folder>". <reason>"
    // and leaves the store as it was: what was stored before stays readable.
    std::int64_t Append(const void* Data, std::size_t Size);
    // Reads Size bytes stored at Offset; raises EReadError when they cannot all be read.
    void ReadAt(std::int64_t Offset, void* Buffer, std::size_t Size) const;
    // Bytes stored so far.
    std::int64_t Size() const { return FEnd; }
    const std::string& Folder() const { return FFolder; }

private:
    std::string FFolder;
    int FHandle = -1;
    std::int64_t FEnd = 0;
};

}  // namespace vlx
