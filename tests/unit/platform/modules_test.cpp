#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/modules.h"
#include "support/fakes.h"
#include "support/util.h"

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

TEST(modules, a_kernel_without_module_support_is_asked_for_nothing)
{
	fake::no_modules();
	insmod("xt_string ip_gre");
	rmmod("xt_string");
	insmod_once("ip_gre");
	EXPECT_TRUE(fake::command_lines().empty());
	EXPECT_TRUE(fake::log_lines().empty());
}

// A module directory of the kernel's: what has a file goes in by the
// kernel's call after its dependencies (the last listed first); what has
// none by the command.
class module_files : public testing::Test {
protected:
	void SetUp() override
	{
		system("rm -rf /tmp/modtest && mkdir -p /tmp/modtest");
		write_file("/tmp/modtest/modules.dep", "kernel/net/xt_string.ko: kernel/lib/ts_kmp.ko kernel/lib/textsearch.ko\n"
						       "kernel/lib/ts_kmp.ko: kernel/lib/textsearch.ko\n"
						       "kernel/lib/textsearch.ko:\n"
						       "kernel/net/hyfi_bridging.ko:\n");
		fake::module_dir("/tmp/modtest");
	}
	void TearDown() override { system("rm -rf /tmp/modtest"); }
};

TEST_F(module_files, dependencies_first_then_the_module_else_the_command)
{
	insmod("xt_string nosuch hyfi-bridging");
	EXPECT_EQ(fake::command_lines(), (lines{ "finit_module /tmp/modtest/kernel/lib/textsearch.ko",
						 "finit_module /tmp/modtest/kernel/lib/ts_kmp.ko",
						 "finit_module /tmp/modtest/kernel/net/xt_string.ko", "insmod nosuch",
						 "finit_module /tmp/modtest/kernel/net/hyfi_bridging.ko" }));
	EXPECT_TRUE(fake::log_lines().empty());
}

TEST_F(module_files, loaded_already_is_fine_other_failures_are_logged)
{
	fake::script("finit_module", -EEXIST);
	insmod("xt_string");
	EXPECT_TRUE(fake::log_lines().empty());
	fake::script("finit_module", -ENOEXEC);
	insmod("ts_kmp textsearch");
	EXPECT_EQ(fake::command_lines().size(), 5u) << "a dependency that fails stops its module, not the list";
	EXPECT_TRUE(fake::logged("modules: insmod ts_kmp: Exec format error"));
	EXPECT_TRUE(fake::logged("modules: insmod textsearch: Exec format error"));
}

TEST_F(module_files, unloading_by_the_kernels_name_and_not_loaded_is_quiet)
{
	fake::script("delete_module", -ENOENT);
	rmmod("hyfi-bridging nosuch");
	EXPECT_EQ(fake::command_lines(), (lines{ "delete_module hyfi_bridging", "rmmod nosuch" }));
	EXPECT_TRUE(fake::log_lines().empty());
	fake::script("delete_module", -EBUSY);
	rmmod("xt_string");
	EXPECT_TRUE(fake::logged("modules: rmmod xt_string: Device or resource busy"));
}

}
