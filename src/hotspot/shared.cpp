/*
 * Reads hotspot settings from nvram and hands on only values that pass the check for their kind. A
 * value that fails is dropped with a log line, so the caller sees an empty text or a shorter list.
 * Both list readers run through one filter template and differ in the test and in the wording of
 * the log line. The option writer skips empty values, so a dropped setting leaves no line in the
 * configuration file.
 */
#include "hotspot/hotspot.h"

#include "platform/conffile.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"

namespace {

template <class Ok>
std::vector<std::string> checked(const char *key, const char *delims, Ok ok, const char *what, const char *tag)
{
	std::string list = nvram_safe_get(key);
	std::vector<std::string> items;
	for (std::string &item : word_list(list, list.size() + 1, delims)) {
		if (ok(item))
			items.push_back(std::move(item));
		else
			qv_loginfo(tag, "%s: \"%s\" is not %s, left out", key, log_safe(item).c_str(), what);
	}
	return items;
}

} // namespace

std::string host_setting(const char *key, const char *tag)
{
	std::string v = nvram_safe_get(key);
	if (v.empty() || valid_domain(v) || valid_ipv4(v))
		return v;
	qv_loginfo(tag, "%s \"%s\" is no host name or IPv4 address, left out", key, log_safe(v).c_str());
	return "";
}

// The log line names the key but not the value, unlike host_setting, because the value is a
// secret.
std::string secret_setting(const char *key, const char *tag)
{
	std::string v = nvram_safe_get(key);
	if (v.empty() || valid_word(v))
		return v;
	qv_loginfo(tag, "%s is not one word (no blank, quote, backslash or control character), left out", key);
	return "";
}

void option(conf_file &f, const char *name, const std::string &value, char sep)
{
	if (!value.empty())
		f.line("%s%c%s\n", name, sep, value.c_str());
}

std::vector<std::string> list_items(const char *key, const char *delims, value_kind kind, const char *tag)
{
	return checked(key, delims, [kind](std::string_view v) { return valid_value(kind, v); }, value_kind_name(kind), tag);
}

std::vector<std::string> host_items(const char *key, const char *tag)
{
	return checked(key, ", ", [](std::string_view v) { return valid_domain(v) || valid_ipv4_net(v); },
		       "a host name, an IPv4 address or a network", tag);
}

std::string join(const std::vector<std::string> &items, char sep)
{
	std::string out;
	for (const std::string &i : items) {
		// The separator is put in before an item rather than after it, so the text does not end
		// with one.
		if (!out.empty())
			out += sep;
		out += i;
	}
	return out;
}
