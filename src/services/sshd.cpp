// The remote shells: dropbear (SSH) with its host key and authorised keys,
// and telnetd.  Neither starts while the factory-default credentials are in
// place.  Keys reach the daemon through files of mode 0600 only, never a
// command line or the log.
#include "services/sshd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/conffile.h"
#include "platform/credentials.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

const char ssh_dir[] = "/tmp/root/.ssh";
const char host_key[] = "/tmp/root/.ssh/ssh_host_ed25519_key";
const char authorized_keys[] = "/tmp/root/.ssh/authorized_keys";
const char tmp_host_key[] = "/tmp/tmp_host_key";

// The lines of a text, without their line breaks.
std::vector<std::string_view> lines(std::string_view text)
{
	std::vector<std::string_view> out;
	while (!text.empty()) {
		size_t end = text.find('\n');
		out.push_back(text.substr(0, end));
		if (end == std::string_view::npos)
			break;
		text.remove_prefix(end + 1);
	}
	return out;
}

bool base64_char(char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool base64_text(std::string_view v)
{
	size_t pad = 0;
	while (!v.empty() && v.back() == '=' && pad < 2) {
		v.remove_suffix(1);
		pad++;
	}
	if (v.empty())
		return false;
	for (char c : v)
		if (!base64_char(c))
			return false;
	return true;
}

// The first bytes of a base64 text, decoded (at most max of them).
std::string base64_head(std::string_view v, size_t max)
{
	static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	uint32_t acc = 0;
	int bits = 0;
	for (char c : v) {
		const char *d = strchr(digits, c);
		if (c == '=' || !d || out.size() >= max)
			break;
		acc = (acc << 6) | uint32_t(d - digits);
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			out += char((acc >> bits) & 0xff);
		}
	}
	return out;
}

// An OpenSSH private key as dropbearconvert reads it.
bool openssh_private_key(std::string_view text)
{
	std::vector<std::string_view> l = lines(text);
	while (!l.empty() && l.back().empty())
		l.pop_back();
	if (l.size() < 3 || l.front() != "-----BEGIN OPENSSH PRIVATE KEY-----" ||
	    l.back() != "-----END OPENSSH PRIVATE KEY-----")
		return false;
	for (size_t i = 1; i + 1 < l.size(); i++)
		if (!base64_text(l[i]))
			return false;
	return true;
}

const char *const key_types[] = {
	"ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
	"sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", "ssh-dss",
};

bool key_type(std::string_view word)
{
	for (const char *t : key_types)
		if (word == t)
			return true;
	return false;
}

bool printable(std::string_view v)
{
	for (unsigned char c : v)
		if (c < ' ' || c >= 0x7f)
			return false;
	return true;
}

// One line of authorized_keys: [options] type base64 [comment], where the
// key's blob names its own type, as the daemon checks it.
bool authorized_key_line(std::string_view line)
{
	if (!printable(line))
		return false;
	std::vector<std::string> w = word_list(line, line.size() + 1);
	for (size_t i = 0; i + 1 < w.size(); i++) {
		if (!key_type(w[i]))
			continue;
		if (!base64_text(w[i + 1]))
			return false;
		std::string blob = base64_head(w[i + 1], 4 + w[i].size());
		if (blob.size() < 4 + w[i].size())
			return false;
		uint32_t len = uint32_t((unsigned char)blob[0]) << 24 | uint32_t((unsigned char)blob[1]) << 16 |
			       uint32_t((unsigned char)blob[2]) << 8 | uint32_t((unsigned char)blob[3]);
		return len == w[i].size() && blob.compare(4, len, w[i]) == 0;
	}
	return false;
}

void write_authorized_keys()
{
	std::string keys = nvram_safe_get("sshd_authorized_keys");
	if (keys.empty())
		return;
	conf_file f(authorized_keys, 0600);
	if (!f)
		return;
	int n = 0;
	for (std::string_view line : lines(keys)) {
		n++;
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		if (line.empty() || line.front() == '#')
			continue;
		if (authorized_key_line(line))
			f.line("%.*s\n", int(line.size()), line.data());
		else
			qv_loginfo("dropbear", "line %d of sshd_authorized_keys is no public key, left out", n);
	}
}

