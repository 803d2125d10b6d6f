// The user's script hooks, run for real: which scripts run, in which order,
// and the files written from settings.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "helpers.h"
#include "platform/nvram.h"
#include "service/hooks.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// Fills the hook directories with small scripts that append their names to one log, runs the hook
// functions and compares the log, whose line order is the order of execution. The fixture lets
// commands really run, empties the directories and unsets the settings, so each test sees just the
// scripts it writes. Tests that run two rounds delete the log in between, or the first round's
// lines would be compared again.
const char ran_log[] = "/tmp/hooks_ran";

// A script that notes its name (and its arguments) in ran_log.
std::string noting(const std::string &name)
{
	// "$*" is expanded when the script runs and follows the name with no blank, so a bare name in
	// the log also shows that the script got no arguments.
	return "#!/bin/sh\necho \"" + name + "$*\" >> " + ran_log + "\n";
}

void make_dir(const std::string &dir)
{
	std::system(("mkdir -p " + dir).c_str());
}

class Hooks : public testing::Test {
protected:
	void SetUp() override
	{
		fake::pass_through(true);
		unlink(ran_log);
		// Removed and made anew, because a script left by another test would run and add its line
		// to the log.
		for (const char *d : { "/etc/config", "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
				       "/usr/local/etc/config", "/opt/etc/init.d", "/tmp/hookdir" })
			std::system((std::string("rm -rf ") + d + "; mkdir -p " + d).c_str());
		for (const char *k : { "rc_startup", "rc_shutdown", "rc_usb", "rc_custom", "usb_reason", "usb_dev" })
			nvram_unset(k);
	}
	// A log that was never written reads as an empty string, which tests use to show that nothing
	// ran.
	std::string ran() { return read_file(ran_log); }
};

TEST_F(Hooks, InitStyleNamesAndTheExecuteBit)
{
	const std::string d = "/tmp/hookdir/";
	// "S**" takes a capital S and exactly two digits: S1x has too few, S100x too many. The owner's
	// execute bit decides: 0700 runs, while 0655 does not, although group and others may execute
	// it.
	struct {
		const char *name;
		mode_t mode;
	} files[] = {
		{ "S99late", 0755 }, { "S10net", 0755 }, { "S1x", 0755 }, { "S100x", 0755 }, { "S20noexec", 0644 },
		{ "SS1x", 0755 },    { "S5Xa", 0755 },   { "K10down", 0755 }, { "s10lower", 0755 }, { "S11group", 0700 },
		{ "S12other", 0655 },
	};
	for (const auto &f : files)
		write_file(d + f.name, noting(f.name), f.mode);
	// A directory and a dangling link with fitting names are passed over, and S99late, which sorts
	// after both, still runs.
	make_dir(d + "S30dir");
	symlink("/nonexistent", (d + "S40gone").c_str());

	run_dir_scripts("/tmp/hookdir", "S**");
	// Sorted by name; S99late was written first and runs last.
	EXPECT_EQ(ran(), "S10net\nS11group\nS99late\n");

	unlink(ran_log);
	write_file(d + "K20net", noting("K20net"), 0744);
	run_dir_scripts("/tmp/hookdir", "K**");
	EXPECT_EQ(ran(), "K10down\nK20net\n");
}

TEST_F(Hooks, EndingSelectorRunsWhateverThePermissions)
{
	const std::string d = "/tmp/hookdir/";
	write_file(d + "b.startup", noting("b.startup"), 0755);
	write_file(d + "a.startup", noting("a.startup"), 0644);
	write_file(d + "c.startup.bak", noting("c.startup.bak"), 0755);
	write_file(d + "S10x.startup", noting("S10x.startup"), 0644);
	write_file(d + ".startup", noting(".startup"), 0755);
	make_dir(d + "dir.startup");
	run_dir_scripts("/tmp/hookdir", ".startup");
	// Byte order puts "." before capitals and capitals before small letters. The selector has to
	// end the name, which leaves out c.startup.bak, and the name may consist of nothing else.
	EXPECT_EQ(ran(), ".startup\nS10x.startup\na.startup\nb.startup\n");
}

