/*
 * Sends generic netlink requests and hands the replies to a callback. The unl functions keep a
 * socket and a family number together: unl_genl_init must succeed first, as unl_genl_msg puts that
 * number into each request. Both the name lookup and unl_request end in genl_talk.
 */
#include "platform/unl.h"

#include <cerrno>

#include "platform/log.h"

genl_request::genl_request(uint16_t family, uint8_t cmd, bool dump)
	: nl_request(family, dump ? NLM_F_DUMP : 0, nullptr, GENL_HDRLEN)
{
	static_cast<genlmsghdr *>(NLMSG_DATA(msg()))->cmd = cmd;
}

namespace {

// Carries the caller's callback and its argument through the single arg pointer that talk() passes
// on.
struct genl_call {
	genl_cb cb;
	void *arg;
};

void genl_reply(const nlmsghdr *h, void *arg)
{
	auto *c = static_cast<genl_call *>(arg);
	c->cb(genl_msg { h }, c->arg);
}

void family_id_of(const genl_msg &m, void *arg)
{
	for (const nlattr *a : m.attrs())
		if (nl_type(a) == CTRL_ATTR_FAMILY_ID && nl_len(a) >= sizeof(uint16_t))
			*static_cast<int *>(arg) = nl_get<uint16_t>(a);
}

}

int genl_talk(nl_socket &sock, genl_request &msg, genl_cb cb, void *arg)
{
	genl_call c = { cb, arg };
	// Without a callback genl_reply is left out, since it would call a null pointer.
	return sock.talk(msg, cb ? genl_reply : nullptr, &c);
}

int genl_family(nl_socket &sock, const char *name)
{
	// The kernel assigns most family numbers at run time, so the name is looked up with the
	// controller, whose own number is fixed.
	genl_request msg(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, false);
	msg.put_str(CTRL_ATTR_FAMILY_NAME, name);
	int id = -EPROTO;	// an answer without one
	int err = genl_talk(sock, msg, family_id_of, &id);
	return err < 0 ? err : id;
}

int unl_genl_init(unl *u, const char *family)
{
	u->family_id = genl_family(u->sock, family);
	if (u->family_id < 0) {
		qv_loginfo("unl", "generic netlink family %s not available", family);
		return -1;
	}
	return 0;
}

genl_request unl_genl_msg(unl *u, int cmd, bool dump)
{
	return genl_request((uint16_t)u->family_id, (uint8_t)cmd, dump);
}

int unl_request(unl *u, genl_request &msg, genl_cb handler, void *arg)
{
	return genl_talk(u->sock, msg, handler, arg);
}
