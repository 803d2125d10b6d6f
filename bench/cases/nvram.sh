# The settings tool: one key read from a store of 4 000 keys, against an
# empty process.

nvram_store_4000() {
	local nv=$FW/usr/sbin/nvram i
	[ -e /tmp/bench.store4000 ] && return 0
	for ((i = 0; i < 4000; i++)); do
		"$nv" set "bench_key_$i=value of key $i" || return 1
	done
	if [ "$("$nv" get bench_key_1234)" != "value of key 1234" ]; then
		echo "bench: nvram get does not read back what was set" >&2
		return 1
	fi
	touch /tmp/bench.store4000
}

case_nvram_get() {
	nvram_store_4000
	BENCH_GOAL="<= 1.1" bench_time "nvram get, 4000-key store, vs /bin/true" \
		"$FW/usr/sbin/nvram get bench_key_1234" /bin/true
}

# What the store itself costs: a C program that only opens it and reads the
# key, against an empty process (the floor under nvram get's ratio).
case_nvram_get_floor() {
	nvram_store_4000
	if [ "$("$LMDB_GET" /tmp/nvram bench_key_1234)" != "value of key 1234" ]; then
		echo "bench: the plain LMDB reader does not read the store" >&2
		return 1
	fi
	bench_time "  the store's floor: LMDB's open and one read in plain C, vs /bin/true" \
		"$LMDB_GET /tmp/nvram bench_key_1234" /bin/true
}

case_nvram_get_memory() {
	nvram_store_4000
	BENCH_GOAL="<= 1.5" bench_memory "peak RSS: nvram get, 4000 keys, vs /bin/true" \
		"$FW/usr/sbin/nvram get bench_key_1234" /bin/true
}
