// The rule buffer "/tmp/.ipt" and the deferred filter rules.
//
// The buffer is opened for appending at the first line of a build and kept
// open until fw_flush(), so that a rule set of thousands of lines costs one
// open and a few writes instead of an open and a close per line.
#include "firewall/firewall.h"
#include "platform/fd.h"
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

unique_file ipt;
std::string deferred;

std::string vformat(const char *fmt, va_list ap)
{
	char small[512];
	va_list again;
	va_copy(again, ap);
	int n = vsnprintf(small, sizeof(small), fmt, ap);
	if (n < 0) {
		va_end(again);
		return {};
	}
	if (static_cast<size_t>(n) < sizeof(small)) {
		va_end(again);
		return std::string(small, n);
	}
	std::string s(n, '\0');
	vsnprintf(s.data(), n + 1, fmt, again);
	va_end(again);
	return s;
}

// iptables-restore splits lines at line breaks and words at quotes and
// backslashes: a value may bring none of them.
struct special_counts {
	unsigned n[5] = {};

	void count(std::string_view s)
	{
		for (char c : s) {
			switch (c) {
			case '\n': n[0]++; break;
			case '\r': n[1]++; break;
			case '"': n[2]++; break;
			case '\'': n[3]++; break;
			case '\\': n[4]++; break;
			}
		}
	}
	bool operator==(const special_counts &) const = default;
};

bool values_clean(const char *fmt, std::string_view text)
{
	special_counts in_fmt, in_text;
	in_fmt.count(fmt);
	in_text.count(text);
	return in_fmt == in_text;
}

void refuse(std::string text)
{
	for (char &c : text)
		if (c == '\n' || c == '\r')
			c = ' ';
	qv_loginfo("firewall", "rule left out, a value holds a line break or quote: %s", text.c_str());
}

void put(const char *prefix, const std::string &text)
{
	if (!ipt) {
		ipt.reset(fopen(RULE_BUFFER, "ae"));
		if (!ipt)
			return;
	}
	if (prefix) {
		fputs(prefix, ipt.get());
		fputc(' ', ipt.get());
	}
	fwrite(text.data(), 1, text.size(), ipt.get());
	fputc('\n', ipt.get());
}

void vwrite(const char *prefix, const char *fmt, va_list ap)
{
	std::string text = vformat(fmt, ap);
	if (!values_clean(fmt, text)) {
		refuse(std::move(text));
		return;
	}
	put(prefix, text);
}

} // namespace

void fw_write(const char *prefix, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwrite(prefix, fmt, ap);
	va_end(ap);
}

#define FW_WRAPPER(name, prefix)                   \
	void name(const char *fmt, ...)            \
	{                                          \
		va_list ap;                        \
		va_start(ap, fmt);                 \
		vwrite(prefix, fmt, ap);           \
		va_end(ap);                        \
	}

FW_WRAPPER(fw_line, nullptr)
FW_WRAPPER(fw_prerouting, "-A PREROUTING")
FW_WRAPPER(fw_postrouting, "-A POSTROUTING")
FW_WRAPPER(fw_forward, "-A FORWARD")
FW_WRAPPER(fw_upnp, "-A upnp")
FW_WRAPPER(fw_input, "-A INPUT")
FW_WRAPPER(fw_append, "-A")

void fw_insert_postrouting(const std::string &wanface)
{
	fw_write("-I POSTROUTING", "-o %s -j TTL --ttl-set 65", wanface.c_str());
}

void fw_flush()
{
	ipt.reset();
}

void fw_reset()
{
	ipt.reset();
	unlink(RULE_BUFFER);
}

void fw_defer_reset()
{
	deferred.clear();
}

void fw_defer(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	if (!values_clean(fmt, text)) {
		refuse(std::move(text));
		return;
	}
	deferred += text;
}

const std::string &fw_deferred()
{
	return deferred;
}

void fw_defer_release()
{
	deferred.clear();
	deferred.shrink_to_fit();
}

// The block of deferred rules is written as it was collected (each of its
// lines was checked when it was deferred), with a line break after it.
void fw_write_deferred()
{
	put(nullptr, deferred);
}
