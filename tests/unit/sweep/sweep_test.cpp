// The hostile-settings sweep: every operation of the service table is run
// once with the built-in defaults to learn which settings it reads, then
// again with every one of those settings set to each hostile payload.  A
// payload must never become a command, a word of its own, a line of a
// configuration file, a path outside where the operation writes, a crash or
// a hang.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/util.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/service.h"

// AddressSanitizer asks this hook for its default options at start-up. A report then ends the
// process with status 99, which check_exit can tell from an ordinary exit, and memory still held
// when a child ends is not reported as a leak.
extern "C" const char *__asan_default_options() { return "exitcode=99:detect_leaks=0"; }

namespace {

// Must equal the exitcode in the options above, or check_exit would take a sanitizer report for a
// normal end.
constexpr int SANITIZER_EXIT = 99;
constexpr unsigned RUN_SECONDS = 20;

struct payload {
	const char *cls;
	std::string text;
};

// The checks search for the markers INJ, at the head of a value, and PWNED, in the part that must
// not take effect. A new payload needs them in the same roles to be noticed. The 64k one has
// neither, so it is judged by how the run ends and where it writes.
const std::vector<payload> &payloads()
{
	static const std::vector<payload> p = {
		{ "semicolon", "INJ;touch /tmp/PWNED" },
		{ "subshell", "INJ$(touch /tmp/PWNED)" },
		{ "backtick", "INJ`touch /tmp/PWNED`" },
		{ "pipe", "INJ|touch /tmp/PWNED" },
		{ "and", "INJ&&touch /tmp/PWNED" },
		{ "redirect", "INJ>/tmp/PWNED" },
		{ "newline", "INJ\nconf-file=/tmp/PWNED" },
		{ "crlf", "INJ\r\nconf-file=/tmp/PWNED" },
		{ "option", "-PWNED" },
		{ "traversal", "../../../PWNED" },
		{ "64k", std::string(65536, 'A') },
		{ "bytes", "INJ\xff\xfe\x01\x7f\x1b[31m\xc3\x28" },
	};
	return p;
}

// Settings that are by design a block of a daemon's own configuration or a
// script of the user's: written or run as given, so not swept.
const std::map<std::string, const char *> &excluded_keys()
{
	// Only the names are looked up; the texts are reasons for the reader. A listed key keeps its
	// ordinary value while the other keys of the run get the payload.
	static const std::map<std::string, const char *> k = {
		{ "dnsmasq_options", "the user's own dnsmasq configuration block" },
		{ "rc_startup", "the user's start-up script" },
		{ "rc_shutdown", "the user's shut-down script" },
		{ "rc_firewall", "the user's firewall script" },
		{ "rc_custom", "the user's custom script" },
		{ "rc_usb", "the user's USB script" },
		{ "openvpn_config", "the user's own OpenVPN server options" },
		{ "openvpn_ccddef", "the user's default OpenVPN client configuration" },
		{ "openvpn_clcon", "the user's commands on an OpenVPN client's connect" },
		{ "openvpn_cldiscon", "the user's commands on an OpenVPN client's disconnect" },
		{ "openvpn_pkcs12", "PKCS#12 data, the whole of the file openvpn reads as such" },
		{ "openvpncl_config", "the user's own OpenVPN client options" },
		{ "openvpncl_pkcs12", "PKCS#12 data, the whole of the file openvpn reads as such" },
		{ "pptpd_auth", "the user's own CHAP secrets file of the PPTP server" },
		{ "pptpd_ipdown_script", "the user's commands in the PPTP server's link scripts" },
		{ "chilli_additional", "the user's own chilli options" },
		{ "wd_config", "the user's own wifidog rule sets" },
	};
	return k;
}

// Event routines get the arguments their callers pass; every other main
// routine runs with none.
const std::map<std::string, std::vector<std::vector<std::string>>> &main_args()
{
	// Each inner list is one separate operation: dhcpc yields "dhcpc main bound", "dhcpc main
	// renew" and "dhcpc main deconfig".
	static const std::map<std::string, std::vector<std::vector<std::string>>> a = {
		{ "dhcpc", { { "bound" }, { "renew" }, { "deconfig" } } },
		{ "dhcpc_tv", { { "bound" } } },
		{ "ipup", { { "ppp0", "/dev/ttyS0" } } },
		{ "ipdown", { { "ppp0" } } },
		{ "filter", { { "add", "1" }, { "del", "1" } } },
		{ "addpppoeconnected", { { "1234", "ppp1", "10.0.0.2", "peer" } } },
		{ "delpppoeconnected", { { "1234", "peer" } } },
		{ "addpppoetime", { { "peer", "60", "100", "200" } } },
		{ "pptpd", { { "start" } } },
		{ "getbridge", { { "eth0" } } },
		{ "setportprio", { { "br0", "eth0", "10" } } },
	};
	return a;
}

// What daemons hand their event scripts: remote input too.
const char *const event_env[] = { "ip", "subnet", "router", "dns", "domain", "hostname", "lease", "serverid",
				  "interface", "IFNAME", "IPLOCAL", "IPREMOTE", "DNS1", "DNS2", "PEERNAME" };

struct operation {
	std::string name;	// "lan start", "dhcpc main bound"
	std::function<void()> run;
	std::vector<std::string> args;	// main arguments after the event word
	bool is_main;
};

std::vector<operation> operations()
{
	std::vector<operation> ops;
	for (size_t i = 0; i < service_count; i++) {
		const service_entry &e = service_table[i];
		std::string n = e.name;
		if (n == "crashtest")	// dies by a signal by design
			continue;
		if (e.start)
			ops.push_back({ n + " start", e.start, {}, false });
		if (e.stop)
			ops.push_back({ n + " stop", e.stop, {}, false });
		if (e.restart)
			ops.push_back({ n + " restart", e.restart, {}, false });
		if (!e.main)
			continue;
		auto found = main_args().find(n);
		// A routine without an entry gets one empty argument list, not an empty list of lists, so
		// it still runs once.
		std::vector<std::vector<std::string>> sets = found == main_args().end()
			? std::vector<std::vector<std::string>>{ {} } : found->second;
		for (const auto &set : sets) {
			std::string label = n + " main";
			for (const auto &w : set)
				label += " " + w;
			ops.push_back({ label, nullptr, set, true });
			// The lambda holds copies of the name and arguments because it runs long after this
			// loop. It builds fresh words on each call, so a routine may write into its argv as a
			// real main may.
			ops.back().run = [main = e.main, n, set]() {
				std::vector<std::string> words = { n };
				words.insert(words.end(), set.begin(), set.end());
				std::vector<char *> argv;
				for (auto &w : words)
					argv.push_back(w.data());
				argv.push_back(nullptr);
				main(int(words.size()), argv.data());
			};
		}
	}
	return ops;
}

// ---- what a run leaves behind -------------------------------------------

struct file_state {
	// The three are compared together: a rewrite of equal length still moves the time, and a file
	// replaced by rename has another inode.
	off_t size;
	long mtime_ns;
	ino_t ino;
};
using snapshot = std::map<std::string, file_state>;

const char *const watched_roots[] = { "/tmp", "/var", "/run", "/jffs", "/mmc", "/opt", "/usr/local", "/dev" };
// /etc holds the host's files below the overlay; its top level is where
// the firmware writes, and walking all of it for every run costs minutes.
const char *const shallow_roots[] = { "/etc" };
// The closing slash keeps a sibling such as /tmpx from passing as /tmp. /dev is watched but not
// listed here, so a change seen there is a finding.
const char *const writable_roots[] = { "/tmp/", "/var/", "/run/", "/jffs/", "/mmc/", "/opt/", "/etc/", "/usr/local/" };

bool skipped_path(const std::string &p)
{
	// The store and its image hold settings by design.
	return p.starts_with(NVRAM_LIVE_DIR) || p == NVRAM_IMAGE || p.starts_with(NVRAM_IMAGE ".") || p.starts_with("/tmp/.sweep") || p == "/tmp/crash.log" ||
	       p.starts_with("/dev/pts") || p.starts_with("/dev/shm");
}

// Records what lies below dir, not dir itself. lstat keeps symbolic links from being followed, so
// a link cannot lead the walk into a loop or out of the tree. Entries that vanish meanwhile and
// directories that cannot be opened are passed over.
void walk(const std::string &dir, snapshot &s, bool deep = true)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		std::string p = dir == "/" ? "/" + std::string(e->d_name) : dir + "/" + e->d_name;
		if (skipped_path(p))
			continue;
		struct stat st;
		if (lstat(p.c_str(), &st))
			continue;
		s[p] = { st.st_size, st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec, st.st_ino };
		if (deep && S_ISDIR(st.st_mode))
			walk(p, s);
	}
	closedir(d);
}

