#!/usr/bin/env bash
# Writes the reliability table into docs/reliability.md from the rows that the reliability tests left in
# BUILD/reliability/*.tsv (tests/reliability/reliability_support.cpp): one row per fault, bad input
# or re-entrancy case, with what the tool showed, what reached the printer, and the verdict of the
# test that measured it. Each test that ran leaves its file: a test that did not end (killed by its
# time-out, its wineserver gone) leaves an "incomplete" row, one that ended without its rows a
# "missing" row; then the table is printed but not written, and the report fails. The environment
# empties the folder when it starts, so only the last run's rows are there. Run the suite first, e.g.
#   scripts/testenv.sh build ctest --test-dir build -L reliability -j8
# Usage: reliability-report.sh BUILD_DIR [PAGE]   (prints the table too; BUILD/reliability.md keeps it)
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
page=${2:-$root/docs/reliability.md}
rows_dir="$build/reliability"
begin='<!-- reliability:begin (written by scripts/reliability-report.sh) -->'
end='<!-- reliability:end -->'

shopt -s nullglob
files=("$rows_dir"/*.tsv)
if [ ${#files[@]} -eq 0 ]; then
    echo "no rows in $rows_dir: run the reliability tests first" >&2
    exit 1
fi

table=$(mktemp)
trap 'rm -f "$table"' EXIT
{
    printf '| Group | Case | What the tool showed | What reached the printer | Verdict |\n'
    printf '| --- | --- | --- | --- | --- |\n'
    # Rows by their group's place, then in the order their files and tests wrote them; a cell's
    # pipes are escaped so that they stay inside it.
    printf '%s\n' "${files[@]}" | sort -V | while read -r file; do cat "$file"; done |
        awk -F'\t' '{ printf "%d\t%06d\t%s\n", $1, NR, $0 }' | sort -t$'\t' -k1,1n -k2,2n | cut -f3- |
        awk -F'\t' '{
            for (i = 2; i <= 6; i++) gsub(/\|/, "\\|", $i)
            printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6
        }'
} > "$table"
cp "$table" "$build/reliability.md"

unfinished=$(grep -E '\| (incomplete|missing) \|$' "$table" || true)
if [ -n "$unfinished" ]; then
    cat "$table"
    echo "reliability report: $(printf '%s\n' "$unfinished" | wc -l) test(s) left no rows of their own; $page is unchanged:" >&2
    printf '%s\n' "$unfinished" >&2
    exit 1
fi

passed=$(grep -c '| pass |$' "$table" || true)
failed=$(grep -c '| FAIL |$' "$table" || true)
stamp="$passed rows passed, $failed failed; measured $(date -u +%Y-%m-%d) under Wine $(wine --version 2>/dev/null | sed 's/^wine-//') and CUPS $(dpkg-query -W -f='${Version}' cups-daemon 2>/dev/null || echo unknown)."

if ! grep -qF "$begin" "$page" || ! grep -qF "$end" "$page"; then
    echo "$page has no reliability markers" >&2
    exit 1
fi
python3 - "$page" "$begin" "$end" "$table" "$stamp" <<'PY'
import sys
page, begin, end, table, stamp = sys.argv[1:]
text = open(page, encoding="utf-8").read()
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
body = open(table, encoding="utf-8").read()
open(page, "w", encoding="utf-8").write(head + begin + "\n" + body + "\n" + stamp + "\n" + end + tail)
PY
cat "$table"
echo "$stamp"
