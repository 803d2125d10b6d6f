// The settings store's internals, shared by its files: RAII handles on
// LMDB, this process's handle on the live store, and the image on flash.
#pragma once
#include <cstdint>
#include <lmdb.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using nvram_entries = std::vector<std::pair<std::string, std::string>>;

// An LMDB transaction: aborted when it goes out of scope uncommitted.
class nv_txn {
public:
	nv_txn() = default;
	explicit nv_txn(MDB_txn *t) : t_(t) {}
	nv_txn(nv_txn &&o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
	nv_txn &operator=(nv_txn &&o) noexcept
	{
		std::swap(t_, o.t_);
		return *this;
	}
	~nv_txn()
	{
		if (t_)
			mdb_txn_abort(t_);
	}
	explicit operator bool() const { return t_ != nullptr; }
	MDB_txn *get() const { return t_; }
	int commit() { return mdb_txn_commit(std::exchange(t_, nullptr)); }

private:
	MDB_txn *t_ = nullptr;
};

// An LMDB cursor, closed when it goes out of scope.
class nv_cursor {
public:
	nv_cursor(MDB_txn *txn, MDB_dbi dbi)
	{
		if (mdb_cursor_open(txn, dbi, &c_) != MDB_SUCCESS)
			c_ = nullptr;
	}
	nv_cursor(const nv_cursor &) = delete;
	nv_cursor &operator=(const nv_cursor &) = delete;
	~nv_cursor()
	{
		if (c_)
			mdb_cursor_close(c_);
	}
	explicit operator bool() const { return c_ != nullptr; }
	MDB_cursor *get() const { return c_; }

private:
	MDB_cursor *c_ = nullptr;
};

// The live store's sub-databases: the settings, the recorded key states
// (never persisted) and the store's own marks ("loaded").
struct nv_store {
	MDB_env *env;
	MDB_dbi main;
	MDB_dbi states;
	MDB_dbi meta;
};

// This process's handle, opened on first use and, on the first access
// after a boot, loaded from the image; nullptr (logged) when it cannot be.
const nv_store *nv_live();
// A transaction on the live store (flags 0 or MDB_RDONLY); empty and
// logged when it cannot be begun.
nv_txn nv_begin(const nv_store &s, unsigned flags);

inline MDB_val nv_val(std::string_view s)
{
	return MDB_val{ s.size(), const_cast<char *>(s.data()) };
}
inline std::string_view nv_view(const MDB_val &v)
{
	return { static_cast<const char *>(v.mv_data), v.mv_size };
}

// The value of key, or nullopt when unset; reported to the read observer.
std::optional<std::string> nv_lookup(std::string_view key);
// Logs a failure under the tag "nvram" and keeps its text for nv_error().
void nv_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The text of the last failure this process logged.
const std::string &nv_error();
// "" when the store can hold key (and value), else why not.
std::string nv_check_key(std::string_view key);
std::string nv_check_value(std::string_view key, std::string_view value);
// Creates dir and its missing parents: 0, or -1 with errno set.
int nv_mkdirs(const std::string &dir, mode_t mode);

// The persistent image: "QVNV", a format version, the length and CRC-32 of
// the body (all little-endian 32-bit), then "key=value\0" per setting.
uint32_t nv_crc32(std::string_view data);
std::string nv_image_encode(const nvram_entries &entries);
// The settings of a whole image; nullopt, with why set, when it is damaged.
std::optional<nvram_entries> nv_image_decode(std::string_view image, std::string &why);
// Reads and verifies the image at path; nullopt (why set) when it is
// missing (why empty), unreadable or damaged.
std::optional<nvram_entries> nv_image_read(const char *path, std::string &why);
// Fills the (empty) settings database from the image, or from the
// built-in defaults when there is none or it is damaged.
int nv_load_boot(MDB_txn *txn, MDB_dbi main);
