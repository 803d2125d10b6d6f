/*
 * Checks how conf_file writes a daemon's configuration: the permissions the file ends up with,
 * which lines are refused, and what happens when it can't be opened. The tests share the path
 * /tmp/conf and read it back after the writer's scope has closed, so that the text has reached the
 * file. A refused line returns false and leaves nothing behind, while the lines around it are
 * still written.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/conffile.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

TEST(conf_file, mode_holds_for_new_and_old_files_whatever_the_umask)
{
	struct {
		mode_t old_mode;	// 0: no file before
		mode_t mode;
		mode_t umask_value;
	} cases[] = {
		{ 0, 0600, 022 },
		{ 0666, 0600, 022 },	// an old file with a wider mode is narrowed
		{ 0600, 0644, 022 },
		{ 0, 0644, 077 },
	};
	for (const auto &c : cases) {
		unlink("/tmp/conf");
		if (c.old_mode) {
			std::ofstream("/tmp/conf") << "old\n";
			chmod("/tmp/conf", c.old_mode);
		}
		mode_t saved = umask(c.umask_value);
		{
			conf_file f("/tmp/conf", c.mode);
			EXPECT_TRUE(f);
			f.line("key=%s\n", "value");
		}
		// Restored at once, because the umask belongs to the whole process and would affect later
		// tests.
		umask(saved);
		EXPECT_EQ(file_mode("/tmp/conf"), c.mode) << std::oct << c.old_mode << " " << c.mode;
		EXPECT_EQ(read_file("/tmp/conf"), "key=value\n");
	}
}

TEST(conf_file, refuses_a_value_that_breaks_its_line)
{
	{
		conf_file f("/tmp/conf");
		EXPECT_TRUE(f.line("interface=%s\n", "br0"));
		EXPECT_FALSE(f.line("ssid=%s\n", "home\ninterface=eth0"));
		EXPECT_FALSE(f.line("ssid=%s\n", "home\rx"));
		// The NUL comes in through %c, since a %s argument would simply end there.
		EXPECT_FALSE(f.line("ssid=%c%s\n", '\0', "x"));
		EXPECT_FALSE(f.line("ssid=%s", "trailing\n"));
		EXPECT_TRUE(f.line("%s=%d\n%s\n", "port", 53, "bogus-priv"));	// breaks of the format stay
		EXPECT_TRUE(f.line("cr=%s\r\n", "dos"));
	}
	EXPECT_EQ(read_file("/tmp/conf"), "interface=br0\nport=53\nbogus-priv\ncr=dos\r\n");
	EXPECT_TRUE(fake::logged("/tmp/conf"));
}

TEST(conf_file, refuses_a_line_past_the_daemons_limit)
{
	struct {
		// The limit includes the newline: 1016 + 8 = 1024 bytes still fit, 1017 + 8 = 1025 don't.
		size_t value;	// bytes of the value in "domain=<value>\n" (8 bytes more)
		bool written;
	} cases[] = { { 16, true }, { 1016, true }, { 1017, false }, { 5000, false } };
	for (const auto &c : cases) {
		{
			conf_file f("/tmp/conf");
			f.set_line_max(1024);
			EXPECT_EQ(f.line("domain=%s\n", std::string(c.value, 'a').c_str()), c.written) << c.value;
			// Each line of a text counts alone.
			EXPECT_TRUE(f.line("a=%s\nb=%s\n", std::string(1000, 'x').c_str(), std::string(1000, 'y').c_str()));
		}
		std::string text = read_file("/tmp/conf");
		EXPECT_EQ(text.find("domain=") != std::string::npos, c.written) << c.value;
		EXPECT_NE(text.find("b=yyy"), std::string::npos);
	}
	EXPECT_TRUE(fake::logged("/tmp/conf: a line of 1025 bytes is longer than the 1024 its daemon reads, left out"));
}

TEST(conf_file, raw_text_and_append)
{
	{
		conf_file f("/tmp/conf");
		f.raw("user block\nwith lines\n");
	}
	{
		// The third argument keeps the existing text; without it the file starts empty.
		conf_file f("/tmp/conf", 0644, true);
		f.line("more=%d\n", 1);
	}
	EXPECT_EQ(read_file("/tmp/conf"), "user block\nwith lines\nmore=1\n");
}

TEST(conf_file, open_failure_is_reported_as_perror_does)
{
	testing::internal::CaptureStderr();
	conf_file f("/tmp/qv-missing-dir/conf");
	EXPECT_FALSE(f);
	EXPECT_FALSE(f.line("x=%d\n", 1));
	f.raw("ignored");
	// The failed open is reported once; the later calls on the unopened file add no message.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "/tmp/qv-missing-dir/conf: No such file or directory\n");
}

}
