// Many processes on one store at once, as the firmware's runs are.
#include <gtest/gtest.h>

#include "nvram_test.h"

namespace {

TEST(NvramConcurrency, FiftyWritersAtOnceLoseNothing)
{
	ASSERT_EQ(nvram_clear(), 0);
	auto status = in_processes(50, [](int p) {
		bool ok = true;
		for (int i = 0; i < 100; i++)
			ok = nvram_set("p" + std::to_string(p) + "_" + std::to_string(i), std::to_string(p * 1000 + i)) == 0 && ok;
		return ok;
	});
	EXPECT_EQ(status, std::vector<int>(50, 0));
	EXPECT_EQ(nvram_getall().size(), 5000u);
	for (int p = 0; p < 50; p++)
		for (int i = 0; i < 100; i++)
			ASSERT_EQ(nvram_safe_get("p" + std::to_string(p) + "_" + std::to_string(i)),
				  std::to_string(p * 1000 + i));
}

// The first accesses after a boot, all at once, load the image once: a
// second load would bring back a key that a process had already removed.
TEST(NvramConcurrency, FirstAccessesAfterABootLoadTheImageOnce)
{
	factory_boot();
	ASSERT_EQ(nvram_clear(), 0);
	nvram_set("kept", "from the image");
	for (int i = 0; i < 50; i++)
		nvram_set("k" + std::to_string(i), "image");
	ASSERT_EQ(nvram_commit(), 0);

	for (int round = 0; round < 3; round++) {
		boot();
		auto status = in_processes(50, [](int p) {
			return nvram_unset("k" + std::to_string(p)) == 0 &&
			       nvram_set("c" + std::to_string(p), "1") == 0;
		});
		EXPECT_EQ(status, std::vector<int>(50, 0));
		for (int i = 0; i < 50; i++) {
			EXPECT_FALSE(nvram_exists("k" + std::to_string(i))) << "loaded again after its removal: k" << i;
			EXPECT_EQ(nvram_safe_get("c" + std::to_string(i)), "1");
		}
		EXPECT_EQ(nvram_safe_get("kept"), "from the image");
		EXPECT_FALSE(nvram_exists("lan_ipaddr")) << "the defaults were loaded besides the image";
	}
}

// Every reader sees either the old or the new value, never a mix, while
// writers replace values of different sizes.
TEST(NvramConcurrency, ReadersNeverSeeAPartialValue)
{
	auto value = [](int n) { return std::string(100 + n * 997 % 60000, (char)('a' + n % 26)); };
	ASSERT_EQ(nvram_set("shared", value(0)), 0);
	auto status = in_processes(20, [&](int p) {
		for (int i = 0; i < 200; i++) {
			if (p % 2) {
				nvram_set("shared", value(p * 1000 + i));
				continue;
			}
			std::string v = nvram_safe_get("shared");
			if (v.empty() || v.find_first_not_of(v[0]) != v.npos)
				return false;
		}
		return true;
	});
	EXPECT_EQ(status, std::vector<int>(20, 0));
}

} // namespace
