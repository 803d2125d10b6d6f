// The upstream DNS servers and the resolver files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

enum dns_family { DNS_IPV4 = 0, DNS_ALL = 1, DNS_IPV6 = 2 };

// The upstream servers, without repeats, in this order: the user's static
// ones ("wan_dns", then "ipv6_dns"), then those the WAN link learnt
// ("wan_get_dns", then "ipv6_get_dns").  IPv6 servers count only when
// "ipv6_enable" is 1.  A word that is not an address of its family is left
// out.  The list is a value: there is nothing to free.
std::vector<std::string> get_dns_list(int family);

// Writes /tmp/resolv.dnsmasq (the upstream servers, for dnsmasq) and
// /tmp/resolv.conf (the router's own resolver: dnsmasq on 127.0.0.1 when it
// answers DNS, else the upstream servers).
void dns_to_resolv();

// The IPv4 address of a host name (or of an address text) by the system's
// resolver; "0.0.0.0" when it does not resolve or is no host name.
std::string getIPFromName(std::string_view name);
