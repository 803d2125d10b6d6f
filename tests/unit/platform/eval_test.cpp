// Running programs for real: the recorder passes every command on.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/runner.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

// There is no TearDown: pass-through is switched off again by the reset of the fakes before every
// test, which fakes_test.cpp checks.
struct real_commands : testing::Test {
	void SetUp() override { fake::pass_through(true); }
};

using clock_type = std::chrono::steady_clock;

// A signal set of /proc/PID/status, such as "SigIgn:".
unsigned long long signal_set(const std::string &status, const char *field)
{
	// A missing field yields all ones, so a comparison with 0 fails instead of passing on a line
	// that was not there. The parse skips the tab after the colon, reads hex and stops at the
	// line's end.
	size_t p = status.find(field);
	return p == std::string::npos ? ~0ull : std::stoull(status.substr(p + strlen(field)), nullptr, 16);
}

double seconds_since(clock_type::time_point t)
{
	return std::chrono::duration<double>(clock_type::now() - t).count();
}

TEST_F(real_commands, arguments_reach_the_program_word_for_word)
{
	const std::vector<std::string> words = {
		"two words", "it's", "\"double\"", "a;b", "$(touch /tmp/pwned)", "`touch /tmp/pwned`",
		"*", "", "line\nbreak", "-n", "\\", "$HOME",
	};
	// The program receives a backslash and an n, which printf itself turns into a newline. It
	// reuses the format for each further argument, so every word gets its own bracketed line and
	// the empty word shows as "[]".
	std::vector<const char *> argv = { "printf", "[%s]\\n" };
	std::string expected;
	for (const std::string &w : words) {
		// The pointers stay valid because words outlives the call and is never changed.
		argv.push_back(w.c_str());
		expected += "[" + w + "]\n";
	}
	argv.push_back(nullptr);
	ASSERT_EQ(_evalpid(argv.data(), "/tmp/words", 0, nullptr), 0);
	EXPECT_EQ(read_file("/tmp/words"), expected);
	// Had a shell seen the words, one of the substitutions would have created this file.
	EXPECT_NE(access("/tmp/pwned", F_OK), 0);
}

