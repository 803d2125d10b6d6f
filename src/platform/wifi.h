// Radio inventory seam: which radios exist and how they are driven.
// The product asks sysfs; unit tests declare an inventory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

int getdevicecount();			// number of radios
bool is_mac80211(const char *ifname);	// the radio behind wlanN is driven by mac80211

// Scans and legacy drivers.
// The channel number of a frequency in MHz; 0 when it is none.
int ieee80211_mhz2ieee(int freq);
// Six bytes as "%02x:%02x:%02x:%02x:%02x:%02x" into buf (18 bytes).
char *ether_etoa(const uint8_t *e, char *buf);
// A private request of a wireless-extensions driver on the interface, its
// reply into buf: the number of bytes, or -1.
int do80211priv(const char *ifname, int op, void *buf, size_t len);
// The device is a CPE (its radio a station); the radio's card is an EMP one.
bool iscpe();
bool isEMP(const char *ifname);

// The VHT capabilities of the interface's radio as hostapd's vht_capab
// text ("[RXLDPC][SHORT-GI-80]..."), limited to what the arguments allow:
// short guard interval, widths of 80, 160 and 80+80 MHz, single- and
// multi-user beamforming.  "" when the radio has no VHT.
std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf, bool mu_bf);
// The same from the capability word of the radio's VHT capabilities element.
std::string vhtcaps_text(uint32_t cap, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf, bool mu_bf);
