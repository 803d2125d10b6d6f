// Hardware (MAC) addresses of interfaces, and MAC address arithmetic.
//
// Address texts are six hexadecimal octets; read as "aa:bb:cc:dd:ee:ff",
// "aa-bb-...", or twelve digits without separators, written upper case with
// colons ("00:11:22:33:44:55").
#pragma once
#include <string>
#include <string_view>

// The interface's address; "" when it cannot be read.
std::string get_hwaddr(std::string_view ifname);
// 0, or -1 with a log line (bad text, no such interface, refused).
int set_hwaddr(std::string_view ifname, std::string_view mac);

// The address plus or minus one (the 48 bits as one number, wrapping);
// "" when the text is not an address.
std::string MAC_ADD(std::string_view mac);
std::string MAC_SUB(std::string_view mac);
