// The dynamic DNS client: inadyn's file whole and through inadyn's own
// check for every service, the cache kept in the settings across starts,
// the success event, the command line, and hostile account values.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/peers.h"

namespace {

const char conf[] = "/tmp/ddns/inadyn.conf";

// Tests start from empty settings, not from the defaults, so a key that is not set here is truly
// absent. Service 1 is enabled with a complete account, and ddns_once is already 1, which keeps
// the delay of the first start out of the command lines.
class Ddns : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		sh("rm -rf /tmp/ddns /tmp/ddnscheck");
		forget_records();
		set_all({ { "ddns_enable", "1" }, { "ddns_username", "user" }, { "ddns_passwd", "secret" },
			  { "ddns_hostname", "home.example.org" }, { "ddns_force", "10" }, { "ddns_once", "1" },
			  { "QV_BOARD", "Cambria GW2358-4" }, { "os_version", "3.0 r100" } });
	}
	static std::string file() { return read_file(conf); }
	static lines inadyn_runs() { return commands_of({ "inadyn" }); }
	// The settings of service n: its account, host names and wildcard.
	static void service(int n, const std::string &hosts = "home.example.org")
	{
		// Service 1 uses the plain keys, such as ddns_username; the others append their number, so
		// service 7 reads ddns_username_7.
		std::string sfx = n == 1 ? "" : "_" + std::to_string(n);
		set_all({ { "ddns_enable", std::to_string(n) }, { "ddns_username" + sfx, "user" },
			  { "ddns_passwd" + sfx, "secret" }, { "ddns_hostname" + sfx, hosts } });
	}
	static void ipv6(bool only)
	{
		set_all({ { "ipv6_enable", "1" }, { "ddns_ipv6", "1" }, { "ddns_ipv6_only", only ? "1" : "0" } });
	}
	// Lists the provider heads of the written file in their order, with a custom block reported as
	// plain "custom".
	static std::vector<std::string> providers()
	{
		std::vector<std::string> out;
		std::istringstream in(file());
		for (std::string l; std::getline(in, l);) {
			if (l == "custom namecheap {")
				out.push_back("custom");
			else if (l.starts_with("provider ") && l.ends_with(" {"))
				out.push_back(l.substr(9, l.size() - 11));
		}
		return out;
	}
};

// The text between the name and the address is put together from QV_BOARD, a slash and os_version,
// as SetUp stores them.
const char *const ua = "user-agent =\"Brisquel Cambria GW2358-4/3.0 r100 firmware@brisquel.example\"\n";

TEST_F(Ddns, FileAndCommandLine)
{
	start_ddns();
	// ddns_force counts days and inadyn wants seconds: 10 * 86400 = 864000. The comparison is of
	// the whole file, so it fixes the order of the lines as well.
	EXPECT_EQ(file(), std::string("period = 600\nforced-update = 864000\n") + ua +
				  "provider default@dyndns.org {\n"
				  "username = \"user\"\npassword = \"secret\"\n"
				  "hostname = {\"home.example.org\"}\n"
				  "ssl = false\n"
				  "}\n\n");
	EXPECT_EQ(file_mode(conf), 0600u);
	EXPECT_EQ(file_mode("/tmp/ddns"), 0744u);
	EXPECT_EQ(inadyn_runs(), lines{ "inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
					"/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l notice -C" });
	EXPECT_TRUE(fake::logged("ddns: daemon successfully started"));
	std::string why;
	// The text above is merely what the test expects; this hands the same file to the real inadyn
	// for its verdict.
	EXPECT_TRUE(inadyn_accepts(conf, &why)) << why;
}

TEST_F(Ddns, FirstStartAfterBootWaits)
{
	// The first start finds ddns_once at 0, adds "-t 30" to make inadyn wait, and sets the mark to
	// 1. The second start therefore runs without the delay.
	set_all({ { "ddns_once", "0" }, { "ddns_loglevel", "debug" } });
	start_ddns();
	start_ddns();
	EXPECT_EQ(inadyn_runs(), (lines{ "inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
					 "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l debug -t 30 -C",
					 "inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
					 "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l debug -C" }));
	EXPECT_EQ(nvram_safe_get("ddns_once"), "1");
}

