#!/usr/bin/env bash
# The README's plain CMake recipe and its pkg-config lines, taken from between their marker comments
# and run as written, with only the build tree and the prefix put in place: the tree this test runs in
# and a temporary prefix. Then what the README says the install holds, and the README's C program built
# by the pkg-config lines, which must find the library through its run path alone.
#   install_recipe.sh SOURCE_DIR BUILD_DIR
# Exits 77 (skipped) when the tree was configured with another build type than the recipe's, so that
# running the recipe never turns the tree into a rebuild of another type.
set -euo pipefail
src=$1 build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$src/tests/readme/readme_block.sh"

recipe=$(readme_block "$src/README.md" "install recipe")
pkg=$(readme_block "$src/README.md" "pkg-config")
readme_block "$src/README.md" "C example" > "$work/client.c"

# The names the README uses for the tree and the prefix.
tree=build/release prefix=/opt/zuvqex
grep -qF -- "-B $tree " <<< "$recipe" || fail "the recipe does not configure $tree"
grep -qF -- "--prefix $prefix " <<< "$recipe" || fail "the recipe does not install to $prefix"
grep -qF -- "$prefix/lib" <<< "$pkg" || fail "the pkg-config lines do not use $prefix/lib"

# The packages the README says scripts/test.sh installs beyond the build's are the lists of scripts/deps.sh.
said=$(readme_block "$src/README.md" "test packages" | tr -s ' ,;()\n' '\n\n\n\n\n\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' | sort -u)
listed=$(source "$src/scripts/deps.sh" && printf '%s\n' "${ZUV_TEST_PACKAGES[@]}" "${ZUV_FUZZ_PACKAGES[@]}" \
  "${ZUV_SAMPLE_PACKAGES[@]}" | sort -u)
extra=$(comm -13 <(echo "$said") <(echo "$listed") | tr '\n' ' ')
[ -z "$extra" ] || fail "scripts/deps.sh installs packages the README does not name: $extra"

recipe_type=$(sed -n 's/.*-DCMAKE_BUILD_TYPE=\([A-Za-z]*\).*/\1/p' <<< "$recipe")
tree_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$recipe_type" ] || fail "the recipe names no build type"
if [ "$recipe_type" != "$tree_type" ]; then
  echo "skipped: $build is a $tree_type tree, the recipe builds $recipe_type"
  exit 77
fi

installed="$work/prefix"
recipe=${recipe//"$tree"/$(printf %q "$build")}
recipe=${recipe//"$prefix"/$(printf %q "$installed")}
pkg=${pkg//"$prefix"/$(printf %q "$installed")}

if ! (cd "$src" && bash -euo pipefail -c "$recipe") > "$work/recipe.log" 2>&1; then
  tail -n 30 "$work/recipe.log"
  fail "the README's CMake recipe failed"
fi
for f in bin/tarnwick bin/tarnwick-key-file lib/libZUV_QEX.so.1 lib/libZUV_QEX.so include/ZUV_QEX/ZUV_QEX_API.h \
         include/ZUV_QEX/InstanceParams.h include/ZUV_QEX/RndEntryInfo.h \
         lib/pkgconfig/zuvqex.pc lib/cmake/ZUV_QEX/ZUV_QEXConfig.cmake; do
  [ -e "$installed/$f" ] || fail "the install holds no $f"
done
# The size the README gives for the library the recipe installs (stripped), to within a twentieth.
stated=$(tr -s ' \n' '  ' < "$src/README.md" | sed -n 's/.*the installed library is then \([0-9.]*\) MB.*/\1/p')
[ -n "$stated" ] || fail "the README gives no size for the installed library"
size=$(stat -c %s "$installed/lib/libZUV_QEX.so.1.0.0")
awk -v s="$size" -v m="$stated" 'BEGIN { exit !(s >= m * 950000 && s <= m * 1050000) }' ||
  fail "the README gives the installed library as $stated MB; it is $size bytes"
status=0
"$installed/bin/tarnwick" > "$work/usage.log" || status=$?
[ "$status" -eq 1 ] && grep -q DESCRIPTION "$work/usage.log" || fail "the installed tarnwick printed no usage"

# The pkg-config lines in the client's folder, as a user runs them after saving the C block.
if ! (cd "$work" && env -u PKG_CONFIG_PATH bash -euo pipefail -c "$pkg") > "$work/pkg.log" 2>&1; then
  cat "$work/pkg.log"
  fail "the README's pkg-config lines failed"
fi
[ -x "$work/client" ] || fail "the pkg-config lines made no client"
# Without LD_LIBRARY_PATH the client finds the installed library by its run path, and starts (it
# prints its usage and exits 2 without arguments).
found=$(env -u LD_LIBRARY_PATH ldd "$work/client" | awk '$1 == "libZUV_QEX.so.1" { print $3 }')
[ "$found" = "$installed/lib/libZUV_QEX.so.1" ] || fail "the client finds libZUV_QEX.so.1 at '$found'"
status=0
env -u LD_LIBRARY_PATH "$work/client" > "$work/client.log" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q '^usage: ' "$work/client.log" || fail "the client did not start (exit $status)"
echo "recipe and pkg-config lines ran as written against $installed"
