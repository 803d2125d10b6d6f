/*
 * Brings together the helpers that the WAN protocols share: reading and checking settings, writing
 * the PPP secrets and options, and setting routes and addresses. Settings come from nvram and are
 * checked or quoted before they go into a file or a command. Each service's CHAP secrets live in a
 * file of their own, and join_chap_secrets merges these into the one at /tmp/ppp/chap-secrets, so
 * it has to run after a part changes. For a tunnel, route_tunnel_server gives the port its
 * address, resolves the server and leaves a host route to it.
 */
#include "wan/wanlib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/conffile.h"
#include "platform/dns.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/route.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "wireless/wireless.h"

std::string ifname_setting(const char *key)
{
	return nvram_typed_get(key, value_kind::ifname, "wan");
}

std::string wan_port()
{
	// Unlike safe_get_wan_face this names the port even under a PPP protocol or a disabled WAN.
	std::string sta = getSTA();
	return sta.empty() ? ifname_setting("wan_ifname") : sta;
}

ppp_login ppp_credentials(const char *user_key, const char *passwd_key)
{
	// Each value is cut to at most 79 bytes.
	return { nvram_safe_get(user_key).substr(0, 79), nvram_safe_get(passwd_key).substr(0, 79) };
}

// pppd reads a quoted word up to the closing quote; a backslash escapes
// the next byte, and three octal digits after one stand for any byte.
std::string ppp_quote(std::string_view value, char q)
{
	std::string out(1, q);
	// The bytes are taken as unsigned, or those from 0x80 up could be negative and pass for
	// control characters. Within double quotes, a"b becomes "a\"b" and a tab becomes \011.
	for (unsigned char c : value) {
		if (c == '\\' || c == (unsigned char)q)
			out += {'\\', (char)c};
		else if (c < 0x20 || c == 0x7f)
			out += qv_sprintf("\\%03o", c);
		else
			out += (char)c;
	}
	out += q;
	return out;
}

bool write_ppp_secrets(const ppp_login &login)
{
	mkdir("/tmp/ppp", 0777);
	for (const char *path : { "/tmp/ppp/pap-secrets", chap_secrets_wan }) {
		// The file closes at the end of each round, so the CHAP part is complete before
		// join_chap_secrets reads it.
		conf_file f(path, 0600);
		if (!f)
			return false;
		f.line("%s * %s *\n", ppp_quote(login.user, '"').c_str(), ppp_quote(login.passwd, '"').c_str());
	}
	return join_chap_secrets();
}

