// The VHT capability text that the access point of an interface would use.
#include <cstdio>
#include <string>

#include "platform/nvram.h"
#include "platform/wifi.h"
#include "service/ops.h"

// Prints the VHT capability text that mac80211_get_vhtcaps returns for an interface's nvram
// settings of width, short guard interval and beamforming.
int vhtcaps_main(int argc, char **argv)
{
	if (argc < 2 || !argv[1]) {
		fprintf(stderr, "usage: %s <interface>\n", argc > 0 ? argv[0] : "vhtcaps");
		return -1;
	}
	std::string ifname = argv[1];
	std::string width = nvram_safe_get(ifname + "_channelbw");
	// The wider modes count as 80 MHz too: "160" sets both this flag and the 160 one.
	bool vht80 = width == "80" || width == "160" || width == "80+80";
	std::string caps = mac80211_get_vhtcaps(ifname.c_str(), nvram_default_match(ifname + "_shortgi", "1", "1"), vht80,
						width == "160", width == "80+80", nvram_default_match(ifname + "_subf", "1", "0"),
						nvram_default_match(ifname + "_mubf", "1", "0"));
	printf("%s: caps = %s\n", argv[0], caps.c_str());
	return 0;
}
