// The management daemons: command lines, the files written for them, what
// a hostile setting can and cannot reach, and the real dropbear, snmpd and
// miniupnpd on what was written.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "service/applets.h"
#include "service/ops.h"
#include "services/sshd.h"
#include "support/fakes.h"
#include "support/peers.h"

namespace {

const char ed25519_pub[] =
	"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBvtXyypKNkFn5ynJMWK2jlmwMklF92gmZi1Zqy8fgLb lab@lan2";

class Management : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		sh("rm -rf /tmp/root /tmp/snmpd.conf /tmp/cron.d /tmp/mycron.d /tmp/upnp.conf /var/run/httpd.pid "
		   "/jffs/log " NVRAM_IMAGE);
		nvram_set("http_passwd", "$1$salt$hash");
	}
	// The commands whose program is `name`, each joined by blanks.
	static std::vector<std::string> runs(const std::string &name)
	{
		std::vector<std::string> out;
		for (const std::string &l : fake::command_lines())
			if (l == name || l.rfind(name + " ", 0) == 0)
				out.push_back(l);
		return out;
	}
};

TEST_F(Management, WebServerArguments)
{
	struct {
		settings s;
		std::vector<std::string> expected;
	} cases[] = {
		{ { {"http_enable", "0"}, {"https_enable", "1"}, {"https_lanport", "443"} }, { "httpd -S -m 443" } },
		{ { {"http_lanport", "80"}, {"https_lanport", "443"} }, { "httpd -n -S -p 80 -m 443" } },
		{ { {"http_enable", "1"}, {"https_enable", "0"} }, { "httpd -n" } },
		{ { {"http_enable", "0"}, {"https_enable", "0"} }, {} },
		{ { {"https_enable", "0"}, {"http_lanport", "80 -S"} }, { "httpd -n" } },
	};
	for (const auto &c : cases) {
		SetUp();
		fake::reset();
		set_all(c.s);
		write_file("/var/run/httpd.pid", "1\n");
		start_httpd();
		EXPECT_EQ(runs("httpd"), c.expected);
		// The stop before the start removes the pid file of the old server.
		EXPECT_NE(access("/var/run/httpd.pid", F_OK), 0);
	}
}

TEST_F(Management, RemoteShellsStayOffWithoutAPassword)
{
	nvram_unset("http_passwd");
	set_all({{"sshd_enable", "1"}, {"telnetd_enable", "1"}});
	start_sshd();
	start_telnetd();
	EXPECT_TRUE(runs("dropbear").empty());
	EXPECT_TRUE(runs("dropbearkey").empty());
	EXPECT_TRUE(runs("telnetd").empty());

	nvram_set("http_passwd", "$1$salt$hash");
	start_telnetd();
	EXPECT_EQ(runs("telnetd"), std::vector<std::string>{ "telnetd" });
}

TEST_F(Management, SshArgumentsFollowTheSettings)
{
	struct {
		settings s;
		std::string tail;
	} cases[] = {
		{ { {"sshd_port", "22"}, {"sshd_rw", "262144"}, {"sshd_passwd_auth", "1"}, {"sshd_forwarding", "0"} },
		  "-p 22 -W 262144" },
		{ { {"sshd_port", "2222"}, {"sshd_rw", "4096"}, {"sshd_passwd_auth", "0"}, {"sshd_forwarding", "1"} },
		  "-p 2222 -W 4096 -s -a" },
		{ { {"sshd_port", "-o x"}, {"sshd_rw", "1 -a"}, {"sshd_passwd_auth", "1"} }, "-r /tmp/root/.ssh/ssh_host_ed25519_key" },
	};
	for (const auto &c : cases) {
		SetUp();
		fake::reset();
		set_all(c.s);
		nvram_set("sshd_ed25519_host_key", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----");
		start_sshd();
		std::vector<std::string> d = runs("dropbear");
		ASSERT_EQ(d.size(), 1u);
		EXPECT_TRUE(d[0].starts_with("dropbear -b /tmp/loginprompt -r /tmp/root/.ssh/ssh_host_ed25519_key")) << d[0];
		EXPECT_TRUE(d[0].ends_with(c.tail)) << d[0];
	}
}

TEST_F(Management, StoredHostKeyIsWrittenConvertedAndNotCommitted)
{
	const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE=\n-----END OPENSSH PRIVATE KEY-----";
	nvram_set("sshd_ed25519_host_key", key);
	start_sshd();
	EXPECT_EQ(read_file("/tmp/root/.ssh/ssh_host_ed25519_key"), key + "\n");
	EXPECT_EQ(file_mode("/tmp/root/.ssh/ssh_host_ed25519_key"), 0600u);
	EXPECT_EQ(file_mode("/tmp/root/.ssh"), 0700u);
	EXPECT_TRUE(runs("dropbearkey").empty());
	EXPECT_EQ(runs("dropbearconvert"),
		  std::vector<std::string>{ "dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_ed25519_key "
					    "/tmp/root/.ssh/ssh_host_ed25519_key" });
	EXPECT_NE(access(NVRAM_IMAGE, F_OK), 0);
	// The key reaches the daemon by its file only.
	for (const std::string &l : fake::command_lines())
		EXPECT_EQ(l.find("b3BlbnNzaC1rZXktdjE"), std::string::npos) << l;
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("b3BlbnNzaC1rZXktdjE"), std::string::npos) << l;
}

