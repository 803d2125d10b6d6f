// The settings store: text keys and values, shared by every process.
//
// The live store is an LMDB environment on tmpfs (NVRAM_LIVE_DIR): a set is
// seen by the next process at once.  nvram_commit() copies it to the image
// on flash (NVRAM_IMAGE), from which the first access after boot loads it.
// The recorded key states of nvram_states() live only in the live store.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef NVRAM_LIVE_DIR
#define NVRAM_LIVE_DIR "/tmp/nvram"
#endif
#ifndef NVRAM_IMAGE
#define NVRAM_IMAGE "/usr/local/nvram/nvram.bin"
#endif

constexpr size_t NVRAM_KEY_MAX = 255;	  // bytes; no "=", no NUL, not empty
// A value holds a whole list setting: 10 000 port forwards are about 450 KB.
constexpr size_t NVRAM_VALUE_MAX = 1u << 20; // bytes; no NUL

#define NVRAM_PRINTF(f, a) __attribute__((format(printf, f, a)))

std::string nvram_safe_get(std::string_view key);	// "" when unset
std::string nvram_default_get(std::string_view key, std::string_view def);
int nvram_geti(std::string_view key);
int nvram_default_geti(std::string_view key, int def);
// 0 on success; -1 with a log line when the key or value cannot be held.
int nvram_set(std::string_view key, std::string_view value);
int nvram_seti(std::string_view key, int value);
int nvram_unset(std::string_view key);
int nvram_safe_unset(std::string_view key);
bool nvram_exists(std::string_view key);

bool nvram_match(std::string_view key, std::string_view text);
bool nvram_invmatch(std::string_view key, std::string_view text);
bool nvram_matchi(std::string_view key, int n);
bool nvram_invmatchi(std::string_view key, int n);
bool nvram_default_match(std::string_view key, std::string_view value, std::string_view def);
bool nvram_default_matchi(std::string_view key, int value, int def);
bool nvhas(std::string_view key, std::string_view word);
std::string nvram_prefix_get(std::string_view name, std::string_view prefix);

// The n-forms build the key printf-style; value, default or comparison
// come first.
std::string nvram_nget(const char *fmt, ...) NVRAM_PRINTF(1, 2);
int nvram_ngeti(const char *fmt, ...) NVRAM_PRINTF(1, 2);
int nvram_nset(std::string_view value, const char *fmt, ...) NVRAM_PRINTF(2, 3);
int nvram_nseti(int value, const char *fmt, ...) NVRAM_PRINTF(2, 3);
bool nvram_nmatch(std::string_view text, const char *fmt, ...) NVRAM_PRINTF(2, 3);
std::string nvram_default_nget(std::string_view def, const char *fmt, ...) NVRAM_PRINTF(2, 3);
int nvram_default_ngeti(int def, const char *fmt, ...) NVRAM_PRINTF(2, 3);
bool nvram_default_nmatchi(int value, int def, const char *fmt, ...) NVRAM_PRINTF(3, 4);

int nvram_commit();		// 0, or -1 with the old image kept
int nvram_async_commit();	// requests a commit, does not wait

// Non-zero when any of the blank-separated keys differs from the value
// recorded at the previous call (or none was recorded); records them.
int nvram_states(std::string_view keys);
int nvram_delstates(std::string_view keys);
int nvram_state_change(std::string_view key);

// A setting's value into a file: 0, or -1 with the path reported.
int write_nvram(const char *path, std::string_view key);
int writenvram(std::string_view key, const char *path);
int fwritenvram(std::string_view key, FILE *stream);	// appends to an open file
int nvram2file(std::string_view key, const char *path);

// Whole store.
struct nvram_tuple {
	const char *name;
	const char *value;
};
std::vector<std::pair<std::string, std::string>> nvram_getall();	// sorted by key
size_t nvram_size();		// bytes of keys and values
int nvram_clear();
const nvram_tuple *load_defaults();	// built-in defaults, ended by a null name
void free_defaults(const nvram_tuple *defaults);

// Every read-side operation reports the key it reads to fn (nullptr: none).
void nvram_observe_reads(void (*fn)(std::string_view key));
// Drops this process's handle on the live store; the next access opens it
// again (and loads it, when the live store was wiped as by a boot).
void nvram_close();
