# shellcheck shell=bash
# The judgement of a stage's ctest log, sourced by .ci/run (and by its test,
# tests/ci/ci_judgement_test.py): the counts of passed and failed tests, and the
# skips against allowed_skips. Both add to the caller's totals passed, failed,
# skipped and status, and write the lines of the summary to $logs/failures and
# $logs/skips.
# shellcheck disable=SC2034,SC2154 # the totals and allowed_skips are the caller's

# Adds the counts of ctest's summary lines ("N% tests passed, F tests failed
# out of T"; tools/run-tests prints one per ctest run) to the totals. A log
# without that line (the build failed) counts as one failure, so a broken build
# never reads as "nothing failed".
count_ctest() {
  local lines line total fails
  lines="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1")"
  if [[ -z "$lines" ]]; then
    failed=$((failed + 1))
    echo "$(basename "$1" .log): no test ran (see its build)" >>"$logs/failures"
    return
  fi
  while read -r line; do
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
    fails="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")"
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  done <<<"$lines"
  # ctest's list of failed tests, kept for the summary at the end: the end of
  # a long log is often all a reader gets to see.
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{/^[[:space:]]/p}' "$1" |
    sed "s|^|$(basename "$1" .log): |" >>"$logs/failures"
}

# Judges the skips listed in one stage's log against allowed_skips: each is
# listed in the summary, and one that is not allowed fails the run. A disabled
# case is a skip too (tools/ctest-skips lists it). A skipped ctest entry is not
# counted as passed; a disabled one, which ctest leaves out of its summary's
# count, is not either.
judge_skips() {
  local log="$1" stage="$2" line entry entry_stage pattern why allowed
  while read -r line; do
    allowed=""
    for entry in "${allowed_skips[@]}"; do
      IFS='|' read -r entry_stage pattern why <<<"$entry"
      if [[ "$entry_stage" == "$stage" && "$line" =~ $pattern ]]; then
        allowed="$why"
        break
      fi
    done
    if [[ -n "$allowed" ]]; then
      echo "$stage: ${line#skipped: } (allowed: $allowed)" >>"$logs/skips"
    else
      echo "$stage: ${line#skipped: } (not allowed)" >>"$logs/skips"
      echo "$stage: skipped: ${line#skipped: }" >>"$logs/failures"
      failed=$((failed + 1))
      status=1
    fi
  done < <(grep '^skipped: ' "$log")
  local not_run entries disabled
  not_run="$(sed -n '/^The following tests did not run:/,/^[^[:space:]]/{/^[[:space:]]/p}' "$log")"
  entries="$(grep -c . <<<"$not_run")"
  disabled="$(grep -c ' (Disabled)$' <<<"$not_run")"
  passed=$((passed - (entries - disabled)))
  skipped=$((skipped + entries))
}

