// A small generic-netlink client (libnl-genl): one socket bound to one
// family, requests whose replies go to a callback.
#pragma once
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

struct unl {
	nl_sock *sock = nullptr;
	int family_id = -1;
};

// 0, or -1 with a log line when the family cannot be reached.
int unl_genl_init(unl *u, const char *family);
// A request of the family with the command; dump asks for every object.
nl_msg *unl_genl_msg(unl *u, int cmd, bool dump);
// Sends msg (and frees it), hands each reply to handler until the kernel
// says done; 0, or the negative error the kernel gave.
int unl_request(unl *u, nl_msg *msg, int (*handler)(nl_msg *, void *), void *arg);
void unl_free(unl *u);