TEST_F(real_commands, exit_status_is_returned)
{
	// A death by signal is reported the way shells do, as 128 plus the number: kill -9 gives 137.
	struct {
		const char *script;
		int status;
	} cases[] = {
		{ "exit 0", 0 },
		{ "exit 7", 7 },
		{ "kill -9 $$", 128 + SIGKILL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(eval_va("sh", "-c", c.script), c.status) << c.script;
}

TEST_F(real_commands, missing_program_fails_with_its_name_logged)
{
	EXPECT_NE(eval_va("/nonexistent/qv-no-such-program", "x"), 0);
	EXPECT_TRUE(fake::logged("qv-no-such-program"));
	const char *argv[] = { "qv-no-such-program-either", nullptr };
	// With a pid holder the call does not wait for the program to end, yet a program that cannot
	// be started must still give a nonzero status.
	pid_t pid = 0;
	EXPECT_NE(_evalpid(argv, nullptr, 0, &pid), 0);
	EXPECT_TRUE(fake::logged("qv-no-such-program-either"));
}

TEST_F(real_commands, output_file_takes_stdout_and_stderr_and_is_truncated)
{
	{
		// The old text has 37 bytes and the new output 8, so without truncation a tail of the old
		// would remain. Both new lines survive only if stdout and stderr do not overwrite each
		// other from separate offsets.
		std::ofstream old("/tmp/out");
		old << "old text that is longer than the new\n";
	}
	const char *argv[] = { "sh", "-c", "echo out; echo err >&2", nullptr };
	ASSERT_EQ(_evalpid(argv, "/tmp/out", 0, nullptr), 0);
	EXPECT_EQ(read_file("/tmp/out"), "out\nerr\n");
}

TEST_F(real_commands, silenced_command_writes_nothing_to_our_output)
{
	// The capture redirects descriptors 1 and 2 themselves, so it would also catch what a child
	// writes, not just this process's own streams.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(eval_va_silence("sh", "-c", "echo out; echo err >&2; exit 3"), 3);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(real_commands, capture_reads_all_of_stdout)
{
	std::string out;
	run_request req;
	// 300000 bytes are more than a Linux pipe holds by default, so the child blocks until someone
	// reads. Waiting for its exit before reading would hang here.
	req.argv = { "sh", "-c", "echo hello; echo err >&2; head -c 300000 /dev/zero" };
	// With capture set, the output file receives stderr alone.
	req.output = "/tmp/err";
	req.capture = &out;
	ASSERT_EQ(spawn_command(req), 0);
	EXPECT_EQ(out.size(), 6u + 300000u);
	EXPECT_EQ(out.substr(0, 6), "hello\n");
	EXPECT_EQ(read_file("/tmp/err"), "err\n");
}

TEST_F(real_commands, timeout_kills_the_command)
{
	auto start = clock_type::now();
	const char *argv[] = { "sleep", "30", nullptr };
	// The third argument is the limit in seconds. The bound of 5 below leaves room for a slow
	// machine and is still far from the 30 the command asks for.
	EXPECT_EQ(_evalpid(argv, nullptr, 1, nullptr), 128 + SIGKILL);
	EXPECT_LT(seconds_since(start), 5);
	EXPECT_TRUE(fake::logged("sleep killed after 1 seconds"));

	// Also while its output is being read.
	start = clock_type::now();
	std::string out;
	run_request req;
	// The exec makes sleep take the shell's place, so the killed process is the one holding the
	// pipe. A separate sleep could keep the pipe open after its shell died and delay the end of
	// the output.
	req.argv = { "sh", "-c", "echo started; exec sleep 30" };
	req.timeout = 1;
	req.capture = &out;
	EXPECT_EQ(spawn_command(req), 128 + SIGKILL);
	EXPECT_LT(seconds_since(start), 5);
	// Output read before the kill is kept.
	EXPECT_EQ(out, "started\n");
}

TEST_F(real_commands, pid_holder_returns_at_once)
{
	auto start = clock_type::now();
	const char *argv[] = { "sleep", "30", nullptr };
	pid_t pid = 0;
	ASSERT_EQ(_log_evalpid(argv, nullptr, 0, &pid), 0);
	EXPECT_LT(seconds_since(start), 5);
	ASSERT_GT(pid, 0);
	// Signal 0 delivers nothing and only asks whether the process exists.
	EXPECT_EQ(kill(pid, 0), 0);
	EXPECT_TRUE(fake::logged("service: sleep 30"));
	EXPECT_FALSE(fake::commands().back().waited);
	// The command was not waited for, so the test has to end it and reap it; otherwise the sleep
	// would outlive the test.
	kill(pid, SIGKILL);
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSIGNALED(status));
}

// Ignored or blocked signals of this process must not reach a daemon.
TEST_F(real_commands, child_starts_with_default_signals)
{
	struct sigaction old_term, ign = {};
	// Ignored signals and the blocked mask survive an exec, unlike handlers, so the child has them
	// unless they are reset before the program starts.
	ign.sa_handler = SIG_IGN;
	sigaction(SIGTERM, &ign, &old_term);
	sigset_t usr2, old_mask;
	sigemptyset(&usr2);
	sigaddset(&usr2, SIGUSR2);
	pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);

	// If SIGTERM were still ignored, the shell would survive its own kill and reach exit 0.
	int killed = eval_va("sh", "-c", "kill -TERM $$; exit 0");
	std::string status;
	run_request req;
	req.argv = { "cat", "/proc/self/status" };
	req.capture = &status;
	int r = spawn_command(req);

	// Signals are restored before the checks, since a failing ASSERT returns at once and would
	// leave the process altered for later tests.
	pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
	sigaction(SIGTERM, &old_term, nullptr);

	EXPECT_EQ(killed, 128 + SIGTERM);
	ASSERT_EQ(r, 0);
	// Signal n is bit n - 1 of these sets, so signals 32 and 33 below are bits 31 and 32, together
	// 0x180000000.
	EXPECT_EQ(signal_set(status, "SigBlk:"), 0u) << status;
	// glibc keeps its two internal signals (32 and 33) ignored in a child.
	EXPECT_EQ(signal_set(status, "SigIgn:") & ~0x180000000ull, 0u) << status;
}

TEST_F(real_commands, open_files_do_not_leak_into_children)
{
	int fd = open("/tmp", O_RDONLY);	// deliberately without O_CLOEXEC
	// Descriptors 0 to 2 are the standard streams, which a child has anyway, so only a higher one
	// can show a leak.
	ASSERT_GE(fd, 3);
	std::string check = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ]";
	// The shell looks into its own descriptor table; status 1 means the test was false and the
	// descriptor is not there.
	EXPECT_EQ(eval_va("sh", "-c", check), 1);
	close(fd);
}

