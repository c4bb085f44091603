/*
 * Wraps dlopen, dlsym and dlclose around one handle, which Load replaces, Unload closes and the
 * destructor closes too.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

TDynamicLibrary::~TDynamicLibrary()
{
    Unload();
}

bool TDynamicLibrary::Load(const std::string &absolutePath)
{
    // Any library already held is closed first, so a failed Load leaves nothing loaded.
    Unload();
    error_.clear();
    if (absolutePath.empty() || absolutePath[0] != '/') {
        error_ = "not an absolute path: " + absolutePath;
        return false;
    }
    // RTLD_LOCAL: two plug-ins may export the same names.
    handle_ = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *e = dlerror();
        // The loader's own message when it gives one.
        error_ = e ? e : "cannot load " + absolutePath;
        return false;
    }
    return true;
}

void TDynamicLibrary::Unload()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void *TDynamicLibrary::Symbol(const char *name) const
{
    if (!handle_ || !name)
        return nullptr;
    return dlsym(handle_, name);
}
