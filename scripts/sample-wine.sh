#!/usr/bin/env bash
# Runs the sample window under wine on a virtual X screen and checks what it shows:
#   - the winelib program (build/winelib) driving the real libZUV_QEX.so (build/release) with the PE
#     stand-in download engine (build/win64): example.blf through InitQEXFile, two devices, their rows
#     and bars, the held bar's pixels, TerminateBL, a TerminateBL that fails, closing;
#   - the 64-bit PE program (build/win64): the radios' captions and labels, and the step without an
#     engine library ("ZUV_QEX.dll is not loaded!").
# Each run replays a check script (ZUVQEX_Sample --check SCRIPT REPORT); reports, logs and screenshots go
# to build/wine/. scripts/test.sh makes the builds first. Exits nonzero at the first failed check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/wine
winelib=$root/build/winelib
win64=$root/build/win64
engine=$root/build/release/libZUV_QEX.so

for f in "$winelib/ZUVQEX_Sample.exe.so" "$win64/ZUVQEX_Sample.exe" "$win64/ZorvoDownLoad.dll" "$engine"; do
  if [ ! -f "$f" ]; then
    echo "sample-wine: $f is missing (scripts/test.sh builds it)" >&2
    exit 1
  fi
done

mkdir -p "$out"
rm -rf "$out/stage" "$out"/*.png "$out"/*.txt "$out"/*.log "$out"/*.done
export WINEPREFIX=$out/prefix
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all

# wineserver keeps its socket folder in TMPDIR and leaves it behind: a TMPDIR of this run's own, removed
# once the server has gone. Xvfb makes /tmp/.X11-unix when it is not there (whatever TMPDIR says) and
# leaves it: removed too when it was made here and nothing else is in it.
wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/sample-wine.XXXXXX")
export TMPDIR=$wine_tmp
x11_folder_was_there=false
[ -e /tmp/.X11-unix ] && x11_folder_was_there=true
xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$wine_tmp"
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if ! $x11_folder_was_there; then rmdir /tmp/.X11-unix 2>/dev/null || true; fi
}
trap cleanup EXIT

# A screen of our own: Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
if [ ! -s "$out/display" ]; then
  echo "sample-wine: Xvfb did not start (see $out/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$out/display")"

# Our own prefix, its programs inside a virtual desktop (explorer's /desktop, made the default so that
# each program is started by wine itself and its exit code reaches us).
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$out/wineboot.log" 2>&1
fi
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >/dev/null 2>&1
wineserver -w

# Each program runs from a folder of its own holding the libraries it loads by full path.
mkdir -p "$out/stage/winelib" "$out/stage/win64"
cp "$winelib/ZUVQEX_Sample.exe" "$winelib/ZUVQEX_Sample.exe.so" "$engine" "$win64/ZorvoDownLoad.dll" \
  "$out/stage/winelib/"
cp "$win64/ZUVQEX_Sample.exe" "$win64/ZorvoDownLoad.dll" "$out/stage/win64/"

failures=0
fail() {
  echo "sample-wine: FAILED: $*" >&2
  failures=$((failures + 1))
}

# run_check NAME SCRIPT SETTINGS PROGRAM...: runs the program (with ZORVO_STANDIN=SETTINGS when they
# are not "-") on the check script, serves its screenshot requests and checks that it exited 0.
run_check() {
  local name=$1 script=$2 settings=$3
  shift 3
  local report=$out/$name.txt
  local report_dos script_dos
  report_dos=$(winepath -w "$report")
  script_dos=$(winepath -w "$script")
  (
    set +e
    if [ "$settings" != - ]; then export ZORVO_STANDIN=$settings; fi
    timeout 180 "$@" --check "$script_dos" "$report_dos" >"$out/$name.log" 2>&1
    echo $? >"$out/$name.rc"
  ) &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -f "$report" ]; then
      local shot
      for shot in $(sed -n 's/^shot //p' "$report"); do
        if [ ! -f "$report.$shot.done" ]; then
          import -window root "$out/$name-$shot.png"
          touch "$report.$shot.done"
        fi
      done
    fi
    sleep 0.2
  done
  wait "$pid" || true
  local rc
  rc=$(cat "$out/$name.rc" 2>/dev/null || echo none)
  echo "sample-wine: $name exited $rc"
  [ "$rc" = 0 ] || fail "$name exited $rc (see $out/$name.log)"
  grep -qx 'end' "$report" 2>/dev/null || fail "$name did not finish its script (see $report)"
  if grep -q '^timeout: ' "$report" 2>/dev/null; then fail "$name: $(grep '^timeout: ' "$report")"; fi
}

# section REPORT LABEL: the lines of one dump.
section() {
  awk -v label="dump $2" '$0 == label { p = 1; next } /^dump / { p = 0 } p' "$1"
}

# expect REPORT LABEL LINE: the dump holds the exact line.
expect() {
  if ! section "$1" "$2" | grep -qxF -- "$3"; then
    fail "$(basename "$1") dump $2 lacks: $3"
  fi
}

# expect_match REPORT LABEL REGEX: the dump holds a line matching the extended regex.
expect_match() {
  if ! section "$1" "$2" | grep -qE -- "$3"; then
    fail "$(basename "$1") dump $2 has no line matching: $3"
  fi
}

# pixel PNG X Y: the pixel as "#RRGGBB".
pixel() {
  echo "#$(convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6)"
}

# The example is a trusted BLF without keys, which ReadBLF refuses (the step fails, checked below);
# its untrusted copy, beside the example's images, goes through.
mkdir -p "$out/stage/example"
cp -r "$root/examples/example.blf" "$root/examples/images" "$out/stage/example/"
sed 's/^Trusted = 1$/Trusted = 0/' "$root/examples/example.blf" >"$out/stage/example/untrusted.blf"
# MakeDownloadPackage also wants the BLF version of the processor.
sed 's/^Blf_Version_Number = .*$/Blf_Version_Number = V3.0.0/' "$out/stage/example/untrusted.blf" \
  >"$out/stage/example/package.blf"
example_dos=$(winepath -w "$out/stage/example/example.blf")
blf_dos=$(winepath -w "$out/stage/example/untrusted.blf")
scripts=$out/scripts
mkdir -p "$scripts"

# ---- winelib: two devices held at 40% ----
cat >"$scripts/held.txt" <<EOF
dump start
settext 1011 $example_dos
click 1000
dump trusted
settext 1011 $blf_dos
click 1000
dump step
click 1018
waitrows 2
waitbar 0 Downloading Data:40%
waitbar 1 Downloading Data:40%
dump held
shot held
click 1033
waitrows 0
dump stopped
shot stopped
close
EOF
run_check held "$scripts/held.txt" "devices=2;step=10;hold=40" "$out/stage/winelib/ZUVQEX_Sample.exe"
r=$out/held.txt
expect "$r" start 'caption "ZUVQEX_Sample 5.0.0.2"'
expect "$r" start 'icons big=1 small=1'
expect "$r" start 'sysmenu last id=16 "&About ZUVQEX_Sample..."'
expect "$r" start 'control 1000 text="InitQEXFile" enabled=1 visible=1 checked=0'
expect "$r" start 'control 1018 text="InitializeBL" enabled=0 visible=1 checked=0'
expect "$r" start 'control 1033 text="TerminateBL" enabled=0 visible=1 checked=0'
expect "$r" start 'control 1046 text="10000" enabled=1 visible=1 checked=0'
expect "$r" start 'column 0 "Device" width=110'
expect "$r" start 'column 1 "Socket Address" width=130'
expect "$r" start 'column 2 "Process State" width=250'
expect "$r" start 'column 3 "Progress" width=600'
expect "$r" start 'gridlines 1'
expect "$r" trusted 'control 1018 text="InitializeBL" enabled=0 visible=1 checked=0'
expect "$r" step 'control 1018 text="InitializeBL" enabled=1 visible=1 checked=0'
expect "$r" held 'control 1000 text="InitQEXFile" enabled=0 visible=1 checked=0'
expect "$r" held 'control 1018 text="InitializeBL" enabled=0 visible=1 checked=0'
expect "$r" held 'control 1033 text="TerminateBL" enabled=1 visible=1 checked=0'
expect "$r" held 'rows 2'
for n in 1 2; do
  expect_match "$r" held "^row $((n - 1)) \"USB Port $n\" \"StandinSocket#$n\" \"proc message: Downloading Data,Downloading\" height=2[45] bar text=\"Downloading Data:40%\" pos=40 id=103 screen=[0-9,]+ visible=1$"
done
expect "$r" stopped 'rows 0'
expect "$r" stopped 'control 1033 text="TerminateBL" enabled=0 visible=1 checked=0'
if [ -f "$out/held-held.png" ] && section "$r" held | grep -q '^row 0 '; then
  read -r left top right bottom < <(section "$r" held | sed -n 's/^row 0 .* screen=\([0-9]*\),\([0-9]*\),\([0-9]*\),\([0-9]*\) .*/\1 \2 \3 \4/p')
  highlight=$(section "$r" held | sed -n 's/^colour highlight=\(#[0-9A-F]*\) window=.*/\1/p')
  window=$(section "$r" held | sed -n 's/^colour highlight=.* window=\(#[0-9A-F]*\)$/\1/p')
  split=$((left + (right - left) * 40 / 100))
  y=$((top + 2))
  # Away from the centred text, near the top: the left end and both sides of the edge (the bar's right
  # end lies past the list's visible width).
  for x in $((left + 1)) $((split - 2)); do
    got=$(pixel "$out/held-held.png" "$x" "$y")
    [ "$got" = "$highlight" ] || fail "held bar pixel $x,$y is $got, not COLOR_HIGHLIGHT $highlight"
  done
  for x in $((split + 1)) $((split + 40)); do
    got=$(pixel "$out/held-held.png" "$x" "$y")
    [ "$got" = "$window" ] || fail "held bar pixel $x,$y is $got, not COLOR_WINDOW $window"
  done
  echo "sample-wine: held bar $left..$right split at $split: $highlight left, $window right"
