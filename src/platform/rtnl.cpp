/*
 * Builds link requests for the routing netlink and exchanges each over a socket of its own. The
 * constructor fills the ifinfomsg that leads the request; talk() wants only the outcome, while
 * talk_u32() adds a callback that picks one attribute out of the reply.
 */
#include "platform/rtnl.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

struct link_u32 {
	uint16_t attr;
	long value = -1;
};

void read_link_u32(const nlmsghdr *h, void *arg)
{
	auto *want = static_cast<link_u32 *>(arg);
	// The length is checked before the attributes behind the ifinfomsg are read.
	if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
		return;
	nl_attrs attrs(IFLA_RTA(NLMSG_DATA(h)), IFLA_PAYLOAD(h));
	for (const nlattr *a : attrs)
		if (nl_type(a) == want->attr && nl_len(a) >= sizeof(uint32_t))
			want->value = nl_get<uint32_t>(a);
}

}

rtnl_request::rtnl_request(uint16_t type, uint16_t flags, int ifindex)
	: nl_request(type, flags, nullptr, sizeof(ifinfomsg))
{
	auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(msg()));
	ifi->ifi_family = AF_UNSPEC;
	ifi->ifi_index = ifindex;
}

int rtnl_request::talk()
{
	return nl_socket(NETLINK_ROUTE).talk(*this, nullptr, nullptr);
}

long rtnl_request::talk_u32(uint16_t attr)
{
	link_u32 want = { attr };
	int err = nl_socket(NETLINK_ROUTE).talk(*this, read_link_u32, &want);
	return err < 0 ? err : want.value;
}
