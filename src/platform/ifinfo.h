// Interface facts that several subsystems read: names, MTU, queue length,
// netmask prefixes, and the socket the interface ioctls go through.
#pragma once
#include <string>
#include <string_view>

#include "platform/valid.h"

// An AF_INET datagram socket for interface ioctls, closed with its scope.
struct inet_socket {
	int fd;
	inet_socket();
	~inet_socket();
	inet_socket(const inet_socket &) = delete;
	inet_socket &operator=(const inet_socket &) = delete;
};

// The MTU to give the interface: its setting "<if>_mtu", else "1500".
std::string getMTU(std::string_view ifname);
// The transmit queue length: its setting "<if>_txq", else the kernel's
// current value, else "1000".
std::string getTXQ(std::string_view ifname);
// The prefix length of a dotted netmask (its one bits); -1 when the text
// is not a dotted IPv4 address.
int getmask(std::string_view netmask);
