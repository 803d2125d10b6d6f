// Netlink messages of our own: the bytes a request is built into, the
// bounds the attribute reader keeps on what the kernel sends, and the
// exchange with the kernel's generic netlink controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/unl.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes message_bytes(nl_request &r)
{
	const nlmsghdr *h = r.msg();
	const auto *p = reinterpret_cast<const uint8_t *>(h);
	return bytes(p, p + h->nlmsg_len);
}

TEST(NetlinkRequest, BuildsTheKernelsLayout)
{
	genl_request r(0x1c, 5, true);
	r.put_u32(1, 0x01020304);
	r.put_flag(2);
	r.put_u8(3, 0x99);
	r.put_str(4, "ab");
	size_t nest = r.begin_nest(5);
	r.put_u16(1, 0x1234);
	r.put_u64(2, 0x1122334455667788ull);
	r.end_nest(nest);
	const bytes want = {
		72, 0, 0, 0, 0x1c, 0, 0x05, 0x03, 0, 0, 0, 0, 0, 0, 0, 0,	// netlink header: request, ack, dump
		5, 0, 0, 0,					// generic header: the command
		8, 0, 1, 0, 4, 3, 2, 1,				// u32
		4, 0, 2, 0,					// flag
		5, 0, 3, 0, 0x99, 0, 0, 0,			// u8, padded
		7, 0, 4, 0, 'a', 'b', 0, 0,			// string with its NUL, padded
		24, 0, 5, 0,					// the nest around
		6, 0, 1, 0, 0x34, 0x12, 0, 0,			// u16, padded
		12, 0, 2, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
	};
	EXPECT_FALSE(r.overflowed());
	EXPECT_EQ(message_bytes(r), want);
}

// The buffer holds 512 bytes; the generic request's headers take 20.
TEST(NetlinkRequest, AnAttributeThatDoesNotFitIsNotWrittenAndFailsTheRequest)
{
	struct fill_case {
		size_t first, second;	// payload sizes
		bool fits;
		size_t length;		// of the message
	} cases[] = {
		{ 488, 0, false, 512 },	// the first fills it to the byte; a flag is one too many
		{ 484, 0, true, 512 },
		{ 400, 85, false, 424 },
		{ 600, 0, false, 20 },		// larger than the buffer itself
		{ (size_t)-1, 0, false, 20 },	// a size that wraps
	};
	for (const fill_case &c : cases) {
		SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
		genl_request r(0x1c, 1, false);
		std::vector<uint8_t> payload(c.first > 600 ? 1 : c.first, 0xab);
		r.put(1, payload.data(), c.first);
		r.put(2, payload.data(), c.second);
		EXPECT_EQ(r.overflowed(), !c.fits);
		if (c.fits)
			continue;
		r.put_u8(3, 1);	// nothing is written after an overflow, however small
		size_t nest = r.begin_nest(4);
		r.end_nest(nest);
		bytes got = message_bytes(r);
		ASSERT_EQ(got.size(), c.length);
		// What was written before the overflow reads back whole.
		size_t seen = 0;
		for (const nlattr *a : nl_attrs(got.data() + 20, got.size() - 20)) {
			EXPECT_EQ(nl_type(a), 1);
			EXPECT_EQ(nl_len(a), c.first);
			seen++;
		}
		EXPECT_EQ(seen, c.length > 20 ? 1u : 0u);
		nl_socket sock(NETLINK_GENERIC);
		EXPECT_EQ(sock.talk(r, nullptr, nullptr), -EMSGSIZE);
	}
}

// Attributes as the kernel might send them, and the (type, length) pairs
// the reader must see: the walk ends at the first that is not whole.
struct parse_case {
	const char *name;
	bytes data;
	std::vector<std::pair<int, size_t>> seen;
};

const parse_case parse_cases[] = {
	{ "two whole ones", { 8, 0, 1, 0, 1, 2, 3, 4, 5, 0, 2, 0, 9, 0, 0, 0 }, { { 1, 4 }, { 2, 1 } } },
	{ "the last one unpadded", { 8, 0, 1, 0, 1, 2, 3, 4, 5, 0, 2, 0, 9 }, { { 1, 4 }, { 2, 1 } } },
	{ "the last one truncated", { 8, 0, 1, 0, 1, 2, 3, 4, 8, 0, 2, 0, 9, 9 }, { { 1, 4 } } },
	{ "a length below its header", { 2, 0, 1, 0, 8, 0, 2, 0, 1, 2, 3, 4 }, {} },
	{ "a length of zero", { 0, 0, 1, 0, 8, 0, 2, 0, 1, 2, 3, 4 }, {} },
	{ "fewer bytes than a header", { 8, 0, 1, 0, 1, 2, 3, 4, 4, 0 }, { { 1, 4 } } },
	{ "the nested and byte-order flags are not the type", { 4, 0, 3, 0x80, 4, 0, 3, 0x40 }, { { 3, 0 }, { 3, 0 } } },
	{ "nothing", {}, {} },
};