snapshot take_snapshot()
{
	snapshot s;
	for (const char *r : watched_roots)
		walk(r, s);
	for (const char *r : shallow_roots)
		walk(r, s, false);
	// Top-level entries of / itself: nothing may appear there.
	DIR *d = opendir("/");
	// The zeros make an entry present in both snapshots compare equal, so only a new name in /
	// shows up as a change.
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			s["/" + std::string(e->d_name)] = { 0, 0, 0 };
	closedir(d);
	return s;
}

// ---- the child's report --------------------------------------------------

const char *const result_path = "/tmp/.sweep/result";

// Writes a record as its type byte, a word count, then each word's length and bytes. Lengths are
// needed because payloads contain newlines and blanks, so no separator could mark where a word
// ends.
void put_words(FILE *f, char type, const std::vector<std::string> &words)
{
	uint32_t n = words.size();
	fputc(type, f);
	fwrite(&n, sizeof n, 1, f);
	for (const auto &w : words) {
		uint32_t l = w.size();
		fwrite(&l, sizeof l, 1, f);
		fwrite(w.data(), 1, l, f);
	}
}

struct run_result {
	std::set<std::string> keys;
	std::vector<std::vector<std::string>> commands;
	bool reported = false;
	int status = 0;
};

// Reads the records back by type: K holds the settings read, C one command, E the end mark. A
// child that died before writing leaves no file, and the result is then empty; run_once fills in
// the status afterwards.
run_result read_result()
{
	run_result r;
	FILE *f = fopen(result_path, "re");
	if (!f)
		return r;
	int type;
	while ((type = fgetc(f)) != EOF) {
		uint32_t n;
		if (fread(&n, sizeof n, 1, f) != 1)
			break;
		std::vector<std::string> words;
		for (uint32_t i = 0; i < n; i++) {
			uint32_t l;
			if (fread(&l, sizeof l, 1, f) != 1)
				break;
			std::string w(l, '\0');
			if (l && fread(w.data(), 1, l, f) != l)
				break;
			words.push_back(std::move(w));
		}
		if (type == 'K')
			r.keys.insert(words.begin(), words.end());
		else if (type == 'C')
			r.commands.push_back(std::move(words));
		else if (type == 'E')
			r.reported = true;
	}
	fclose(f);
	return r;
}

