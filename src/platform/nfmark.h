// Firewall marks of the services that share the packet mark: each owns a
// field of its bits, so that their rules never clear each other's marks.
#pragma once
#include <string>

// "0x<value>/0x<mask>" for mark n of the service ("FORWARD", "HOTSPOT",
// "QOS"); "" for a service without a field or a mark that does not fit it.
std::string get_NFServiceMark(const char *service, unsigned n);
