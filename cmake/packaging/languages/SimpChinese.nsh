; The setup program's, the uninstaller's and the uninstall runner's texts in Simplified
; Chinese, for a Windows in Chinese (2052, and the other Chinese languages, which have no file
; here). The names and what is filled in are English.nsh's.

!insertmacro MUI_LANGUAGE "SimpChinese"

LangString NOT_64_BIT_WINDOWS ${LANG_SIMPCHINESE} \
  "此安装程序用于 64 位 Windows。在 32 位 Windows 上，请使用 ${PRODUCT} 的 32 位 (i686) 安装程序进行安装。"
LangString INSTALLED_BY_WINDOWS_INSTALLER ${LANG_SIMPCHINESE} \
  "${PRODUCT} 是由其 Windows Installer 安装包安装的。请先将其卸载（“应用和功能”，或 msiexec /x），然后再运行此安装程序。"
LangString OTHER_ARCHITECTURE_INSTALLED ${LANG_SIMPCHINESE} \
  "已安装 ${PRODUCT} 的 ${OTHER_REGISTRY_VIEW} 位版本。请先将其卸载，然后再运行此安装程序。"
LangString NEWER_VERSION_INSTALLED ${LANG_SIMPCHINESE} \
  "已安装 ${PRODUCT} $INSTALLED_VERSION，比此版本 ${VERSION} 更新。安装程序不会更改它。"
LangString REPLACES_INSTALLED_VERSION ${LANG_SIMPCHINESE} \
  "已安装 ${PRODUCT} $INSTALLED_VERSION。安装程序将以 ${VERSION} 替换它。"
LangString SETUP_FILE_IN_USE ${LANG_SIMPCHINESE} \
  "$R2 正在使用中。请关闭 ${PRODUCT}，然后重新运行安装程序。"
LangString CANNOT_MOVE_INSTALLED_VERSION ${LANG_SIMPCHINESE} \
  "安装程序无法开始替换 ${PRODUCT} $INSTALLED_VERSION：有程序正在使用它在 $INSTALLED_DIRECTORY 中的某个文件，或者 $INSTDIR 中有内容妨碍写入此版本的文件。${PRODUCT} $INSTALLED_VERSION 保持原样安装。请关闭该程序或移走妨碍的内容，然后重新运行安装程序。"
LangString INSTALLED_VERSION_NOT_RESTORED ${LANG_SIMPCHINESE} \
  "安装程序无法将 ${PRODUCT} $INSTALLED_VERSION 的所有文件放回 $INSTALLED_DIRECTORY：有程序正在使用那里的文件。未能放回的文件保存在 $INSTALLED_DIRECTORY\.upgrade 中。请关闭该程序，然后重新运行安装程序：它会先将这些文件放回。"
LangString CANNOT_WRITE_FILES ${LANG_SIMPCHINESE} \
  "安装程序无法将 ${PRODUCT} 的文件写入 $INSTDIR。"
LangString CANNOT_REGISTER ${LANG_SIMPCHINESE} \
  "安装程序无法写入 ${PRODUCT} ${VERSION} 在“应用和功能”中的条目或其“开始”菜单快捷方式。请排除问题后重新运行安装程序。"
LangString DIRECTORY_OPEN_TO_OTHERS ${LANG_SIMPCHINESE} \
  "管理员以外的用户可以更改 $0。${PRODUCT} 以管理员权限运行，不能安装在其他用户可以更改的位置：请选择其他目录，或只有管理员可以更改的目录。"
LangString CANNOT_WRITE_SETUP_HELPER ${LANG_SIMPCHINESE} \
  "安装程序无法将其辅助程序写入 $PROGRAMFILES。"
LangString UNINSTALL_FILE_IN_USE ${LANG_SIMPCHINESE} \
  "$0 正在使用中。请关闭 ${PRODUCT}，然后重新卸载。"
LangString UNINSTALL_FILES_LEFT ${LANG_SIMPCHINESE} \
  "无法删除 $INSTDIR 中 ${PRODUCT} 的部分文件：有程序正在使用它们。请关闭该程序，然后重新卸载。"
LangString UNINSTALL_USER_FILES_KEPT ${LANG_SIMPCHINESE} \
  "安装后添加到 $INSTDIR 中的文件已保留。"

LangString UNINSTALL_RUNNER_TITLE ${LANG_SIMPCHINESE} "${PRODUCT} 卸载"
LangString UNINSTALL_RUNNER_NO_DIRECTORY_OPTION ${LANG_SIMPCHINESE} \
  "卸载程序不接受 /D=：它只卸载其所在的安装 %1。"
LangString UNINSTALL_RUNNER_OTHER_INSTALLATION ${LANG_SIMPCHINESE} \
  "卸载程序只卸载其所在的安装 %1。"
LangString UNINSTALL_RUNNER_NOT_REGISTERED ${LANG_SIMPCHINESE} \
  "卸载程序只卸载本计算机上已登记的 ${PRODUCT} 安装；%1 不是该安装。"
LangString UNINSTALL_RUNNER_INCOMPLETE ${LANG_SIMPCHINESE} \
  "卸载程序 %1 不完整：其中没有可运行的卸载程序。"
LangString UNINSTALL_RUNNER_NO_PRIVATE_DIRECTORY ${LANG_SIMPCHINESE} \
  "卸载程序无法在系统临时目录中创建自己的目录。"
LangString UNINSTALL_RUNNER_CANNOT_WRITE ${LANG_SIMPCHINESE} \
  "卸载程序无法写入 %1。"
LangString UNINSTALL_RUNNER_CANNOT_START ${LANG_SIMPCHINESE} \
  "卸载程序无法启动 %1（错误 %2）。"
LangString UNINSTALL_RUNNER_CANNOT_REMOVE ${LANG_SIMPCHINESE} \
  "卸载程序无法移除 %1。"

LangString MSI_NEWER_VERSION_INSTALLED ${LANG_SIMPCHINESE} \
  "已安装更新版本的 ${PRODUCT}。此安装包（${VERSION}）不会更改它。"
LangString MSI_INSTALLED_BY_SETUP_PROGRAM ${LANG_SIMPCHINESE} \
  "${PRODUCT} 是由其安装程序安装的。请先将其卸载（“应用和功能”，或以 /S 运行其卸载程序），然后再安装此安装包。"
LangString MSI_OTHER_ARCHITECTURE_INSTALLED ${LANG_SIMPCHINESE} \
  "已安装 ${PRODUCT} 的 ${OTHER_REGISTRY_VIEW} 位版本。请先将其卸载，然后再安装此安装包。"
