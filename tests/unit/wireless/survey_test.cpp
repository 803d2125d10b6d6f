// The site survey: netlink scan results into the survey file's records,
// byte for byte; the legacy driver's scan records; what is printed.
#include <gtest/gtest.h>

#include <cstring>
#include <linux/nl80211.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/unl.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/util.h"
#include "wireless/survey.h"

namespace {

using bytes = std::string;

// A record as the file lays it out, field by field at its offset.
struct expected_record {
	// The array starts as zeros, so any byte that expect() leaves alone, gaps between fields
	// included, must also be zero in the real record.
	unsigned char b[248] = {};
	void put(size_t off, const void *p, size_t n) { memcpy(b + off, p, n); }
	// Copies no terminator; the zeroed array supplies it.
	void str(size_t off, const char *s) { put(off, s, strlen(s)); }
	// The width written is that of T, so callers name the type of each field instead of letting
	// the argument's type decide.
	template <class T> void num(size_t off, T v) { put(off, &v, sizeof(v)); }
};

struct bss {
	// Not owned, and not a C string: an address may hold zero bytes, so its length has to be given
	// wherever it is copied.
	const char *bssid;	// six bytes
	uint32_t freq;
	uint16_t bint, cap;
	// Signal in hundredths of a dBm: -4200 is -42 dBm.
	int32_t mbm;
	bytes ies, beacon_ies;
};

// One reply of the scan dump as the kernel sends it.
genl_request scan_reply(const bss &b)
{
	// The request builder serves here to compose a reply, since both have the same message layout.
	genl_request m(0, NL80211_CMD_NEW_SCAN_RESULTS, false);
	size_t n = m.begin_nest(NL80211_ATTR_BSS);
	m.put(NL80211_BSS_BSSID, b.bssid, 6);
	m.put_u32(NL80211_BSS_FREQUENCY, b.freq);
	m.put_u16(NL80211_BSS_BEACON_INTERVAL, b.bint);
	m.put_u16(NL80211_BSS_CAPABILITY, b.cap);
	// The cast keeps the two's complement bits, so the reader has to take the value back as
	// signed.
	m.put_u32(NL80211_BSS_SIGNAL_MBM, (uint32_t)b.mbm);
	// An empty string leaves the attribute out altogether instead of sending it with zero length.
	// The case that falls back to the beacon's elements depends on this.
	if (!b.ies.empty())
		m.put(NL80211_BSS_INFORMATION_ELEMENTS, b.ies.data(), b.ies.size());
	if (!b.beacon_ies.empty())
		m.put(NL80211_BSS_BEACON_IES, b.beacon_ies.data(), b.beacon_ies.size());
	m.end_nest(n);
	return m;
}

// A noise of 0 means that the reply carries no noise attribute, and times set to false leaves out
// both counters, whatever active and busy hold.
genl_request survey_reply(uint32_t freq, int noise, bool times, uint64_t active, uint64_t busy)
{
	genl_request m(0, NL80211_CMD_NEW_SURVEY_RESULTS, false);
	size_t n = m.begin_nest(NL80211_ATTR_SURVEY_INFO);
	m.put_u32(NL80211_SURVEY_INFO_FREQUENCY, freq);
	// Noise travels as one signed byte: -92 is sent as 0xa4.
	if (noise)
		m.put_u8(NL80211_SURVEY_INFO_NOISE, (uint8_t)(int8_t)noise);
	if (times) {
		m.put_u64(NL80211_SURVEY_INFO_TIME, active);
		m.put_u64(NL80211_SURVEY_INFO_TIME_BUSY, busy);
	}
	m.end_nest(n);
	return m;
}

// The message is taken by value so that it outlives the callback. A failed ASSERT returns only
// from this helper: the callback is skipped, but the calling test runs on.
void feed(genl_cb cb, genl_request m, void *arg)
{
	ASSERT_FALSE(m.overflowed());
	cb(genl_msg { m.msg() }, arg);
}

// Type byte, length byte, data. The length is a single byte, so data must not exceed 255 bytes.
bytes ie(uint8_t type, const bytes &data) { return bytes(1, (char)type) + bytes(1, (char)data.size()) + data; }
bytes ssid(const char *s) { return ie(0, s); }
const bytes rates = ie(1, bytes("\x82\x84\x8b\x96\x0c\x12\x18\x24", 8));
const bytes ds6 = ie(3, bytes("\x06", 1));
// The explicit length matters: built from the bare literal, the string would end at its leading
// zero byte.
const bytes tim = ie(5, bytes("\x00\x03\x00\x00", 4));	// DTIM period 3
// RSN: CCMP group, one CCMP pairwise, one PSK suite, capabilities.
const bytes rsn_psk = ie(48, bytes("\x01\x00" "\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x02" "\x00\x00", 20));
// The same layout as the PSK element up to the capabilities, but with AKM suite 8 (SAE). After
// them come a PMKID count of zero and the group management cipher, suite 6, which the record names
// AES-128-CMAC.
const bytes rsn_sae = ie(48, bytes("\x01\x00" "\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x08" "\xc0\x00"
				   "\x00\x00" "\x00\x0f\xac\x06", 26));
// WPA (vendor 00:50:F2 type 1): TKIP group and pairwise, PSK.
const bytes wpa_psk = ie(221, bytes("\x00\x50\xf2\x01" "\x01\x00" "\x00\x50\xf2\x02" "\x01\x00\x00\x50\xf2\x02" "\x01\x00\x00\x50\xf2\x02", 22));
// HT capabilities: 40 MHz, short GI 20 and 40, MCS 0-15.
bytes htcap(uint16_t cap, std::initializer_list<uint8_t> mcs)
{
	bytes d(26, '\0');
	d[0] = (char)(cap & 0xff);
	d[1] = (char)(cap >> 8);
	// The MCS set starts at offset 3, behind two capability bytes and the A-MPDU parameters. Each
	// entry is a bitmap of eight rates, so { 0xff, 0xff } means MCS 0-15. There is room for 23
	// entries.
	size_t i = 3;
	for (uint8_t m : mcs)
		d[i++] = (char)m;
	return ie(45, d);
}
// In info, the low two bits place the secondary channel and bit 2 allows widths above 20 MHz: 0x05
// is a 40 MHz channel with the secondary above, 0 a plain 20 MHz one.
bytes htop(uint8_t chan, uint8_t info) { bytes d(22, '\0'); d[0] = (char)chan; d[1] = (char)info; return ie(61, d); }
bytes vhtcap(uint32_t cap) { bytes d(12, '\0'); memcpy(&d[0], &cap, 4); return ie(191, d); }
// Width 1 stands for 80 MHz and 2 for 160 MHz.
bytes vhtop(uint8_t width) { bytes d(5, '\0'); d[0] = (char)width; return ie(192, d); }

struct survey_case {
	const char *name;
	bss b;
	// Fields the record must hold; everything else zero.
	const char *ssid, *enc;
	// The channel number shares its field with width flags in the high bits: channel 6 with 0x2000
	// and 0x1000 is stored as 0x3006.
	uint16_t channel, extcap;
	uint32_t rate;
	// Stays 0 unless the elements include a TIM.
	uint8_t dtim;
	// Defaults to -1, which keeps "not announced" apart from a count of zero.
	int16_t numsta;
	const char *radioname;
};

const char mac1[] = "\x02\x00\x00\x00\x00\x00";

// The elements are chosen for their edge cases. Group and pairwise ciphers that are equal give one
// "CCMP", a name of eight zero bytes counts as empty, and a mesh ID is kept although an SSID
// element follows it. Cases without a DS element take the channel from the frequency: 2412 gives
// 1, 5180 gives 36.
const survey_case survey_cases[] = {
	{ "open", { mac1, 2437, 100, 0x0401, -4200, ssid("lab-open") + rates + ds6 + tim, "" },
	  "lab-open", "", 6, 0, 8, 3, -1, "" },
	{ "wpa2 psk: CCMP once", { mac1, 2437, 100, 0x0411, -3000, ssid("lab-wpa2") + rates + ds6 + rsn_psk, "" },
	  "lab-wpa2", "CCMP PSK2", 6, 0, 8, 0, -1, "" },
	{ "wpa3 sae with a management cipher", { mac1, 5180, 100, 0x0011, -5000, ssid("lab-wpa3") + rsn_sae, "" },
	  "lab-wpa3", "CCMP SAE/PSK3 AES-128-CMAC", 36, 0, 0, 0, -1, "" },
	{ "wpa tkip psk", { mac1, 2412, 100, 0x0011, -6000, ssid("old") + wpa_psk, "" },
	  "old", "TKIP PSK", 1, 0, 0, 0, -1, "" },
	{ "ht40 short gi, mcs 0-15", { mac1, 2437, 100, 0x0011, -6000, ssid("n") + ds6 + htcap(0x0062, { 0xff, 0xff }) + htop(6, 0x05), "" },
	  "n", "HT40SGI", 6 | 0x2000 | 0x1000, SURVEY_HT | SURVEY_HT40, 300, 0, -1, "" },
	{ "ht20 mcs 0-7", { mac1, 2437, 100, 0, -6000, ssid("n20") + htcap(0x0020, { 0xff }) + htop(6, 0), "" },
	  "n20", "HT20SGI", 6 | 0x1000, SURVEY_HT, 150, 0, -1, "" },
	{ "vht80", { mac1, 5180, 100, 0, -6000, ssid("ac") + vhtcap(0x00000020) + vhtop(1), "" },
	  "ac", "VHT80SGI", 36 | 0x1100, SURVEY_VHT, 0, 0, -1, "" },
	{ "vht160 and 80+80", { mac1, 5180, 100, 0, -6000, ssid("ac2") + vhtcap(0x00000008) + vhtop(2), "" },
	  "ac2", "VHT160 VHT80+80", 36 | 0x1200, SURVEY_VHT, 0, 0, -1, "" },
	{ "hidden", { mac1, 2437, 100, 0, -6000, ie(0, bytes(8, '\0')) + ds6, "" }, "", "", 6, 0, 0, 0, -1, "" },
	{ "mesh id wins over ssid", { mac1, 2437, 100, 0, -6000, ie(114, "labmesh") + ie(0, "ignored"), "" },
	  "labmesh", "", 6, SURVEY_MESH, 0, 0, -1, "" },
	{ "beacon elements when the probe response has none", { mac1, 2462, 100, 0, -6000, "", ssid("beacon") + tim }, "beacon", "", 11, 0, 0, 3, -1, "" },
	{ "owe and he", { mac1, 5180, 100, 0, -6000, ssid("owe") + ie(221, bytes("\x50\x6f\x9a\x1c\x00", 5)) + ie(255, bytes(1, '\x23') + bytes(21, '\0')), "" },
	  "owe", "OWE", 36, SURVEY_HE, 0, 0, -1, "" },
	{ "station count and radio name of element 133", { mac1, 2437, 100, 0, -6000,
	  ssid("cisco") + ie(133, bytes(10, '\0') + "radio-name-1234" + bytes(1, '\0') + bytes("\x00\x07", 2) + bytes(2, '\0')), "" },
	  "cisco", "", 6, 0, 0, 0, 7, "radio-name-1234" },
	{ "vendor station count and flag", { mac1, 2437, 100, 0, -6000, ssid("v") + ie(221, bytes("\x00\x10\x18\x02\x05\x00\x80", 7)), "" },
	  "v", "", 6, SURVEY_VENDOR_A, 0, 0, 5, "" },
	{ "mikrotik radio name", { mac1, 2437, 100, 0, -6000, ssid("mt") + ie(221, bytes("\x00\x0c\x42\x00\x00\x00\x00\x00\x04", 9) + bytes(8, '\0') + "\x04" "mtik"), "" },
	  "mt", "", 6, SURVEY_VENDOR_B, 0, 0, -1, "mtik" },
};

// Builds the record from literal offsets and not from the struct, so a moved or resized member
// shows up as a difference instead of shifting both sides alike.
expected_record expect(const survey_case &c, int16_t noise, uint64_t active, uint64_t busy)
{
	expected_record e;
	e.str(0, c.ssid);
	char mac[18];
	snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", (uint8_t)c.b.bssid[0], (uint8_t)c.b.bssid[1],
		 (uint8_t)c.b.bssid[2], (uint8_t)c.b.bssid[3], (uint8_t)c.b.bssid[4], (uint8_t)c.b.bssid[5]);
	// Offset 33 leaves the SSID its 32 bytes and a terminator.
	e.str(33, mac);
	e.num<uint16_t>(52, c.channel);
	e.num<uint16_t>(54, (uint16_t)c.b.freq);
	// From hundredths of a dBm to whole ones: -4200 becomes -42.
	e.num<int16_t>(56, (int16_t)(c.b.mbm / 100));
	e.num<int16_t>(58, noise);
	e.num<uint16_t>(60, c.b.bint);
	e.num<uint16_t>(62, c.b.cap);
	e.num<uint16_t>(64, c.extcap);
	e.str(66, c.enc);
	e.num<uint32_t>(196, c.rate);
	e.num<uint8_t>(200, c.dtim);
	// Offsets 201 to 207 are a gap that aligns the 64-bit counters; it is compared as zeros.
	e.num<uint64_t>(208, active);
	e.num<uint64_t>(216, busy);
	e.num<int16_t>(224, c.numsta);
	e.str(226, c.radioname);
	return e;
}

