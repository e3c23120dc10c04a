// Owns one loaded library: loads it on construction, unloads it on destruction.
#pragma once

#include "platform.h"

#include <utility>

class ScopedNativeLibrary {
public:
    ScopedNativeLibrary() = default;
    explicit ScopedNativeLibrary(const platform::NativePath& file)
        : library(platform::loadLibrary(file)) {}
    ~ScopedNativeLibrary() { unload(); }

    ScopedNativeLibrary(ScopedNativeLibrary&& other) noexcept
        : library(std::exchange(other.library, nullptr)) {}
    ScopedNativeLibrary& operator=(ScopedNativeLibrary&& other) noexcept
    {
        if (this != &other) {
            unload();
            library = std::exchange(other.library, nullptr);
        }
        return *this;
    }

    bool isLoaded() const { return library != nullptr; }

    // The export with this plain name as a pointer to a function of type Function;
    // null when the library is not loaded or has no such export.
    template <typename Function>
    Function* function(const char* name) const
    {
        if (!library)
            return nullptr;
        return reinterpret_cast<Function*>(platform::findSymbol(library, name));
    }

private:
    void unload()
    {
        if (library)
            platform::unloadLibrary(library);
    }

    platform::LibraryHandle library = nullptr;
};
