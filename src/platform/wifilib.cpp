// The wireless helper library above the radio seam: capability questions,
// hostapd's capability flags, channel arithmetic and country codes.
#include "platform/wifi.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/nvram.h"

namespace {

// A name that is no radio's, or a radio without a phy, yields the default wifi_caps, so the
// questions below answer false, 0 or "" for it. Nothing is cached: each call asks the phy again,
// so code that needs several fields should keep one copy.
wifi_caps caps_of(const char *ifname)
{
	wifi_caps caps;
	int radio = wifi_radio_of(ifname);
	int phy = radio < 0 ? -1 : get_ath9k_phy_idx(radio);
	if (phy >= 0)
		mac80211_get_phy_caps(phy, &caps);
	return caps;
}

}

int wifi_radio_of(const char *ifname)
{
	// The digit test shuts out the blanks and signs strtol would accept, as in "wlan-1". The cast
	// is needed because isdigit is undefined for negative char values.
	if (!ifname || strncmp(ifname, "wlan", 4) || !isdigit((unsigned char)ifname[4]))
		return -1;
	char *end;
	long n = strtol(ifname + 4, &end, 10);
	// "wlan1" and "wlan1.2" both give 1, while "wlan1x" gives -1. A number too long for a long
	// comes back from strtol as its maximum, so the limit of 64 catches it before the cast to int.
	return (*end == '\0' || *end == '.') && n < 64 ? (int)n : -1;
}

bool has_2ghz(const char *ifname) { return caps_of(ifname).band_2ghz; }
bool has_5ghz(const char *ifname) { return caps_of(ifname).band_5ghz; }
bool has_6ghz(const char *ifname) { return caps_of(ifname).band_6ghz; }
bool has_ac(const char *ifname) { return caps_of(ifname).vht; }
bool has_qam256(const char *ifname) { return caps_of(ifname).vht_2ghz; }
bool has_uapsd(const char *ifname) { return caps_of(ifname).ap_uapsd; }
bool has_static_smps(const char *ifname) { return caps_of(ifname).static_smps; }
bool has_dynamic_smps(const char *ifname) { return caps_of(ifname).dynamic_smps; }
bool has_airtime_fairness(const char *ifname) { return caps_of(ifname).airtime_fairness; }
bool is_ath9k(const char *ifname) { return caps_of(ifname).driver == "ath9k"; }
bool issuperchannel(const char *) { return false; }

bool has_beacon_limit(const char *ifname)
{
	// With no phy the driver name is empty and matches none of these, so the answer is false.
	std::string d = caps_of(ifname).driver;
	return d == "ath9k" || d == "ath10k_pci" || d == "ath10k_ahb";
}

unsigned mac80211_get_avail_tx_antenna(const char *ifname) { return caps_of(ifname).avail_tx; }
unsigned mac80211_get_avail_rx_antenna(const char *ifname) { return caps_of(ifname).avail_rx; }

// A flag appears only when the radio has the bit and, where an argument exists for it, the caller
// asked. Word 0x11a0 with shortgi and ht40 gives "[SHORT-GI-20][TX-STBC][RX-STBC1][DSSS_CCK-40]".
// The last argument is ignored, and a radio without capabilities gives "".
std::string mac80211_get_caps(const char *ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc, int)
{
	unsigned c = caps_of(ifname).ht_capa;
	std::string s;
	if (ldpc && (c & 0x0001))
		s += "[LDPC]";
	if (greenfield && (c & 0x0010))
		s += "[GF]";
	if (shortgi && (c & 0x0020))
		s += "[SHORT-GI-20]";
	if (shortgi && ht40 && (c & 0x0040))
		s += "[SHORT-GI-40]";
	// TX-STBC, RX-STBC and the A-MSDU size follow the radio alone; no argument turns them off.
	if (c & 0x0080)
		s += "[TX-STBC]";
	static const char *const rx_stbc[] = { "", "[RX-STBC1]", "[RX-STBC12]", "[RX-STBC123]" };
	// Bits 8 and 9 hold the number of receive STBC streams, so the index stays between 0 and 3,
	// and 0 adds nothing.
	s += rx_stbc[(c >> 8) & 3];
	if (c & 0x0800)
		s += "[MAX-AMSDU-7935]";
	if (ht40 && (c & 0x1000))
		s += "[DSSS_CCK-40]";
	return s;
}

