#!/usr/bin/env bash
# Builds everything and runs every test, in five stages:
#   1. the normal build and the whole test suite (unit and end-to-end);
#   2. the same suite again on a build with AddressSanitizer and
#      UndefinedBehaviorSanitizer, whose host layer takes the portable POSIX
#      ways instead of the calls only Linux has (as on macOS);
#   3. the Debian package: made with CPack, unpacked into a temporary root
#      (dpkg -x), its programs started there and its manual pages present;
#   4. the level-file fuzzer (libFuzzer, the newest clang at hand) for a short
#      run from seeds made with the PWAD builder in tools/; SKIPPED on a machine
#      that has no clang with libFuzzer and can install none;
#   5. the Windows build (MinGW-w64) and its tests under wine; SKIPPED where
#      wine cannot run.
# Every stage runs even when an earlier one failed; the script exits non-zero
# when any did. FUZZ_SECONDS (default 60) sets the length of the fuzz run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=2
fuzz_seconds=${FUZZ_SECONDS:-60}
# The oldest clang whose C++ library support the code needs.
fuzz_min_clang=16
failed=()
skipped=()

stage() {
  echo
  echo "==== $* ===="
}

stage "Dependencies"
if ! bash "$root/scripts/deps.sh" build-essential cmake libgtest-dev python3 python3-pyte zdbsp freedoom dsda-doom mandoc \
    dpkg-dev file; then
  echo "test.sh: the dependencies could not be installed"
  exit 1
fi

# The builds are CMakePresets.json's presets; cmake and ctest find them from
# the source folder.
cd "$root" || exit 1

stage "Build"
if cmake --preset default >/dev/null && cmake --build --preset default -j"$jobs"; then
  stage "Tests"
  ctest --preset default -j"$jobs" || failed+=("tests")
else
  failed+=("build")
fi

stage "Build with AddressSanitizer and UndefinedBehaviorSanitizer, portable POSIX host"
if cmake --preset asan >/dev/null && cmake --build --preset asan -j"$jobs"; then
  stage "Tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  ctest --preset asan -j"$jobs" || failed+=("sanitizer tests")
else
  failed+=("sanitizer build")
fi

stage "Debian package"
package_root=$(mktemp -d)
if deb=$(bash "$root/scripts/package.sh" --deb | tail -n 1) && dpkg -x "$deb" "$package_root" &&
    "$package_root/usr/bin/lvscaler" --version && "$package_root/usr/bin/lvmirror" --version &&
    [ -f "$package_root/usr/share/man/man1/lvscaler.1" ] && [ -f "$package_root/usr/share/man/man1/lvmirror.1" ] &&
    grep -q "^License: Expat" "$package_root/usr/share/doc/lvtools/copyright" &&
    (cd "$package_root" && "$root/build/makewad" demo DEMO.WAD &&
      printf 'DEMO.WAD\n' | "$package_root/usr/bin/lvmirror" | tail -n 1 | grep -qx "Done.  Your PWAD has been fully flipped!"); then
  echo "The package installs into $package_root and its programs run"
else
  failed+=("package")
fi
rm -rf "$package_root"

stage "Fuzzer build"
# True when clang++-$1 links a libFuzzer program here.
clang_fuzzes() {
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  "clang++-$1" -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}
# The clang versions, newest first, that are installed (installed=1) or that
# the package archive offers (installed=0), from $fuzz_min_clang on.
clang_versions() {
  if [ "$1" = 1 ]; then
    compgen -c clang++- | sed -n 's/^clang++-\([0-9][0-9]*\)$/\1/p'
  else
    apt-cache search --names-only '^clang-[0-9]+$' 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\) .*/\1/p'
  fi | sort -rnu | awk -v min="$fuzz_min_clang" '$1 >= min'
}
fuzz_version=""
for version in $(clang_versions 1); do
  if clang_fuzzes "$version"; then fuzz_version=$version; break; fi
done
if [ -z "$fuzz_version" ]; then
  # None at hand: the newest one the archive has that installs and fuzzes.
  for version in $(clang_versions 0); do
    runtime=""
    apt-cache show "libclang-rt-$version-dev" >/dev/null 2>&1 && runtime="libclang-rt-$version-dev"
    if bash "$root/scripts/deps.sh" "clang-$version" $runtime && clang_fuzzes "$version"; then
      fuzz_version=$version
      break
    fi
  done
fi
if [ -z "$fuzz_version" ]; then
  echo "SKIPPED: no clang from version $fuzz_min_clang on with libFuzzer is installed or installable here"
  skipped+=("fuzzing")
