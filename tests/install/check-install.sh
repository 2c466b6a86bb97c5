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
mkdir cm && cd cm
cat > CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.25)
project(outside CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Vellix REQUIRED)
add_executable(app2 ../../outside.cpp)
target_link_libraries(app2 PRIVATE Vellix::vellix)
CM
sed -i "s|../../outside.cpp|$src/tests/install/outside.cpp|" CMakeLists.txt
cmake -S . -B b -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build b >/dev/null
LD_LIBRARY_PATH="$libdir" ./b/app2 "$prefix/cm"
qpdf --check "$prefix/cm/file.pdf" >/dev/null
echo "install check passed"
