#!/usr/bin/env bash
# The cross tool chain, wine, and Windows (mingw-w64, x86-64, static) builds of
# the libraries Debian ships no mingw package of, for `cmake --preset windows`.
#
# Sources come from the Debian archive only, through a private deb-src list
# (the system's apt sources are not touched), pinned by version and checked by
# SHA-256 before use. Everything lands under build-windows-deps/:
#   downloads/  the fetched Debian source files
#   work/       unpacked and build trees
#   prefix/     include/, lib/ (static libraries: SQLite, PCRE2, utf8proc,
#               GoogleTest), lib/pkgconfig/, and crypt_blowfish/ (the .c/.h
#               our own build compiles)
# A second run with everything in place does nothing.
#
#   WINDOWS_DEPS_DIR=DIR  use DIR instead of build-windows-deps/
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS=${WINDOWS_DEPS_DIR:-$ROOT/build-windows-deps}
DOWNLOADS=$DEPS/downloads
WORK=$DEPS/work
PREFIX=$DEPS/prefix
HOST=x86_64-w64-mingw32
JOBS=$(nproc)
# Downloads and builds run at the lowest CPU priority: the script is slow
# only once, and must not disturb whatever else the machine runs.
NICE=(nice -n 19)

# name=version of each Debian source package, then the SHA-256 of every file
# `apt-get source --download-only` fetches for it.
SQLITE_VERSION=3.40.1-2+deb12u2
PCRE2_VERSION=10.42-1
UTF8PROC_VERSION=2.8.0-1
PHP_VERSION=8.2.32-1~deb12u1
declare -A SHA256=(
  [sqlite3_3.40.1-2+deb12u2.dsc]=ee3459ae9d00939741c7708fc1b8ce1bde12d8c3fb1dfa005bbbc8651d884e23
  [sqlite3_3.40.1.orig.tar.xz]=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
  [sqlite3_3.40.1.orig-www.tar.xz]=a5e95a18d1b59729278860559ded78751b9163ffb5bb906c5cd24c015f71d5fd
  [sqlite3_3.40.1-2+deb12u2.debian.tar.xz]=0843bc12e4364076477935ce313a6d0796fd899a989ff18ebb6545540e10e4ca
  [pcre2_10.42-1.dsc]=726dafe7a8d07332d4df61edf23f384ddb158b2b263846273d1103b6b9a7c176
  [pcre2_10.42.orig.tar.gz]=c33b418e3b936ee3153de2c61cc638e7e4fe3156022a5c77d0711bcbb9d64f1f
  [pcre2_10.42-1.diff.gz]=8267c3acacb04e8a077235f676187393e295443fc16ff46ddbe5f6476879c8cb
  [utf8proc_2.8.0-1.dsc]=6ce2b0ab12fe7d0c3fd0a40d4eb886ae82bf6ea356e4db1a0a9f76582947625c
  [utf8proc_2.8.0.orig.tar.gz]=a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc
  [utf8proc_2.8.0-1.debian.tar.xz]=eae4af835e46ccd258d3eebb501b3610330a434ec6194a0d11c0569fe4c8480b
  [php8.2_8.2.32-1~deb12u1.dsc]=2dd58aea6324c0d6bd3da32bb1b6e2c10a9cf201c2587a7f6dd1acff7cef52fe
  [php8.2_8.2.32.orig.tar.xz]=e02aa173c236c12791696254d607da680e6d5516f8f5c2339642de7c4f944bd2
  [php8.2_8.2.32.orig.tar.xz.asc]=b81d76ec86b7f8fec2ba487f78e8903636932ab45fcfa760b9d4a24e9309ab1d
  [php8.2_8.2.32-1~deb12u1.debian.tar.xz]=33294e7f23f986126dd9e0ff35f461ff41c33d1616edca70085ccf9326f79e80
)
SQLITE_FILES=(sqlite3_3.40.1-2+deb12u2.dsc sqlite3_3.40.1.orig.tar.xz sqlite3_3.40.1.orig-www.tar.xz
  sqlite3_3.40.1-2+deb12u2.debian.tar.xz)
PCRE2_FILES=(pcre2_10.42-1.dsc pcre2_10.42.orig.tar.gz pcre2_10.42-1.diff.gz)
UTF8PROC_FILES=(utf8proc_2.8.0-1.dsc utf8proc_2.8.0.orig.tar.gz utf8proc_2.8.0-1.debian.tar.xz)
PHP_FILES=(php8.2_8.2.32-1~deb12u1.dsc php8.2_8.2.32.orig.tar.xz php8.2_8.2.32.orig.tar.xz.asc
  php8.2_8.2.32-1~deb12u1.debian.tar.xz)

