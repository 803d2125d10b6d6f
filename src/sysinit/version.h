// The build's identity, shown in the login banner and the settings.
#pragma once

#ifndef QV_BUILD_REVISION
#define QV_BUILD_REVISION "r1"
#endif

constexpr const char *firmware_version = "v1.0";
constexpr const char *build_revision = QV_BUILD_REVISION;
constexpr const char *build_date = __DATE__;
constexpr const char *maker_notice = "(c) Qorvane firmware developers";
