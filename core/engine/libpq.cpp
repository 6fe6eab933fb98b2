/*
 * Fills the library's function pointers at run time, so that the program starts without it. They
 * are null until Load has run, and may be called only after it has returned no error.
 */
#include "libpq.h"
#include <dlfcn.h>
#include <mutex>

namespace engine::libpq {

#define KQ_LIBPQ_DEFINE(name) decltype(&::name) name = nullptr;
KQ_LIBPQ_FUNCTIONS(KQ_LIBPQ_DEFINE)
#undef KQ_LIBPQ_DEFINE

namespace {

// The library's name by its ABI version, as its package installs it.
constexpr const char *Library = "libpq.so.5";

std::optional<QString> LoadOnce()
{
    // RTLD_NOW resolves the library's symbols here, so a missing dependency fails now and not at
    // some later call.
    void *library = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return QStringLiteral("The PostgreSQL client library (%1) could not be loaded: %2. Install the libpq5 package.")
            .arg(QLatin1String(Library), QString::fromLocal8Bit(dlerror()));
        // Kept loaded for the program's life: results and connections outlive any one use.
#define KQ_LIBPQ_RESOLVE(name)                                                                                         \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name));                                                    \
    if (!name)                                                                                                         \
        return QStringLiteral("The PostgreSQL client library (%1) is too old: it has no %2.")                          \
            .arg(QLatin1String(Library), QLatin1String(#name));
    // Expands to one lookup per function and returns at the first one missing.
    KQ_LIBPQ_FUNCTIONS(KQ_LIBPQ_RESOLVE)
#undef KQ_LIBPQ_RESOLVE
    return std::nullopt;
}

} // namespace

std::optional<QString> Load()
{
    static std::once_flag once;
    static std::optional<QString> error;
    // Threads arriving together wait for the one attempt. A failure is kept too, so a library
    // installed later is found only after a restart.
    std::call_once(once, [] { error = LoadOnce(); });
    return error;
}

} // namespace engine::libpq
