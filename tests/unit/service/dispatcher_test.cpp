// The dispatcher against a table of recording operations: which operation
// a command line reaches, the result, and what is printed.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/nvram.h"
#include "service/applets.h"
#include "service/service.h"
#include "support/fakes.h"

namespace {

// Feeds command lines to the dispatcher with a table whose operations just append a line to a
// shared list, then compares that list, the result and both output streams. dispatch() empties the
// list, puts the program name in front of the words and runs the table through run_main, so the
// list describes the latest command line alone. The later tests depend on the order of their
// calls: the dispatcher keeps the recorded state of the watched keys between command lines, and
// the fixture deletes it before each test. A real process named disp_daemon stands for the watched
// daemon.
std::vector<std::string> calls;
bool start_changes_key = false;

// Indexed by the template argument of the recorders, so the order must follow the rows of
// test_table: rec_stop<6> sits in the seventh row and logs "stop stoponly". A row inserted in one
// place alone would make the recorders log the wrong names.
const char *const names[] = { "lan", "native7", "wan", "plain_08", "syslog", "bridging", "stoponly",
			      "vlantagging", "bridgesif", "keyed_fifteen15", "mainonly_sixteen", "keyonly",
			      "startonly_name16" };

template <int N> int rec_start()
{
	calls.push_back(std::string("start ") + names[N]);
	// Nonzero on purpose: the cases expect 0 after a start, stop or restart, which shows that the
	// operation's own return value is not passed on.
	return 5;
}
template <int N> int rec_stop()
{
	calls.push_back(std::string("stop ") + names[N]);
	return 5;
}
template <int N> int rec_restart()
{
	calls.push_back(std::string("restart ") + names[N]);
	return 5;
}
int rec_main(int argc, char **argv)
{
	std::string line = "main argc=" + std::to_string(argc);
	// Runs to the null pointer instead of argc, so a vector that is not terminated where argc says
	// shows up as a mismatch in the recorded line.
	for (int i = 0; argv[i]; i++)
		line += std::string(" [") + argv[i] + "]";
	calls.push_back(line);
	// Unlike the 5 of the other recorders, this value is expected back as the result of the
	// command.
	return 7;
}

int keyed_start()
{
	calls.push_back("start keyed_fifteen15");
	// Changes a watched key in the middle of the start, which lets a test tell a state recorded
	// before the start from one recorded after it.
	if (start_changes_key)
		nvram_set("disp_k_a", std::to_string(rand()));
	return 5;
}
// The watched keys, in one string separated by blanks.
const char *keyed_deps() { return "disp_k_a disp_k_b"; }
// Must equal the name given to start_daemon, since the dispatcher looks the process up by it.
const char *keyed_proc() { return "disp_daemon"; }
const char *keyonly_deps() { return "disp_k_c"; }

// The columns are name, start, watched keys, watched process, stop, main and restart. The rows
// cover the combinations that matter: restart built from stop and start, a restart of its own, and
// services lacking one or more operations. Name lengths of 7, 8, 15 and 16 sit at the edges of the
// tab stops in the listing.
const service_entry test_table[] = {
	{ "lan", rec_start<0>, nullptr, nullptr, rec_stop<0>, nullptr, nullptr },
	{ "native7", rec_start<1>, nullptr, nullptr, rec_stop<1>, rec_main, rec_restart<1> },
	{ "wan", nullptr, nullptr, nullptr, rec_stop<2>, nullptr, nullptr },
	{ "plain_08", rec_start<3>, nullptr, nullptr, rec_stop<3>, rec_main, nullptr },
	{ "syslog", nullptr, nullptr, nullptr, rec_stop<4>, nullptr, nullptr },
	{ "bridging", nullptr, nullptr, nullptr, rec_stop<5>, nullptr, nullptr },
	{ "stoponly", nullptr, nullptr, nullptr, rec_stop<6>, nullptr, rec_restart<6> },
	{ "vlantagging", nullptr, nullptr, nullptr, rec_stop<7>, nullptr, nullptr },
	{ "bridgesif", nullptr, nullptr, nullptr, rec_stop<8>, nullptr, nullptr },
	{ "keyed_fifteen15", keyed_start, keyed_deps, keyed_proc, rec_stop<9>, nullptr, nullptr },
	{ "mainonly_sixteen", nullptr, nullptr, nullptr, nullptr, rec_main, nullptr },
	{ "keyonly", rec_start<11>, keyonly_deps, nullptr, rec_stop<11>, nullptr, nullptr },
	{ "startonly_name16", rec_start<12>, nullptr, nullptr, nullptr, nullptr, nullptr },
};

int run_test_table(int argc, char **argv)
{
	// run_main takes a plain function pointer, so the table is bound here and not in a capturing
	// lambda.
	return run_service_command(test_table, argc, argv);
}

outcome dispatch(std::vector<std::string> words)
{
	calls.clear();
	// The caller's words thus begin at argv[1], and "-f" after name and operation lands in
	// argv[3].
	words.insert(words.begin(), "service");
	return run_main(run_test_table, std::move(words));
}

// Tabs bring each name to the same column: after the leading tab a name of 7 characters takes
// three tabs, one of 8 to 15 takes two and one of 16 takes one. A restart is listed as emulated
// where start and stop exist without a restart operation. mainonly_sixteen appears in the second
// list alone, as it has none of the three.
const char usage_text[] =
	"service servicename start|stop|restart|shutdown|main args... [-f]\n"
	"commands:\n"
	"start    : starts a registered service\n"
	"stop     : stops a registered service\n"
	"restart  : restarts a registered service\n"
	"shutdown : shutdown all service\n"
	"\n"
	"options:\n"
	"-f : force start of service, no matter if neccessary\n"
	"List of services:\n"
	"\tlan\t\t\t[start] [stop] [restart] (emulated) \n"
	"\tnative7\t\t\t[start] [stop] [restart] (native) \n"
	"\twan\t\t\t[stop] \n"
	"\tplain_08\t\t[start] [stop] [restart] (emulated) \n"
	"\tsyslog\t\t\t[stop] \n"
	"\tbridging\t\t[stop] \n"
	"\tstoponly\t\t[stop] [restart] (native) \n"
	"\tvlantagging\t\t[stop] \n"
	"\tbridgesif\t\t[stop] \n"
	"\tkeyed_fifteen15\t\t[start] [stop] [restart] (emulated) \n"
	"\tkeyonly\t\t\t[start] [stop] [restart] (emulated) \n"
	"\tstartonly_name16\t[start] \n"
	"\n"
	"List of main routines:\n"
	"\tnative7\t\t\t[main]\n"
	"\tplain_08\t\t[main]\n"
	"\tmainonly_sixteen\t[main]\n";

struct dispatch_case {
	std::vector<std::string> words;	// after the program name
	// Compared with the global list of the same name, so the order of the operations counts too.
	std::vector<std::string> calls;
	int result;
	std::string out, err;
};

std::vector<dispatch_case> dispatch_cases()
{
	std::string long_name(5000, 'x');
	// In the shutdown row, services stop in table order except wan, vlantagging, bridgesif,
	// bridging, syslog and lan, which come last in that order; rows without a stop are passed
	// over. An unknown service prints an error, while a known one lacking the operation just gives
	// -1. For main, the service name becomes argv[0] and the word "main" drops out, so "plain_08
	// main -f" plus two more words gives argc 4, with "-f" handed on as an ordinary argument.
	return {
		{ {}, {}, -1, usage_text, "" },
		{ { "plain_08" }, {}, -1, usage_text, "" },
		{ { "shutdown" }, { "stop native7", "stop plain_08", "stop stoponly", "stop keyed_fifteen15", "stop keyonly",
				    "stop wan", "stop vlantagging", "stop bridgesif", "stop bridging", "stop syslog", "stop lan" },
		  0, "", "" },
		{ { "nosuch", "start" }, {}, -1, "", "method nosuch not found\n" },
		{ { "Plain_08", "start" }, {}, -1, "", "method Plain_08 not found\n" },
		{ { "", "start" }, {}, -1, "", "method  not found\n" },
		{ { "pl\xc3\xa4in\xff", "start" }, {}, -1, "", "method pl\xc3\xa4in\xff not found\n" },
		{ { long_name, "start", long_name }, {}, -1, "", "method " + long_name + " not found\n" },
		{ { "plain_08", "frobnicate" }, {}, -1, "", "" },
		{ { "plain_08", "" }, {}, -1, "", "" },
		{ { "mainonly_sixteen", "start" }, {}, -1, "", "" },
		{ { "stoponly", "start" }, {}, -1, "", "" },
		{ { "startonly_name16", "stop" }, {}, -1, "", "" },
		{ { "keyonly", "main" }, {}, -1, "", "" },
		{ { "plain_08", "start" }, { "start plain_08" }, 0, "", "" },
		{ { "plain_08", "stop" }, { "stop plain_08" }, 0, "", "" },
		{ { "plain_08", "restart" }, { "stop plain_08", "start plain_08" }, 0, "", "" },
		{ { "native7", "restart" }, { "restart native7" }, 0, "", "" },
		{ { "stoponly", "restart" }, { "restart stoponly" }, 0, "", "" },
		{ { "wan", "restart" }, {}, -1, "", "" },
		{ { "startonly_name16", "restart" }, {}, -1, "", "" },
		{ { "mainonly_sixteen", "main" }, { "main argc=1 [mainonly_sixteen]" }, 7, "", "" },
		{ { "mainonly_sixteen", "main", "bound" }, { "main argc=2 [mainonly_sixteen] [bound]" }, 7, "", "" },
		{ { "plain_08", "main", "-f", "", "\xff" }, { "main argc=4 [plain_08] [-f] [] [\xff]" }, 7, "", "" },
		{ { "plain_08", "main", long_name }, { "main argc=2 [plain_08] [" + long_name + "]" }, 7, "", "" },
		{ { "plain_08", "start", "-f", "extra" }, { "start plain_08" }, 0, "", "" },
	};
}

class Dispatch : public testing::Test {
protected:
	void SetUp() override
	{
		// With no recorded state the first unforced start in a test runs, whatever earlier tests
		// left behind.
		nvram_delstates("disp_k_a disp_k_b disp_k_c");
		start_changes_key = false;
	}
	void TearDown() override { nvram_unset("console_debug"); }
};

TEST_F(Dispatch, CommandLines)
{
	for (const dispatch_case &c : dispatch_cases()) {
		std::string line;
		// Cuts each word to 40 characters, or the 5000-character names would flood a failure
		// message.
		for (const std::string &w : c.words)
			line += " [" + w.substr(0, 40) + "]";
		SCOPED_TRACE("service" + line);
		outcome o = dispatch(c.words);
		EXPECT_EQ(calls, c.calls);
		EXPECT_EQ(o.result, c.result);
		EXPECT_EQ(o.out, c.out);
		EXPECT_EQ(o.err, c.err);
	}
}

TEST_F(Dispatch, DebugLinesOfAStart)
{
	nvram_set("console_debug", "1");
	pid_t daemon = start_daemon("disp_daemon");
	dispatch({ "keyed_fifteen15", "start" });	// records the state
	fake::reset();
	dispatch({ "keyed_fifteen15", "start" });
	// Keys unchanged and daemon alive, so the start is skipped, yet the log still shows both
	// checks being made.
	EXPECT_EQ(calls, std::vector<std::string>{});
	EXPECT_EQ(fake::log_lines(), (std::vector<std::string>{
					     "debug: call service for keyed_fifteen15\n",
					     "debug: call start for keyed_fifteen15\n",
					     "debug: keyed_fifteen15_deps exists, check nvram params disp_k_a disp_k_b\n",
					     "debug: keyed_fifteen15_proc exists, check process\n",
				     }));
	// Also reaps the child, so that no zombie keeps the name in the process table.
	end_daemon(daemon);
	fake::reset();
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" });
	EXPECT_TRUE(fake::logged("process died or is not existing, trigger restart\n"));

	fake::reset();
	dispatch({ "nosuch", "start" });
	// The missing function is named operation first, then service.
	EXPECT_EQ(fake::log_lines(), (std::vector<std::string>{ "debug: call service for nosuch\n",
								 "debug: function start_nosuch not found\n" }));
	fake::reset();
	dispatch({ "plain_08", "frobnicate" });
	EXPECT_TRUE(fake::logged("function frobnicate_plain_08 not found\n"));
	fake::reset();
	dispatch({ "native7", "restart" });
	EXPECT_TRUE(fake::logged("call restart for native7\n"));
}

// The service table's own listing, whole.
TEST_F(Dispatch, UsageListingOfTheServiceTable)
{
	outcome o = run_main(service_main, { "service" });
	EXPECT_EQ(o.result, -1);
	EXPECT_EQ(o.out, read_file(SOURCE_DIR "/tests/unit/service/usage.txt"));
	EXPECT_EQ(o.err, "");
}

// Keys unchanged and the daemon running: no start.  The daemon gone: start.
TEST_F(Dispatch, StartRuleWatchesTheDaemon)
{
	pid_t daemon = start_daemon("disp_daemon");
	// Runs although the daemon is alive, because there is no recorded state to compare with.
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" }) << "nothing recorded yet";
	outcome o = dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{});
	// A skipped start counts as success.
	EXPECT_EQ(o.result, 0);