else
  fail "no screenshot or bar of the held run"
fi

# ---- winelib: two devices through to the end ----
cat >"$scripts/passed.txt" <<EOF
settext 1011 $blf_dos
click 1000
click 1018
waitrows 2
waitbar 0 Passed Successfully:100%
waitbar 1 Passed Successfully:100%
dump passed
shot passed
click 1033
waitrows 0
dump stopped
close
EOF
run_check passed "$scripts/passed.txt" "devices=2" "$out/stage/winelib/ZUVQEX_Sample.exe"
r=$out/passed.txt
for n in 1 2; do
  expect_match "$r" passed "^row $((n - 1)) \"USB Port $n\" \"StandinSocket#$n\" \"proc message: Passed Successfully,Passed\" height=2[45] bar text=\"Passed Successfully:100%\" pos=100 "
done
expect "$r" stopped 'rows 0'

# ---- winelib: a TerminateBL that returns 0 ----
cat >"$scripts/stuck.txt" <<EOF
settext 1011 $blf_dos
click 1000
click 1018
waitrows 2
click 1033
dump refused
shot refused
close
EOF
run_check stuck "$scripts/stuck.txt" "devices=2;step=10;hold=40;terminate=0" "$out/stage/winelib/ZUVQEX_Sample.exe"
r=$out/stuck.txt
expect "$r" refused "message \"Can't Teminate Download\""
expect "$r" refused 'control 1033 text="TerminateBL" enabled=1 visible=1 checked=0'
expect "$r" refused 'rows 2'

