#pragma once

// Setting the process environment from a test. The code under test reads
// some of its settings there (GIO the XDG folders, libdbus the system bus,
// OpenSSL the trusted roots, the port list the extra ports), so a test has
// to change it. setenv is not safe beside a getenv on another thread: the
// tests call these before they start what reads the variable, and ctest runs
// each test in a process of its own, so no other test's threads are about.

#include <cstdlib>
#include <string>

namespace environment_test {

inline void set(char const* name, std::string const& value)
{
    ::setenv(name, value.c_str(), 1); // NOLINT(concurrency-mt-unsafe): only before the reader starts, as said above
}

inline void unset(char const* name)
{
    ::unsetenv(name); // NOLINT(concurrency-mt-unsafe): only before the reader starts, as said above
}

}
