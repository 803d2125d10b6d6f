// The rule buffer "/tmp/.ipt" and the deferred filter rules.
//
// The buffer is opened for appending at the first line of a build and kept
// open until fw_flush(), so that a rule set of thousands of lines costs one
// open and a few writes instead of an open and a close per line.
#include "firewall/firewall.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/valid.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace {

// The open rule buffer and the rules held back.  Made on first use: as
// globals their destructors would run at the end of every command.
struct rule_buffer {
	unique_file ipt;
	std::string deferred;
};

rule_buffer &buffer()
{
	static rule_buffer b;
	return b;
}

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

// What iptables-restore reads (1.8): lines shorter than IPT_LINE_MAX with
// the line break (a longer one is read as two lines), words shorter than
// IPT_WORD_MAX, and fewer than about 190 words to a line (more, or a longer
// word, and it refuses the whole buffer).  Words split at blanks and tabs
// and at quotes, which a backslash escapes.
constexpr size_t IPT_LINE_MAX = 10240;
constexpr size_t IPT_WORD_MAX = 1024;
constexpr size_t IPT_MAX_WORDS = 160;

// Why a value may not stand in a rule, or nullptr.  A value is one word:
// no blank or tab (outside the format's own quotes), no control byte, no
// quote or backslash.
const char *value_fault(std::string_view v, bool quoted)
{
	for (unsigned char c : v) {
		if (c == '\n' || c == '\r')
			return "a value holds a line break";
		if (c < 0x20 || c == 0x7f)
			return c == '\t' ? "a value holds a tab" : "a value holds a control byte";
		if (c == '"' || c == '\'' || c == '\\')
			return "a value holds a quote or backslash";
		if (c == ' ' && !quoted)
			return "a value holds a blank";
	}
	return nullptr;
}

bool word_break(char c)
{
	return c == '\0' || c == ' ' || c == '\t' || c == '\n';
}

// The checks of a value by its place in the rule: a word of its own must
// not vanish (the next word would become its option's argument) nor be an
// option, and what follows "-i " or "-o " is an interface name, never a
// wildcard.
const char *place_fault(std::string_view before, std::string_view v, bool starts_word, bool ends_word)
{
	if (starts_word && ends_word && v.empty())
		return "a value is empty where a word of its own belongs";
	if (starts_word && v.starts_with('-'))
		return "a value begins with '-'";
	if ((before.ends_with("-i ") || before.ends_with("-o ")) && !valid_ifname(v))
		return "the value after -i or -o is no interface name";
	return nullptr;
}

// Walks the format's conversions and checks each string argument.  The
// argument types are those of the printf attribute the compiler checked.
const char *values_fault(const char *fmt, va_list ap)
{
	va_list args;
	va_copy(args, ap);
	const char *fault = nullptr;
	bool quoted = false;
	for (const char *p = fmt; *p && !fault; p++) {
		if (*p == '"') {
			quoted = !quoted;
			continue;
		}
		if (*p != '%')
			continue;
		const char *conversion = p;
		p++;
		p += strspn(p, "-+ #0");
		long precision = -1;
		for (int part = 0; part < 2; part++) {	// width, then precision
			long n;
			if (*p == '*') {
				n = va_arg(args, int);
				p++;
			} else {
				n = strtol(p, nullptr, 10);
				p += strspn(p, "0123456789");
			}
			if (part == 1)
				precision = n < 0 ? -1 : n;
			if (part == 0 && *p == '.')
				p++;
			else
				break;
		}
		int longs = 0;
		char size = 0;
		for (; *p && strchr("hlLzjt", *p); p++) {
			longs += *p == 'l' || *p == 'L';
			if (strchr("zjt", *p))
				size = *p;
		}
		switch (*p) {
		case 's': {
			const char *v = va_arg(args, const char *);
			// The build's jump targets are the firewall's own words
			// ("REJECT --reject-with tcp-reset").
			if (v == log_target.accept || v == log_target.drop ||
			    v == log_target.reject)
				break;
			std::string_view value = precision < 0 ? std::string_view(v) : std::string_view(v, strnlen(v, precision));
			fault = value_fault(value, quoted);
			if (!fault && !quoted)
				fault = place_fault(std::string_view(fmt, conversion - fmt), value,
						    conversion == fmt || word_break(conversion[-1]), word_break(p[1]));
			break;
		}
		case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
			if (size == 'z')
				(void)va_arg(args, size_t);
			else if (size == 'j')
				(void)va_arg(args, intmax_t);
			else if (size == 't')
				(void)va_arg(args, ptrdiff_t);
			else if (longs >= 2)
				(void)va_arg(args, long long);
			else if (longs == 1)
				(void)va_arg(args, long);
			else
				(void)va_arg(args, int);
			break;
		case 'c':
			(void)va_arg(args, int);
			break;
		case 'p':
			(void)va_arg(args, void *);
			break;
		case '%':
			break;
		default:	// no rule is written with a float or %n
			fault = "its format has a conversion the rule buffer does not take";
			break;
		}
		if (!*p)
			break;
	}
	va_end(args);
	return fault;
}