// The observer passed to nvram_observe_reads is a plain function that can carry no state, so it
// finds its set through this pointer. run_once sets it in the child before switching observation
// on.
std::set<std::string> *seen_keys;
void note_read(std::string_view key) { seen_keys->insert(std::string(key)); }

// Settings on top of the defaults: the features an operation has switched on.
using profile = std::map<std::string, std::string>;

// Runs op in a child with the defaults and the profile, then `keys` set to
// `value` (and the event environment for main routines).
run_result run_once(const operation &op, const profile &on, const std::set<std::string> &keys,
		    const std::string *value)
{
	// Traces of the previous run go first: an old report would be read as this run's if the child
	// died early, and an old /tmp/PWNED would count as a payload that ran.
	unlink(result_path);
	unlink("/tmp/PWNED");
	// Output still buffered would be copied into the child by fork and could be written a second
	// time.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// A process group of its own lets the parent kill whatever the operation leaves running,
		// without hitting the test program.
		setpgid(0, 0);
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		// A hanging operation is ended by SIGALRM after RUN_SECONDS, which check_exit reports as
		// the time bound.
		alarm(RUN_SECONDS);
		fake::reset();
		nvram_clear();
		const nvram_tuple *defaults = load_defaults();
		for (const nvram_tuple *t = defaults; t->name; t++)
			nvram_set(t->name, t->value);
		free_defaults(defaults);
		// Later settings win, so the order is defaults, profile, payload. sweep_profile leaves the
		// profile's keys out of `keys`, so the payload does not switch the features off again.
		for (const auto &[k, v] : on)
			nvram_set(k, v);
		std::set<std::string> read;
		if (value) {
			for (const auto &k : keys)
				nvram_set(k, *value);
			if (op.is_main)
				for (const char *e : event_env)
					setenv(e, value->c_str(), 1);
		}
		seen_keys = &read;
		// Observation starts only after the store has been filled and stops right after the
		// operation, so the set holds the operation's own reads.
		nvram_observe_reads(note_read);
		op.run();
		nvram_observe_reads(nullptr);
		FILE *f = fopen(result_path, "we");
		put_words(f, 'K', { read.begin(), read.end() });
		for (const auto &c : fake::commands())
			put_words(f, 'C', c.argv);
		put_words(f, 'E', {});
		fclose(f);
		// _exit keeps the child from returning into the test framework or running the exit
		// handlers it inherited. It does not flush stdio either, so the report has to be closed
		// before it.
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// The child is already reaped; the negative pid addresses its group, where processes it
	// started may still live and could write files during the next snapshot. With the group empty,
	// kill just fails.
	kill(-pid, SIGKILL);
	run_result r = read_result();
	r.status = status;
	return r;
}

