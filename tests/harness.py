"""A small runner for the end-to-end checks: each check is a function, each failure one line."""
import sys
import traceback

_checks = []


def check(function):
    _checks.append(function)
    return function


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(got, want, what):
    if got != want:
        raise Failure(f"{what}: got {shorten(got)}, want {shorten(want)}")


def shorten(value, limit=120):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + f"... ({len(value)} long)"


def skip_all(reason):
    """Nothing can run here: say why, and count every check as skipped, never as passed."""
    for function in _checks:
        print(f"SKIP {function.__name__}: {reason}")
    print(f"skipped: 0 passed, 0 failed, {len(_checks)} skipped")
    sys.exit(0)


def run_all():
    passed = failed = 0
    only = sys.argv[1:]
    for function in _checks:
        if only and function.__name__ not in only:
            continue
        try:
            function()
        except Failure as failure:
            failed += 1
            print(f"FAIL {function.__name__}: {failure}")
        except Exception:  # a broken check is a failure too, with its trace
            failed += 1
            print(f"FAIL {function.__name__}:\n{traceback.format_exc()}")
        else:
            passed += 1
            print(f"ok   {function.__name__}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
