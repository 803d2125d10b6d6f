/*
 * Runs a check of tests/lab/peers.sh on a generated file and turns its outcome into a yes or no
 * with the text it printed. The public functions differ only in the check name they hand to
 * run_check, which finds the script, starts bash on it, drains its output through a pipe and then
 * collects its exit status. They share no state, and each call blocks until the output has ended
 * and bash has exited. A missing script, pipe or bash counts as a refusal, explained in *why.
 */
#include "support/peers.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd.h"

extern char **environ;

namespace {

// tests/lab/peers.sh, found from this file's own path in the source tree.
std::string peers_script()
{
	// With __FILE__ as /src/tests/unit/support/peers.cpp the text before /unit/support/ is
	// /src/tests, giving /src/tests/lab/peers.sh. An empty result tells run_check that the pattern
	// was absent.
	std::string here = __FILE__;
	size_t at = here.rfind("/unit/support/");
	return at == std::string::npos ? "" : here.substr(0, at) + "/lab/peers.sh";
}

// Runs "bash peers.sh CHECK PATH" with its output collected into *why.
bool run_check(const char *check, const std::string &path, std::string *why)
{
	std::string script = peers_script(), out;
	if (script.empty() || access(script.c_str(), R_OK) != 0) {
		if (why)
			*why = "cannot find tests/lab/peers.sh from " __FILE__;
		return false;
	}
	int p[2];
	// Close-on-exec keeps the two original ends out of bash; the dup2 copies made below lack the
	// flag and stay open there.
	if (pipe2(p, O_CLOEXEC) != 0) {
		if (why)
			*why = "pipe failed";
		return false;
	}
	unique_fd rd, wr;
	rd.fd = p[0];
	wr.fd = p[1];

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, wr.fd, STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, wr.fd, STDERR_FILENO);
	std::string bash = "bash";
	std::string name = check;
	char *argv[] = { bash.data(), script.data(), name.data(), const_cast<char *>(path.c_str()), nullptr };
	pid_t pid;
	// posix_spawnp returns the error number itself instead of setting errno, so any nonzero value
	// is a failure and there is no child to wait for.
	int err = posix_spawnp(&pid, "bash", &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	if (err) {
		if (why)
			*why = "cannot run bash";
		return false;
	}
	// The parent's own write end has to go first, or the loop below would never see end of file.
	wr.reset();
	char buf[4096];
	ssize_t n;
	// Output is drained before waitpid: a check that filled the pipe would otherwise block on its
	// write while the parent waited for it.
	while ((n = read(rd.fd, buf, sizeof buf)) != 0) {
		if (n < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		out.append(buf, n);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (why)
		*why = out;
	// Death by a signal counts as a refusal, just as a nonzero exit status does.
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}

bool dnsmasq_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("dnsmasq_accepts", conf_path, why);
}

bool radvd_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("radvd_accepts", conf_path, why);
}

bool dhcp6s_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("dhcp6s_accepts", conf_path, why);
}

bool dhcp6c_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("dhcp6c_accepts", conf_path, why);
}

bool iptables_accepts(const std::string &rules_path, std::string *why)
{
	return run_check("iptables_accepts", rules_path, why);
}

bool ip6tables_accepts(const std::string &rules_path, std::string *why)
{
	return run_check("ip6tables_accepts", rules_path, why);
}

bool pppd_accepts(const std::string &options_path, std::string *why)
{
	return run_check("pppd_accepts", options_path, why);
}

bool openvpn_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("openvpn_accepts", conf_path, why);
}

bool xl2tpd_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("xl2tpd_accepts", conf_path, why);
}

bool vtysh_accepts(const std::string &frr_conf_path, std::string *why)
{
	return run_check("vtysh_accepts", frr_conf_path, why);
}

bool frr_accepts(const std::string &daemon_conf_path, std::string *why)
{
	return run_check("frr_accepts", daemon_conf_path, why);
}

bool snmpd_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("snmpd_accepts", conf_path, why);
}

bool miniupnpd_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("miniupnpd_accepts", conf_path, why);
}

bool hostapd_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("hostapd_accepts", conf_path, why);
}

bool wpa_supplicant_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("wpa_supplicant_accepts", conf_path, why);
}

bool inadyn_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("inadyn_accepts", conf_path, why);
}

bool igmpproxy_accepts(const std::string &conf_path, std::string *why)
{
	return run_check("igmpproxy_accepts", conf_path, why);
}
