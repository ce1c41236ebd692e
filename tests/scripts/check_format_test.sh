#!/usr/bin/env bash
# scripts/check-format passes a formatted file and fails an unformatted one.
set -u
check="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'int Answer(int a);\n' >"$dir/formatted.cpp"
printf 'int  Answer( int a ) ;\n' >"$dir/unformatted.cpp"
if ! "$check" "$dir/formatted.cpp"; then
  echo "a formatted file was refused"
  exit 1
fi
if "$check" "$dir/unformatted.cpp" 2>/dev/null; then
  echo "an unformatted file passed"
  exit 1
fi