// One line for each differing byte, with both values in decimal.
std::string hex_diff(const unsigned char *got, const unsigned char *want)
{
	std::string out;
	for (int i = 0; i < 248; i++)
		if (got[i] != want[i])
			out += "offset " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]) + "\n";
	return out;
}

TEST(SurveyRecords, ScanResultsByteForByte)
{
	for (const survey_case &c : survey_cases) {
		// Fresh tables for each case, so that no noise or times carry over from a case on the same
		// frequency.
		auto t = std::make_unique<survey_tables>();
		// The survey reply has to come before the scan reply, because the record takes its noise
		// and times from the tables by frequency.
		feed(survey_dump_cb, survey_reply(c.b.freq, -92, true, 1000, 250), t.get());
		std::vector<site_survey_record> recs(SITE_SURVEY_NUM);
		// Clears padding as well, since the comparison below covers all 248 bytes.
		memset(recs.data(), 0, recs.size() * sizeof(recs[0]));
		survey_scan s { t.get(), recs.data(), 0 };
		feed(scan_dump_cb, scan_reply(c.b), &s);
		// Ends the whole test, later cases included, as there would be no record to compare.
		ASSERT_EQ(s.count, 1) << c.name;
		expected_record e = expect(c, -92, 1000, 250);
		const auto *got = reinterpret_cast<const unsigned char *>(&recs[0]);
		EXPECT_EQ(memcmp(got, e.b, 248), 0) << c.name << "\n" << hex_diff(got, e.b);
		// The next record must be untouched, which also ties the struct's size to 248 bytes.
		EXPECT_EQ(memcmp(&recs[1], expected_record().b, 248), 0) << c.name;
	}
}

