# CPack External generator script: the Windows Installer package of the staged tree, with
# wixl (msitools). Every file of the staged tree is listed here, at packaging time, so the
# install rules stay the one list of what we ship.
#
# The package installs per machine into Program Files (Program Files (x86) for the i686
# package), into INSTALLDIR when given on the command line; the directory is kept in the
# registry, so that repair, upgrade and uninstall act on it. Windows Installer compares
# only the first three fields of a version, and ours differ in the fourth: the package
# keeps the installed version's four fields in the registry, compares whole versions
# itself and refuses to replace a newer one. It refuses, too, to install over the
# setup program's installation, and where the other architecture's build is installed (by
# either installer): one architecture per machine.
#
# The output is the same, byte for byte, from the same staged tree and version: file times,
# wixl's clock and the package code are fixed from the build's time (SOURCE_DATE_EPOCH,
# else the source tree's last commit) and from what is packaged.

set(version ${CPACK_PACKAGE_VERSION})
set(vendor ${CPACK_PACKAGE_VENDOR})
set(name ${CPACK_PACKAGE_NAME})
set(staged ${CPACK_TEMPORARY_DIRECTORY})
# wixl takes sources relative to the WiX source, which is written beside the staged tree.
get_filename_component(stagedName "${staged}" NAME)
file(COPY_FILE "${CPACK_VEMORA_ICON}" "${CPACK_TOPLEVEL_DIRECTORY}/application.ico")
set(msi ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)

if(CPACK_VEMORA_MSI_ARCHITECTURE STREQUAL "x64")
    set(programFiles ProgramFiles64Folder)
    set(win64 yes)
    set(otherWin64 no)
    set(otherBits 32)
    set(upgradeCode 7A3E1C52-4B0D-4E8F-9C61-2D5F8A9B0E14)
    set(template "x64;1033")  # the platform and language in the summary information
else()
    set(programFiles ProgramFilesFolder)
    set(win64 no)
    set(otherWin64 yes)
    set(otherBits 64)
    set(upgradeCode 3C9D7B21-6E4A-4F17-8B52-9A0E1D3F6C28)
    set(template "Intel;1033")
endif()
# A new product code for each version and architecture, the same for every build of it.
string(UUID productCode NAMESPACE ${upgradeCode} NAME "${version}" TYPE SHA1 UPPER)
# Each component's code, the same in every version and different in the other architecture's
# package.
function(component_code output componentId)
    string(UUID code NAMESPACE ${upgradeCode} NAME "component ${componentId}" TYPE SHA1 UPPER)
    set(${output} ${code} PARENT_SCOPE)
