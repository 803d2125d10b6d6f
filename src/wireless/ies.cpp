// Information elements of beacons and probe responses, decoded into a
// survey record.  Every handler gets the element's data and its length,
// already checked against the handler's bounds; nothing here reads past it.
#include "wireless/survey.h"

#include <cstring>

namespace {

using ie_fn = void (*)(site_survey_record &r, uint8_t type, uint8_t len, const uint8_t *data);

// Both bounds are inclusive and are checked in call() before fn runs. They are the handlers' only
// guard, so a handler that starts reading further into data needs its minlen raised with it.
struct ie_handler {
	const char *name;
	ie_fn fn;		// null: recognised, nothing to record
	uint8_t minlen, maxlen;
};

const uint8_t ms_oui[3] = { 0x00, 0x50, 0xf2 };
const uint8_t ieee80211_oui[3] = { 0x00, 0x0f, 0xac };
const uint8_t wfa_oui[3] = { 0x50, 0x6f, 0x9a };
const uint8_t wfa_legacy_oui[3] = { 0x00, 0x10, 0x18 };
const uint8_t mikrotik_oui[3] = { 0x00, 0x0c, 0x42 };

uint16_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would not fit in an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void copy_ssid(site_survey_record &r, uint8_t len, const uint8_t *data)
{
	// Clearing the field first keeps the tail of a longer, earlier name from showing behind a
	// shorter one.
	memset(r.SSID, 0, sizeof(r.SSID));
	memcpy(r.SSID, data, len);	// len <= 32 by the table
}

// An SSID element does not replace a mesh ID while the mesh flag is set. In the other order
// ie_meshid simply overwrites the SSID.
void ie_ssid(site_survey_record &r, uint8_t, uint8_t len, const uint8_t *data)
{
	if (!(r.extcap & SURVEY_MESH))
		copy_ssid(r, len, data);
}

void ie_meshid(site_survey_record &r, uint8_t, uint8_t len, const uint8_t *data)
{
	r.extcap |= SURVEY_MESH;
	copy_ssid(r, len, data);
}

// Each rate takes one byte, so the length is the number of rates. Elements 1 and 50 both come here
// and add up: 8 basic and 4 extended rates give 12.
void ie_rates(site_survey_record &r, uint8_t, uint8_t len, const uint8_t *)
{
	r.rate_count += len;
}

void ie_ds(site_survey_record &r, uint8_t, uint8_t, const uint8_t *data)
{
	// This assigns the whole field, so the width flags that the HT and VHT handlers OR into it
	// last only if their elements follow this one, as they do in ascending id order.
	r.channel = data[0];
}

void ie_tim(site_survey_record &r, uint8_t, uint8_t, const uint8_t *data)
{
	// Byte 0 is the DTIM count, which changes from beacon to beacon; the period is the byte after
	// it.
	r.dtim_period = data[1];
}

// The highest MCS index of the 77-bit bitmap, MCS 32 aside; -1 when none.
int highest_mcs(const uint8_t *mcs)
{
	// Bit i % 8 of byte i / 8 stands for MCS i, so MCS 15 is bit 7 of byte 1. MCS 32 is stepped
	// over because it lies above 31 and would hide the highest index of a four-stream radio.
	for (int i = 76; i >= 0; i--)
		if (i != 32 && (mcs[i / 8] & (1 << (i % 8))))
			return i;
	return -1;
}

void ie_htcap(site_survey_record &r, uint8_t, uint8_t, const uint8_t *data)
{
	uint16_t cap = le16(data);
	r.extcap |= SURVEY_HT;
	// Bit 1 announces 40 MHz support, bits 5 and 6 the short guard interval at 20 and at 40 MHz.
	// Only the flag of the wider width supported is turned into a word.
	if (cap & 0x0002) {
		r.channel |= SURVEY_CH_HT40;
		add_enc_word(r, cap & 0x0040 ? "HT40SGI" : "HT40");
	} else {
		add_enc_word(r, cap & 0x0020 ? "HT20SGI" : "HT20");
	}
	// The MCS set starts after two capability bytes and one A-MPDU byte. Index 7 means one spatial
	// stream, 15 two, 23 three and 31 four, and each is worth 150 Mbit/s at 40 MHz with the short
	// guard interval. With another highest index the count from the rate elements stays.
	switch (highest_mcs(data + 3)) {
	case 7: r.rate_count = 150; break;
	case 15: r.rate_count = 300; break;
	case 23: r.rate_count = 450; break;
	case 31: r.rate_count = 600; break;
	}
}

void ie_htop(site_survey_record &r, uint8_t, uint8_t, const uint8_t *data)
{
	r.channel |= SURVEY_CH_HTOP;
	r.extcap |= SURVEY_HT;
	// Byte 0 is the primary channel. The low two bits of byte 1 give the secondary channel's
	// place, 1 above and 3 below, and 0 means there is none and the network runs at 20 MHz.
	if (data[1] & 3)
		r.extcap |= SURVEY_HT40;
}

void ie_vhtcap(site_survey_record &r, uint8_t, uint8_t, const uint8_t *data)
{
	uint32_t cap = le32(data);
	r.extcap |= SURVEY_VHT;
	// Bits 2 and 3 hold the supported width set: 0 is up to 80 MHz, 1 adds 160, 2 adds 80+80 as
	// well. The reserved value 3 adds no word, though the VHT flag is already set by then.
	switch ((cap >> 2) & 3) {
	case 0:
		add_enc_word(r, cap & 0x20 ? "VHT80SGI" : "VHT80");
		break;
	case 1:
		add_enc_word(r, cap & 0x40 ? "VHT160SGI" : "VHT160");
		r.channel |= SURVEY_CH_HTOP | SURVEY_CH_80;
		break;
	case 2:
		add_enc_word(r, "VHT160");
		add_enc_word(r, "VHT80+80");
		r.channel |= SURVEY_CH_HTOP | SURVEY_CH_160;
		break;
	}
}

void ie_vhtop(site_survey_record &r, uint8_t, uint8_t, const uint8_t *data)
{
	r.channel |= SURVEY_CH_HTOP;
	// The first byte is the operating width: 0 stands for 20 or 40 MHz and adds no width flag, 1
	// is 80 MHz, 2 is 160 and 3 is 80+80.
	if (data[0] == 1)
		r.channel |= SURVEY_CH_80;
	else if (data[0] == 2 || data[0] == 3)
		r.channel |= SURVEY_CH_160;
	r.extcap |= SURVEY_VHT;
}

// The fourth suite byte is the index into the words, so 00:0f:ac:04 gives "CCMP". The limits of 13
// and 5 keep it inside the 14 entries; a new word at the end needs the first limit raised too.
const char *cipher_word(const uint8_t *suite)
{
	static const char *const words[] = {
		"Use group cipher suite", "WEP-40", "TKIP", "", "CCMP", "WEP-104", "AES-128-CMAC",
		"NO-GROUP", "GCMP-128", "GCMP-256", "CCMP-256", "AES-128-GMAC", "AES-256-GMAC", "AES-256-CMAC",
	};
	if (!memcmp(suite, ieee80211_oui, 3) && suite[3] <= 13)
		return words[suite[3]];
	if (!memcmp(suite, ms_oui, 3) && suite[3] <= 5)
		return words[suite[3]];
	return "";
}

const char *auth_word(const uint8_t *suite, bool rsn)
{
	// Each memcmp is nonzero on a mismatch, so this rejects a suite that has neither of the two
	// OUIs. Past it the numbers mean the same for both, and rsn changes only the words for 1 and
	// 2.
	if (memcmp(suite, ieee80211_oui, 3) && memcmp(suite, ms_oui, 3))
		return "";
	switch (suite[3]) {
	case 1: return rsn ? "EAP/WPA2" : "EAP/WPA";
	case 2: return rsn ? "PSK2" : "PSK";
	case 3: return "FT/EAP";
	case 4: return "FT/PSK";
	case 5: return "EAP/SHA-256";
	case 6: return "PSK/SHA-256";
	case 7: return "TDLS/TPK";
	case 8: return "SAE/PSK3";
	case 9: return "FT/SAE";
	case 11: return "EAP/SUITE-B";
	case 12: return "EAP/SUITE-B-192";
	case 14: return "FILS/SHA256";
	case 15: return "FILS/SHA384";
	case 16: return "FT-FILS/SHA256";
	case 17: return "FT-FILS/SHA384";
	case 18: return "OWE";
	}
	return "";
}

// An RSN or WPA element: version, group cipher, pairwise and
// authentication suite lists, capabilities, PMKIDs, group management cipher.
void decode_security(site_survey_record &r, const char *defcipher, bool rsn, uint8_t len, const uint8_t *data)
{
	// Version and group cipher take 2 + 4 bytes. An element too short for both counts as naming
	// the default cipher of its kind. From here on data and len move together, so len is what
	// remains to be read.
	if (len < 6) {
		add_enc_word(r, defcipher);
		return;
	}
	add_enc_word(r, cipher_word(data + 2));
	data += 6;
	len -= 6;
	if (len < 2)
		return;
	unsigned count = le16(data);
	data += 2;
	len -= 2;
	// The count comes from the air and is checked against the remaining bytes before the loop uses
	// it. A common RSN element of 20 bytes adds up as 2 + 4, 2 + 4 for one pairwise suite, 2 + 4
	// for one authentication suite, and 2 of capabilities.
	if (count * 4 > len)
		return;
	for (unsigned i = 0; i < count; i++)
		add_enc_word(r, cipher_word(data + i * 4));
	data += count * 4;
	len -= count * 4;
	// An element that ends after its pairwise list leaves the authentication method at the
	// standard's default, 802.1X.
	if (len < 2) {
		add_enc_word(r, "IEEE 802.1X");
		return;
	}
	count = le16(data);
	data += 2;
	len -= 2;
	if (count * 4 > len)
		return;
	for (unsigned i = 0; i < count; i++)
		add_enc_word(r, auth_word(data + i * 4, rsn));
	data += count * 4;
	len -= count * 4;
	if (len < 2)
		return;
	data += 2;	// capabilities
	len -= 2;
	// The 16-byte PMKIDs are of no interest, but they must be stepped over to reach the group
	// management cipher.
	if (len >= 2) {
		count = le16(data);
		data += 2;
		len -= 2;
		if (count * 16 > len)
			return;
		data += count * 16;
		len -= count * 16;
	}
	if (len >= 4)
		add_enc_word(r, cipher_word(data));
}

void ie_rsn(site_survey_record &r, uint8_t, uint8_t len, const uint8_t *data)
{
	decode_security(r, "CCMP", true, len, data);
}

void ie_wpa(site_survey_record &r, uint8_t, uint8_t len, const uint8_t *data)
{
	decode_security(r, "TKIP", false, len, data);
}

void ie_owe(site_survey_record &r, uint8_t, uint8_t, const uint8_t *)
{
	add_enc_word(r, "OWE");
}

void ie_hecap(site_survey_record &r, uint8_t, uint8_t, const uint8_t *)
{
	r.extcap |= SURVEY_HE;
}

struct ie_entry {
	uint8_t id;
	ie_handler h;
};

const ie_entry ieprinters[] = {
	{ 0, { "SSID", ie_ssid, 0, 32 } },
	{ 1, { "Supported rates", ie_rates, 0, 255 } },
	{ 3, { "DS Parameter set", ie_ds, 1, 1 } },
	{ 5, { "TIM", ie_tim, 4, 255 } },
	{ 7, { "Country", nullptr, 0, 255 } },
	{ 32, { "Power constraint", nullptr, 0, 255 } },
	{ 42, { "ERP", nullptr, 0, 255 } },
	{ 45, { "HT capabilities", ie_htcap, 26, 26 } },
	{ 48, { "RSN", ie_rsn, 2, 255 } },
	{ 50, { "Extended supported rates", ie_rates, 0, 255 } },
	{ 61, { "HT operation", ie_htop, 22, 22 } },
	{ 114, { "MESH ID", ie_meshid, 0, 32 } },
	{ 127, { "Extended capabilities", nullptr, 0, 255 } },
	{ 191, { "VHT capabilities", ie_vhtcap, 12, 255 } },
	{ 192, { "VHT operation", ie_vhtop, 5, 255 } },
};

// Vendor 00:50:F2, by type 0..4.
const ie_entry wifiprinters[] = {
	{ 1, { "WPA", ie_wpa, 2, 255 } },
	{ 2, { "WMM", nullptr, 0, 255 } },
	{ 4, { "WPS", nullptr, 0, 255 } },
};

// Wi-Fi Alliance 50:6F:9A, by type 0..28.
const ie_entry wfa_printers[] = {
	{ 28, { "OWE", ie_owe, 1, 255 } },
};

// Extension elements, by extension number 0..35.
const ie_entry ext_printers[] = {
	{ 35, { "HE capabilities", ie_hecap, 21, 54 } },
};

// Scans the whole table. An element with an unknown number, no handler or a length out of bounds
// is passed over silently. The cast loses nothing, since the lengths derive from a one-byte field.
template <size_t N>
void call(const ie_entry (&table)[N], site_survey_record &r, uint8_t type, size_t len, const uint8_t *data)
{
	for (const ie_entry &e : table)
		if (e.id == type && e.h.fn && len >= e.h.minlen && len <= e.h.maxlen)
			e.h.fn(r, type, (uint8_t)len, data);
}

void vendor(site_survey_record &r, uint8_t len, const uint8_t *data)
{
	// Three bytes of OUI and one of vendor type must be present. This also keeps the len - 4 below
	// from going negative.
	if (len < 4)
		return;
	if (!memcmp(data, wfa_legacy_oui, 3)) {
		if (data[3] == 2 && len >= 7) {
			r.numsta = data[4];
			if (data[6] & 0x80)
				r.extcap = SURVEY_VENDOR_A;
		}
	} else if (!memcmp(data, mikrotik_oui, 3)) {
		if (len >= 18) {
			uint8_t n = data[17];
			// The name's own length byte must fit both the 15-byte limit and the element: 15
			// characters need an element of at least 33 bytes. Otherwise the record keeps the name
			// it had.
			if (n <= 15 && 18 + n <= len) {
				memset(r.radioname, 0, sizeof(r.radioname));
				memcpy(r.radioname, data + 18, n);
			}
			if (data[8] & 0x04)
				r.extcap = SURVEY_VENDOR_B;
		}
	} else if (!memcmp(data, ms_oui, 3)) {
		if (data[3] < 5)
			call(wifiprinters, r, data[3], len - 4, data + 4);
	} else if (!memcmp(data, wfa_oui, 3)) {
		if (data[3] < 29)
			call(wfa_printers, r, data[3], len - 4, data + 4);
	}
}

}

