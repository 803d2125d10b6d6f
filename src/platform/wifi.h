// Radio inventory seam: which radios exist and how they are driven.
// The product asks sysfs; unit tests declare an inventory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

int getdevicecount();			// number of radios
bool is_mac80211(const char *ifname);	// the radio behind wlanN is driven by mac80211

// Scans and legacy drivers.
// Six bytes as "%02x:%02x:%02x:%02x:%02x:%02x" into buf (18 bytes).
char *ether_etoa(const uint8_t *e, char *buf);
// A private request of a wireless-extensions driver on the interface, its
// reply into buf: the number of bytes, or -1.
int do80211priv(const char *ifname, int op, void *buf, size_t len);
// The device is a CPE (its radio a station); the radio's card is an EMP one.
bool iscpe();
bool isEMP(const char *ifname);


// --- mac80211 radios: phys, capabilities, antennas ----------------------

// What nl80211 reports about a phy.
struct wifi_caps {
	bool band_2ghz = false, band_5ghz = false, band_6ghz = false;
	unsigned ht_capa = 0;		// HT capability bits, 0 without 802.11n
	unsigned vht_capa = 0;		// VHT capability bits of the 5 GHz band
	bool vht = false;		// 802.11ac on 5 GHz
	bool vht_2ghz = false;		// VHT rates on 2.4 GHz (256-QAM)
	unsigned avail_tx = 0, avail_rx = 0;	// antenna masks
	bool ap_uapsd = false;		// U-APSD as an access point
	bool static_smps = false, dynamic_smps = false;
	bool airtime_fairness = false;
	std::string driver;		// "ath9k", "mac80211_hwsim", ...
};

int get_ath9k_phy_idx(int radio);	// index of radio N's phy ("phy%d"), -1 when none
bool mac80211_get_phy_caps(int phy, wifi_caps *caps);	// false when the phy cannot be asked
int wl_hwaddr(const char *ifname, unsigned char mac[6]);	// 0, or -1 when it cannot be read
int mac80211_set_antennas(int phy, unsigned tx, unsigned rx);	// 0, or -1

// Built on the above, the same in every backend.  An interface "wlanN" or
// "wlanN.M" stands for radio N.
int wifi_radio_of(const char *ifname);	// N, -1 when the name is not a radio's
bool has_2ghz(const char *ifname);
bool has_5ghz(const char *ifname);
bool has_6ghz(const char *ifname);
bool has_ac(const char *ifname);
bool has_qam256(const char *ifname);		// VHT rates on 2.4 GHz
bool has_uapsd(const char *ifname);
bool has_static_smps(const char *ifname);
bool has_dynamic_smps(const char *ifname);
bool has_beacon_limit(const char *ifname);	// drivers that beacon no faster than 100 TU with several BSS
bool has_airtime_fairness(const char *ifname);
bool is_ath9k(const char *ifname);
bool issuperchannel(const char *ifname);	// no driver of this firmware has the option
unsigned mac80211_get_avail_tx_antenna(const char *ifname);
unsigned mac80211_get_avail_rx_antenna(const char *ifname);
// hostapd's ht_capab / vht_capab flags for what the radio can and the
// arguments ask for ("[SHORT-GI-20][TX-STBC]..."): short guard interval,
// widths of 80, 160 and 80+80 MHz, single- and multi-user beamforming;
// "" when the radio has no VHT.
std::string mac80211_get_caps(const char *ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc, int smps);
std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf,
				 bool mu_bf);
// The vht_capab flags of a VHT capability word.
std::string vhtcaps_text(uint32_t cap, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf, bool mu_bf);
// From the interface's "%s_channel", "%s_channelbw" and "%s_nctrlsb": the
// side of the secondary channel ("HT40+", "HT40-"; null for a frequency of
// no band), *sign the direction (+1, -1) and *offset the distance in
// 5 MHz steps from the control to the centre frequency.
const char *get_channeloffset(const char *ifname, int *sign, int *offset);
int ieee80211_mhz2ieee(int freq);	// channel number, 0 for an unknown frequency
// A regulatory domain's name ("UNITED_STATES") to its ISO code ("US"); null when unknown.
const char *getIsoName(const char *country);
