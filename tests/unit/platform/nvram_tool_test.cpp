// The nvram applet, run as the real binary under its applet name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nvram_test.h"
#include "platform/nvram_store.h"
#include "support/util.h"

namespace {

// Runs the service binary as a child process under the name nvram and checks its exit status,
// output and error text. nvram_tool forks, sends the child's two streams to files in /tmp/nvtool,
// waits for it to exit and reads the files back into a result. The suite's setup makes that
// directory and the symlink once, and each test begins with an emptied store. The tool and the
// test work on the same store, so a value set on one side can be checked on the other.
struct result {
	int status;
	std::string out, err;
};

const char *const tool = "/tmp/nvtool/nvram";

result nvram_tool(std::vector<std::string> args)
{
	// The applet is chosen by argv[0], so the name goes in front of the caller's arguments.
	args.insert(args.begin(), "nvram");
	std::vector<char *> argv;
	// argv points into the strings of args, so args must not change from here until execv.
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// Files, unlike a pipe, let the parent wait first and read later even when a value of a
		// megabyte is printed. O_TRUNC drops the previous run's output.
		dup2(open("/tmp/nvtool/out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
		dup2(open("/tmp/nvtool/err", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
		execv(tool, argv.data());
		// Reached only if execv fails. _exit keeps the forked copy from carrying on as a second
		// test runner.
		_exit(127);
	}
	int s = -1;
	waitpid(pid, &s, 0);
	// A tool ended by a signal has no exit status and gives -1.
	return { WIFEXITED(s) ? WEXITSTATUS(s) : -1, read_file("/tmp/nvtool/out"), read_file("/tmp/nvtool/err") };
}

class NvramTool : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		mkdir("/tmp/nvtool", 0755);
		// A link left by an earlier run would make symlink fail.
		unlink(tool);
		ASSERT_EQ(symlink(SERVICE_BIN, tool), 0);
	}
	void SetUp() override
	{
		ASSERT_EQ(nvram_clear(), 0);
	}
};

TEST_F(NvramTool, GetSetUnset)
{
	// No shell is involved, so quotes and $(id) arrive as they are. The value has its own "=", so
	// the argument must be split at the first one.
	const std::string tricky = "v=1 two  \"q\" 'x' $(id) ;";
	struct {
		std::vector<std::string> args;
		int status;
		std::string out, err;	// err: a part of it
	} steps[] = {
		{ { "set", "ak=" + tricky }, 0, "", "" },
		{ { "get", "ak" }, 0, tricky + "\n", "" },
		{ { "set", "empty=" }, 0, "", "" },
		{ { "get", "empty" }, 0, "\n", "" },
		{ { "get", "nosuch" }, 1, "", "" },
		{ { "set", "=v" }, 1, "", "nvram: empty key" },
		{ { "set", std::string(NVRAM_KEY_MAX + 1, 'k') + "=v" }, 1, "", "longer than 255 bytes" },
		{ { "set", "noequals" }, 1, "", "usage" },
		{ { "unset", "ak" }, 0, "", "" },
		{ { "get", "ak" }, 1, "", "" },
		{ { "unset", "ak" }, 0, "", "" },
		{ { "unset", "a=b" }, 1, "", "contains \"=\"" },
		{ { "get" }, 1, "", "usage" },
		{ { "get", "a", "b" }, 1, "", "usage" },
		{ { "frobnicate" }, 1, "", "usage" },
	};
	// The steps run in order on one store: the second get of "ak" fails because the unset before
	// it removed the key.
	for (const auto &s : steps) {
		std::string what = s.args[0] + (s.args.size() > 1 ? " " + s.args[1].substr(0, 20) : "");
		result r = nvram_tool(s.args);
		EXPECT_EQ(r.status, s.status) << what << ": " << r.err;
		EXPECT_EQ(r.out, s.out) << what;
		if (s.err.empty())
			EXPECT_EQ(r.err, "") << what;
		else
			EXPECT_NE(r.err.find(s.err), std::string::npos) << what << ": " << r.err;
	}
	// The tool and this process share one store.
	EXPECT_EQ(nvram_safe_get("empty"), "");
	// Reading "" is not enough, since an unset key reads the same.
	EXPECT_TRUE(nvram_exists("empty"));
	EXPECT_FALSE(nvram_exists("ak"));
	nvram_set("mine", "from the test");
	EXPECT_EQ(nvram_tool({ "get", "mine" }).out, "from the test\n");
}

TEST_F(NvramTool, ShowAndCommit)
{
	nvram_set("b", "2");
	nvram_set("a", "x=y z");
	nvram_set("c", "");
	result r = nvram_tool({ "show" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "a=x=y z\nb=2\nc=\n");
	// Keys and values without separators: 6 for a, 2 for b and 1 for c.
	EXPECT_EQ(r.err, "size: 9 bytes\n");

	// Removes any earlier image, so the one read below was written by this commit.
	unlink(NVRAM_IMAGE);
	r = nvram_tool({ "commit" });
	EXPECT_EQ(r.status, 0) << r.err;
	std::string why;
	auto image = nv_image_read(NVRAM_IMAGE, why);
	ASSERT_TRUE(image) << why;
	EXPECT_EQ(*image, (nvram_entries{ { "a", "x=y z" }, { "b", "2" }, { "c", "" } }));
}

TEST_F(NvramTool, ShowCannotBeMadeToListAnotherSetting)
{
	std::string script = "#!/bin/sh\necho a\\b\r\n\tdone\x01";
	nvram_set("rc_startup", script);
	nvram_set("wan_hostname", "gw\nhttp_passwd=forged");
	result r = nvram_tool({ "show" });
	EXPECT_EQ(r.status, 0);
	// Newline, carriage return and \x01 are shown as escapes and a backslash is doubled, while a
	// tab stays. Each setting thus keeps to one line, and the text after the newline in
	// wan_hostname cannot start a line of its own.
	EXPECT_EQ(r.out, "rc_startup=#!/bin/sh\\necho a\\\\b\\r\\n\tdone\\x01\n"
			 "wan_hostname=gw\\nhttp_passwd=forged\n");
	EXPECT_EQ(r.out.find("\nhttp_passwd="), std::string::npos);
	EXPECT_EQ(nvram_tool({ "get", "rc_startup" }).out, script + "\n") << "get stays byte-exact";
}

// What `get` wrote, `setfile` reads back, past what one argument can carry
// and up to the store's limit.
TEST_F(NvramTool, SetfileTakesWhatGetWrote)
{
	std::string big;
	// Each piece is shorter than 100 bytes, so the last one cannot push the value over the limit.
	for (int i = 0; big.size() < NVRAM_VALUE_MAX - 100; i++)
		big += "f" + std::to_string(i) + ":on:tcp:" + std::to_string(10000 + i) + ":192.168.1.2:80 ";
	for (const std::string &value : { std::string("two\nlines\n"), std::string(""), big }) {
		// setfile drops one final newline, the one get adds. "two\nlines\n" is written with two at
		// the end and keeps its own.
		write_file("/tmp/nvtool/value", value + "\n");
		EXPECT_EQ(nvram_tool({ "setfile", "fk", "/tmp/nvtool/value" }).status, 0);
		EXPECT_EQ(nvram_safe_get("fk"), value);
		result r = nvram_tool({ "get", "fk" });
		write_file("/tmp/nvtool/value", r.out);
		EXPECT_EQ(nvram_tool({ "setfile", "fk", "/tmp/nvtool/value" }).status, 0);
		EXPECT_EQ(nvram_safe_get("fk"), value) << "after a round trip";
	}
	// Without a final newline nothing is dropped, and a value of exactly the limit is accepted.
	write_file("/tmp/nvtool/value", std::string(NVRAM_VALUE_MAX, 'x'));
	EXPECT_EQ(nvram_tool({ "setfile", "max", "/tmp/nvtool/value" }).status, 0);
	EXPECT_EQ(nvram_safe_get("max").size(), NVRAM_VALUE_MAX);

	struct {
		std::string content;
		const char *err;
	} refused[] = {
		{ std::string(NVRAM_VALUE_MAX + 1, 'x'), "is more than 1048576 bytes, the most a value can be" },
		{ std::string(NVRAM_VALUE_MAX + 1, 'x') + "\n", "is more than 1048576 bytes" },
		{ std::string("a\0b", 3), "contains a NUL byte" },
	};
	for (const auto &c : refused) {
		write_file("/tmp/nvtool/value", c.content);
		result r = nvram_tool({ "setfile", "fk", "/tmp/nvtool/value" });
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
		// fk still holds big from the last round of the loop above.
		EXPECT_EQ(nvram_safe_get("fk"), big) << "a refused value changes nothing";
	}
	result r = nvram_tool({ "setfile", "fk", "/tmp/nvtool/nosuch" });
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "nvram: /tmp/nvtool/nosuch: No such file or directory\n");
	EXPECT_EQ(nvram_tool({ "setfile", "fk" }).status, 1);
}

TEST_F(NvramTool, UsageNamesThePaths)
{
	result r = nvram_tool({});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	for (const char *s : { "get KEY", "set KEY=VALUE", "setfile KEY FILE", "unset KEY", "show", "commit", NVRAM_LIVE_DIR, NVRAM_IMAGE })
		EXPECT_NE(r.err.find(s), std::string::npos) << s;
}

TEST_F(NvramTool, CommitFailureIsReported)
{
	// The image's directory is a file: nothing can be created in it.
	std::string dir = std::string(NVRAM_IMAGE).substr(0, std::string(NVRAM_IMAGE).rfind('/'));
	std::system(("rm -rf " + dir + " && touch " + dir).c_str());
	result r = nvram_tool({ "commit" });
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("nvram: commit: "), std::string::npos) << r.err;
	// Removes the plain file so that a later commit can create the directory again.
	unlink(dir.c_str());
}

} // namespace