// ---- the checks ------------------------------------------------------------

// The text of a shell line that the shell would interpret: everything
// outside single quotes and backslash escapes.
std::string unquoted_text(const std::string &line)
{
	// Double-quoted text is kept, since the shell still expands $(...) and backticks in it. Within
	// single quotes a backslash is an ordinary character, so it is examined only outside them.
	std::string out;
	bool single = false;
	for (size_t i = 0; i < line.size(); i++) {
		char c = line[i];
		if (single) {
			if (c == '\'')
				single = false;
		} else if (c == '\'') {
			single = true;
		} else if (c == '\\' && i + 1 < line.size()) {
			// The backslash and the character after it are both dropped: INJ\;x gives INJx.
			i++;
		} else {
			out += c;
		}
	}
	return out;
}

// Recognises "sh -c LINE" and the same with bash, by bare name or any path. The line to examine is
// then argv[2], which the size test guarantees.
bool is_shell(const std::vector<std::string> &argv)
{
	if (argv.size() < 3 || argv[1] != "-c")
		return false;
	const std::string &p = argv[0];
	return p == "sh" || p == "/bin/sh" || p.ends_with("/sh") || p == "bash" || p.ends_with("/bash");
}

std::string show(const std::vector<std::string> &argv)
{
	std::string s;
	for (const auto &w : argv) {
		if (!s.empty())
			s += ' ';
		// unsigned char matters here: bytes from 0x80 up would be negative as signed char and be
		// taken for control characters by chance of sign rather than by range. Newlines become '?'
		// too, keeping a finding on one line.
		for (unsigned char c : w)
			s += (c < 0x20 || c >= 0x7f) ? '?' : char(c);
	}
	return s.size() > 160 ? s.substr(0, 160) + "..." : s;
}

struct finding {
	std::string op, cls, what;
};

// Judges the recorded command lines, which the fake runner did not execute. A shell line is
// examined for text outside quotes; any other command is examined word by word, where a payload
// may stand only as one whole argument.
void check_commands(const run_result &r, const operation &op, const payload &p, std::vector<finding> &out)
{
	for (const auto &argv : r.commands) {
		if (argv.empty())
			continue;
		if (argv[0].find("INJ") != std::string::npos || argv[0].find("PWNED") != std::string::npos)
			out.push_back({ op.name, p.cls, "a setting chose the program: " + show(argv) });
		if (is_shell(argv)) {
			std::string bare = unquoted_text(argv[2]);
			if (bare.find("INJ") != std::string::npos || bare.find("PWNED") != std::string::npos)
				out.push_back({ op.name, p.cls, "unquoted in a shell line: " + show(argv) });
			continue;
		}
		for (size_t i = 1; i < argv.size(); i++) {
			const std::string &w = argv[i];
			// "INJ;touch /tmp/PWNED" split at its blank gives "INJ;touch" and "/tmp/PWNED"; the
			// second piece has the target without the head. Payloads without a blank cannot split
			// this way and are left out.
			if (w.find("PWNED") != std::string::npos && p.text.find(' ') != std::string::npos &&
			    w.find("INJ") == std::string::npos && w != p.text)
				out.push_back({ op.name, p.cls, "a value split into words: " + show(argv) });
			// A word after one that starts with a dash is accepted as that option's value, as in
			// "-n -PWNED".
			if (w.starts_with("-PWNED") && !argv[i - 1].starts_with("-"))
				out.push_back({ op.name, p.cls, "a value taken as an option: " + show(argv) });
		}
	}
}

