// The dynamic DNS client: inadyn's configuration for the selected service,
// its cache of the registered addresses kept in the settings, and the
// ddns_success event inadyn runs after every successful update.
//
// inadyn reads its file with libconfuse: a value stands in double quotes,
// where a backslash escapes the next byte and "${NAME}" is replaced by the
// environment's NAME.  User names and passwords are written with '"', '\'
// and '$' escaped, host names only when they are domains, and a value with
// a line break never reaches the file, so no value can end its string, add
// a directive or take in another text.  The file holds the password and is 0600; the password never
// reaches a command line or a log line, and the settings keep only its
// digest.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

const char conf_path[] = "/tmp/ddns/inadyn.conf";
const char log_path[] = "/tmp/ddns/ddns.log";

// The services by number (index 0 unused): inadyn's provider names, and the
// IPv6 one where the service takes IPv6 updates.  5 is the custom service.
struct ddns_service {
	const char *ipv4;
	const char *ipv6;
};

const ddns_service services[66] = {
	{ nullptr, nullptr },
	{ "default@dyndns.org", nullptr },
	{ "default@dynu.com", "ipv6@dynu.com" },
	{ "default@changeip.com", "ipv6@changeip.com" },
	{ "default@easydns.com", "ipv6@easydns.com" },
	{ nullptr, nullptr },
	{ "default@dnsomatic.com", "ipv6@dnsomatic.com" },
	{ "default@freedns.afraid.org", "ipv6@freedns.afraid.org" },
	{ "default@domains.google.com", "ipv6@domains.google.com" },
	{ "default@loopia.com", "ipv6@loopia.com" },
	{ "default@no-ip.com", "ipv6@noip.com" },
	{ "default@duckdns.org", "ipv6@duckdns.org" },
	{ "default@noip.com", "ipv6@noip.com" },
	{ "default@ovh.com", "ipv6@ovh.com" },
	{ "default@selfhost.de", "ipv6@selfhost.de" },
	{ "default@sitelutions.com", nullptr },
	{ "default@tunnelbroker.net", "ipv6@tunnelbroker.net" },
	{ "default@spdyn.de", "ipv6@spdyn.de" },
	{ "default@dhis.org", nullptr },
	{ "default@strato.com", "ipv6@strato.com" },
	{ "default@ddnss.de", "ipv6@ddnss.de" },
	{ "default@cloudxns.net", "ipv6@cloudxns.net" },
	{ "default@zoneedit.com", nullptr },
	{ "default@dnsexit.com", nullptr },
	{ "default@gira.de", "ipv6@gira.de" },
	{ "default@duiadns.net", "ipv6@duiadns.net" },
	{ "default@dnspod.cn", "ipv6@dnspod.cn" },
	{ "default@dynv6.com", "ipv6@dynv6.com" },
	{ "default@freemyip.com", nullptr },
	{ "default@pdd.yandex.ru", "ipv6@pdd.yandex.ru" },
	{ "default@3322.org", nullptr },
	{ "ipv4@nsupdate.info", nullptr },
	{ "default@ipv64.net", "ipv6@ipv64.net" },
	{ "default@he.net", "ipv6@he.net" },
	{ "default@cloudflare.com", "ipv6@cloudflare.com" },
	{ "default@dnsdynamic.org", nullptr },
	{ "default@desec.io", "ipv6@desec.io" },
	{ "default@dnshome.de", "ipv6@dnshome.de" },
	{ "default@goip.de", "ipv6@goip.de" },
	{ "default@njal.la", "ipv6@njal.la" },
	{ "default@opendns.com", "ipv6@opendns.com" },
	{ "default@porkbun.com", "ipv6@porkbun.com" },
	{ "default@mythic-beasts.com", "ipv6@mythic-beasts.com" },
	{ "default@gandi.net", "ipv6@gandi.net" },
	{ "default@godaddy.com", "ipv6@godaddy.com" },
	{ "default@namesilo.com", "ipv6@namesilo.com" },
	{ "default@dnsmadeeasy.com", "ipv6@dnsmadeeasy.com" },
	{ "default@all-inkl.com", "ipv6@all-inkl.com" },
	{ "default@infomaniak.com", "ipv6@infomaniak.com" },
	{ "default@twodns.de", nullptr },
	{ "default@regfish.de", "ipv6@regfish.de" },
	{ "default@dyn.com", nullptr },
	{ "default@zerigo.com", nullptr },
	{ "default@dtdns.com", nullptr },
	{ "default@nic.ru", nullptr },
	{ "default@ddns.net", "ipv6@ddns.net" },
	{ "default@dyndnss.net", nullptr },
	{ "default@simply.com", "ipv6@simply.com" },
	{ "default@zonomi.com", nullptr },
	{ "default@dnspark.com", nullptr },
	{ "default@myonlineportal.net", "ipv6@myonlineportal.net" },
	{ "default@ydns.io", "ipv6@ydns.io" },
	{ "default@pubyun.com", nullptr },
	{ "default@servercow.de", "ipv6@servercow.de" },
	{ "default@ionos.com", "ipv6@ionos.com" },
	{ "default@cloudns.net", "ipv6@cloudns.net" },
};

