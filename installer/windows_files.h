// The upgrade's file operations on Windows' own file system.
#pragma once

#include "upgrade.h"

namespace upgrade {

// Does the upgrade's file steps on the real disk. It keeps no state between calls, so each result
// depends only on the paths given and what the disk holds then. Failures come back as false or an
// empty optional, without the Windows error code.
class WindowsFiles : public Files {
public:
    bool isFile(const std::wstring& path) override;
    bool isDirectory(const std::wstring& path) override;
    bool sameDirectory(const std::wstring& one, const std::wstring& other) override;
    bool makeDirectories(const std::wstring& path) override;
    bool move(const std::wstring& from, const std::wstring& to) override;
    bool removeFile(const std::wstring& path) override;
    bool removeDirectory(const std::wstring& path) override;
    bool removeEmptyTree(const std::wstring& path) override;
    std::optional<std::string> read(const std::wstring& path) override;
    bool writeNew(const std::wstring& path, const std::string& contents) override;
    std::optional<std::vector<std::wstring>> filesUnder(const std::wstring& directory) override;
};

} // namespace upgrade