// With the real tools: a new key is made once, kept in the settings in the
// portable form and committed; the daemon starts on it and greets.
TEST_F(Management, NewHostKeyIsMadeStoredAndServed)
{
	set_all({{"sshd_port", "2202"}, {"sshd_passwd_auth", "0"}});
	write_file("/tmp/loginprompt", "lab\n");
	fake::pass_through(true);
	start_sshd();
	std::string stored = nvram_safe_get("sshd_ed25519_host_key");
	EXPECT_TRUE(stored.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << stored;
	EXPECT_EQ(access(NVRAM_IMAGE, F_OK), 0);
	EXPECT_NE(access("/tmp/tmp_host_key", F_OK), 0);
	std::string banner;
	for (int i = 0; i < 50 && banner.find("SSH-2.0-dropbear") == std::string::npos; i++) {
		usleep(100000);
		banner = sh_out("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/2202; head -c 16 <&3' 2>/dev/null");
	}
	EXPECT_EQ(banner, "SSH-2.0-dropbear");
	stop_sshd();
	fake::pass_through(false);
	EXPECT_EQ(pidof("dropbear"), -1);
}

TEST_F(Management, AuthorizedKeysKeepOnlyPublicKeys)
{
	std::string wrong_type = ed25519_pub;
	wrong_type.replace(0, 11, "ssh-rsa");	// the blob says ssh-ed25519
	nvram_set("sshd_authorized_keys", std::string("# mine\n") + ed25519_pub + "\r\nnot a key at all\n" + wrong_type +
						  "\nno-pty " + ed25519_pub + "\n\n");
	nvram_set("sshd_ed25519_host_key", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----");
	start_sshd();
	EXPECT_EQ(read_file("/tmp/root/.ssh/authorized_keys"),
		  std::string(ed25519_pub) + "\nno-pty " + ed25519_pub + "\n");
	EXPECT_EQ(file_mode("/tmp/root/.ssh/authorized_keys"), 0600u);
	EXPECT_TRUE(fake::logged("line 3 of sshd_authorized_keys is no public key, left out"));
	EXPECT_TRUE(fake::logged("line 4 of sshd_authorized_keys is no public key, left out"));
}

TEST_F(Management, WriteSettingFile)
{
	EXPECT_EQ(write_setting_file("nosuch", "/tmp/x1"), -1);
	EXPECT_NE(access("/tmp/x1", F_OK), 0);
	nvram_set("k", "text");
	EXPECT_EQ(write_setting_file("k", "/tmp/x1"), 0);
	EXPECT_EQ(read_file("/tmp/x1"), "text\n");
	EXPECT_EQ(file_mode("/tmp/x1"), 0600u);
	nvram_set("k", "two\nlines\n");
	write_setting_file("k", "/tmp/x1");
	EXPECT_EQ(read_file("/tmp/x1"), "two\nlines\n");
}

TEST_F(Management, SnmpFileAndCommunities)
{
	set_all({{"snmpd_syslocation", "attic"}, {"snmpd_syscontact", "ops@example.org"}, {"snmpd_sysname", "gw"},
		 {"snmpd_rocommunity", "s3cret"}, {"snmpd_rwcommunity", "pw default -V all"}});
	start_snmp();
	EXPECT_EQ(read_file("/tmp/snmpd.conf"), "syslocation attic\n"
						"syscontact ops@example.org\n"
						"sysname gw\n"
						"rocommunity s3cret\n"
						"sysservices 9\n"
						"pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
	EXPECT_EQ(file_mode("/tmp/snmpd.conf"), 0600u);
	EXPECT_EQ(runs("snmpd"), std::vector<std::string>{ "snmpd -c /tmp/snmpd.conf" });
	EXPECT_TRUE(fake::logged("snmpd_rwcommunity is not one word"));
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("pw default"), std::string::npos) << l;
	std::string why;
	EXPECT_TRUE(snmpd_accepts("/tmp/snmpd.conf", &why)) << why;

	fake::reset();
	nvram_set("snmpd_enable", "0");
	start_snmp();
	EXPECT_TRUE(runs("snmpd").empty());
}

TEST_F(Management, CronJobFiles)
{
	set_all({{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"},
		 {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "0"},
		 {"schedule_hours", "3"}, {"schedule_weekdays", "1,3"},
		 {"cron_jobs", "MAILTO=\"\"\n*/5 * * * * root /bin/date\nrm -rf /\n@reboot root echo up\n* * * root x"}});
	mkdir("/tmp/mycron.d", 0755);
	write_file("/tmp/mycron.d/mine", "0 1 * * * root true\n");
	start_cron();
	EXPECT_EQ(read_file("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n");
	EXPECT_EQ(read_file("/tmp/cron.d/pppoe_reconnect"), "30 4 * * * root /sbin/service wan_redial start\n");
	EXPECT_EQ(read_file("/tmp/cron.d/check_schedules"),
		  "0 3 * * 1,3 root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
	EXPECT_EQ(read_file("/tmp/cron.d/cron_jobs"), "MAILTO=\"\"\n*/5 * * * * root /bin/date\n@reboot root echo up\n");
	EXPECT_TRUE(fake::logged("line 3 of cron_jobs is no cron job, left out"));
	EXPECT_TRUE(fake::logged("line 5 of cron_jobs is no cron job, left out"));
	EXPECT_EQ(file_mode("/tmp/cron.d"), 0700u);
	EXPECT_EQ(runs("cp"), std::vector<std::string>{ "cp -af /tmp/mycron.d/mine /tmp/cron.d/" });
	EXPECT_EQ(runs("cron"), std::vector<std::string>{ "cron" });
}

TEST_F(Management, CronTimeFieldsCannotChooseTheCommand)
{
	set_all({{"reconnect_enable", "1"}, {"reconnect_minutes", "* * * * * root /tmp/evil #"}, {"reconnect_hours", "4"},
		 {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "0"},
		 {"schedule_hours", "3\n* * * * * root /tmp/evil"}, {"schedule_weekdays", "1"}});
	start_cron();
	EXPECT_NE(access("/tmp/cron.d/pppoe_reconnect", F_OK), 0);
	EXPECT_NE(access("/tmp/cron.d/check_schedules", F_OK), 0);
	EXPECT_TRUE(fake::logged("job pppoe_reconnect left out"));
	EXPECT_TRUE(fake::logged("job check_schedules left out"));
}

TEST_F(Management, CronOffChangesNothing)
{
	nvram_set("cron_enable", "0");
	start_cron();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_NE(access("/tmp/cron.d", F_OK), 0);
}

TEST_F(Management, SyslogArguments)
{
	struct {
		settings s;
		std::vector<std::string> expected;
	} cases[] = {
		{ { {"syslogd_rem_ip", "10.99.0.1"} }, { "syslogd -t -Z -L -R 10.99.0.1", "klogd" } },
		{ { {"syslogd_jffs2", "1"}, {"klogd_enable", "0"} }, { "syslogd -t -Z -b 5 -L -O /jffs/log/messages" } },
		{ { {"syslogd_jffs2", "1"}, {"flash_active", "1"}, {"klogd_enable", "0"} }, { "syslogd -t -Z -L" } },
		{ { {"syslogd_rem_ip", "-O /etc/passwd"}, {"klogd_enable", "0"} }, { "syslogd -t -Z -L" } },
		{ { {"syslogd_rem_ip", "logs.example.org:1514"}, {"klogd_enable", "0"} },
		  { "syslogd -t -Z -L -R logs.example.org:1514" } },
		{ { {"syslogd_enable", "0"} }, {} },
	};
	for (const auto &c : cases) {
		SetUp();
		fake::reset();
		set_all(c.s);
		start_syslog();
		std::vector<std::string> got;
		for (const std::string &l : fake::command_lines())
			if (l.starts_with("syslogd") || l == "klogd")
				got.push_back(l);
		EXPECT_EQ(got, c.expected);
	}
	// The flash log keeps two older generations.
	SetUp();
	fake::reset();
	nvram_set("syslogd_jffs2", "1");
	start_syslog();
	EXPECT_EQ(runs("cp"), (std::vector<std::string>{ "cp -f /jffs/log/messages.old /jffs/log/messages.old.old",
							  "cp -f /jffs/log/messages /jffs/log/messages.old" }));
	EXPECT_EQ(file_mode("/jffs/log"), 0700u);
}

TEST_F(Management, UpnpSignalsARunningDaemonOrStartsOne)
{
	set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "ixp0"}});
	start_upnpd();
	EXPECT_EQ(runs("upnpd"), std::vector<std::string>{ "upnpd -D -W ixp0" });

	// A daemon called upnpd that SIGUSR1 ends: it is signalled, not started again.
	fake::reset();
	ASSERT_EQ(sh("cp /bin/sleep /tmp/upnpd && (/tmp/upnpd 30 &)"), 0);
	for (int i = 0; i < 50 && pidof("upnpd") < 0; i++)
		usleep(20000);
	start_upnpd();
	EXPECT_TRUE(runs("upnpd").empty());
	for (int i = 0; i < 50 && pidof("upnpd") > 0; i++)
		usleep(20000);
	EXPECT_EQ(pidof("upnpd"), -1);

	fake::reset();
	nvram_set("upnp_enable", "0");
	start_upnpd();
	EXPECT_TRUE(runs("upnpd").empty());
}

// The launcher writes miniupnpd's file and becomes miniupnpd; with no
// miniupnpd on PATH the exec fails and the file stays to be read.
TEST_F(Management, UpnpLauncherWritesMiniupnpdsFile)
{
	set_all({{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
		 {"router_name", "gw"}, {"lan_hwaddr", "02:4C:41:42:00:01"}, {"upnp_stun_host", "stun.example.org"}});
	pid_t pid = fork();
	if (pid == 0) {
		setenv("PATH", "/nonexistent", 1);
		char a0[] = "upnpd", a1[] = "-D", a2[] = "-W", a3[] = "ixp0";
		char *argv[] = { a0, a1, a2, a3, nullptr };
		_exit(upnpd_main(4, argv));
	}
	int status;
	waitpid(pid, &status, 0);
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_EQ(read_file("/tmp/upnp.conf"), "ext_ifname=ixp0\n"
					       "listening_ip=br0\n"
					       "port=0\n"
					       "enable_upnp=yes\n"
					       "enable_natpmp=yes\n"
					       "secure_mode=yes\n"
					       "system_uptime=yes\n"
					       "clean_ruleset_interval=600\n"
					       "upnp_forward_chain=upnp\n"
					       "upnp_nat_chain=upnp\n"
					       "upnp_nat_postrouting_chain=POSTROUTING\n"
					       "friendly_name=gw\n"
					       "uuid=fc4ec57e-b051-11db-88f8-024c41420001\n"
					       "ext_perform_stun=yes\n"
					       "ext_stun_host=stun.example.org\n"
					       "allow 1024-65535 192.168.1.0/24 1024-65535\n"
					       "deny 0-65535 0.0.0.0/0 0-65535\n");
	std::string why;
	EXPECT_TRUE(miniupnpd_accepts("/tmp/upnp.conf", &why)) << why;
}

TEST_F(Management, SmallDaemonsRunOnRequest)
{
	struct {
		settings s;
		std::vector<std::string> expected;
	} cases[] = {
		{ {}, { "wol", "process_monitor" } },
		{ { {"wol_enable", "0"}, {"pmonitor_enable", "0"}, {"nstxd_enable", "1"}, {"warn_enabled", "1"} },
		  { "nstxd", "notifier" } },
	};
	for (const auto &c : cases) {
		SetUp();
		fake::reset();
		set_all(c.s);
		start_wol();
		start_nstxd();
		start_notifier();
		start_process_monitor();
		std::vector<std::string> got;
		for (const std::string &l : fake::command_lines())
			got.push_back(l);
		EXPECT_EQ(got, c.expected);
	}
}

}
