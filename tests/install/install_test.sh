#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds the README's
# first program against it twice, as an application would: with CMake's
# find_package(qvcollections) and with pkg-config. Both must run it, and a
# velmora program built with find_package(velmora) must run too. Also
# checks the libraries' SONAMEs, that the installed qvtool runs, and that the
# installed headers, all but the Java bridge's own, compile together without
# the JDK's headers.
#
# Usage: install_test.sh BUILD_DIR FIRST_STEPS_CPP CXX GENERATOR
set -euo pipefail
build=$1 first_steps=$2 cxx=$3 generator=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qvinstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
libdir=$(dirname "$(find "$prefix" -name qvcollections.pc)")
libdir=${libdir%/pkgconfig}

for lib in qv qvcollections; do
  soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ ^lib$lib\.so\.[0-9]+$ ]] || fail "lib$lib.so has SONAME '$soname'"
  [ -e "$libdir/$soname" ] || fail "no $soname beside lib$lib.so"
done

"$prefix/bin/qvtool" --help >/dev/null || fail "the installed qvtool does not run"

include=$prefix/include/qvcollections
[ ! -e "$include/btree/qvLeafSearch.h" ] && [ ! -e "$include/hash/qvHashSplit.h" ] ||
  fail "internal headers were installed"
# Every installed header but the two that declare the Java bridge's entry
# points with JNI's own types: none may need <jni.h> or a header left out.
(cd "$include" && find . -name '*.h' ! -name qvJavaOid.h ! -name qvJavaPersistor.h | sort |
  sed 's|^\./\(.*\)|#include "\1"|') >"$work/all_headers.cpp"
"$cxx" -std=c++20 -fsyntax-only -I"$include" "$work/all_headers.cpp" || fail "the installed headers do not compile"

run() {  # run NAME PROGRAM: the first program, on a federation of its own
  local out
  out=$("$2" "$work/$1.qvfd") || fail "$1: the program failed"
  [ "$out" = "1000 notes; the last is 999, made after 998" ] || fail "$1: printed '$out'"
  echo "$1: $out"
}

cmake -S "$here/find_package" -B "$work/cmake" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DFIRST_STEPS="$first_steps" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "find_package(qvcollections) failed"; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; fail "the CMake project did not build"; }
run find_package "$work/cmake/first_steps"
"$work/cmake/velmora_check" || fail "velmora's program failed"

export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs qvcollections) || fail "pkg-config does not know qvcollections"
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++20 "$first_steps" -o "$work/pkg_config_first_steps" $flags -Wl,-rpath,"$libdir" ||
  fail "the pkg-config build failed"
run pkg-config "$work/pkg_config_first_steps"