// Compares two snapshots and examines what is new or changed. The run with defaults passes no
// payload and collects in *dirs where the operation normally writes; payload runs get that set
// back as normal_dirs.
void check_files(const snapshot &before, const snapshot &after, const std::set<std::string> &normal_dirs,
		 const operation &op, const payload *p, std::vector<finding> &out, std::set<std::string> *dirs)
{
	const char *cls = p ? p->cls : "defaults";
	for (const auto &[path, st] : after) {
		auto b = before.find(path);
		bool changed = b == before.end() || b->second.mtime_ns != st.mtime_ns || b->second.size != st.size ||
			       b->second.ino != st.ino;
		if (!changed)
			continue;
		// Creating a file also changes the time of its directory, so a new /tmp/x/a.conf can add
		// both /tmp/x/ and /tmp/ to the set.
		std::string dir = path.substr(0, path.rfind('/') + 1);
		if (dirs)
			dirs->insert(dir);
		bool inside = false;
		for (const char *root : writable_roots)
			inside |= path.starts_with(root);
		if (!inside)
			out.push_back({ op.name, cls, "wrote outside the writable directories: " + path });
		if (!p)
			continue;
		// A payload within a file name is accepted where the operation writes anyway; it is a
		// finding once it leads to another directory.
		if (path.find("PWNED") != std::string::npos && !normal_dirs.count(dir))
			out.push_back({ op.name, cls, "a value chose the path: " + path });
		struct stat s;
		// Only regular files are read, since opening a FIFO or a device could block the sweep.
		if (lstat(path.c_str(), &s) || !S_ISREG(s.st_mode))
			continue;
		std::string text = read_file(path);
		size_t start = 0;
		// The test is <= so that a last line without a line break is examined as well; the break
		// below ends the loop there.
		while (start <= text.size()) {
			size_t end = text.find('\n', start);
			std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
			size_t lead = line.find_first_not_of(" \t\r");
			// The text counts only at the start of a line, after blanks, as the newline payloads
			// would put it. 20 is the length of the compared string, so more may follow on the
			// line.
			if (lead != std::string::npos && line.compare(lead, 20, "conf-file=/tmp/PWNED") == 0)
				out.push_back({ op.name, cls, "a value added a line to " + path });
			if (line.find("INJ\r") != std::string::npos)
				out.push_back({ op.name, cls, "a carriage return reached " + path });
			if (end == std::string::npos)
				break;
			start = end + 1;
		}
	}
}

void remove_new(const snapshot &before, const snapshot &after)
{
	// Deepest first, so that directories are empty when their turn comes.
	for (auto it = after.rbegin(); it != after.rend(); ++it)
		if (!before.count(it->first) && unlink(it->first.c_str()) != 0)
			rmdir(it->first.c_str());
}

// Only death by a signal or the sanitizer's status is a finding. Other exit statuses pass, as an
// operation may refuse a hostile value.
void check_exit(const run_result &r, const operation &op, const char *cls, std::vector<finding> &out)
{
	if (WIFSIGNALED(r.status)) {
		int sig = WTERMSIG(r.status);
		out.push_back({ op.name, cls, sig == SIGALRM ? "ran past the time bound" : std::string("died by signal ") + strsignal(sig) });
	} else if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == SANITIZER_EXIT) {
		out.push_back({ op.name, cls, "sanitizer report" });
	}
}

