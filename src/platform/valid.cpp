#include "platform/valid.h"

#include <arpa/inet.h>
#include <string>

bool valid_ipv4(std::string_view addr)
{
	in_addr a;
	return addr.size() < 16 && inet_pton(AF_INET, std::string(addr).c_str(), &a) == 1;
}

bool valid_mac(std::string_view mac)
{
	if (mac.size() != 17)
		return false;
	for (size_t i = 0; i < mac.size(); i++) {
		char c = mac[i];
		bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
		if (i % 3 == 2 ? c != ':' : !hex)
			return false;
	}
	return true;
}

bool valid_port(std::string_view port)
{
	if (port.empty() || port.size() > 5)
		return false;
	long n = 0;
	for (char c : port) {
		if (c < '0' || c > '9')
			return false;
		n = n * 10 + (c - '0');
	}
	return n >= 1 && n <= 65535;
}
