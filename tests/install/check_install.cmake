# Installs the build into a fresh prefix and checks that every file is in place and that the
# installed programs run; then makes the Debian package (cpack -G DEB), checks its file list and
# declared libraries, runs lintian on it, and runs the lumora-fx it holds.
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/lumora bin/lumora-fx share/lumora/Search.AVI share/lumora/readme.txt
          share/applications/lumora.desktop share/icons/hicolor/32x32/apps/lumora.png
          share/man/man1/lumora-fx.1)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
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
foreach(f usr/bin/lumora usr/bin/lumora-fx usr/share/lumora/Search.AVI usr/share/lumora/readme.txt
          usr/share/applications/lumora.desktop usr/share/icons/hicolor/32x32/apps/lumora.png
          usr/share/man/man1/lumora-fx.1.gz usr/share/doc/lumora/copyright
          usr/share/doc/lumora/changelog.gz)
  string(FIND "${contents}" " ./${f}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks /${f}:\n${contents}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --field "${deb}" Depends OUTPUT_VARIABLE depends)
foreach(library libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libpng16-16 zlib1g liblcms2-2 libwebp7
                libc6 qt6-qpa-plugins)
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
file(REMOVE_RECURSE "${PREFIX}" "${out}")
