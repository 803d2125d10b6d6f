// The crash reporter, for real: a forked copy of this test crashes.
#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/airbag.h"
#include "support/util.h"

namespace {

[[gnu::noinline]] void crash_by(int sig)
{
	raise(sig);
}

// A store into a page that forbids access: a fault of the hardware, not
// a signal sent.
[[gnu::noinline]] void write_to_forbidden_page()
{
	void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	*static_cast<volatile int *>(page) = 1;
}

TEST(airbag_death, reports_and_dies_by_the_signal)
{
	struct {
		int sig;
		const char *name;
	} cases[] = {
		{ SIGSEGV, "SIGSEGV" }, { SIGBUS, "SIGBUS" }, { SIGILL, "SIGILL" }, { SIGFPE, "SIGFPE" }, { SIGABRT, "SIGABRT" },
	};
	for (const auto &c : cases) {
		unlink("/tmp/crash.log");
		std::string crumb = std::string("step before ") + c.name;
		EXPECT_EXIT(
			{
				airbag_init();
				airbag_setpostinfo("an older step");
				airbag_setpostinfo(crumb.c_str());
				crash_by(c.sig);
			},
			testing::KilledBySignal(c.sig), "")
			<< c.name;
		std::string log = read_file("/tmp/crash.log");
		EXPECT_NE(log.find(std::string("crashed by ") + c.name), std::string::npos) << log;
		EXPECT_NE(log.find("last step: " + crumb + "\n"), std::string::npos) << log;
		EXPECT_EQ(log.find("an older step"), std::string::npos) << log;
		EXPECT_NE(log.find("[0x"), std::string::npos) << "no backtrace: " << log;
	}
}

TEST(airbag_death, a_real_fault_is_reported_and_appended)
{
	unlink("/tmp/crash.log");
	for (int i = 0; i < 2; i++)
		EXPECT_EXIT(
			{
				airbag_init();
				airbag_setpostinfo("start_lan");
				write_to_forbidden_page();
			},
			testing::KilledBySignal(SIGSEGV), "");
	std::string log = read_file("/tmp/crash.log");
	size_t first = log.find("last step: start_lan\n");
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_NE(log.find("last step: start_lan\n", first + 1), std::string::npos) << log;
}

[[gnu::noinline]] void throw_runtime_error()
{
	throw std::runtime_error("rule buffer gone");
}

// Past a noexcept frame nobody can catch it (the test's own harness
// catches what leaves the statement).
[[gnu::noinline]] void throw_uncaught() noexcept
{
	throw_runtime_error();
}

// An exception nobody catches: its text on stderr, then the SIGABRT report.
TEST(airbag_death, an_uncaught_exception_says_what_it_was)
{
	unlink("/tmp/crash.log");
	EXPECT_EXIT(
		{
			airbag_init();
			airbag_setpostinfo("start_firewall");
			throw_uncaught();
		},
		testing::KilledBySignal(SIGABRT), "terminate called: rule buffer gone");
	std::string log = read_file("/tmp/crash.log");
	EXPECT_NE(log.find("crashed by SIGABRT (6), last step: start_firewall\n"), std::string::npos) << log;
}

}
