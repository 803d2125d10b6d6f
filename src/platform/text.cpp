/*
 * Formats, appends and splits text within given bounds. The list walk rests on foreach_last, which
 * skips delimiters, copies one word and returns where it stopped; word_list collects what the walk
 * yields. The getentrybyidx functions work differently, as an empty field counts there.
 */
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/log.h"
#include "platform/valid.h"

int qv_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	if (!size)
		return 0;
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	if (n < 0) {
		buf[0] = '\0';
		return 0;
	}
	// vsnprintf returns the length of the uncut text: 10 characters for a buffer of 8 give n = 10,
	// but 7 were written, so 7 is returned.
	return (size_t)n < size ? n : (int)(size - 1);
}

std::string qv_vsprintf(const char *fmt, va_list ap)
{
	va_list again;
	// The first vsnprintf uses up ap, so the second pass for a long text needs its own copy.
	va_copy(again, ap);
	char small[256];
	int n = vsnprintf(small, sizeof small, fmt, ap);
	std::string out;
	if (n < 0) {
		va_end(again);
		return out;
	}
	if ((size_t)n < sizeof small) {
		out.assign(small, n);
	} else {
		out.resize(n);
		vsnprintf(out.data(), n + 1, fmt, again);
	}
	va_end(again);
	return out;
}

std::string qv_sprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string out = qv_vsprintf(fmt, ap);
	va_end(ap);
	return out;
}

char *qv_strncat(char *dst, size_t size, const char *src)
{
	if (!size)
		return dst;
	size_t len = strnlen(dst, size);
	if (len == size) {	// not terminated: make it so, append nothing
		dst[size - 1] = '\0';
		return dst;
	}
	// One byte is kept for the terminator: with size 8 and "abcde" in dst, room is 2.
	size_t room = size - len - 1;
	size_t n = strnlen(src, room);
	memcpy(dst + len, src, n);
	dst[len + n] = '\0';
	return dst;
}

void *qv_malloc(size_t size)
{
	// malloc(0) may return null, which would pass for running out of memory.
	void *p = malloc(size ? size : 1);
	if (!p) {
		qv_loginfo("service", "out of memory (%zu bytes)", size);
		fprintf(stderr, "service: out of memory (%zu bytes)\n", size);
		_exit(EXIT_FAILURE);
	}
	return p;
}

const char *foreach_last(const char *pos, char *word, const char *delims, size_t size)
{
	if (!pos)
		return nullptr;
	for (;;) {
		pos += strspn(pos, delims);
		size_t len = strcspn(pos, delims);
		// The delimiters are already skipped, so an empty word means the end of the text.
		if (!len)
			return nullptr;
		// A word cut to the buffer would be another word (a forward
		// without its source field): it is left out whole.
		if (size && len >= size) {
			qv_loginfo("service", "a list entry of %zu bytes is longer than its %zu, left out: %s", len,
				   size - 1, log_safe(std::string_view(pos, len)).c_str());
			pos += len;
			continue;
		}
		// With size 0 the walk only steps from word to word and never touches word.
		if (size) {
			memcpy(word, pos, len);
			word[len] = '\0';
		}
		return pos + len;
	}
}

const char *foreach_first(const char *list, char *word, const char *delims, size_t size)
{
	return foreach_last(list, word, delims, size);
}

std::vector<std::string> word_list(std::string_view list, size_t size, const char *delims)
{
	std::vector<std::string> out;
	std::string text(list);
	// A size of 0 becomes 1, for which every word is too long, so the list comes out empty. Passed
	// on as 0 it would switch off the length check and the copy.
	std::vector<char> word(size ? size : 1);
	for (const char *p = foreach_first(text.c_str(), word.data(), delims, word.size()); p;
	     p = foreach_last(p, word.data(), delims, word.size()))
		out.emplace_back(word.data());
	return out;
}

std::optional<std::string> getentrybyidx_d(std::string_view entry, int index, std::string_view delims)
{
	if (index < 0 || entry.empty())
		return std::nullopt;
	size_t start = 0;
	// Each pass steps over one separator: in "a>b:c", index 2 moves start to 2 and then 4, which
	// gives "c". For "a>>c", index 1 gives an empty string, not nullopt.
	for (int i = 0; i < index; i++) {
		size_t sep = entry.find_first_of(delims, start);
		if (sep == std::string_view::npos)
			return std::nullopt;
		start = sep + 1;
	}
	size_t end = entry.find_first_of(delims, start);
	return std::string(entry.substr(start, end == std::string_view::npos ? end : end - start));
}

std::optional<std::string> getentrybyidx(std::string_view entry, int index)
{
	return getentrybyidx_d(entry, index, ">:");
}

void strspcattach(std::string &list, std::string_view word)
{
	if (!list.empty())
		list += ' ';
	list += word;
}

bool strhas(std::string_view list, std::string_view word)
{
	size_t pos = 0;
	// Whole words are compared, so "eth1" is not found in "eth10 eth2". The <= gives an empty list
	// one empty word, so an empty word is found in it.
	while (pos <= list.size()) {
		size_t end = list.find(' ', pos);
		if (end == std::string_view::npos)
			end = list.size();
		if (list.substr(pos, end - pos) == word)
			return true;
		pos = end + 1;
	}
	return false;
}
