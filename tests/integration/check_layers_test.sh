#!/usr/bin/env bash
# tools/check-layers over small trees of two modules, low below high: each
# row builds a tree, runs the check and compares its exit status and the
# line it must print.
set -uo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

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
  if [ "$got" != "$want" ] || ! grep -qF -- "$line" <<<"$out"; then
    echo "FAIL $name: status $got (want $want), output:"
    echo "$out"
    failed=1
  else
    echo "ok   $name"
  fi
done

# The XML toolkit's tree beside a src/ that keeps its order: the parts are
# the folders of vek/src, low below high, high including low; vek.h stands
# beside the folders.
# vektree NAME LAYERS LOW_SOURCE: LAYERS "-" leaves vek/src/layers.txt out.
vektree() {
  local d
  d="$(tree "$1" "$order" "" '#include "low.h"\n')"
  mkdir -p "$d/vek/src/low" "$d/vek/src/high"
  printf '#pragma once\n' >"$d/vek/src/vek.h"
  printf '#pragma once\n' >"$d/vek/src/low/lowint.h"
  printf '#pragma once\n' >"$d/vek/src/high/highint.h"
  printf '%b' "$3" >"$d/vek/src/low/low.cpp"
  printf '#include "lowint.h"\n#include "highint.h"\n' >"$d/vek/src/high/high.cpp"
  if [ "$2" != "-" ]; then printf '%b' "$2" >"$d/vek/src/layers.txt"; fi
  echo "$d"
}
vekup='#include "lowint.h"\n#include "highint.h"\n'
vekrows=(
  "toolkit down only|$order|#include \"lowint.h\"\n#include \"vek.h\"\n|0|the XML toolkit: 2 parts, 1 part pairs, 0 listed upward"
  "toolkit upward include|$order|$vekup|1|vek/src/low/low.cpp:2: upward dependency low -> high is not listed in vek/src/layers.txt"
  "toolkit upward through a relative path|$order|#include \"../high/highint.h\"\n|1|upward dependency low -> high is not listed in vek/src/layers.txt"
  "toolkit upward include listed|$listed|$vekup|0|the XML toolkit: 2 parts, 2 part pairs, 1 listed upward"
  "toolkit listed pair no longer made|$listed|#include \"lowint.h\"\n|1|listed pair low -> high is no longer made"
  "toolkit folder left out of the order|module high\n|#include \"lowint.h\"\n|1|part low is not in the order"
  "toolkit order missing|-|#include \"lowint.h\"\n|1|the order of vek/src is missing"
)
for row in "${vekrows[@]}"; do
  IFS='|' read -r name layers source want line <<<"$row"
  i=$((i + 1))
  d="$(vektree "t$i" "$layers" "$source")"
  out="$(cd "$d" && "$check" "$d" 2>&1)"
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$line" <<<"$out"; then
    echo "FAIL $name: status $got (want $want), output:"
    echo "$out"
    failed=1
  else
    echo "ok   $name"
  fi
done
exit $failed
