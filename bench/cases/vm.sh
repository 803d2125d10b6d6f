# The kernel lab's machine against the host: boot to the first command and
# a one-line command in the guest (measured by bench/vm before the sandbox).

case_vm() {
	local rows=$source_dir/build/bench/vm.rows
	if [ -s "$rows" ]; then
		cat "$rows" >>"$BENCH_ROWS"
	else
		bench_row "vm: boot and a command in the guest" "FAILED (bench/vm)" - -
	fi
}
