// Small file operations, mostly for kernel files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Kernel files: 0, or -1 with a debug line (a file the platform lacks).
int writeproc(const char *path, std::string_view text);	// one write
int readproc(const char *path);	// read to its end, for files whose read is the action
int writevaproc(const char *text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int writeprocsysnet(const char *path, std::string_view text);	// path below /proc/sys/net/
int writeint(const char *path, int n);
bool f_exists(const char *path);
int buf_to_file(const char *path, std::string_view text);	// 0, or -1
// A whole file's text (its first max bytes): nullopt when it cannot be
// opened; "" then.
std::optional<std::string> file_text(const char *path, size_t max = SIZE_MAX);
std::string file_to_string(const char *path);