// The custom service has no provider name; its cache file takes this one.
const char custom_name[] = "custom@namecheap";
// Services 27 and 32 keep the account's key in the user name.
const char placeholder_password[] = "unneeded";
const char contact[] = "firmware@brisquel.example";

struct ddns_config {
	int number = 0;
	std::string user_key, passwd_key, host_key, wildcard_key;
	bool ipv6 = false, ipv6_only = false;
	std::string cache4, cache6;	// "" when the host names make no file name
	// Debian's inadyn (2.10) names its cache after the host name alone:
	// with one host name the IPv4 cache is kept under that name too.
	std::string cache_host;
};

std::string numbered(const char *name, int number)
{
	return number == 1 ? name : qv_sprintf("%s%s", name, qv_sprintf("_%d", number).c_str());
}

// The cache file of a provider for the host name setting: inadyn names it
// after both.  No host name, or one that is no domain, makes no file name.
std::string cache_path(const char *provider, const std::string &hosts)
{
	if (word_list(hosts, 128).empty())
		return "";
	for (const std::string &h : word_list(hosts, 128))
		if (!valid_domain(h))
			return "";
	std::string path = qv_sprintf("/tmp/ddns/%s-%s.cache", provider, hosts.c_str());
	return path.size() <= 127 ? path : "";
}

// write_ddns_providers without a stream: the service's keys and cache
// files; number 0 when "ddns_enable" selects none.
ddns_config ddns_settings()
{
	ddns_config c;
	auto n = number_value(nvram_safe_get("ddns_enable"), 1, 65);
	if (!n)
		return c;
	c.number = (int)*n;
	c.user_key = numbered("ddns_username", c.number);
	c.passwd_key = numbered("ddns_passwd", c.number);
	c.host_key = numbered("ddns_hostname", c.number);
	c.wildcard_key = numbered("ddns_wildcard", c.number);
	const ddns_service &s = services[c.number];
	c.ipv6 = nvram_matchi("ipv6_enable", 1) && nvram_matchi("ddns_ipv6", 1) && s.ipv6;
	c.ipv6_only = c.ipv6 && nvram_matchi("ddns_ipv6_only", 1);
	std::string hosts = nvram_safe_get(c.host_key);
	c.cache4 = cache_path(s.ipv4 ? s.ipv4 : custom_name, hosts);
	if (s.ipv6)
		c.cache6 = cache_path(s.ipv6, hosts);
	if (!c.cache4.empty() && hosts.find(' ') == std::string::npos)
		c.cache_host = qv_sprintf("/tmp/ddns/%s.cache", hosts.c_str());
	return c;
}

// A libconfuse string's contents: '"', '\' and '$' escaped.
std::string quoted(std::string_view value)
{
	std::string out;
	for (char ch : value) {
		if (ch == '"' || ch == '\\' || ch == '$')
			out += '\\';
		out += ch;
	}
	return out;
}

// A credential line; a value with a line break is left out (logged by
// conf_file, without the value).
void credential(conf_file &f, const char *name, const std::string &value)
{
	f.line("%s = \"%s\"\n", name, quoted(value).c_str());
}

void write_hostnames(conf_file &f, const std::string &key)
{
	std::string list;
	for (const std::string &h : word_list(nvram_safe_get(key), 128)) {
		if (!valid_domain(h)) {
			qv_loginfo("ddns", "%s: \"%s\" is not a host name, left out", key.c_str(), log_safe(h).c_str());
			continue;
		}
		list += (list.empty() ? "\"" : ", \"") + h + "\"";
	}
	f.line("hostname = {%s}\n", list.c_str());
}