TEST(SurveyRecords, SurveyDataPerFrequency)
{
	auto t = std::make_unique<survey_tables>();
	feed(survey_dump_cb, survey_reply(2412, -90, true, 400, 100), t.get());
	feed(survey_dump_cb, survey_reply(2437, 0, true, 400, 100), t.get());	// no noise
	feed(survey_dump_cb, survey_reply(2462, -80, false, 0, 0), t.get());	// no times
	// Nothing reads this entry back; the callback just has to ignore a frequency it has no slot
	// for.
	feed(survey_dump_cb, survey_reply(7100, -70, true, 1, 1), t.get());	// beyond the tables
	EXPECT_EQ(t->noise[2412], -90);
	EXPECT_EQ(t->active[2412], 400u);
	EXPECT_EQ(t->busy[2412], 100u);
	// -95 is the value used when the driver reports no noise.
	EXPECT_EQ(t->noise[2437], -95);
	EXPECT_EQ(t->noise[2462], -80);
	EXPECT_EQ(t->active[2462], 0u);
	EXPECT_EQ(t->busy[2462], 0u);
}

TEST(SurveyRecords, RepliesWithoutABssOrBssid)
{
	auto t = std::make_unique<survey_tables>();
	std::vector<site_survey_record> recs(SITE_SURVEY_NUM);
	survey_scan s { t.get(), recs.data(), 0 };
	testing::internal::CaptureStderr();
	// A reply without the BSS nest is reported on stderr; the two below have the nest but no
	// usable address, and must also add no record.
	feed(scan_dump_cb, genl_request(0, NL80211_CMD_NEW_SCAN_RESULTS, false), &s);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "bss info missing!\n");
	genl_request nomac(0, NL80211_CMD_NEW_SCAN_RESULTS, false);
	size_t n = nomac.begin_nest(NL80211_ATTR_BSS);
	nomac.put_u32(NL80211_BSS_FREQUENCY, 2412);
	nomac.end_nest(n);
	feed(scan_dump_cb, nomac, &s);
	genl_request shortmac(0, NL80211_CMD_NEW_SCAN_RESULTS, false);
	n = shortmac.begin_nest(NL80211_ATTR_BSS);
	// Two bytes where an address needs six.
	shortmac.put(NL80211_BSS_BSSID, "\x02\x00", 2);
	shortmac.end_nest(n);
	feed(scan_dump_cb, shortmac, &s);
	EXPECT_EQ(s.count, 0);
}

