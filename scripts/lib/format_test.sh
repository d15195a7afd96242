#!/usr/bin/env bash
# Checks that every C++ file of the checkout is laid out as .clang-format
# says, so that the style stays true without anyone having to remember it.
# Prints the files that are not and the command that mends them.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$ROOT"

if ! command -v clang-format >/dev/null 2>&1; then
  echo "format_test: clang-format is not installed (scripts/setup installs it)" >&2
  exit 1
fi

# Tracked files in a checkout; every file under the source folders otherwise.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cc' '*.h')
else
  mapfile -t files < <(find src tests bench -name '*.cc' -o -name '*.h')
fi

# One run over all files; its diagnostics start with the file's name.
mapfile -t unformatted < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: \(warning\|error\):.*/\1/p' | sort -u)

if ((${#unformatted[@]})); then
  printf 'FAIL format: not laid out as .clang-format says: %s\n' "${unformatted[*]}" >&2
  echo "  mend with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format_test: ${#files[@]} files laid out as .clang-format says"
