#!/bin/sh
# The folders under src/ are layers; a unit may include only from its own layer or one below it.
# This keeps the house a tree without cycles. Fails listing every include that points upward.
set -eu
src="${1:?usage: check_layers.sh <src dir>}"
layers="core formats state agents marketplace install lifecycle authoring cli"
rank() {
  i=0
  for l in $layers; do
    [ "$l" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo 99
}
status=0
for dir in $layers; do
  [ -d "$src/$dir" ] || continue
  own=$(rank "$dir")
  for file in "$src/$dir"/*; do
    [ -f "$file" ] || continue
    for inc in $(sed -n 's/^#include "\([a-z_]*\)\/.*"/\1/p' "$file" | sort -u); do
      if [ "$(rank "$inc")" -gt "$own" ]; then
        echo "$file includes from the higher layer '$inc'"
        status=1
      fi
    done
  done
done
exit $status