TEST_F(real_commands, child_gets_the_environment_of_the_call)
{
	setenv("QV_TEST_VALUE", "a b;c", 1);
	std::string out;
	run_request req;
	req.argv = { "sh", "-c", "printf %s \"$QV_TEST_VALUE\"" };
	req.capture = &out;
	EXPECT_EQ(spawn_command(req), 0);
	// The variable may go only after the call, as the child must see the environment of that
	// moment.
	unsetenv("QV_TEST_VALUE");
	EXPECT_EQ(out, "a b;c");
}

TEST_F(real_commands, shell_quote_round_trips_through_the_shell)
{
	const std::string cases[] = {
		"", "plain", "two words", "it's", "''", "'\\''", "a\nb\n", "$(touch /tmp/pwned)",
		"`touch /tmp/pwned`", "; touch /tmp/pwned", "&& touch /tmp/pwned", "| cat", "\"\\\"",
		"$HOME ${PATH} $1", "* ? [a]", "~root", "!x", "-n", "\t\r\x01\x7f", "\xff\xfe\x80 not utf-8",
	};
	for (const std::string &value : cases) {
		// sysprintf formats first, so %% leaves the shell's printf a plain %s: for "two words" the
		// line reads printf %s, the quoted value, then the redirection. The value is an argument
		// and not the format, so backslashes and percent signs in it stay as they are.
		ASSERT_EQ(sysprintf("printf %%s %s > /tmp/quoted", shell_quote(value).c_str()), 0) << value;
		EXPECT_EQ(read_file("/tmp/quoted"), value);
	}
	EXPECT_NE(access("/tmp/pwned", F_OK), 0);
}

TEST_F(real_commands, shell_line_runs_through_sh)
{
	EXPECT_EQ(qv_system("echo one > /tmp/line && echo two >> /tmp/line"), 0);
	EXPECT_EQ(read_file("/tmp/line"), "one\ntwo\n");
	EXPECT_EQ(qv_system("exit 4"), 4);
}

// Without pass-through the recorder sees what would run.
TEST(recorded_commands, shell_lines_and_vectors_are_recorded_as_run)
{
	eval_va("ip", "link", "set", "eth 0", "up");
	log_eval_va("brctl", "addbr", "br0");
	eval_va_silence("iptables", "-F");
	sysprintf("echo %d > %s", 1, "/proc/x");
	ASSERT_EQ(fake::commands().size(), 4u);
	EXPECT_EQ(fake::commands()[0].argv, (std::vector<std::string>{ "ip", "link", "set", "eth 0", "up" }));
	EXPECT_TRUE(fake::commands()[0].waited);
	EXPECT_EQ(fake::commands()[0].output, "");
	// Silencing shows up in the record as an output file of /dev/null.
	EXPECT_EQ(fake::commands()[2].output, "/dev/null");
	// A formatted line is recorded after its arguments are filled in, as the third word of a shell
	// call, while the vectors above keep "eth 0" as one word.
	EXPECT_EQ(fake::commands()[3].argv, (std::vector<std::string>{ "/bin/sh", "-c", "echo 1 > /proc/x" }));
	EXPECT_EQ(fake::log_lines(), (std::vector<std::string>{ "service: brctl addbr br0" }));
}

}
