#!/usr/bin/env bash
# tools/check-layers over small trees of two modules, low below high: each
# row builds a tree, runs the check and compares its exit status and the
# line it must print.
set -uo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# verdict NAME STATUS WANT LINE OUTPUT: a row passes when the check ended
# with WANT and printed LINE.
verdict() {
  if [ "$2" != "$3" ] || ! grep -qF -- "$4" <<<"$5"; then
    echo "FAIL $1: status $2 (want $3), output:"
    echo "$5"
    failed=1
  else
    echo "ok   $1"
  fi
}

# tree NAME LAYERS LOW_LIBS LOW_SOURCE [HIGH_SOURCE]: low and high, high
# including low.
tree() {
  local d="$work/$1"
  mkdir -p "$d/src/low" "$d/src/high"
  printf 'marlpost_module(low SOURCES low.cpp%s)\n' "$3" >"$d/src/low/CMakeLists.txt"
  printf 'marlpost_module(high SOURCES high.cpp)\n' >"$d/src/high/CMakeLists.txt"
  printf '#pragma once\n' >"$d/src/low/low.h"
  printf '#pragma once\n' >"$d/src/high/high.h"
  printf '%b' "$4" >"$d/src/low/low.cpp"
  printf '#include "low/low.h"\n#include "high.h"\n%b' "${5:-}" >"$d/src/high/high.cpp"
  printf '%b' "$2" >"$d/src/layers.txt"
  echo "$d"
}

order='module low\nmodule high\n'
listed="${order}because low reads high's table\n  low -> high\n"
up='#include "low.h"\n#include "high/high.h"\n'
hooked="${order}hook low lowHook high\n"
hookdecl='#include "low.h"\nvoid (*lowHook)(void) = nullptr;\n'
# row: name | layers | LIBS of low | low.cpp | status | line expected [| high.cpp]
rows=(
  "down only|$order||#include \"low.h\"\n|0|2 modules, 1 module pairs, 0 listed upward"
  "upward include|$order||$up|1|src/low/low.cpp:2: upward dependency low -> high is not listed"
  "upward by file name|$order||#include \"high.h\"\n|1|src/low/low.cpp:1: upward dependency low -> high"
  "upward through a relative path|$order||#include \"../high/high.h\"\n|1|upward dependency low -> high"
  "upward include listed|$listed||$up|0|2 modules, 2 module pairs, 1 listed upward"
  "upward link list|$order| LIBS high|#include \"low.h\"\n|1|src/low/CMakeLists.txt: upward dependency low -> high"
  "listed pair no longer made|$listed||#include \"low.h\"\n|1|listed pair low -> high is no longer made"
  "listed pair going down|${order}because wrong way\n  high -> low\n||#include \"low.h\"\n|1|listed pair high -> low goes down the order"
  "listed pair without reason|${order}  low -> high\n||$up|1|upward pair low -> high has no reason before it"
  "module left out of the order|module high\n||#include \"low.h\"\n|1|module low is not in the order"
  "outside headers ignored|$order||#include \"vek.h\"\n#include <cstdio>\n|0|0 listed upward"
  "hook set by the higher module|$hooked||$hookdecl|0|0 listed upward, 1 hooks|void up() {}\nint set = (lowHook = up, 0);\n"
  "hook never set|$hooked||$hookdecl|1|hook lowHook is not set in high|void up() { lowHook(); }\n"
  "hook no longer in the low module|$hooked||#include \"low.h\"\n|1|hook lowHook is not named in low|int set = (lowHook = 0, 0);\n"
  "hook going down|${order}hook high lowHook low\n||$hookdecl|1|hook lowHook does not go from a lower module"
)
i=0
for row in "${rows[@]}"; do
  IFS='|' read -r name layers libs source want line high <<<"$row"
  i=$((i + 1))
  d="$(tree "t$i" "$layers" "$libs" "$source" "$high")"
  out="$(cd "$d" && "$check" "$d" 2>&1)"
  got=$?
  verdict "$name" "$got" "$want" "$line" "$out"
done

