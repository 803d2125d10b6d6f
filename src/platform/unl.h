// A small generic-netlink client: a family's id by its name, requests of
// the family whose replies go to a callback one message at a time.
#pragma once
#include <cstdint>
#include <linux/genetlink.h>

#include "platform/netlink.h"

// One message of a family's answer: the netlink header, the generic
// header, then the attributes (none when the message is too short to
// hold the headers).
struct genl_msg {
	const nlmsghdr *h;
	nl_attrs attrs() const
	{
		size_t head = NLMSG_LENGTH(GENL_HDRLEN);
		return h->nlmsg_len < head ? nl_attrs(nullptr, 0)
					   : nl_attrs(reinterpret_cast<const char *>(h) + head, h->nlmsg_len - head);
	}
};
using genl_cb = void (*)(const genl_msg &msg, void *arg);

class genl_request : public nl_request {
public:
	// A request of the family with the command; dump asks for every object.
	genl_request(uint16_t family, uint8_t cmd, bool dump);
};

// The id of the family of that name, or -errno (-ENOENT: the kernel has
// none).
int genl_family(nl_socket &sock, const char *name);
// Sends msg on sock, hands each reply to cb: 0, or -errno as talk says.
int genl_talk(nl_socket &sock, genl_request &msg, genl_cb cb, void *arg);

struct unl {
	nl_socket sock { NETLINK_GENERIC };
	int family_id = -1;
};

// 0, or -1 with a log line when the family cannot be reached.
int unl_genl_init(unl *u, const char *family);
genl_request unl_genl_msg(unl *u, int cmd, bool dump);
// Sends msg, hands each reply to handler until the kernel says done; 0, or
// the negative errno the kernel gave.
int unl_request(unl *u, genl_request &msg, genl_cb handler, void *arg);
