#include "platform/nfmark.h"

#include <cstring>

#include "platform/text.h"

namespace {

// Bit 20 (0x100000) is the firewall's WAN mark and stays free.
struct mark_field {
	const char *service;
	unsigned shift, bits;
};
constexpr mark_field fields[] = {
	{ "QOS", 0, 12 },	// the shaper's classes
	{ "HOTSPOT", 12, 4 },
	{ "FORWARD", 24, 7 },
};

}

std::string get_NFServiceMark(const char *service, unsigned n)
{
	for (const mark_field &f : fields) {
		if (strcmp(f.service, service))
			continue;
		unsigned max = (1u << f.bits) - 1;
		if (n > max)
			return "";
		return qv_sprintf("0x%x/0x%x", n << f.shift, max << f.shift);
	}
	return "";
}
