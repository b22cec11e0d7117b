#!/usr/bin/env bash
# The linters, each over every file of its kind that git knows, so files that
# are added are checked too: clang-format (the C++ stays formatted), clang-tidy
# (the checks in .clang-tidy, on the build's compile commands), and ShellCheck
# and pyflakes on the scripts. Every linter runs even when one before it fails.
#
# usage: tools/lint.sh BUILD_DIR   (a build configured with compile_commands.json)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit
if [ $# -ne 1 ] || [ ! -f "$1/compile_commands.json" ]; then
  echo "usage: $0 BUILD_DIR (a build with compile_commands.json)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
jobs=$(nproc)
# Debian 12's newest: from version 21 on, clang-tidy leaves the code of the
# system headers (Qt's, GoogleTest's) alone: two and a half times faster here
# than clang-tidy 14 over the same files.
clang_tidy=clang-tidy-22
# The one formatter version that Debian 12 (through its security updates) and
# Debian 13 both ship: earlier versions disagree on a few constructs.
clang_format=clang-format-22

# Files of a kind, NUL-separated: by their extension or, without one, by the
# interpreter that their first line names.
files_of() {
  local extension=$1 interpreter=$2 file
  while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    if [[ $file == *."$extension" ]] ||
      [[ $(basename "$file") != *.* && $(head -n 1 "$file") =~ ^\#!.*[/\ ]($interpreter)([[:space:]]|$) ]]; then
      printf '%s\0' "$file"
    fi
  done < <(git ls-files -z)
}

formatted() {
  echo "lint: $("$clang_format" --version)"
  git ls-files -z '*.cpp' '*.h' | xargs -0 -r "$clang_format" --dry-run --Werror
}
# Sourced files are followed, so their variables are known where they are used.
shell_checked() { files_of sh 'sh|bash|dash' | xargs -0 -r shellcheck --external-sources; }
python_checked() { files_of py 'python3?' | xargs -0 -r pyflakes3; }

# Each source on its compile command in the build (the plain build compiles
# every one), with the headers of ours that it includes, $jobs at a time. A
# file's report is printed whole, so that reports of files checked side by
# side do not interleave.
tidied() {
  local file running=0 status=0
  while IFS= read -r -d '' file; do
    (
      report=$("$clang_tidy" -p "$build" --quiet --header-filter="^$PWD/" --exclude-header-filter="^$build/" \
        "$file" 2>&1) || { printf '%s\n' "$report"; exit 1; }
    ) &
    if ((++running == jobs)); then
      wait -n || status=1
      ((running--))
    fi
  done < <(git ls-files -z '*.cpp')
  for (( ; running > 0; running--)); do wait -n || status=1; done
  return "$status"
}

failed=0
start=$SECONDS
# finished NAME: says how the linter that just ran did.
finished() {
  local status=$?
  if ((status == 0)); then
    echo "lint: $1 passed in $((SECONDS - start)) s"
  else
    echo "lint: $1 FAILED"
    failed=1
  fi
  start=$SECONDS
}

formatted
finished clang-format
shell_checked
finished shellcheck
python_checked
finished pyflakes
tidied
finished clang-tidy
exit "$failed"
