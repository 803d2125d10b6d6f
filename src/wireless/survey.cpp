// The site survey: scan one radio, keep up to SITE_SURVEY_NUM results in
// the survey file, print them.  mac80211 radios are scanned with iw and read
// over nl80211; legacy radios with iwlist and the driver's scan request.
#include "wireless/survey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/nl80211.h>
#include <memory>
#include <net/if.h>
#include <unistd.h>
#include <vector>

#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/unl.h"
#include "platform/wifi.h"
#include "service/ops.h"

// Scans one radio, turns what the driver reports into fixed-size records, stores them in the
// survey file and prints them. site_survey_main chooses the path: on mac80211 the survey dump
// fills tables indexed by frequency, from which the scan dump then completes each record; on
// legacy drivers one private request returns a buffer that parse_legacy_scan walks. Both paths
// start from zeroed records, because a zero frequency marks the end of the list, and both end in
// store_and_print.
constexpr int LEGACY_SCAN_BUF = 24576;
constexpr int IEEE80211_IOCTL_SCAN_RESULTS = 0x89f9;

namespace {

// Attribute values, only when the attribute is as long as its type.
bool has(const nlattr *a, size_t len) { return a && nl_len(a) >= len; }

}

void survey_dump_cb(const genl_msg &msg, void *arg)
{
	auto *t = static_cast<survey_tables *>(arg);
	const nlattr *tb[NL80211_ATTR_MAX + 1];
	const nlattr *sinfo[NL80211_SURVEY_INFO_MAX + 1];
	nl_parse(tb, NL80211_ATTR_MAX, msg.attrs());
	if (!tb[NL80211_ATTR_SURVEY_INFO])
		return;
	nl_parse(sinfo, NL80211_SURVEY_INFO_MAX, nl_nested(tb[NL80211_ATTR_SURVEY_INFO]));
	if (!has(sinfo[NL80211_SURVEY_INFO_FREQUENCY], 4))
		return;
	uint32_t f = nl_get<uint32_t>(sinfo[NL80211_SURVEY_INFO_FREQUENCY]);
	// The frequency is the table index, so 6999 is the last one accepted.
	if (f >= SURVEY_FREQS)
		return;
	// A channel without a noise reading gets -95.
	t->noise[f] = nl_get<int8_t>(sinfo[NL80211_SURVEY_INFO_NOISE], -95);
	// Both times are taken or neither, since the quality is a ratio of the two. Zeros make
	// print_site_survey show a quality of 100.
	if (has(sinfo[NL80211_SURVEY_INFO_TIME], 8) && has(sinfo[NL80211_SURVEY_INFO_TIME_BUSY], 8)) {
		t->active[f] = nl_get<uint64_t>(sinfo[NL80211_SURVEY_INFO_TIME]);
		t->busy[f] = nl_get<uint64_t>(sinfo[NL80211_SURVEY_INFO_TIME_BUSY]);
	} else {
		t->active[f] = 0;
		t->busy[f] = 0;
	}
}

void scan_dump_cb(const genl_msg &msg, void *arg)
{
	auto *s = static_cast<survey_scan *>(arg);
	const nlattr *tb[NL80211_ATTR_MAX + 1];
	const nlattr *bss[NL80211_BSS_MAX + 1];
	nl_parse(tb, NL80211_ATTR_MAX, msg.attrs());
	if (!tb[NL80211_ATTR_BSS]) {
		fprintf(stderr, "bss info missing!\n");
		return;
	}
	nl_parse(bss, NL80211_BSS_MAX, nl_nested(tb[NL80211_ATTR_BSS]));
	if (!has(bss[NL80211_BSS_BSSID], 6))
		return;
	// Once the array is full, further BSSes are dropped while the dump runs on.
	if (s->count >= SITE_SURVEY_NUM)
		return;
	site_survey_record &r = s->recs[s->count++];
	r.numsta = -1;
	ether_etoa(static_cast<const uint8_t *>(nl_data(bss[NL80211_BSS_BSSID])), r.BSSID);
	if (has(bss[NL80211_BSS_FREQUENCY], 4))
		r.frequency = (uint16_t)nl_get<uint32_t>(bss[NL80211_BSS_FREQUENCY]);
	if (has(bss[NL80211_BSS_BEACON_INTERVAL], 2))
		r.beacon_period = nl_get<uint16_t>(bss[NL80211_BSS_BEACON_INTERVAL]);
	if (has(bss[NL80211_BSS_CAPABILITY], 2))
		r.capability = nl_get<uint16_t>(bss[NL80211_BSS_CAPABILITY]);
	// The kernel reports hundredths of a dBm: -6500 becomes -65.
	if (has(bss[NL80211_BSS_SIGNAL_MBM], 4))
		r.signal = (int16_t)(nl_get<int32_t>(bss[NL80211_BSS_SIGNAL_MBM]) / 100);
	r.rate_count = 0;
	// The beacon's elements stand in when the general set is absent or empty.
	const nlattr *ies = bss[NL80211_BSS_INFORMATION_ELEMENTS];
	if (!ies || !nl_len(ies))
		ies = bss[NL80211_BSS_BEACON_IES];
	if (ies)
		parse_ies(r, static_cast<const uint8_t *>(nl_data(ies)), nl_len(ies));
	// The frequency comes from the driver and is checked again before it indexes the tables. A
	// frequency the survey did not report yields zeros, as the tables start out cleared.
	if (r.frequency < SURVEY_FREQS) {
		r.noise = (int16_t)s->tables->noise[r.frequency];
		r.active = s->tables->active[r.frequency];
		r.busy = s->tables->busy[r.frequency];
	}
	// Fills in the channel only if the elements gave none, keeping the flags in the high byte:
	// 0x2000 at 2437 MHz becomes 0x2006.
	if (!(r.channel & 0xff))
		r.channel |= ieee80211_mhz2ieee(r.frequency) & 0xff;
}

