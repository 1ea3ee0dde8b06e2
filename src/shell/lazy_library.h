// Shared libraries opened on first use. A process that never calls into one (a second launch,
// which hands its arguments over and exits) never maps it; the primary opens it the first
// time a page needs it, usually finding it already mapped by the toolkit. Handles stay open
// for the life of the process.
#pragma once

#include <dlfcn.h>

#include <string>

#include "shell/result.h"

// A macro's value as a string literal: sonames and renamed symbols from library headers.
#define CORVALA_STRINGIFY_(x) #x
#define CORVALA_STRINGIFY(x) CORVALA_STRINGIFY_(x)

namespace corvala::lazy {

inline Result<void*> open(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return make_error(std::string("cannot load ") + soname + ": " +
                          (why ? why : "unknown error"));
    }
    return handle;
}

// Looks `name` up in `library` as a function of the type `out` points to.
template <class Function>
Status resolve(void* library, const char* name, Function*& out) {
    out = reinterpret_cast<Function*>(::dlsym(library, name));
    if (!out) return make_error(std::string("missing function ") + name);
    return {};
}

}  // namespace corvala::lazy
