// The two entry points a Vemora UI module exports, as the launcher calls them.
//
// The launcher loads bin/ui_main.dll from beside Vemora.exe and then calls, once each
// and in this order, on the process's main thread:
//
//   setPluginPath(pluginPath)  pluginPath is the full native path of that bin
//                              directory, without a trailing separator. The string is a
//                              temporary: copy it if you need it after the call.
//   runMain(argc, argv)        the process's arguments exactly as the C runtime split
//                              and encoded them. Its result becomes the process's exit
//                              status; the module is unloaded after it returns (on Linux,
//                              a Qt module made with vemora::QtApplication stays mapped:
//                              the system's Qt keeps pointers into it until the end).
//
// Export both with VEMORA_UI_MODULE_EXPORT so they get these exact, undecorated names.
//
// The plug-in path crosses the module boundary as a std::wstring by reference, so a
// module must be built with the same C++ standard library as the launcher: GCC's
// libstdc++ with its C++11 string layout.
//
// What else a module relies on:
// - Qt: the launcher's Qt Core is a private static copy, without GUI, that a module cannot
//   reach. A module that uses Qt brings its own (beside it in bin, or linked statically)
//   and makes its own application object in runMain with vemora::QtApplication
//   (<vemora/qt_application.h>), so that its Qt takes plugins and settings from bin alone,
//   never from the launcher's directory (which may be anyone's), the command line or the
//   environment.
// - Windows: argv is in the ANSI code page; a character outside it arrives as '?'. The
//   whole command line, as typed, is GetCommandLineW()'s (CommandLineToArgvW splits it).
// - Threads: every thread the module starts must have ended when runMain returns, since
//   the launcher unloads the module then.
// - The bin directory is the working directory while the module runs. On Windows every
//   library loaded by name, for the whole process, comes from bin or the system directory
//   (SetDefaultDllDirectories and AddDllDirectory: Windows 8 and later, Windows 7 with
//   KB2533623): the module's imports, its plugins' imports and its own
//   LoadLibraryW(L"name.dll"). Anything elsewhere is loaded by full path, or after the
//   module's own AddDllDirectory; never from the working directory or PATH.
// - When the module does not load, the exit status is -1 (255 in a shell) and the
//   launcher's one debug line, "Error Code: N", has the reason: on Windows 126 when the
//   module or a library it imports is missing, 193 when it is not an image of the
//   launcher's architecture. A windowed launcher sends that line to the debugger (a debug
//   output viewer shows it; under wine, WINEDEBUG=warn+seh).
#ifndef VEMORA_ENTRY_POINTS_H
#define VEMORA_ENTRY_POINTS_H

#include <string>

#if !defined(__GLIBCXX__) || !_GLIBCXX_USE_CXX11_ABI
#error "A Vemora UI module must be built with libstdc++ and its C++11 std::wstring layout, like Vemora.exe."
#endif

#if defined(_WIN32)
#define VEMORA_UI_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define VEMORA_UI_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vemora {
using SetPluginPathFunction = void(const std::wstring& pluginPath);
using RunMainFunction = int(int argc, char* argv[]);
} // namespace vemora

// Declared here so that a module's definitions are checked against these exact types.
VEMORA_UI_MODULE_EXPORT vemora::SetPluginPathFunction setPluginPath;
VEMORA_UI_MODULE_EXPORT vemora::RunMainFunction runMain;

#endif
