# The dispatcher's own cost: a start that the start rule skips, and the
# usage listing, each against an empty process.

case_service_start_skipped() {
	local svc=$FW/sbin/service
	# The keys of sshd are recorded by two starts; then a daemon called
	# dropbear runs, and the start rule finds nothing to do.
	"$svc" sshd start >/dev/null 2>&1 || true
	"$svc" sshd start >/dev/null 2>&1 || true
	pkill -x dropbear || true
	cp /bin/sleep /tmp/dropbear
	/tmp/dropbear 1000 &
	local daemon=$!
	# and writes its pid file, as dropbear does
	mkdir -p /var/run
	echo "$daemon" >/var/run/dropbear.pid
	"$svc" sshd start >/dev/null 2>&1 || true
	if ! kill -0 "$daemon" 2>/dev/null; then
		echo "bench: service sshd start did not skip the running daemon" >&2
		return 1
	fi
	BENCH_GOAL="<= 1.3" bench_time "service sshd start, skipped by the start rule, vs /bin/true" \
		"$svc sshd start" /bin/true
	local rc=$?
	BENCH_GOAL="<= 1.5" bench_memory "peak RSS: service sshd start, skipped, vs /bin/true" \
		"$svc sshd start" /bin/true
	kill -0 "$daemon" 2>/dev/null || { echo "bench: a timed start was not skipped" >&2; rc=1; }
	kill "$daemon"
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
