// The settings store's operations on the live LMDB store.
#include "platform/nvram.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram_store.h"
#include "platform/text.h"

namespace {

// Room for thousands of keys and a few values of NVRAM_VALUE_MAX, with
// LMDB's copy-on-write headroom; small beside a 32-bit address space.
constexpr size_t map_size = 32u << 20;
// Under MDB_NOTLS a slot belongs to a read transaction, not to a thread.
constexpr unsigned max_readers = 254;

struct env_close {
	void operator()(MDB_env *e) const { mdb_env_close(e); }
};

// Null until the first access, after nvram_close and in a forked child; nv_live opens the store
// whenever it is null.
std::unique_ptr<MDB_env, env_close> live_env;
// Meaningful only while live_env is set; its env is the same pointer, not a second owner.
nv_store live_store;
// Handles inherited across fork(): LMDB forbids using or closing them in
// the child, so they are only kept (reachable) and a new one is opened.
std::vector<MDB_env *> inherited;
// Text of the latest failure; a later success does not clear it.
std::string last_error;
void (*read_observer)(std::string_view key);

// Runs in the child after fork(). Releasing without closing leaves live_env null, so the child's
// next nv_live opens an environment of its own.
void forget_after_fork()
{
	if (live_env)
		inherited.push_back(live_env.release());
}

// The names of the sub-databases, opened in txn; with MDB_CREATE they are
// created when missing.
int open_dbis(MDB_txn *txn, unsigned flags, nv_store &s)
{
	int rc = mdb_dbi_open(txn, "meta", flags, &s.meta);
	if (rc == MDB_SUCCESS)
		rc = mdb_dbi_open(txn, "main", flags, &s.main);
	if (rc == MDB_SUCCESS)
		rc = mdb_dbi_open(txn, "states", flags, &s.states);
	return rc;
}

// Only the key's presence counts. It is written in the same transaction as the boot contents, so
// whoever sees it sees them complete.
bool is_loaded(MDB_txn *txn, const nv_store &s)
{
	MDB_val k = nv_val("loaded"), v;
	return mdb_get(txn, s.meta, &k, &v) == MDB_SUCCESS;
}

// The first access after a boot loads the store; the check and the load
// share one write transaction, so concurrent first accesses load it once.
int open_loaded(nv_store &s)
{
	// Try read-only first: once the store is loaded, opening it needs no write lock. On a fresh
	// store open_dbis fails here for want of MDB_CREATE, and the write path below takes over.
	MDB_txn *t;
	int rc = mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &t);
	if (rc != MDB_SUCCESS)
		return rc;
	nv_txn rd(t);
	if (open_dbis(t, 0, s) == MDB_SUCCESS && is_loaded(t, s))
		return rd.commit();	// keeps the handles for later transactions
	// LMDB lets only one transaction of a process open named databases at a time, so this one must
	// end before open_dbis runs again.
	rd = nv_txn();

	if ((rc = mdb_txn_begin(s.env, nullptr, 0, &t)) != MDB_SUCCESS)
		return rc;
	nv_txn wr(t);
	if ((rc = open_dbis(t, MDB_CREATE, s)) != MDB_SUCCESS)
		return rc;
	// Ask again under the write lock: another process may have loaded the store between the two
	// transactions.
	if (!is_loaded(t, s)) {
		if ((rc = nv_load_boot(t, s.main)) != MDB_SUCCESS)
			return rc;
		// The marker is committed together with the contents; a load that fails returns before the
		// commit, and the next open starts it over.
		MDB_val k = nv_val("loaded"), v = nv_val("1");
		if ((rc = mdb_put(t, s.meta, &k, &v, 0)) != MDB_SUCCESS)
			return rc;
	}
	return wr.commit();
}

