#!/bin/bash
# Fails when a layer includes a layer it may not use. Every layer's headers sit under src/, so
# the compiler alone would not notice: ui uses tui, screen and unit; tui and term use screen,
# the vocabulary they share; screen and unit use nothing of ours.
set -u
src=${1:?usage: layering.sh SRC_DIR}
status=0
check() {
  local layer=$1
  shift
  local allowed="$layer $*" hits file inc
  while IFS= read -r hits; do
    file=${hits%%:*}
    inc=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$hits")
    case " $allowed " in
      *" $inc "*) ;;
      *)
        echo "$file: the $layer layer may not include $inc/"
        status=1
        ;;
    esac
  done < <(grep -rHE '^#include "[^/"]+/' "$src/$layer")
}
check unit
check screen
check tui screen
check term screen
check ui tui screen unit
grep -HE '^#include "[^/"]+/' "$src/main.cpp" | grep -vE '"(term|ui|unit)/' && status=1
[ "$status" -eq 0 ] && echo "layers include only what they may use"
exit "$status"
