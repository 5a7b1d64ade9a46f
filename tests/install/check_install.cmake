# Installs the build into a fresh prefix and checks that every file is in place and that the
# installed programs run; then makes the Debian package (cpack -G DEB), checks its file list and
# declared libraries, runs lintian on it, and runs the lumora-fx it holds.
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(icons)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND icons share/icons/hicolor/${size}x${size}/apps/lumora.png)
endforeach()
set(metainfo share/metainfo/org.example.lumora.metainfo.xml)
foreach(f bin/lumora bin/lumora-fx lib/lumora/lumora-heif-decode share/lumora/Search.AVI share/lumora/readme.txt
          share/applications/lumora.desktop ${icons} ${metainfo} share/man/man1/lumora-fx.1)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
# Each icon is as large as its folder says.
foreach(size 16 24 32 48 64 128 256)
  file(READ "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/lumora.png" header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 16 dimensions)
  math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" hex "${hex}")
  string(LENGTH "${hex}" digits)
  while(digits LESS 8)
    string(PREPEND hex "0")
    string(LENGTH "${hex}" digits)
  endwhile()
  if(NOT dimensions STREQUAL "${hex}${hex}")
    message(FATAL_ERROR "the ${size}x${size} icon is not ${size} pixels square: ${dimensions}")
  endif()
endforeach()
# Software centres list the program from its metainfo, which names the menu entry.
find_program(APPSTREAMCLI appstreamcli REQUIRED)
execute_process(COMMAND "${APPSTREAMCLI}" validate --pedantic --no-net "${PREFIX}/${metainfo}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "(^|\n)[EWIP]: ")  # an error, warning, remark or pedantry
  message(FATAL_ERROR "appstreamcli validate: ${out}")
endif()
file(READ "${PREFIX}/${metainfo}" metainfo_text)
foreach(key "<launchable type=\"desktop-id\">lumora.desktop</launchable>" "<summary xml:lang=\"ja\">")
  string(FIND "${metainfo_text}" "${key}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the metainfo lacks ${key}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/lumora.desktop" desktop)
foreach(key "Name=Lumora" "Name[ja]=" "Comment[ja]=" "Categories=Graphics;"
            "TryExec=${PREFIX}/bin/lumora\n" "Exec=${PREFIX}/bin/lumora\n" "Icon=lumora")
  string(FIND "${desktop}" "${key}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "lumora.desktop lacks ${key}")
  endif()
endforeach()
# The program opens no file given to it, so the entry offers none.
string(FIND "${desktop}" "MimeType" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "lumora.desktop declares MIME types")
endif()
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/lumora.desktop"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
execute_process(COMMAND "${PREFIX}/bin/lumora-fx" --help RESULT_VARIABLE rc OUTPUT_VARIABLE usage)
if(NOT rc EQUAL 0 OR NOT usage MATCHES "usage: lumora-fx")
  message(FATAL_ERROR "the installed lumora-fx does not run: ${rc}")
endif()

# The Debian package.
set(out "${PREFIX}-deb")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND cpack -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${out}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB deb "${out}/*.deb")
if(NOT rc EQUAL 0 OR NOT deb)
  message(FATAL_ERROR "cpack -G DEB failed: ${log}")
endif()
execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb cannot read ${deb}")
endif()
list(TRANSFORM icons PREPEND usr/ OUTPUT_VARIABLE deb_icons)
foreach(f usr/bin/lumora usr/bin/lumora-fx usr/lib/lumora/lumora-heif-decode usr/share/lumora/Search.AVI usr/share/lumora/readme.txt
          usr/share/applications/lumora.desktop ${deb_icons} usr/${metainfo}
          usr/share/man/man1/lumora-fx.1.gz usr/share/doc/lumora/copyright
          usr/share/doc/lumora/changelog.gz)
  string(FIND "${contents}" " ./${f}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks /${f}:\n${contents}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --field "${deb}" Depends OUTPUT_VARIABLE depends)
foreach(library libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libpng16-16 zlib1g liblcms2-2 libwebp7
                libtiff6 libheif1 libc6 qt6-qpa-plugins qt6-wayland)
  string(FIND "${depends}" "${library}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package does not depend on ${library}: ${depends}")
  endif()
endforeach()
find_program(LINTIAN lintian REQUIRED)
execute_process(COMMAND "${LINTIAN}" --fail-on error "${deb}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian finds errors in the package:\n${log}")
endif()
# The package's own lumora-fx, unpacked, runs: it finds every library it needs.
execute_process(COMMAND dpkg-deb --extract "${deb}" "${out}/root" RESULT_VARIABLE rc)
execute_process(COMMAND "${out}/root/usr/bin/lumora-fx" --help RESULT_VARIABLE rc
                OUTPUT_VARIABLE usage)
if(NOT rc EQUAL 0 OR NOT usage MATCHES "usage: lumora-fx")
  message(FATAL_ERROR "the packaged lumora-fx does not run: ${rc}")
endif()
# And it finds libheif, which it opens only for an AVIF or HEIC, and the HEIF decoder program
# beside it: one written and read back.
execute_process(COMMAND "${out}/root/usr/bin/lumora-fx" "${out}/root/usr/share/icons/hicolor/16x16/apps/lumora.png"
                        "${out}/small.avif" RESULT_VARIABLE rc ERROR_VARIABLE log)
if(rc EQUAL 0)
  execute_process(COMMAND "${out}/root/usr/bin/lumora-fx" "${out}/small.avif" "${out}/small.png"
                  RESULT_VARIABLE rc ERROR_VARIABLE log)
endif()
if(NOT rc EQUAL 0 OR NOT EXISTS "${out}/small.png")
  message(FATAL_ERROR "the packaged lumora-fx cannot write and read AVIF: ${log}")
endif()
file(REMOVE_RECURSE "${PREFIX}" "${out}")