// Keeps ENCINFO as a space-separated set in order of first appearance.
void add_enc_word(site_survey_record &r, const char *word)
{
	size_t wl = strlen(word);
	if (!wl)
		return;
	// Only a match bounded by spaces or the ends of the text counts as a duplicate. Looking for
	// "PSK" in "PSK2 CCMP" finds it at the start, but the next character is '2', so "PSK" is still
	// added.
	for (const char *p = r.ENCINFO; (p = strstr(p, word)); p += wl)
		if ((p == r.ENCINFO || p[-1] == ' ') && (p[wl] == ' ' || p[wl] == '\0'))
			return;
	size_t cur = strlen(r.ENCINFO);
	size_t need = cur + (cur ? 1 : 0) + wl;
	// A word that does not fit with its separator and the terminator is dropped whole, never cut.
	if (need > sizeof(r.ENCINFO) - 1)
		return;
	if (cur)
		r.ENCINFO[cur++] = ' ';
	memcpy(r.ENCINFO + cur, word, wl + 1);
}

// Adds to what the record holds and clears nothing at the start, so a record used for a second
// frame keeps the words and rate count of the first.
void parse_ies(site_survey_record &r, const uint8_t *ie, size_t len)
{
	// An element is taken only if its two header bytes and all its data are there; the first
	// truncated one ends the walk. With 5 bytes left and a stated length of 4, 3 >= 4 fails and
	// the loop stops.
	while (len >= 2 && len - 2 >= ie[1]) {
		uint8_t type = ie[0], elen = ie[1];
		const uint8_t *data = ie + 2;
		if (type <= 192)
			call(ieprinters, r, type, elen, data);
		// The station count is big-endian here, unlike the little-endian fields elsewhere. Its
		// last byte, at offset 27, sets the minimum length of 28, which also covers the name at
		// offsets 10 to 24.
		if (type == 133 && elen >= 28) {
			r.numsta = data[26] << 8 | data[27];
			memset(r.radioname, 0, sizeof(r.radioname));
			memcpy(r.radioname, data + 10, 15);
		} else if (type == 221) {
			vendor(r, elen, data);
		} else if (type == 255 && elen >= 1 && data[0] < 36) {
			// The extension number is the first data byte, so the handler gets the data after it
			// and a length one less.
			call(ext_printers, r, data[0], elen - 1, data + 1);
		}
		len -= elen + 2;
		ie += elen + 2;
	}
}