TEST(SurveyRecords, OnlyTheFirst256AreKept)
{
	auto t = std::make_unique<survey_tables>();
	// One record more than the limit, as a sentinel for a write past the end.
	std::vector<site_survey_record> recs(SITE_SURVEY_NUM + 1);
	memset(recs.data(), 0, recs.size() * sizeof(recs[0]));
	survey_scan s { t.get(), recs.data(), 0 };
	for (int i = 0; i < 300; i++) {
		// The last two bytes hold the index, high byte first, so record 255 ends in 00:ff and the
		// first one dropped would end in 01:00.
		char mac[6] = { 2, 0, 0, 0, (char)(i >> 8), (char)i };
		feed(scan_dump_cb, scan_reply({ mac, 2412, 100, 0, -5000, ssid("many"), "" }), &s);
	}
	EXPECT_EQ(s.count, SITE_SURVEY_NUM);
	EXPECT_STREQ(recs[255].BSSID, "02:00:00:00:00:ff");
	EXPECT_EQ(recs[256].frequency, 0);
}

// The whole file and the printed lines of a legacy radio's survey.
bytes legacy_record(const char *ssid, const uint8_t mac[6], uint16_t freq, uint8_t noise, uint8_t rssi, const bytes &ies)
{
	// A fixed header of 64 bytes; the SSID and then the elements follow it, without terminators.
	bytes r(64, '\0');
	r[2] = (char)(freq & 0xff);
	r[3] = (char)(freq >> 8);
	// Noise is a signed byte and rssi counts up from it: 160 reads as -96, and 60 above that gives
	// -36. A noise of 0 falls back to -95, so an rssi of 40 gives -55.
	r[6] = (char)noise;
	r[7] = (char)rssi;
	r[10] = 0x11;
	memcpy(&r[13], mac, 6);
	r[19] = 54;
	// These two lengths are what separates the SSID from the elements behind it.
	r[35] = (char)strlen(ssid);
	r[36] = (char)ies.size();
	uint64_t active = 1000, busy = 300;
	memcpy(&r[48], &active, 8);
	memcpy(&r[56], &busy, 8);
	r += ssid;
	r += ies;
	// The total can be taken only after both strings are appended: 64 + 9 + 52 = 125 for the first
	// record of the test below.
	uint16_t len = (uint16_t)r.size();
	memcpy(&r[0], &len, 2);
	return r;
}

