// What the OpenVPN server and client share: the launcher, table 10, the
// key files and the option lines both write the same way.
#include "vpn/vpn.h"

#include <string>

#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"

void launch_openvpn(const char *program, const char *dir)
{
	std::string conf = qv_sprintf("/tmp/%s/openvpn.conf", dir);
	int status;
	// The devcrypto engine works through the cryptodev module, so the module is loaded before the
	// daemon is told to use it. Without "use_crypto" the module goes and openvpn gets no engine
	// option.
	if (nvram_matchi("use_crypto", 1)) {
		insmod("cryptodev");
		status = eval_va(program, "--config", conf, "--daemon", "--engine", "devcrypto");
	} else {
		rmmod("cryptodev");
		status = eval_va(program, "--config", conf, "--daemon");
	}
	qv_logstart("openvpn", status);
}

void clear_pbr_table()
{
	// Flushing the table removes its routes but leaves the rules that point to it. Each delete
	// below takes one rule, so it repeats until ip reports an error, with 1000 as a cap on the
	// loop.
	eval_va("ip", "route", "flush", "table", "10");
	// The last try fails by design: its complaint is not shown.
	for (int i = 0; i < 1000; i++)
		if (eval_va_silence("ip", "rule", "delete", "from", "0/0", "to", "0/0", "table", "10") != 0)
			break;
}

void load_openvpn_modules(std::initializer_list<const char *> names)
{
	// Most of them exist on some machines only: a miss is no news.
	for (const char *name : names)
		eval_va_silence("modprobe", name);
}

// True means the daemon may start; both starts return before the launch when it is false. An empty
// setting passes unchecked and leaves an empty file, so the option writers test the setting itself
// before they name the file.
bool write_key_file(const char *path, const char *key, std::initializer_list<std::string_view> labels, bool secret)
{
	std::string value = nvram_safe_get(key);
	// An empty label list switches the PEM check off, which the PKCS#12 entries rely on.
	if (!value.empty() && labels.size() && !valid_pem(value, labels)) {
		qv_loginfo("openvpn", "%s is not PEM text of its kind: refused, the daemon is not started", key);
		return false;
	}
	conf_file f(path, secret ? 0600 : 0644);
	if (!f)
		return false;
	// Key material is the file's whole content.
	f.raw(value);
	return true;
}

bool openvpn_udp(std::string_view proto)
{
	return proto == "udp" || proto == "udp4" || proto == "udp6";
}

bool openvpn_proto(std::string_view proto)
{
	for (std::string_view p : { "udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-server", "tcp4-server",
				    "tcp6-server", "tcp-client", "tcp4-client", "tcp6-client" })
		if (proto == p)
			return true;
	return false;
}

bool openvpn_name(std::string_view name)
{
	// A leading '-' could be read as an option. The characters allowed below include no blank,
	// quote or line break, so the value stays one word of its option line.
	if (name.empty() || name.size() > 255 || name[0] == '-')
		return false;
	for (char c : name) {
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
			  c == '_' || c == ':' || c == '+';
		if (!ok)
			return false;
	}
	return true;
}

std::string openvpn_word(const char *key)
{
	std::string value = nvram_safe_get(key);
	if (value.empty() || openvpn_name(value))
		return value;
	qv_loginfo("openvpn", "%s \"%s\" is not one openvpn word, left out", key, log_safe(value).c_str());
	return "";
}

namespace {

std::string prefixed(const char *prefix, const char *name)
{
	return qv_sprintf("%s_%s", prefix, name);
}

// A positive size in bytes, or "" (with a log line when it was set).
std::string size_setting(const char *prefix, const char *name)
{
	std::string key = prefixed(prefix, name);
	std::string value = nvram_safe_get(key);
	// Zero passes here too, and write_mtu takes "0" as no tun-mtu; "70000" is over the range, so
	// it is logged and dropped.
	if (value.empty() || number_value(value, 0, 65535))
		return value;
	qv_loginfo("openvpn", "%s \"%s\" is not a size, left out", key.c_str(), log_safe(value).c_str());
	return "";
}

} // namespace

void write_data_ciphers(conf_file &f, const char *prefix)
{
	std::string dc1 = openvpn_word(prefixed(prefix, "dc1").c_str());
	std::string dc2 = openvpn_word(prefixed(prefix, "dc2").c_str());
	std::string dc3 = openvpn_word(prefixed(prefix, "dc3").c_str());
	// Each later cipher brings its own colon, so a gap leaves no double one: AES-256-GCM, an empty
	// dc2 and CHACHA20-POLY1305 give "AES-256-GCM:CHACHA20-POLY1305".
	std::string list = dc1 + (dc2.empty() ? "" : ":") + dc2 + (dc3.empty() ? "" : ":") + dc3;
	if (!list.empty())
		f.line("data-ciphers %s\n", list.c_str());
}

void write_compression(conf_file &f, const char *prefix)
{
	std::string key = prefixed(prefix, "lzo");
	std::string lzo = nvram_safe_get(key);
	if (lzo == "off")
		return;
	if (lzo == "compress lz4" || lzo == "compress lz4-v2" || lzo == "compress")
		f.line("%s\n", lzo.c_str());
	else if (lzo.empty())
		f.line("comp-lzo\n");
	else if (lzo == "yes" || lzo == "no" || lzo == "adaptive")
		f.line("comp-lzo %s\n", lzo.c_str());
	else
		qv_loginfo("openvpn", "%s \"%s\" is no compression mode, left out", key.c_str(), log_safe(lzo).c_str());
}

void write_mtu(conf_file &f, const char *prefix, bool udp)
{
	std::string mtu = size_setting(prefix, "mtu");
	if (!mtu.empty() && mtu != "0")
		f.line("tun-mtu %s\n", mtu.c_str());
	std::string fragment = size_setting(prefix, "fragment");
	// openvpn takes "fragment" over UDP only. With TCP, or with no size set, path MTU discovery is
	// asked for instead.
	if (!fragment.empty() && udp) {
		f.line("fragment %s\n", fragment.c_str());
		if (nvram_matchi(prefixed(prefix, "mssfix"), 1))
			f.line("mssfix\n");
	} else {
		f.line("mtu-disc yes\n");
	}
}
