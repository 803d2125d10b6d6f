/*
 * Checks the MD5 code against known digests and the md5sum tool. One helper runs begin, hash for
 * each piece and end, in that order, and returns the digest as hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/md5.h"
#include "support/util.h"

namespace {

std::string md5_hex(const std::string &data, size_t chunk)
{
	qv_md5_ctx ctx;
	qv_md5_begin(ctx);
	// A chunk of 0 would never end the loop. Empty data makes no hash call, so begin and end alone
	// must give the digest.
	for (size_t i = 0; i < data.size(); i += chunk)
		qv_md5_hash(ctx, std::string_view(data).substr(i, chunk));
	unsigned char d[16];
	qv_md5_end(ctx, d);
	std::string hex;
	for (unsigned char b : d) {
		char two[3];
		snprintf(two, sizeof two, "%02x", b);
		hex += two;
	}
	return hex;
}

// The test suite of RFC 1321, whole and in pieces.
TEST(md5, rfc1321_suite)
{
	struct {
		std::string in, digest;
	} cases[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e" },
		{ "a", "0cc175b9c0f1b6a831c399e269772661" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
		{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
		{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
		{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		  "57edf4a22be3c955ac49da2e2107b67a" },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(md5_hex(c.in, 64), c.digest) << '"' << c.in << '"';
		// Pieces of 7 do not divide the 64-byte block, so input must be carried over between
		// calls.
		EXPECT_EQ(md5_hex(c.in, 7), c.digest) << '"' << c.in << '"';
	}
}

// Lengths around the block and padding edges, against md5sum.
TEST(md5, lengths_around_the_block_edges)
{
	// Padding takes at least 9 bytes: 55 still fits one block, 56 needs a second. 119 and 120
	// repeat this one block later.
	for (size_t n : { 55, 56, 57, 63, 64, 65, 119, 120, 1000 }) {
		std::string data;
		for (size_t i = 0; i < n; i++)
			data += char('a' + i % 26);
		EXPECT_EQ(md5_hex(data, 64), sh_line("printf %s '" + data + "' | md5sum | cut -c1-32")) << n;
	}
}

} // namespace