// Returns nullptr after reporting through nv_fail. The globals are set only once everything has
// succeeded, so a failed open is simply tried again at the next access.
const nv_store *open_live()
{
	// Children inherit both the registered handler and this flag, so a reopen after fork does not
	// register it twice.
	static bool at_fork;
	if (!at_fork) {
		pthread_atfork(nullptr, nullptr, forget_after_fork);
		at_fork = true;
	}
	if (nv_mkdirs(NVRAM_LIVE_DIR, 0700) < 0) {
		nv_fail("cannot create %s: %s", NVRAM_LIVE_DIR, strerror(errno));
		return nullptr;
	}
	MDB_env *e;
	int rc = mdb_env_create(&e);
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot open the store: %s", mdb_strerror(rc));
		return nullptr;
	}
	// Owns the handle from here on: LMDB wants mdb_env_close even after a failed mdb_env_open.
	std::unique_ptr<MDB_env, env_close> env(e);
	// One each for "meta", "main" and "states"; a further sub-database needs a higher number here.
	// LMDB accepts this limit and the reader limit only before mdb_env_open.
	mdb_env_set_maxdbs(e, 3);
	mdb_env_set_mapsize(e, map_size);
	mdb_env_set_maxreaders(e, max_readers);
	// tmpfs: syncing buys nothing, and a killed process loses nothing.
	rc = mdb_env_open(e, NVRAM_LIVE_DIR, MDB_NOTLS | MDB_NOSYNC, 0600);
	// The zeros are placeholders that open_dbis fills in.
	nv_store s{ e, 0, 0, 0 };
	// LMDB leaves the data file's descriptor open across exec: the
	// daemons this process starts need not hold it.
	int fd;
	if (rc == MDB_SUCCESS && mdb_env_get_fd(e, &fd) == MDB_SUCCESS)
		fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
	if (rc == MDB_SUCCESS)
		rc = open_loaded(s);
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot open the store in %s: %s", NVRAM_LIVE_DIR, mdb_strerror(rc));
		return nullptr;
	}
	live_env = std::move(env);
	live_store = s;
	return &live_store;
}

// For reads and the state records, where a key that cannot be stored is passed over without a log
// line; nvram_set and nvram_unset report it instead.
bool holdable(std::string_view key)
{
	return nv_check_key(key).empty();
}

// Calls fn for each blank-separated word of list.
template <class F> void for_each_word(std::string_view list, F fn)
{
	constexpr std::string_view blanks = " \t\n";
	size_t pos = 0;
	// Runs of blanks yield no empty words: " a  b " gives "a", then "b". The words are views into
	// list, and a repeated word is passed again.
	while ((pos = list.find_first_not_of(blanks, pos)) != list.npos) {
		size_t end = list.find_first_of(blanks, pos);
		if (end == list.npos)
			end = list.size();
		fn(list.substr(pos, end - pos));
		pos = end;
	}
}

// As atoi reads it, but a number out of an int's range is 0, the same
// on a 32-bit board as here (strtol's clamp differs by the size of long).
int to_int(std::string_view s)
{
	// strtol needs a terminating NUL, which a view need not have.
	std::string t(s);
	// strtol sets errno on overflow but does not clear it on success.
	errno = 0;
	long n = strtol(t.c_str(), nullptr, 10);
	// "12abc" gives 12 and "" gives 0. "3000000000" gives 0 either way: a 32-bit long reports
	// ERANGE, a 64-bit one holds a value above INT_MAX.
	return errno == ERANGE || n < INT_MIN || n > INT_MAX ? 0 : (int)n;
}

// mdb_put with one retry after clearing the reader slots of dead
// processes, which pin old pages and may fill the map.
int put(const nv_store &s, MDB_dbi dbi, std::string_view key, std::string_view value)
{
	for (int attempt = 0;; attempt++) {
		// Each attempt needs a new transaction, as LMDB cannot go on with one that has failed.
		nv_txn t = nv_begin(s, 0);
		if (!t)
			return -1;
		MDB_val k = nv_val(key), v = nv_val(value);
		int rc = mdb_put(t.get(), dbi, &k, &v, 0);
		if (rc == MDB_SUCCESS)
			rc = t.commit();
		if (rc == MDB_SUCCESS)
			return 0;
		if (rc == MDB_MAP_FULL && attempt == 0) {
			int dead = 0;
			mdb_reader_check(s.env, &dead);
			// Only a cleared slot can free pages; with none cleared the same put would fail again.
			if (dead > 0)
				continue;
		}
		nv_fail("cannot set %.*s: %s", (int)key.size(), key.data(), mdb_strerror(rc));
		return -1;
	}
}

