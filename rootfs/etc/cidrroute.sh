#!/bin/sh
# cidrroute.sh FILE: installs the routes of a DHCP lease (its classless
# static routes) from the route script the DHCP event handler wrote, one
# route a line:
#   ip route replace NET/LEN via GATEWAY dev IFNAME
#   ip route replace NET/LEN dev IFNAME          (a route on the link)
# Each field is checked for its kind and handed to ip as one word of its
# own; a line of any other form is skipped with a note, the rest applied.

is_addr() (
	case "$1" in "" | *[!0-9.]* | .* | *. | *..*) exit 1 ;; esac
	IFS=.
	set -- $1
	[ "$#" = 4 ] || exit 1
	for o; do
		[ "${#o}" -le 3 ] && [ "$o" -le 255 ] || exit 1
	done
)

is_net() {
	case "$1" in */*) ;; *) return 1 ;; esac
	case "${1#*/}" in "" | *[!0-9]*) return 1 ;; esac
	[ "${#1}" -le 18 ] && [ "${1#*/}" -le 32 ] && is_addr "${1%/*}"
}

is_ifname() {
	case "$1" in "" | -* | . | .. | *[!A-Za-z0-9._-]*) return 1 ;; esac
	[ "${#1}" -le 15 ]
}

[ -r "$1" ] || exit 0
while read -r w1 w2 w3 net w5 w6 w7 w8 rest; do
	[ -n "$w1" ] || continue
	gw=
	if [ "$w5" = via ] && [ "$w7" = dev ] && [ -z "$rest" ]; then
		gw=$w6
		dev=$w8
	elif [ "$w5" = dev ] && [ -z "$w7$w8$rest" ]; then
		dev=$w6
	else
		dev=
	fi
	if [ "$w1 $w2 $w3" != "ip route replace" ] || ! is_net "$net" || ! is_ifname "$dev" ||
		{ [ -n "$gw" ] && ! is_addr "$gw"; }; then
		echo "cidrroute.sh: skipped: $w1 $w2 $w3 $net $w5 $w6 $w7 $w8 $rest" >&2
		continue
	fi
	if [ -n "$gw" ]; then
		ip route replace "$net" via "$gw" dev "$dev"
	else
		ip route replace "$net" dev "$dev"
	fi
done <"$1"
exit 0
