#!/usr/bin/env python3
"""How ctest and CI read a run: ctest runs the fixture program's entries
(tests/ci/ci_fixture.cpp, registered as every test program's are, one entry per
program and one per case): skipped and disabled cases read skipped or disabled,
failures and entries that run no case read failed; tools/ctest-skips lists the
skipped and disabled cases from ctest's JUnit file, and .ci/run's judgement
(.ci/judge.sh) counts the stage and judges those against allowed_skips.

    ci_judgement_test.py CTEST FIXTURE_BUILD_DIR SOURCE_DIR

Exits 0 when every check holds; otherwise prints each that failed and exits 1.
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

FAILURE = "the fixture's failure"
SETUP_FAILURE = "the fixture's set-up failed"
EARLY_END = "the test program ended before its last case"
RAN_NONE = "the test program ran no case"
DISABLED = "[ DISABLED ] Ends.DISABLED_NeverRunning at "
# The lines tools/ctest-skips lists, each kind with the entries it must list.
LISTED = [
    (re.compile(r"^skipped: (\S+): \S*ci_fixture\.cpp:\d+: the fixture's reason to skip$"),
     ["ci_fixture/skip_and_pass", "ci_fixture_case/Ends.Skipping"]),
    (re.compile(r"^skipped: (\S+): \S*ci_fixture\.cpp:\d+: disabled: Ends\.DISABLED_NeverRunning$"),
     ["ci_fixture/disabled_and_pass"]),
    (re.compile(r"^skipped: (\S+): disabled$"), ["ci_fixture_case/Ends.NeverRunning"]),
]

# Each fixture entry: how ctest must read it, and what its output must show.
EXPECTED = {
    "ci_fixture/skip_and_pass": ("skipped", None),
    "ci_fixture/skip_and_fail": ("failed", FAILURE),
    "ci_fixture/exit_then_pass": ("failed", EARLY_END),
    "ci_fixture/setup_fails": ("failed", SETUP_FAILURE),
    "ci_fixture/disabled_and_pass": ("skipped", DISABLED),
    "ci_fixture/runs_none": ("failed", RAN_NONE),
    "ci_fixture_case/Ends.Passing": ("passed", None),
    "ci_fixture_case/Ends.Skipping": ("skipped", None),
    "ci_fixture_case/Ends.Failing": ("failed", FAILURE),
    "ci_fixture_case/Ends.CallingExit": ("failed", EARLY_END),
    "ci_fixture_case/SetUpFails.Case": ("failed", SETUP_FAILURE),
    "ci_fixture_case/Ends.NeverRunning": ("disabled", None),
    "ci_fixture_case/Vanishing.Case": ("failed", RAN_NONE),
}

problems = []


def check(condition, what):
    if not condition:
        problems.append(what)


def reading(case):
    if case.get("status") == "disabled":
        return "disabled"
    if case.find("skipped") is not None:
        return "skipped"
    if case.find("failure") is not None or case.find("error") is not None:
        return "failed"
    return "passed"


def run_fixtures(ctest, build_dir, junit):
    env = dict(os.environ, VYM_CI_FIXTURE="1")
    run = subprocess.run([ctest, "--test-dir", build_dir, "-L", "^ci-fixture$", "--output-on-failure",
                          "--timeout", "120", "--output-junit", junit], env=env, capture_output=True, text=True,
                         check=False)
    check(run.returncode != 0, "ctest exited 0 although fixture entries failed")
    return run.stdout


def check_readings(junit):
    cases = {case.get("name"): case for case in ElementTree.parse(junit).getroot().iter("testcase")}
    check(set(cases) == set(EXPECTED), f"fixture entries {sorted(cases)}, expected {sorted(EXPECTED)}")
    for name, (expected, shows) in EXPECTED.items():
        case = cases.get(name)
        if case is None:
            continue
        check(reading(case) == expected, f"{name} reads {reading(case)}, expected {expected}")
        output = case.findtext("system-out") or ""
        if shows is not None:
            check(shows in output, f"{name}: its output lacks \"{shows}\":\n{output}")


def check_listed_skips(source_dir, junit):
    run = subprocess.run([os.path.join(source_dir, "tools", "ctest-skips"), junit], capture_output=True,
                         text=True, check=False)
    check(run.returncode == 0, f"ctest-skips failed: {run.stderr}")
    lines = run.stdout.splitlines()
    for line in lines:
        check(any(kind.match(line) for kind, _ in LISTED), f"ctest-skips line of no expected kind: {line}")
    for kind, entries in LISTED:
        listed = sorted(m.group(1) for m in map(kind.match, lines) if m)
        check(listed == entries, f"ctest-skips listed {listed} as \"{kind.pattern}\", expected {entries}")
    return run.stdout


def judge(source_dir, stage_log, stage, allowed):
    """Runs .ci/judge.sh's count_ctest and judge_skips on one stage's log with
    the given allowed_skips; returns (passed, failed, skipped, status,
    failures, skips)."""
    with tempfile.TemporaryDirectory() as logs:
        log = os.path.join(logs, f"{stage}.log")
        with open(log, "w", encoding="utf-8") as out:
            out.write(stage_log)
        script = ('source "$1/.ci/judge.sh"; logs="$2"; log="$3"; stage="$4"; shift 4; allowed_skips=("$@")\n'
                  'passed=0 failed=0 skipped=0 status=0\n'
                  'count_ctest "$log"; judge_skips "$log" "$stage"\n'
                  'echo "$passed $failed $skipped $status"\n')
        run = subprocess.run(["bash", "-c", script, "judge", source_dir, logs, log, stage, *allowed],
                             capture_output=True, text=True, check=False)
        counts = [int(n) for n in run.stdout.split()] if run.returncode == 0 else [-1] * 4
        check(len(counts) == 4, f"judge printed {run.stdout!r}, stderr {run.stderr!r}")

        def read(name):
            path = os.path.join(logs, name)
            return open(path, encoding="utf-8").read() if os.path.exists(path) else ""

        return (*counts, read("failures"), read("skips"))


def check_judgement_of_the_fixture_run(source_dir, stage_log):
    # Of the 13 entries, 8 fail, 4 skipped or disabled ones are no passed ones,
    # and each of those fails the run unless allowed with why.
    allow_disabled = ["tests|ci_fixture\\.cpp:[0-9]+: disabled: Ends\\.DISABLED_NeverRunning$|why it may stand",
                      "tests|^skipped: ci_fixture_case/Ends\\.NeverRunning: disabled$|why it may stand"]
    ran_none = ["ci_fixture/runs_none", "ci_fixture_case/Vanishing.Case"]
    skips = ["ci_fixture/skip_and_pass", "ci_fixture_case/Ends.Skipping"]
    disabled = ["ci_fixture/disabled_and_pass", "ci_fixture_case/Ends.NeverRunning"]
    cases = [
        ("nothing allowed", [], 12, ["ci_fixture/exit_then_pass", "ci_fixture_case/SetUpFails.Case"] + ran_none
         + skips + disabled, []),
        ("the disabled case allowed", allow_disabled, 10, ran_none + skips, disabled),
    ]
    for name, allowed, failed_expected, failing, passing in cases:
        passed, failed, skipped, status, failures, listed = judge(source_dir, stage_log, "tests", allowed)
        check((passed, failed, skipped, status) == (1, failed_expected, 4, 1),
              f"{name}: fixture run judged {passed} passed, {failed} failed, {skipped} skipped, status {status}; "
              f"expected 1, {failed_expected}, 4, 1")
        for entry in failing:
            check(entry in failures, f"{name}: the summary of failures lacks {entry}:\n{failures}")
        for entry in passing:
            check(f"{entry}:" not in failures, f"{name}: {entry} in the summary of failures:\n{failures}")
        for entry in skips + disabled:
            check(f"tests: {entry}:" in listed, f"{name}: the list of skips lacks {entry}:\n{listed}")
        for entry in passing:
            check(any(line.startswith(f"tests: {entry}:") and line.endswith("(allowed: why it may stand)")
                      for line in listed.splitlines()),
                  f"{name}: {entry} is not listed as allowed with its why:\n{listed}")


def check_allowed_skips(source_dir):
    # A stage's skips, one allowed in the tsan stage only; in either order.
    allowed_line = "skipped: a_tests: tests/a_test.cpp:10: a reason that may stand"
    other_line = "skipped: b_tests: tests/b_test.cpp:20: another reason"
    summary = "\n".join(["67% tests passed, 0 tests failed out of 3", "", "The following tests did not run:",
                         "\t  2 - a_tests (Skipped)", "\t  3 - b_tests (Skipped)", ""])
    allowed = ["tsan|a_test\\.cpp:[0-9]+: a reason that may stand$|why it may stand"]
    cases = [
        ("allowed first", "tsan", [allowed_line, other_line], 1, ["b_tests"]),
        ("allowed last", "tsan", [other_line, allowed_line], 1, ["b_tests"]),
        ("allowed in another stage", "asan", [allowed_line, other_line], 2, ["a_tests", "b_tests"]),
    ]
    for name, stage, lines, failed_expected, failing in cases:
        log = summary + "\n".join(lines) + "\n"
        passed, failed, skipped, status, failures, skips = judge(source_dir, log, stage, allowed)
        check((passed, failed, skipped, status) == (1, failed_expected, 2, 1),
              f"{name}: judged {passed} passed, {failed} failed, {skipped} skipped, status {status}")
        for entry in ("a_tests", "b_tests"):
            check((f"skipped: {entry}:" in failures) == (entry in failing),
                  f"{name}: {entry} {'missing from' if entry in failing else 'in'} the failures:\n{failures}")
            check(f"{stage}: {entry}:" in skips, f"{name}: the list of skips lacks {entry}:\n{skips}")
        if stage == "tsan":
            check("a_tests: tests/a_test.cpp:10: a reason that may stand (allowed: why it may stand)" in skips,
                  f"{name}: the allowed skip is not listed with its why:\n{skips}")
    # Nothing skipped: nothing judged.
    passed, failed, skipped, status, failures, _ = judge(
        source_dir, "100% tests passed, 0 tests failed out of 3\n", "tsan", allowed)
    check((passed, failed, skipped, status, failures) == (3, 0, 0, 0, ""),
          f"a clean stage judged {passed} passed, {failed} failed, {skipped} skipped, status {status}")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: ci_judgement_test.py CTEST FIXTURE_BUILD_DIR SOURCE_DIR")
    ctest, build_dir, source_dir = sys.argv[1:]
    with tempfile.TemporaryDirectory() as scratch:
        junit = os.path.join(scratch, "junit.xml")
        output = run_fixtures(ctest, build_dir, junit)
        check_readings(junit)
        listed = check_listed_skips(source_dir, junit)
    check_judgement_of_the_fixture_run(source_dir, output + listed)
    check_allowed_skips(source_dir)
    for problem in problems:
        print(f"FAILED: {problem}")
    if problems:
        sys.exit(1)
    print("ci judgement: every check holds")


if __name__ == "__main__":
    main()