TEST_F(Ddns, OffOrOutOfRangeDoesNothing)
{
	// Services are numbered 1 to 65, so 0, 66 and -1 fall outside. An empty value and "1x" check
	// that the setting must be a number as a whole; a lenient conversion would read the latter as
	// service 1.
	for (const char *n : { "0", "66", "", "1x", "-1" }) {
		nvram_set("ddns_enable", n);
		start_ddns();
		EXPECT_FALSE(f_exists(conf)) << n;
	}
	EXPECT_TRUE(inadyn_runs().empty());
}

TEST_F(Ddns, ALogLevelInadynDoesNotKnowIsNotice)
{
	// The level becomes an argument on inadyn's command line, where "-x" would look like an
	// option. A value outside the known levels is replaced by notice.
	nvram_set("ddns_loglevel", "-x");
	start_ddns();
	ASSERT_EQ(inadyn_runs().size(), 1u);
	EXPECT_TRUE(inadyn_runs()[0].ends_with(" -l notice -C")) << inadyn_runs()[0];
}

// One service with its settings and the lines its file must and must not hold. The name becomes
// part of the test's name, so gtest needs it unique and free of blanks and punctuation.
struct block_case {
	const char *name;
	int number;
	// Applied after service(number), so an entry here can override the account that service()
	// stored.
	settings extra;
	std::vector<std::string> providers;	// the provider heads, in order
	std::vector<std::string> present, absent;	// lines
};

class DdnsBlocks : public Ddns, public ::testing::WithParamInterface<block_case> {};

TEST_P(DdnsBlocks, Case)
{
	const block_case &c = GetParam();
	service(c.number);
	set_all(c.extra);
	start_ddns();
	EXPECT_EQ(providers(), c.providers);
	// The line break put in front lets the first line of the file match too. Each search includes
	// the breaks on both sides, so "ssl = true" cannot match inside a longer line.
	std::string text = "\n" + file();
	for (const std::string &l : c.present)
		EXPECT_NE(text.find("\n" + l + "\n"), std::string::npos) << l << "\n" << text;
	for (const std::string &l : c.absent)
		EXPECT_EQ(text.find("\n" + l + "\n"), std::string::npos) << l << "\n" << text;
}

// Expected wherever an "ipv6@" block is written and the address is looked up over the web. With
// ddns_wan_ip on, the command takes over and the checkip-path line disappears, as
// Ipv6CheckipCommand shows.
const std::vector<std::string> ipv6_lines = { "allow-ipv6 = true", "checkip-server = ipv6.icanhazip.com",
					      "checkip-path = /cdn-cgi/trace" };