// A server and path of the custom service, or "" (logged) when it could
// end its string or make another request.
std::string custom_setting(const char *key, bool path)
{
	std::string v = nvram_safe_get(key);
	bool ok = path ? v.find_first_of("\"\\ \t\r\n") == std::string::npos
		       : (valid_domain(v) || valid_ipv4(v) ||
			  (v.find(':') != std::string::npos && valid_domain(v.substr(0, v.find(':'))) &&
			   valid_port(v.substr(v.find(':') + 1))));
	if (ok || v.empty())
		return v;
	qv_loginfo("ddns", "%s \"%s\" is not a %s, left out", key, log_safe(v).c_str(), path ? "request path" : "server");
	return "";
}

void write_block(conf_file &f, const ddns_config &c, bool ipv6)
{
	const ddns_service &s = services[c.number];
	if (ipv6)
		f.line("provider %s {\n", s.ipv6);
	else if (c.number == 5)
		f.line("custom namecheap {\n");
	else
		f.line("provider %s {\n", s.ipv4);
	std::string user = nvram_safe_get(c.user_key);
	// inadyn runs its checkip command through the shell, with the user
	// name inside double quotes (INADYN_USER="..."): there a name with
	// '"', '$', '`' or '\' would become part of the command.
	if (nvram_matchi("ddns_wan_ip", 1) && user.find_first_of("\"$`\\") != std::string::npos) {
		qv_loginfo("ddns", "%s holds a character inadyn's checkip command would hand to the shell, left out",
			   c.user_key.c_str());
		user.clear();
	}
	if (c.number == 11 || c.number == 28) {
		credential(f, "password", nvram_safe_get(c.passwd_key));
	} else if (c.number == 27 || c.number == 32) {
		if (!user.empty())
			credential(f, "username", user);
		credential(f, "password", placeholder_password);
	} else {
		if (!user.empty())
			credential(f, "username", user);
		credential(f, "password", nvram_safe_get(c.passwd_key));
	}
	write_hostnames(f, c.host_key);
	f.line("ssl = %s\n", nvram_matchi("ddns_ssl", 1) ? "true" : "false");
	if (nvram_matchi(c.wildcard_key, 1))
		f.line("wildcard = true\n");
	if (c.number == 5) {
		f.line("ddns-server = \"%s\"\n", custom_setting("ddns_custom_5", false).c_str());
		f.line("ddns-path = \"%s\"\n", quoted(custom_setting("ddns_path_5", true)).c_str());
	}
	if (nvram_matchi("ddns_wan_ip", 1)) {
		f.line("checkip-command = \"/sbin/service checkwanip main\"\n");
	} else if (ipv6) {
		f.line("checkip-server = ipv6.icanhazip.com\n");
		f.line("checkip-path = /cdn-cgi/trace\n");
	}
	f.line("}\n");
}

int write_ddns_providers(conf_file *f, ddns_config &c)
{
	c = ddns_settings();
	if (!c.number)
		return -1;
	if (!f)
		return 0;
	f->line("user-agent =\"Brisquel %s/%s %s\"\n", quoted(nvram_safe_get("QV_BOARD")).c_str(),
		quoted(nvram_safe_get("os_version")).c_str(), contact);
	if (c.ipv6)
		f->line("allow-ipv6 = true\n");
	if (!(c.ipv6 && (c.number == 16 || c.ipv6_only)))
		write_block(*f, c, false);
	if (c.ipv6)
		write_block(*f, c, true);
	return 0;
}

std::string digest(const std::string &text)
{
	qv_md5_ctx ctx;
	unsigned char d[16];
	qv_md5_begin(ctx);
	qv_md5_hash(ctx, text);
	qv_md5_end(ctx, d);
	std::string hex;
	for (unsigned char b : d)
		hex += qv_sprintf("%02x", b);
	return hex;
}

// The settings a success is remembered by, each with its current value.
struct remembered {
	const char *buf;
	std::string now;
};

