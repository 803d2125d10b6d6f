# The dispatcher's own cost: a start that the start rule skips, and the
# usage listing, each against an empty process.

case_service_start_skipped() {
	local svc=$FW/sbin/service
	# A daemon called dropbear is running, and the keys of sshd are
	# recorded: the start rule finds nothing to do.
	cp /bin/sleep /tmp/dropbear
	/tmp/dropbear 1000 &
	local daemon=$!
	"$svc" sshd start >/dev/null 2>&1 || true
	"$svc" sshd start >/dev/null 2>&1 || true
	bench_time "service sshd start, skipped by the start rule, vs /bin/true" \
		"$svc sshd start" /bin/true
	local rc=$?
	kill "$daemon"
	return $rc
}

# The listing ends with exit status 255, which bench_time would take for a
# failed run: timed here the same way, with failures ignored.
case_service_usage() {
	local svc=$FW/sbin/service csv=/tmp/bench.csv
	if [ "$("$svc" | wc -l)" -lt 150 ]; then
		echo "bench: the usage listing is incomplete" >&2
		return 1
	fi
	hyperfine -N -i --warmup 20 --min-runs 200 --style none --export-csv "$csv" \
		"$svc" /bin/true >/tmp/bench.log 2>&1 || { cat /tmp/bench.log >&2; return 1; }
	local a sa b sb
	{
		read -r
		IFS=, read -r _ _ sa a _
		IFS=, read -r _ _ sb b _
	} <"$csv"
	bench_row "service (usage listing, 169 lines) vs /bin/true" \
		"$(awk -v m="$a" -v s="$sa" 'BEGIN { printf "%.3f ms (sd %.3f)", m * 1000, s * 1000 }')" \
		"$(awk -v m="$b" -v s="$sb" 'BEGIN { printf "%.3f ms (sd %.3f)", m * 1000, s * 1000 }')" \
		"$(ratio "$a" "$b")"
}
