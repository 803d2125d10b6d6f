#!/bin/bash
# The harness's own checks: each must tell a good result from a bad one.
# Each case runs a small script on the harness and reads what it printed.
. "$(dirname "$0")/lib.sh"

t_self() {	# WHAT SCRIPT STATUS OUTPUT-LINES...: SCRIPT run on the harness
	local what=$1 script=$2 status=$3 out rc=0 line missing=
	shift 3
	out=$(LAB=t-lib-self-$$ bash -c ". '$SOURCE_DIR/tests/system/lib.sh'; $script" 2>&1) || rc=$?
	for line in "$@"; do
		grep -qxF -- "$line" <<<"$out" || missing+="missing: $line"$'\n'
	done
	if [ "$rc" = "$status" ] && [ -z "$missing" ]; then
		t_ok "$what"
	else
		t_fail "$what" "status $rc (expected $status)"$'\n'"$missing$out"
	fi
}
t_self "a check that holds passes" 'check "holds" true' 0 "ok - holds" "bash: 1 passed, 0 failed"
t_self "a check that does not hold fails, with what it said" 'check "breaks" sh -c "echo why; exit 1"' 1 \
	"FAIL - breaks" "    why" "bash: 0 passed, 1 failed"
t_self "check_not fails on success" 'check_not "refused" true' 1 "FAIL - refused"
t_self "check_eq compares the whole output" 'check_eq "same" "a b" echo "a b"; check_eq "other" "a" echo "a b"' 1 \
	"ok - same" "FAIL - other" "    expected: a" "    got:      a b" "bash: 1 passed, 1 failed"
t_self "the jq check reads JSON" 't_jq "one" ".a == 1" echo "{\"a\":1}"; t_jq "two" ".a == 2" echo "{\"a\":1}"' 1 \
	"ok - one" "FAIL - two" "bash: 1 passed, 1 failed"
t_self "wait_for gives up after its bound" 'if wait_for 1 false; then check "gave up" false; else check "gave up" true; fi' 0 "ok - gave up"
t_self "wait_for sees a late success" 'f=$(mktemp -u); (sleep 0.3; : >"$f") & check "late" wait_for 3 test -e "$f"; rm -f "$f"' 0 "ok - late"
t_self "wait_until keeps to its wall time when each try is slow" \
	's=$SECONDS; if wait_until 2 sh -c "sleep 1; false"; then check "gave up" false; else check "gave up" test $((SECONDS - s)) -le 5; fi' \
	0 "ok - gave up"
t_self "wait_until sees a late success" 'f=$(mktemp -u); (sleep 1.5; : >"$f") & check "late" wait_until 5 sh -c "sleep 0.5; test -e $f"; rm -f "$f"' 0 "ok - late"
t_self "require ends the test" 'require "needed" false; check "after" true' 1 "FAIL - needed" "bash: 0 passed, 1 failed"
t_self "a test that dies is a failure" 'check "first" true; exit 3' 1 "ok - first" "FAIL - bash stopped early (status 3)" "bash: 1 passed, 1 failed"
t_self "an error under set -e is a failure" 'false; check "never" true' 1 "FAIL - bash stopped early (status 1)"
