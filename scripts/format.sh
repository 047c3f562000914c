#!/usr/bin/env bash
# Formats C++ sources with the repository's .clang-format, by clang-format 14 as Debian 12 has
# it (other versions lay some lines out differently). CI runs the check.
#   scripts/format.sh              every tracked .h and .cpp
#   scripts/format.sh FILE...      only those files
#   scripts/format.sh --check      lists the files that would change; exits 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if ! command -v "${CLANG_FORMAT:-clang-format-14}" > /dev/null; then
  echo "clang-format not found (Debian: clang-format-14)" >&2
  exit 2
fi
CHECK=0
if [ "${1:-}" = "--check" ]; then
  CHECK=1
  shift
fi
if [ $# -gt 0 ]; then
  FILES=("$@")
else
  mapfile -t FILES < <(git ls-files '*.h' '*.cpp')
fi
if [ "$CHECK" = 1 ]; then
  # Files in batches on every core; a file is listed when its formatted text differs.
  export CLANG_FORMAT
  CHANGED=$(printf '%s\0' "${FILES[@]}" | xargs -0 -n 20 -P "$(nproc)" bash -c \
    'for F; do "$CLANG_FORMAT" --style=file "$F" | cmp -s "$F" - || echo "$F"; done' _ | sort)
  if [ -z "$CHANGED" ]; then exit 0; fi
  echo "$CHANGED"
  echo "these files differ from .clang-format: run scripts/format.sh" >&2
  exit 1
fi
printf '%s\0' "${FILES[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" --style=file -i
