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

# With no files named, a tree without git (a release tarball) is walked, its build folders left
# out: an unformatted file in src/ fails, one in build/ does not count.
tree="$dir/tree"
mkdir -p "$tree/scripts" "$tree/src" "$tree/build"
cp "$check" "$tree/scripts/check-format"
cp "$(dirname "$check")/../.clang-format" "$tree/.clang-format"
cp "$dir/formatted.cpp" "$tree/src/formatted.cpp"
cp "$dir/unformatted.cpp" "$tree/build/generated.cpp"
if ! "$tree/scripts/check-format" >/dev/null 2>&1; then
  echo "a formatted tree without git was refused (or a build folder was checked)"
  exit 1
fi
cp "$dir/unformatted.cpp" "$tree/src/unformatted.cpp"
if "$tree/scripts/check-format" >/dev/null 2>&1; then
  echo "an unformatted file in a tree without git passed"
  exit 1
fi
