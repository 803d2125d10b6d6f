// One request to the kernel's routing netlink, answered by an
// acknowledgement or a reply: enough for the few link operations the
// firmware makes itself (bridges, their ports), without a netlink library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

class rtnl_request {
public:
	// An ifinfomsg request (RTM_NEWLINK, RTM_DELLINK, RTM_GETLINK ...) for
	// the interface of that index (0: named by IFLA_IFNAME).
	rtnl_request(uint16_t type, uint16_t flags, int ifindex);

	void put(uint16_t attr, const void *data, size_t len);
	void put_str(uint16_t attr, std::string_view s);
	void put_u32(uint16_t attr, uint32_t v);
	// A nested attribute: put its members between begin and end.
	size_t begin_nest(uint16_t attr);
	void end_nest(size_t at);

	// Sends the request and waits for the kernel's answer: 0, or -errno
	// (-EMSGSIZE when the request outgrew its buffer).
	int talk();
	// The same for RTM_GETLINK: the value of the u32 attribute of the
	// reply's link, or -1 when it has none; -errno on failure.
	long talk_u32(uint16_t attr);

private:
	int exchange(char *reply, size_t size);
	alignas(4) char buf[512];
	size_t len;
	bool overflow = false;
};