TEST(SiteSurvey, LegacyRadioFileAndLines)
{
	nvram_clear();
	const uint8_t m1[6] = { 0, 0x11, 0x22, 0x33, 0x44, 0x55 }, m2[6] = { 0, 0x11, 0x22, 0x33, 0x44, 0x66 };
	bytes reply = legacy_record("legacy-ap", m1, 2437, 160, 60, rsn_psk + wpa_psk + ie(221, bytes("\x00\x03\x7f\x01", 4)))
		      + legacy_record("", m2, 5180, 0, 40, "");
	fake::radios(1, false);
	nvram_set("wifi_display", "wlan0");
	fake::driver_reply(true, reply);
	// Old content that the survey has to replace.
	write_file("/tmp/site_survey", "old");
	char name[] = "site_survey";
	char *argv[] = { name, nullptr };
	testing::internal::CaptureStderr();
	EXPECT_EQ(site_survey_main(1, argv), 0);
	std::string err = testing::internal::GetCapturedStderr();
	// Compares the whole list, so this scan must be the one command run.
	EXPECT_EQ(fake::command_lines(), std::vector<std::string> { "/bin/sh -c iwlist 'wlan0' scan>/dev/null 2>&1" });
	ASSERT_EQ(fake::driver_requests().size(), 1u);
	EXPECT_EQ(fake::driver_requests()[0], std::make_pair(std::string("wlan0"), 0x89f9));
	EXPECT_EQ(err,
		  "[ 0] SSID[           legacy-ap] BSSID[00:11:22:33:44:55] channel[ 6] frequency[2437] rssi[-36] "
		  "noise[-96] active[1000] busy[300] quality[70] beacon[0] cap[11] dtim[0] rate[54] enc[WPA2 WPA ATH]\n"
		  "[ 1] SSID[              hidden] BSSID[00:11:22:33:44:66] channel[36] frequency[5180] rssi[-55] "
		  "noise[-95] active[1000] busy[300] quality[70] beacon[0] cap[11] dtim[0] rate[54] enc[]\n");
	std::string file = read_file("/tmp/site_survey");
	// 256 records of 248 bytes: the file has its full size however few networks were found.
	ASSERT_EQ(file.size(), 63488u);
	// Ten bytes, to include the terminator after the nine letters.
	EXPECT_EQ(file.substr(0, 10), std::string("legacy-ap", 10));
	EXPECT_EQ(file.substr(248, 1), std::string(1, '\0'));	// stored empty, printed "hidden"
	EXPECT_EQ(file.substr(248 + 33, 18), std::string("00:11:22:33:44:66") + '\0');
	EXPECT_EQ(file.substr(2 * 248), std::string(254 * 248, '\0'));
}

TEST(SiteSurvey, LegacyDriverFailure)
{
	nvram_clear();
	fake::radios(1, false);
	nvram_set("wifi_display", "wlan0");
	fake::driver_reply(false, "");
	char name[] = "site_survey";
	char *argv[] = { name, nullptr };
	testing::internal::CaptureStderr();
	EXPECT_EQ(site_survey_main(1, argv), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to get scan results\n");
	// A failed request must not leave a file of empty records behind.
	EXPECT_FALSE(f_exists("/tmp/site_survey"));
}

}
