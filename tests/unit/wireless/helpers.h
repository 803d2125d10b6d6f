// Helpers of the radio tests: a store with only the given settings, a
// radio inventory, and the files the daemons get.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/nvram.h"
#include "support/daemon.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "support/util.h"
#include "wireless/wireless.h"

// One 2.4 GHz radio (radio 0 is phy0) with the HT capabilities of an ath9k
// card; its address is 02:00:00:00:00:00.
inline void one_radio(const wifi_caps &caps = wifi_caps())
{
	fake::radios(1, true);
	fake::radio_caps(0, caps);
	fake::wifi_hwaddr("wlan0", "02:00:00:00:00:00");
}

inline wifi_caps dual_band()
{
	wifi_caps c;
	c.band_2ghz = c.band_5ghz = true;
	c.ht_capa = 0x19ef;	// LDPC, HT40, SGI20/40, TX-STBC, RX-STBC1, DSSS/CCK-40
	c.vht = true;
	c.vht_capa = 0x338001b2;
	c.avail_tx = c.avail_rx = 3;
	c.ap_uapsd = true;
	return c;
}

inline void fresh_store(const settings &s)
{
	nvram_clear();
	fake::reset();
	set_all(s);
	sh("rm -rf /tmp/wlan* /var/run/*hostapd* /var/run/*wpa_supplicant* /tmp/*_deny /tmp/*_accept");
}