# ---- winelib: too many bad blocks stop the download by themselves ----
cat >"$scripts/badblocks.txt" <<EOF
settext 1011 $blf_dos
click 1000
click 1018
waitrows 1
waitrows 0
waitenabled 1033 0
dump stopped
close
EOF
run_check badblocks "$scripts/badblocks.txt" "devices=1;pace=300;bad=3/100" "$out/stage/winelib/ZUVQEX_Sample.exe"
r=$out/badblocks.txt
expect "$r" stopped 'rows 0'
expect "$r" stopped 'control 1000 text="InitQEXFile" enabled=1 visible=1 checked=0'
expect "$r" stopped 'control 1018 text="InitializeBL" enabled=0 visible=1 checked=0'

# ---- winelib: a package made in the program's folder, then downloaded ----
package=$out/stage/winelib/DownloadZipPackage.zip
rm -f "$package"
cat >"$scripts/package.txt" <<EOF
click 1044
settext 1011 $(winepath -w "$out/stage/example/package.blf")
click 1000
dump made
click 1045
settext 1011 $(winepath -w "$package")
click 1000
dump unpacked
close
EOF
run_check package "$scripts/package.txt" - "$out/stage/winelib/ZUVQEX_Sample.exe"
r=$out/package.txt
expect "$r" made 'message "Make download package success."'
expect "$r" made 'control 1018 text="InitializeBL" enabled=0 visible=1 checked=0'
if [ -f "$package" ]; then
  unzip -tq "$package" >/dev/null || fail "$package does not test as a zip archive"
