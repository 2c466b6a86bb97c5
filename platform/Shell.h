// Opening a file with the desktop's opener.
#pragma once

#include <string>

namespace vlx {

// Starts the desktop's opener ("xdg-open") for the file, with the file name as its single
// argument (no shell is involved, so no character of the name is interpreted). Returns false
// when the opener could not be started; the caller decides whether that matters.
bool ShellOpenFile(const std::string& Utf8FileName);

}  // namespace vlx
