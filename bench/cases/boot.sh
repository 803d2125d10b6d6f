# The boot in the router lab: the sequence's time to the WAN, the LAN
# client's lease and page, and the processes it creates (measured by
# bench/boot before the sandbox).

case_boot() {
	local rows=$source_dir/build/bench/boot.rows
	if [ -s "$rows" ]; then
		cat "$rows" >>"$BENCH_ROWS"
	else
		bench_row "boot: the boot sequence in the router lab" "FAILED (bench/boot)" - -
	fi
}
