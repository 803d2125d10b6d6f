# The same whole-process cases for the router's build, under qemu-arm:
# nvram get on the 4 000-key store and the skipped start, against an empty
# armhf C program (the emulator's own start is in both).  The armhf store
# is its own (LMDB's file differs between word sizes): it loads from the
# native store's image, and the native store is put back afterwards.
# Peak memory is not compared here: under the emulator it is qemu's.

case_armhf() {
	if [ ! -e "$ARMHF_BIN" ] || [ ! -e "$ARMHF_TRUE" ] || ! command -v qemu-arm >/dev/null; then
		bench_row "armhf under qemu-arm" "not built (no cross compiler or qemu-arm)" - -
		return 0
	fi
	nvram_store_4000
	"$FW/usr/sbin/nvram" commit || return 1
	rm -rf /tmp/nvram.native
	mv /tmp/nvram /tmp/nvram.native
	local d=/tmp/bench.armhf rc=0
	mkdir -p "$d"
	ln -sf "$ARMHF_BIN" "$d/nvram"
	ln -sf "$ARMHF_BIN" "$d/service"
	armhf_rows "$d" || rc=1
	pkill -x dropbear || true
	rm -rf /tmp/nvram
	mv /tmp/nvram.native /tmp/nvram
	return $rc
}

armhf_rows() {
	local d=$1
	if [ "$(qemu-arm "$d/nvram" get bench_key_1234)" != "value of key 1234" ]; then
		echo "bench: the armhf nvram does not read the store loaded from the image" >&2
		return 1
	fi
	BENCH_GOAL="<= 1.1" bench_time "armhf (qemu-arm): nvram get, 4000-key store, vs an empty armhf program" \
		"qemu-arm $d/nvram get bench_key_1234" "qemu-arm $ARMHF_TRUE"

	sshd_skipped qemu-arm "$d/service" || return 1
	local rc=0
	BENCH_GOAL="<= 1.3" bench_time "armhf (qemu-arm): service sshd start, skipped by the start rule, vs an empty armhf program" \
		"qemu-arm $d/service sshd start" "qemu-arm $ARMHF_TRUE" || rc=1
	kill -0 "$DROPBEAR_PID" 2>/dev/null || { echo "bench: a timed armhf start was not skipped" >&2; rc=1; }
	kill "$DROPBEAR_PID"
	return $rc
}