TEST_F(Hooks, OutputIsDiscardedAndFailuresIgnored)
{
	const std::string d = "/tmp/hookdir/";
	write_file(d + "1.wanup", "#!/bin/sh\necho noise; echo more >&2; exit 3\n", 0755);
	// The literal is split because "E" is a hex digit and would otherwise be read as part of the
	// \x7f escape.
	write_file(d + "2.wanup", "\x7f" "ELF garbage", 0755);
	write_file(d + "3.wanup", noting("3.wanup"), 0755);
	// captured() redirects the descriptors themselves, so output of child processes would show up
	// as well.
	outcome o = captured([] {
		run_dir_scripts("/tmp/hookdir", ".wanup");
		return 0;
	});
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "");
	// Neither the exit status 3 nor the file that cannot be executed keeps the third script from
	// running.
	EXPECT_EQ(ran(), "3.wanup\n");
}

TEST_F(Hooks, MissingDirectoryAndOverlongPaths)
{
	run_dir_scripts("/tmp/no/such/dir", ".startup");
	// The name has 128 characters and the whole path 141. It sorts before "short.startup", so the
	// expected log shows that the overlong entry is skipped without ending the run.
	std::string long_name = std::string(120, 'n') + ".startup";
	write_file("/tmp/hookdir/" + long_name, noting("long"), 0755);
	write_file("/tmp/hookdir/short.startup", noting("short"), 0755);
	run_dir_scripts("/tmp/hookdir", ".startup");
	EXPECT_EQ(ran(), "short\n");
}

TEST_F(Hooks, ConfigDirectoriesInSearchOrder)
{
	// Written in the reverse of the expected order, so the result cannot come from the order of
	// creation. The same file name in all six directories shows that a match in one does not hide
	// the others.
	for (const char *d : { "/opt/etc/init.d", "/usr/local/etc/config", "/tmp/etc/config", "/mmc/etc/config",
			       "/jffs/etc/config", "/etc/config" })
		write_file(std::string(d) + "/x.ipup", noting(d), 0755);
	run_config_scripts(".ipup");
	EXPECT_EQ(ran(), "/etc/config\n/jffs/etc/config\n/mmc/etc/config\n/tmp/etc/config\n"
			 "/usr/local/etc/config\n/opt/etc/init.d\n");

	unlink(ran_log);
	write_file("/jffs/etc/config/a.wanup", noting("wanup"), 0755);
	start_wanup();
	EXPECT_EQ(ran(), "wanup\n");
	unlink(ran_log);
	write_file("/mmc/etc/config/a.startup", noting("startup"), 0755);
	start_modules();
	EXPECT_EQ(ran(), "startup\n");
}