# The XML toolkit's tree beside a src/ that keeps its order: the parts are
# the folders of vek/src, low below high, high including low's face; vek.h
# stands beside the folders.  Each part has its face (veklow.h, vekhigh.h;
# low's includes its table low.tbl) and an internal header of its own
# (lowint.h, highint.h).
# vektree NAME LAYERS LOW_SOURCE [HIGH_SOURCE [OUTSIDE_SOURCE]]: LAYERS "-"
# leaves vek/src/layers.txt out; OUTSIDE_SOURCE is added to src/high/high.cpp
# and written as tests/unit/t.cpp, both outside the toolkit.
vektree() {
  local d
  d="$(tree "$1" "$order" "" '#include "low.h"\n' "${5:-}")"
  mkdir -p "$d/vek/src/low" "$d/vek/src/high" "$d/tests/unit"
  printf '#pragma once\n' >"$d/vek/src/vek.h"
  printf '#pragma once\n#include "low.tbl"\n' >"$d/vek/src/low/veklow.h"
  printf '\n' >"$d/vek/src/low/low.tbl"
  printf '#pragma once\n#include "veklow.h"\n' >"$d/vek/src/low/lowint.h"
  printf '#pragma once\n' >"$d/vek/src/high/vekhigh.h"
  printf '#pragma once\n#include "vekhigh.h"\n' >"$d/vek/src/high/highint.h"
  printf '%b' "$3" >"$d/vek/src/low/low.cpp"
  printf '%b' "${4:-#include \"veklow.h\"\n#include \"highint.h\"\n}" >"$d/vek/src/high/high.cpp"
  printf '%b' "${5:-}" >"$d/tests/unit/t.cpp"
  if [ "$2" != "-" ]; then printf '%b' "$2" >"$d/vek/src/layers.txt"; fi
  echo "$d"
}
vekup='#include "lowint.h"\n#include "vekhigh.h"\n'
# row: name | layers | low.cpp | status | line expected [| high.cpp [| outside]]
vekrows=(
  "toolkit down only|$order|#include \"lowint.h\"\n#include \"vek.h\"\n|0|the XML toolkit: 2 parts, 1 part pairs, 0 listed upward, 0 hooks, 2 faces"
  "toolkit upward include|$order|$vekup|1|vek/src/low/low.cpp:2: upward dependency low -> high is not listed in vek/src/layers.txt"
  "toolkit upward through a relative path|$order|#include \"../high/vekhigh.h\"\n|1|upward dependency low -> high is not listed in vek/src/layers.txt"
  "toolkit upward include listed|$listed|$vekup|0|the XML toolkit: 2 parts, 2 part pairs, 1 listed upward"
  "toolkit listed pair no longer made|$listed|#include \"lowint.h\"\n|1|listed pair low -> high is no longer made"
  "toolkit folder left out of the order|module high\n|#include \"lowint.h\"\n|1|part low is not in the order"
  "toolkit order missing|-|#include \"lowint.h\"\n|1|the order of vek/src is missing"
  "toolkit face and its table from above and outside|$order|#include \"lowint.h\"\n|0|2 faces|#include \"veklow.h\"\n#include \"low.tbl\"\n|#include \"vekhigh.h\"\n#include \"veklow.h\"\n"
  "toolkit internal header from another part|$order|#include \"lowint.h\"\n|1|vek/src/high/high.cpp:1: lowint.h is internal to the toolkit part low: outside its folder only its face low/veklow.h is included|#include \"lowint.h\"\n"
  "toolkit internal header through a relative path|$order|#include \"lowint.h\"\n|1|vek/src/high/high.cpp:1: ../low/lowint.h is internal to the toolkit part low|#include \"../low/lowint.h\"\n"
  "toolkit internal header from below|$order|#include \"lowint.h\"\n#include \"highint.h\"\n|1|vek/src/low/low.cpp:2: highint.h is internal to the toolkit part high"
  "toolkit internal header from src/|$order|#include \"lowint.h\"\n|1|src/high/high.cpp:3: highint.h is internal to the toolkit part high||#include \"highint.h\"\n"
  "toolkit internal header from the tests|$order|#include \"lowint.h\"\n|1|tests/unit/t.cpp:2: lowint.h is internal to the toolkit part low||#include \"vekhigh.h\"\n#include \"lowint.h\"\n"
)
for row in "${vekrows[@]}"; do
  IFS='|' read -r name layers source want line high outside <<<"$row"
  i=$((i + 1))
  d="$(vektree "t$i" "$layers" "$source" "$high" "$outside")"
  out="$(cd "$d" && "$check" "$d" 2>&1)"
  got=$?
  verdict "$name" "$got" "$want" "$line" "$out"
done