// The limits of iptables-restore on each line of a text.
const char *line_fault(std::string_view text)
{
	while (!text.empty()) {
		size_t end = text.find('\n');
		std::string_view line = text.substr(0, end);
		text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
		if (line.size() + 1 >= IPT_LINE_MAX)
			return "the line is too long for iptables-restore";
		size_t words = 0, word = 0;
		bool quoted = false;
		for (char c : line) {
			if (c == '"')
				quoted = !quoted;
			if (!quoted && (c == ' ' || c == '\t')) {
				word = 0;
				continue;
			}
			if (word++ == 0)
				words++;
			if (word >= IPT_WORD_MAX)
				return "a word is too long for iptables-restore";
		}
		if (words > IPT_MAX_WORDS)
			return "too many words for iptables-restore";
	}
	return nullptr;
}

void refuse(const char *why, const std::string &text)
{
	qv_loginfo("firewall", "rule left out, %s: %s", why, log_safe(text).c_str());
}

void put(const char *prefix, const std::string &text)
{
	if (!buffer().ipt) {
		buffer().ipt.reset(fopen(RULE_BUFFER, "ae"));
		if (!buffer().ipt)
			return;
	}
	if (prefix) {
		fputs(prefix, buffer().ipt.get());
		fputc(' ', buffer().ipt.get());
	}
	fwrite(text.data(), 1, text.size(), buffer().ipt.get());
	fputc('\n', buffer().ipt.get());
}

// The rule text, or nullopt (logged) when a value would change its words
// or lines.
std::optional<std::string> checked_rule(const char *prefix, const char *fmt, va_list ap)
{
	const char *fault = values_fault(fmt, ap);
	std::string text = vformat(fmt, ap);
	std::string line = prefix ? std::string(prefix) + " " + text : text;
	if (!fault)
		fault = line_fault(line);
	if (fault) {
		refuse(fault, line);
		return std::nullopt;
	}
	return text;
}

void vwrite(const char *prefix, const char *fmt, va_list ap)
{
	if (std::optional<std::string> text = checked_rule(prefix, fmt, ap))
		put(prefix, *text);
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
	buffer().ipt.reset();
}

void fw_reset()
{
	buffer().ipt.reset();
	unlink(RULE_BUFFER);
}

void fw_defer_reset()
{
	buffer().deferred.clear();
}

void fw_defer(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::optional<std::string> text = checked_rule(nullptr, fmt, ap);
	va_end(ap);
	if (text)
		buffer().deferred += *text;
}

const std::string &fw_deferred()
{
	return buffer().deferred;
}

void fw_defer_release()
{
	buffer().deferred.clear();
	buffer().deferred.shrink_to_fit();
}

// The block of deferred rules is written as it was collected (each of its
// lines was checked when it was deferred), with a line break after it.
void fw_write_deferred()
{
	put(nullptr, buffer().deferred);
}