TEST(NetlinkAttributes, TheWalkStaysWithinTheBytesGiven)
{
	for (const parse_case &c : parse_cases) {
		// Exactly the case's bytes on the heap: a read past them is
		// the sanitizer's to see.
		auto *data = new uint8_t[c.data.size() + 1];
		std::copy(c.data.begin(), c.data.end(), data);
		std::vector<std::pair<int, size_t>> seen;
		for (const nlattr *a : nl_attrs(data, c.data.size()))
			seen.emplace_back(nl_type(a), nl_len(a));
		EXPECT_EQ(seen, c.seen) << c.name;
		delete[] data;
	}
}

TEST(NetlinkAttributes, ANestedAttributeEndsWithItsParent)
{
	// A nest of 8 bytes payload whose member claims 12: the bytes after
	// the nest (a u32 of type 2) would make it fit the message, not the
	// parent.
	alignas(4) const uint8_t msg[] = {
		12, 0, 1, 0x80, 12, 0, 1, 0, 0xaa, 0xbb, 0xcc, 0xdd,
		8, 0, 2, 0, 0x11, 0x22, 0x33, 0x44,
	};
	const nlattr *tb[3];
	nl_parse(tb, 2, nl_attrs(msg, sizeof msg));
	ASSERT_TRUE(tb[1] && tb[2]);
	EXPECT_EQ(nl_len(tb[1]), 8u);
	int members = 0;
	for (const nlattr *a : nl_nested(tb[1]))
		members += a != nullptr;
	EXPECT_EQ(members, 0);
	EXPECT_EQ(nl_get<uint32_t>(tb[2]), 0x44332211u);
	// A nest that is not there has no members.
	for (const nlattr *a : nl_nested(nullptr))
		ADD_FAILURE() << "a member of no nest: " << nl_type(a);
}

TEST(NetlinkAttributes, AValueIsReadOnlyFromAnAttributeAsLongAsItsType)
{
	alignas(4) const uint8_t msg[] = {
		6, 0, 1, 0, 0x34, 0x12, 0, 0,		// a u16
		4, 0, 2, 0,				// a flag
		12, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0,	// a u64
		8, 0, 9, 0, 1, 0, 0, 0,			// above the table's types
	};
	const nlattr *tb[5];
	nl_parse(tb, 4, nl_attrs(msg, sizeof msg));
	EXPECT_EQ(nl_get<uint16_t>(tb[1]), 0x1234);
	EXPECT_EQ(nl_get<uint32_t>(tb[1], 77u), 77u);	// shorter than a u32
	EXPECT_EQ(nl_get<uint8_t>(tb[2], 5), 5);
	EXPECT_EQ(nl_get<uint64_t>(tb[3]), 1u);
	EXPECT_EQ(nl_get<uint32_t>(tb[4], 3u), 3u);	// absent
	EXPECT_EQ(tb[0], nullptr);
	EXPECT_NE(tb[2], nullptr);

	// A message too short for its generic header has no attributes.
	nlmsghdr h = {};
	h.nlmsg_len = NLMSG_HDRLEN + 2;
	for (const nlattr *a : genl_msg { &h }.attrs())
		ADD_FAILURE() << "an attribute past the message: " << nl_type(a);
}

// The sandbox's own kernel answers: an acknowledged request, an error with
// the kernel's errno, and a dump of several messages until its end.
void family_name(const genl_msg &m, void *arg)
{
	const nlattr *tb[CTRL_ATTR_MAX + 1];
	nl_parse(tb, CTRL_ATTR_MAX, m.attrs());
	if (tb[CTRL_ATTR_FAMILY_NAME])
		static_cast<std::vector<std::string> *>(arg)->emplace_back(
			static_cast<const char *>(nl_data(tb[CTRL_ATTR_FAMILY_NAME])));
}

TEST(GenericNetlink, TheKernelsControllerAnswers)
{
	nl_socket sock(NETLINK_GENERIC);
	ASSERT_TRUE(sock.ok());
	EXPECT_EQ(genl_family(sock, "nlctrl"), GENL_ID_CTRL);
	EXPECT_EQ(genl_family(sock, "no-such-family"), -ENOENT);
	std::vector<std::string> names;
	genl_request dump(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, true);
	EXPECT_EQ(genl_talk(sock, dump, family_name, &names), 0);
	EXPECT_GT(names.size(), 1u);
	EXPECT_NE(std::find(names.begin(), names.end(), "nlctrl"), names.end());
	// The socket goes on answering after a dump.
	EXPECT_EQ(genl_family(sock, "nlctrl"), GENL_ID_CTRL);
}

}
