// Loading an outside library (our "*.dll" shared objects, plug-ins, drivers) and
// binding its entry points by name. Libraries are only ever loaded by absolute path,
// so the current folder can never decide which code runs.
#pragma once

#include <string>

class TDynamicLibrary {
public:
    TDynamicLibrary() = default;
    ~TDynamicLibrary();
    TDynamicLibrary(const TDynamicLibrary &) = delete;
    TDynamicLibrary &operator=(const TDynamicLibrary &) = delete;

    // False when the path is not absolute, the file is missing or it does not load.
    bool Load(const std::string &absolutePath);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    // The address of an exported entry point, null when missing or nothing is loaded.
    void *Symbol(const char *name) const;
    // The loader's text for the last failure of Load.
    const std::string &LastError() const { return error_; }

    template <typename Fn> bool Bind(const char *name, Fn &out) const
    {
        out = reinterpret_cast<Fn>(Symbol(name));
        return out != nullptr;
    }

private:
    void *handle_ = nullptr;
    std::string error_;
};