std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf,
				 bool mu_bf)
{
	// Taken once, so that the vht flag and the capability word come from the same answer.
	wifi_caps caps = caps_of(ifname);
	return caps.vht ? vhtcaps_text(caps.vht_capa, shortgi, vht80, vht160, vht8080, su_bf, mu_bf) : "";
}

// 5 GHz: the 80 MHz blocks by their lowest 20 MHz channel's frequency, and
// 160 MHz blocks likewise; the control channel's place in its block gives
// the offset of the centre.  2.4 GHz: 40 MHz only, the secondary channel
// above or below by "%s_nctrlsb" where the band leaves both.
const char *get_channeloffset(const char *ifname, int *sign, int *offset)
{
	// ifname must not be null here, while sign and offset may be.
	std::string p(ifname);
	// Despite its name the setting is compared as a frequency in MHz.
	int f = nvram_default_geti(p + "_channel", 0);
	std::string bw = nvram_safe_get(p + "_channelbw");
	// For 80+80 the offset is measured within the 80 MHz segment that holds the control channel.
	// An empty setting reads as 0 and ends up in the 40 MHz case.
	int width = bw == "80+80" ? 80 : atoi(bw.c_str());
	// Without this, 2040 would pass the test for 160 below and pick a block four times too wide.
	if (width == 2040)
		width = 40;
	// Two steps of 5 MHz: the centre of a 40 MHz pair lies 10 MHz from its control channel. The
	// 2.4 GHz branch keeps this distance.
	int s = 1, o = 2;
	const char *word;
	if (f >= 2412 && f <= 2484) {
		int ch = ieee80211_mhz2ieee(f);
		std::string sb = nvram_default_get(p + "_nctrlsb", "luu");
		bool upper = sb == "ull" || sb == "upper";
		// The secondary channel lies four channels away, so channels 1 to 4 have no room below and
		// must go above; from 10 up it is forced below. Between them the setting decides: channel
		// 6 with the default "luu" gives HT40-.
		if (ch <= 4)
			upper = true;
		else if (ch >= 10)
			upper = false;
		s = upper ? 1 : -1;
		word = upper ? "HT40+" : "HT40-";
	} else if (f > 5000 && f < 7200) {
		// Each range starts its own raster. 5745 is 565 MHz above 5180, no multiple of 20, so
		// blocks counted from 5180 would be misplaced there.
		int base = f > 5950 ? 5955 : f >= 5745 ? 5745 : 5180;
		int blocksize = width >= 160 ? 160 : width >= 80 ? 80 : 40;
		int pos = ((f - base) % blocksize) / 20;	// 20 MHz channel within its block
		int n = blocksize / 20;
		// Take 5220 MHz at width 80: it is 40 MHz into its block, so pos is 2, n is 4 and centre
		// is 30 - 40 = -10. The sign is -1 and the offset 2, for a centre of 5210. As n is even,
		// centre is never 0.
		int centre = (n - 1) * 10 - pos * 20;	// MHz from control to centre
		s = centre >= 0 ? 1 : -1;
		o = abs(centre) / 5;
		// The word describes the 40 MHz pair and not the whole block: an even place is the lower
		// half of its pair. It may therefore point the other way from the sign, as for 5220 at
		// width 80, which gives HT40+ with -1.
		word = pos % 2 == 0 ? "HT40+" : "HT40-";
	} else {
		// The outputs are left unwritten in this case, so the caller must test the result before
		// using them.
		return nullptr;
	}
	if (sign)
		*sign = s;
	if (offset)
		*offset = o;
	return word;
}

