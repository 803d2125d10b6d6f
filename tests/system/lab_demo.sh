#!/bin/bash
# scripts/router demo, the README's main job: it runs to its end, shows each
# part, leaves the lab up, and what it says matches the router.
. "$(dirname "$0")/lib.sh"
lab_need_root
T_LAB=1
t_guard
out=$("$SOURCE_DIR/scripts/router" demo 2>&1) || t_fail "the demo ends well" "$out"
for part in "== The settings store (the router's nvram; lab defaults on the first up)" "== Boot, as the firmware's init process runs it" "== The router now" \
	"== Shutdown: init_stop, then service shutdown" \
	"== As a user on the LAN (lan2, on port eth0) would see it" "== Not built yet (from the router's log)"; do
	check "the demo shows: $part" grep -qxF -- "$part" <<<"$out"
done
check "it leaves the lab up" lab_is_up
check "the settings it shows are the router's" grep -qxF -- "  lan_ipaddr=$(on router nvram get lan_ipaddr)" <<<"$out"
check "it boots as the firmware's init does" grep -q "^  # service init_start start$" <<<"$out"
check "it takes the router down again" grep -qxF "  ok      nothing of the firmware runs after service shutdown" <<<"$out"
check_eq "nothing of the firmware is left running" "" lab_router_daemons
check_eq "its last line says it passed" "demo: PASSED - the router booted, served its LAN, reached the internet and shut down cleanly" \
	tail -n 1 <<<"$out"
# Each "not built yet" it names is one the router logged.
named=$(sed -n '/^== Not built yet/{n;p}' <<<"$out" | sed 's/^  nothing reported$//' | tr ' ' '\n' | sed '/^$/d' | sort)
logged=$(sed -n 's/.*: \(.*\) is not built yet$/\1/p' "$LAB_DIR/syslog.log" | sort -u)
check_eq "what it lists as not built yet is what the router logged" "$logged" echo "$named"
lease=$(on lan2 ip -4 -o addr show dev eth0 | awk '{ print $4 }')
if grep -q "^  ok      lan2 gets an address by DHCP" <<<"$out"; then
	check "the lease it reports is lan2's" grep -qF "lan2 gets an address by DHCP -> $lease" <<<"$out"
else
	check_eq "a lease it reports as failed is not there" "" echo "$lease"
fi
# The spanning tree's wait is said and counted down, and the hints name
# this lab, which is not the default one.
if grep -q "^  eth0 forwards$" <<<"$out"; then
	check "it says what it waits for" grep -q "^  waiting for eth0 to forward (br0 runs the spanning tree: listening, then learning, 15 s each): [ 0-9]* s left" <<<"$out"
fi
check "its hint names the lab" grep -qF "The lab stays up: LAB=$LAB scripts/router shell" <<<"$out"
