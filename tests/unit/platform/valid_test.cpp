/*
 * Checks the gate between stored settings and the code that uses them: which spellings each kind
 * of value accepts, which numbers lie within bounds, and what the nvram readers do with a value
 * that fails. The readers hand back the stored text when it passes and an empty string when it
 * does not, with a log line naming the caller, the key and the value. The last test covers how raw
 * bytes and long values are made fit for such a line.
 */
#include <gtest/gtest.h>

#include "platform/nvram.h"
#include "platform/valid.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

using k = value_kind;

TEST(valid_value, accepts_one_spelling_per_kind)
{
	struct {
		k kind;
		std::vector<std::string> good, bad;
	} cases[] = {
		{ k::ipv4, { "192.168.1.1", "0.0.0.0", "255.255.255.255" },
		  { "", "192.168.1", "192.168.01.1", "192.168.1.1 ", " 192.168.1.1", "192.168.1.256", "1.2.3.4/24",
		    "192.168.1.1 -m comment --comment X", "-1.2.3.4", "0x7f.0.0.1" } },
		{ k::netmask, { "255.255.255.0", "255.255.255.255", "0.0.0.0", "255.128.0.0" },
		  { "255.0.255.0", "255.255.255.1", "24", "255.255.255.0x" } },
		{ k::ipv4_net, { "10.0.0.1", "10.0.0.0/8", "10.0.0.0/0", "10.0.0.0/32", "10.0.0.0/255.0.0.0" },
		  { "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "10.0.0.0/255.0.255.0", "10.0.0.0/8/8", "/8" } },
		{ k::ipv6, { "::1", "2001:db8::1", "fe80::1", "::ffff:1.2.3.4" },
		  { "", "2001:db8::1/64", "fe80::1%eth0", "2001:db8:::1", "1.2.3.4", "2001:db8::1 x" } },
		{ k::ipv6_prefix, { "2001:db8::/64", "::/0", "2001:db8::/128" },
		  { "2001:db8::", "2001:db8::/129", "2001:db8::/-1", "2001:db8::/064", "2001:db8::/64x" } },
		{ k::mac, { "00:11:22:aa:BB:cc" }, { "00:11:22:aa:bb", "00:11:22:aa:bb:cc:dd", "00-11-22-aa-bb-cc", "00:11:22:aa:bb:cg" } },
		{ k::port, { "1", "80", "65535" }, { "0", "65536", "", "8o", "+80", "-1", "080000" } },
		{ k::ifname, { "eth0", "br0", "wlan0.1", "a-b_c", "ppp0", "fifteen-chars-x" },
		  { "", ".", "..", "a/b", "eth0:0", "a b", "a\tb", "sixteen-chars-xx", "-x", "+", "eth+", "eth*", "!eth0",
		    "eth0\n", "eth0\"" } },
		{ k::hostname, { "router", "DD-WRT", "a", "r2d2", std::string(63, 'a') },
		  { "", "-a", "a-", "a.b", "a_b", "a b", std::string(64, 'a') } },
		{ k::domain, { "lab.test", "www.lab.test", "a", "1.example" },
		  { "", ".lab.test", "lab.test.", "lab..test", "lab.-test", "la\"b", "lab.test\naddress=/x/6.6.6.6",
		    "lab.test #", (std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(63, 'a') + "." +
				   std::string(62, 'a')) } },
		{ k::url, { "http://portal.example/", "https://10.0.0.1:8443/login.php?a=1&b=%2F#top", "https://lab.test" },
		  { "", "ftp://portal.example/", "HTTP://portal.example/", "javascript:alert(1)", "https://", "https://a b/",
		    "https://portal.example/a b", "https://portal.example/'x", "https://portal.example/\"x",
		    "https://portal.example/\nuamserver x", "https://portal.example:0/", "https://user@portal.example/",
		    "https://portal.example/%zz", "https://portal.example/%2" } },
		{ k::word, { "s3cret!", "uam#secret", "a=b:c", std::string(255, 'x') },
		  { "", "two words", "tab\tx", "quo\"te", "it's", "back\\slash", "line\nbreak", "\x7f", "caf\xc3\xa9",
		    std::string(256, 'x') } },
		{ k::token, { "op1", "cafe.1_a-b", "7" }, { "", "-x", ".x", "..", "a b", "a&b=c", "a/b", "a:b" } },
		{ k::path, { "/", "/wifidog/", "/jffs/www", "/etc/msg.html" },
		  { "", "msg.html", "/a/../etc", "/a/./b", "/..", "/a b", "/a;b", "/a\nb" } },
	};
	for (const auto &c : cases) {
		for (const auto &v : c.good)
			EXPECT_TRUE(valid_value(c.kind, v)) << value_kind_name(c.kind) << ": \"" << v << '"';
		for (const auto &v : c.bad)
			EXPECT_FALSE(valid_value(c.kind, v)) << value_kind_name(c.kind) << ": \"" << v << '"';
	}
	// Exactly 253 bytes of labels is a domain still.
	std::string d253 = std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(63, 'a') + "." +
			   std::string(61, 'a');
	// Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253. The table's long bad
	// domain ends in a label of 62 and so has 254.
	ASSERT_EQ(d253.size(), 253u);
	EXPECT_TRUE(valid_domain(d253));
	// The added byte makes the last label 62 long, still within the 63 a label may have, so only
	// the total length can refuse it.
	EXPECT_FALSE(valid_domain(d253 + "a"));
}

// Every name the check lets through is one the kernel takes.
TEST(valid_ifname, every_accepted_name_is_one_the_kernel_takes)
{
	for (const char *name : { "eth0", "wlan0.1", "a-b_c", "fifteen-chars-x", "x" }) {
		// Asserted before the name is put into a shell command, so a refused name ends the test
		// and never reaches the shell.
		ASSERT_TRUE(valid_ifname(name));
		EXPECT_EQ(sh(std::string("ip link add '") + name + "' type veth peer name vpeer0 2>/dev/null"), 0) << name;
		// Each round reuses the peer name vpeer0, so the pair must go before the next one is
		// added. Deleting one end of a veth pair removes the other too.
		sh(std::string("ip link del '") + name + "' 2>/dev/null");
	}
}

TEST(number_value, bounds_and_spelling)
{
	// Both bounds are inclusive: with 0 to 10, "0" and "10" pass and "11" does not. The last case,
	// 2147483648, is one more than a signed 32-bit integer holds, so it shows that the parsing is
	// done in a wider type.
	struct {
		const char *text;
		long long min, max;
		std::optional<long long> n;
	} cases[] = {
		{ "0", 0, 10, 0 },
		{ "10", 0, 10, 10 },
		{ "11", 0, 10, std::nullopt },
		{ "-5", -10, 10, -5 },
		{ "-5", 0, 10, std::nullopt },
		{ "-", -10, 10, std::nullopt },
		{ "", 0, 10, std::nullopt },
		{ " 5", 0, 10, std::nullopt },
		{ "5 ", 0, 10, std::nullopt },
		{ "5x", 0, 10, std::nullopt },
		{ "+5", 0, 10, std::nullopt },
		{ "99999999999999999999", 0, 10, std::nullopt },	// would overflow
		{ "2147483648", 0, 4294967295LL, 2147483648LL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(number_value(c.text, c.min, c.max), c.n) << '"' << c.text << '"';
}

TEST(nvram_typed_get, a_value_of_another_kind_is_left_out_and_logged)
{
	nvram_set("t_addr", "192.168.1.1 -j ACCEPT");
	EXPECT_EQ(nvram_typed_get("t_addr", k::ipv4, "firewall"), "");
	EXPECT_TRUE(fake::logged("firewall: t_addr \"192.168.1.1 -j ACCEPT\" is not an IPv4 address, left out"));

	nvram_set("t_addr", "10.0.0.1");
	EXPECT_EQ(nvram_typed_get("t_addr", k::ipv4, "firewall"), "10.0.0.1");
	nvram_unset("t_addr");
	EXPECT_EQ(nvram_typed_get("t_addr", k::ipv4, "firewall"), "");
	// The single line is the one from the refused value above; neither the good read nor the unset
	// read added another. The count also relies on the log being empty when the test starts.
	EXPECT_EQ(fake::log_lines().size(), 1u);	// an unset one is not a fault
}

TEST(nvram_number_get, a_value_out_of_bounds_is_left_out_and_logged)
{
	nvram_set("t_num", "250 x");
	EXPECT_EQ(nvram_number_get("t_num", 1, 1000, "nodogsplash"), "");
	EXPECT_TRUE(fake::logged("nodogsplash: t_num \"250 x\" is not a number from 1 to 1000, left out"));
	nvram_set("t_num", "250");
	EXPECT_EQ(nvram_number_get("t_num", 1, 1000, "nodogsplash"), "250");
	// One above the maximum; the text is a well-formed number, so only the bound can refuse it.
	nvram_set("t_num", "1001");
	EXPECT_EQ(nvram_number_get("t_num", 1, 1000, "nodogsplash"), "");
}

TEST(log_safe, control_bytes_are_shown_escaped_and_long_values_cut)
{
	// The backslash is escaped as well, so a value that literally contains "\x0a" cannot be
	// mistaken in the log for one with a newline.
	EXPECT_EQ(log_safe("a\nb\\c\x7f\xc3"), "a\\x0ab\\x5cc\\x7f\\xc3");
	EXPECT_EQ(log_safe(std::string(70, 'x')), std::string(64, 'x') + "...");
}

} // namespace
