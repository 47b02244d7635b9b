// libcurl and OpenSSL bring some twenty-five libraries with them, and mapping
// and relocating those costs about 6 ms at every start: most of what
// `--version` costs and a good part of a warm `ls`. ICU and libsodium cost
// less to map, but every library mapped at start also slows each symbol
// lookup of the ones loaded later. The program therefore calls them through
// stubs (trampolines_x86_64.S) that load the library on the first call of any
// of its functions: commands that send nothing never load the first two, and
// ASCII text never needs ICU.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

enum class Library {
    curl,
    ssl,
    crypto,
    icuuc,
    sodium,
};

class DelayLoaded {
public:
    void** slot;
    Library library;
    const char* name;
};

}

#define DELAY_LOADED(library, name) extern "C" __attribute__((visibility("hidden"))) void* quoll_delay_slot_##name;
#include "delay_load/symbols.inc"
#undef DELAY_LOADED

#define DELAY_LOADED_NAME(name) #name
#define DELAY_LOADED(library, name) { &quoll_delay_slot_##name, Library::library, DELAY_LOADED_NAME(name) },
static const DelayLoaded DELAY_LOADED_FUNCTIONS[] = {
#include "delay_load/symbols.inc"
};
#undef DELAY_LOADED

#define ICU_MAJOR_STRING(major) #major
#define ICU_MAJOR_TEXT_OF(major) ICU_MAJOR_STRING(major)
#define ICU_MAJOR_TEXT ICU_MAJOR_TEXT_OF(U_ICU_VERSION_MAJOR_NUM)

// The sonames the program was built against.
static const char* soname(Library library)
{
    switch (library) {
    case Library::curl:
        return "libcurl.so.4";
    case Library::ssl:
        return "libssl.so.3";
    case Library::crypto:
        return "libcrypto.so.3";
    case Library::icuuc:
        return "libicuuc.so." ICU_MAJOR_TEXT;
    case Library::sodium:
        return "libsodium.so.23";
    }
    return "";
}

// A library that cannot be loaded, or lacks a function the program was linked
// against, ends the process as the dynamic loader would have at start.
[[noreturn]] static void fail(const char* what, const char* name)
{
    std::fprintf(stderr, "quoll: %s %s: %s\n", what, name, dlerror());
    std::_Exit(127);
}

static void* handle_of(Library library)
{
    static void* handles[static_cast<int>(Library::sodium) + 1] {};
    void*& handle = handles[static_cast<int>(library)];
    if (!handle) {
        const char* name = soname(library);
        // Lazy, as at a normal start: each library keeps its own binding
        // flags. Binding every symbol of the twenty-odd libraries up front
        // costs more than a whole request.
        handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            fail("cannot load", name);
    }
    return handle;
}

// Called by a stub's first call with the stub's slot; returns the function the
// slot now holds. Threads may race here: the lock makes one of them load.
extern "C" __attribute__((visibility("hidden"))) void* quoll_delay_resolve(void** slot)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    for (const auto& function : DELAY_LOADED_FUNCTIONS) {
        if (function.slot != slot)
            continue;
        void* address = dlsym(handle_of(function.library), function.name);
        if (!address)
            fail("cannot find", function.name);
        __atomic_store_n(slot, address, __ATOMIC_RELEASE);
        return address;
    }
    std::fprintf(stderr, "quoll: a delay-loaded function has no slot\n");
    std::abort();
}
