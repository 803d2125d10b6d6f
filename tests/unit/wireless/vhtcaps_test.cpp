// The VHT capability text: flags from the radio's capability word, limited
// by the interface's width, guard-interval and beamforming settings.
#include <gtest/gtest.h>

#include <string>

#include "platform/nvram.h"
#include "platform/wifi.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// A radio as mac80211_hwsim describes itself, and a plain one.
constexpr uint32_t rich = 0x0000'0002 | 1 << 2 | 1 << 4 | 1 << 5 | 1 << 6 | 1 << 7 | 1 << 8 | 1 << 11 | 1 << 12
			  | 3 << 13 | 3 << 16 | 1 << 19 | 1 << 20 | 1 << 22 | 7 << 23 | 3 << 26 | 1 << 28 | 1 << 29;
// Bit 4 is RXLDPC, bit 5 the short guard interval at 80 MHz, and the 3 at bit 23 the A-MPDU length
// exponent.
constexpr uint32_t plain = 1 << 4 | 1 << 5 | 3 << 23;

// Radio 1 (wlan1) is a mac80211 radio with VHT and this capability word.
void vht_capa(uint32_t cap)
{
	// Two radios, because the one under test has index 1.
	fake::radios(2, true);
	wifi_caps c;
	c.vht = true;
	c.vht_capa = cap;
	fake::radio_caps(1, c);
}

struct caps_case {
	uint32_t cap;
	// In the order of vhtcaps_text()'s parameters. All are bool, so the compiler would not notice
	// two of them swapped.
	bool shortgi, vht80, vht160, vht8080, su, mu;
	const char *text;
};

// The texts are compared whole, so the order of the flags counts too. Turning su off drops
// SU-BEAMFORMER and SOUNDING-DIMENSION but keeps the beamformee flags. Antenna counts are stored
// less one: 3 at bit 13 prints as BF-ANTENNA-4. The last row changes the width field at bit 2 from
// 1 to 2, which makes 80+80 available.
const caps_case cases[] = {
	{ 0, true, true, true, false, true, true, "" },
	{ plain, true, true, false, false, false, false, "[RXLDPC][SHORT-GI-80][MAX-A-MPDU-LEN-EXP3]" },
	{ plain, false, true, false, false, false, false, "[RXLDPC][MAX-A-MPDU-LEN-EXP3]" },
	{ plain, true, false, false, false, false, false, "[RXLDPC][MAX-A-MPDU-LEN-EXP3]" },
	{ rich, true, true, true, false, true, true,
	  "[MAX-MPDU-11454][VHT160][RXLDPC][SHORT-GI-80][SHORT-GI-160][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMER]"
	  "[SU-BEAMFORMEE][BF-ANTENNA-4][SOUNDING-DIMENSION-4][MU-BEAMFORMER][MU-BEAMFORMEE][HTC-VHT]"
	  "[MAX-A-MPDU-LEN-EXP7][VHT-LINK-ADAPT3][RX-ANTENNA-PATTERN][TX-ANTENNA-PATTERN]" },
	{ rich, true, true, false, false, false, false,
	  "[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE][BF-ANTENNA-4][MU-BEAMFORMEE]"
	  "[HTC-VHT][MAX-A-MPDU-LEN-EXP7][VHT-LINK-ADAPT3][RX-ANTENNA-PATTERN][TX-ANTENNA-PATTERN]" },
	// 80+80 asked of a radio that has 160 only: no 80+80 flag, no 160 either.
	{ rich, true, true, false, true, false, false,
	  "[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE][BF-ANTENNA-4][MU-BEAMFORMEE]"
	  "[HTC-VHT][MAX-A-MPDU-LEN-EXP7][VHT-LINK-ADAPT3][RX-ANTENNA-PATTERN][TX-ANTENNA-PATTERN]" },
	{ (rich & ~(3u << 2)) | 2 << 2, true, true, false, true, false, false,
	  "[MAX-MPDU-11454][VHT160-80PLUS80][RXLDPC][SHORT-GI-80][SHORT-GI-160][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE]"
	  "[BF-ANTENNA-4][MU-BEAMFORMEE][HTC-VHT][MAX-A-MPDU-LEN-EXP7][VHT-LINK-ADAPT3][RX-ANTENNA-PATTERN][TX-ANTENNA-PATTERN]" },
};

TEST(Vhtcaps, FlagsByCapabilityAndSettings)
{
	// Prints the capability word in hex on failure, to match it to its row.
	for (const caps_case &c : cases)
		EXPECT_EQ(vhtcaps_text(c.cap, c.shortgi, c.vht80, c.vht160, c.vht8080, c.su, c.mu), c.text) << std::hex << c.cap;
}

TEST(Vhtcaps, MainPrintsTheTextOfTheInterfaceSettings)
{
	// An empty string means that the setting is left unset. The rows show that short GI is on by
	// default, but that SHORT-GI-80 also needs a width of at least 80.
	struct main_case {
		const char *width, *shortgi, *subf, *mubf, *caps;
	} mains[] = {
		{ "", "", "", "", "[RXLDPC][MAX-A-MPDU-LEN-EXP3]" },
		{ "80", "", "", "", "[RXLDPC][SHORT-GI-80][MAX-A-MPDU-LEN-EXP3]" },
		{ "160", "0", "", "", "[RXLDPC][MAX-A-MPDU-LEN-EXP3]" },
	};
	for (const main_case &m : mains) {
		// Empty columns write nothing, so a value from the previous round would otherwise still
		// apply.
		nvram_clear();
		fake::reset();
		vht_capa(plain);
		for (const auto &[k, v] : { std::pair { "wlan1_channelbw", m.width }, { "wlan1_shortgi", m.shortgi },
					    { "wlan1_subf", m.subf }, { "wlan1_mubf", m.mubf } })
			if (*v)
				nvram_set(k, v);
		char name[] = "vhtcaps", wif[] = "wlan1";
		char *argv[] = { name, wif, nullptr };
		testing::internal::CaptureStdout();
		EXPECT_EQ(vhtcaps_main(2, argv), 0);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("vhtcaps: caps = ") + m.caps + "\n") << m.width;
	}
	nvram_clear();
	vht_capa(rich);
	// With subf set and mubf left unset, only the single-user beamformer may appear, although the
	// radio supports both.
	nvram_set("wlan1_channelbw", "160");
	nvram_set("wlan1_subf", "1");
	char name[] = "vhtcaps", wif[] = "wlan1";
	char *argv[] = { name, wif, nullptr };
	testing::internal::CaptureStdout();
	vhtcaps_main(2, argv);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("[SU-BEAMFORMER]"), std::string::npos);
	EXPECT_EQ(out.find("[MU-BEAMFORMER]"), std::string::npos);
	// The 160 MHz guard interval flag needs the width set above; short GI itself is left at its
	// default.
	EXPECT_NE(out.find("[SHORT-GI-160]"), std::string::npos);
}

}
