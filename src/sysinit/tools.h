// The arithmetic of the small tools, for their tests.
#pragma once
#include <cstdint>

// "a.b.c.d/n" into an address and netmask (host byte order).
bool inet_cidr_to_addr(const char *text, uint32_t &addr, uint32_t &mask);
// A dotted netmask of contiguous one bits.
bool inet_netmask_of(const char *text, uint32_t &mask);
// The wireless link's signal-to-noise ratio; false when it has no link.
bool link_snr(const char *ifname, int &snr);
// beep: the time the line stays on and then off; 0 for a perfect link.
unsigned beep_interval_us(int snr);
// ledtracking: the wait before the line toggles; 0 when the link is at its
// best (the line stays at the polarity).
unsigned ledtracking_delay_us(int snr, int snr_max);