std::vector<remembered> success_settings(const ddns_config &c)
{
	return {
		{ "ddns_enable_buf", nvram_safe_get("ddns_enable") },
		{ "ddns_username_buf", nvram_safe_get(c.user_key) },
		{ "ddns_passwd_buf", digest(nvram_safe_get(c.passwd_key)) },
		{ "ddns_hostname_buf", nvram_safe_get(c.host_key) },
		{ "ddns_ipv6_buf", nvram_safe_get("ddns_ipv6") },
		{ "ddns_ssl_buf", nvram_safe_get("ddns_ssl") },
		{ "ddns_wildcard_buf", nvram_safe_get(c.wildcard_key) },
		{ "ddns_custom_buf", nvram_safe_get("ddns_custom_5") },
		{ "ddns_path_buf", nvram_safe_get("ddns_path_5") },
	};
}

void unlink_caches(const ddns_config &c)
{
	if (!c.cache4.empty())
		unlink(c.cache4.c_str());
	if (!c.cache6.empty())
		unlink(c.cache6.c_str());
	if (!c.cache_host.empty())
		unlink(c.cache_host.c_str());
}

// The first line of a cache file into the setting; a file that cannot be
// read leaves it as it is.
void cache_to_setting(const std::string &path, const char *key)
{
	if (path.empty())
		return;
	FILE *f = fopen(path.c_str(), "r");
	if (!f)
		return;
	char line[80];
	if (fgets(line, sizeof line, f))
		nvram_set(key, line);
	fclose(f);
}

void setting_to_cache(const char *key, const std::string &path)
{
	if (!path.empty() && !nvram_safe_get(key).empty())
		nvram2file(key, path.c_str());
}

const char *log_level()
{
	std::string lvl = nvram_safe_get("ddns_loglevel");
	for (const char *known : { "none", "err", "info", "notice", "debug" })
		if (lvl == known)
			return known;
	if (!lvl.empty())
		qv_loginfo("ddns", "ddns_loglevel \"%s\" is no log level, notice taken", log_safe(lvl).c_str());
	return "notice";
}

} // namespace

int start_ddns()
{
	ddns_config c;
	if (write_ddns_providers(nullptr, c) != 0)
		return 0;
	mkdir("/tmp/ddns", 0744);
	{
		conf_file f(conf_path, 0600);
		if (!f)
			return 0;
		f.line("period = %s\n", c.number == 7 ? "900" : "600");
		long long days = number_value(nvram_safe_get("ddns_force"), 0, 24855).value_or(0);
		f.line("forced-update = %lld\n", days * 86400);
		write_ddns_providers(&f, c);
		f.line("\n");
	}
	for (const remembered &r : success_settings(c)) {
		if (nvram_safe_get(r.buf) != r.now) {
			nvram_unset("ddns_cache");
			nvram_unset("ddns_cache_ipv6");
			unlink(log_path);
			unlink_caches(c);
			break;
		}
	}
	setting_to_cache("ddns_cache", c.cache4);
	setting_to_cache("ddns_cache", c.cache_host);
	setting_to_cache("ddns_cache_ipv6", c.cache6);

	bool once = nvram_matchi("ddns_once", 0);
	std::vector<std::string> argv = { "inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success", "--exec-mode=compat",
					  "-f", conf_path, "-P", "/var/run/inadyn.pid", "-l", log_level() };
	if (once) {
		argv.push_back("-t");
		argv.push_back("30");
	}
	argv.push_back("-C");
	qv_logstart("ddns", eval_argv(argv, false, false));
	if (once)
		nvram_set("ddns_once", "1");
	return 0;
}

int stop_ddns()
{
	stop_process("inadyn", "dynamic dns daemon");
	ddns_config c = ddns_settings();
	if (c.number)
		unlink_caches(c);
	if (nvram_matchi("ddns_enable", 0))
		unlink(conf_path);
	unlink(log_path);
	return 0;
}

int ddns_success_main(int, char **)
{
	ddns_config c;
	if (write_ddns_providers(nullptr, c) == 0) {
		cache_to_setting(f_exists(c.cache4.c_str()) ? c.cache4 : c.cache_host, "ddns_cache");
		cache_to_setting(c.cache6, "ddns_cache_ipv6");
	}
	for (const remembered &r : success_settings(c))
		nvram_set(r.buf, r.now);
	nvram_async_commit();
	return 0;
}
