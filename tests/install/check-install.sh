#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a program against it the way a user
# outside the tree would: with pkg-config, and with CMake's find_package.
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -1)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cd "$prefix"
g++ -std=c++20 -o app "$src/tests/install/outside.cpp" $(pkg-config --cflags --libs vellix)
LD_LIBRARY_PATH="$libdir" ./app "$prefix"
qpdf --check "$prefix/file.pdf" >/dev/null
qpdf --check "$prefix/stream.pdf" >/dev/null
pdfinfo "$prefix/file.pdf" | grep -q '^Pages: *2$'
pdfinfo "$prefix/file.pdf" | grep -q '^Title: *Outside title$'
pdfinfo "$prefix/file.pdf" | grep -q '^Author: *Outside author$'
pdfinfo "$prefix/file.pdf" | grep -q '^Subject: *Outside subject$'
pdfinfo "$prefix/file.pdf" | grep -q 'Page size: *595 x 842 pts (A4)'
mutool info "$prefix/stream.pdf" >/dev/null

# The README's first program, built the two ways the README names, by a host that has its own
# Graphics.h and Fonts.h in its include folder.
mkdir host && cd host
sed -n '/^## A first program/,/^## /p' "$src/README.md" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d' > hello.cpp
grep -q 'int main' hello.cpp
mkdir inc
for h in Graphics Fonts; do
  up=$(echo "$h" | tr a-z A-Z)
  printf '#pragma once\n#define HOST_OWN_%s_H 1\ninline int Host%sValue() { return 1; }\n' "$up" "$h" > "inc/$h.h"
done
cp "$src/tests/install/host-headers.cpp" .

# pkg-config: its flags before the host's own -I.
g++ -std=c++20 -o hello-pc hello.cpp host-headers.cpp $(pkg-config --cflags vellix) -Iinc $(pkg-config --libs vellix)
LD_LIBRARY_PATH="$libdir" ./hello-pc
qpdf --check hello.pdf >/dev/null
pdfinfo hello.pdf | grep -q '^Pages: *2$'
rm hello.pdf

# CMake: the target alone carries the language standard; the host sets none.
cat > CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.25)
project(host CXX)
find_package(Vellix REQUIRED)
add_executable(hello hello.cpp host-headers.cpp)
target_include_directories(hello PRIVATE inc)
target_link_libraries(hello PRIVATE Vellix::vellix)
add_executable(outside OUTSIDE_CPP)
target_link_libraries(outside PRIVATE Vellix::vellix)
CM
sed -i "s|OUTSIDE_CPP|$src/tests/install/outside.cpp|" CMakeLists.txt
cmake -S . -B b -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build b >/dev/null
LD_LIBRARY_PATH="$libdir" ./b/hello
qpdf --check hello.pdf >/dev/null
pdfinfo hello.pdf | grep -q '^Pages: *2$'
mkdir out && LD_LIBRARY_PATH="$libdir" ./b/outside "$PWD/out"
qpdf --check out/file.pdf >/dev/null
echo "install check passed"