endfunction()
# The installed version's four fields, each compared as a number.
string(REPLACE "." ";" fields "${version}")
set(newerInstalled "")
set(or "")
set(sameSoFar "")
set(fieldRecords "")
set(fieldSearches "")
foreach(index RANGE 1 4)
    math(EXPR item "${index} - 1")
    list(GET fields ${item} field)
    string(APPEND newerInstalled "${or}(${sameSoFar}INSTALLEDVERSION${index} &gt; ${field})")
    string(APPEND sameSoFar "INSTALLEDVERSION${index} = ${field} AND ")
    set(or " OR ")
    string(APPEND fieldRecords "            <RegistryValue Root=\"HKLM\" Key=\"@productKeyXml@\" Name=\"VersionField${index}\" Type=\"string\" Value=\"${field}\"/>\n")
    string(APPEND fieldSearches "    <Property Id=\"INSTALLEDVERSION${index}\">
      <RegistrySearch Id=\"InstalledVersionField${index}\" Root=\"HKLM\" Key=\"@productKeyXml@\" Name=\"VersionField${index}\" Type=\"raw\" Win64=\"@win64@\"/>
    </Property>\n")
endforeach()
# Windows Installer's own look-up of installed versions sees three fields: every version
# before the next three-field one (wixl writes no inclusive maximum). Newer ones are refused
# before it acts, by the condition on the whole version.
list(GET fields 0 major)
list(GET fields 1 minor)
list(GET fields 2 build)
math(EXPR build "${build} + 1")  # at most 32768: the project's versions stop at 32767
set(replacedBelow ${major}.${minor}.${build})
set(productKey "Software\\${vendor}\\${name} (Windows Installer)")
set(setupProgramKey "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")

function(xml_escaped output text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${output} "${text}" PARENT_SCOPE)
endfunction()
# The messages, in every language of the setup program's (SetupTexts.cmake): a package has
# one text for every user interface language, so each message holds every language's, one
# paragraph each, English last, in the one code page that they all fit in. (wixl writes only
# ASCII texts: the messages go in afterwards, by their names.)
include(${CPACK_VEMORA_SOURCE_DIR}/cmake/packaging/SetupTexts.cmake)
set(PRODUCT ${name})
set(VERSION ${version})
set(OTHER_REGISTRY_VIEW ${otherBits})
vemora_setup_languages(languages)
list(REMOVE_ITEM languages English)
list(APPEND languages English)
set(codepage 0)
foreach(language IN LISTS languages)
    vemora_setup_language(${language} id languageCodepage)
    if(NOT languageCodepage EQUAL 0 AND NOT codepage EQUAL 0 AND NOT languageCodepage EQUAL codepage)
        message(FATAL_ERROR "MSI: the messages' languages need code pages ${codepage} and ${languageCodepage}; a package has one")
    elseif(NOT languageCodepage EQUAL 0)
        set(codepage ${languageCodepage})
    endif()
    vemora_setup_texts(${language} MSI_ texts)
    foreach(message IN LISTS texts)
        if(texts_${message} MATCHES "'")
            message(FATAL_ERROR "MSI: ${language}.nsh: ${message} holds a ', which Windows Installer's queries cannot")
        endif()
        if(DEFINED message_${message})
            string(APPEND message_${message} "\r\n\r\n")
        else()
            list(APPEND messages ${message})
        endif()
        string(APPEND message_${message} "${texts_${message}}")
    endforeach()
endforeach()
set(messageQueries "")
foreach(message IN LISTS messages)
    list(APPEND messageQueries -q "UPDATE `LaunchCondition` SET `Description` = '${message_${message}}' WHERE `Description` = '${message}'")
endforeach()

xml_escaped(vendorXml "${vendor}")
xml_escaped(productKeyXml "${productKey}")
string(CONFIGURE "${fieldRecords}" fieldRecords @ONLY)
string(CONFIGURE "${fieldSearches}" fieldSearches @ONLY)

# The staged files, as directories of components.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
list(SORT files)
set(componentRefs "")
function(directory_xml output relative indent)
    set(xml "")
    file(GLOB entries LIST_DIRECTORIES true RELATIVE "${staged}/${relative}" "${staged}/${relative}/*")
    list(SORT entries)
    foreach(entry IN LISTS entries)
        if(relative)
            set(path "${relative}/${entry}")
        else()
            set(path "${entry}")
        endif()
        string(MD5 id "${path}")
        xml_escaped(entryXml "${entry}")
        if(IS_DIRECTORY "${staged}/${path}")
            directory_xml(inner "${path}" "${indent}  ")
            string(APPEND xml "${indent}<Directory Id=\"d${id}\" Name=\"${entryXml}\">\n${inner}${indent}</Directory>\n")
        else()
            component_code(code c${id})
            string(APPEND xml "${indent}<Component Id=\"c${id}\" Guid=\"${code}\" Win64=\"${win64}\">\n"
                "${indent}  <File Id=\"f${id}\" Source=\"${stagedName}/${path}\" KeyPath=\"yes\"/>\n"
                "${indent}</Component>\n")
            set_property(GLOBAL APPEND PROPERTY vemoraComponents "c${id}")
        endif()
    endforeach()
    set(${output} "${xml}" PARENT_SCOPE)
endfunction()
directory_xml(installedFiles "" "          ")
get_property(components GLOBAL PROPERTY vemoraComponents)
component_code(installDirectoryRecordCode InstallDirectoryRecord)
component_code(startMenuShortcutCode StartMenuShortcut)
foreach(component IN LISTS components ITEMS InstallDirectoryRecord StartMenuShortcut)
    string(APPEND componentRefs "      <ComponentRef Id=\"${component}\"/>\n")
endforeach()

file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/${name}.wxs" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"${productCode}\" Name=\"${name}\" Version=\"${version}\" Manufacturer=\"${vendorXml}\"
           UpgradeCode=\"${upgradeCode}\" Language=\"1033\">
    <!-- Per machine: ALLUSERS=1. -->
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"${name} ${version}\" Manufacturer=\"${vendorXml}\"/>
    <Media Id=\"1\" Cabinet=\"application.cab\" EmbedCab=\"yes\"/>

    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>
    <Property Id=\"ARPPRODUCTICON\" Value=\"application.ico\"/>
    <Icon Id=\"application.ico\" SourceFile=\"application.ico\"/>

    <!-- The installation directory: INSTALLDIR from the command line, else where an
         installed version is, else Program Files. An installed product (repaired, or
         removed by an upgrade) stays where it is, whatever INSTALLDIR says. -->
    <Property Id=\"REMEMBEREDINSTALLDIR\">
      <RegistrySearch Id=\"InstalledDirectory\" Root=\"HKLM\" Key=\"${productKeyXml}\" Name=\"InstallDir\" Type=\"raw\" Win64=\"${win64}\"/>
    </Property>
    <CustomAction Id=\"UseRememberedInstallDir\" Property=\"INSTALLDIR\" Value=\"[REMEMBEREDINSTALLDIR]\"/>
    <CustomAction Id=\"RecordInstallLocation\" Property=\"ARPINSTALLLOCATION\" Value=\"[INSTALLDIR]\"/>

    <!-- Whole four-part versions: an older one is replaced, a newer one is left alone. -->
${fieldSearches}    <Condition Message=\"MSI_NEWER_VERSION_INSTALLED\">Installed OR NOT INSTALLEDVERSION1 OR NOT (${newerInstalled})</Condition>
    <Upgrade Id=\"${upgradeCode}\">
      <UpgradeVersion Minimum=\"0.0.0\" IncludeMinimum=\"yes\" Maximum=\"${replacedBelow}\" IncludeMaximum=\"no\"
                      Property=\"REPLACEDPRODUCTS\" OnlyDetect=\"no\"/>
    </Upgrade>

    <!-- The setup program's installation is the setup program's to remove. -->
    <Property Id=\"SETUPPROGRAMINSTALLED\">
      <RegistrySearch Id=\"SetupProgramEntry\" Root=\"HKLM\" Key=\"${setupProgramKey}\" Name=\"UninstallString\" Type=\"raw\" Win64=\"${win64}\"/>
    </Property>
    <Condition Message=\"MSI_INSTALLED_BY_SETUP_PROGRAM\">Installed OR NOT SETUPPROGRAMINSTALLED</Condition>

    <!-- One architecture per machine: the other's installation, by either installer, is
         removed first. (32-bit Windows has one registry view, and only the i686 build.) -->
    <Property Id=\"OTHERARCHITECTURESETUPPROGRAM\">
      <RegistrySearch Id=\"OtherArchitectureSetupProgramEntry\" Root=\"HKLM\" Key=\"${setupProgramKey}\" Name=\"UninstallString\" Type=\"raw\" Win64=\"${otherWin64}\"/>
    </Property>
    <Property Id=\"OTHERARCHITECTUREPACKAGE\">
      <RegistrySearch Id=\"OtherArchitecturePackageDirectory\" Root=\"HKLM\" Key=\"${productKeyXml}\" Name=\"InstallDir\" Type=\"raw\" Win64=\"${otherWin64}\"/>
    </Property>
    <Condition Message=\"MSI_OTHER_ARCHITECTURE_INSTALLED\">Installed OR NOT VersionNT64 OR NOT (OTHERARCHITECTURESETUPPROGRAM OR OTHERARCHITECTUREPACKAGE)</Condition>

    <InstallUISequence>
      <Custom Action=\"UseRememberedInstallDir\" Sequence=\"51\">REMEMBEREDINSTALLDIR AND (Installed OR NOT INSTALLDIR)</Custom>
    </InstallUISequence>
    <InstallExecuteSequence>
      <Custom Action=\"UseRememberedInstallDir\" Sequence=\"51\">REMEMBEREDINSTALLDIR AND (Installed OR NOT INSTALLDIR)</Custom>
      <RemoveExistingProducts Sequence=\"1401\"/>
      <Custom Action=\"RecordInstallLocation\" Sequence=\"1001\"/>
    </InstallExecuteSequence>

    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"${programFiles}\">
        <Directory Id=\"INSTALLDIR\" Name=\"${CPACK_PACKAGE_INSTALL_DIRECTORY}\">
${installedFiles}          <Component Id=\"InstallDirectoryRecord\" Guid=\"${installDirectoryRecordCode}\" Win64=\"${win64}\">
            <CreateFolder/>
            <RegistryValue Root=\"HKLM\" Key=\"${productKeyXml}\" Name=\"InstallDir\" Type=\"string\" Value=\"[INSTALLDIR]\" KeyPath=\"yes\"/>
${fieldRecords}          </Component>
        </Directory>
      </Directory>
      <Directory Id=\"ProgramMenuFolder\">
        <Directory Id=\"StartMenuFolder\" Name=\"${name}\">
          <Component Id=\"StartMenuShortcut\" Guid=\"${startMenuShortcutCode}\" Win64=\"${win64}\">
            <Shortcut Id=\"ApplicationShortcut\" Name=\"${name}\" Target=\"[INSTALLDIR]${CPACK_VEMORA_LAUNCHER}\" WorkingDirectory=\"INSTALLDIR\"/>
            <RemoveFolder Id=\"RemoveStartMenuFolder\" On=\"uninstall\"/>
            <RegistryValue Root=\"HKLM\" Key=\"${productKeyXml}\" Name=\"StartMenuShortcut\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>

    <Feature Id=\"Application\" Level=\"1\">
${componentRefs}    </Feature>
  </Product>
</Wix>
")

# The build's time, for every time the package holds.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git -C "${CPACK_VEMORA_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR epoch STREQUAL "")
        message(FATAL_ERROR "MSI: no build time: set SOURCE_DATE_EPOCH, or package from a git checkout")
    endif()
endif()
foreach(file IN LISTS files)
    execute_process(COMMAND touch -h -d @${epoch} "${staged}/${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND date -u -d @${epoch} "+%Y-%m-%d %H:%M:%S" OUTPUT_VARIABLE fakeTime OUTPUT_STRIP_TRAILING_WHITESPACE)
# The clock stands still at that time (faketime -f without @).
set(clock env TZ=UTC ${CPACK_VEMORA_FAKETIME} -f "${fakeTime}")

file(REMOVE "${msi}")
execute_process(COMMAND ${clock} ${CPACK_VEMORA_WIXL} -a ${CPACK_VEMORA_MSI_ARCHITECTURE} -o "${msi}" ${name}.wxs
    WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "MSI: wixl failed on ${CPACK_TOPLEVEL_DIRECTORY}/${name}.wxs")
endif()
# The package code names this very package: derived from what it is made of (wixl writes
# a random one).
file(SHA256 "${CPACK_TOPLEVEL_DIRECTORY}/${name}.wxs" contents)
file(SHA256 "${CPACK_VEMORA_SETUP_HELPER}" helperHash)
string(APPEND contents " ${helperHash}")
foreach(file IN LISTS files)
    file(SHA256 "${staged}/${file}" fileHash)
    string(APPEND contents " ${fileHash}")
endforeach()
string(UUID packageCode NAMESPACE ${upgradeCode} NAME "${contents}" TYPE SHA1 UPPER)
execute_process(COMMAND ${clock} ${CPACK_VEMORA_MSIBUILD} "${msi}" -s "${name} ${version}" "${vendor}" "${template}" "{${packageCode}}"
    COMMAND_ERROR_IS_FATAL ANY)
# What wixl leaves out: the code page and the messages (above); INSTALLDIR passes from the user's side to the installing service only
# as a secure property, and each file's own version in the File table makes Windows Installer
# treat it as a versioned file rather than as data.
function(file_version output path)
    # The version in the file's VS_FIXEDFILEINFO, which starts with 0xFEEF04BD (stored
    # little-endian) at a byte boundary; empty when it has none.
    set(${output} "" PARENT_SCOPE)
    file(READ "${path}" hex HEX)
    set(start 0)  # where in the file the hex text left to search starts, in hex digits
    string(FIND "${hex}" "bd04effe" at)
    while(NOT at EQUAL -1)
        math(EXPR odd "(${start} + ${at}) % 2")
        if(NOT odd)
            break()
        endif()
        # Found across two bytes: search on after it.
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${hex}" ${at} -1 hex)
        math(EXPR start "${start} + ${at}")
        string(FIND "${hex}" "bd04effe" at)
    endwhile()
    if(at EQUAL -1)
        return()
    endif()
    math(EXPR at "${at} + 16")
    string(SUBSTRING "${hex}" ${at} 16 fields)  # dwFileVersionMS, dwFileVersionLS
    set(numbers "")
    foreach(offset IN ITEMS 4 0 12 8)  # the high word of each, then the low
        string(SUBSTRING "${fields}" ${offset} 4 word)
        string(SUBSTRING "${word}" 2 2 high)
        string(SUBSTRING "${word}" 0 2 low)
        math(EXPR number "0x${high}${low}")
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "." fileVersion)
    set(${output} "${fileVersion}" PARENT_SCOPE)
endfunction()
set(versionQueries "")
foreach(file IN LISTS files)
    file_version(fileVersion "${staged}/${file}")
    if(fileVersion)
        string(MD5 id "${file}")
        list(APPEND versionQueries -q "UPDATE `File` SET `Version` = '${fileVersion}' WHERE `File` = 'f${id}'")
    endif()
endforeach()
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/_ForceCodepage.idt" "\r\n\r\n${codepage}\t_ForceCodepage\r\n")
# The installation directory is administrators' alone, and readable by users, wherever it is
# (Windows Installer 5 gives it this owner and list when it creates the folder, or finds it
# there, before any file goes into it; what is installed in it inherits the list). wixl writes
# no such table; its columns are named as Windows Installer reads them.
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/MsiLockPermissionsEx.idt"
    "MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition\r\n"
    "s72\ts72\ts32\ts0\tS255\r\n"
    "MsiLockPermissionsEx\tMsiLockPermissionsEx\r\n"
    "InstallationDirectory\tINSTALLDIR\tCreateFolder\tO:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)\t\r\n")
