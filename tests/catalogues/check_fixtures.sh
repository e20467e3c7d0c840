#!/usr/bin/env bash
# Runs the catalogue check on the fixture source and catalogues in <fixtures>:
# one folder of good catalogues and one per fault, each with the verdict and
# the line the check must print.
# usage: check_fixtures.sh <check-catalogues> <fixtures>
set -uo pipefail
check=$1
fixtures=$2
failures=0

expect() {  # folder, exit status, text the output must hold
  local out status
  out=$("$check" "$fixtures" "$fixtures/$1" 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL $1: exit $status (wanted $2), wanted \"$3\" in:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

expect good 0 "good/pt-BR.po: 7 messages, all translated"
expect missing 1 'missing/de.po: missing: "Clip moved"'
expect empty 1 'empty/de.po: empty: "Script"'
expect fuzzy 1 'fuzzy/de.po: fuzzy: "Save"'
expect placeholder 1 "placeholder/de.po: placeholders or line breaks <%d> unlike the message's <%v>"
expect placeholder 1 "placeholder/fr.po: 7 messages, all translated"
expect linebreak 1 "linebreak/de.po: placeholders or line breaks <%.2f> unlike the message's <%.2f><\\n>"
expect no-such-folder 0 "nothing to check"

# Only the one faulty entry is reported in each folder.
for folder in missing empty fuzzy placeholder linebreak; do
  count=$("$check" "$fixtures" "$fixtures/$folder" 2>&1 | grep -c '^.*\.po: [a-z]')
  if [ "$count" -ne 1 ]; then
    echo "FAIL $folder: $count faults reported, wanted 1"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