TEST_F(Hooks, CustomScriptWrittenByteForByte)
{
	// A value counts as having its own interpreter line when it starts with "#!/"; "#!" alone or a
	// leading blank gets "#!/bin/sh" put in front. Carriage returns are dropped wherever they
	// stand, so "a\rb\r\r\n" becomes "ab\n", and no final newline is added.
	struct {
		std::string value, file;
	} cases[] = {
		{ "ls", "#!/bin/sh\nls" },
		{ "#!", "#!/bin/sh\n#!" },
		{ "#!/bin/ash\r\necho a\r\n", "#!/bin/ash\necho a\n" },
		{ "echo a\r\necho b\r", "#!/bin/sh\necho a\necho b" },
		{ "#!/usr/bin/env python3\nprint(1)\n", "#!/usr/bin/env python3\nprint(1)\n" },
		{ " #!/bin/sh\n", "#!/bin/sh\n #!/bin/sh\n" },
		{ "a\rb\r\r\n", "#!/bin/sh\nab\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		nvram_set("rc_custom", c.value);
		write_custom_script("rc_custom");
		EXPECT_EQ(read_file("/tmp/.rc_custom"), c.file);
		struct stat st;
		ASSERT_EQ(stat("/tmp/.rc_custom", &st), 0);
		// The mask includes the setuid, setgid and sticky bits, so none of them may be set either.
		EXPECT_EQ(st.st_mode & 07777, 0700u);
	}

	// Emptied: no script is left to run.
	nvram_unset("rc_custom");
	write_custom_script("rc_custom");
	EXPECT_NE(access("/tmp/.rc_custom", F_OK), 0);
}

TEST_F(Hooks, CustomScriptDoesNotFollowALink)
{
	write_file("/tmp/victim", "keep\n");
	unlink("/tmp/.rc_usb");
	symlink("/tmp/victim", "/tmp/.rc_usb");
	nvram_set("rc_usb", "echo x");
	write_custom_script("rc_usb");
	EXPECT_EQ(read_file("/tmp/victim"), "keep\n");
	// The link has been replaced by a file of its own; the target kept its text.
	EXPECT_EQ(read_file("/tmp/.rc_usb"), "#!/bin/sh\necho x");
}

TEST_F(Hooks, RcStartupThenInitScripts)
{
	// Had the carriage return stayed, the shell would have written to a file whose name ends in
	// it, and the line would be missing from the log.
	nvram_set("rc_startup", "echo rc_startup >> /tmp/hooks_ran\r\n");
	write_file("/opt/etc/init.d/S50app", noting("S50app"), 0755);
	write_file("/opt/etc/init.d/x.startup", noting("x.startup"), 0755);
	start_run_rc_startup();
	// x.startup does not match the init-style pattern and stays out.
	EXPECT_EQ(ran(), "rc_startup\nS50app\n");
}

TEST_F(Hooks, RcShutdownEmptyStillRunsStopScripts)
{
	write_file("/jffs/etc/config/K10a", noting("K10a"), 0755);
	write_file("/etc/config/K20b", noting("K20b"), 0755);
	write_file("/opt/etc/init.d/K05c", noting("K05c"), 0755);
	write_file("/opt/etc/init.d/S05c", noting("S05c"), 0755);
	// A script left from an earlier setting: with rc_shutdown unset it must be removed and not
	// run.
	write_file("/tmp/.rc_shutdown", noting("stale"), 0700);
	start_run_rc_shutdown();
	// Directories come before numbers: K20b in /etc/config runs ahead of K05c in /opt/etc/init.d.
	EXPECT_EQ(ran(), "K20b\nK10a\nK05c\n");
	EXPECT_NE(access("/tmp/.rc_shutdown", F_OK), 0);

	unlink(ran_log);
	nvram_set("rc_shutdown", "echo bye >> /tmp/hooks_ran");
	start_run_rc_shutdown();
	// The user's script comes after the stop scripts, whereas rc_startup comes before the start
	// scripts.
	EXPECT_EQ(ran(), "K20b\nK10a\nK05c\nbye\n");
}

TEST_F(Hooks, RcUsbGetsReasonAndDeviceAndClearsThem)
{
	nvram_set("usb_reason", "add");
	nvram_set("usb_dev", "sda1");
	start_run_rc_usb();
	// Both settings are cleared even when there is no script to pass them to.
	EXPECT_FALSE(nvram_exists("usb_reason"));
	EXPECT_FALSE(nvram_exists("usb_dev"));
	EXPECT_EQ(ran(), "");

	nvram_set("rc_usb", "echo \"usb $1 $2\" >> /tmp/hooks_ran");
	nvram_set("usb_reason", "remove");
	// The whole value must arrive as the single argument $2. Put through a shell as part of a
	// command line, it would be split at the blank, and the touch would run.
	nvram_set("usb_dev", "sdb 1; touch /tmp/injected");
	start_run_rc_usb();
	EXPECT_EQ(ran(), "usb remove sdb 1; touch /tmp/injected\n");
	EXPECT_NE(access("/tmp/injected", F_OK), 0);
	EXPECT_FALSE(nvram_exists("usb_reason"));
	EXPECT_FALSE(nvram_exists("usb_dev"));
}

TEST_F(Hooks, ModulesWaitRunsEverythingInOrder)
{
	for (const char *d : { "/etc/init.d", "/jffs/etc/init.d", "/mmc/etc/init.d" })
		make_dir(d);
	write_file("/etc/init.d/rcS", noting("etc rcS"), 0755);
	write_file("/jffs/etc/init.d/rcS", noting("jffs rcS"), 0755);
	write_file("/opt/etc/init.d/rcS", noting("opt rcS"), 0755);
	write_file("/tmp/etc/config/z.startup", noting("z.startup"), 0755);
	write_file("/opt/etc/init.d/S01first", noting("S01first"), 0755);
	nvram_set("rc_custom", "echo custom >> /tmp/hooks_ran");
	nvram_set("rc_startup", "echo rc_startup >> /tmp/hooks_ran");
	start_modules_wait();
	// The rcS scripts come first, /opt ahead of /jffs, and /mmc has none to run. No "custom" line
	// appears, so rc_custom is written but not executed.
	EXPECT_EQ(ran(), "etc rcS\nopt rcS\njffs rcS\nz.startup\nrc_startup\nS01first\n");
	// Stored exactly as set, without the "#!/bin/sh" line that write_custom_script would add.
	EXPECT_EQ(read_file("/tmp/.rc_custom"), "echo custom >> /tmp/hooks_ran");
	struct stat st;
	ASSERT_EQ(stat("/tmp/.rc_custom", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	// The fixture does not empty /etc/init.d, so this script would stay for later tests.
	unlink("/etc/init.d/rcS");
}

}
