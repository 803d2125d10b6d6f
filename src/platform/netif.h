// Network interfaces through the kernel's interfaces (ioctl, netlink).
#pragma once

#define IFUP 0x1043		// up, broadcast, running, multicast
#define IFUP_ALLMULTI 0x1243	// the same and all-multicast

// Flags, and address and netmask when not null: 0, or -1 with a log line.
int ifconfig(const char *ifname, int flags, const char *addr, const char *netmask);
bool ifexists(const char *ifname);