else
  fail "no $package"
fi
expect "$r" unpacked 'control 1000 text="DownloadPackage" enabled=1 visible=1 checked=0'
expect "$r" unpacked 'control 1018 text="InitializeBL" enabled=1 visible=1 checked=0'

# ---- PE: the radios and a step without the engine library ----
{
  echo "dump start"
  for id in 1039 1042 1044 1045 1038; do
    echo "click $id"
    echo "dump radio $id"
  done
  echo "click 1000"
  echo "dump step"
  echo "click 1042"
  echo "click 1047"
  echo "dump obm"
  echo "shot upload"
  echo "close"
} >"$scripts/pe.txt"
run_check pe "$scripts/pe.txt" - wine "$out/stage/win64/ZUVQEX_Sample.exe"
r=$out/pe.txt
expect "$r" start 'caption "ZUVQEX_Sample 5.0.0.2"'
expect "$r" start 'icons big=1 small=1'
expect "$r" start 'sysmenu last id=16 "&About ZUVQEX_Sample..."'
# radio id, step caption, label 1043, then visible of 1047 and of the FBF mode's six controls.
while read -r id caption label obm fbf; do
  label=${label//_/ }
  expect_match "$r" "radio $id" "^control $id text=\"[^\"]*\" enabled=1 visible=1 checked=1$"
  expect "$r" "radio $id" "control 1000 text=\"$caption\" enabled=1 visible=1 checked=0"
  expect_match "$r" "radio $id" "^control 1043 text=\"$label\" "
  expect_match "$r" "radio $id" "^control 1047 text=\"ObmNotBoot\" enabled=[01] visible=$obm "
  for c in 1040 1041 1015 1009 1013 1014; do
    expect_match "$r" "radio $id" "^control $c text=\"[^\"]*\" enabled=[01] visible=$fbf "
  done
done <<'EOF'
1038 InitQEXFile BLF_File 0 0
1039 InitQEXFile BLF_File 0 1
1042 DoUpload UploadCfgFile 1 0
1044 GeneratePackage BLF_File 0 0
1045 DownloadPackage Zip_Package 0 0
EOF
expect "$r" step 'message "ZUV_QEX.dll is not loaded!"'
expect "$r" obm 'message "Please ReadBLF First"'
expect "$r" obm 'control 1047 text="ObmNotBoot" enabled=1 visible=1 checked=0'

if [ "$failures" -ne 0 ]; then
  echo "sample-wine: $failures check(s) failed; reports and screenshots in $out" >&2
  exit 1
fi
echo "sample-wine: all checks passed; screenshots in $out"
