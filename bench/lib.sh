# Helpers for benchmark cases (sourced by bench/run, inside the sandbox:
# /tmp, /etc, the settings store ... are private to the run).
#
# A case is a function case_NAME in a file bench/cases/*.sh; it runs in a
# subshell in /tmp and records rows with the helpers below.  A command is
# one string of blank-separated words (no quoting), run without a shell.
# Given to cases: FW (the installed firmware tree: $FW/sbin/service,
# $FW/usr/sbin/nvram, ...), NATIVE_BIN and ARMHF_BIN (the release builds;
# ARMHF_BIN may be missing; ARMHF_TRUE, an empty armhf program, too),
# LMDB_GET (bench/lmdb-get.c).

BENCH_ROWS=/tmp/bench.rows
: >"$BENCH_ROWS"

# bench_row TITLE OURS BASELINE RATIO [GOAL]: one line of the table.  A
# goal is "<= N" for the ratio (or for the count in OURS when RATIO is
# "-"); every helper below takes it from BENCH_GOAL when set.
bench_row() {
	printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "${5:-${BENCH_GOAL:-}}" >>"$BENCH_ROWS"
}

# ratio A B: A/B to two places.
ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'
}

# bench_time TITLE CMD BASELINE: whole-process wall time of CMD against
# BASELINE (hyperfine, 8 alternating rounds of BENCH_RUNS runs each, 30
# unless set).
bench_time() {
	bench_hyperfine "" "$@"
}

# bench_time_failing TITLE CMD BASELINE: the same where a command ends with
# a failure status by design.
bench_time_failing() {
	bench_hyperfine -i "$@"
}

# The pair runs in rounds, CMD and BASELINE one after the other in each
# (hyperfine would time each as one block, and the machine's drift between
# the blocks would move the ratio): the times are the medians of the
# rounds' medians, the ratio the median of the rounds' ratios.
bench_hyperfine() {	# HYPERFINE-OPTION TITLE CMD BASELINE
	local opt=$1 title=$2 cmd=$3 base=$4 csv=/tmp/bench.csv round runs=${BENCH_RUNS:-30}
	: >/tmp/bench.rounds
	for round in 1 2 3 4 5 6 7 8; do
		if ! hyperfine -N $opt --warmup $((runs < 5 ? 1 : 5)) --runs "$runs" --style none --export-csv "$csv" \
			"$cmd" "$base" >/tmp/bench.log 2>&1; then
			cat /tmp/bench.log >&2
			return 1
		fi
		{
			read -r
			IFS=, read -r _ _ _ a _
			IFS=, read -r _ _ _ b _
		} <"$csv"
		echo "$a $b" >>/tmp/bench.rounds
	done
	local a b r
	a=$(awk '{ print $1 }' /tmp/bench.rounds | sort -g | sed -n 4p)
	b=$(awk '{ print $2 }' /tmp/bench.rounds | sort -g | sed -n 4p)
	r=$(awk '{ print $1 / $2 }' /tmp/bench.rounds | sort -g | sed -n 4p)
	bench_row "$title" "$(awk -v m="$a" 'BEGIN { printf "%.3f ms", m * 1000 }')" \
		"$(awk -v m="$b" 'BEGIN { printf "%.3f ms", m * 1000 }')" \
		"$(awk -v r="$r" 'BEGIN { printf "%.2fx", r }')"
}

# peak_rss CMD: the median over 5 runs of the peak resident memory, in KB.
peak_rss() {
	local argv i
	read -ra argv <<<"$1"
	for i in 1 2 3 4 5; do
		/usr/bin/time -f %M -o /tmp/bench.rss "${argv[@]}" >/dev/null 2>&1 || true
		tail -1 /tmp/bench.rss
	done | sort -n | sed -n 3p
}

# bench_memory TITLE CMD BASELINE: peak memory of CMD against BASELINE.
bench_memory() {
	local a b
	a=$(peak_rss "$2")
	b=$(peak_rss "$3")
	bench_row "$1" "$a KB" "$b KB" "$(ratio "$a" "$b")"
}

# bench_size TITLE FILE BASEFILE: file sizes in bytes.
bench_size() {
	local a b
	a=$(stat -c %s "$2")
	b=$(stat -c %s "$3")
	bench_row "$1" "$a bytes" "$b bytes" "$(ratio "$a" "$b")"
}

# spawned CMD: how many programs CMD runs (execve calls after its own).
spawned() {
	local argv
	read -ra argv <<<"$1"
	strace -f -qq -z -e trace=execve -o /tmp/bench.strace "${argv[@]}" >/dev/null 2>&1 || true
	echo $(($(grep -c execve /tmp/bench.strace) - 1))
}

# bench_print: the table, columns aligned, each goal marked met or MISSED.
bench_print() {
	awk -F'\t' '
		function verdict(ours, ratio, goal,   v) {
			if (goal !~ /^<= /)
				return goal
			v = ratio == "-" ? ours : ratio
			if (v !~ /^[0-9.]+/)
				return goal " ?"
			return goal ((v + 0 <= substr(goal, 4) + 0) ? " met" : " MISSED")
		}
		{
			$5 = verdict($2, $4, $5)
			for (i = 1; i <= 5; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) }
		}
		END {
			split("case|ours|baseline|ratio|goal", h, "|")
			for (i = 1; i <= 5; i++) if (length(h[i]) > w[i]) w[i] = length(h[i])
			fmt = "%-" w[1] "s  %" w[2] "s  %" w[3] "s  %" w[4] "s  %-" w[5] "s\n"
			printf fmt, h[1], h[2], h[3], h[4], h[5]
			for (r = 1; r <= NR; r++) printf fmt, cell[r, 1], cell[r, 2], cell[r, 3], cell[r, 4], cell[r, 5]
		}' OFS='\t' "$BENCH_ROWS"
}
