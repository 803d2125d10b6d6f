// Checks of values from the settings before they go into a command, a rule
// or a configuration line.
#pragma once
#include <string_view>

bool valid_ipv4(std::string_view addr);	// a dotted IPv4 address
bool valid_mac(std::string_view mac);	// aa:bb:cc:dd:ee:ff
bool valid_port(std::string_view port);	// 1 to 65535, digits only