// Removing a key that is not there succeeds, without a commit since nothing changed.
int del(const nv_store &s, MDB_dbi dbi, std::string_view key)
{
	nv_txn t = nv_begin(s, 0);
	if (!t)
		return -1;
	MDB_val k = nv_val(key);
	int rc = mdb_del(t.get(), dbi, &k, nullptr);
	if (rc == MDB_NOTFOUND)
		return 0;
	if (rc == MDB_SUCCESS)
		rc = t.commit();
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot unset %.*s: %s", (int)key.size(), key.data(), mdb_strerror(rc));
		return -1;
	}
	return 0;
}

} // namespace

// Gives the address of the one live_store, or nullptr when the store cannot be opened. Fetch it
// for each operation rather than keep it: nvram_close and fork make the handles in it stale.
const nv_store *nv_live()
{
	return live_env ? &live_store : open_live();
}

// An empty result has already been reported. Flags of 0 begin a write transaction, which waits for
// any other writer, so a thread must not begin a second one while it holds the first.
nv_txn nv_begin(const nv_store &s, unsigned flags)
{
	MDB_txn *t;
	int rc = mdb_txn_begin(s.env, nullptr, flags, &t);
	// Processes that died while reading leave their slots taken; clear those and try once more.
	if (rc == MDB_READERS_FULL) {
		int dead = 0;
		mdb_reader_check(s.env, &dead);
		rc = mdb_txn_begin(s.env, nullptr, flags, &t);
	}
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot use the store: %s", mdb_strerror(rc));
		return nv_txn();
	}
	return nv_txn(t);
}

void nv_fail(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	last_error = qv_vsprintf(fmt, ap);
	va_end(ap);
	// Passed as an argument, not as the format, since a key in the message may contain "%".
	qv_loginfo("nvram", "%s", last_error.c_str());
}

// Refers to the shared string, which the next nv_fail rewrites; meaningful just after a call that
// failed.
const std::string &nv_error()
{
	return last_error;
}

// Returns the reason the key is refused, or "" when it is acceptable.
std::string nv_check_key(std::string_view key)
{
	if (key.empty())
		return "empty key";
	size_t nul = key.find('\0');
	// Cut at the first NUL or at 64 bytes, whichever comes first, to keep the message short; with
	// no NUL, nul is npos and drops out of the minimum.
	std::string shown(key.substr(0, std::min<size_t>({ nul, key.size(), 64 })));
	if (nul != key.npos)
		return "key \"" + shown + "\" contains a NUL byte";
	if (key.size() > NVRAM_KEY_MAX)
		return qv_sprintf("key \"%s...\" is longer than %zu bytes", shown.c_str(), NVRAM_KEY_MAX);
	if (key.find('=') != key.npos)
		return "key \"" + shown + "\" contains \"=\"";
	return "";
}

// The key is checked first, so the messages about the value can print it in full. A value of
// exactly NVRAM_VALUE_MAX bytes passes.
std::string nv_check_value(std::string_view key, std::string_view value)
{
	std::string why = nv_check_key(key);
	if (!why.empty())
		return why;
	if (value.size() > NVRAM_VALUE_MAX)
		return qv_sprintf("value of %.*s is %zu bytes, more than %zu, the most a value can be", (int)key.size(),
				  key.data(), value.size(), NVRAM_VALUE_MAX);
	if (value.find('\0') != value.npos)
		return qv_sprintf("value of %.*s contains a NUL byte", (int)key.size(), key.data());
	return "";
}

