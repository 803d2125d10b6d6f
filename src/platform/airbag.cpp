// The crash reporter.  The handler uses only async-signal-safe calls:
// write(2) to the crash file and a datagram to the system log socket.
// The frames come from the unwinder linked into the program itself
// (backtrace() would first load libgcc_s: a library open in a crashed
// process, or on every run if it were warmed up in advance).
#include "platform/airbag.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unwind.h>

namespace {

constexpr const char *crash_file = "/tmp/crash.log";
constexpr const char *log_socket = "/dev/log";
constexpr int fatal_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

char breadcrumb[128];
// Its own stack, so that a stack overflow is reported too.
alignas(16) char handler_stack[16384];

// A small text builder that never allocates.
struct line_buf {
	char text[512];
	size_t len = 0;
	void add(const char *s)
	{
		while (*s && len < sizeof text - 1)
			text[len++] = *s++;
	}
	void add_num(unsigned long n, unsigned base = 10)
	{
		char digits[24];
		int i = 0;
		do {
			digits[i++] = "0123456789abcdef"[n % base];
			n /= base;
		} while (n && i < (int)sizeof digits);
		while (i && len < sizeof text - 1)
			text[len++] = digits[--i];
	}
};

const char *signal_name(int sig)
{
	switch (sig) {
	case SIGSEGV: return "SIGSEGV";
	case SIGBUS: return "SIGBUS";
	case SIGILL: return "SIGILL";
	case SIGFPE: return "SIGFPE";
	case SIGABRT: return "SIGABRT";
	}
	return "signal";
}

void write_all(int fd, const char *p, size_t n)
{
	while (n) {
		ssize_t w = write(fd, p, n);
		if (w <= 0)
			return;
		p += w;
		n -= w;
	}
}

// "name[pid]: "
void add_program(line_buf &l)
{
	l.add(program_invocation_short_name);
	l.add("[");
	l.add_num(getpid());
	l.add("]: ");
}

// One datagram per line, in the syslog wire form: "<pri>tag[pid]: text".
struct syslog_socket {
	int fd;
	syslog_socket() : fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
	{
		sockaddr_un sun = {};
		sun.sun_family = AF_UNIX;
		strcpy(sun.sun_path, log_socket);
		if (fd >= 0 && connect(fd, (sockaddr *)&sun, sizeof sun) < 0) {
			close(fd);
			fd = -1;
		}
	}
	syslog_socket(const syslog_socket &) = delete;
	syslog_socket &operator=(const syslog_socket &) = delete;
	~syslog_socket()
	{
		if (fd >= 0)
			close(fd);
	}
	void send_line(const char *text)
	{
		if (fd < 0)
			return;
		line_buf l;
		l.add("<10>");	// LOG_USER | LOG_CRIT
		add_program(l);
		l.add(text);
		send(fd, l.text, l.len, MSG_DONTWAIT | MSG_NOSIGNAL);
	}
};

struct frame_list {
	void **frames;
	int n, max;
};

_Unwind_Reason_Code add_frame(_Unwind_Context *ctx, void *arg)
{
	auto *list = static_cast<frame_list *>(arg);
	if (list->n >= list->max)
		return _URC_END_OF_STACK;
	list->frames[list->n++] = reinterpret_cast<void *>(_Unwind_GetIP(ctx));
	return _URC_NO_REASON;
}

int unwind_frames(void **frames, int max)
{
	frame_list list = { frames, 0, max };
	_Unwind_Backtrace(add_frame, &list);
	return list.n;
}

void on_fatal_signal(int sig)
{
	int saved = errno;
	line_buf head;
	head.add("crashed by ");
	head.add(signal_name(sig));
	head.add(" (");
	head.add_num(sig);
	head.add("), last step: ");
	head.add(breadcrumb[0] ? breadcrumb : "none");

	void *frames[32];
	int n = unwind_frames(frames, 32);

	int fd = open(crash_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd >= 0) {
		line_buf who;
		add_program(who);
		write_all(fd, who.text, who.len);
		write_all(fd, head.text, head.len);
		write_all(fd, "\n", 1);
		backtrace_symbols_fd(frames, n, fd);
		close(fd);
	}

	syslog_socket log;
	head.text[head.len] = '\0';
	log.send_line(head.text);
	for (int i = 0; i < n; i++) {
		line_buf frame;
		frame.add("  #");
		frame.add_num(i);
		frame.add(" 0x");
		frame.add_num((unsigned long)frames[i], 16);
		frame.text[frame.len] = '\0';
		log.send_line(frame.text);
	}

	// Die by the same signal: default action, then deliver it again once
	// the handler returns (a fault repeats by itself; raise covers the rest).
	signal(sig, SIG_DFL);
	raise(sig);
	errno = saved;
}

}

void airbag_init()
{
	stack_t ss = {};
	ss.ss_sp = handler_stack;
	ss.ss_size = sizeof handler_stack;
	sigaltstack(&ss, nullptr);

	struct sigaction sa = {};
	sa.sa_handler = on_fatal_signal;
	sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
	sigemptyset(&sa.sa_mask);
	for (int sig : fatal_signals)
		sigaction(sig, &sa, nullptr);
}

// The C++ runtime's own handler of an uncaught exception names its type
// demangled, which links the whole demangler (about 30 KB) into the
// firmware.  This one, found first by the linker, says what the exception
// said and aborts; the SIGABRT report above follows.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
	const char *what = "not a std::exception";
	if (!std::current_exception())
		what = "no exception active";
	else
		try {
			throw;
		} catch (const std::exception &e) {
			what = e.what();
		} catch (...) {
		}
	line_buf l;
	add_program(l);
	l.add("terminate called: ");
	l.add(what);
	l.add("\n");
	write_all(2, l.text, l.len);
	abort();
}
}

void airbag_setpostinfo(const char *text)
{
	// A crash while copying finds an empty text, never a half one.
	size_t n = text ? strnlen(text, sizeof breadcrumb - 1) : 0;
	breadcrumb[0] = '\0';
	std::atomic_signal_fence(std::memory_order_seq_cst);
	if (n > 1)
		memcpy(breadcrumb + 1, text + 1, n - 1);
	breadcrumb[n] = '\0';
	std::atomic_signal_fence(std::memory_order_seq_cst);
	if (n)
		breadcrumb[0] = text[0];
}
