// ifconfig and ifexists on real interfaces of this test's network namespace.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/netif.h"
#include "support/fakes.h"

namespace {

// Gives each test a fresh pair of linked virtual interfaces, qvt0 and qvt1. Real commands are
// allowed only while ip creates or deletes them, and the tests read the results back from the
// kernel by ioctl.
struct veth_pair : testing::Test {
	void SetUp() override
	{
		fake::pass_through(true);
		ASSERT_EQ(eval_va("ip", "link", "add", "qvt0", "type", "veth", "peer", "name", "qvt1"), 0);
		fake::pass_through(false);
	}
	void TearDown() override
	{
		fake::pass_through(true);
		// Removing one end of a veth pair removes its peer too.
		eval_va("ip", "link", "del", "qvt0");
	}
	static ifreq query(unsigned long request)
	{
		ifreq ifr = {};
		strcpy(ifr.ifr_name, "qvt0");
		// The socket carries no traffic; it is only a handle for interface requests.
		int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		EXPECT_EQ(ioctl(fd, request, &ifr), 0) << strerror(errno);
		close(fd);
		return ifr;
	}
	static std::string address(unsigned long request)
	{
		ifreq ifr = query(request);
		char text[INET_ADDRSTRLEN];
		// Address and netmask come back in the same union of ifreq, so one cast serves both
		// requests.
		inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr, text, sizeof text);
		return text;
	}
};

TEST_F(veth_pair, ifexists_tells_real_interfaces)
{
	EXPECT_TRUE(ifexists("qvt0"));
	EXPECT_TRUE(ifexists("lo"));
	EXPECT_FALSE(ifexists("qvt9"));
	EXPECT_FALSE(ifexists(""));
	EXPECT_FALSE(ifexists(nullptr));
}

TEST_F(veth_pair, sets_flags_address_and_netmask)
{
	ASSERT_EQ(ifconfig("qvt0", IFUP_ALLMULTI, "192.168.77.1", "255.255.255.128"), 0);
	short flags = query(SIOCGIFFLAGS).ifr_flags;
	EXPECT_TRUE(flags & IFF_UP);
	EXPECT_TRUE(flags & IFF_ALLMULTI);
	EXPECT_EQ(address(SIOCGIFADDR), "192.168.77.1");
	EXPECT_EQ(address(SIOCGIFNETMASK), "255.255.255.128");

	// Flags only: down, the address stays.
	ASSERT_EQ(ifconfig("qvt0", 0, nullptr, nullptr), 0);
	EXPECT_FALSE(query(SIOCGIFFLAGS).ifr_flags & IFF_UP);
	EXPECT_EQ(address(SIOCGIFADDR), "192.168.77.1");

	ASSERT_EQ(ifconfig("qvt0", IFUP, nullptr, nullptr), 0);
	flags = query(SIOCGIFFLAGS).ifr_flags;
	EXPECT_TRUE(flags & IFF_UP);
	// Bringing the interface up with IFUP alone must not bring back the earlier ALLMULTI.
	EXPECT_FALSE(flags & IFF_ALLMULTI);
}

TEST_F(veth_pair, failures_are_logged_with_the_interface)
{
	EXPECT_EQ(ifconfig("qvt9", IFUP, nullptr, nullptr), -1);
	EXPECT_TRUE(fake::logged("qvt9"));
	EXPECT_EQ(ifconfig("qvt0", IFUP, "192.168.77.300", nullptr), -1);
	EXPECT_TRUE(fake::logged("ifconfig qvt0: address"));
	EXPECT_EQ(ifconfig("qvt0", IFUP, "10.1.1.1", "not-a-mask"), -1);
	EXPECT_TRUE(fake::logged("ifconfig qvt0: netmask"));
	// Linux names have at most 15 characters and a NUL; this one has 29 and must be refused.
	EXPECT_EQ(ifconfig("a-name-far-too-long-for-linux", IFUP, nullptr, nullptr), -1);
}

}
