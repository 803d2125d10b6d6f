// What the hotspot gateway and the captive portals share: settings checked
// for their kind, item by item for lists, and the option lines of their
// daemons' files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/valid.h"

class conf_file;

// A server: a domain name or an IPv4 address; "" with a log line under
// `tag` for another value.
std::string host_setting(const char *key, const char *tag);
// A secret: one word (valid_word); "" for another value, with a log line
// under `tag` that does not show it.
std::string secret_setting(const char *key, const char *tag);
// "<name><sep><value>\n" when the value is set.
void option(conf_file &f, const char *name, const std::string &value, char sep = ' ');

// The items of a list setting, split at any of `delims`, that are of
// `kind`; every other item is left out with the line
// '<key>: "<item>" is not <kind>, left out' under `tag`.
std::vector<std::string> list_items(const char *key, const char *delims, value_kind kind, const char *tag);
// The same for hosts: domain names, IPv4 addresses and networks.
std::vector<std::string> host_items(const char *key, const char *tag);
std::string join(const std::vector<std::string> &items, char sep);