# The administration server's tree beside a src/ that keeps its order:
# marlposta modules alow below ahigh, ahigh including alow, both free to
# include src/.
# admtree NAME LAYERS ALOW_SOURCE [SRC_LOW_SOURCE [ALOW_CMAKE_EXTRA]]:
# LAYERS "-" leaves admsrc/layers.txt out.
admtree() {
  local d
  d="$(tree "$1" "$order" "" "${4:-#include \"low.h\"\n}")"
  mkdir -p "$d/admsrc/alow" "$d/admsrc/ahigh"
  printf 'marlposta_module(alow SOURCES alow.cpp%s)\n' "${5:-}" >"$d/admsrc/alow/CMakeLists.txt"
  printf 'marlposta_module(ahigh SOURCES ahigh.cpp)\n' >"$d/admsrc/ahigh/CMakeLists.txt"
  printf '#pragma once\n' >"$d/admsrc/alow/alow.h"
  printf '#pragma once\n' >"$d/admsrc/ahigh/ahigh.h"
  printf '%b' "$3" >"$d/admsrc/alow/alow.cpp"
  printf '#include "alow/alow.h"\n#include "ahigh.h"\n#include "high/high.h"\n' >"$d/admsrc/ahigh/ahigh.cpp"
  if [ "$2" != "-" ]; then printf '%b' "$2" >"$d/admsrc/layers.txt"; fi
  echo "$d"
}
admorder='module alow\nmodule ahigh\n'
admup='#include "alow.h"\n#include "ahigh/ahigh.h"\n'
admbuild="build low alow\n${admorder}"
admlowinc='#include "low.h"\n#include "alow/alow.h"\n'
# row: name | layers | alow.cpp | status | line expected | src/low/low.cpp | alow's CMake extra
admrows=(
  "program down only|$admorder|#include \"alow.h\"\n#include \"low/low.h\"\n#include \"high.h\"\n|0|the administration server: 2 modules, 1 module pairs, 0 listed upward, 0 hooks, 0 modules built from src/"
  "program upward include|$admorder|$admup|1|admsrc/alow/alow.cpp:2: upward dependency alow -> ahigh is not listed in admsrc/layers.txt"
  "program upward include listed|${admorder}because alow reads ahigh's table\n  alow -> ahigh\n|$admup|0|the administration server: 2 modules, 2 module pairs, 1 listed upward"
  "program module left out of the order|module ahigh\n|#include \"alow.h\"\n|1|module alow is not in the order"
  "program order missing|-|#include \"alow.h\"\n|1|the order of admsrc is missing"
  "library includes the program|$admorder|#include \"alow.h\"\n|1|src/low/low.cpp:2: src/ includes alow/alow.h of admsrc/|$admlowinc"
  "library built again by the program|$admbuild|#include \"alow.h\"\n|0|2 modules, 1 module pairs, 0 listed upward, 0 hooks, 1 modules built from src/|$admlowinc| \${PROJECT_SOURCE_DIR}/src/low/low.cpp"
  "library built again includes upward|$admbuild|#include \"alow.h\"\n|1|src/low/low.cpp:2: upward dependency alow -> ahigh is not listed in admsrc/layers.txt|#include \"low.h\"\n#include \"ahigh/ahigh.h\"\n| \${PROJECT_SOURCE_DIR}/src/low/low.cpp"
  "library no longer built again|$admbuild|#include \"alow.h\"\n|1|build low alow: alow no longer builds src/low|$admlowinc"
)
for row in "${admrows[@]}"; do
  IFS='|' read -r name layers source want line srclow extra <<<"$row"
  i=$((i + 1))
  d="$(admtree "t$i" "$layers" "$source" "$srclow" "$extra")"
  out="$(cd "$d" && "$check" "$d" 2>&1)"
  got=$?
  verdict "$name" "$got" "$want" "$line" "$out"
done

# This tree's own sources with one upward include planted in
# marlposta's lowest module, and then one include of marlposta's in a
# module of src/: the check that passes on them must fail on each copy,
# naming the include.
real="$(cd "$(dirname "$check")/.." && pwd)"
if [ -f "$real/admsrc/layers.txt" ] && [ -f "$real/admsrc/utl/admxml.cpp" ] && [ -f "$real/src/utl/wxut.h" ]; then
  d="$work/realadm"
  mkdir -p "$d"
  cp -R "$real/src" "$d/src"
  cp -R "$real/admsrc" "$d/admsrc"
  n=$(($(wc -l <"$d/admsrc/utl/admxml.cpp") + 1))
  printf '#include "http/admhttp.h"\n' >>"$d/admsrc/utl/admxml.cpp"
  m=$(($(wc -l <"$d/src/utl/wxut.h") + 1))
  printf '#include "io/admnet.h"\n' >>"$d/src/utl/wxut.h"
  out="$("$check" "$d" 2>&1)"
  got=$?
  for line in "admsrc/utl/admxml.cpp:$n: upward dependency adm_utl -> adm_http is not listed in admsrc/layers.txt" \
    "src/utl/wxut.h:$m: src/ includes io/admnet.h of admsrc/"; do
    if [ "$got" != 1 ] || ! grep -qF -- "$line" <<<"$out"; then
      echo "FAIL planted include in this tree's administration server: status $got (want 1), output:"
      echo "$out"
      failed=1
    else
      echo "ok   planted include in this tree's administration server: ${line#*: }"
    fi
  done
fi

# This tree's own sources with one include planted in the toolkit: an
# upward include in its lowest part, and the parser's internal header in
# the document model, which may include the parser's face only.  The
# check that passes on them must fail on each copy, naming the include.
real="$(cd "$(dirname "$check")/.." && pwd)"
# row: name | file of vek/src | header planted | fault expected after "FILE:LINE: "
plants=(
  "planted include in this tree's toolkit|core/vekstack.cpp|vekxslt.h|upward dependency core -> xslt is not listed in vek/src/layers.txt"
  "planted internal header in this tree's toolkit|dom/vekdom.cpp|vekparseint.h|vekparseint.h is internal to the toolkit part parse"
)
for row in "${plants[@]}"; do
  IFS='|' read -r name file header line <<<"$row"
  [ -f "$real/src/layers.txt" ] && [ -f "$real/vek/src/$file" ] || continue
  i=$((i + 1))
  d="$work/real$i"
  mkdir -p "$d/vek"
  cp -R "$real/src" "$d/src"
  cp -R "$real/vek/src" "$d/vek/src"
  n=$(($(wc -l <"$d/vek/src/$file") + 1))
  printf '#include "%s"\n' "$header" >>"$d/vek/src/$file"
  out="$("$check" "$d" 2>&1)"
  verdict "$name" "$?" 1 "vek/src/$file:$n: $line" "$out"
done

# The check of the calls (--link BUILD) over the same small trees, built:
# each module's source compiled into its library, each toolkit part's
# into its object, where the build tree keeps them.  A call that no
# include shows is declared where it is made.
cxx="${CXX:-c++}"
if ! command -v "$cxx" >/dev/null || ! command -v nm >/dev/null || ! command -v ar >/dev/null; then
  echo "no compiler, nm or ar: the rows of the built trees cannot run"
  exit $failed
fi
# built NAME LAYERS VEKLAYERS LOW HIGH VEKLOW VEKHIGH: the tree of vektree
# with these sources, built under NAME/build.
built() {
  local d b m
  d="$(vektree "$1" "$3" '#include "lowint.h"\n')"
  printf '%b' "$2" >"$d/src/layers.txt"
  printf '%b' "$4" >"$d/src/low/low.cpp"
  printf '%b' "$5" >"$d/src/high/high.cpp"
  printf '%b' "$6" >"$d/vek/src/low/low.cpp"
  printf '%b' "$7" >"$d/vek/src/high/high.cpp"
  b="$d/build"
  for m in low high; do
    mkdir -p "$b/src/$m" "$b/vek/src/CMakeFiles/vek.dir/$m"
    "$cxx" -c -I"$d/src/$m" -I"$d/src" -o "$b/src/$m/$m.cpp.o" "$d/src/$m/$m.cpp" || return 1
    ar rcs "$b/src/$m/lib$m.a" "$b/src/$m/$m.cpp.o" || return 1
    "$cxx" -c -I"$d/vek/src/$m" -I"$d/vek/src" -o "$b/vek/src/CMakeFiles/vek.dir/$m/$m.cpp.o" "$d/vek/src/$m/$m.cpp" ||
      return 1
  done
  echo "$d"
}
lowfn='#include "low.h"\nint lowFn() { return 1; }\n'
highfn='#include "low/low.h"\nint lowFn();\nint highFn() { return lowFn(); }\n'
lowup='#include "low.h"\nint highFn();\nint lowFn() { return highFn(); }\n'
vlow='int vLow() { return 1; }\n'
vhigh='int vLow();\nint vHigh() { return vLow(); }\n'
vlowup='int vHigh();\nint vLow() { return vHigh(); }\n'
called="${order}because low starts high's loop\n  call low -> high\n"
# row: name | layers | toolkit layers | low | high | toolkit low | toolkit high | status | line expected
linkrows=(
  "calls down only|$order|$order|$lowfn|$highfn|$vlow|$vhigh|0|2 modules, 1 module pairs, 0 listed upward, 0 hooks, 1 module pairs by call"
  "upward call no include shows|$order|$order|$lowup|$highfn|$vlow|$vhigh|1|upward call low -> high (highFn()) is not listed in src/layers.txt"
  "upward call listed as a call pair|$called|$order|$lowup|$highfn|$vlow|$vhigh|0|1 listed upward, 0 hooks, 2 module pairs by call"
  "listed call pair no longer made|$called|$order|$lowfn|$highfn|$vlow|$vhigh|1|listed call pair low -> high is no longer made"
  "toolkit upward call no include shows|$order|$order|$lowfn|$highfn|$vlowup|$vhigh|1|upward call low -> high (vHigh()) is not listed in vek/src/layers.txt"
  "toolkit upward call listed|$order|$called|$lowfn|$highfn|$vlowup|$vhigh|0|the XML toolkit: 2 parts, 0 part pairs, 1 listed upward, 0 hooks, 2 part pairs by call"
)
for row in "${linkrows[@]}"; do
  IFS='|' read -r name layers veklayers low high vlo vhi want line <<<"$row"
  i=$((i + 1))
  if ! d="$(built "t$i" "$layers" "$veklayers" "$low" "$high" "$vlo" "$vhi")"; then
    echo "FAIL $name: the tree did not build"
    failed=1
    continue
  fi
  out="$(cd "$d" && "$check" --link "$d/build" "$d" 2>&1)"
  got=$?
  verdict "$name" "$got" "$want" "$line" "$out"
done
# The administration server's tree built beside src/: each module's
# source into its library where the build tree keeps it.
# admbuilt NAME SRC_LOW ALOW AHIGH
admbuilt() {
  local d b m
  d="$(admtree "$1" "$admorder" "$3")"
  printf '%b' "$2" >"$d/src/low/low.cpp"
  printf '%b' "$4" >"$d/admsrc/ahigh/ahigh.cpp"
  b="$d/build"
  for m in low high; do
    mkdir -p "$b/src/$m"
    "$cxx" -c -I"$d/src/$m" -I"$d/src" -o "$b/src/$m/$m.cpp.o" "$d/src/$m/$m.cpp" || return 1
    ar rcs "$b/src/$m/lib$m.a" "$b/src/$m/$m.cpp.o" || return 1
  done
  for m in alow ahigh; do
    mkdir -p "$b/admsrc/$m"
    "$cxx" -c -I"$d/admsrc/$m" -I"$d/admsrc" -I"$d/src" -o "$b/admsrc/$m/$m.cpp.o" "$d/admsrc/$m/$m.cpp" || return 1
    ar rcs "$b/admsrc/$m/lib$m.a" "$b/admsrc/$m/$m.cpp.o" || return 1
  done
  echo "$d"
}
alowfn='#include "alow.h"\nint lowFn();\nint aLow() { return lowFn(); }\n'
ahighfn='#include "alow/alow.h"\nint aLow();\nint aHigh() { return aLow(); }\n'
alowup='#include "alow.h"\nint aHigh();\nint aLow() { return aHigh(); }\n'
lowcallsadm='#include "low.h"\nint aLow();\nint lowFn() { return 1; }\nint lowUp() { return aLow(); }\n'
# row: name | src/low | alow | ahigh | status | line expected
admlinkrows=(
  "program calls the library and down only|$lowfn|$alowfn|$ahighfn|0|the administration server: 2 modules, 1 module pairs, 0 listed upward, 0 hooks, 0 modules built from src/, 1 module pairs by call"
  "program upward call no include shows|$lowfn|$alowup|$ahighfn|1|upward call alow -> ahigh (aHigh()) is not listed in admsrc/layers.txt"
  "library calls the program|$lowcallsadm|$alowfn|$ahighfn|1|src/ module low calls alow of admsrc/ (aLow())"
)
for row in "${admlinkrows[@]}"; do
  IFS='|' read -r name srclow alo ahi want line <<<"$row"
  i=$((i + 1))
  if ! d="$(admbuilt "t$i" "$srclow" "$alo" "$ahi")"; then
    echo "FAIL $name: the tree did not build"
    failed=1
    continue
  fi
  out="$(cd "$d" && "$check" --link "$d/build" "$d" 2>&1)"
  got=$?
  verdict "$name" "$got" "$want" "$line" "$out"
done
# The layered link of a program over built trees of three modules, low
# below mid below high: the libraries in the order --link-order gives,
# linked by --link-launch with a main that calls low.  A call that goes
# up without a listed pair fails the link, also into a member the link
# took before, which the linker alone would take silently; a listed one
# links, and so does a call down from a member that only the repeat
# after low takes.
# linked NAME LAYERS LOW MID HIGH [MAIN]: the link's output, its status
# last.
linked() {
  local d="$work/$1" m libs=() rc=0
  mkdir -p "$d/src"
  printf '%b' "$2" >"$d/src/layers.txt"
  printf '%b' "$3" >"$d/low.cpp"
  printf '%b' "$4" >"$d/mid.cpp"
  printf '%b' "$5" >"$d/high.cpp"
  printf '%b' "${6:-$mainlow}" >"$d/main.cpp"
  for m in low mid high main; do
    "$cxx" -c -o "$d/$m.o" "$d/$m.cpp" || return 1
  done
  for m in low mid high; do
    mkdir -p "$d/b/$m"
    ar rcs "$d/b/$m/lib$m.a" "$d/$m.o" || return 1
  done
  for m in $("$check" --link-order src "$d"); do
    libs+=("$d/b/$m/lib$m.a")
  done
  "$check" --link-launch "$d" "$cxx" "$d/main.o" -o "$d/prog" "${libs[@]}" 2>&1 || rc=$?
  [ "$rc" = 0 ] && { "$d/prog" || rc=$?; }
  echo "status $rc"
}
mainlow='int lowFn();\nint main() { return lowFn() == 1 ? 0 : 1; }\n'
three='module low\nmodule mid\nmodule high\n'
lowcallshigh='int highFn();\nint lowFn() { return highFn(); }\n'
lowcallsmid='int midFn();\nint lowFn() { return midFn(); }\n'
midfn='int midFn() { return 1; }\n'
highfn='int highFn() { return 1; }\n'
highcallsmid='int midFn();\nint highFn() { return midFn(); }\n'
mainbothup='int lowFn();\nint highFn();\nint main() { return lowFn() + highFn() == 2 ? 0 : 1; }\n'
# row: name | layers | low | mid | high | status | line expected [| main]
layeredrows=(
  "layered link: calls down only|$three|int lowFn() { return 1; }\n|$midfn|$highfn|0|status 0"
  "layered link: unlisted upward call fails|$three|$lowcallshigh|$midfn|$highfn|1|upward call low -> high (highFn()) is not listed"
  "layered link: unlisted upward call one module up fails|$three|$lowcallsmid|$midfn|$highfn|1|upward call low -> mid (midFn()) is not listed"
  "layered link: unlisted upward call into a member taken before fails|$three|$lowcallshigh|$midfn|$highfn|1|upward call low -> high (highFn()) is not listed|$mainbothup"
  "layered link: listed upward call|${three}because low starts high's loop\n  call low -> high\n|$lowcallshigh|$midfn|$highfn|0|status 0"
  "layered link: the repeat's member calls down|${three}because low starts high's loop\n  call low -> high\n|$lowcallshigh|$midfn|$highcallsmid|0|status 0"
)
for row in "${layeredrows[@]}"; do
  IFS='|' read -r name layers lo mi hi want line main <<<"$row"
  i=$((i + 1))
  if ! out="$(linked "t$i" "$layers" "$lo" "$mi" "$hi" "$main")"; then
    echo "FAIL $name: the tree did not build"
    failed=1
    continue
  fi
  got="${out##*status }"
  got=$([ "$got" = 0 ] && echo 0 || echo 1)
  verdict "$name" "$got" "$want" "$line" "$out"
done

# The check of the sources alone cannot see a call pair made and takes it
# as it stands.
d="$(tree "t$((i + 1))" "$called" "" '#include "low.h"\n')"
out="$("$check" "$d" 2>&1)"
got=$?
if [ "$got" != 0 ] || ! grep -qF -- "1 listed upward" <<<"$out"; then
  echo "FAIL call pair in the sources alone: status $got (want 0), output:"
  echo "$out"
  failed=1
else
  echo "ok   call pair in the sources alone"
fi
exit $failed