# The setup helper (installer/setup_helper.cpp), run as a deferred custom action with the
# system's rights (no impersonation) right after InstallInitialize, before anything is
# created or installed: it makes INSTALLDIR and each of its parents that is not there
# administrators' alone, and fails the installation (nothing installed) where INSTALLDIR,
# the bin directory in it or a parent that others could move is open to others, or a link
# to elsewhere. Windows Installer would make those parents with their own parent's list
# (under C:\, any user could rename them away with the installation inside), and the
# MsiLockPermissionsEx table covers INSTALLDIR alone. Its command line ends in "." so that
# the backslash ending INSTALLDIR does not escape the closing quote. wixl writes no custom
# action of a program in the Binary table: the rows go in here.
file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/Binary")
file(COPY_FILE "${CPACK_VEMORA_SETUP_HELPER}" "${CPACK_TOPLEVEL_DIRECTORY}/Binary/SetupHelper.ibd")
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/Binary.idt" "Name\tData\r\ns72\tv0\r\nBinary\tName\r\nSetupHelper\tSetupHelper.ibd\r\n")
foreach(table IN ITEMS _ForceCodepage MsiLockPermissionsEx Binary)
    # (A table's streams are read from a directory of its name, where msibuild runs.)
    execute_process(COMMAND ${clock} ${CPACK_VEMORA_MSIBUILD} "${msi}" -i "${CPACK_TOPLEVEL_DIRECTORY}/${table}.idt"
        WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND ${clock} ${CPACK_VEMORA_MSIBUILD} "${msi}" ${messageQueries}
    -q "UPDATE `Property` SET `Value` = 'INSTALLDIR;REPLACEDPRODUCTS' WHERE `Property` = 'SecureCustomProperties'"
    # 3074: a program from the Binary table (2), deferred (1024), not impersonating (2048).
    -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SecureInstallDir', 3074, 'SetupHelper', '--secure-directory \"[INSTALLDIR].\"')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SecureInstallDir', 'NOT REMOVE~=\"ALL\"', 1550)"
    ${versionQueries}
    COMMAND_ERROR_IS_FATAL ANY)

if(CPACK_VEMORA_SIGN_FILE)
    execute_process(COMMAND "${CPACK_VEMORA_SIGN_FILE}" "${msi}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "MSI: signing ${msi} failed")
    endif()
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")
