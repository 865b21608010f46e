#!/usr/bin/env bash
# A batch of merges under GNU parallel, as docs/batch.md shows it: eight custodians with two
# generated mailboxes each, two of whom also have a "PST" that is not one. Checks the joblog's exit
# statuses, that scripts/batch-report's totals equal what pypff counts in the new files, and that
# the same batch with --resume runs nothing again.
#
#   batch_test.sh SOURCE_DIR ZORVANE_MERGE ZORVANE_PST
set -uo pipefail
source_dir=$(realpath "$1") merge=$(realpath "$2") pst=$(realpath "$3")

command -v parallel >/dev/null || { echo "SKIP: GNU parallel is not installed"; exit 77; }
/usr/bin/python3 -c 'import pypff' 2>/dev/null || { echo "SKIP: pypff is not installed"; exit 77; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p cases out reports logs
: >manifest.tsv
for i in 1 2 3 4 5 6 7 8; do
  name="custodian$i"
  mkdir -p "cases/$name"
  "$pst" generate --quiet --messages $((10 + i)) --contacts 3 --seed "$i" \
    --store-name "$name mail" "cases/$name/a.pst" >/dev/null || fail "generate $name/a.pst"
  "$pst" generate --quiet --messages 5 --appointments 2 --seed $((100 + i)) \
    --store-name "$name archive" "cases/$name/b.pst" >/dev/null || fail "generate $name/b.pst"
  if [ "$i" -eq 3 ] || [ "$i" -eq 6 ]; then
    echo "not a mailbox" >"cases/$name/c.pst"
  fi
  printf '%s\t%s\n' "$name" "$work/cases/$name" >>manifest.tsv
done

run_batch() {
  NO_COLOR=1 parallel --will-cite --colsep '\t' --jobs 2 --joblog batch.log --results logs/ "$@" \
    "'$merge' -q --json reports/{1}.json -o out/{1}.pst {2}/*.pst" :::: manifest.tsv
}
run_batch
[ -f batch.log ] || { echo "FAIL: no joblog"; exit 1; }

# The joblog: one line per job (after its header), exit status in the seventh column.
declare -A status
while IFS=$'\t' read -r _ _ _ _ _ _ exitval _ command; do
  name=$(grep -o 'custodian[0-9]' <<<"$command" | head -1)
  status[$name]=$exitval
done < <(tail -n +2 batch.log)
for i in 1 2 3 4 5 6 7 8; do
  expected=0
  if [ "$i" -eq 3 ] || [ "$i" -eq 6 ]; then expected=1; fi
  [ "${status[custodian$i]:-none}" = "$expected" ] ||
    fail "custodian$i: exit status ${status[custodian$i]:-none} in the joblog, expected $expected"
done

# The report's totals against pypff's count of every new file.
summary=$(/usr/bin/python3 "$source_dir/scripts/batch-report" --json reports/)
report_status=$?
[ "$report_status" -eq 1 ] || fail "batch-report exit status $report_status, expected 1 (two jobs had errors)"
read -r copied not_opened failed jobs < <(/usr/bin/python3 -c '
import json, sys
t = json.load(sys.stdin)["totals"]
print(t["items_copied"], t["sources_not_opened"], t["jobs_failed"], t["jobs"])' <<<"$summary")
counted=$(/usr/bin/python3 -c '
import sys, pypff
def count(folder):
    return folder.number_of_sub_messages + sum(
        count(folder.get_sub_folder(i)) for i in range(folder.number_of_sub_folders))
total = 0
for path in sys.argv[1:]:
    f = pypff.file()
    f.open(path)
    total += count(f.get_root_folder())
    f.close()
print(total)' out/*.pst)
[ "$jobs" = 8 ] || fail "batch-report saw $jobs jobs, expected 8"
[ "$failed" = 2 ] || fail "batch-report counts $failed failed jobs, expected 2"
[ "$not_opened" = 2 ] || fail "batch-report counts $not_opened sources not opened, expected 2"
[ "$copied" = "$counted" ] || fail "batch-report says $copied items copied, pypff counts $counted"
[ "$copied" -gt 0 ] || fail "nothing was copied"
table=$(/usr/bin/python3 "$source_dir/scripts/batch-report" reports/)
grep -q '^total ' <<<"$table" || fail "no totals line in the table: $table"

# Resumed, the batch runs nothing again: the joblog and the new files stay as they are.
before=$(stat -c '%n %Y %s' out/*.pst batch.log | sort)
run_batch --resume
after=$(stat -c '%n %Y %s' out/*.pst batch.log | sort)
[ "$before" = "$after" ] || fail "the resumed batch ran jobs again"
[ "$(ls out | wc -l)" = 8 ] || fail "the resumed batch made new files: $(ls out)"

[ "$failures" -eq 0 ] || exit 1
echo "a batch of 8 merges: joblog, batch-report and pypff agree ($copied items); resume runs nothing"