// The cases pin down where services differ. Service 7 has a period of 900 instead of 600; 11 and
// 28 get no user name; 27 and 32 get the fixed word "unneeded" so that the stored password stays
// out of the file; 16 has an IPv6 name only and so yields a single block even without
// ddns_ipv6_only. Three forced days are 3 * 86400 = 259200 seconds.
INSTANTIATE_TEST_SUITE_P(
	Ddns, DdnsBlocks,
	::testing::Values(
		block_case{ "Period900For7", 7, {}, { "default@freedns.afraid.org" }, { "period = 900" }, {} },
		block_case{ "ForceInDays", 2, { { "ddns_force", "3" } }, { "default@dynu.com" },
			    { "period = 600", "forced-update = 259200" }, {} },
		block_case{ "ForceZero", 2, { { "ddns_force", "0" } }, { "default@dynu.com" }, { "forced-update = 0" }, {} },
		block_case{ "PasswordOnly11", 11, {}, { "default@duckdns.org" }, { "password = \"secret\"" },
			    { "username = \"user\"" } },
		block_case{ "PasswordOnly28", 28, {}, { "default@freemyip.com" }, { "password = \"secret\"" },
			    { "username = \"user\"" } },
		block_case{ "Placeholder27", 27, {}, { "default@dynv6.com" },
			    { "username = \"user\"", "password = \"unneeded\"" }, { "password = \"secret\"" } },
		block_case{ "Placeholder32", 32, {}, { "default@ipv64.net" },
			    { "username = \"user\"", "password = \"unneeded\"" }, { "password = \"secret\"" } },
		block_case{ "SslAndWildcard", 3, { { "ddns_ssl", "1" }, { "ddns_wildcard_3", "1" } },
			    { "default@changeip.com" }, { "ssl = true", "wildcard = true" }, { "ssl = false" } },
		// The unnumbered wildcard key is service 1's only.
		block_case{ "WildcardKeyIsNumbered", 3, { { "ddns_wildcard", "1" } }, { "default@changeip.com" }, {},
			    { "wildcard = true" } },
		block_case{ "CheckipCommand", 2, { { "ddns_wan_ip", "1" } }, { "default@dynu.com" },
			    { "checkip-command = \"/sbin/service checkwanip main\"" }, {} },
		block_case{ "Custom", 5,
			    { { "ddns_custom_5", "dyn.example.net" }, { "ddns_path_5", "/update?host=%h&ip=%i" } },
			    { "custom" },
			    { "ddns-server = \"dyn.example.net\"", "ddns-path = \"/update?host=%h&ip=%i\"" }, {} },
		// IPv6: only where the service has an IPv6 name.
		block_case{ "Ipv6WithoutAnIpv6Name", 1, { { "ipv6_enable", "1" }, { "ddns_ipv6", "1" } },
			    { "default@dyndns.org" }, {}, { "allow-ipv6 = true" } },
		block_case{ "Ipv6Both", 2, { { "ipv6_enable", "1" }, { "ddns_ipv6", "1" }, { "ddns_ipv6_only", "0" } },
			    { "default@dynu.com", "ipv6@dynu.com" }, ipv6_lines, {} },
		block_case{ "Ipv6Only", 2, { { "ipv6_enable", "1" }, { "ddns_ipv6", "1" }, { "ddns_ipv6_only", "1" } },
			    { "ipv6@dynu.com" }, ipv6_lines, {} },
		block_case{ "Ipv6Always16", 16, { { "ipv6_enable", "1" }, { "ddns_ipv6", "1" } },
			    { "ipv6@tunnelbroker.net" }, ipv6_lines, {} },
		block_case{ "Ipv6NeedsIpv6On", 2, { { "ipv6_enable", "0" }, { "ddns_ipv6", "1" } }, { "default@dynu.com" },
			    {}, { "allow-ipv6 = true" } },
		block_case{ "Ipv6CheckipCommand", 2, { { "ipv6_enable", "1" }, { "ddns_ipv6", "1" }, { "ddns_wan_ip", "1" } },
			    { "default@dynu.com", "ipv6@dynu.com" }, { "checkip-command = \"/sbin/service checkwanip main\"" },
			    { "checkip-path = /cdn-cgi/trace" } }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Ddns, HostNamesQuotedAndJoined)
{
	// Blanks separate the names in the setting. In the file each stands in its own quotes, with a
	// comma between them inside the braces.
	service(2, "a.example.org b.example.org");
	start_ddns();
	EXPECT_NE(file().find("\nhostname = {\"a.example.org\", \"b.example.org\"}\n"), std::string::npos) << file();
}

// Every service's file through inadyn's own check.  A provider this
// inadyn does not know yet (it knows fewer services than the list names,
// and no "ipv6@" ones) is the one error allowed; the same file with a
// provider it knows must then pass, so the rest of the block is proven.
TEST_F(Ddns, EveryServicePassesInadynsCheck)
{
	// Providers of the list that this inadyn knows: they must pass as they stand.
	const std::vector<std::string> known = { "default@dyndns.org",	   "default@freedns.afraid.org",
						 "default@duckdns.org",	   "default@noip.com",
						 "default@cloudflare.com", "ipv4@nsupdate.info" };
	for (bool v6 : { false, true }) {
		for (int n = 1; n <= 65; n++) {
			SCOPED_TRACE(std::to_string(n) + (v6 ? " with IPv6" : ""));
			// The keys of the service tried before would otherwise stay behind, because each
			// number has its own set.
			nvram_clear();
			set_all({ { "ddns_once", "1" }, { "ddns_custom_5", "dyn.example.net" },
				  { "ddns_path_5", "/nic/update?hostname=%h&myip=%i" }, { "ddns_wildcard", "1" } });
			service(n, "a.example.org b.example.org");
			if (v6)
				ipv6(false);
			start_ddns();
			std::string why;
			if (inadyn_accepts(conf, &why))
				continue;
			// inadyn refused the file, so the providers it does not know are exchanged in a copy,
			// and the original error is kept for the message.
			std::string text = file();
			for (const std::string &p : providers()) {
				if (std::find(known.begin(), known.end(), p) != known.end())
					continue;
				// A provider is exchanged only if inadyn's error names it. An error about anything
				// else leaves the text as it is, and the second check then fails as it should.
				if (why.find("Cannot find an DDNS plugin for provider '" + p + "'") == std::string::npos)
					continue;
				std::string head = "provider " + p + " {";
				text.replace(text.find(head), head.size(), "provider default@dyndns.org {");
			}
			write_file("/tmp/ddnscheck", text);
			std::string why2;
			EXPECT_TRUE(inadyn_accepts("/tmp/ddnscheck", &why2)) << why << "\n" << why2 << "\n" << text;
		}
	}
	// This proves the list itself: each provider in it must be the sole one of some service, and
	// that file must pass unchanged. Otherwise a misspelt entry would go unnoticed.
	for (const std::string &p : known) {
		SCOPED_TRACE(p);
		bool seen = false;
		for (int n = 1; n <= 65 && !seen; n++) {
			nvram_clear();
			set_all({ { "ddns_once", "1" } });
			service(n);
			start_ddns();
			if (providers() == std::vector<std::string>{ p }) {
				seen = true;
				std::string why;
				EXPECT_TRUE(inadyn_accepts(conf, &why)) << why;
			}
		}
		EXPECT_TRUE(seen);
	}
}

// A user name or password with a quote, a backslash, a brace or "${...}"
// stays one string and is read back as its bytes (inadyn's update in the
// lab shows the bytes it sends); one with a line break is left out.
TEST_F(Ddns, HostileAccountStaysInItsString)
{
	// The user name contains a line break and is dropped as a whole. Of the host names just
	// ok.example.org is a valid domain; the others hold quotes, a brace or a line break.
	set_all({ { "ddns_username", "us\"er}\nprovider x {" }, { "ddns_passwd", "p\"a\\s$s{${HOME}}" },
		  { "ddns_hostname", "ok.example.org bad\"}.example \"evil.example\" two\nlines.example" } });
	start_ddns();
	std::string text = file();
	// Quote, backslash and dollar sign each get a backslash in front, while braces inside the
	// string stay bare. So p"a\s$s{${HOME}} becomes p\"a\\s\$s{\${HOME}}, and ${HOME} is not
	// replaced by a variable.
	EXPECT_NE(text.find("\npassword = \"p\\\"a\\\\s\\$s{\\${HOME}}\"\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("username"), std::string::npos) << text;
	EXPECT_EQ(text.find("provider x"), std::string::npos) << text;
	EXPECT_NE(text.find("\nhostname = {\"ok.example.org\"}\n"), std::string::npos) << text;
	EXPECT_EQ(providers(), std::vector<std::string>{ "default@dyndns.org" });
	std::string why;
	EXPECT_TRUE(inadyn_accepts(conf, &why)) << why << text;
	// The password must not turn up in the log or in a command either; a piece of it with the
	// quote is enough to recognise it.
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("p\"a"), std::string::npos) << l;
	for (const std::string &l : fake::command_lines())
		EXPECT_EQ(l.find("p\"a"), std::string::npos) << l;
}

// inadyn hands the user name to the shell with its checkip command: there
// a name that could end its quotes is left out.
TEST_F(Ddns, UserNameForTheShellOnlyWithoutCheckipCommand)
{
	// Inside double quotes a quote, "$(", a backquote or a closing backslash still means something
	// to the shell. Each name is tried twice: with the checkip command it is left out and logged,
	// without it the line is written.
	for (const char *user : { "a\"b", "a$(id)", "a`id`", "a\\" }) {
		set_all({ { "ddns_username", user }, { "ddns_wan_ip", "1" } });
		start_ddns();
		EXPECT_EQ(file().find("username"), std::string::npos) << file();
		EXPECT_TRUE(fake::logged("ddns_username holds a character inadyn's checkip command would hand to the shell"));
		nvram_set("ddns_wan_ip", "0");
		start_ddns();
		EXPECT_NE(file().find("username = \""), std::string::npos) << user;
	}
	// Blanks and braces are harmless within double quotes, so this name stays although the checkip
	// command is on.
	set_all({ { "ddns_username", "user name{}" }, { "ddns_wan_ip", "1" } });
	start_ddns();
	EXPECT_NE(file().find("\nusername = \"user name{}\"\n"), std::string::npos) << file();
}

TEST_F(Ddns, HostileCustomServerAndPathLeftOut)
{
	service(5);
	// Both values try to close their string early. The lines remain, with nothing between the
	// quotes, and the log names the setting.
	set_all({ { "ddns_custom_5", "evil.example\" }\nprovider x {" }, { "ddns_path_5", "/u?h=%h\" ssl = true" } });
	start_ddns();
	std::string text = file();
	EXPECT_NE(text.find("\nddns-server = \"\"\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\nddns-path = \"\"\n"), std::string::npos) << text;
	EXPECT_TRUE(fake::logged("ddns_custom_5"));
}

// Adds the two cache file names that belong to the account set up above, and a helper that plays
// one successful update.
class DdnsCache : public Ddns {
protected:
	const std::string cache = "/tmp/ddns/default@dyndns.org-home.example.org.cache";
	// inadyn 2.10's name for the same cache.
	const std::string host_cache = "/tmp/ddns/home.example.org.cache";
	void succeed(const std::string &addr)
	{
		// The order copies a real run: the start creates the directory and configuration, inadyn
		// writes its cache, and the success event then stores that cache in the settings.
		start_ddns();
		write_file(cache, addr + "\n");
		EXPECT_EQ(run_main(ddns_success_main, { "ddns_success" }), 0);
	}
};

TEST_F(DdnsCache, SuccessKeepsCacheAndSettings)
{
	succeed("203.0.113.7");
	EXPECT_EQ(nvram_safe_get("ddns_cache"), "203.0.113.7\n");
	// The _buf keys record which settings the cache belongs to. A later start compares them with
	// the current ones to decide whether the cache still holds.
	EXPECT_EQ(nvram_safe_get("ddns_enable_buf"), "1");
	EXPECT_EQ(nvram_safe_get("ddns_username_buf"), "user");
	EXPECT_EQ(nvram_safe_get("ddns_hostname_buf"), "home.example.org");
	// For the password a digest of 32 characters is kept, enough to notice a change without
	// storing a second readable copy.
	std::string digest = nvram_safe_get("ddns_passwd_buf");
	EXPECT_EQ(digest.size(), 32u);
	EXPECT_EQ(digest.find("secret"), std::string::npos);

	// Stop deletes the cache file; the next start puts it back.
	stop_ddns();
	EXPECT_FALSE(f_exists(cache.c_str()));
	EXPECT_TRUE(f_exists(conf));
	// The settings are unchanged, so the stored address is written back, under both file names,
	// and either version of inadyn finds it.
	start_ddns();
	EXPECT_EQ(read_file(cache), "203.0.113.7\n");
	EXPECT_EQ(read_file(host_cache), "203.0.113.7\n");
}

struct change_case {
	const char *key, *value;
};

class DdnsCacheChange : public DdnsCache, public ::testing::WithParamInterface<change_case> {};

TEST_P(DdnsCacheChange, ThrowsTheCacheAway)
{
	// A successful update first fills ddns_cache and the _buf copies; one changed setting must
	// then be enough for the next start to discard the cache and the old log.
	succeed("203.0.113.7");
	write_file("/tmp/ddns/ddns.log", "old\n");
	nvram_set(GetParam().key, GetParam().value);
	start_ddns();
	EXPECT_FALSE(nvram_exists("ddns_cache"));
	EXPECT_FALSE(f_exists("/tmp/ddns/ddns.log"));
	// Neither the cache of the current host names is written back.
	std::string hosts = nvram_safe_get("ddns_hostname");
	EXPECT_FALSE(f_exists(("/tmp/ddns/default@dyndns.org-" + hosts + ".cache").c_str()));
	EXPECT_FALSE(f_exists(("/tmp/ddns/" + hosts + ".cache").c_str()));
}

// ddns_custom_5 and ddns_path_5 count as well, although service 1 is the active one and its file
// has no use for them.
INSTANTIATE_TEST_SUITE_P(Ddns, DdnsCacheChange,
			 ::testing::Values(change_case{ "ddns_username", "other" }, change_case{ "ddns_passwd", "other" },
					   change_case{ "ddns_hostname", "other.example.org" },
					   change_case{ "ddns_ssl", "1" }, change_case{ "ddns_wildcard", "1" },
					   change_case{ "ddns_ipv6", "1" }, change_case{ "ddns_custom_5", "x.example" },
					   change_case{ "ddns_path_5", "/x" }));

TEST_F(DdnsCache, UnchangedSettingsKeepIt)
{
	// The counterpart of the changes above: without it, a start that threw the cache away each
	// time would pass those cases.
	succeed("203.0.113.7");
	start_ddns();
	EXPECT_EQ(nvram_safe_get("ddns_cache"), "203.0.113.7\n");
	EXPECT_EQ(read_file(cache), "203.0.113.7\n");
}

TEST_F(DdnsCache, OlderInadynsCacheNameIsRead)
{
	start_ddns();
	// Just the file without the provider in its name exists here, so the event has to fall back to
	// it.
	write_file(host_cache, "198.51.100.9\n");
	run_main(ddns_success_main, { "ddns_success" });
	EXPECT_EQ(nvram_safe_get("ddns_cache"), "198.51.100.9\n");
}

TEST_F(DdnsCache, MissingCacheLeavesTheSetting)
{
	// No start came before, so there is no cache file at all. The event must keep the stored
	// address and not overwrite it with nothing.
	nvram_set("ddns_cache", "192.0.2.1\n");
	run_main(ddns_success_main, { "ddns_success" });
	EXPECT_EQ(nvram_safe_get("ddns_cache"), "192.0.2.1\n");
}

TEST_F(DdnsCache, FirstLineOnlyAtMost79Bytes)
{
	start_ddns();
	// The first line is 100 characters long, and the value stops at 79, before the line break. A
	// short line, as in the other tests, keeps its break.
	write_file(cache, std::string(100, '1') + "\nsecond\n");
	run_main(ddns_success_main, { "ddns_success" });
	EXPECT_EQ(nvram_safe_get("ddns_cache"), std::string(79, '1'));
}

TEST_F(DdnsCache, Ipv6CacheSeparate)
{
	// Service 2 writes an IPv4 and an IPv6 block here. The file of the "ipv6@" provider goes to a
	// key of its own, so the two addresses cannot overwrite each other.
	service(2);
	ipv6(false);
	start_ddns();
	write_file("/tmp/ddns/ipv6@dynu.com-home.example.org.cache", "2001:db8::7\n");
	run_main(ddns_success_main, { "ddns_success" });
	EXPECT_EQ(nvram_safe_get("ddns_cache_ipv6"), "2001:db8::7\n");
}

// A host name setting that is no domain makes no cache path: nothing is
// read or written outside /tmp/ddns.
TEST_F(DdnsCache, HostileHostNameMakesNoCachePath)
{
	// Joined to /tmp/ddns/, this name would lead to /etc/passwd.cache. The _buf copy matches it,
	// so the name does not count as a change, and ddns_cache holds something that could be
	// written.
	set_all({ { "ddns_hostname", "../../etc/passwd" }, { "ddns_hostname_buf", "../../etc/passwd" },
		  { "ddns_cache", "x" } });
	start_ddns();
	EXPECT_EQ(sh_out("find /tmp/ddns -name '*.cache'"), "");
	EXPECT_FALSE(f_exists("/etc/passwd.cache"));
	// Nor does an empty one.
	set_all({ { "ddns_hostname", "" }, { "ddns_hostname_buf", "" } });
	start_ddns();
	EXPECT_EQ(sh_out("find /tmp/ddns -name '*.cache'"), "");
}

TEST_F(Ddns, StopRemovesFiles)
{
	start_ddns();
	write_file("/tmp/ddns/ddns.log", "x\n");
	stop_ddns();
	EXPECT_TRUE(f_exists(conf));
	EXPECT_FALSE(f_exists("/tmp/ddns/ddns.log"));
	// A stop with the service still enabled keeps the configuration and removes the log; once
	// ddns_enable is 0, the configuration goes too.
	nvram_set("ddns_enable", "0");
	stop_ddns();
	EXPECT_FALSE(f_exists(conf));
}

} // namespace
