#include "platform/rtnl.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/fd.h"

namespace {

nlmsghdr *header(char *buf)
{
	return reinterpret_cast<nlmsghdr *>(buf);
}

}

rtnl_request::rtnl_request(uint16_t type, uint16_t flags, int ifindex)
{
	memset(buf, 0, sizeof buf);
	nlmsghdr *h = header(buf);
	h->nlmsg_type = type;
	h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
	h->nlmsg_seq = 1;
	auto *ifi = reinterpret_cast<ifinfomsg *>(NLMSG_DATA(h));
	ifi->ifi_family = AF_UNSPEC;
	ifi->ifi_index = ifindex;
	len = NLMSG_LENGTH(sizeof(ifinfomsg));
}

void rtnl_request::put(uint16_t attr, const void *data, size_t n)
{
	size_t need = RTA_SPACE(n);
	if (len + need > sizeof buf) {
		overflow = true;
		return;
	}
	auto *rta = reinterpret_cast<rtattr *>(buf + len);
	rta->rta_type = attr;
	rta->rta_len = RTA_LENGTH(n);
	if (n)
		memcpy(RTA_DATA(rta), data, n);
	len += need;
}

void rtnl_request::put_str(uint16_t attr, std::string_view s)
{
	char text[64];
	size_t n = s.size() < sizeof text - 1 ? s.size() : sizeof text - 1;
	memcpy(text, s.data(), n);
	text[n] = '\0';
	put(attr, text, n + 1);
}

void rtnl_request::put_u32(uint16_t attr, uint32_t v)
{
	put(attr, &v, sizeof v);
}

size_t rtnl_request::begin_nest(uint16_t attr)
{
	size_t at = len;
	put(attr, nullptr, 0);
	return at;
}

void rtnl_request::end_nest(size_t at)
{
	if (!overflow)
		reinterpret_cast<rtattr *>(buf + at)->rta_len = len - at;
}

int rtnl_request::exchange(char *reply, size_t size)
{
	if (overflow)
		return -EMSGSIZE;
	unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
	if (fd.fd < 0)
		return -errno;
	header(buf)->nlmsg_len = len;
	sockaddr_nl kernel = {};
	kernel.nl_family = AF_NETLINK;
	if (sendto(fd.fd, buf, len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
		return -errno;
	for (;;) {
		ssize_t n = recv(fd.fd, reply, size, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -errno;
		return (int)n;
	}
}

int rtnl_request::talk()
{
	alignas(4) char reply[1024];
	int n = exchange(reply, sizeof reply);
	if (n < 0)
		return n;
	for (auto *h = header(reply); NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n))
		if (h->nlmsg_type == NLMSG_ERROR)
			return reinterpret_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
	return -EPROTO;
}

long rtnl_request::talk_u32(uint16_t attr)
{
	alignas(4) char reply[8192];
	int n = exchange(reply, sizeof reply);
	if (n < 0)
		return n;
	for (auto *h = header(reply); NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
		if (h->nlmsg_type == NLMSG_ERROR)
			return reinterpret_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
		if (h->nlmsg_type != RTM_NEWLINK)
			continue;
		auto *ifi = reinterpret_cast<ifinfomsg *>(NLMSG_DATA(h));
		int left = (int)IFLA_PAYLOAD(h);
		for (auto *rta = IFLA_RTA(ifi); RTA_OK(rta, left); rta = RTA_NEXT(rta, left))
			if (rta->rta_type == attr && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) {
				uint32_t v;
				memcpy(&v, RTA_DATA(rta), sizeof v);
				return v;
			}
		return -1;
	}
	return -EPROTO;
}
