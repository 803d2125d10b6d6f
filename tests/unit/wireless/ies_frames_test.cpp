// Beacons of real access points and a mesh point (mac80211_hwsim driven by
// hostapd and iw in the kernel lab; frames/capture.sh takes them again),
// decoded into their survey records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/util.h"
#include "wireless/survey.h"

namespace {

std::vector<uint8_t> frame(const std::string &name)
{
	std::string hex = read_file(std::string(SOURCE_DIR) + "/tests/unit/wireless/frames/" + name + ".hex");
	std::vector<uint8_t> b;
	for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
		b.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
	return b;
}

struct frame_case {
	const char *name, *ssid, *enc;
	uint16_t channel, extcap;
	uint32_t rate;
};

const frame_case frames[] = {
	{ "open", "fx-open", "", 1, 0, 12 },
	{ "wpa2", "fx-wpa2", "CCMP PSK2", 6, 0, 12 },
	{ "wpa3", "fx-wpa3", "CCMP SAE/PSK3", 11, 0, 12 },
	{ "mixed", "fx-mixed", "TKIP CCMP PSK2 PSK", 11, 0, 12 },
	// Announces 40 MHz with short GI and MCS 0-15; operates on 20 MHz.
	{ "ht40", "fx-ht40", "HT40SGI", 6 | SURVEY_CH_HT40 | SURVEY_CH_HTOP, SURVEY_HT, 300 },
	{ "hidden", "", "", 1, 0, 12 },
	{ "mesh", "fx-mesh", "", 6, SURVEY_MESH, 12 },
};

TEST(BeaconFrames, RecordsOfCapturedBeacons)
{
	for (const frame_case &c : frames) {
		std::vector<uint8_t> b = frame(c.name);
		ASSERT_GT(b.size(), 20u) << c.name;
		site_survey_record r {};
		parse_ies(r, b.data(), b.size());
		EXPECT_STREQ(r.SSID, c.ssid) << c.name;
		EXPECT_STREQ(r.ENCINFO, c.enc) << c.name;
		EXPECT_EQ(r.channel, c.channel) << c.name;
		EXPECT_EQ(r.extcap, c.extcap) << c.name;
		EXPECT_EQ(r.rate_count, c.rate) << c.name;
		EXPECT_EQ(r.dtim_period, 2) << c.name;
		// Every cut of the frame decodes without reading past it.
		for (size_t n = 0; n < b.size(); n++) {
			std::vector<uint8_t> cut(b.begin(), b.begin() + n);
			site_survey_record t {};
			parse_ies(t, cut.data(), cut.size());
		}
	}
}

}
