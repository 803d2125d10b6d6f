# Shared by the shims.

SHIM_DIR=${BASH_SOURCE[0]%/*}
SHIM_LOG=/run/lab/shims.log

shim_quote() {
	case "$1" in
	"" | *[[:space:]\'\"\\]*) printf "'%s'" "${1//\'/\'\\\'\'}" ;;
	*) printf '%s' "$1" ;;
	esac
}

# shim_record TOOL ARGS...: one line in the lab's shims log, when there is
# a lab (the shims also serve the validation helpers outside it).
shim_record() {
	[ -d "${SHIM_LOG%/*}" ] || return 0
	local line a
	line=$1
	shift
	for a in "$@"; do
		line+=" $(shim_quote "$a")"
	done
	{
		flock 9
		printf '%s\n' "$line" >&9
	} 9>>"$SHIM_LOG"
}

# shim_real TOOL: the real TOOL, the first on PATH after the shims.
shim_real() {
	local d dir dirs
	dir=$(cd "$SHIM_DIR" && pwd -P)
	IFS=: read -ra dirs <<<"$PATH"
	for d in "${dirs[@]}"; do
		[ -n "$d" ] && [ "$(cd "$d" 2>/dev/null && pwd -P)" != "$dir" ] || continue
		if [ -x "$d/$1" ] && [ ! -d "$d/$1" ]; then
			echo "$d/$1"
			return 0
		fi
	done
	echo "${0##*/}: no real $1 on PATH" >&2
	return 127
}
