// Radio arithmetic shared by both sides of the wireless seam.
#include "platform/wifi.h"

#include <cstdio>
#include <string>

// Converts radio frequencies to channel numbers, and hardware addresses and VHT capability bits to
// text. The functions are independent and keep no state between calls. Channels come from integer
// division within a band, so 2437 MHz gives (2437 - 2407) / 5 = 6, and a frequency outside the
// known bands gives 0.
int ieee80211_mhz2ieee(int freq)
{
	if (freq == 2484)
		return 14;
	if (freq >= 2412 && freq < 2484)
		return (freq - 2407) / 5;
	// Tested before the 5 GHz range, which also contains 5935 and would make it channel 187.
	if (freq == 5935)	// 6 GHz channel 2
		return 2;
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

// buf must hold 18 bytes: 17 characters and the terminator.
char *ether_etoa(const uint8_t *e, char *buf)
{
	snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", e[0], e[1], e[2], e[3], e[4], e[5]);
	return buf;
}

// A flag needs its bit in cap and, where an argument governs it, that argument too. A cap of 0
// gives an empty string.
std::string vhtcaps_text(uint32_t cap, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf, bool mu_bf)
{
	if (!cap)
		return "";
	std::string t;
	auto add = [&t](const char *flag) { t += flag; };
	switch (cap & 3) {
	case 1: add("[MAX-MPDU-7991]"); break;
	case 2: add("[MAX-MPDU-11454]"); break;
	}
	unsigned width = (cap >> 2) & 3;
	// Field value 2 covers both wide modes: 80+80 is preferred when vht8080 is set, else vht160
	// gives plain VHT160.
	bool wide = (vht160 && width >= 1) || (vht8080 && width == 2);
	if (vht8080 && width == 2)
		add("[VHT160-80PLUS80]");
	else if (wide)
		add("[VHT160]");
	if (cap & (1 << 4))
		add("[RXLDPC]");
	if (shortgi && vht80 && (cap & (1 << 5)))
		add("[SHORT-GI-80]");
	if (shortgi && wide && (cap & (1 << 6)))
		add("[SHORT-GI-160]");
	if (cap & (1 << 7))
		add("[TX-STBC-2BY1]");
	static const char *const rx_stbc[] = { "", "[RX-STBC-1]", "[RX-STBC-12]", "[RX-STBC-123]", "[RX-STBC-1234]" };
	unsigned rx = (cap >> 8) & 7;
	// Values 5 to 7 lie beyond the table and add nothing.
	if (rx <= 4)
		add(rx_stbc[rx]);
	if (su_bf && (cap & (1 << 11)))
		add("[SU-BEAMFORMER]");
	if (cap & (1 << 12))
		add("[SU-BEAMFORMEE]");
	char buf[40];
	// The field holds one less than the number printed: 3 gives [BF-ANTENNA-4]. It counts only
	// along with the beamformee bit.
	unsigned sts = (cap >> 13) & 7;
	if (sts && (cap & (1 << 12))) {
		snprintf(buf, sizeof(buf), "[BF-ANTENNA-%u]", sts + 1);
		add(buf);
	}
	unsigned sounding = (cap >> 16) & 7;
	if (sounding && su_bf && (cap & (1 << 11))) {
		snprintf(buf, sizeof(buf), "[SOUNDING-DIMENSION-%u]", sounding + 1);
		add(buf);
	}
	if (mu_bf && (cap & (1 << 19)))
		add("[MU-BEAMFORMER]");
	if (cap & (1 << 20))
		add("[MU-BEAMFORMEE]");
	if (cap & (1 << 21))
		add("[VHT-TXOP-PS]");
	if (cap & (1 << 22))
		add("[HTC-VHT]");
	// Added even for exponent 0, so any non-zero cap yields some text.
	snprintf(buf, sizeof(buf), "[MAX-A-MPDU-LEN-EXP%u]", (cap >> 23) & 7);
	add(buf);
	switch ((cap >> 26) & 3) {
	case 2: add("[VHT-LINK-ADAPT2]"); break;
	case 3: add("[VHT-LINK-ADAPT3]"); break;
	}
	if (cap & (1 << 28))
		add("[RX-ANTENNA-PATTERN]");
	if (cap & (1 << 29))
		add("[TX-ANTENNA-PATTERN]");
	return t;
}
