// Netlink without a library: a request built in a bounded buffer, one
// socket's exchange with the kernel (acknowledgements, errors, multipart
// dumps), and the attributes of what the kernel answers, read within their
// bounds.  Shared by the routing (rtnl.h) and generic (unl.h) clients.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <string_view>

#include "platform/fd.h"

class nl_request {
public:
	// A message of that type (NLM_F_REQUEST | NLM_F_ACK and flags) with
	// the family's header (ifinfomsg, genlmsghdr ...): fixed, or zeros.
	nl_request(uint16_t type, uint16_t flags, const void *fixed, size_t fixed_len);

	// An attribute that no longer fits marks the request overflowed and is
	// not written; so is everything after it.
	void put(uint16_t attr, const void *data, size_t len);
	void put_u8(uint16_t attr, uint8_t v) { put(attr, &v, sizeof v); }
	void put_u16(uint16_t attr, uint16_t v) { put(attr, &v, sizeof v); }
	void put_u32(uint16_t attr, uint32_t v) { put(attr, &v, sizeof v); }
	void put_u64(uint16_t attr, uint64_t v) { put(attr, &v, sizeof v); }
	void put_flag(uint16_t attr) { put(attr, nullptr, 0); }
	void put_str(uint16_t attr, std::string_view s);	// with its NUL
	// A nested attribute: put its members between begin and end.
	size_t begin_nest(uint16_t attr);
	void end_nest(size_t at);

	bool overflowed() const { return overflow; }
	// The message as built so far, its length set.
	nlmsghdr *msg();

private:
	char *add(uint16_t attr, size_t n);
	alignas(4) char buf[512];
	size_t len;
	bool overflow = false;
};

// A message of the kernel's answer, checked to lie within what was read.
using nl_reply_cb = void (*)(const nlmsghdr *msg, void *arg);

class nl_socket {
public:
	explicit nl_socket(int protocol);
	bool ok() const { return fd.fd >= 0; }
	// Sends the request and hands each message of the answer to cb (when
	// there is one) until the kernel acknowledges it, reports an error or
	// ends its dump: 0, or -errno (the kernel's; -EMSGSIZE for a request
	// that outgrew its buffer, -EPROTO for an answer that is not one,
	// -EINTR for a dump the kernel interrupted because its objects
	// changed meanwhile).
	int talk(nl_request &req, nl_reply_cb cb, void *arg);

private:
	unique_fd fd;
	int open_error;
	uint32_t seq = 0;
};

// --- attributes of a received message --------------------------------------

inline size_t nl_len(const nlattr *a) { return a->nla_len - NLA_HDRLEN; }
inline const void *nl_data(const nlattr *a) { return reinterpret_cast<const char *>(a) + NLA_HDRLEN; }
inline uint16_t nl_type(const nlattr *a) { return a->nla_type & NLA_TYPE_MASK; }

// The value of an attribute of that type, or otherwise when the attribute
// is absent or shorter than the type.
template <class T> T nl_get(const nlattr *a, T otherwise = T())
{
	T v;
	if (!a || nl_len(a) < sizeof v)
		return otherwise;
	memcpy(&v, nl_data(a), sizeof v);
	return v;
}

// The attributes in len bytes at data, in order.  The walk ends at the
// first attribute that is shorter than its header or longer than the bytes
// left: nothing past the bytes given is ever read.
class nl_attrs {
public:
	nl_attrs(const void *data, size_t len) : p(static_cast<const char *>(data)), left(len) {}
	struct iterator {
		const char *p;
		size_t left;
		const nlattr *operator*() const { return reinterpret_cast<const nlattr *>(p); }
		iterator &operator++();
		iterator &check();	// the end unless an attribute is whole at p
		bool operator!=(const iterator &o) const { return left != o.left; }
	};
	iterator begin() const;
	iterator end() const { return { nullptr, 0 }; }

private:
	const char *p;
	size_t left;
};

// The members of a nested attribute (none when nest is null).
inline nl_attrs nl_nested(const nlattr *nest)
{
	return nest ? nl_attrs(nl_data(nest), nl_len(nest)) : nl_attrs(nullptr, 0);
}

// Each attribute by its type into tb[0..max], the others null (as are
// types above max); of an attribute given twice the last counts.
void nl_parse(const nlattr **tb, int max, nl_attrs attrs);
