#!/usr/bin/env bash
# Builds Kestrune's Windows x64 dependencies as static libraries with MinGW-w64, from Debian's
# source packages, into one prefix. The prefix is kept in $KESTRUNE_WINDOWS_CACHE (default
# /var/cache/kestrune-windows) under a key of the source versions and this recipe, so a run that
# finds it builds nothing.
#   scripts/build-windows-deps.sh                 finds or builds the prefix
#   scripts/build-windows-deps.sh --print-prefix  the cached prefix, or exit 1 when there is none
# Logs go to stderr; the last line of stdout is the prefix's absolute path. KESTRUNE_JOBS sets the
# parallel jobs (default: all cores). docs/windows.md describes the recipe.
set -euo pipefail

# Raise whenever a change here changes what is built.
RECIPE=2

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${KESTRUNE_WINDOWS_CACHE:-/var/cache/kestrune-windows}
JOBS=${KESTRUNE_JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
# Where the mirror lacks a source's upstream tarball, the release after this one may have it.
NEXT_RELEASE=trixie
SYSROOT=/usr/$HOST
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake
export CC=$HOST-gcc-posix CXX=$HOST-g++-posix

SOURCES=(sqlite3 sqlitecpp pugixml libsodium argon2 libzip fmtlib spdlog googletest libpng1.6
  pixman freetype cairo curl icu openssl cpp-httplib nlohmann-json3)
# The toolchain, zlib and the Boost headers come as packages; so do ICU's build-machine tools,
# which must be of the ICU version cross-built here.
PINNED=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost1.81-dev icu-devtools)
PACKAGES=("${PINNED[@]}" gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  build-essential dpkg-dev cmake ninja-build meson pkg-config autoconf automake libtool
  autoconf-archive gperf gtk-doc-tools tcl perl patch xz-utils)

log() { echo "[windows-deps] $*" >&2; }
die() {
  log "error: $*"
  exit 1
}

TMP="" WORK="" LANES=()
cleanup() {
  local lane
  # Each lane is a process group of its own: its compilers end with it.
  for lane in "${LANES[@]}"; do kill -- "-$lane" 2>/dev/null || true; done
  for lane in "${LANES[@]}"; do wait "$lane" 2>/dev/null || true; done
  rm -rf "$TMP" "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" = "ii " ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  log "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# apt with source indexes of its own under $1: the machine's Debian entries as deb-src (for
# $2, default this release), so the machine's apt configuration and lists stay as they are.
setup_apt() {
  local dir=$1 release=${2:-} codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  # The release itself first: apt takes a version's files from the first entry that lists it, and
  # the security archive drops the files of versions that a point release took over.
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' | sort -u |
    awk -v c="$codename" -v r="$release" '($2 == c || index($2, c "-") == 1) && (r == "" || $2 == c) {
      print ($2 == c ? 0 : $2 == c "-updates" ? 1 : 2), "deb-src", $1, (r == "" ? $2 : r), $3 }' |
    sort -n | cut -d' ' -f2- >"$dir/sources.list"
  [ -s "$dir/sources.list" ] || die "no Debian $codename entry in the apt sources"
  APT=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/none"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o APT::Sandbox::User=root)
  apt-get "${APT[@]}" -q update >"$dir/update.log" 2>&1 || {
    cat "$dir/update.log" >&2
    die "apt-get update of the source indexes failed"
  }
}

