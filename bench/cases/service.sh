# The dispatcher's own cost: a start that the start rule skips, and the
# usage listing, each against an empty process.

# sshd_skipped SERVICE-CMD...: the keys of sshd recorded by two starts;
# then a daemon called dropbear runs (its pid in DROPBEAR_PID) with its pid
# file, as dropbear writes it, and a start must find nothing to do.
sshd_skipped() {
	"$@" sshd start >/dev/null 2>&1 || true
	"$@" sshd start >/dev/null 2>&1 || true
	pkill -x dropbear || true
	cp /bin/sleep /tmp/dropbear
	/tmp/dropbear 1000 &
	DROPBEAR_PID=$!
	mkdir -p /var/run
	echo "$DROPBEAR_PID" >/var/run/dropbear.pid
	"$@" sshd start >/dev/null 2>&1 || true
	if ! kill -0 "$DROPBEAR_PID" 2>/dev/null; then
		echo "bench: $* sshd start did not skip the running daemon" >&2
		return 1
	fi
}

case_service_start_skipped() {
	local svc=$FW/sbin/service
	sshd_skipped "$svc" || return 1
	BENCH_GOAL="<= 1.3" bench_time "service sshd start, skipped by the start rule, vs /bin/true" \
		"$svc sshd start" /bin/true
	local rc=$?
	BENCH_GOAL="<= 1.5" bench_memory "peak RSS: service sshd start, skipped, vs /bin/true" \
		"$svc sshd start" /bin/true
	kill -0 "$DROPBEAR_PID" 2>/dev/null || { echo "bench: a timed start was not skipped" >&2; rc=1; }
	kill "$DROPBEAR_PID"
	return $rc
}

# The listing ends with exit status 255, which bench_time would take for a
# failed run: timed here with failures ignored.
case_service_usage() {
	local svc=$FW/sbin/service
	if [ "$("$svc" | wc -l)" -lt 150 ]; then
		echo "bench: the usage listing is incomplete" >&2
		return 1
	fi
	bench_time_failing "service (usage listing, $("$svc" | wc -l) lines) vs /bin/true" "$svc" /bin/true
}
