#!/bin/bash
# The boot-failure guard: boots that hang before their end are counted in
# the settings image; the fifth resets the router to its defaults, and a
# boot that completes clears the count.
. "$(dirname "$0")/lib.sh"
lab_start

image=$LAB_DIR/nvram/nvram.bin

# The settings image (what a reboot loads) holds KEY=VALUE.
in_image() {
	strings "$image" 2>/dev/null | grep -qxF -- "$1"
}

# A boot that hangs in the user's early hook (before the services start)
# and is cut off there, as a power loss or a watchdog would: the lab goes
# down under it.
hung_boot() {
	on router sh -c 'mkdir -p /jffs/etc/config && echo "exec sleep 1000" >/jffs/etc/config/hang.pf'
	(lab_boot >/dev/null 2>&1 &)
	wait_for 30 on router pgrep -f "sleep 1000"
}

reboot_lab() {
	LAB_QUIET=1 lab_down
	LAB_QUIET=1 lab_up
}

nv lab_marker=set boot_fail_keepip=1 lan_ipaddr=192.168.9.1
require "the marker is committed" on router nvram commit
for n in 1 2 3 4; do
	require "boot $n hangs" hung_boot
	check_within 30 "boot $n is counted in the image" in_image "boot_fails=$n"
	reboot_lab
done
check_eq "the settings are still the user's after four failed boots" set on router nvram get lab_marker

# The fifth: the count is at 4, the guard resets the store and reboots
# (the router's init ends, the lab's router with it).
on router sh -c 'service devinit start; service sysinit start; service check_bootfails start' >/dev/null 2>&1 || true
check_within 30 "the reset is in the image" in_image "boot_fails=6"
check_not "the reset cleared the user's settings" in_image "lab_marker=set"
check_within 30 "the router rebooted (its init ended)" sh -c '! lab_is_up'
check_log "the reset was logged" "boot failed 4 times, will reset after 5 attempts"
check_log "the reset was logged" "boot failed 5 times, do reset and reboot"

# The boot after the reset starts from the defaults and completes.
reboot_lab
require "the boot after the reset runs" lab_boot
check_eq "the store is the defaults" qorvane on router nvram get router_name
check_eq "the LAN address the guard was asked to keep survived" 192.168.9.1 on router nvram get lan_ipaddr
check_eq "the radios stay off after the reset" disabled on router nvram get wlan0_net_mode
check_ip "the LAN bridge has the kept address" router "-4 addr show dev br0" '.[0].addr_info | any(.local == "192.168.9.1")'

check_log "the guard did not reset again" "boot still failed after reset. hopeless"
check_eq "the complete boot cleared the count" 0 on router nvram get boot_fails
check_within 30 "the cleared count is in the image" in_image "boot_fails=0"

# With the guard switched off nothing is counted.
nv no_bootfails=1 boot_fails=0
on router nvram commit >/dev/null
require "a boot without the guard hangs" hung_boot
reboot_lab
check_eq "a boot without the guard counts nothing" 0 on router nvram get boot_fails
