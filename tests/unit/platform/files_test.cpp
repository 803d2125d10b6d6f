/*
 * Checks the helpers that write and read kernel files and ordinary files. Kernel switches are
 * written and then read back from /proc, and a missing one must fail without being created.
 * Ordinary files go through /tmp, with NUL bytes in the data to show that lengths, not
 * terminators, decide where it ends.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/nvram.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

// The sandbox gives this test its own network namespace: its sysctls are ours.
TEST(writeproc, writes_kernel_files)
{
	// The path is relative to /proc/sys/net.
	ASSERT_EQ(writeprocsysnet("ipv4/ip_forward", "1"), 0);
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/ip_forward"), "1\n");
	ASSERT_EQ(writeint("/proc/sys/net/ipv4/ip_forward", 0), 0);
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/ip_forward"), "0\n");
	// The value comes first here, then the path as a format with its arguments.
	ASSERT_EQ(writevaproc("1", "/proc/sys/net/ipv4/conf/%s/forwarding", "lo"), 0);
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/conf/lo/forwarding"), "1\n");
}

TEST(writeproc, fails_for_a_missing_file_and_creates_none)
{
	EXPECT_EQ(writeproc("/tmp/qv-no-such-kernel-file", "1"), -1);
	EXPECT_FALSE(f_exists("/tmp/qv-no-such-kernel-file"));
	EXPECT_EQ(writeprocsysnet("ipv4/qv_no_such_switch", "1"), -1);
	// The file exists and opens; only the write fails, so its result has to reach the caller.
	EXPECT_EQ(writeproc("/proc/sys/net/ipv4/ip_forward", "not a number"), -1);	// the kernel refuses it
}

// A kernel file the platform lacks is no news: nothing on the terminal, a
// debug line that names the file and what was to be written.
TEST(writeproc, a_missing_file_is_a_debug_line)
{
	nvram_set("console_debug", "1");
	testing::internal::CaptureStderr();
	EXPECT_EQ(writeproc("/proc/qv-no-such-control", "1\n"), -1);
	EXPECT_EQ(readproc("/proc/qv-no-such-flush"), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	nvram_unset("console_debug");
	// The newline in the refused value is logged as \x0a, which keeps the message on one line.
	EXPECT_EQ(fake::log_lines(),
		  (std::vector<std::string>{ "debug: cannot write 1\\x0a to /proc/qv-no-such-control: No such file or directory",
					     "debug: cannot read /proc/qv-no-such-flush: No such file or directory" }));
}

TEST(readproc, reads_a_kernel_file_to_its_end)
{
	EXPECT_EQ(readproc("/proc/self/status"), 0);
}

TEST(buf_to_file, writes_the_text_whole)
{
	{
		std::ofstream old("/tmp/buf");
		old << "a longer old content\n";
	}
	// The explicit length of 9 counts the NUL; a plain literal would end after "new". The longer
	// old content must be gone as well.
	ASSERT_EQ(buf_to_file("/tmp/buf", std::string_view("new\0text\n", 9)), 0);
	EXPECT_EQ(read_file("/tmp/buf"), std::string("new\0text\n", 9));
	EXPECT_TRUE(f_exists("/tmp/buf"));
}

TEST(buf_to_file, reports_a_path_that_cannot_be_created)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(buf_to_file("/tmp/qv-missing-dir/file", "x"), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "/tmp/qv-missing-dir/file: No such file or directory\n");
	EXPECT_FALSE(f_exists("/tmp/qv-missing-dir/file"));
}

TEST(file_to_string, reads_the_whole_file_and_nothing_for_a_missing_one)
{
	std::string big(10000, 'x');
	big += std::string("\0end\n", 5);
	write_file("/tmp/whole", big);
	EXPECT_EQ(file_to_string("/tmp/whole"), big);
	// The result for a missing file is the same as for an empty one.
	EXPECT_EQ(file_to_string("/tmp/qv-missing-file"), "");
}

}