// The match is exact, with capitals and underscores as in the table. The result points to a string
// constant, which the caller must not free.
const char *getIsoName(const char *country)
{
	static const struct {
		const char *name, *iso;
	} table[] = {
		{ "ALBANIA", "AL" }, { "ALGERIA", "DZ" }, { "ARGENTINA", "AR" }, { "ARMENIA", "AM" },
		{ "AUSTRALIA", "AU" }, { "AUSTRIA", "AT" }, { "AZERBAIJAN", "AZ" }, { "BAHRAIN", "BH" },
		{ "BELARUS", "BY" }, { "BELGIUM", "BE" }, { "BELIZE", "BZ" }, { "BOLIVIA", "BO" },
		{ "BRAZIL", "BR" }, { "BRUNEI_DARUSSALAM", "BN" }, { "BULGARIA", "BG" }, { "CANADA", "CA" },
		{ "CHILE", "CL" }, { "CHINA", "CN" }, { "COLOMBIA", "CO" }, { "COSTA_RICA", "CR" },
		{ "CROATIA", "HR" }, { "CYPRUS", "CY" }, { "CZECH_REPUBLIC", "CZ" }, { "DENMARK", "DK" },
		{ "DOMINICAN_REPUBLIC", "DO" }, { "ECUADOR", "EC" }, { "EGYPT", "EG" }, { "EL_SALVADOR", "SV" },
		{ "ESTONIA", "EE" }, { "FINLAND", "FI" }, { "FRANCE", "FR" }, { "GEORGIA", "GE" },
		{ "GERMANY", "DE" }, { "GREECE", "GR" }, { "GUATEMALA", "GT" }, { "HONDURAS", "HN" },
		{ "HONG_KONG", "HK" }, { "HUNGARY", "HU" }, { "ICELAND", "IS" }, { "INDIA", "IN" },
		{ "INDONESIA", "ID" }, { "IRAN", "IR" }, { "IRELAND", "IE" }, { "ISRAEL", "IL" },
		{ "ITALY", "IT" }, { "JAPAN", "JP" }, { "JORDAN", "JO" }, { "KAZAKHSTAN", "KZ" },
		{ "KOREA_REPUBLIC", "KR" }, { "KUWAIT", "KW" }, { "LATVIA", "LV" }, { "LEBANON", "LB" },
		{ "LIECHTENSTEIN", "LI" }, { "LITHUANIA", "LT" }, { "LUXEMBOURG", "LU" }, { "MACAU", "MO" },
		{ "MACEDONIA", "MK" }, { "MALAYSIA", "MY" }, { "MALTA", "MT" }, { "MEXICO", "MX" },
		{ "MONACO", "MC" }, { "MOROCCO", "MA" }, { "NETHERLANDS", "NL" }, { "NEW_ZEALAND", "NZ" },
		{ "NORWAY", "NO" }, { "OMAN", "OM" }, { "PAKISTAN", "PK" }, { "PANAMA", "PA" },
		{ "PERU", "PE" }, { "PHILIPPINES", "PH" }, { "POLAND", "PL" }, { "PORTUGAL", "PT" },
		{ "PUERTO_RICO", "PR" }, { "QATAR", "QA" }, { "ROMANIA", "RO" }, { "RUSSIA", "RU" },
		{ "SAUDI_ARABIA", "SA" }, { "SINGAPORE", "SG" }, { "SLOVAKIA", "SK" }, { "SLOVENIA", "SI" },
		{ "SOUTH_AFRICA", "ZA" }, { "SPAIN", "ES" }, { "SWEDEN", "SE" }, { "SWITZERLAND", "CH" },
		{ "SYRIA", "SY" }, { "TAIWAN", "TW" }, { "THAILAND", "TH" }, { "TRINIDAD_AND_TOBAGO", "TT" },
		{ "TUNISIA", "TN" }, { "TURKEY", "TR" }, { "UKRAINE", "UA" }, { "UNITED_ARAB_EMIRATES", "AE" },
		{ "UNITED_KINGDOM", "GB" }, { "UNITED_STATES", "US" }, { "URUGUAY", "UY" }, { "UZBEKISTAN", "UZ" },
		{ "VENEZUELA", "VE" }, { "VIET_NAM", "VN" }, { "YEMEN", "YE" }, { "ZIMBABWE", "ZW" },
	};
	if (!country)
		return nullptr;
	for (const auto &e : table)
		if (!strcmp(e.name, country))
			return e.iso;
	return nullptr;
}
