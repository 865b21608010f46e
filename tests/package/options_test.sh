#!/usr/bin/env bash
# Every option a command-line program's --help lists (of every subcommand, for one that has
# them) is offered by its bash completion and described in its manual page; the completion
# offers nothing that --help does not list. MAN_DIR is empty when the build has no manual
# pages (no help2man).
#
#   options_test.sh SOURCE_DIR MAN_DIR PROGRAM...
set -uo pipefail
source_dir=$1 man_dir=$2
shift 2

completion_lib=/usr/share/bash-completion/bash_completion
if [ ! -f "$completion_lib" ]; then
  echo "SKIP: bash-completion is not installed ($completion_lib)"
  exit 77
fi
# shellcheck disable=SC1090
source "$completion_lib"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The options of one --help text, one a line ("-h,--help" gives both).
options_of() {
  grep -oE '^  +-[^ ]+' | tr -d ' ' | tr ',' '\n' | sort -u
}

# What the completion offers for the command line "$@" (the last word is being completed).
complete_line() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

for program in "$@"; do
  name=$(basename "$program")
  # shellcheck disable=SC1090
  source "$source_dir/packaging/$name.bash"
  function=$(complete -p "$name" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  [ -n "$function" ] || { fail "$name: no completion function"; continue; }
  page=""
  if [ -n "$man_dir" ]; then
    [ -f "$man_dir/$name.1.gz" ] || fail "$name: no manual page in $man_dir"
    page=$(zcat "$man_dir/$name.1.gz" 2>/dev/null)
  fi

  commands=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
  if [ -n "$commands" ]; then
    offered=$(complete_line "$function" "$name" "")
    missing=$(comm -23 <(sort -u <<<"$commands") <(echo "$offered"))
    [ -z "$missing" ] || fail "$name: subcommands not completed: $missing"
  fi

  for command in "" $commands; do
    words=("$name")
    [ -n "$command" ] && words+=("$command")
    # shellcheck disable=SC2086
    listed=$("$program" $command --help | options_of)
    [ -n "$listed" ] || { fail "$name $command: --help lists no options"; continue; }
    offered=$(complete_line "$function" "${words[@]}" "-")
    missing=$(comm -23 <(echo "$listed") <(echo "$offered"))
    extra=$(comm -13 <(echo "$listed") <(echo "$offered"))
    [ -z "$missing" ] || fail "$name $command: options not completed:" $missing
    [ -z "$extra" ] || fail "$name $command: completed options that --help does not list:" $extra

    if [ -n "$page" ]; then
      section=$page
      if [ -n "$command" ]; then
        section=$(awk -v head=".SS \"${name//-/\\\\-} $command " \
          'index($0, head) == 1 { on = 1; next } /^\.S[SH] / { on = 0 } on' <<<"$page")
        [ -n "$section" ] || fail "$name.1: no part for the command $command"
      fi
      for option in $listed; do
        grep -qF -- "${option//-/\\-}" <<<"$section" ||
          fail "$name.1${command:+ ($command)}: option $option not described"
      done
    fi
  done
  echo "$name: checked ${commands:+the subcommands $(echo $commands) and }their options"
done

[ "$failures" -eq 0 ] || exit 1
echo "every listed option is completed${man_dir:+ and described}"