// Walks records of varying length, each with a 64-byte head, then the SSID, then the elements. The
// caller must pass zeroed records: the SSID is copied without a terminator and the encryption
// words are appended to what is there.
int parse_legacy_scan(site_survey_record *recs, const uint8_t *buf, size_t len)
{
	int n = 0;
	while (len > 63 && n < SITE_SURVEY_NUM) {
		size_t rlen = buf[0] | buf[1] << 8;
		if (rlen < 64 || rlen > len)	// a record that cannot be one ends the walk
			break;
		site_survey_record &r = recs[n++];
		// The length is cut to the 32 bytes the field can hold beside its terminator, then to what
		// the record has: a record of 70 bytes leaves room for 6.
		size_t ssid_len = buf[35] > 32 ? 32 : buf[35];
		if (64 + ssid_len > rlen)
			ssid_len = rlen - 64;
		memcpy(r.SSID, buf + 64, ssid_len);
		char mac[18];
		ether_etoa(buf + 13, mac);
		if (strlen(mac) >= 17)
			memcpy(r.BSSID, mac, sizeof(mac));
		r.frequency = buf[2] | buf[3] << 8;
		r.channel = ieee80211_mhz2ieee(r.frequency);
		// The noise byte is a negative number in two's complement, and the next byte is the
		// signal's distance above it. 161 gives 161 - 256 = -95, and a distance of 40 then gives a
		// signal of -55.
		r.noise = buf[6] ? buf[6] - 256 : -95;
		r.signal = r.noise + buf[7];
		r.capability = buf[10] | buf[11] << 8;
		r.rate_count = buf[19];
		memcpy(&r.active, buf + 48, 8);
		memcpy(&r.busy, buf + 56, 8);
		const uint8_t *ie = buf + 64 + ssid_len;
		size_t ielen = buf[36];
		// Keeps the elements inside this record, so the walk below cannot run into the next one.
		if (64 + ssid_len + ielen > rlen)
			ielen = rlen - 64 - ssid_len;
		// An element needs its two head bytes and its whole body: with 10 bytes left, a body of 8
		// is accepted and one of 9 ends the walk.
		while (ielen >= 2 && ielen - 2 >= ie[1]) {
			const uint8_t *d = ie + 2;
			if (ie[0] == 48) {
				qv_strncat(r.ENCINFO, sizeof(r.ENCINFO), "WPA2 ");
			} else if (ie[0] == 221 && ie[1] >= 4) {
				static const struct { uint8_t oui[3], type; const char *word; } vendors[] = {
					{ { 0x00, 0x50, 0xf2 }, 1, "WPA " }, { { 0x00, 0x0f, 0xac }, 1, "WPA2 " },
					{ { 0x00, 0x50, 0xf2 }, 2, "WME " }, { { 0x00, 0x03, 0x7f }, 1, "ATH " },
					{ { 0x00, 0x0c, 0x42 }, 0, "MTIK " },
				};
				for (const auto &v : vendors)
					if (!memcmp(d, v.oui, 3) && d[3] == v.type)
						qv_strncat(r.ENCINFO, sizeof(r.ENCINFO), v.word);
			}
			ielen -= ie[1] + 2;
			ie += ie[1] + 2;
		}
		// Each word was appended with a blank behind it; the last blank is removed.
		size_t el = strlen(r.ENCINFO);
		if (el && r.ENCINFO[el - 1] == ' ')
			r.ENCINFO[el - 1] = '\0';
		buf += rlen;
		len -= rlen;
	}
	return n;
}

int write_site_survey(const site_survey_record *recs)
{
	unique_file f(fopen(SITE_SURVEY_DB, "w"));
	if (!f) {
		perror(SITE_SURVEY_DB);
		return -1;
	}
	// All 256 records are written, unused ones included, because read_site_survey accepts nothing
	// shorter.
	if (fwrite(recs, sizeof(*recs), SITE_SURVEY_NUM, f.get()) != SITE_SURVEY_NUM) {
		perror(SITE_SURVEY_DB);
		return -1;
	}
	return 0;
}

