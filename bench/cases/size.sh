# Binary sizes of the release builds (stripped, -Os).

case_size() {
	bench_size "binary size: native x86-64 vs busybox" "$NATIVE_BIN" /bin/busybox
	if [ -e "$ARMHF_BIN" ]; then
		bench_size "binary size: armhf vs native" "$ARMHF_BIN" "$NATIVE_BIN"
		local a
		a=$(stat -c %s "$ARMHF_BIN")
		bench_row "binary size: armhf, every service built, vs 1 MB" "$a bytes" "1048576 bytes" \
			"$(ratio "$a" 1048576)" "<= 0.9"
	else
		bench_row "binary size: armhf" "not built (no cross compiler)" - -
	fi
}