// nullopt stands for a missing key, an unacceptable key and an unusable store alike; a key stored
// with an empty value gives "". The observer hears of the key in every case.
std::optional<std::string> nv_lookup(std::string_view key)
{
	if (read_observer)
		read_observer(key);
	if (!holdable(key))
		return std::nullopt;
	const nv_store *s = nv_live();
	if (!s)
		return std::nullopt;
	nv_txn t = nv_begin(*s, MDB_RDONLY);
	if (!t)
		return std::nullopt;
	MDB_val k = nv_val(key), v;
	if (mdb_get(t.get(), s->main, &k, &v) != MDB_SUCCESS)
		return std::nullopt;
	// Copied out because v points into the map and is valid only while the transaction lasts.
	return std::string(nv_view(v));
}

// Replaces the previous observer; null turns observation off. nvram_states calls it inside a write
// transaction, so it must not write to the store.
void nvram_observe_reads(void (*fn)(std::string_view key))
{
	read_observer = fn;
}

void nvram_close()
{
	live_env.reset();
}

std::string nvram_safe_get(std::string_view key)
{
	return nv_lookup(key).value_or("");
}

// Stores def when the key is missing, so later reads find it too. A key holding "" counts as set
// and keeps its value. When def cannot be stored it is still returned, with the failure logged.
std::string nvram_default_get(std::string_view key, std::string_view def)
{
	if (auto v = nv_lookup(key))
		return *v;
	std::string why = nv_check_value(key, def);
	const nv_store *s = nv_live();
	if (!why.empty() || !s) {
		if (!why.empty())
			nv_fail("%s", why.c_str());
		return std::string(def);
	}
	// Looked up again under the write lock: another process may have set
	// it meanwhile, and its value wins.
	nv_txn t = nv_begin(*s, 0);
	if (!t)
		return std::string(def);
	MDB_val k = nv_val(key), v;
	if (mdb_get(t.get(), s->main, &k, &v) == MDB_SUCCESS)
		return std::string(nv_view(v));
	v = nv_val(def);
	int rc = mdb_put(t.get(), s->main, &k, &v, 0);
	if (rc == MDB_SUCCESS)
		rc = t.commit();
	if (rc != MDB_SUCCESS)
		nv_fail("cannot set %.*s: %s", (int)key.size(), key.data(), mdb_strerror(rc));
	return std::string(def);
}

int nvram_geti(std::string_view key)
{
	return to_int(nvram_safe_get(key));
}

// def applies only to a missing key; a stored "abc" reads as 0.
int nvram_default_geti(std::string_view key, int def)
{
	return to_int(nvram_default_get(key, std::to_string(def)));
}

int nvram_set(std::string_view key, std::string_view value)
{
	std::string why = nv_check_value(key, value);
	if (!why.empty()) {
		nv_fail("%s", why.c_str());
		return -1;
	}
	const nv_store *s = nv_live();
	return s ? put(*s, s->main, key, value) : -1;
}

int nvram_seti(std::string_view key, int value)
{
	return nvram_set(key, std::to_string(value));
}

int nvram_unset(std::string_view key)
{
	std::string why = nv_check_key(key);
	if (!why.empty()) {
		nv_fail("%s", why.c_str());
		return -1;
	}
	const nv_store *s = nv_live();
	return s ? del(*s, s->main, key) : -1;
}

// Looks first, so a missing key costs no write lock. A key that nvram_unset would refuse counts as
// missing here and gives 0.
int nvram_safe_unset(std::string_view key)
{
	return nvram_exists(key) ? nvram_unset(key) : 0;
}

bool nvram_exists(std::string_view key)
{
	return nv_lookup(key).has_value();
}

// A missing key reads as "", so it matches an empty text.
bool nvram_match(std::string_view key, std::string_view text)
{
	return nvram_safe_get(key) == text;
}

bool nvram_invmatch(std::string_view key, std::string_view text)
{
	return nvram_safe_get(key) != text;
}

// The integer forms compare the text: a key equals 1 when it holds "1".
bool nvram_matchi(std::string_view key, int n)
{
	// A stored "01" does not match 1, although nvram_geti reads it as 1, and a missing key does
	// not match 0.
	return nvram_match(key, std::to_string(n));
}

