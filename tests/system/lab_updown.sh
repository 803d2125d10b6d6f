#!/bin/bash
# The lab comes up and goes down 20 times in a row and leaves nothing
# behind: no process, namespace, mount or interface of its own, and the
# settings image directory alone in its state directory.
. "$(dirname "$0")/lib.sh"
lab_need_root

# The namespaces (net, mnt, pid) of every node, as inode numbers.
lab_namespaces() {
	local name pid start
	while read -r name pid start; do
		stat -L -c %i "/proc/$pid/ns/net" "/proc/$pid/ns/mnt" "/proc/$pid/ns/pid"
	done <"$LAB_DIR/nodes"
}

# "INODE PID STARTTIME" for each live process and namespace of its (net,
# mnt, pid), or of pid alone.
process_namespaces() {	# [pid]
	local kinds=(net mnt pid) k paths=()
	[ -z "${1:-}" ] || kinds=("$1")
	for k in "${kinds[@]}"; do
		paths+=(/proc/[0-9]*/ns/"$k")
	done
	# Processes that end meanwhile make stat fail: that is no error here.
	{ stat -L -c '%i %n' "${paths[@]}" 2>/dev/null || true; } | awk '
		{ split($2, f, "/"); pid = f[3]
		  if (!(pid in start)) {
			start[pid] = ""
			if ((getline line < ("/proc/" pid "/stat")) > 0) {
				sub(/.*\) /, "", line); split(line, s, " ")
				if (s[1] != "Z") start[pid] = s[20]
			}
			close("/proc/" pid "/stat")
		  }
		  if (start[pid] != "") print $1, pid, start[pid] }'
}

# Every process in the lab's pid namespaces: "PID STARTTIME".
lab_processes() {	# FILE of namespace inodes
	process_namespaces pid | awk 'NR == FNR { ns[$1]; next } $1 in ns { print $2, $3 }' "$1" -
}

# The clock of process start times (clock ticks since boot).
ticks_now() {
	awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", $1 * hz }' /proc/uptime
}

# Which of those namespaces is still held: by a process that was there
# before the lab went down (a namespace number freed by the lab may be given
# to a new namespace of someone else's at once), or by a mount.
held_namespaces() {	# FILE of namespace inodes, TICKS when down began
	process_namespaces | awk -v t="$2" 'NR == FNR { ns[$1]; next } $1 in ns && $3 < t { print "namespace " $1 " held by pid " $2 }' "$1" -
	grep -o 'nsfs [^ ]*' /proc/self/mountinfo | grep -Ff "$1" || true
}

# Which of the lab's processes still live.
left_processes() {	# FILE of "PID STARTTIME"
	process_namespaces pid | awk 'NR == FNR { p[$1] = $2; next } ($2 in p) && p[$2] == $3 { print "pid " $2 }' "$1" -
}

mounts_before=$(mktemp)
nss=$(mktemp)
procs=$(mktemp)
trap 'rm -f "$mounts_before" "$nss" "$procs"; t_finish' EXIT
awk '{ print $5, $9 }' /proc/self/mountinfo | sort >"$mounts_before"
links_before=$(ip -o link show | awk -F': ' '{ print $2 }' | sort)

# The firmware of SERVICE_BUILD (as under CTest), or none when run by hand
# without a build.
up=()
[ -n "${SERVICE_BUILD:-}" ] || up=(--bare)

fails=0 t_slowest=0
for ((round = 1; round <= 20; round++)); do
	t0=$EPOCHREALTIME
	if ! LAB_QUIET=1 lab_up "${up[@]}"; then
		t_fail "round $round: the lab came up"
		break
	fi
	t_up=$(lab_seconds_since "$t0")
	[ "$(awk -v a="$t_up" -v b="$t_slowest" 'BEGIN { print (a > b) }')" = 0 ] || t_slowest=$t_up
	lab_namespaces >"$nss"
	nodes=$(lab_nodes | sort | tr '\n' ' ')
	lab_processes "$nss" >"$procs"
	down_at=$(ticks_now)
	LAB_QUIET=1 lab_down
	held=$(held_namespaces "$nss" "$down_at")
	procs_left=$(left_processes "$procs")
	mounts=$(awk '{ print $5, $9 }' /proc/self/mountinfo | sort | comm -13 "$mounts_before" -)
	links=$(ip -o link show | awk -F': ' '{ print $2 }' | sort)
	left=$(ls -A "$LAB_DIR")
	if [ "$nodes" != "isp lan1 lan2 lan3 router " ] || [ ! -s "$procs" ] ||
		[ -n "$procs_left" ] || [ -n "$held" ] || [ -n "$mounts" ] ||
		[ "$links" != "$links_before" ] || [ "$left" != nvram ]; then
		t_fail "round $round: up and down left nothing behind" \
			"nodes: $nodes"$'\n'"processes left: $procs_left"$'\n'"namespaces still held: $held"$'\n'"new mounts: $mounts"$'\n'"links: $links"$'\n'"left in $LAB_DIR: $left"
		fails=1
		break
	fi
done
[ "$fails" = 1 ] || t_ok "20 rounds of up and down, each leaving nothing behind (slowest up: $t_slowest s)"
[ "$(awk -v a="$t_slowest" 'BEGIN { print (a < 5) }')" = 1 ] && t_ok "every up took seconds ($t_slowest s at most)" ||
	t_fail "every up took seconds" "slowest: $t_slowest s"

LAB_QUIET=1 lab_down --purge
check_not "down --purge removes the lab's directory" test -e "$LAB_DIR"
