// The persistent image: commit, boot load, damage, crashes and a full
// file system.
#include <csignal>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>

#include "nvram_test.h"
#include "platform/files.h"
#include "platform/nvram_store.h"
#include "support/util.h"
#include "support/fakes.h"

namespace {

// Commits the live store to the image on flash, then checks the image by decoding it directly or
// by going through a simulated boot. Each test starts from a factory boot with an emptied store,
// so an image holds just the keys that test set. A boot closes the store and removes the live
// directory; the next access loads the image again, or the defaults when the image is refused.
// Reading through nv_image_read keeps what is on disk apart from what the live store holds.
const std::string image_dir = std::string(NVRAM_IMAGE).substr(0, std::string(NVRAM_IMAGE).rfind('/'));

// The image as a boot would load it, or why it cannot be.
std::optional<nvram_entries> image(std::string *why = nullptr)
{
	std::string w;
	auto e = nv_image_read(NVRAM_IMAGE, w);
	if (why)
		*why = w;
	return e;
}

// A missing key gives a marker instead of an empty string, so it cannot pass for a key set to "".
std::string value_at(const nvram_entries &e, const std::string &key)
{
	for (const auto &[k, v] : e)
		if (k == key)
			return v;
	return "<unset>";
}

class NvramImage : public testing::Test {
protected:
	void SetUp() override
	{
		factory_boot();
		// The access after a factory boot loads the defaults; they are cleared so that whole-store
		// comparisons see the test's keys alone.
		ASSERT_EQ(nvram_clear(), 0);
	}
};

TEST_F(NvramImage, CommitThenBootRestoresEveryKeyButNotTheStates)
{
	nvram_entries want;
	// Counting from 100000 keeps the digits at six, so the keys are made in sorted order, which
	// the comparisons with the image and nvram_getall need. "zbig" and "zz_odd" sort after them.
	for (int i = 0; i < 4000; i++)
		want.emplace_back("key_" + std::to_string(100000 + i), "value " + std::to_string(i));
	std::string big(NVRAM_VALUE_MAX, 'x');
	// replace changes big itself, so the values begin "=", "==", "===" and "====", each still
	// exactly NVRAM_VALUE_MAX long.
	for (int i = 0; i < 4; i++)
		want.emplace_back("zbig" + std::to_string(i), big.replace(i, 1, "="));
	want.emplace_back("zz_odd", "a=b \"c\" 'd'\n\ttail");
	for (const auto &[k, v] : want)
		ASSERT_EQ(nvram_set(k, v), 0) << k;
	// Records the key now, so that a nonzero answer after the boot shows the record was lost.
	nvram_states("key_100001");

	rmdir(image_dir.c_str());	// a missing image directory is created
	ASSERT_EQ(nvram_commit(), 0);
	EXPECT_EQ(file_mode(NVRAM_IMAGE), 0600u) << "the image holds passwords";
	std::string why;
	ASSERT_EQ(image(&why), want) << why;

	boot();
	EXPECT_EQ(nvram_getall(), want);
	EXPECT_NE(nvram_states("key_100001"), 0);
	EXPECT_FALSE(nvram_exists("lan_ipaddr")) << "an image replaces the defaults";
}

TEST_F(NvramImage, DamagedImageIsRefusedWholeAndTheDefaultsLoad)
{
	nvram_set("mine", "1");
	ASSERT_EQ(nvram_commit(), 0);
	const std::string good = read_file(NVRAM_IMAGE);
	struct {
		const char *what;
		std::function<std::string(std::string)> damage;
		const char *why;
	} cases[] = {
		{ "a bit flipped in a value", [](std::string s) { s[s.size() - 2] ^= 1; return s; }, "checksum" },
		{ "a byte lost", [](std::string s) { s.pop_back(); return s; }, "truncated" },
		{ "a byte added", [](std::string s) { return s + "x"; }, "truncated" },
		{ "cut in the header", [](std::string s) { return s.substr(0, 10); }, "not a settings image" },
		{ "another format", [](std::string s) { s[0] = 'X'; return s; }, "not a settings image" },
		{ "a newer version", [](std::string s) { s[4] = 9; return s; }, "version" },
		{ "empty", [](std::string) { return std::string(); }, "not a settings image" },
	};
	for (const auto &c : cases) {
		ASSERT_EQ(buf_to_file(NVRAM_IMAGE, c.damage(good)), 0);
		std::string why;
		EXPECT_FALSE(image(&why)) << c.what;
		EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;

		fake::reset();
		boot();
		EXPECT_FALSE(nvram_exists("mine")) << c.what;
		EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1") << c.what;
		EXPECT_TRUE(fake::logged("starting from the defaults")) << c.what;
	}
	// Entries are checked too, behind a checksum that fits.
	for (std::string body : { std::string("no equals\0", 10), std::string("=v\0", 3), std::string("k=v") }) {
		std::string crafted = nv_image_encode({});
		// Cuts bytes 8 to 15 and appends the body's size and CRC, low byte first: size 10 becomes
		// 0a 00 00 00. The decoder then gets past the checksum and has to judge the entry itself.
		crafted.replace(8, 8, "");
		for (uint32_t v : { (uint32_t)body.size(), nv_crc32(body) })
			for (int i = 0; i < 4; i++)
				crafted += (char)(v >> (8 * i));
		std::string why;
		EXPECT_FALSE(nv_image_decode(crafted + body, why)) << body;
		EXPECT_TRUE(why == "malformed entry" || why == "empty key") << why;
	}
}

// A commit killed at any moment leaves the old or the new image, whole.
TEST_F(NvramImage, CommitsKilledAtRandomLeaveAWholeImage)
{
	// The payload follows from the generation alone, so an image mixing two commits shows. The
	// number at the end tells generation 1 from 27, which both repeat 'b'.
	auto payload = [](long gen) { return std::string(60000, (char)('a' + gen % 26)) + std::to_string(gen); };
	nvram_set("gen", "0");
	nvram_set("payload", payload(0));
	ASSERT_EQ(nvram_commit(), 0);

	std::mt19937 rng(std::random_device{}());
	long last = 0;
	for (int round = 0; round < 40; round++) {
		pid_t pid = fork();
		if (pid == 0) {
			for (long gen = last + 1;; gen++) {
				nvram_set("gen", std::to_string(gen));
				for (int i = 0; i < 8; i++)
					nvram_set("filler" + std::to_string(i), payload(gen + i));
				nvram_set("payload", payload(gen));
				nvram_commit();
			}
		}
		usleep(std::uniform_int_distribution<int>(1000, 40000)(rng));
		kill(pid, SIGKILL);
		// Once the child is reaped, nothing can still be writing the image read below.
		waitpid(pid, nullptr, 0);

		std::string why;
		auto e = image(&why);
		ASSERT_TRUE(e) << "round " << round << ": " << why;
		long gen = std::stol(value_at(*e, "gen"));
		EXPECT_GE(gen, last) << "an older image came back";
		EXPECT_EQ(value_at(*e, "payload"), payload(gen)) << "round " << round;
		last = gen;
	}
	EXPECT_GT(last, 0) << "no commit ever completed";

	// The store itself survived the kills, and a boot loads the last image.
	EXPECT_EQ(nvram_set("after", "1"), 0);
	// The live store may hold a later generation than the last commit; the boot drops it.
	boot();
	EXPECT_EQ(nvram_safe_get("gen"), std::to_string(last));
	EXPECT_EQ(nvram_safe_get("payload"), payload(last));
}

TEST_F(NvramImage, CommitOntoAFullFileSystemFailsAndKeepsTheOldImage)
{
	mkdir(image_dir.c_str(), 0755);
	// The first small image fits in 64k; the three values of 60000 bytes added later cannot.
	ASSERT_EQ(mount("flash", image_dir.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
	nvram_set("gen", "old");
	ASSERT_EQ(nvram_commit(), 0);
	nvram_set("gen", "new");
	for (int i = 0; i < 3; i++)
		nvram_set("big" + std::to_string(i), std::string(60000, 'b'));

	fake::reset();
	EXPECT_EQ(nvram_commit(), -1);
	EXPECT_TRUE(fake::logged("No space left on device"));
	EXPECT_TRUE(fake::logged("the old image is kept"));
	std::string why;
	auto e = image(&why);
	ASSERT_TRUE(e) << why;
	EXPECT_EQ(value_at(*e, "gen"), "old");
	EXPECT_FALSE(f_exists((std::string(NVRAM_IMAGE) + ".tmp").c_str())) << "the partial file stays behind";

	boot();
	EXPECT_EQ(nvram_safe_get("gen"), "old");
	EXPECT_FALSE(nvram_exists("big0"));
	// Left mounted, the small file system would cover the image directory for tests that follow in
	// this process.
	umount2(image_dir.c_str(), MNT_DETACH);
}

TEST_F(NvramImage, AsyncCommitReturnsAtOnceAndTheImageFollows)
{
	nvram_set("async", "1");
	ASSERT_EQ(nvram_async_commit(), 0);
	std::optional<nvram_entries> e;
	// Polls for at most 500 times 10 ms. The fixture removed the image, so one that appears comes
	// from this commit.
	for (int i = 0; i < 500 && !(e = image()); i++)
		usleep(10000);
	ASSERT_TRUE(e) << "no image after 5 s";
	EXPECT_EQ(value_at(*e, "async"), "1");
}

} // namespace