bool nvram_invmatchi(std::string_view key, int n)
{
	return nvram_invmatch(key, std::to_string(n));
}

// Unlike nvram_default_get, this leaves a missing key missing: def is used only for the
// comparison.
bool nvram_default_match(std::string_view key, std::string_view value, std::string_view def)
{
	return nv_lookup(key).value_or(std::string(def)) == value;
}

bool nvram_default_matchi(std::string_view key, int value, int def)
{
	auto v = nv_lookup(key);
	return v ? *v == std::to_string(value) : def == value;
}

// Compares whole words: "lan" is not found in "wlan0 lan1". An empty word is never found.
bool nvhas(std::string_view key, std::string_view word)
{
	std::string value = nvram_safe_get(key);
	bool found = false;
	for_each_word(value, [&](std::string_view w) { found = found || w == word; });
	return found;
}

// The prefix goes in front although it is the second argument: name "mtu" with prefix "eth0" reads
// "eth0_mtu".
std::string nvram_prefix_get(std::string_view name, std::string_view prefix)
{
	std::string key(prefix);
	key += '_';
	key += name;
	return nvram_safe_get(key);
}

// The format builds the key, not the value: "%s_mtu" with "eth0" reads "eth0_mtu".
std::string nvram_nget(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_safe_get(key);
}

int nvram_ngeti(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_geti(key);
}

// The value comes first because the key's format and its arguments have to end the parameter list.
int nvram_nset(std::string_view value, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_set(key, value);
}

int nvram_nseti(int value, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_seti(key, value);
}

bool nvram_nmatch(std::string_view text, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_match(key, text);
}

// Stores def under the built key when that is missing, as nvram_default_get does.
std::string nvram_default_nget(std::string_view def, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_default_get(key, def);
}

int nvram_default_ngeti(int def, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_default_geti(key, def);
}

bool nvram_default_nmatchi(int value, int def, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string key = qv_vsprintf(fmt, ap);
	va_end(ap);
	return nvram_default_matchi(key, value, def);
}

// States: in one write transaction each key's value is compared with the
// recorded one and recorded, so overlapping runs see a consistent record.
int nvram_states(std::string_view keys)
{
	// With a=1 and b=2 recorded and b now 3, a call for "a b" records b=3 and returns 1; the same
	// call again returns 0.
	const nv_store *s = nv_live();
	nv_txn t;
	if (s)
		t = nv_begin(*s, 0);
	if (!t)
		return 1;	// unknown counts as changed: the start runs
	int changed = 0;
	int rc = MDB_SUCCESS;
	for_each_word(keys, [&](std::string_view key) {
		if (read_observer)
			read_observer(key);
		if (rc != MDB_SUCCESS || !holdable(key))
			return;
		MDB_val k = nv_val(key), v, old;
		// Stays empty for a missing key, so unsetting a key whose recorded value is "" is no
		// change.
		std::string_view now;
		if (mdb_get(t.get(), s->main, &k, &v) == MDB_SUCCESS)
			now = nv_view(v);
		// A key without a record counts as changed, even when it is also missing from the
		// settings.
		if (mdb_get(t.get(), s->states, &k, &old) != MDB_SUCCESS || nv_view(old) != now)
			changed = 1;
		else
			return;
		std::string copy(now);	// v points into the map, which mdb_put may change
		v = nv_val(copy);
		rc = mdb_put(t.get(), s->states, &k, &v, 0);
	});
	if (rc == MDB_SUCCESS)
		rc = t.commit();
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot record the states of %.*s: %s", (int)keys.size(), keys.data(),
			mdb_strerror(rc));
		// Nothing was recorded, so the change is reported now and will be found again next time.
		return 1;
	}
	return changed;
}