int mkdir_parents(const char *path, mode_t mode)
{
	std::string p(path);
	for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
		mkdir(p.substr(0, at).c_str(), mode);
	return mkdir(path, mode) == 0 || errno == EEXIST ? 0 : -1;
}

// The stored host key, or else a new one: made, kept in the settings in
// the portable form and written again.  True when a new one was made.
bool host_key_file()
{
	std::string stored = nvram_safe_get("sshd_ed25519_host_key");
	if (!stored.empty() && !openssh_private_key(stored)) {
		qv_loginfo("dropbear", "sshd_ed25519_host_key is no OpenSSH private key, a new host key is made");
		stored.clear();
	}
	if (!stored.empty() && write_setting_file("sshd_ed25519_host_key", host_key) == 0)
		return false;
	// dropbearkey refuses to overwrite a key file.
	unlink(host_key);
	if (eval_va_silence("dropbearkey", "-t", "ed25519", "-f", host_key) != 0)
		qv_loginfo("dropbear", "dropbearkey could not make a host key");
	if (eval_va_silence("dropbearconvert", "dropbear", "openssh", host_key, tmp_host_key) != 0)
		qv_loginfo("dropbear", "dropbearconvert could not convert the new host key");
	std::string key;
	{
		unique_file f(fopen(tmp_host_key, "re"));
		char buf[4095];
		size_t n = f ? fread(buf, 1, sizeof buf, f.get()) : 0;
		key.assign(buf, n);
	}
	if (!key.empty()) {
		nvram_set("sshd_ed25519_host_key", key);
		unlink(tmp_host_key);
	}
	write_setting_file("sshd_ed25519_host_key", host_key);
	return true;
}

}

int write_setting_file(const char *key, const char *path)
{
	std::string text = nvram_safe_get(key);
	if (text.empty())
		return -1;
	conf_file f(path, 0600);
	if (!f)
		return -1;
	f.raw(text);
	if (text.back() != '\n')
		f.raw("\n");
	return 0;
}

int start_sshd()
{
	nvram_unset("sshd_rsa_host_key");
	stop_sshd();
	if (nvram_matchi("sshd_enable", 0) || factory_credentials())
		return 0;
	if (mkdir_parents(ssh_dir, 0700) != 0)
		qv_loginfo("dropbear", "%s: %s", ssh_dir, strerror(errno));
	if (!nvram_matchi("sshd_keyready", 1))
		unlink("/tmp/id_ed25519_ssh");
	bool new_key = host_key_file();
	// The setting holds the portable form; the daemon reads its own.
	if (eval_va_silence("dropbearconvert", "openssh", "dropbear", host_key, host_key) != 0)
		qv_loginfo("dropbear", "dropbearconvert could not convert the host key");
	nvram_unset("sshd_dss_host_key");
	if (new_key)
		nvram_commit();
	write_authorized_keys();

	stop_sshd();
	std::vector<std::string> argv = { "dropbear", "-b", "/tmp/loginprompt", "-r", host_key };
	std::string port = nvram_typed_get("sshd_port", value_kind::port, "dropbear");
	if (!port.empty())
		argv.insert(argv.end(), { "-p", port });
	std::string window = nvram_safe_get("sshd_rw");
	if (number_value(window, 1, 10485760))
		argv.insert(argv.end(), { "-W", window });
	else if (!window.empty())
		qv_loginfo("dropbear", "sshd_rw \"%s\" is no window size in bytes, left out", log_safe(window).c_str());
	if (!nvram_matchi("sshd_passwd_auth", 1))
		argv.push_back("-s");
	if (nvram_matchi("sshd_forwarding", 1))
		argv.push_back("-a");
	std::vector<const char *> args;
	for (const std::string &a : argv)
		args.push_back(a.c_str());
	args.push_back(nullptr);
	_log_evalpid(args.data(), nullptr, 0, nullptr);
	return 0;
}

int start_telnetd()
{
	stop_telnetd();
	if (nvram_matchi("telnetd_enable", 0) || factory_credentials())
		return 0;
	const char *argv[] = { "telnetd", nullptr };
	_log_evalpid(argv, nullptr, 0, nullptr);
	return 0;
}
