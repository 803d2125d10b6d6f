// The persistent image of the settings: written atomically by a commit,
// verified whole and loaded into the live store on the first access after
// a boot.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/nvram_store.h"

namespace {

// The header is four fields of four bytes: magic at offset 0, version at 4, body length at 8 and
// CRC at 12, which makes header_size 16. The encoder appends them in that order and the decoder
// reads those fixed offsets, so the two must change together.
constexpr char magic[4] = { 'Q', 'V', 'N', 'V' };
constexpr uint32_t version = 1;
constexpr size_t header_size = 16;
constexpr const char *commit_lock = NVRAM_LIVE_DIR "/commit.lock";

class fd_guard {
public:
	explicit fd_guard(int fd) : fd_(fd) {}
	fd_guard(const fd_guard &) = delete;
	fd_guard &operator=(const fd_guard &) = delete;
	~fd_guard()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	int get() const { return fd_; }
	// Leaves -1 behind, so the destructor does not close the number again after it may have been
	// reused. The result is passed on because write_image treats a failed close as a failed write.
	int close() { return ::close(std::exchange(fd_, -1)); }

private:
	int fd_;
};

// Built at compile time for the bit-reversed CRC-32 polynomial, one entry for each value of a
// byte. Entry 128 shows the loop: seven shifts bring it down to 1, and the eighth drops that bit
// and leaves 0xedb88320.
constexpr std::array<uint32_t, 256> crc_table = [] {
	std::array<uint32_t, 256> t{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
		t[i] = c;
	}
	return t;
}();

} // namespace

// Starting from all ones makes leading zero bytes count. Empty data gives 0, since the two
// inversions cancel.
uint32_t nv_crc32(std::string_view data)
{
	uint32_t c = 0xffffffffu;
	for (unsigned char b : data)
		c = crc_table[(c ^ b) & 0xff] ^ (c >> 8);
	return c ^ 0xffffffffu;
}

namespace {

// Least significant byte first whatever the host's byte order: 1 is stored as 01 00 00 00.
void put_le32(std::string &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out += (char)(v >> (8 * i) & 0xff);
}

// Needs at least four bytes in the view. The cast through unsigned char keeps bytes from 0x80 up
// from being sign-extended over the higher ones.
uint32_t get_le32(std::string_view in)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= (uint32_t)(unsigned char)in[i] << (8 * i);
	return v;
}

