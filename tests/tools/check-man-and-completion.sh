#!/usr/bin/env bash
# The manual pages render without a warning and name every cvfw command; the bash completion
# loads and offers the commands and a command's options.
set -euo pipefail
source_dir=$1
cvfw=$2
for page in "$source_dir"/packaging/man/cvfw.1 "$source_dir"/packaging/man/corvalinta-updater.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
  # Read whole: grep -q stops at its match, and a writer that meets the closed pipe fails the
  # pipeline under pipefail.
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  grep -q '^NAME' <<<"$rendered" || { echo "$page does not render" >&2; exit 1; }
done
page=$(MANWIDTH=200 man -l "$source_dir/packaging/man/cvfw.1" 2>/dev/null)
for command in $("$cvfw" --help | sed -n 's/^  \([a-z]\+\) .*/\1/p'); do
  [ "$command" = help ] && continue
  grep -q "cvfw $command" <<<"$page" || { echo "cvfw.1 does not name cvfw $command" >&2; exit 1; }
done

completion="$source_dir/packaging/completion/cvfw"
bash -c "source '$completion'; complete -p cvfw" | grep -q -- '-F _cvfw cvfw'
offers() {
  bash -c "source '$completion'; COMP_WORDS=($1); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1)); _cvfw; echo \"\${COMPREPLY[*]}\""
}
[ "$(offers "cvfw prog")" = program ] || { echo "completion: no program" >&2; exit 1; }
[ "$(offers "cvfw probe --dev")" = --device ] || { echo "completion: no probe --device" >&2; exit 1; }
[ "$(offers "cvfw program x.rbt --dr")" = --dry-run ] || { echo "completion: no --dry-run" >&2; exit 1; }
[ "$(offers "cvfw nvram re")" = restore ] || { echo "completion: no restore" >&2; exit 1; }
[ "$(offers "cvfw help prog")" = program ] || { echo "completion: no program after help" >&2; exit 1; }
# A file name with a blank stays one word.
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/my file.rbt"
one=$(cd "$files" && bash -c "source '$completion'; COMP_WORDS=(cvfw program my); COMP_CWORD=2; _cvfw; echo \"\${#COMPREPLY[@]}:\${COMPREPLY[0]}\"")
[ "$one" = "1:my file.rbt" ] || { echo "completion: file name split: $one" >&2; exit 1; }
# Every option of the commands' help is offered.
for command in "info x.rbt" "nvram restore x"; do
  for option in $("$cvfw" $command --help | grep -o -- '--[a-z-]\+' | sort -u); do
    grep -qw -- "$option" <<<" $(offers "cvfw $command --") " || { echo "completion: $command: no $option" >&2; exit 1; }
  done
done
for option in $("$cvfw" program --help | grep -o -- '--[a-z-]\+' | sort -u); do
  grep -qw -- "$option" <<<" $(offers "cvfw program x.rbt --") " || { echo "completion: no $option" >&2; exit 1; }
done
echo "manual pages and completion ok"
