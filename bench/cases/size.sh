# Binary sizes of the release builds (stripped, -Os).

case_size() {
	bench_size "binary size: native x86-64 vs busybox" "$NATIVE_BIN" /bin/busybox
	if [ -e "$ARMHF_BIN" ]; then
		bench_size "binary size: armhf vs native" "$ARMHF_BIN" "$NATIVE_BIN"
	else
		bench_row "binary size: armhf" "not built (no cross compiler)" - -
	fi
}