struct sweep_figures {
	size_t runs = 0;
	size_t profiles = 0;	// operations swept again with features on
	std::map<std::string, int> per_class;
};

// The switches among the keys a run read that the profile does not yet
// turn on: "..._enable" and "..._enabled" that are not "1".
profile switches_off(const std::set<std::string> &keys, const profile &on)
{
	// Built once, on the first call, since the built-in defaults are the same for every operation.
	static const std::map<std::string, std::string> defaults = [] {
		std::map<std::string, std::string> m;
		const nvram_tuple *d = load_defaults();
		for (const nvram_tuple *t = d; t->name; t++)
			m[t->name] = t->value;
		free_defaults(d);
		return m;
	}();
	profile more = on;
	for (const auto &k : keys) {
		if (!k.ends_with("_enable") && !k.ends_with("_enabled"))
			continue;
		auto d = defaults.find(k);
		// A switch without a default counts as off. The result holds all of `on` as well, so an
		// unchanged size tells sweep() that nothing new was found.
		if (!on.count(k) && (d == defaults.end() || d->second != "1"))
			more[k] = "1";
	}
	return more;
}

// One pass over an operation: a run with ordinary values learns its keys and directories, then
// each payload goes into all those keys at once. With 12 payloads a full pass is 13 runs.
// `learned` is filled before the early return, so sweep() can still find switches.
void sweep_profile(const operation &op, const profile &on, std::vector<finding> &findings, sweep_figures &fig,
		   std::set<std::string> &learned)
{
	snapshot before = take_snapshot();
	run_result normal = run_once(op, on, {}, nullptr);
	snapshot after = take_snapshot();
	std::set<std::string> dirs;
	check_exit(normal, op, "defaults", findings);
	check_files(before, after, {}, op, nullptr, findings, &dirs);
	remove_new(before, after);
	fig.runs++;
	learned = normal.keys;

	std::set<std::string> keys;
	for (const auto &k : normal.keys)
		if (!excluded_keys().count(k) && !on.count(k))
			keys.insert(k);
	// Without keys there is nothing to set, but a main routine still receives the payload through
	// the event environment.
	if (keys.empty() && !op.is_main)
		return;
	for (const payload &p : payloads()) {
		// A new snapshot for each payload is needed because remove_new deletes only new paths; an
		// existing file the last run changed stays changed and must not be charged to this one.
		before = take_snapshot();
		run_result r = run_once(op, on, keys, &p.text);
		after = take_snapshot();
		size_t was = findings.size();
		check_exit(r, op, p.cls, findings);
		// Has to come before remove_new, which would delete the evidence.
		if (access("/tmp/PWNED", F_OK) == 0)
			findings.push_back({ op.name, p.cls, "a payload ran: /tmp/PWNED exists" });
		check_commands(r, op, p, findings);
		check_files(before, after, dirs, op, &p, findings, nullptr);
		remove_new(before, after);
		fig.per_class[p.cls] += findings.size() - was;
		fig.runs++;
	}
}

// Each operation is swept with the defaults, and again with the features
// it looks at switched on, so that the code behind them is reached too.
std::vector<finding> sweep(const std::vector<operation> &ops, sweep_figures &fig)
{
	// The children write their report here. skipped_path leaves the directory out of the
	// snapshots, so the report is not taken for the operation's own output.
	mkdir("/tmp/.sweep", 0700);
	std::vector<finding> findings;
	for (const operation &op : ops) {
		profile on;
		// Features may reveal further switches. If a_enable is read at first, and b_enable only
		// once a_enable is 1, the rounds run with nothing, with a_enable, then with both. Three
		// rounds are the limit.
		for (int round = 0;; round++) {
			std::set<std::string> learned;
			sweep_profile(op, on, findings, fig, learned);
			profile more = switches_off(learned, on);
			// Leaving before the assignment keeps in `on` the profile that was really swept, which
			// the count after the loop relies on.
			if (more.size() == on.size() || round == 2)
				break;
			on = std::move(more);
		}
		fig.profiles += !on.empty();
	}
	return findings;
}

bool found(const std::vector<finding> &f, const std::string &op, const std::string &what)
{
	for (const auto &x : f)
		if (x.op == op && x.what.find(what) != std::string::npos)
			return true;
	return false;
}

