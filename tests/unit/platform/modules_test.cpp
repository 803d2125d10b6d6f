#include <gtest/gtest.h>

#include "platform/modules.h"
#include "support/fakes.h"

namespace {

using lines = std::vector<std::string>;

TEST(modules, load_and_unload_each_word_in_order)
{
	insmod("  nf_conntrack_pptp\tnf_nat_pptp  ip_gre ");
	rmmod("b a");
	insmod("");
	EXPECT_EQ(fake::command_lines(),
		  (lines{ "insmod nf_conntrack_pptp", "insmod nf_nat_pptp", "insmod ip_gre", "rmmod b", "rmmod a" }));
}

TEST(modules, a_failure_is_logged_and_the_rest_still_run)
{
	fake::script("insmod", 1);
	insmod("missing other");
	EXPECT_EQ(fake::command_lines(), (lines{ "insmod missing", "insmod other" }));
	EXPECT_TRUE(fake::logged("insmod missing failed"));
	EXPECT_TRUE(fake::logged("insmod other failed"));
}

}
