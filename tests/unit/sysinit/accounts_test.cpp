// The account files, the administrator's password and the host name.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/credentials.h"
#include "platform/nvram.h"
#include "service/helpers.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

// Every test starts from an empty store and without the files that start_mkfiles writes, so what
// it reads back comes from its own settings. /tmp/root is not removed, so a test that cares about
// its contents has to put them there itself.
class Accounts : public testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		std::system("rm -rf /tmp/etc/passwd /tmp/etc/group /var/spool/cron");
	}
};

TEST_F(Accounts, TheAccountFilesCarryTheWebPasswordHash)
{
	// This is the hash of "password" with the salt "abcdefgh", the pair the md5_crypt test below
	// works out, so it has the form of a real hash and is copied into both login lines unchanged.
	nvram_set("http_passwd", "$1$abcdefgh$G//4keteveJp0qb8z2DxG/");
	start_mkfiles();
	EXPECT_EQ(read_file("/tmp/etc/passwd"),
		  "root:$1$abcdefgh$G//4keteveJp0qb8z2DxG/:0:0:Root User,,,:/tmp/root:/bin/sh\n"
		  "reboot:$1$abcdefgh$G//4keteveJp0qb8z2DxG/:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
		  "nobody:x:99:99:Nobody:/:/bin/false\n");
	EXPECT_EQ(read_file("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
	EXPECT_EQ(file_mode("/tmp/root"), 0700u);
	EXPECT_EQ(file_mode("/var/spool/cron/crontabs/root"), 0600u) << "cron reads no crontab others can read";
	EXPECT_TRUE(access("/var/log/messages", F_OK) == 0);
}

TEST_F(Accounts, AValueThatWouldAddAnAccountLocksThemInstead)
{
	// Copied as it is, the line break would end root's line and make "evil" an account of its own,
	// with uid 0 and no password. The password field must hold "!" instead, which no typed
	// password can match.
	nvram_set("http_passwd", "x\nevil::0:0::/:/bin/sh");
	start_mkfiles();
	EXPECT_EQ(read_file("/tmp/etc/passwd").substr(0, 7), "root:!:");
	EXPECT_EQ(read_file("/tmp/etc/passwd").find("evil"), std::string::npos);
}

TEST_F(Accounts, AnExistingHomeAndCrontabAreKept)
{
	// The fixture removed the whole cron directory, so it is made again before the crontab is
	// planted. The 0600 mode and the empty files belong to a first run; here only the contents
	// count.
	std::system("mkdir -p /tmp/root /var/spool/cron/crontabs && echo keep > /tmp/root/f && "
		    "echo '* * * * * true' > /var/spool/cron/crontabs/root");
	start_mkfiles();
	EXPECT_EQ(read_file("/tmp/root/f"), "keep\n");
	EXPECT_EQ(read_file("/var/spool/cron/crontabs/root"), "* * * * * true\n");
}

TEST(Setuserpasswd, NeedsBothWordsAndChangesNothingWithout)
{
	nvram_clear();
	// A value is stored first so that "left alone" can be told from "cleared" once the command has
	// refused its arguments.
	nvram_set("http_passwd", "old");
	outcome o = run_main(setuserpasswd_main, { "setuserpasswd", "admin" });
	EXPECT_EQ(o.result, 22);
	EXPECT_EQ(o.err, "usage: setuserpasswd [username] [password]\n");
	EXPECT_EQ(nvram_safe_get("http_passwd"), "old");
}

TEST(Setuserpasswd, StoresHashesTheShellsAccept)
{
	nvram_clear();
	outcome o = run_main(setuserpasswd_main, { "setuserpasswd", "boss", "s3cret pass" });
	EXPECT_EQ(o.result, 0);
	std::string hash = nvram_safe_get("http_passwd");
	// The parts add up to 34: 3 for "$1$", 8 of salt, 1 for the next "$" and 22 of digest. The
	// test stops here on another length, because the salt is cut out by position below.
	ASSERT_EQ(hash.size(), 34u) << hash;
	EXPECT_EQ(hash.substr(0, 3), "$1$");
	// The hash checks the password as the shells do: openssl's MD5-crypt
	// with the same salt gives the same text.
	std::string salt = hash.substr(3, 8);
	EXPECT_EQ(sh_line("openssl passwd -1 -salt '" + salt + "' 's3cret pass'"), hash);
	EXPECT_EQ(nvram_safe_get("http_username").substr(0, 3), "$1$") << "the user name is kept as a hash too";
	std::string passwd = read_file("/tmp/etc/passwd");
	EXPECT_TRUE(passwd.starts_with("root:" + hash + ":")) << passwd;
	// The leading line break ties the match to the start of a line, so the reboot account must
	// carry the new hash in its own password field.
	EXPECT_NE(passwd.find("\nreboot:" + hash + ":"), std::string::npos) << passwd;
	EXPECT_EQ(nvram_safe_get("unblock"), "") << "mkfiles took the request and started the shells";
}

TEST(Md5Crypt, MatchesTheReferenceVectors)
{
	EXPECT_EQ(md5_crypt("password", "abcdefgh"), "$1$abcdefgh$G//4keteveJp0qb8z2DxG/");
	// A salt shorter than eight characters is used as it stands, without padding: "Qv2" appears
	// whole between the dollar signs.
	EXPECT_EQ(md5_crypt("My Pass", "Qv2"), "$1$Qv2$p85oPaGVNnEBDJbpRBUe2/");
	EXPECT_NE(zencrypt("x").substr(3, 8), zencrypt("x").substr(3, 8)) << "each hash gets a salt of its own";
}

TEST(Hostname, IsTheRouterNameOrTheProductsName)
{
	struct {
		// An empty name and one with characters a host name cannot have, here a space and a
		// semicolon, both fall back to "qorvane".
		const char *router_name, *expected;
	} cases[] = { { "lab-router", "lab-router" }, { "", "qorvane" }, { "bad name;x", "qorvane" } };
	for (const auto &c : cases) {
		nvram_set("router_name", c.router_name);
		nvram_set("wan_domain", "example.test");
		start_hostname();
		char host[256] = "", domain[256] = "";
		gethostname(host, sizeof host);
		getdomainname(domain, sizeof domain);
		EXPECT_STREQ(host, c.expected) << c.router_name;
		EXPECT_STREQ(domain, "example.test");
	}
}

}
