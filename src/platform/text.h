// Bounded text helpers and word lists.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Formats into buf, always terminated; the length that was written.
int qv_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
std::string qv_sprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string qv_vsprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// Appends src to the text in dst (size bytes in all), always terminated.
char *qv_strncat(char *dst, size_t size, const char *src);
void *qv_malloc(size_t size);	// never null: the process ends when memory runs out

// Word lists: each call copies the next word into word and returns the
// position after it; nullptr ends the walk.  A word of size bytes or more
// is left out whole (logged), never cut.
const char *foreach_first(const char *list, char *word, const char *delims, size_t size);
const char *foreach_last(const char *pos, char *word, const char *delims, size_t size);
// The words of a list shorter than size bytes, as the walk above gives them.
std::vector<std::string> word_list(std::string_view list, size_t size, const char *delims = " ");

// Field `index` (from 0) of a list entry whose fields are separated by '>'
// or ':'; nullopt when the entry has fewer fields.
std::optional<std::string> getentrybyidx(std::string_view entry, int index);
// The same with the separators given.
std::optional<std::string> getentrybyidx_d(std::string_view entry, int index, std::string_view delims);
// Appends word to a blank-separated list (a blank first when it is not empty).
void strspcattach(std::string &list, std::string_view word);
// The blank-separated list holds word as one of its words.
bool strhas(std::string_view list, std::string_view word);
