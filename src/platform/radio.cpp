// Radio arithmetic shared by both sides of the wireless seam.
#include "platform/wifi.h"

#include <cstdio>

int ieee80211_mhz2ieee(int freq)
{
	if (freq == 2484)
		return 14;
	if (freq >= 2412 && freq < 2484)
		return (freq - 2407) / 5;
	if (freq >= 4910 && freq <= 4980)	// Japan's 4.9 GHz band
		return (freq - 4000) / 5;
	if (freq > 5950 && freq <= 7115)	// 6 GHz
		return (freq - 5950) / 5;
	if (freq >= 5000 && freq <= 5950)
		return (freq - 5000) / 5;
	if (freq >= 58320 && freq <= 70200)	// 60 GHz
		return (freq - 56160) / 2160;
	return 0;
}

char *ether_etoa(const uint8_t *e, char *buf)
{
	snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", e[0], e[1], e[2], e[3], e[4], e[5]);
	return buf;
}
