// The small command-line tools: what they print, their usage and results.
#include <gtest/gtest.h>
#include <string>

#include "platform/nvram.h"
#include "service/helpers.h"
#include "service/ops.h"
#include "sysinit/tools.h"

namespace {

// Calls the main routines of the small tools and compares their result, standard output and
// standard error with fixed texts. The ipfmt cases are rows of a table that one parameterised test
// walks through; the other tools are run through run_main in tests of their own. A routine that
// ends by exiting goes through exits() in a death test, because its exit would otherwise end the
// test program. The WAN tools take their answer from nvram, so that test empties the store before
// it sets its own values.
struct ipfmt_case {
	// The words after the program name; the test puts "ipfmt" in front of them.
	std::vector<std::string> args;
	int result;
	const char *out, *err;
};

class Ipfmt : public testing::TestWithParam<ipfmt_case> {};

TEST_P(Ipfmt, PrintsOneLineOrSaysWhatIsWrong)
{
	const ipfmt_case &c = GetParam();
	std::vector<std::string> words = { "ipfmt" };
	words.insert(words.end(), c.args.begin(), c.args.end());
	outcome o = run_main(ipfmt_main, words);
	EXPECT_EQ(o.result, c.result);
	EXPECT_EQ(o.out, c.out);
	// Standard error is compared only over the length of c.err, so a case can name the message and
	// leave the usage text after it open. With an empty c.err nothing is asked of standard error.
	EXPECT_EQ(o.err.substr(0, strlen(c.err)), c.err);
}

const char usage_start[] = "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n";

INSTANTIATE_TEST_SUITE_P(
	Cases, Ipfmt,
	testing::Values(ipfmt_case{ { "b", "192.168.1.10/24" }, 0, "192.168.1.255\n", "" },
			ipfmt_case{ { "n", "192.168.1.10/24" }, 0, "192.168.1.0\n", "" },
			ipfmt_case{ { "c", "10.1.2.3", "255.255.0.0" }, 0, "10.1.2.3/16\n", "" },
			ipfmt_case{ { "N", "10.0.0.1", "255.0.0.0" }, 0, "255.0.0.0\n", "" },
			ipfmt_case{ { "b", "10.0.0.1/0" }, 0, "255.255.255.255\n", "" },
			ipfmt_case{ { "x", "10.0.0.1/8" }, 1, "", "invalid option\nipfmt <print option>" },
			ipfmt_case{ { "b", "10.0.0.1/33" }, 1, "", "invalid cidr string\n" },
			ipfmt_case{ { "b", "10.0.0.1" }, 1, "", "invalid cidr string\n" },
			ipfmt_case{ { "b", "10.0.0.300", "255.0.0.0" }, 1, "", "invalid address\n" },
			ipfmt_case{ { "b", "10.0.0.1", "255.0.255.0" }, 1, "", "invalid netmask\n" }));

TEST(Ipfmt, WithoutArgumentsPrintsItsUsage)
{
	// An option without an address is answered with the usage on standard output and result 0,
	// unlike the wrong inputs of the table, which give 1 and write to standard error.
	outcome o = run_main(ipfmt_main, { "ipfmt", "b" });
	EXPECT_EQ(o.result, 0);
	EXPECT_EQ(o.out.substr(0, strlen(usage_start)), usage_start);
	EXPECT_TRUE(o.out.ends_with("        N  : netmask\n\n\n"));
}

// A main routine that exits: its standard error goes to the death test.
int exits(int (*main_fn)(int, char **), std::vector<std::string> words)
{
	// main_fn reads its arguments out of cl, which therefore has to live until the call returns.
	command_line cl(std::move(words));
	return main_fn(cl.argc(), cl.argv.data());
}

TEST(Getmask, PrintsThePrefixLengthAndExitsOnWrongArguments)
{
	EXPECT_EQ(run_main(getmask_main, { "getmask", "255.255.240.0" }).out, "20");
	EXPECT_EXIT(exits(getmask_main, { "getmask" }), testing::ExitedWithCode(1), "getmask <netmask>");
	EXPECT_EXIT(exits(getipmask_main, { "getipmask", "a", "b" }), testing::ExitedWithCode(1),
		    "getipmask <ifname>");
	EXPECT_EXIT(exits(gpio_main, { "gpio", "enable" }), testing::ExitedWithCode(1),
		    "gpio <poll | enable | disable> <pin>");
}

TEST(Getipmask, PrintsTheInterfacesAddressAndPrefix)
{
	// The test sets the loopback address itself; "replace" succeeds whether or not the address is
	// already there.
	ASSERT_EQ(sh("ip link set lo up && ip addr replace 127.0.0.1/8 dev lo"), 0);
	EXPECT_EQ(run_main(getipmask_main, { "getipmask", "lo" }).out, "127.0.0.1/8");
	EXPECT_EQ(run_main(getipmask_main, { "getipmask", "nosuchif0" }).out, "");
}

TEST(GetNfmark, MarksOfEachServiceStayInTheirOwnBits)
{
	outcome o = run_main(get_nfmark_main, { "get_nfmark", "QOS" });
	EXPECT_EQ(o.result, 1);
	EXPECT_TRUE(o.err.starts_with("usage: get_nfmark <service> <mark>\n")) << o.err;
	// 10 is 0xa in the low twelve bits. HOTSPOT's field starts at bit 12, so 1 becomes 0x1000, and
	// FORWARD's at bit 24, so 2 becomes 0x2000000. HOTSPOT 16 would be 0x10000, outside 0xf000,
	// and gives an empty line.
	EXPECT_EQ(run_main(get_nfmark_main, { "get_nfmark", "QOS", "10" }).out, "0xa/0xfff\n");
	EXPECT_EQ(run_main(get_nfmark_main, { "get_nfmark", "HOTSPOT", "1" }).out, "0x1000/0xf000\n");
	EXPECT_EQ(run_main(get_nfmark_main, { "get_nfmark", "FORWARD", "2" }).out, "0x2000000/0x7f000000\n");
	EXPECT_EQ(run_main(get_nfmark_main, { "get_nfmark", "HOTSPOT", "16" }).out, "\n") << "too big for its field";
}

TEST(WanTools, PrintTheWanInterfaceAndAddressWithoutNewline)
{
	nvram_clear();
	nvram_set("wan_proto", "dhcp");
	nvram_set("wan_ifname", "ixp0");
	nvram_set("wan_ipaddr", "10.99.0.150");
	EXPECT_EQ(run_main(get_wanface_main, { "get_wanface" }).out, "ixp0");
	EXPECT_EQ(run_main(get_wanip_main, { "get_wanip" }).out, "10.99.0.150");
	// wan_ifname still says ixp0: with pppoe the protocol decides, not the stored name.
	nvram_set("wan_proto", "pppoe");
	EXPECT_EQ(run_main(get_wanface_main, { "get_wanface" }).out, "ppp0");
}

TEST(Blinkers, TheirTimingFollowsTheSignal)
{
	// The expected values amount to 66000 us for each step below 31: 10 steps at 21, one at 30,
	// none at 31.
	EXPECT_EQ(beep_interval_us(21), 660000u) << "an SNR of 21 toggles every 660 ms";
	EXPECT_EQ(beep_interval_us(30), 66000u);
	EXPECT_EQ(beep_interval_us(31), 0u) << "a perfect link keeps the line on";
	// Maximum 60: min 10; at or above 60 the line stays at the polarity.
	EXPECT_EQ(ledtracking_delay_us(60, 60), 0u);
	EXPECT_EQ(ledtracking_delay_us(5, 60), 500000u);
	// 35 lies 25 above the minimum of 10, in a range of 50. In integers 875 * 25 / 50 is 437, so
	// the delay is 563 * 500 = 281500 us. A signal below the minimum, such as 5, gets the full
	// 500000.
	EXPECT_EQ(ledtracking_delay_us(35, 60), (1000u - 875u * 25 / 50) * 500);
	EXPECT_EXIT(exits(ledtracking_main, { "ledtracking", "wlan0", "3", "0", "0", "5" }),
		    testing::ExitedWithCode(1), "snrmax 0 is too small");
}

}
