# Installs the build into a fresh prefix and checks that every file is in place and that the
# installed programs run.
file(REMOVE_RECURSE "${PREFIX}")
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
file(REMOVE_RECURSE "${PREFIX}")
