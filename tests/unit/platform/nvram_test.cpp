// The settings store's semantics, in one process.
#include "platform/nvram.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "nvram_test.h"
#include "support/util.h"
#include "support/fakes.h"

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;

// Exercises the settings store's calls from a single process: reads, defaults, writes, refusals,
// change records, listing, export to files and the read observer. The fixture empties the store
// and sets eight known keys before each of its tests, so a test can name expected values directly
// and change or clear keys without affecting the next. Many checks are tables of closures or
// inputs walked by one loop, with a text that names the failing row. The NvramDefaults and
// NvramHandles suites do without the fixture, and the former makes its own factory boot.
class Nvram : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(nvram_clear(), 0);
		for (const auto &[k, v] : entries{ { "one", "1" },
						   { "empty", "" },
						   { "words", "eth0 wlan0\tbr0" },
						   { "n", "42" },
						   { "neg", "-7" },
						   { "text", "abc" },
						   { "wl0_ssid", "net" },
						   { "eth0_mode", "ap" } })
			ASSERT_EQ(nvram_set(k, v), 0) << k;
	}
};

// Turns a bool into text so that yes/no answers fit the same string column as the other reads.
std::string b(bool v)
{
	return v ? "true" : "false";
}

TEST_F(Nvram, Reads)
{
	// The first is the largest 32-bit int, the second one more than that, and the third is too
	// large even for a 64-bit long.
	for (const auto &[k, v] : entries{ { "int_max", "2147483647" }, { "past_int", "2147483648" },
					   { "past_long", "99999999999999999999" } })
		ASSERT_EQ(nvram_set(k, v), 0) << k;
	struct {
		const char *what;
		// Each call is wrapped to return a string, so text, numbers and bools share one table. The
		// calls run in the loop below, after the three keys above are set.
		std::function<std::string()> got;
		const char *want;
	} cases[] = {
		{ "set", [] { return nvram_safe_get("one"); }, "1" },
		{ "unset reads empty", [] { return nvram_safe_get("nosuch"); }, "" },
		{ "empty value exists", [] { return b(nvram_exists("empty")); }, "true" },
		{ "unset does not exist", [] { return b(nvram_exists("nosuch")); }, "false" },
		{ "geti", [] { return std::to_string(nvram_geti("n")); }, "42" },
		{ "geti negative", [] { return std::to_string(nvram_geti("neg")); }, "-7" },
		{ "geti text", [] { return std::to_string(nvram_geti("text")); }, "0" },
		{ "geti at the top of an int", [] { return std::to_string(nvram_geti("int_max")); }, "2147483647" },
		// Out of range reads 0 on every word size (strtol's clamp would
		// give a 32-bit board 2147483647 for both).
		{ "geti past an int", [] { return std::to_string(nvram_geti("past_int")); }, "0" },
		{ "geti past a long", [] { return std::to_string(nvram_geti("past_long")); }, "0" },
		{ "geti unset", [] { return std::to_string(nvram_geti("nosuch")); }, "0" },
		{ "match", [] { return b(nvram_match("one", "1")); }, "true" },
		{ "match other", [] { return b(nvram_match("one", "11")); }, "false" },
		{ "unset matches empty", [] { return b(nvram_match("nosuch", "")); }, "true" },
		{ "invmatch unset vs empty", [] { return b(nvram_invmatch("nosuch", "")); }, "false" },
		{ "invmatch empty vs empty", [] { return b(nvram_invmatch("empty", "")); }, "false" },
		{ "invmatch set vs empty", [] { return b(nvram_invmatch("one", "")); }, "true" },
		{ "matchi", [] { return b(nvram_matchi("n", 42)); }, "true" },
		{ "matchi is on the text", [] { return b(nvram_matchi("text", 0)); }, "false" },
		{ "matchi unset vs 0", [] { return b(nvram_matchi("nosuch", 0)); }, "false" },
		{ "invmatchi", [] { return b(nvram_invmatchi("one", 1)); }, "false" },
		{ "default_match unset", [] { return b(nvram_default_match("nosuch", "d", "d")); }, "true" },
		{ "default_match set", [] { return b(nvram_default_match("one", "d", "d")); }, "false" },
		{ "default_matchi unset", [] { return b(nvram_default_matchi("nosuch", 5, 5)); }, "true" },
		{ "default_matchi set", [] { return b(nvram_default_matchi("n", 42, 5)); }, "true" },
		{ "default_matchi set, other", [] { return b(nvram_default_matchi("n", 5, 5)); }, "false" },
		{ "nvhas word", [] { return b(nvhas("words", "wlan0")); }, "true" },
		{ "nvhas after a tab", [] { return b(nvhas("words", "br0")); }, "true" },
		{ "nvhas part of a word", [] { return b(nvhas("words", "wlan")); }, "false" },
		{ "nvhas empty word", [] { return b(nvhas("words", "")); }, "false" },
		{ "nvhas unset", [] { return b(nvhas("nosuch", "eth0")); }, "false" },
		{ "prefix_get", [] { return nvram_prefix_get("mode", "eth0"); }, "ap" },
		{ "nget", [] { return nvram_nget("wl%d_ssid", 0); }, "net" },
		{ "ngeti", [] { return std::to_string(nvram_ngeti("%s", "n")); }, "42" },
		{ "nmatch", [] { return b(nvram_nmatch("ap", "%s_mode", "eth0")); }, "true" },
		{ "nmatch other", [] { return b(nvram_nmatch("sta", "%s_mode", "eth0")); }, "false" },
		{ "unholdable key reads empty", [] { return nvram_safe_get("a=b"); }, "" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got(), c.want) << c.what;
	// Runs after all the rows that read "nosuch", so a read that stored a value or a default would
	// show here.
	EXPECT_EQ(nvram_geti("nosuch"), 0);
	EXPECT_FALSE(nvram_exists("nosuch")) << "reads store nothing";
}

// The default_get family returns the stored value if the key is set; otherwise it stores the
// default and returns that. Each pair of lines checks the returned value and then what the store
// holds.
TEST_F(Nvram, DefaultsAreStoredOnlyForUnsetKeys)
{
	EXPECT_EQ(nvram_default_get("d1", "dv"), "dv");
	EXPECT_EQ(nvram_safe_get("d1"), "dv");
	EXPECT_EQ(nvram_default_get("one", "dv"), "1");
	EXPECT_EQ(nvram_safe_get("one"), "1");
	EXPECT_EQ(nvram_default_get("empty", "dv"), "") << "an empty value is a set value";
	EXPECT_EQ(nvram_default_geti("d2", 7), 7);
	EXPECT_EQ(nvram_safe_get("d2"), "7");
	// The fixture set "n" to 42, so the default 7 is ignored.
	EXPECT_EQ(nvram_default_geti("n", 7), 42);
	EXPECT_EQ(nvram_default_nget("x", "%s_ifname", "lan"), "x");
	EXPECT_EQ(nvram_safe_get("lan_ifname"), "x");
	// The default comes first, then the format and its arguments: "wl%d_n" with 1 names wl1_n.
	EXPECT_EQ(nvram_default_ngeti(9, "wl%d_n", 1), 9);
	EXPECT_EQ(nvram_safe_get("wl1_n"), "9");
	// wl2_m is unset, so the default 3 stands in for it and matches 3. Unlike the get calls above,
	// the match leaves the key unset.
	EXPECT_TRUE(nvram_default_nmatchi(3, 3, "wl%d_m", 2));
	EXPECT_FALSE(nvram_exists("wl2_m")) << "a comparison stores nothing";
}

TEST_F(Nvram, WritesAndRemovals)
{
	EXPECT_EQ(nvram_seti("i", -12), 0);
	EXPECT_EQ(nvram_safe_get("i"), "-12");
	// In the formatted setters the value comes before the key's format: "%s_ipaddr" with "eth1"
	// writes eth1_ipaddr.
	EXPECT_EQ(nvram_nset("10.0.0.1", "%s_ipaddr", "eth1"), 0);
	EXPECT_EQ(nvram_safe_get("eth1_ipaddr"), "10.0.0.1");
	EXPECT_EQ(nvram_nseti(6, "wl%d_channel", 0), 0);
	EXPECT_EQ(nvram_safe_get("wl0_channel"), "6");
	EXPECT_EQ(nvram_set("one", "replaced"), 0);
	EXPECT_EQ(nvram_safe_get("one"), "replaced");

	EXPECT_EQ(nvram_unset("one"), 0);
	EXPECT_FALSE(nvram_exists("one"));
	EXPECT_EQ(nvram_unset("one"), 0) << "unsetting an unset key is no error";
	// The second call finds the key already gone and must still return 0.
	EXPECT_EQ(nvram_safe_unset("n"), 0);
	EXPECT_EQ(nvram_safe_unset("n"), 0);
	EXPECT_FALSE(nvram_exists("n"));
}

TEST_F(Nvram, KeysAndValuesTheStoreCannotHoldAreRefused)
{
	// Both strings are exactly as long as the store accepts. The table adds one byte to get the
	// shortest refused key, 256 bytes, and the shortest refused value, 1048577 bytes.
	const std::string at_limit_key(NVRAM_KEY_MAX, 'k');
	const std::string at_limit_value(NVRAM_VALUE_MAX, 'v');
	struct {
		// The third field is a fragment that must appear in the logged refusal. Strings with a NUL
		// are built with an explicit length, since a plain literal would end at the NUL and give
		// the valid "a".
		std::string key, value, why;
	} cases[] = {
		{ "", "v", "empty key" },
		{ "a=b", "v", "contains \"=\"" },
		{ std::string("a\0b", 3), "v", "NUL" },
		{ at_limit_key + "k", "v", "longer than 255 bytes" },
		{ "big", at_limit_value + "v", "more than 1048576" },
		{ "nul", std::string("a\0b", 3), "NUL" },
	};
	for (const auto &c : cases) {
		fake::reset();
		// A snapshot of the whole store, so that a refused write that still changed some key, even
		// another one, is noticed.
		auto before = nvram_getall();
		EXPECT_EQ(nvram_set(c.key, c.value), -1) << c.why;
		EXPECT_TRUE(fake::logged("nvram: ")) << c.why;
		EXPECT_TRUE(fake::logged(c.why)) << c.why;
		EXPECT_EQ(nvram_getall(), before) << c.why;
	}
	// The key is checked after formatting: "%s" is harmless as a format, but it expands to "x=y",
	// which holds an equals sign.
	EXPECT_EQ(nvram_nset("v", "%s", "x=y"), -1);
	EXPECT_EQ(nvram_unset("a=b"), -1);
	EXPECT_FALSE(nvram_exists("a"));

	// The limits themselves are held.
	EXPECT_EQ(nvram_set(at_limit_key, at_limit_value), 0);
	EXPECT_EQ(nvram_safe_get(at_limit_key), at_limit_value);
}

TEST_F(Nvram, StatesRecordChangesAndForget)
{
	// The first step expects no record of these keys, so the records are dropped before the values
	// are set.
	nvram_delstates("sa sb sc");
	nvram_set("sa", "1");
	nvram_set("sb", "x");
	// The steps depend on their order. nvram_states compares each listed key with its record and
	// then records the current values, so a nonzero answer is followed by 0 until something
	// changes. With sb going from "x" to "y", the next call reports a change and the one after it
	// does not.
	struct {
		std::function<int()> step;
		// Tells only whether the step's result is nonzero; the loop does not check the number
		// itself.
		bool changed;
		const char *what;
	} steps[] = {
		{ [] { return nvram_states("sa sb"); }, true, "nothing recorded yet" },
		{ [] { return nvram_states("sa sb"); }, false, "recorded, same values" },
		{ [] { return nvram_states("sb  sa"); }, false, "order and blanks do not matter" },
		{ [] { nvram_set("sb", "y"); return nvram_states("sa sb"); }, true, "a value changed" },
		{ [] { return nvram_states("sa sb"); }, false, "the change was recorded" },
		{ [] { nvram_set("sb", "y"); return nvram_states("sa sb"); }, false, "set to the same value" },
		{ [] { nvram_unset("sa"); return nvram_states("sa sb"); }, true, "a key was unset" },
		{ [] { return nvram_states("sa sb"); }, false, "unset recorded" },
		{ [] { return nvram_states("sa sb sc"); }, true, "a key never recorded" },
		{ [] { nvram_delstates("sb"); return nvram_states("sa sb sc"); }, true, "forgotten" },
		{ [] { return nvram_states("sa sb sc"); }, false, "recorded again" },
		{ [] { return nvram_states("sa"); }, false, "a part of the list" },
		{ [] { return nvram_state_change("sd"); }, true, "one key, first time" },
		{ [] { return nvram_state_change("sd"); }, false, "one key, recorded" },
		{ [] { nvram_set("sd", "z"); return nvram_state_change("sd"); }, true, "one key, changed" },
		{ [] { nvram_delstates("sd"); return nvram_state_change("sd"); }, true, "one key, forgotten" },
	};
	for (const auto &s : steps)
		EXPECT_EQ(s.step() != 0, s.changed) << s.what;

	// The records are not settings and do not survive a boot.
	EXPECT_FALSE(nvram_exists("sc")) << "recording a state sets nothing";
	// The commit puts sb in the image, so after the boot its value is back while its record is
	// not. That separates a lost record from a lost setting.
	ASSERT_EQ(nvram_commit(), 0);
	boot();
	EXPECT_EQ(nvram_safe_get("sb"), "y");
	EXPECT_NE(nvram_states("sb"), 0) << "every boot starts every service";
}

TEST_F(Nvram, WholeStoreSortedSizedAndCleared)
{
	// Listed in byte order of the keys, not in the order the fixture sets them, because
	// nvram_getall returns them sorted.
	entries want = { { "empty", "" },   { "eth0_mode", "ap" }, { "n", "42" },
			 { "neg", "-7" },   { "one", "1" },	   { "text", "abc" },
			 { "wl0_ssid", "net" }, { "words", "eth0 wlan0\tbr0" } };
	EXPECT_EQ(nvram_getall(), want);
	// The size counts key and value bytes with no separators: "one" with "1" adds 4, "empty" adds
	// 5, and the eight entries make 65.
	size_t bytes = 0;
	for (const auto &[k, v] : want)
		bytes += k.size() + v.size();
	EXPECT_EQ(nvram_size(), bytes);
	EXPECT_EQ(nvram_clear(), 0);
	EXPECT_TRUE(nvram_getall().empty());
	EXPECT_EQ(nvram_size(), 0u);
}

TEST_F(Nvram, ValuesIntoFiles)
{
	nvram_set("cert", "-----BEGIN-----\nline\n");
	// write_nvram takes the path first, while writenvram and nvram2file take the key first. Both
	// arguments are strings, so the compiler cannot catch a swap.
	EXPECT_EQ(write_nvram("/tmp/nv_cert", "cert"), 0);
	EXPECT_EQ(read_file("/tmp/nv_cert"), "-----BEGIN-----\nline\n");
	EXPECT_EQ(writenvram("one", "/tmp/nv_cert"), 0);
	EXPECT_EQ(read_file("/tmp/nv_cert"), "1") << "the file is replaced";
	// An unset key is no error: the file is emptied, so the "1" written before does not linger.
	EXPECT_EQ(nvram2file("nosuch", "/tmp/nv_cert"), 0);
	EXPECT_EQ(read_file("/tmp/nv_cert"), "");
	// The parent directory is not created, so the call fails.
	EXPECT_EQ(write_nvram("/tmp/no/such/dir/f", "one"), -1);

	FILE *f = fopen("/tmp/nv_append", "w");
	ASSERT_TRUE(f);
	fputs("head\n", f);
	// Writes at the stream's current position and adds no newline, so the text follows "head" and
	// ends with the value's last byte.
	EXPECT_EQ(fwritenvram("words", f), 0);
	// Closing flushes the buffered text; the file may be incomplete until then.
	fclose(f);
	EXPECT_EQ(read_file("/tmp/nv_append"), "head\neth0 wlan0\tbr0");
}

// The observer callback receives only the key, so note finds the vector to fill through this
// pointer. It must point to a live vector for as long as note is registered.
std::vector<std::string> *observed;
void note(std::string_view key)
{
	// Copies the key, because the view may refer to text that is gone after the call.
	observed->emplace_back(key);
}

TEST_F(Nvram, ReadObserverSeesEveryKeyRead)
{
	std::vector<std::string> keys;
	observed = &keys;
	nvram_observe_reads(note);
	nvram_safe_get("one");
	nvram_nget("wl%d_ssid", 0);
	nvram_matchi("n", 1);
	nvhas("words", "x");
	nvram_default_get("one", "x");
	nvram_exists("nosuch");
	nvram_prefix_get("mode", "eth0");
	nvram_states("sx sy");
	nvram_set("written", "1");	// a write is not a read
	// Ends the observation before keys goes out of scope, since note would otherwise write into a
	// destroyed vector. The read of "after" shows that it has stopped.
	nvram_observe_reads(nullptr);
	nvram_safe_get("after");
	// Keys appear in call order, with repeats kept and formats already expanded. A read of an
	// unset key counts, and nvram_states reports each key in its list.
	EXPECT_EQ(keys, (std::vector<std::string>{ "one", "wl0_ssid", "n", "words", "one", "nosuch",
						   "eth0_mode", "sx", "sy" }));
}

TEST(NvramDefaults, BaseRouterAndAFactoryNewStore)
{
	std::map<std::string, std::string> table;
	const nvram_tuple *d = load_defaults();
	// The table ends at an entry whose name is null.
	for (const nvram_tuple *t = d; t->name; t++) {
		// emplace does not overwrite, so a name listed twice gives false here instead of hiding
		// the first value.
		EXPECT_TRUE(table.emplace(t->name, t->value).second) << "twice: " << t->name;
		EXPECT_NE(t->value, nullptr) << t->name;
	}
	// The map holds copies of the names and values, so it stays usable after the table is freed.
	free_defaults(d);
	for (const auto &[k, v] : std::map<std::string, std::string>{ { "lan_ipaddr", "192.168.1.1" },
								      { "lan_netmask", "255.255.255.0" },
								      { "lan_proto", "dhcp" },
								      { "dhcp_start", "192.168.1.100" },
								      { "dhcp_num", "50" },
								      { "wan_proto", "dhcp" },
								      { "http_passwd", "" } })
		EXPECT_EQ(table[k], v) << k;

	// Without an image the first access starts from the defaults.
	factory_boot();
	auto all = nvram_getall();
	// std::map iterates in key order, the same order as nvram_getall, so the two can be compared
	// as they are.
	EXPECT_EQ(all, (entries(table.begin(), table.end())));
}

} // namespace

namespace {

TEST(NvramHandles, ProgramsStartedAfterAnAccessHoldNoneOfTheStoresFiles)
{
	// The access makes this process open the store. Without it there might be no descriptors to
	// inherit, and the check would prove nothing.
	nvram_set("touched", "1");
	// A descriptor not marked close-on-exec would pass through the shell to ls, which lists its
	// own descriptors with the paths they lead to.
	ASSERT_EQ(std::system("ls -l /proc/self/fd/ > /tmp/nv_fds"), 0);
	std::string fds = read_file("/tmp/nv_fds");
	// Shows that the listing does resolve descriptors to paths, so finding no live directory below
	// means something.
	EXPECT_NE(fds.find("/proc/"), std::string::npos) << fds;	// ls's own directory
	EXPECT_EQ(fds.find(NVRAM_LIVE_DIR), std::string::npos) << fds;
}

} // namespace
