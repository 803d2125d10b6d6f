// Site survey: the scan results the web interface reads from
// "/tmp/site_survey", and the information-element decoder behind them.
#pragma once
#include <cstddef>
#include <cstdint>

// One record of the survey file.  The layout is the file format: numbers in
// the host's byte order, every padding byte zero.
struct site_survey_record {
	char SSID[33];		// NUL-terminated; the mesh ID of a mesh BSS
	char BSSID[18];		// "%02x:%02x:%02x:%02x:%02x:%02x"
	uint8_t pad0;
	uint16_t channel;	// low byte the channel number, high byte SURVEY_CH_* flags
	uint16_t frequency;	// MHz; 0 ends the list
	int16_t signal;		// dBm
	int16_t noise;		// dBm
	uint16_t beacon_period;
	uint16_t capability;
	uint16_t extcap;	// SURVEY_* feature flags
	char ENCINFO[128];	// blank-separated words
	uint8_t pad1[2];
	uint32_t rate_count;
	uint8_t dtim_period;
	uint8_t pad2[7];
	uint64_t active;
	uint64_t busy;
	int16_t numsta;		// -1: unknown
	char radioname[16];
	uint8_t pad3[6];
};
static_assert(sizeof(site_survey_record) == 248);
static_assert(offsetof(site_survey_record, channel) == 52);
static_assert(offsetof(site_survey_record, extcap) == 64);
static_assert(offsetof(site_survey_record, ENCINFO) == 66);
static_assert(offsetof(site_survey_record, rate_count) == 196);
static_assert(offsetof(site_survey_record, dtim_period) == 200);
static_assert(offsetof(site_survey_record, active) == 208);
static_assert(offsetof(site_survey_record, busy) == 216);
static_assert(offsetof(site_survey_record, numsta) == 224);
static_assert(offsetof(site_survey_record, radioname) == 226);

constexpr int SITE_SURVEY_NUM = 256;
constexpr const char *SITE_SURVEY_DB = "/tmp/site_survey";

enum {
	SURVEY_MESH = 0x01, SURVEY_HT = 0x02, SURVEY_VHT = 0x04, SURVEY_HT40 = 0x08,
	SURVEY_VENDOR_A = 0x10, SURVEY_VENDOR_B = 0x20, SURVEY_HE = 0x40,
};
enum {
	SURVEY_CH_HTOP = 0x1000, SURVEY_CH_HT40 = 0x2000,
	SURVEY_CH_80 = 0x0100, SURVEY_CH_160 = 0x0200,
};

// Decodes a BSS's information elements into its record; never reads past
// ie + len.
void parse_ies(site_survey_record &r, const uint8_t *ie, size_t len);
// Adds a word to the record's encryption field unless it holds it already
// or it no longer fits.
void add_enc_word(site_survey_record &r, const char *word);

// Scan results of the legacy driver's private request, into records (at
// most SITE_SURVEY_NUM); the number of records filled.
int parse_legacy_scan(site_survey_record *recs, const uint8_t *buf, size_t len);

// The survey's netlink replies, decoded into the tables and records (the
// unit tests feed them messages they build).
struct genl_msg;
constexpr int SURVEY_FREQS = 7000;	// the tables hold 0..6999 MHz
struct survey_tables {
	int noise[SURVEY_FREQS];
	uint64_t active[SURVEY_FREQS];
	uint64_t busy[SURVEY_FREQS];
};
struct survey_scan {
	survey_tables *tables;
	site_survey_record *recs;
	int count;		// records filled
};
void survey_dump_cb(const genl_msg &msg, void *arg);	// NL80211_CMD_GET_SURVEY replies; arg a survey_tables
void scan_dump_cb(const genl_msg &msg, void *arg);	// NL80211_CMD_GET_SCAN replies; arg a survey_scan
// The survey file: written whole, read back, printed on standard error.
int write_site_survey(const site_survey_record *recs);
int read_site_survey(site_survey_record *recs);
void print_site_survey(const site_survey_record *recs, bool legacy);
