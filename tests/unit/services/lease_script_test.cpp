// The firmware's lease script (/etc/lease_update.sh) against the real
// settings tool: dnsmasq's add, old, del and init calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include "helpers.h"
#include "platform/nvram.h"

namespace {

class LeaseScript : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(sh("mkdir -p /tmp/bin && ln -sf " SERVICE_BIN " /tmp/bin/nvram"), 0);
	}
	void SetUp() override
	{
		nvram_clear();
		unlink("/tmp/pwned");
	}
	// The script as dnsmasq runs it: arguments as words, details in the environment.
	static std::string run(const std::string &env, const std::string &args)
	{
		return sh_out("env PATH=/tmp/bin:$PATH " + env + " sh " SOURCE_DIR "/rootfs/etc/lease_update.sh " + args);
	}
};

TEST_F(LeaseScript, AddOldDelAndInit)
{
	run("DNSMASQ_LEASE_EXPIRES=1700000000 DNSMASQ_CLIENT_ID=01:02:00:00:00:00:01",
	    "add 02:00:00:00:00:01 192.168.1.50 laptop");
	run("DNSMASQ_LEASE_EXPIRES=1700000600", "add 02:00:00:00:00:02 192.168.1.51");
	EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.50"),
		  "1700000000 02:00:00:00:00:01 192.168.1.50 laptop 01:02:00:00:00:00:01");
	EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.51"), "1700000600 02:00:00:00:00:02 192.168.1.51 * *");

	run("DNSMASQ_LEASE_EXPIRES=1700009999", "old 02:00:00:00:00:02 192.168.1.51 tv");
	EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.51"), "1700009999 02:00:00:00:00:02 192.168.1.51 tv *");
	nvram_set("other_key", "untouched");
	EXPECT_EQ(run("", "init"), "1700000000 02:00:00:00:00:01 192.168.1.50 laptop 01:02:00:00:00:00:01\n"
				  "1700009999 02:00:00:00:00:02 192.168.1.51 tv *\n");

	run("", "del 02:00:00:00:00:01 192.168.1.50 laptop");
	EXPECT_FALSE(nvram_exists("dnsmasq_lease_192.168.1.50"));
	EXPECT_EQ(run("", "init"), "1700009999 02:00:00:00:00:02 192.168.1.51 tv *\n");
	EXPECT_EQ(nvram_safe_get("other_key"), "untouched");
}

TEST_F(LeaseScript, NothingFromTheCallRunsOrStraysIntoOtherKeys)
{
	struct {
		const char *env, *args, *key;
	} cases[] = {
		{"", "add 02:00:00:00:00:01 '192.168.1.5;touch /tmp/pwned' x", "dnsmasq_lease_192.168.1.5;touch /tmp/pwned"},
		{"", "add 02:00:00:00:00:01 '../x' x", "dnsmasq_lease_../x"},
		{"", "add 02:00:00:00:00:01 '' x", "dnsmasq_lease_"},
		{"DNSMASQ_IAID=7", "add 00:01:00:01 2001:db8::5 x", "dnsmasq_lease_2001:db8::5"},
	};
	for (const auto &c : cases) {
		run(c.env, c.args);
		EXPECT_FALSE(nvram_exists(c.key)) << c.args;
	}
	EXPECT_EQ(access("/tmp/pwned", F_OK), -1);
	// A host name is one value, never shell text.
	run("", "add 02:00:00:00:00:01 192.168.1.9 '$(touch /tmp/pwned)'");
	EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.9"), "0 02:00:00:00:00:01 192.168.1.9 $(touch /tmp/pwned) *");
	EXPECT_EQ(access("/tmp/pwned", F_OK), -1);
}

}
