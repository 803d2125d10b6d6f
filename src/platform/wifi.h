// Radio inventory seam: which radios exist and how they are driven.
// The product asks sysfs; unit tests declare an inventory.
#pragma once

int getdevicecount();			// number of radios
bool is_mac80211(const char *ifname);	// the radio behind wlanN is driven by mac80211

// Scans and legacy drivers.
#include <cstddef>
#include <cstdint>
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