// One write may take only part of the data, so the part taken is dropped and the rest tried again.
int write_all(int fd, std::string_view data)
{
	while (!data.empty()) {
		ssize_t n = write(fd, data.data(), data.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		data.remove_prefix(n);
	}
	return 0;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
// as a directory.
std::string dir_of(const std::string &path)
{
	size_t slash = path.find_last_of('/');
	return slash == path.npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The main store in key order, as one consistent snapshot.
std::optional<nvram_entries> snapshot(const nv_store &s)
{
	nv_txn t = nv_begin(s, MDB_RDONLY);
	if (!t)
		return std::nullopt;
	nv_cursor c(t.get(), s.main);
	if (!c)
		return std::nullopt;
	// Holds copies, because the cursor's keys and values point into LMDB's map and are valid only
	// while the transaction lasts.
	nvram_entries all;
	MDB_val k, v;
	for (MDB_cursor_op op = MDB_FIRST; mdb_cursor_get(c.get(), &k, &v, op) == MDB_SUCCESS; op = MDB_NEXT)
		all.emplace_back(nv_view(k), nv_view(v));
	return all;
}

// Writes image to path through a temporary file in the same directory:
// after a crash at any point the old or the new image is there, whole.
int write_image(const std::string &path, std::string_view image)
{
	std::string dir = dir_of(path);
	std::string tmp = path + ".tmp";
	if (nv_mkdirs(dir, 0755) < 0) {
		nv_fail("commit: cannot create %s: %s", dir.c_str(), strerror(errno));
		return -1;
	}
	fd_guard fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
	if (fd.get() < 0) {
		nv_fail("commit: %s: %s", tmp.c_str(), strerror(errno));
		return -1;
	}
	// Each comma expression sets step just before its call, and the chain stops at the first
	// failure, so the message names the call that failed. The fsync must precede the rename, or a
	// crash could leave the final name on data that never reached the flash.
	const char *step = "write";
	if (write_all(fd.get(), image) < 0 || (step = "fsync", fsync(fd.get()) < 0) ||
	    (step = "close", fd.close() < 0) || (step = "rename", rename(tmp.c_str(), path.c_str()) < 0)) {
		// Saved first, since unlink may overwrite errno.
		int err = errno;
		unlink(tmp.c_str());
		nv_fail("commit: %s of %s failed: %s; the old image is kept", step, tmp.c_str(), strerror(err));
		return -1;
	}
	// The rename itself is a change to the directory, which has to be synced as well before it is
	// sure to outlast a power cut.
	fd_guard d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (d.get() < 0 || fsync(d.get()) < 0) {
		nv_fail("commit: fsync of %s failed: %s", dir.c_str(), strerror(errno));
		return -1;
	}
	return 0;
}

// Stops at the first failure and returns LMDB's code. The transaction stays the caller's to commit
// or abort.
int put_all(MDB_txn *txn, MDB_dbi main, const nvram_entries &entries)
{
	for (const auto &[key, value] : entries) {
		MDB_val k = nv_val(key), v = nv_val(value);
		if (int rc = mdb_put(txn, main, &k, &v, 0); rc != MDB_SUCCESS)
			return rc;
	}
	return MDB_SUCCESS;
}

} // namespace

// A single setting "lan" of "1" becomes the 6 body bytes "lan=1" and NUL, 22 bytes with the
// header. The format has no escapes: it relies on keys without "=" and on keys and values without
// NUL.
std::string nv_image_encode(const nvram_entries &entries)
{
	std::string body;
	for (const auto &[key, value] : entries) {
		body += key;
		body += '=';
		body += value;
		body += '\0';
	}
	std::string image(magic, sizeof(magic));
	put_le32(image, version);
	put_le32(image, (uint32_t)body.size());
	put_le32(image, nv_crc32(body));
	return image + body;
}

std::optional<nvram_entries> nv_image_decode(std::string_view image, std::string &why)
{
	// The size test comes first, as the reads at fixed offsets below depend on a full header.
	if (image.size() < header_size || image.substr(0, 4) != std::string_view(magic, 4)) {
		why = "not a settings image";
		return std::nullopt;
	}
	if (get_le32(image.substr(4)) != version) {
		why = "unknown image version " + std::to_string(get_le32(image.substr(4)));
		return std::nullopt;
	}
	std::string_view body = image.substr(header_size);
	// Must be equal: extra bytes after the body are refused just like missing ones.
	if (get_le32(image.substr(8)) != body.size()) {
		why = "truncated image";
		return std::nullopt;
	}
	if (get_le32(image.substr(12)) != nv_crc32(body)) {
		why = "checksum mismatch";
		return std::nullopt;
	}
	nvram_entries entries;
	while (!body.empty()) {
		size_t end = body.find('\0');
		size_t eq = body.find('=');
		// The first "=" ends the key, so "a=b=c" is key "a" with value "b=c". A missing "=" gives
		// npos, the largest size_t, and is caught by the same comparison.
		if (end == body.npos || eq >= end) {
			why = "malformed entry";
			return std::nullopt;
		}
		std::string_view key = body.substr(0, eq), value = body.substr(eq + 1, end - eq - 1);
		if (std::string bad = nv_check_value(key, value); !bad.empty()) {
			why = bad;
			return std::nullopt;
		}
		entries.emplace_back(key, value);
		body.remove_prefix(end + 1);
	}
	return entries;
}

std::optional<nvram_entries> nv_image_read(const char *path, std::string &why)
{
	why.clear();
	fd_guard fd(open(path, O_RDONLY | O_CLOEXEC));
	if (fd.get() < 0) {
		// A missing file leaves why empty, which nv_load_boot takes as the sign to use the
		// defaults without logging a failure.
		if (errno != ENOENT)
			why = strerror(errno);
		return std::nullopt;
	}
	std::string image;
	char buf[16384];
	ssize_t n;
	while ((n = read(fd.get(), buf, sizeof(buf))) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			why = strerror(errno);
			return std::nullopt;
		}
		image.append(buf, n);
	}
	return nv_image_decode(image, why);
}

// A readable image is loaded alone: the defaults are not merged in, so a setting it lacks is not
// filled from them. Returns LMDB's code and leaves the commit to the caller.
int nv_load_boot(MDB_txn *txn, MDB_dbi main)
{
	std::string why;
	if (auto entries = nv_image_read(NVRAM_IMAGE, why)) {
		qv_loginfo("nvram", "%zu settings loaded from %s", entries->size(), NVRAM_IMAGE);
		return put_all(txn, main, *entries);
	}
	if (!why.empty())
		nv_fail("%s: %s; starting from the defaults", NVRAM_IMAGE, why.c_str());
	nvram_entries defaults;
	const nvram_tuple *table = load_defaults();
	for (const nvram_tuple *t = table; t->name; t++)
		defaults.emplace_back(t->name, t->value);
	free_defaults(table);
	return put_all(txn, main, defaults);
}

int nvram_commit()
{
	const nv_store *s = nv_live();
	if (!s)
		return -1;
	// Commits take turns, each with a snapshot taken in its turn, so the
	// last image written is of the newest store.
	fd_guard lock(open(commit_lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	// Blocks until the commit before it is done. The lock is held until the guard closes the
	// descriptor on return, so it also covers the temporary file, whose name is the same for every
	// commit.
	if (lock.get() < 0 || flock(lock.get(), LOCK_EX) < 0) {
		nv_fail("commit: %s: %s", commit_lock, strerror(errno));
		return -1;
	}
	auto all = snapshot(*s);
	if (!all) {
		nv_fail("commit: cannot read the store");
		return -1;
	}
	return write_image(NVRAM_IMAGE, nv_image_encode(*all));
}

// The 0 returned after a fork says only that the request was made; the outcome of the background
// commit is not passed back. When fork fails, the commit runs here and its own result is returned.
int nvram_async_commit()
{
	// Flushed before the fork, so that the child does not inherit pending stdio output and write
	// it a second time.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid < 0) {
		nv_fail("cannot start a commit: %s; committing now", strerror(errno));
		return nvram_commit();
	}
	if (pid == 0) {
		// A grandchild, so that nobody waits for it or leaves it a zombie;
		// it holds none of the caller's pipes open.
		if (fork() == 0) {
			// A session of its own detaches the commit from the caller's terminal and its hangup
			// signal.
			setsid();
			int null = open("/dev/null", O_RDWR | O_CLOEXEC);
			for (int i = 0; null >= 0 && i < 3; i++)
				dup2(null, i);
			_exit(nvram_commit() == 0 ? 0 : 1);
		}
		_exit(0);
	}
	// Reaps the middle process, which exits right after its own fork, so the wait is short.
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
		;
	return 0;
}
