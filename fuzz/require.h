#pragma once

// A check that says which promise broke, by file and line, before the abort that
// libFuzzer reports.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char *file, int line, const char *check)
{
    const char *slash = std::strrchr(file, '/');
    std::fprintf(stderr, "%s:%d: check failed: %s\n", slash ? slash + 1 : file, line, check);
    std::abort();
}

} // namespace fuzzcheck

#define REQUIRE(condition) ((condition) ? void(0) : fuzzcheck::fail(__FILE__, __LINE__, #condition))