	end_daemon(daemon);
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" });
	// keyed_start launches nothing, so the process is still missing and the unchanged keys do not
	// hold the start back.
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" }) << "still gone";

	// The daemon is brought back first, leaving the changed key as the sole reason to start.
	daemon = start_daemon("disp_daemon");
	nvram_set("disp_k_b", "changed " + std::to_string(rand()));
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" }) << "a key changed";
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{});
	end_daemon(daemon);
}

// -f starts, and the state is recorded after the start, with what the start
// itself changed.
TEST_F(Dispatch, ForcedStartRecordsTheStateAfterwards)
{
	pid_t daemon = start_daemon("disp_daemon");
	// Records a baseline; without it the last start would run for want of any state.
	dispatch({ "keyed_fifteen15", "start" });
	start_changes_key = true;
	dispatch({ "keyed_fifteen15", "start", "-f" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" });
	start_changes_key = false;
	// A state taken before the forced start would hold the old disp_k_a, and this plain start
	// would run.
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{}) << "the start's own change counted as a change";
	end_daemon(daemon);
}

// Without a daemon to watch only a changed key or -f as the fourth word
// starts it.
TEST_F(Dispatch, ForceFlagOnlyAsFourthWord)
{
	// Records the state of disp_k_c, on which the unforced cases below rely to be skipped.
	dispatch({ "keyonly", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyonly" });
	// The fourth word counts the program name: in "service keyonly start -f" the flag matches, and
	// after an extra "x" it is the fifth word and is ignored. The comparison is exact, so "-F" and
	// "-f=1" do not match.
	struct {
		std::vector<std::string> words;
		bool started;
	} cases[] = {
		{ { "keyonly", "start" }, false },
		{ { "keyonly", "start", "-F" }, false },
		{ { "keyonly", "start", "x", "-f" }, false },
		{ { "keyonly", "start", "-f=1" }, false },
		{ { "keyonly", "start", "--f" }, false },
		{ { "keyonly", "start", "-f" }, true },
		{ { "keyonly", "start", "-f", "x" }, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.words.size() > 2 ? c.words[2] + " " + (c.words.size() > 3 ? c.words[3] : "") : "plain");
		dispatch(c.words);
		EXPECT_EQ(calls, c.started ? std::vector<std::string>{ "start keyonly" } : std::vector<std::string>{});
	}
}

// A restart does not look at the keys and records no state.
TEST_F(Dispatch, RestartBypassesTheStartRule)
{
	pid_t daemon = start_daemon("disp_daemon");
	dispatch({ "keyed_fifteen15", "start" });
	nvram_set("disp_k_a", "changed " + std::to_string(rand()));
	// Emulated as stop, then start, since the row has no restart operation.
	dispatch({ "keyed_fifteen15", "restart" });
	EXPECT_EQ(calls, (std::vector<std::string>{ "stop keyed_fifteen15", "start keyed_fifteen15" }));
	// The daemon is alive throughout, so this start can run only because disp_k_a still differs
	// from the state recorded by the first start.
	dispatch({ "keyed_fifteen15", "start" });
	EXPECT_EQ(calls, std::vector<std::string>{ "start keyed_fifteen15" }) << "the change is still pending";
	end_daemon(daemon);
}

}