# The versions of source package $1 in the index, newest first.
source_versions() {
  local v sorted=() i
  for v in $(apt-cache "${APT[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u); do
    for ((i = ${#sorted[@]}; i > 0; i--)); do
      dpkg --compare-versions "${sorted[i - 1]}" ge "$v" && break
      sorted[i]=${sorted[i - 1]}
    done
    sorted[i]=$v
  done
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

upstream_of() {
  local v=${1#*:}
  echo "${v%-*}"
}

cache_key() {
  local p
  {
    echo "recipe $RECIPE"
    for p in "${SOURCES[@]}"; do echo "source $p $(source_versions "$p" | sed -n 1p)"; done
    for p in "${PINNED[@]}"; do echo "package $p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null)"; done
  } | tee "$TMP/key.txt" | sha256sum | cut -c1-16
}

# --- sources ---------------------------------------------------------------------------------

# The files of source package $1 version $2 as "uri name sha256" lines.
version_uris() {
  apt-get "${APT[@]}" source --print-uris --only-source "$1=$2" 2>/dev/null | grep "^'" | tr -d "'" |
    awk '{ sub("^SHA256:", "", $4); print $1, $2, $4 }' || true
}

# Downloads into $DL the files of source package $1 version $2 that the mirror has, each checked
# against the index's SHA-256 (the index is signed; a file that differs is dropped).
download_version() {
  local uri name sum args=()
  while read -r uri name sum; do
    [ -f "$DL/$name" ] || args+=("$uri" "$DL/$name.part")
  done < <(version_uris "$1" "$2")
  [ ${#args[@]} -eq 0 ] || /usr/lib/apt/apt-helper download-file "${args[@]}" >/dev/null 2>&1 || true
  while read -r uri name sum; do
    [ -f "$DL/$name.part" ] || continue
    if [ "$(sha256sum <"$DL/$name.part" | cut -d' ' -f1)" = "$sum" ]; then
      mv "$DL/$name.part" "$DL/$name"
    else
      log "$name does not match the index; left out"
      rm -f "$DL/$name.part"
    fi
  done < <(version_uris "$1" "$2")
}

# The file names of source package $1 version $2 of kind $3: dsc, orig (upstream tarballs) or
# debian (Debian's changes).
version_files() {
  version_uris "$1" "$2" | awk '{ print $2 }' |
    case $3 in
      dsc) grep '\.dsc$' ;;
      orig) grep -E '\.orig(-[A-Za-z0-9]+)?\.tar\.[a-z0-9]+$' ;;
      debian) grep -E '\.debian\.tar\.[a-z0-9]+$|\.diff\.gz$' ;;
    esac || true
}

all_present() {
  local f
  for f in "$@"; do [ -f "$DL/$f" ] || return 1; done
}

# Downloads source package $1 and notes in $SRC/$1.plan how to unpack it. Where the mirror lacks
# a file (it answers 404 for some), Debian's changes come from an earlier revision of the same
# upstream version, or the upstream tarball is used alone; without an upstream tarball, the next
# release's version is taken. $MANIFEST records what was used.
fetch_source() {
  local pkg=$1 versions ver up dsc orig debian v how
  mapfile -t versions < <(source_versions "$pkg")
  [ ${#versions[@]} -gt 0 ] || die "no source package $pkg in the index"
  ver=${versions[0]}
  up=$(upstream_of "$ver")
  download_version "$pkg" "$ver"
  dsc=$(version_files "$pkg" "$ver" dsc)
  mapfile -t orig < <(version_files "$pkg" "$ver" orig)
  debian=$(version_files "$pkg" "$ver" debian)
  if all_present "$dsc" "${orig[@]}" $debian; then
    echo "dsc $dsc" >"$SRC/$pkg.plan"
    echo "$up" >"$SRC/$pkg.version"
    echo "$pkg $ver" >>"$MANIFEST"
    return
  fi
  if ! all_present "${orig[@]}"; then
    fetch_next_release "$pkg" "$ver"
    return
  fi
  [ ${#orig[@]} -eq 1 ] || die "$pkg $ver has several upstream tarballs and lacks its .dsc"
  how="$up, the upstream tarball without Debian's changes (the mirror lacks those of $ver)"
  if [ -n "$debian" ] && ! all_present "$debian"; then
    debian=""
    for v in "${versions[@]:1}"; do
      [ "$(upstream_of "$v")" = "$up" ] || continue
      download_version "$pkg" "$v"
      debian=$(version_files "$pkg" "$v" debian)
      if all_present "$debian"; then
        how="$v (the mirror lacks files of $ver)"
        break
      fi
      debian=""
    done
  fi
  echo "orig ${orig[0]} $debian" >"$SRC/$pkg.plan"
  echo "$up" >"$SRC/$pkg.version"
  echo "$pkg $how" >>"$MANIFEST"
}

fetch_next_release() {
  local pkg=$1 ver=$2 saved=("${APT[@]}") next dsc orig debian
  setup_apt "$TMP/apt-next" "$NEXT_RELEASE"
  next=$(source_versions "$pkg" | sed -n 1p)
  [ -n "$next" ] || die "the mirror lacks the upstream tarball of $pkg $ver, and $NEXT_RELEASE has no $pkg"
  download_version "$pkg" "$next"
  dsc=$(version_files "$pkg" "$next" dsc)
  mapfile -t orig < <(version_files "$pkg" "$next" orig)
  debian=$(version_files "$pkg" "$next" debian)
  APT=("${saved[@]}")
  upstream_of "$next" >"$SRC/$pkg.version"
  if all_present "$dsc" "${orig[@]}" $debian; then
    echo "dsc $dsc" >"$SRC/$pkg.plan"
    echo "$pkg $next from $NEXT_RELEASE (the mirror lacks the upstream tarball of $ver)" >>"$MANIFEST"
  elif [ ${#orig[@]} -eq 1 ] && all_present "${orig[0]}"; then
    echo "orig ${orig[0]}" >"$SRC/$pkg.plan"
    echo "$pkg $(upstream_of "$next"), $NEXT_RELEASE's upstream tarball without Debian's changes" \
      "(the mirror lacks the upstream tarball of $ver and the rest of $next)" >>"$MANIFEST"
  else
    die "the mirror lacks files of $pkg $ver and of $NEXT_RELEASE's $next"
  fi
}

# Unpacks source package $1 into $SRC/$1 as its plan says, with Debian's changes applied as
# dpkg-source applies them.
unpack_source() {
  local pkg=$1 kind file debian top
  read -r kind file debian <"$SRC/$pkg.plan"
  if [ "$kind" = dsc ]; then
    dpkg-source -q --no-check -x "$DL/$file" "$SRC/$pkg" >/dev/null
    return
  fi
  mkdir -p "$SRC/$pkg.tmp"
  tar -xf "$DL/$file" -C "$SRC/$pkg.tmp"
  top=$(find "$SRC/$pkg.tmp" -mindepth 1 -maxdepth 1)
  [ "$(wc -l <<<"$top")" -eq 1 ] && [ -d "$top" ] || die "unexpected layout of $file"
  mv "$top" "$SRC/$pkg"
  rmdir "$SRC/$pkg.tmp"
  case $debian in
    "") ;;
    *.diff.gz) zcat "$DL/$debian" | patch -s -p1 -d "$SRC/$pkg" ;;
    *)
      rm -rf "$SRC/$pkg/debian"
      tar -xf "$DL/$debian" -C "$SRC/$pkg"
      if [ -f "$SRC/$pkg/debian/patches/series" ]; then
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$SRC/$pkg/debian/patches/series" | while read -r patch opts; do
          patch -s ${opts:--p1} -d "$SRC/$pkg" <"$SRC/$pkg/debian/patches/$patch"
        done
      fi
      ;;
  esac
}

# --- building --------------------------------------------------------------------------------

cmake_build() {
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$BUILD/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DKESTRUNE_WINDOWS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$BUILD/$name" -j "$JOBS"
  cmake --install "$BUILD/$name"
}

AUTOTOOLS_ARGS=(--host=$HOST --build=x86_64-linux-gnu --enable-static --disable-shared)

build_sqlite3() {
  local src=$SRC/sqlite3 flags
  # Debian's compile-time options, so that both platforms' SQLite behave alike.
  flags=$(sed -n '/^export CFLAGS += /,/[^\\]$/p' "$src/debian/rules" | sed -e 's/^export CFLAGS += //' -e 's/\\$//' | tr '\n' ' ')
  mkdir -p "$BUILD/sqlite3" && cd "$BUILD/sqlite3"
  # The .exe suffix makes configure take the target for Windows; the build-machine tools keep
  # their plain names (BEXE=), and CROSS_BUILDING stops Debian's build of lemon for the target.
  "$src/configure" "${AUTOTOOLS_ARGS[@]}" --prefix="$PREFIX" BUILD_CC=gcc config_TARGET_EXEEXT=.exe \
    --disable-tcl --disable-readline --disable-editline --enable-threadsafe CFLAGS="$flags"
  make -j"$JOBS" BEXE= CROSS_BUILDING=yes libsqlite3.la
  make BEXE= CROSS_BUILDING=yes lib_install sqlite3.pc
  install -m 644 sqlite3.h "$src/src/sqlite3ext.h" "$PREFIX/include/"
  install -m 644 sqlite3.pc "$PREFIX/lib/pkgconfig/"
}

build_sqlitecpp() {
  cmake_build sqlitecpp "$SRC/sqlitecpp" -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_RUN_CPPLINT=OFF \
    -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF -DSQLITECPP_BUILD_TESTS=OFF \
    -DSQLite3_INCLUDE_DIR="$PREFIX/include" -DSQLite3_LIBRARY="$PREFIX/lib/libsqlite3.a"
}

build_pugixml() { cmake_build pugixml "$SRC/pugixml" -DPUGIXML_BUILD_TESTS=OFF; }

build_libsodium() {
  # Debian's tarball has no configure script: Debian runs autoreconf.
  cd "$SRC/libsodium" && ./autogen.sh -s
  mkdir -p "$BUILD/libsodium" && cd "$BUILD/libsodium"
  "$SRC/libsodium/configure" "${AUTOTOOLS_ARGS[@]}" --prefix="$PREFIX"
  make -j"$JOBS" install
}

build_argon2() {
  local src=$SRC/argon2 version
  # OPTTARGET as Debian's: "x86_64" is no -march value, so this is the portable reference code.
  make -C "$src" -j"$JOBS" libargon2.a AR=$HOST-ar KERNEL_NAME=MINGW OPTTARGET=x86_64
  install -m 644 "$src/include/argon2.h" "$PREFIX/include/"
  install -m 644 "$src/libargon2.a" "$PREFIX/lib/"
  version=$(sed 's/^0~//' "$SRC/argon2.version")
  cat >"$PREFIX/lib/pkgconfig/libargon2.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libargon2
Description: Development libraries for libargon2
Version: ${version%+*}
Libs: -L\${libdir} -largon2
Cflags: -I\${includedir}
EOF
}

# libsodium carries its own Argon2 with global symbols of the same names as libargon2's, which
# clash in one static link: libsodium's are renamed.
rename_sodium_argon2() {
  local nm=$HOST-nm sodium=$PREFIX/lib/libsodium.a argon2=$PREFIX/lib/libargon2.a
  defined() { "$nm" -g --defined-only "$1" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u; }
  comm -12 <(defined "$sodium") <(defined "$argon2") | awk '{ print $1, "sodium_internal_" $1 }' >"$BUILD/sodium-renames"
  [ -s "$BUILD/sodium-renames" ] || die "found no symbol that libsodium and libargon2 share"
  log "renaming $(wc -l <"$BUILD/sodium-renames") of libsodium's Argon2 symbols"
  $HOST-objcopy --redefine-syms="$BUILD/sodium-renames" "$sodium"
  [ -z "$(comm -12 <(defined "$sodium") <(defined "$argon2"))" ] || die "libsodium still clashes with libargon2"
}

build_libzip() {
  cmake_build libzip "$SRC/libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_fmtlib() { cmake_build fmtlib "$SRC/fmtlib" -DFMT_TEST=OFF -DFMT_DOC=OFF; }

build_spdlog() {
  cmake_build spdlog "$SRC/spdlog" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF \
    -DSPDLOG_BUILD_SHARED=OFF
}

build_googletest() { cmake_build googletest "$SRC/googletest" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF; }

build_libpng1_6() {
  cmake_build libpng "$SRC/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
}

build_pixman() {
  cat >"$BUILD/meson-cross.ini" <<EOF
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$PREFIX/lib/pkgconfig', '$SYSROOT/lib/pkgconfig']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  meson setup "$BUILD/pixman" "$SRC/pixman" --cross-file "$BUILD/meson-cross.ini" --prefix "$PREFIX" --libdir lib \
    --buildtype release --default-library static -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
  ninja -C "$BUILD/pixman" -j "$JOBS" install
}

build_freetype() {
  cmake_build freetype "$SRC/freetype" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON
}

build_cairo() {
  local src=$SRC/cairo
  # Debian's export list collides with cairo's own cairo.def on Windows (libtool takes one).
  sed -i 's/ -export-symbols-regex [^ ]*$//' "$src/src/Makefile.am"
  # Debian's patches touch configure.ac and Makefile.am.
  (cd "$src" && NOCONFIGURE=1 autoreconf -fi)
  mkdir -p "$BUILD/cairo" && cd "$BUILD/cairo"
  "$src/configure" "${AUTOTOOLS_ARGS[@]}" --prefix="$PREFIX" CPPFLAGS="-I$SYSROOT/include" \
    --enable-ft --disable-fc --enable-pdf --enable-png --disable-ps --disable-svg --disable-script \
    --disable-interpreter --disable-trace --disable-xlib --disable-xlib-xrender --disable-xcb --disable-xcb-shm \
    --disable-win32 --disable-win32-font --disable-gobject --disable-valgrind --disable-egl --disable-glx \
    --disable-wgl --disable-gl --disable-quartz --disable-full-testing --disable-symbol-lookup
  make -j"$JOBS" -C src
  make -C src install
  # configure compiles with _FORTIFY_SOURCE, whose checks live in libssp.
  grep -q '^Libs.private:' "$PREFIX/lib/pkgconfig/cairo.pc" || die "cairo.pc has no Libs.private"
  sed -i 's/^Libs.private:.*/& -lssp/' "$PREFIX/lib/pkgconfig/cairo.pc"
}

build_curl() {
  cmake_build curl "$SRC/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  # Its CMake package says CURL_STATICLIB; its pkg-config module does not.
  sed -i 's/^Cflags:.*/& -DCURL_STATICLIB/' "$PREFIX/lib/pkgconfig/libcurl.pc"
}

ICU_MAKE=(ICULIBS_DT=-lsicudt ICULIBS_I18N=-lsicuin ICULIBS_UC=-lsicuuc ICULIBS_TOOLUTIL=-lsicutu ICULIBS_IO=-lsicuio)

build_icu() {
  local src=$SRC/icu/source host=$BUILD/icu-host cross=$BUILD/icu tool version
  version=$(dpkg-query -W -f='${Version}' icu-devtools)
  [ "$(upstream_of "$version")" = "$(cat "$SRC/icu.version")" ] || die "icu-devtools $version is not of ICU $(cat "$SRC/icu.version")"
  # The cross build runs the data tools of a build-machine ICU of the same version: Debian's
  # icu-devtools, placed in a configured build tree where the cross build looks for them.
  mkdir -p "$host/bin" && cd "$host"
  "$src/configure" --disable-tests --disable-samples --disable-extras --disable-layoutex --disable-icuio \
    --disable-tools --enable-static --disable-shared CC=gcc CXX=g++
  make config/icucross.mk config/icucross.inc
  for tool in $(dpkg -L icu-devtools | grep -E '/s?bin/'); do ln -sf "$tool" "$host/bin/"; done

  mkdir -p "$cross/lib" "$cross/bin" && cd "$cross"
  "$src/configure" "${AUTOTOOLS_ARGS[@]}" --prefix="$PREFIX" --with-cross-build="$host" --disable-tests \
    --disable-samples --disable-extras --disable-layoutex --disable-icuio --with-data-packaging=static
  # Only the libraries and the data; ICU's own tools for Windows are of no use here.
  make -j"$JOBS" "${ICU_MAKE[@]}" all-local
  make -j"$JOBS" -C common "${ICU_MAKE[@]}"
  make -j"$JOBS" -C i18n "${ICU_MAKE[@]}"
  make -j"$JOBS" -C data "${ICU_MAKE[@]}"
  make -C common "${ICU_MAKE[@]}" install
  make -C i18n "${ICU_MAKE[@]}" install
  make "${ICU_MAKE[@]}" install-pkgconfig
  # pkgdata names the real data library sicudt.a; the stub that make would install under
  # libsicudt.a has no data at all.
  install -m 644 "$cross/lib/sicudt.a" "$PREFIX/lib/libsicudt.a"
  [ "$(stat -c %s "$PREFIX/lib/libsicudt.a")" -gt 10000000 ] || die "ICU's data library is too small to hold the data"
  # CMake's FindICU looks for the names without MinGW's static "s".
  ln -s libsicuuc.a "$PREFIX/lib/libicuuc.a"
  ln -s libsicuin.a "$PREFIX/lib/libicuin.a"
  ln -s libsicudt.a "$PREFIX/lib/libicudt.a"
  sed -i -e 's/-licu\(uc\|in\|dt\)\b/-lsicu\1/g' -e 's/^Cflags:.*/& -DU_STATIC_IMPLEMENTATION/' \
    "$PREFIX"/lib/pkgconfig/icu-*.pc
}

build_openssl() {
  local src=$SRC/openssl
  mkdir -p "$BUILD/openssl" && cd "$BUILD/openssl"
  "$src/Configure" mingw64 no-shared no-tests --cross-compile-prefix=$HOST- CC=gcc-posix CXX=g++-posix \
    --prefix="$PREFIX" --libdir=lib
  make -j"$JOBS" build_libs
  make install_dev
}

# cpp-httplib as its single header, used header-only: Debian's compiled library is for Linux.
build_cpp_httplib() {
  local src=$SRC/cpp-httplib version
  install -m 644 "$src/httplib.h" "$PREFIX/include/"
  version=$(cat "$SRC/cpp-httplib.version")
  cat >"$PREFIX/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only)
Version: ${version%+*}
Requires: openssl >= 1.1.1, zlib
Libs: -lws2_32 -lcrypt32 -lcryptui
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
EOF
}

build_nlohmann_json3() {
  cmake_build nlohmann-json "$SRC/nlohmann-json3" -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
}

# Boost is used as headers only: a directory with nothing but a link to the system's Boost
# headers, so that /usr/include itself never comes on the Windows include path.
build_boost() {
  local dir=$PREFIX/lib/cmake/Boost-1.81.0
  grep -q '^#define BOOST_VERSION 108100$' /usr/include/boost/version.hpp || die "/usr/include/boost is not Boost 1.81"
  mkdir -p "$PREFIX/boost" "$dir"
  ln -s /usr/include/boost "$PREFIX/boost/boost"
  cat >"$dir/BoostConfig.cmake" <<'EOF'
# Boost 1.81's headers (Debian's libboost1.81-dev) for a cross build.
get_filename_component(_kestrune_boost_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Boost_VERSION 1.81.0)
set(Boost_INCLUDE_DIRS "${_kestrune_boost_prefix}/boost")
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${Boost_INCLUDE_DIRS}")
endif()
if(NOT TARGET Boost::boost)
  add_library(Boost::boost INTERFACE IMPORTED)
  set_target_properties(Boost::boost PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
unset(_kestrune_boost_prefix)
EOF
  cat >"$dir/BoostConfigVersion.cmake" <<'EOF'
set(PACKAGE_VERSION 1.81.0)
set(PACKAGE_VERSION_COMPATIBLE FALSE)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 1 AND PACKAGE_FIND_VERSION VERSION_LESS_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
}

# Runs build step $1 (a function; $2, if given, is the source package to unpack first) with its
# output in a log of its own. The step runs in the background so that set -e holds inside it.
step() {
  local fn=$1 pkg=${2:-} start=$SECONDS rc=0
  (
    set -eE
    trap 'echo "failed: $BASH_COMMAND" >&2' ERR
    [ -z "$pkg" ] || unpack_source "$pkg"
    "$fn"
  ) >"$LOGS/$fn.log" 2>&1 &
  wait $! || rc=$?
  if [ $rc -ne 0 ]; then
    tail -n 40 "$LOGS/$fn.log" >&2
    die "$fn failed; the end of its log is above"
  fi
  log "$fn: $((SECONDS - start)) s"
}

# The steps in two lanes, which share no library, so that one lane's configure scripts (which run
# on one core) overlap the other's compiles.
lane_a() {
  step build_icu icu
  step build_libsodium libsodium
  step build_argon2 argon2
  step rename_sodium_argon2
  step build_openssl openssl
  step build_pugixml pugixml
}

lane_b() {
  step build_curl curl
  step build_libpng1_6 libpng1.6
  step build_pixman pixman
  step build_freetype freetype
  step build_cairo cairo
  step build_sqlite3 sqlite3
  step build_sqlitecpp sqlitecpp
  step build_libzip libzip
  step build_fmtlib fmtlib
  step build_spdlog spdlog
  step build_googletest googletest
  step build_cpp_httplib cpp-httplib
  step build_nlohmann_json3 nlohmann-json3
  step build_boost
}

# Keeps what a link needs: no programs, documentation, libtool archives or debug information.
finish_prefix() {
  local f
  rm -rf "$PREFIX/bin" "$PREFIX/share/man" "$PREFIX/share/doc" "$PREFIX/share/info" "$PREFIX/share/aclocal" \
    "$PREFIX/share/icu" "$PREFIX/lib/icu" "$PREFIX/share/gdb"
  rm -f "$PREFIX"/lib/*.la
  find "$PREFIX/lib" -maxdepth 1 -name '*.a' -type f -exec $HOST-strip --strip-debug {} +
  # pkg-config modules find the prefix from where they are; other files name it in full.
  find "$PREFIX" -name '*.pc' -exec sed -i 's|^prefix *=.*|prefix=${pcfiledir}/../..|' {} +
  { grep -rlIF "$PREFIX" "$PREFIX" || true; } | while read -r f; do sed -i "s|$PREFIX|$FINAL|g" "$f"; done
  ! grep -rlIF "$WORK" "$PREFIX" >&2 || die "the files above name the build directory"
  mkdir -p "$PREFIX/share/kestrune-windows"
  sort "$MANIFEST" >"$PREFIX/share/kestrune-windows/sources.txt"
  cp "$TMP/key.txt" "$PREFIX/share/kestrune-windows/key.txt"
  # The licence terms of everything linked in, for a package that ships the program.
  local pkg
  for pkg in "${SOURCES[@]}"; do
    for f in "$SRC/$pkg/debian/copyright" "$SRC/$pkg"/LICENSE* "$SRC/$pkg"/COPYING* ""; do
      [ -f "$f" ] && break
    done
    [ -n "$f" ] || die "$pkg has no licence file"
    install -D -m 644 "$f" "$PREFIX/share/kestrune-windows/copyright/$pkg"
  done
}

build_prefix() {
  local start=$SECONDS a b pkg
  WORK=$(mktemp -d "$CACHE/.work.XXXXXX")
  DL=$WORK/download SRC=$WORK/src BUILD=$WORK/build LOGS=$WORK/logs PREFIX=$WORK/prefix MANIFEST=$WORK/manifest
  mkdir -p "$DL" "$SRC" "$BUILD" "$LOGS" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  log "building $FINAL with $JOBS jobs"
  for pkg in "${SOURCES[@]}"; do fetch_source "$pkg"; done
  log "sources fetched: $((SECONDS - start)) s"
  export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:$SYSROOT/lib/pkgconfig PKG_CONFIG_PATH=
  # A configure check that runs a test program under Wine gets a Wine prefix of its own.
  export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  set -m
  lane_a &
  a=$!
  lane_b &
  b=$!
  set +m
  LANES=($a $b)
  # The first lane to fail ends the build; the exit stops the other.
  for _ in 1 2; do wait -n $a $b 2>/dev/null || die "the build failed"; done
  LANES=()
  step finish_prefix
  mv "$PREFIX" "$FINAL"
  log "built in $((SECONDS - start)) s"
}

main() {
  local print_only=0
  case ${1:-} in
    --print-prefix) print_only=1 ;;
    "") ;;
    *) die "usage: $0 [--print-prefix]" ;;
  esac
  [ $print_only -eq 1 ] || install_packages
  TMP=$(mktemp -d /tmp/kestrune-windows-deps.XXXXXX)
  setup_apt "$TMP/apt"
  FINAL=$CACHE/prefix-$(cache_key)
  if [ $print_only -eq 1 ]; then
    [ -d "$FINAL" ] || {
      log "no cached prefix for this recipe and these sources in $CACHE"
      exit 1
    }
    echo "$FINAL"
    return
  fi
  mkdir -p "$CACHE"
  # One build at a time; a run that waited here finds the prefix of the one before it.
  exec 9>"$CACHE/.lock"
  flock 9
  if [ ! -d "$FINAL" ]; then
    # Work directories of interrupted runs are never used again.
    rm -rf "$CACHE"/.work.*
    build_prefix "$FINAL"
  else
    log "found $FINAL"
  fi
  echo "$FINAL"
}

# The exit keeps bash from reading on in this file should it change while a build runs.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
  exit
fi
