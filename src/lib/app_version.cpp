/*
 * Turns the build's version macro into a function; compilation stops without it.
 */
#include "app_identity.h"

#ifndef STELO_VERSION
#error "STELO_VERSION must be defined by the build (CMakeLists.txt)"
#endif

namespace app {

std::string_view product_version() { return STELO_VERSION; }

}
