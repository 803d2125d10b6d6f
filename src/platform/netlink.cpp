#include "platform/netlink.h"

#include <cerrno>
#include <sys/socket.h>
#include <vector>

nl_request::nl_request(uint16_t type, uint16_t flags, const void *fixed, size_t fixed_len)
{
	memset(buf, 0, sizeof buf);
	auto *h = reinterpret_cast<nlmsghdr *>(buf);
	h->nlmsg_type = type;
	h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
	if (fixed)
		memcpy(NLMSG_DATA(h), fixed, fixed_len);
	len = NLMSG_SPACE(fixed_len);
}

// Room for an attribute of n bytes (header written, padding zero), or
// nullptr when it does not fit.
char *nl_request::add(uint16_t attr, size_t n)
{
	if (overflow || n > sizeof buf || len + NLA_ALIGN(NLA_HDRLEN + n) > sizeof buf) {
		overflow = true;
		return nullptr;
	}
	nlattr a = { (uint16_t)(NLA_HDRLEN + n), attr };
	memcpy(buf + len, &a, sizeof a);
	char *data = buf + len + NLA_HDRLEN;
	len += NLA_ALIGN(NLA_HDRLEN + n);
	return data;
}

void nl_request::put(uint16_t attr, const void *data, size_t n)
{
	char *p = add(attr, n);
	if (p && n)
		memcpy(p, data, n);
}

void nl_request::put_str(uint16_t attr, std::string_view s)
{
	char *p = add(attr, s.size() + 1);
	if (p)
		memcpy(p, s.data(), s.size());
}

size_t nl_request::begin_nest(uint16_t attr)
{
	size_t at = len;
	add(attr, 0);
	return at;
}

void nl_request::end_nest(size_t at)
{
	if (!overflow)
		reinterpret_cast<nlattr *>(buf + at)->nla_len = (uint16_t)(len - at);
}

nlmsghdr *nl_request::msg()
{
	auto *h = reinterpret_cast<nlmsghdr *>(buf);
	h->nlmsg_len = (uint32_t)len;
	return h;
}

nl_socket::nl_socket(int protocol)
	: fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol)), open_error(fd.fd < 0 ? errno : 0)
{
}

int nl_socket::talk(nl_request &req, nl_reply_cb cb, void *arg)
{
	if (req.overflowed())
		return -EMSGSIZE;
	if (!ok())
		return -open_error;
	nlmsghdr *h = req.msg();
	h->nlmsg_seq = ++seq;
	sockaddr_nl kernel = {};
	kernel.nl_family = AF_NETLINK;
	if (sendto(fd.fd, h, h->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
		return -errno;
	// A datagram of a dump holds as many messages as the kernel could fit
	// (nl80211's split wiphy dump, a scan's results): its size is asked
	// first, so that none is cut short.
	std::vector<char> buf(16384);
	bool interrupted = false;
	for (;;) {
		ssize_t n = recv(fd.fd, buf.data(), buf.size(), MSG_PEEK | MSG_TRUNC);
		if (n >= 0 && (size_t)n > buf.size()) {
			buf.resize(n);
			continue;
		}
		sockaddr_nl from = {};
		socklen_t fromlen = sizeof from;
		if (n >= 0)
			n = recvfrom(fd.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -errno;
		if (from.nl_pid != 0)	// not from the kernel
			continue;
		int left = (int)n;
		for (auto *m = reinterpret_cast<const nlmsghdr *>(buf.data()); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
			if (m->nlmsg_seq != seq)	// an answer to an earlier request
				continue;
			if (m->nlmsg_flags & NLM_F_DUMP_INTR)
				interrupted = true;
			if (m->nlmsg_type == NLMSG_ERROR || m->nlmsg_type == NLMSG_DONE) {
				// Both carry an errno (0: acknowledged, done); a dump
				// ends with it when it failed midway.
				int err = 0;
				if (m->nlmsg_len >= NLMSG_LENGTH(sizeof err))
					memcpy(&err, NLMSG_DATA(m), sizeof err);
				else if (m->nlmsg_type == NLMSG_ERROR)
					return -EPROTO;
				if (err < 0)
					return err;
				return interrupted ? -EINTR : 0;
			}
			if (m->nlmsg_type >= NLMSG_MIN_TYPE && cb)
				cb(m, arg);
		}
	}
}

nl_attrs::iterator &nl_attrs::iterator::check()
{
	nlattr a;
	if (left >= sizeof a)
		memcpy(&a, p, sizeof a);
	if (left < sizeof a || a.nla_len < NLA_HDRLEN || a.nla_len > left)
		*this = { nullptr, 0 };
	return *this;
}

nl_attrs::iterator &nl_attrs::iterator::operator++()
{
	size_t step = NLA_ALIGN(reinterpret_cast<const nlattr *>(p)->nla_len);
	if (step > left)	// the last one, unpadded
		step = left;
	p += step;
	left -= step;
	return check();
}

nl_attrs::iterator nl_attrs::begin() const
{
	iterator i = { p, left };
	return i.check();
}

void nl_parse(const nlattr **tb, int max, nl_attrs attrs)
{
	for (int i = 0; i <= max; i++)
		tb[i] = nullptr;
	for (const nlattr *a : attrs)
		if (nl_type(a) <= max)
			tb[nl_type(a)] = a;
}