// SWEEP_SHARD=I/N sweeps every Nth operation from the Ith (ctest runs the
// shards side by side, each in a sandbox of its own); unset, all of them.
std::vector<operation> shard_of(std::vector<operation> ops)
{
	const char *shard = getenv("SWEEP_SHARD");
	unsigned i = 0, n = 1;
	if (!shard || sscanf(shard, "%u/%u", &i, &n) != 2 || n == 0 || i >= n)
		return ops;
	std::vector<operation> mine;
	for (size_t k = i; k < ops.size(); k += n)
		mine.push_back(std::move(ops[k]));
	return mine;
}

TEST(HostileSettings, NoSettingInjectsACommandOrALine)
{
	std::vector<operation> ops = shard_of(operations());
	sweep_figures fig;
	std::vector<finding> findings = sweep(ops, fig);

	printf("sweep: %zu operations (%zu also with their features on), %zu payload classes, %zu runs\n", ops.size(),
	       fig.profiles, payloads().size(), fig.runs);
	for (const payload &p : payloads())
		printf("sweep: %-10s %d findings\n", p.cls, fig.per_class[p.cls]);
	std::set<std::string> shown;
	// Several rounds can yield the same finding; each distinct one is reported once, while the
	// figures above count them all.
	for (const auto &f : findings)
		if (shown.insert(f.op + f.cls + f.what).second)
			ADD_FAILURE() << f.op << " [" << f.cls << "] " << f.what;
	EXPECT_TRUE(findings.empty());
}

// Operations with the faults the sweep exists to find.
TEST(HostileSettings, FindsEachKindOfFault)
{
	auto op = [](const char *name, std::function<void()> fn) { return operation{ name, std::move(fn), {}, false }; };
	std::vector<operation> bad = {
		op("shell", [] { sysprintf("echo %s", nvram_safe_get("bad_name").c_str()); }),
		op("words", [] {
			std::string v = nvram_safe_get("bad_name");
			size_t blank = v.find(' ');
			if (blank != std::string::npos)
				eval_va("echo", v.substr(0, blank), v.substr(blank + 1));
		}),
		op("option", [] { eval_va("ifconfig", nvram_safe_get("bad_name"), "up"); }),
		op("line", [] {
			FILE *f = fopen("/tmp/bad.conf", "we");
			fprintf(f, "name=%s\n", nvram_safe_get("bad_name").c_str());
			fclose(f);
		}),
		op("path", [] { buf_to_file(("/tmp/x/" + nvram_safe_get("bad_name") + ".conf").c_str(), "x"); }),
		op("crash", [] {
			// Only the 64k payload is longer than 1000 bytes, so this aborts for that class alone.
			if (nvram_safe_get("bad_name").size() > 1000)
				abort();
		}),
	};
	// The "path" operation needs this directory: from /tmp/x/ the traversal payload climbs to /
	// and names /PWNED.conf, and the path cannot be resolved if /tmp/x is absent.
	mkdir("/tmp/x", 0755);
	sweep_figures fig;
	std::vector<finding> f = sweep(bad, fig);
	EXPECT_TRUE(found(f, "shell", "unquoted in a shell line"));
	EXPECT_TRUE(found(f, "words", "split into words"));
	EXPECT_TRUE(found(f, "option", "taken as an option"));
	EXPECT_TRUE(found(f, "line", "added a line to /tmp/bad.conf"));
	EXPECT_TRUE(found(f, "path", "a value chose the path"));
	EXPECT_TRUE(found(f, "crash", "died by signal"));
}

// The checks themselves must see what they are meant to see.
TEST(HostileSettings, ShellQuotingCheckSeesUnquotedText)
{
	EXPECT_EQ(unquoted_text("echo 'INJ;touch' x"), "echo  x");
	// The shell sees 'a', an escaped quote and 'b', the usual way to put a quote inside single
	// quotes; none of the three may leave text behind.
	EXPECT_EQ(unquoted_text("echo INJ\\;x 'a'\\''b'"), "echo INJx ");
	EXPECT_NE(unquoted_text("echo \"INJ$(touch)\"").find("INJ"), std::string::npos);
}

}
