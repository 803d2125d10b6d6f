// The information-element decoder against malformed elements, and a fuzz
// run over random and mutated element buffers.  The buffers are allocated
// at their exact size so that the address sanitizer sees any read past them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "wireless/survey.h"

namespace {

using bytes = std::string;

// The record starts zeroed, so a field that no element fills compares as "" or 0; the empty
// expectations in the tests below rely on that.
site_survey_record parse(const bytes &b)
{
	std::vector<uint8_t> buf(b.begin(), b.end());
	site_survey_record r {};
	parse_ies(r, buf.data(), buf.size());
	return r;
}

// Puts a type byte and a length byte before the data: ie(0, "ok") gives 00 02 6f 6b. The length is
// cast to one byte, so data may be at most 255 bytes long; 256 would be announced as 0.
bytes ie(uint8_t type, const bytes &data) { return bytes(1, (char)type) + bytes(1, (char)data.size()) + data; }

// Bounded by the field size, where strlen would run on past a field without its terminator.
bool terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// A failed ASSERT returns from this function only, so the calling test goes on. The macro also
// needs the void return type.
void check_fields(const site_survey_record &r)
{
	ASSERT_TRUE(terminated(r.SSID, sizeof(r.SSID)));
	ASSERT_TRUE(terminated(r.ENCINFO, sizeof(r.ENCINFO)));
	ASSERT_TRUE(terminated(r.radioname, sizeof(r.radioname)));
}

struct malformed_case {
	const char *name;
	bytes ies;
	const char *ssid, *enc;
	uint16_t channel;
};

// Literals with zero bytes are given an explicit length, since the constructor would otherwise
// stop at the first zero. Where text follows an escape the literal is split, or "\x20abc" would be
// read as one long escape. In the first row the header announces 0x20 = 32 bytes and only 3
// follow. In the second the broken element announces 20 bytes with 2 left, and the SSID before it
// must still be kept.
const malformed_case malformed[] = {
	{ "length past the end", bytes("\x00\x20" "abc", 5), "", "", 0 },
	{ "a good element, then one past the end", ie(0, "ok") + bytes("\x30\x14\x01\x00", 4), "ok", "", 0 },
	{ "zero-length SSID", ie(0, ""), "", "", 0 },
	{ "SSID longer than 32 is not taken", ie(0, bytes(33, 'x')), "", "", 0 },
	{ "zero-length DS and TIM", ie(3, "") + ie(5, ""), "", "", 0 },
	{ "DS of two bytes is ignored", ie(3, "\x06\x07"), "", "", 0 },
	{ "unknown IDs are skipped", ie(2, "zz") + ie(200, "zz") + ie(0, "after"), "after", "", 0 },
	{ "RSN of version only: default cipher", ie(48, bytes("\x01\x00", 2)), "", "CCMP", 0 },
	{ "RSN with its pairwise count past the end", ie(48, bytes("\x01\x00\x00\x0f\xac\x04\x05\x00\x00\x0f\xac\x04", 12)), "", "CCMP", 0 },
	{ "RSN without authentication suites", ie(48, bytes("\x01\x00\x00\x0f\xac\x02\x01\x00\x00\x0f\xac\x04", 12)), "", "TKIP CCMP IEEE 802.1X", 0 },
	{ "RSN with a PMKID count past the end", ie(48, bytes("\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x02\x00\x00\x09\x00", 22)), "", "CCMP PSK2", 0 },
	{ "RSN suites of another organisation", ie(48, bytes("\x01\x00\x00\x11\x22\x04\x01\x00\x00\x11\x22\x04\x01\x00\x00\x11\x22\x02", 18)), "", "", 0 },
	{ "truncated vendor element", ie(221, bytes("\x00\x50", 2)), "", "", 0 },
	{ "vendor WPA of type only", ie(221, bytes("\x00\x50\xf2\x01", 4)), "", "", 0 },
	{ "vendor WPA of version only: default cipher", ie(221, bytes("\x00\x50\xf2\x01\x01\x00", 6)), "", "TKIP", 0 },
	{ "truncated 00:10:18 element", ie(221, bytes("\x00\x10\x18\x02\x05", 5)), "", "", 0 },
	{ "mikrotik name longer than the element", ie(221, bytes("\x00\x0c\x42\x00\x00\x00\x00\x00\x00", 9) + bytes(8, '\0') + "\x0f" "ab"), "", "", 0 },
	{ "extension element without its number", ie(255, ""), "", "", 0 },
	{ "HT capabilities of the wrong size", ie(45, bytes(25, '\xff')), "", "", 0 },
	{ "element 133 too short", ie(133, bytes(27, 'a')), "", "", 0 },
};

TEST(InformationElements, MalformedElements)
{
	for (const malformed_case &c : malformed) {
		site_survey_record r = parse(c.ies);
		EXPECT_STREQ(r.SSID, c.ssid) << c.name;
		EXPECT_STREQ(r.ENCINFO, c.enc) << c.name;
		EXPECT_EQ(r.channel, c.channel) << c.name;
		EXPECT_EQ(r.numsta, 0) << c.name;
		EXPECT_STREQ(r.radioname, "") << c.name;
		check_fields(r);
	}
}

TEST(InformationElements, TwoHundredFiftyFiveElements)
{
	// IDs 0 to 254, each filled with its own ID and i % 40 bytes long, so ID 48 gets 8 bytes and
	// ID 221 gets 21. Many lengths are wrong for their type.
	bytes b;
	for (int i = 0; i < 255; i++)
		b += ie((uint8_t)i, bytes(i % 40, (char)i));
	site_survey_record r = parse(b);
	check_fields(r);
	EXPECT_EQ(r.SSID[0], '\0');	// SSID of zero length, 0 bytes
	// 255 is the largest length an element can announce; the rate count must hold it without
	// wrapping.
	bytes full(255, 'x');
	r = parse(ie(1, full));
	EXPECT_EQ(r.rate_count, 255u);
}

TEST(InformationElements, EncryptionWordsStopAtTheField)
{
	// WORD0 to WORD39 with their spaces come to 269 characters, far more than the 127 the field
	// may hold.
	site_survey_record r {};
	for (int i = 0; i < 40; i++)
		add_enc_word(r, ("WORD" + std::to_string(i)).c_str());
	check_fields(r);
	EXPECT_LE(strlen(r.ENCINFO), 127u);
	EXPECT_EQ(std::string(r.ENCINFO).substr(0, 17), "WORD0 WORD1 WORD2");
	add_enc_word(r, "WORD1");
	std::string before = r.ENCINFO;
	add_enc_word(r, "WORD3");
	EXPECT_EQ(before, r.ENCINFO);
	// A fresh record, because r is already full and would take no further word.
	site_survey_record s {};
	add_enc_word(s, "PSK2");
	add_enc_word(s, "PSK");	// a word that is part of another is still added
	EXPECT_STREQ(s.ENCINFO, "PSK2 PSK");
}

// xorshift: the same sequence on every run.
struct rng {
	// The state must not be zero: shifts and XORs of zero give zero for ever.
	uint64_t s = 0x9e3779b97f4a7c15ull;
	uint32_t next()
	{
		s ^= s << 13;
		s ^= s >> 7;
		s ^= s << 17;
		return (uint32_t)s;
	}
};

// One buffer of well-formed elements, so that a few changed bytes still leave most of the framing
// intact and reach the code behind the length checks. A newly handled type belongs here and in the
// types list of the fuzz test.
bytes seed_elements()
{
	return ie(0, "seed") + ie(1, "\x82\x84") + ie(3, "\x06") + ie(5, bytes(4, '\x01'))
	       + ie(48, bytes("\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x02\x00\x00", 20))
	       + ie(45, bytes(26, '\xff')) + ie(61, bytes(22, '\x03')) + ie(191, bytes(12, '\x5c')) + ie(192, bytes(5, '\x02'))
	       + ie(221, bytes("\x00\x50\xf2\x01\x01\x00\x00\x50\xf2\x02\x01\x00\x00\x50\xf2\x02\x01\x00\x00\x50\xf2\x02", 22))
	       + ie(221, bytes("\x00\x0c\x42\x00\x00\x00\x00\x00\x04", 9) + bytes(8, '\0') + "\x04" "mtik")
	       + ie(221, bytes("\x00\x10\x18\x02\x05\x00\x80", 7)) + ie(221, bytes("\x50\x6f\x9a\x1c\x00", 5))
	       + ie(133, bytes(30, 'n')) + ie(114, "mesh") + ie(255, bytes(1, '\x23') + bytes(30, '\0'));
}

TEST(InformationElements, FuzzedBuffersStayInBounds)
{
	rng g;
	const bytes seed = seed_elements();
	// The run is limited by time, with the clock read once per 200 buffers. The number of buffers
	// varies with the machine, but their sequence does not.
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	long runs = 0;
	while (std::chrono::steady_clock::now() < until) {
		for (int k = 0; k < 200; k++, runs++) {
			bytes b;
			switch (g.next() % 3) {
			case 0: {	// random bytes
				b.resize(g.next() % 600);
				for (char &c : b)
					c = (char)g.next();
				break;
			}
			case 1: {	// the seed, mutated and cut
				// Overwrites 1 to 8 bytes, then cuts to any length from 0 to the full seed. The
				// cut comes last because the modulo in the loop needs a buffer that is not empty.
				b = seed;
				for (int m = g.next() % 8; m >= 0; m--)
					b[g.next() % b.size()] = (char)g.next();
				b.resize(g.next() % (b.size() + 1));
				break;
			}
			default: {	// well-framed elements of the handled types with random contents
				static const uint8_t types[] = { 0, 1, 3, 5, 45, 48, 50, 61, 114, 133, 191, 192, 221, 255 };
				// Adds 1 to 12 elements of at most 63 bytes, so each length byte is true and the
				// decoder gets past the framing.
				for (int n = g.next() % 12; n >= 0; n--) {
					uint8_t t = types[g.next() % sizeof(types)];
					bytes d(g.next() % 64, '\0');
					for (char &c : d)
						c = (char)g.next();
					// Three random bytes would hardly ever hit one of these four prefixes, and the
					// vendor branches would go untested. The copy needs at least 3 bytes of data.
					if (t == 221 && d.size() >= 3) {
						static const char ouis[][3] = { { 0, 0x50, (char)0xf2 }, { 0x50, 0x6f, (char)0x9a },
										 { 0, 0x10, 0x18 }, { 0, 0x0c, 0x42 } };
						memcpy(&d[0], ouis[g.next() % 4], 3);
					}
					b += ie(t, d);
				}
				break;
			}
			}
			site_survey_record r = parse(b);
			check_fields(r);
			std::vector<uint8_t> buf(b.begin(), b.end());
			// The call passes no record count, so the array has the full SITE_SURVEY_NUM entries.
			// It gets the same bytes as parse() did.
			std::vector<site_survey_record> recs(SITE_SURVEY_NUM);
			parse_legacy_scan(recs.data(), buf.data(), buf.size());
			check_fields(recs[0]);
		}
	}
	// Buffers come in batches of 200, so this asks for at least six batches.
	EXPECT_GT(runs, 1000);	// the run really went through buffers
}

}
