/*
 * Collects the upstream DNS servers from the settings, writes them to the resolver files and looks
 * up host names. dns_to_resolv() takes its servers from get_dns_list(), so both files follow the
 * same order and filter. getIPFromName() stands apart and asks the system's resolver. Nothing is
 * cached: each call reads the settings or resolves again.
 */
#include "platform/dns.h"

#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netdb.h>

namespace {

bool is_addr(int af, const char *text)
{
	unsigned char buf[sizeof(in6_addr)];
	return inet_pton(af, text, buf) == 1;
}

// Appends to what earlier calls put in the list. A repeat is dropped and the first position stays,
// so the order of the calls sets the servers' priority.
void add_servers(std::vector<std::string> &list, const char *key, int af)
{
	std::string value = nvram_safe_get(key);
	char word[64];
	for (const char *p = foreach_first(value.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word))) {
		// The comparison is by text: two spellings of one IPv6 address count as two servers.
		if (is_addr(af, word) && std::find(list.begin(), list.end(), word) == list.end())
			list.emplace_back(word);
	}
}

void write_servers(conf_file &f, const std::vector<std::string> &servers)
{
	for (const std::string &s : servers)
		f.line("nameserver %s\n", s.c_str());
}

}

std::vector<std::string> get_dns_list(int family)
{
	std::vector<std::string> list;
	bool v4 = family != DNS_IPV6;
	bool v6 = family != DNS_IPV4 && nvram_matchi("ipv6_enable", 1);
	if (v4)
		add_servers(list, "wan_dns", AF_INET);
	if (v6)
		add_servers(list, "ipv6_dns", AF_INET6);
	if (v4)
		add_servers(list, "wan_get_dns", AF_INET);
	if (v6)
		add_servers(list, "ipv6_get_dns", AF_INET6);
	return list;
}

void dns_to_resolv()
{
	std::vector<std::string> servers = get_dns_list(DNS_ALL);
	{
		conf_file f("/tmp/resolv.dnsmasq");
		if (f)
			write_servers(f, servers);
	}
	conf_file f("/tmp/resolv.conf");
	if (!f)
		return;
	if (nvram_matchi("dnsmasq_enable", 1) && nvram_invmatchi("dns_dnsmasq", 0))
		f.line("nameserver 127.0.0.1\n");
	else
		write_servers(f, servers);
}

namespace {
struct addrinfo_free {
	void operator()(addrinfo *p) const { freeaddrinfo(p); }
};
}

std::string getIPFromName(std::string_view name)
{
	std::string host(name);
	if (!valid_ipv4(host) && !valid_domain(host))
		return "0.0.0.0";
	addrinfo hints = {};
	// Restricting the family to IPv4 is what makes the sockaddr_in cast below valid. The socket
	// type keeps the resolver from listing each address once per type.
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *res = nullptr;
	if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
		return "0.0.0.0";
	std::unique_ptr<addrinfo, addrinfo_free> hold(res);
	char buf[INET_ADDRSTRLEN];
	const in_addr &a = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr;
	return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "0.0.0.0";
}