# Debian's own build options for libsqlite3 (debian/rules), so the Windows
# library behaves like the one the Linux build links.
SQLITE_DEFINES=(-DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
  -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000)

say() { printf 'windows-deps: %s\n' "$*"; }

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# --- tools -----------------------------------------------------------------
install_tools() {
  local missing=()
  command -v $HOST-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
  command -v $HOST-gcc-posix >/dev/null || missing+=(gcc-mingw-w64-x86-64-posix)
  command -v wine >/dev/null || missing+=(wine wine64)
  command -v tclsh >/dev/null || missing+=(tcl)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
  command -v patch >/dev/null || missing+=(patch)
  command -v cc >/dev/null || missing+=(gcc)
  command -v make >/dev/null || missing+=(make)
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive "${NICE[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# --- sources ---------------------------------------------------------------
APT_READY=0
APT_OPTS=()
prepare_apt() {
  ((APT_READY)) && return
  local state=$DEPS/apt
  mkdir -p "$state/lists/partial"
  cat >"$state/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
  APT_OPTS=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$state/lists")
  # As root, apt hands downloads to the _apt user, who cannot write into
  # build-windows-deps/; download as root instead.
  [[ $(id -u) -ne 0 ]] || APT_OPTS+=(-o APT::Sandbox::User=root)
  say "reading the Debian archive's source index"
  "${NICE[@]}" apt-get "${APT_OPTS[@]}" update >/dev/null
  APT_READY=1
}

checksum_ok() {
  local file=$1
  [[ -f $DOWNLOADS/$file ]] || return 1
  [[ $(sha256sum "$DOWNLOADS/$file" | cut -d' ' -f1) == "${SHA256[$file]}" ]]
}

# fetch NAME VERSION FILE...: downloads the source package unless every file
# is already there with its pinned checksum; fails on any other checksum.
fetch() {
  local name=$1 version=$2 file stale=0
  shift 2
  for file in "$@"; do checksum_ok "$file" || stale=1; done
  ((stale)) || return 0
  prepare_apt
  mkdir -p "$DOWNLOADS"
  say "fetching $name=$version"
  (cd "$DOWNLOADS" && "${NICE[@]}" apt-get "${APT_OPTS[@]}" source --download-only "$name=$version" >/dev/null)
  for file in "$@"; do
    if ! checksum_ok "$file"; then
      say "SHA-256 mismatch or missing file: $file" >&2
      exit 1
    fi
  done
}

# unpack NAME VERSION DIR: the Debian source tree, Debian's patches applied.
unpack() {
  local name=$1 version=$2 dir=$3
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  "${NICE[@]}" dpkg-source --no-check -x "$DOWNLOADS/${name}_${version#*:}.dsc" "$dir" >/dev/null
}

# A library is done when its stamp holds the pinned version.
done_stamp() { [[ -f $PREFIX/.stamp-$1 && $(cat "$PREFIX/.stamp-$1") == "$2" ]]; }
set_stamp() { echo "$2" >"$PREFIX/.stamp-$1"; }

# --- SQLite: the amalgamation, generated with tclsh, then a static library --
build_sqlite() {
  done_stamp sqlite3 "$SQLITE_VERSION" && return
  fetch sqlite3 "$SQLITE_VERSION" "${SQLITE_FILES[@]}"
  local src=$WORK/sqlite3 gen=$WORK/sqlite3-amalgamation obj=$WORK/sqlite3-obj
  unpack sqlite3 "$SQLITE_VERSION" "$src"
  say "generating the SQLite amalgamation"
  rm -rf "$gen" "$obj"
  mkdir -p "$gen" "$obj"
  (cd "$gen" && "${NICE[@]}" "$src/configure" --disable-tcl --disable-readline >/dev/null &&
    "${NICE[@]}" make -j"$JOBS" sqlite3.c >/dev/null)
  say "building SQLite for $HOST"
  "${NICE[@]}" $HOST-gcc-posix -O2 -fno-strict-aliasing "${SQLITE_DEFINES[@]}" -I"$gen" \
    -c "$gen/sqlite3.c" -o "$obj/sqlite3.o"
  mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  rm -f "$PREFIX/lib/libsqlite3.a"
  $HOST-ar rcs "$PREFIX/lib/libsqlite3.a" "$obj/sqlite3.o"
  cp "$gen/sqlite3.h" "$gen/sqlite3ext.h" "$PREFIX/include/"
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine (Debian source $SQLITE_VERSION, static, $HOST)
Version: ${SQLITE_VERSION%%-*}
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
  set_stamp sqlite3 "$SQLITE_VERSION"
}

# cmake_build NAME SRC ARGS...: configure, build and install with the toolchain file.
cmake_build() {
  local name=$1 src=$2
  shift 2
  local build=$WORK/$name-build
  rm -rf "$build"
  "${NICE[@]}" cmake -S "$src" -B "$build" -G Ninja --toolchain "$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  "${NICE[@]}" cmake --build "$build" -j"$JOBS" >/dev/null
  "${NICE[@]}" cmake --install "$build" >/dev/null
}

build_pcre2() {
  done_stamp pcre2 "$PCRE2_VERSION" && return
  fetch pcre2 "$PCRE2_VERSION" "${PCRE2_FILES[@]}"
  unpack pcre2 "$PCRE2_VERSION" "$WORK/pcre2"
  say "building PCRE2 for $HOST"
  cmake_build pcre2 "$WORK/pcre2" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
  # A static PCRE2 needs PCRE2_STATIC wherever its header is included; its
  # CMake build leaves that out of the pkg-config file.
  # shellcheck disable=SC2016 # ${includedir} is pkg-config's, not the shell's
  sed -i 's|^Cflags: -I${includedir} *$|Cflags: -I${includedir} -DPCRE2_STATIC|' "$PREFIX/lib/pkgconfig/libpcre2-8.pc"
  grep -q -- '-DPCRE2_STATIC' "$PREFIX/lib/pkgconfig/libpcre2-8.pc"
  set_stamp pcre2 "$PCRE2_VERSION"
}

build_utf8proc() {
  done_stamp utf8proc "$UTF8PROC_VERSION" && return
  fetch utf8proc "$UTF8PROC_VERSION" "${UTF8PROC_FILES[@]}"
  unpack utf8proc "$UTF8PROC_VERSION" "$WORK/utf8proc"
  say "building utf8proc for $HOST"
  cmake_build utf8proc "$WORK/utf8proc" -DUTF8PROC_ENABLE_TESTING=OFF
  # A static utf8proc needs UTF8PROC_STATIC wherever its header is included.
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libutf8proc
Description: UTF-8 processing library (Debian source $UTF8PROC_VERSION, static, $HOST)
Version: ${UTF8PROC_VERSION%%-*}
Libs: -L\${libdir} -lutf8proc
Cflags: -I\${includedir} -DUTF8PROC_STATIC
EOF
  set_stamp utf8proc "$UTF8PROC_VERSION"
}

# Openwall's public-domain crypt_blowfish, as carried in PHP's ext/standard/
# (Debian's patches to php8.2 leave these two files alone): kept as source.
keep_crypt_blowfish() {
  done_stamp crypt_blowfish "$PHP_VERSION" && return
  fetch php8.2 "$PHP_VERSION" "${PHP_FILES[@]}"
  local upstream=${PHP_VERSION%%-*} dir=$PREFIX/crypt_blowfish
  say "extracting crypt_blowfish from php8.2 $PHP_VERSION"
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xJf "$DOWNLOADS/php8.2_$upstream.orig.tar.xz" -C "$dir" --strip-components=3 \
    "php-$upstream/ext/standard/crypt_blowfish.c" "php-$upstream/ext/standard/crypt_blowfish.h"
  set_stamp crypt_blowfish "$PHP_VERSION"
}

# GoogleTest from Debian's googletest package (its sources, /usr/src/googletest),
# for the test binaries that run under wine.
build_googletest() {
  local version
  version=$(dpkg-query -W -f='${Version}' googletest)
  done_stamp googletest "$version" && return
  say "building GoogleTest $version for $HOST"
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
  set_stamp googletest "$version"
}

# Header-only libraries the build takes from Debian as they are (Boost, fmt,
# toml++): linked into include/ so the cross build never searches /usr/include.
link_headers() {
  mkdir -p "$PREFIX/include"
  local dir
  for dir in boost fmt toml++; do
    if [[ ! -d /usr/include/$dir ]]; then
      say "missing /usr/include/$dir (make deps installs it)" >&2
      exit 1
    fi
    [[ -L $PREFIX/include/$dir ]] || ln -sfn "/usr/include/$dir" "$PREFIX/include/$dir"
  done
}

install_tools
mkdir -p "$PREFIX"
build_sqlite
build_pcre2
build_utf8proc
keep_crypt_blowfish
build_googletest
link_headers
say "ready: $PREFIX"
