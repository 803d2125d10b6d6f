#!/bin/sh
# dnsmasq's lease script when the leases live in the settings store
# ("dhcpd_usenvram" 1, with "leasefile-ro"): each IPv4 lease is the setting
# dnsmasq_lease_<address>, holding its lease-file line.
#   init                 print every stored lease, as dnsmasq's lease file
#   add|old MAC IP NAME  store the lease
#   del MAC IP           forget it
# The values come from dnsmasq and are passed as single arguments, never
# through the shell's word splitting.

case "$1" in
init)
	nvram show 2>/dev/null | sed -n 's/^dnsmasq_lease_[^=]*=//p'
	exit 0
	;;
esac

# DHCPv6 leases are left to dnsmasq's own memory.
[ -n "$DNSMASQ_IAID" ] && exit 0
case "$3" in
*[!0-9.]* | "") exit 0 ;;
esac

case "$1" in
add | old)
	nvram set "dnsmasq_lease_$3=${DNSMASQ_LEASE_EXPIRES:-0} $2 $3 ${4:-*} ${DNSMASQ_CLIENT_ID:-*}"
	;;
del)
	nvram unset "dnsmasq_lease_$3"
	;;
*)
	exit 0
	;;
esac
[ "$1" = old ] || nvram commit >/dev/null 2>&1
exit 0
