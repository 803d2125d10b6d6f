/*
 * Checks loading and unloading of kernel modules from a list of words, in two ways. Without a
 * module directory each word becomes an insmod or rmmod command. With one, its index files resolve
 * the words and the kernel is called directly, which the fake records as finit_module and
 * delete_module lines. Scripted results stand for the kernel's answers, with failures given as
 * negative errno values.
 */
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
	// Runs of blanks and tabs, also at either end, make no empty words, and the empty list runs
	// nothing.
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
	// Neither a command nor a log line: lacking module support is not treated as a failure.
	EXPECT_TRUE(fake::command_lines().empty());
	EXPECT_TRUE(fake::log_lines().empty());
}

// A module directory of the kernel's: what has a file goes in by the
// kernel's call after its dependencies (the last listed first), by its
// name or an alias; what is built in is there already; what the index
// lacks is logged, and no command is run.
class module_files : public testing::Test {
protected:
	void SetUp() override
	{
		system("rm -rf /tmp/modtest && mkdir -p /tmp/modtest");
		// Each line names a module file and, after the colon, all it needs. xt_string lists ts_kmp
		// before textsearch, and ts_kmp itself needs textsearch, hence loading from the end of the
		// list.
		write_file("/tmp/modtest/modules.dep", "kernel/net/xt_string.ko: kernel/lib/ts_kmp.ko kernel/lib/textsearch.ko\n"
						       "kernel/lib/ts_kmp.ko: kernel/lib/textsearch.ko\n"
						       "kernel/lib/textsearch.ko:\n"
						       "kernel/net/hyfi_bridging.ko:\n"
						       "kernel/net/xt_MASQUERADE.ko:\n");
		// gone_alias leads to a name that modules.dep does not have, so resolving the alias is not
		// enough to find a file.
		write_file("/tmp/modtest/modules.alias", "# Aliases extracted from modules themselves.\n"
							 "alias ipt_MASQUERADE xt_MASQUERADE\n"
							 "alias ip6t_MASQUERADE xt_MASQUERADE\n"
							 "alias pci:v000010ECd*sv*sd*bc*sc*i* r8169\n"
							 "alias gone_alias no_such_file\n");
		write_file("/tmp/modtest/modules.builtin", "kernel/net/netfilter/nf_conntrack.ko\nkernel/net/ipv4/netfilter/ip_tables.ko\n");
		fake::module_dir("/tmp/modtest");
	}
	void TearDown() override { system("rm -rf /tmp/modtest"); }
};

TEST_F(module_files, dependencies_first_by_name_or_alias_and_no_command)
{
	// Dashes and underscores are equal in names: hyfi-bridging finds hyfi_bridging.ko, and
	// ip-tables finds the built-in ip_tables. The two built-in ones cause neither a call nor a log
	// line.
	insmod("xt_string nosuch hyfi-bridging ipt_MASQUERADE gone_alias nf_conntrack ip-tables");
	EXPECT_EQ(fake::command_lines(), (lines{ "finit_module /tmp/modtest/kernel/lib/textsearch.ko",
						 "finit_module /tmp/modtest/kernel/lib/ts_kmp.ko",
						 "finit_module /tmp/modtest/kernel/net/xt_string.ko",
						 "finit_module /tmp/modtest/kernel/net/hyfi_bridging.ko",
						 "finit_module /tmp/modtest/kernel/net/xt_MASQUERADE.ko" }));
	EXPECT_EQ(fake::log_lines(), (lines{ "modules: insmod nosuch: not among the kernel's modules",
					     "modules: insmod gone_alias: not among the kernel's modules" }));
}

TEST_F(module_files, loaded_already_is_fine_other_failures_are_logged)
{
	fake::script("finit_module", -EEXIST);
	insmod("xt_string");
	EXPECT_TRUE(fake::log_lines().empty());
	fake::script("finit_module", -ENOEXEC);
	insmod("ts_kmp textsearch");
	// The first list makes three calls, as "exists" counts as loaded and the walk goes on. Then
	// ts_kmp stops at its failing dependency textsearch, one call, and textsearch is tried again
	// for itself, one more: 5.
	EXPECT_EQ(fake::command_lines().size(), 5u) << "a dependency that fails stops its module, not the list";
	EXPECT_TRUE(fake::logged("modules: insmod ts_kmp: Exec format error"));
	EXPECT_TRUE(fake::logged("modules: insmod textsearch: Exec format error"));
}

TEST_F(module_files, unloading_by_the_kernels_name_and_not_loaded_is_quiet)
{
	fake::script("delete_module", -ENOENT);
	// An alias is resolved to the module's real name, while a name the index lacks is passed to
	// the kernel as it stands.
	rmmod("hyfi-bridging nosuch ipt_MASQUERADE");
	EXPECT_EQ(fake::command_lines(),
		  (lines{ "delete_module hyfi_bridging", "delete_module nosuch", "delete_module xt_MASQUERADE" }));
	EXPECT_TRUE(fake::log_lines().empty());
	fake::script("delete_module", -EBUSY);
	rmmod("xt_string");
	EXPECT_TRUE(fake::logged("modules: rmmod xt_string: Device or resource busy"));
}

}
