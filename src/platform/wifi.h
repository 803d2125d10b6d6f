// Radio inventory seam: which radios exist and how they are driven.
// The product asks sysfs; unit tests declare an inventory.
#pragma once

int getdevicecount();			// number of radios
bool is_mac80211(const char *ifname);	// the radio behind wlanN is driven by mac80211
