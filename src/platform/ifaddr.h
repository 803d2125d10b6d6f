// Interface names and addresses, and dotted-quad octets.
#pragma once
#include <string>
#include <string_view>

// Octet `which` (0 to 3) of a dotted IPv4 address; 0 when it is not one.
int get_single_ip(std::string_view ipaddr, int which);
// The broadcast address of the network of `ipaddr` and `netmask`; "" when
// either is not a dotted IPv4 address.
std::string get_broadcast(std::string_view ipaddr, std::string_view netmask);
// The first global address of the family (AF_INET, AF_INET6) on the
// interface, as text; "" when it has none.
std::string getifaddr(const char *ifname, int family);
// The same, but any scope: a global address when there is one, else a
// link-local one.
std::string getifaddr_any(const char *ifname, int family);
// The names of all interfaces, in index order, blank-separated.
std::string getIfLists();
// The same, only the names that begin with prefix.
std::string getIfList(std::string_view prefix);
// The bridges, in index order, blank-separated.
std::string getIfListB();