int read_site_survey(site_survey_record *recs)
{
	unique_file f(fopen(SITE_SURVEY_DB, "r"));
	if (!f || fread(recs, sizeof(*recs), SITE_SURVEY_NUM, f.get()) != SITE_SURVEY_NUM) {
		perror(SITE_SURVEY_DB);
		return -1;
	}
	return 0;
}

void print_site_survey(const site_survey_record *recs, bool legacy)
{
	for (int i = 0; i < SITE_SURVEY_NUM && recs[i].frequency; i++) {
		const site_survey_record &r = recs[i];
		if (legacy && !r.channel)
			break;
		const char *ssid = r.SSID[0] ? r.SSID : "hidden";
		// The share of time the channel was free: 250 busy out of 1000 active gives 75. The test
		// for zero also prevents a division by zero.
		unsigned long long quality = r.active ? 100 - r.busy * 100 / r.active : 100;
		if (legacy)
			fprintf(stderr,
				"[%2d] SSID[%20s] BSSID[%s] channel[%2d] frequency[%4d] rssi[%d] noise[%d] active[%llu] "
				"busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
				i, ssid, r.BSSID, r.channel, r.frequency, r.signal, r.noise, (unsigned long long)r.active,
				(unsigned long long)r.busy, quality, r.beacon_period, r.capability, r.dtim_period,
				(int)r.rate_count, r.ENCINFO);
		else
			fprintf(stderr,
				"[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] noise[%d] "
				"active[%llu] busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
				i, ssid, r.BSSID, r.channel & 0xff, r.channel, r.frequency, r.numsta, r.signal, r.noise,
				(unsigned long long)r.active, (unsigned long long)r.busy, quality, r.beacon_period,
				r.capability, r.dtim_period, (int)r.rate_count, r.ENCINFO);
	}
}

namespace {

// Writes the records, reads them back and prints what the file holds.
int store_and_print(std::vector<site_survey_record> &recs, bool legacy)
{
	if (write_site_survey(recs.data()) < 0 || read_site_survey(recs.data()) < 0)
		return -1;
	print_site_survey(recs.data(), legacy);
	return 0;
}

int dump(unl &u, int cmd, unsigned ifindex, genl_cb cb, void *arg)
{
	genl_request msg = unl_genl_msg(&u, cmd, true);
	msg.put_u32(NL80211_ATTR_IFINDEX, ifindex);
	return unl_request(&u, msg, cb, arg);
}

int survey_mac80211(const std::string &ifname)
{
	// The tables take about 140 kB, so they live on the heap; make_unique also clears them.
	auto tables = std::make_unique<survey_tables>();
	std::vector<site_survey_record> recs(SITE_SURVEY_NUM);
	// The scan's output is discarded, as its results are fetched from the kernel by the dump
	// below.
	sysprintf("iw dev %s scan>/dev/null 2>&1", shell_quote(ifname).c_str());
	unl u;
	if (unl_genl_init(&u, "nl80211") < 0)
		return -1;
	unsigned ifindex = if_nametoindex(ifname.c_str());
	survey_scan scan { tables.get(), recs.data(), 0 };
	// The survey has to be dumped first, since scan_dump_cb copies noise and times out of the
	// tables.
	dump(u, NL80211_CMD_GET_SURVEY, ifindex, survey_dump_cb, tables.get());
	dump(u, NL80211_CMD_GET_SCAN, ifindex, scan_dump_cb, &scan);
	return store_and_print(recs, false);
}

int survey_legacy(const std::string &ifname)
{
	std::vector<uint8_t> buf(LEGACY_SCAN_BUF);
	std::vector<site_survey_record> recs(SITE_SURVEY_NUM);
	sysprintf("iwlist %s scan>/dev/null 2>&1", shell_quote(ifname).c_str());
	int len = do80211priv(ifname.c_str(), IEEE80211_IOCTL_SCAN_RESULTS, buf.data(), buf.size());
	if (len < 0) {
		fprintf(stderr, "unable to get scan results\n");
		return -1;
	}
	parse_legacy_scan(recs.data(), buf.data(), (size_t)len);
	return store_and_print(recs, true) < 0 ? -1 : 0;
}

}

int site_survey_main(int argc, char **argv)
{
	// The old file goes first, so a scan that fails does not leave earlier results behind.
	unlink(SITE_SURVEY_DB);
	std::string display = nvram_safe_get("wifi_display");
	// A command-line interface replaces the configured one only on the mac80211 path.
	if (is_mac80211(display.c_str()))
		return survey_mac80211(argc > 1 && argv[1] ? argv[1] : display) < 0 ? -1 : 0;
	return survey_legacy(display);
}