// Without a record, the next nvram_states reports these keys as changed. One failure leaves all
// the records as they were.
int nvram_delstates(std::string_view keys)
{
	const nv_store *s = nv_live();
	nv_txn t;
	if (s)
		t = nv_begin(*s, 0);
	if (!t)
		return -1;
	int rc = MDB_SUCCESS;
	for_each_word(keys, [&](std::string_view key) {
		if (rc != MDB_SUCCESS || !holdable(key))
			return;
		MDB_val k = nv_val(key);
		rc = mdb_del(t.get(), s->states, &k, nullptr);
		if (rc == MDB_NOTFOUND)
			rc = MDB_SUCCESS;
	});
	if (rc == MDB_SUCCESS)
		rc = t.commit();
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot forget the states of %.*s: %s", (int)keys.size(), keys.data(),
			mdb_strerror(rc));
		return -1;
	}
	return 0;
}

// Also records the new value, so asking twice reports a change once.
int nvram_state_change(std::string_view key)
{
	return nvram_states(key);
}

int write_nvram(const char *path, std::string_view key)
{
	return buf_to_file(path, nvram_safe_get(key));
}

int writenvram(std::string_view key, const char *path)
{
	return write_nvram(path, key);
}

int nvram2file(std::string_view key, const char *path)
{
	return write_nvram(path, key);
}

// Writes the bare value with no newline. Data still in the stream's buffer is not checked here;
// that shows when the caller flushes or closes.
int fwritenvram(std::string_view key, FILE *stream)
{
	std::string value = nvram_safe_get(key);
	if (fwrite(value.data(), 1, value.size(), stream) != value.size()) {
		nv_fail("cannot write %.*s to a file: %s", (int)key.size(), key.data(), strerror(errno));
		return -1;
	}
	return 0;
}

// One read transaction covers the walk, so the entries are a consistent snapshot, in LMDB's key
// order. An unusable store gives an empty list.
nvram_entries nvram_getall()
{
	nvram_entries all;
	const nv_store *s = nv_live();
	nv_txn t;
	if (s)
		t = nv_begin(*s, MDB_RDONLY);
	if (!t)
		return all;
	nv_cursor c(t.get(), s->main);
	MDB_val k, v;
	for (int op = MDB_FIRST; c && mdb_cursor_get(c.get(), &k, &v, (MDB_cursor_op)op) == MDB_SUCCESS;
	     op = MDB_NEXT) {
		all.emplace_back(nv_view(k), nv_view(v));
		if (read_observer)
			read_observer(all.back().first);
	}
	return all;
}

// Counts the bytes of names and values only: a=12 and bc= make 3 + 2 = 5.
size_t nvram_size()
{
	size_t n = 0;
	for (const auto &[k, v] : nvram_getall())
		n += k.size() + v.size();
	return n;
}

int nvram_clear()
{
	const nv_store *s = nv_live();
	nv_txn t;
	if (s)
		t = nv_begin(*s, 0);
	if (!t)
		return -1;
	// The 0 empties the database but keeps its handle usable. "meta" and "states" are untouched,
	// so the boot contents are not loaded again and recorded states remain for comparison.
	int rc = mdb_drop(t.get(), s->main, 0);
	if (rc == MDB_SUCCESS)
		rc = t.commit();
	if (rc != MDB_SUCCESS) {
		nv_fail("cannot clear the store: %s", mdb_strerror(rc));
		return -1;
	}
	return 0;
}

// Only the last directory gets mode; missing parents get 0755. For "/x/y" without "/x", the first
// mkdir fails with ENOENT, the recursion makes "/x", and the last line makes "/x/y".
int nv_mkdirs(const std::string &dir, mode_t mode)
{
	if (mkdir(dir.c_str(), mode) == 0 || errno == EEXIST)
		return 0;
	if (errno != ENOENT)
		return -1;
	size_t slash = dir.find_last_of('/');
	// A slash at 0 or none at all means there is no parent left to create, which ends the
	// recursion.
	if (slash == 0 || slash == dir.npos || nv_mkdirs(dir.substr(0, slash), 0755) < 0)
		return -1;
	// EEXIST is accepted again, since another process may have made the directory meanwhile.
	return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST ? 0 : -1;
}
