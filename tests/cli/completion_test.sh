#!/usr/bin/env bash
# The bash completion of tkr417-flash, as bash-completion runs it:
#   completion_test.sh COMPLETION-FILE TKR417-FLASH
set -u
completion=$1
flash=$2

source /usr/share/bash-completion/bash_completion 2>/dev/null || {
  echo "bash-completion is not installed (scripts/setup-deps installs it)" >&2
  exit 1
}
source "$completion"

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# Completes the last of the words, as TAB after them would.
complete_words() {
  COMP_WORDS=(tkr417-flash "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tkr417_flash tkr417-flash "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
}

offered() { # word
  local reply
  for reply in "${COMPREPLY[@]}"; do [[ $reply == "$1" ]] && return 0; done
  return 1
}

# Every option the program takes is offered.
options=$("$flash" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[[ -n $options ]] || fail "no options in tkr417-flash --help"
complete_words --
for option in $options; do
  offered "$option" || fail "$option is not offered after --"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch update.bsk notes.txt runs.log

# File names where a file is asked for: any file for the log and the trace,
# update files (and folders) for --file.
for option in --log --trace; do
  complete_words "$option" ru
  offered runs.log || fail "$option does not complete file names: ${COMPREPLY[*]}"
  complete_words "$option=ru"
  offered runs.log || fail "$option= does not complete file names: ${COMPREPLY[*]}"
done
complete_words --file ""
offered update.bsk || fail "--file does not offer update.bsk: ${COMPREPLY[*]}"
offered notes.txt && fail "--file offers notes.txt"
offered folder || fail "--file does not offer folders: ${COMPREPLY[*]}"

# Numbers: nothing to offer, not options.
for option in --count --wait --open-timeout; do
  complete_words "$option" ""
  [[ ${#COMPREPLY[@]} -eq 0 ]] || fail "$option offers ${COMPREPLY[*]}"
done

exit $failed