bool join_chap_secrets()
{
	mkdir("/tmp/ppp", 0777);
	unique_fd lock(open("/tmp/ppp/.chap-secrets.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	// Keeps two callers from building the same temporary file at once; the lock ends when the
	// descriptor closes on return. If the lock file cannot be opened the merge goes on without it.
	if (lock.fd >= 0)
		flock(lock.fd, LOCK_EX);
	const char tmp[] = "/tmp/ppp/chap-secrets.new";
	{
		// The inner scope ends f before the rename, which then swaps in the finished file in one
		// step: a reader sees the old secrets or the new ones, never half of them.
		conf_file f(tmp, 0600);
		if (!f)
			return false;
		for (const char *part : { chap_secrets_wan, chap_secrets_pptpd, chap_secrets_pppoeserver }) {
			std::string text = file_to_string(part);
			// Without this newline the first entry of the next part would run on from the last
			// entry of this one.
			if (!text.empty() && !text.ends_with('\n'))
				text += '\n';
			f.raw(text);
		}
	}
	if (rename(tmp, "/tmp/ppp/chap-secrets") != 0) {
		perror("/tmp/ppp/chap-secrets");
		unlink(tmp);
		return false;
	}
	return true;
}

void make_link(const char *target, const char *path)
{
	symlink(target, path);
}

void make_ppp_dir()
{
	mkdir("/tmp/ppp", 0777);
	// The umask can reduce the mode given to mkdir, and an existing directory keeps its old one,
	// so the mode is set again.
	chmod("/tmp/ppp", 0777);
	make_link("/sbin/rc", "/tmp/ppp/ip-up");
	make_link("/sbin/rc", "/tmp/ppp/ip-down");
}

namespace {

std::vector<std::string> words_of(const std::string &text, const char *delims)
{
	std::vector<std::string> out;
	char word[64];
	for (const char *p = text.c_str(); (p = foreach_last(p, word, delims, sizeof word));)
		out.emplace_back(word);
	return out;
}

// An item of the "mppe required,stateless" list that other builds of pppd
// read, in this pppd's options; nullptr for one it has no option for.
const char *mppe_list_option(std::string_view item)
{
	static const std::pair<const char *, const char *> items[] = {
		{ "required", "require-mppe\n" }, { "stateless", "nomppe-stateful\n" }, { "stateful", "mppe-stateful\n" },
		{ "no40", "nomppe-40\n" },	  { "no128", "nomppe-128\n" },	   { "no56", "" },
	};
	for (const auto &[name, option] : items)
		if (item == name)
			return option;
	return nullptr;
}

bool mppe_option(std::string_view word)
{
	for (const char *w : { "nomppe", "nomppe-40", "nomppe-128", "nomppe-stateful", "mppe-stateful", "require-mppe",
			       "require-mppe-40", "require-mppe-128" })
		if (word == w)
			return true;
	return false;
}

}

std::string mppe_options(const std::string &value)
{
	std::vector<std::string> words = words_of(value, " ");
	std::string out;
	bool ok = !words.empty();
	// The list form is translated item by item: "mppe required,no40" gives "require-mppe" and
	// "nomppe-40" on separate lines. "no56" is accepted but adds nothing.
	if (words.size() == 2 && words[0] == "mppe") {
		for (const std::string &item : words_of(words[1], ",")) {
			const char *option = mppe_list_option(item);
			ok &= option != nullptr;
			out += option ? option : "";
		}
	} else {
		for (const std::string &w : words) {
			// One unknown word rejects the whole setting, so no arbitrary pppd option gets into
			// the file this way.
			ok &= mppe_option(w);
			out += w + "\n";
		}
	}
	if (ok || value.empty())
		return ok ? out : "";
	qv_loginfo("pppd", "ppp_mppe \"%s\" is no MPPE option, left out", log_safe(value).c_str());
	return "";
}

void dns_host_routes(const std::string &gw, bool add)
{
	for (const std::string &dns : get_dns_list(DNS_IPV4)) {
		if (add)
			route_add("", 0, dns, gw, "255.255.255.255");
		else
			route_del("", 0, dns, gw, "255.255.255.255");
	}
}

void resolve_server(const char *name_key, const char *server_ip_key)
{
	std::string name = nvram_safe_get(name_key);
	std::string ip = getIPFromName(name);
	if (ip == "0.0.0.0") {
		qv_loginfo("wan", "%s \"%s\" does not resolve; the server stays %s", name_key, log_safe(name).c_str(),
			   nvram_safe_get(server_ip_key).c_str());
		return;
	}
	nvram_set(server_ip_key, ip);
}

void route_tunnel_server(const std::string &port, const char *ip_key, const char *mask_key, const char *gw_key,
			 const char *name_key, const char *server_ip_key)
{
	std::string ip = nvram_safe_get(ip_key);
	std::string mask = nvram_safe_get(mask_key);
	std::string gw = nvram_safe_get(gw_key);
	if (valid_ipv4(ip) && valid_netmask(mask))
		ifconfig(port.c_str(), IFUP, ip.c_str(), mask.c_str());
	else
		qv_loginfo("wan", "%s: address \"%s\" netmask \"%s\" not applied", port.c_str(), log_safe(ip).c_str(),
			   log_safe(mask).c_str());
	dns_to_resolv();
	dns_host_routes(gw, true);
	// This default route is there only for the lookup, so that the name can be resolved through
	// the port. It and the DNS host routes are removed afterwards, leaving just the host route to
	// the server.
	route_add(port, 0, "0.0.0.0", gw, "0.0.0.0");
	resolve_server(name_key, server_ip_key);
	route_del(port, 0, "0.0.0.0", gw, "0.0.0.0");
	dns_host_routes(gw, false);
	if (gw != "0.0.0.0")
		route_add(port, 0, nvram_safe_get(server_ip_key), gw, "255.255.255.255");
}

std::string demand_address(const std::string &ifname, unsigned long request)
{
	for (int i = 0; i < 4 && valid_ifname(ifname); i++) {
		ifreq ifr = {};
		memcpy(ifr.ifr_name, ifname.c_str(), ifname.size() + 1);
		inet_socket s;
		if (s.fd >= 0 && ioctl(s.fd, request, &ifr) == 0) {
			char buf[INET_ADDRSTRLEN];
			// ifr_addr serves both requests used here, since the local and the peer address share
			// the same union in ifreq.
			const in_addr &a = reinterpret_cast<const sockaddr_in &>(ifr.ifr_addr).sin_addr;
			return inet_ntop(AF_INET, &a, buf, sizeof buf);
		}
		if (i < 3) {
			perror(ifname.c_str());
			sleep(1);
		}
	}
	return "0.0.0.0";
}

std::string server_setting(const char *key)
{
	std::string name = nvram_safe_get(key);
	if (valid_domain(name) || valid_ipv4(name))
		return name;
	qv_loginfo("wan", "%s \"%s\" is no host name or address", key, log_safe(name).c_str());
	return "";
}
