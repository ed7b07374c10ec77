#!/bin/bash
# Fails when a layer includes a layer it may not use. Every layer's headers sit under src/, so
# the compiler alone would not notice: ui uses tui, screen and unit (and process, whose calls unit
# makes); tui and term use screen, the vocabulary they share; unit uses process, which starts
# programs and knows nothing of systemd; screen and process use only text, the floor under all
# (UTF-8), which uses nothing of ours. Every layer may use text.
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
check text
check process text
check unit process text
check screen text
check tui screen text
check term screen text
check ui tui screen unit process text
grep -HE '^#include "[^/"]+/' "$src/main.cpp" | grep -vE '"(term|ui|unit|text)/' && status=1
[ "$status" -eq 0 ] && echo "layers include only what they may use"
exit "$status"
