// One request to the kernel's routing netlink, answered by an
// acknowledgement or a reply: enough for the few link operations the
// firmware makes itself (bridges, their ports), without a netlink library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/netlink.h"

class rtnl_request : public nl_request {
public:
	// An ifinfomsg request (RTM_NEWLINK, RTM_DELLINK, RTM_GETLINK ...) for
	// the interface of that index (0: named by IFLA_IFNAME).
	rtnl_request(uint16_t type, uint16_t flags, int ifindex);

	// Sends the request and waits for the kernel's answer: 0, or -errno
	// (-EMSGSIZE when the request outgrew its buffer).
	int talk();
	// The same for RTM_GETLINK: the value of the u32 attribute of the
	// reply's link, or -1 when it has none; -errno on failure.
	long talk_u32(uint16_t attr);
};
