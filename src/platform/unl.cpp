#include "platform/unl.h"

#include <netlink/genl/ctrl.h>

#include "platform/log.h"

int unl_genl_init(unl *u, const char *family)
{
	u->sock = nl_socket_alloc();
	if (!u->sock)
		return -1;
	if (genl_connect(u->sock) < 0 || (u->family_id = genl_ctrl_resolve(u->sock, family)) < 0) {
		qv_loginfo("unl", "generic netlink family %s not available", family);
		unl_free(u);
		return -1;
	}
	return 0;
}

nl_msg *unl_genl_msg(unl *u, int cmd, bool dump)
{
	nl_msg *msg = nlmsg_alloc();
	if (!msg)
		return nullptr;
	if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, u->family_id, 0, dump ? NLM_F_DUMP : 0, cmd, 0)) {
		nlmsg_free(msg);
		return nullptr;
	}
	return msg;
}

namespace {

struct request_state {
	int done = 0;
	int err = 0;
};

int finish_cb(nl_msg *, void *arg)
{
	static_cast<request_state *>(arg)->done = 1;
	return NL_STOP;
}

int ack_cb(nl_msg *, void *arg)
{
	static_cast<request_state *>(arg)->done = 1;
	return NL_STOP;
}

int error_cb(sockaddr_nl *, nlmsgerr *e, void *arg)
{
	auto *s = static_cast<request_state *>(arg);
	s->err = e->error;
	s->done = 1;
	return NL_STOP;
}

}

int unl_request(unl *u, nl_msg *msg, int (*handler)(nl_msg *, void *), void *arg)
{
	if (!msg)
		return -1;
	nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
	if (!cb) {
		nlmsg_free(msg);
		return -1;
	}
	request_state s;
	int rc = nl_send_auto(u->sock, msg);
	nlmsg_free(msg);
	if (rc < 0) {
		nl_cb_put(cb);
		return rc;
	}
	if (handler)
		nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, handler, arg);
	nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, finish_cb, &s);
	nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, ack_cb, &s);
	nl_cb_err(cb, NL_CB_CUSTOM, error_cb, &s);
	while (!s.done)
		if ((rc = nl_recvmsgs(u->sock, cb)) < 0) {
			s.err = rc;
			break;
		}
	nl_cb_put(cb);
	return s.err;
}

void unl_free(unl *u)
{
	if (u->sock)
		nl_socket_free(u->sock);
	u->sock = nullptr;
	u->family_id = -1;
}