else
  fuzz_cc=clang-$fuzz_version
  fuzz_cxx=clang++-$fuzz_version
  echo "Fuzzing with $fuzz_cxx"
  # A build directory configured with another compiler is made anew.
  if [ -f "$root/build-fuzz/CMakeCache.txt" ] &&
      ! grep -q "^CMAKE_CXX_COMPILER:.*$fuzz_cxx\$" "$root/build-fuzz/CMakeCache.txt"; then
    rm -rf "$root/build-fuzz"
  fi
  if cmake --preset fuzz -DCMAKE_C_COMPILER="$fuzz_cc" -DCMAKE_CXX_COMPILER="$fuzz_cxx" >/dev/null &&
      cmake --build --preset fuzz -j"$jobs"; then
    stage "Fuzzing the level file for $fuzz_seconds seconds"
    work=$(mktemp -d)
    mkdir "$work/seeds" "$work/corpus"
    fuzz_status=0
    "$root/build-fuzz/fuzz/level_fuzzer_seeds" "$work/seeds" || fuzz_status=1
    # Stack traces with names, when a symbolizer is at hand.
    symbolizer=$(command -v "llvm-symbolizer-$fuzz_version" || command -v llvm-symbolizer || true)
    if [ "$fuzz_status" -eq 0 ]; then
      (cd "$work" && LV_FUZZ_DIR="$work" ASAN_OPTIONS=detect_leaks=1 \
        ASAN_SYMBOLIZER_PATH="$symbolizer" \
        "$root/build-fuzz/fuzz/level_fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -dict="$root/build-fuzz/fuzz/level_fuzzer.dict" -artifact_prefix="$work/finding-" \
        "$work/corpus" "$work/seeds") >"$work/fuzz.log" 2>&1 || fuzz_status=1
    fi
    grep -E "INITED|DONE|stat::number_of_executed_units|stat::peak_rss_mb" "$work/fuzz.log"
    if [ "$fuzz_status" -ne 0 ]; then
      tail -n 60 "$work/fuzz.log"
      mkdir -p "$root/build-fuzz/findings"
      cp "$work"/finding-* "$root/build-fuzz/findings/" 2>/dev/null &&
        echo "test.sh: the input that failed is kept in $root/build-fuzz/findings"
      failed+=("fuzzing")
    fi
    rm -rf "$work"
  else
    failed+=("fuzzer build")
  fi
fi

stage "Windows build under wine"
# The programs and the unit tests cross-built with MinGW-w64 (GoogleTest from
# its source), the tests run under wine, and the Windows programs' own
# end-to-end tests. SKIPPED where wine cannot be installed or cannot run.
if bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix googletest &&
    cmake --preset windows >/dev/null && cmake --build --preset windows -j"$jobs"; then
  bash "$root/scripts/deps.sh" wine64 || true
  # Debian's wine64 keeps its binary off PATH. No Mono or Gecko installers
  # on a first start.
  wine=$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true)
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # A wine prefix of the build's own, and one wine server for the whole
  # stage, which ends by itself a minute after the last program: many short
  # programs do not each start a server while the last one is going away.
  export WINEPREFIX="$root/build-windows/wineprefix"
  server=""
  [ -n "$wine" ] && server=$(command -v "$(dirname "$wine")/wineserver" || command -v wineserver || true)
  [ -n "$server" ] && "$server" -p60 2>/dev/null
  if [ -z "$wine" ] ||
      ! timeout 300 "$wine" "$root/build-windows/tests/bytestring_test.exe" --gtest_list_tests >/dev/null 2>&1; then
    echo "SKIPPED: wine cannot run Windows programs here"
    skipped+=("Windows tests")
  else
    # A build configured before wine was there runs its tests through it now.
    grep -q "^LV_WINE:FILEPATH=/" "$root/build-windows/CMakeCache.txt" ||
      cmake -S "$root" -B "$root/build-windows" -DLV_WINE="$wine" >/dev/null
    # Now and then a wine program loses its server ("wine client error:...:
    # read: Connection reset by peer"), or ends with status 1 having written
    # nothing, before it has run any code of ours: such a test, and only such
    # a one, is run again, up to three times in all, and the stage's summary
    # names it with how each try ended.
    python3 "$root/scripts/wine_tests.py" -j"$jobs" || failed+=("Windows tests")
  fi
else
  failed+=("Windows build")
fi

echo
if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: failed stages: ${failed[*]}"
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "test.sh: every stage passed; SKIPPED: ${skipped[*]}"
else
  echo "test.sh: every stage passed"
fi
