/*
 * Pins down the edge behaviour of the text helpers: walking a delimited list, picking a field by
 * position, bounded formatting and appending, and allocation that ends the process on failure. The
 * list and field tests loop over tables of cases, and a failed case prints its input. The append
 * test keeps one buffer from step to step, so the order of its steps matters.
 */
#include <climits>
#include <cstring>
#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

std::vector<std::string> words_of(const char *list, const char *delims, size_t size)
{
	std::vector<std::string> words;
	// The helpers are told the size passed in, not this array's, so a case's size must not exceed
	// 64.
	char word[64];
	for (const char *p = foreach_first(list, word, delims, size); p; p = foreach_last(p, word, delims, size))
		words.push_back(word);
	return words;
}

TEST(foreach, walks_the_words)
{
	using v = std::vector<std::string>;
	struct {
		const char *list;
		const char *delims;
		size_t size;
		v words;
	} cases[] = {
		{ "eth0 eth1 wlan0", " ", 64, v{ "eth0", "eth1", "wlan0" } },
		{ "  eth0   eth1  ", " ", 64, v{ "eth0", "eth1" } },
		{ "", " ", 64, v{} },
		{ "   ", " ", 64, v{} },
		{ "a,b;;c", ",;", 64, v{ "a", "b", "c" } },
		{ "a\tb c", " \t", 64, v{ "a", "b", "c" } },
		{ "longword next", " ", 5, v{ "next" } },	// too long for the buffer: left out whole, never cut
		{ "next longword", " ", 5, v{ "next" } },
		{ "abcd abcde", " ", 5, v{ "abcd" } },
		{ "x", " ", 2, v{ "x" } },
	};
	for (const auto &c : cases)
		EXPECT_EQ(words_of(c.list, c.delims, c.size), c.words) << '"' << c.list << '"';
	EXPECT_EQ(words_of(nullptr, " ", 64), v{});
}

TEST(getentrybyidx, reads_fields_by_position)
{
	struct {
		const char *entry;
		int index;
		std::optional<std::string> field;
	} cases[] = {
		{ "br0>On>32768", 0, "br0" },
		{ "br0>On>32768", 2, "32768" },
		{ "br0>On>32768", 3, std::nullopt },
		{ "10.0.0.0:255.0.0.0:10.1.1.1:1:br0", 4, "br0" },
		{ "name:on:tcp:80:80>192.168.1.2", 5, "192.168.1.2" },	// both separators in one entry
		{ "a>>c", 1, "" },
		{ "a>", 1, "" },
		{ "a>", 2, std::nullopt },
		{ "single", 0, "single" },
		{ "single", 1, std::nullopt },
		{ "", 0, std::nullopt },
		{ "a>b", -1, std::nullopt },
	};
	for (const auto &c : cases)
		EXPECT_EQ(getentrybyidx(c.entry, c.index), c.field) << c.entry << " #" << c.index;
	// With "," as the only delimiter, '>' is ordinary text, so field 1 runs on to the end.
	EXPECT_EQ(getentrybyidx_d("a,b>c", 1, ","), "b>c");
}

TEST(qv_snprintf, truncates_and_returns_what_it_wrote)
{
	char buf[8];
	// Nonzero filler, so the terminator that the string compare needs must come from the call
	// itself.
	memset(buf, 'x', sizeof buf);
	// The full text "abcdef-42" has 9 characters; 7 and a terminator fit. Plain snprintf would
	// return 9 here.
	EXPECT_EQ(qv_snprintf(buf, sizeof buf, "%s-%d", "abcdef", 42), 7);
	EXPECT_STREQ(buf, "abcdef-");
	EXPECT_EQ(qv_snprintf(buf, sizeof buf, "%d", 5), 1);
	EXPECT_STREQ(buf, "5");
	EXPECT_EQ(qv_snprintf(buf, 0, "%d", 5), 0);
}

TEST(qv_sprintf, formats_texts_of_any_length)
{
	std::string big(1000, 'a');
	EXPECT_EQ(qv_sprintf("<%s>%d", big.c_str(), 7), "<" + big + ">7");
	EXPECT_EQ(qv_sprintf("%s", ""), "");
}

TEST(qv_strncat, appends_within_the_buffer)
{
	char buf[8] = "abc";
	EXPECT_STREQ(qv_strncat(buf, sizeof buf, "de"), "abcde");
	// Five of the 7 usable characters are taken, so only "fg" still fits.
	EXPECT_STREQ(qv_strncat(buf, sizeof buf, "fghij"), "abcdefg");
	EXPECT_STREQ(qv_strncat(buf, sizeof buf, "z"), "abcdefg");
	char full[4] = { 'a', 'b', 'c', 'd' };	// not terminated
	EXPECT_STREQ(qv_strncat(full, sizeof full, "e"), "abc");
}

TEST(qv_malloc, gives_usable_memory)
{
	char *p = static_cast<char *>(qv_malloc(16));
	ASSERT_NE(p, nullptr);
	memset(p, 0, 16);
	free(p);
}

TEST(qv_malloc_death, ends_the_process_when_memory_runs_out)
{
	// The call runs in a child process, so its exit does not end the test run.
	EXPECT_EXIT(qv_malloc(SIZE_MAX / 2), testing::ExitedWithCode(1), "out of memory");
}

}

// Lets a failed allocation return null under AddressSanitizer too, as it
// does on the router.
extern "C" const char *__asan_default_options()
{
	return "allocator_may_return_null=1";
}
