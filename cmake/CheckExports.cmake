# The export check: the library's defined dynamic symbols (nm -D --defined-only) must be exactly
# the names of the export list, and the export list exactly the functions include/ declares
# with ZRSYS_API.
#
#   cmake -DNM=nm -DLIBRARY=libzrostra.so -DEXPORTS=cmake/zrostra.exports -DINCLUDE_DIR=include
#         -P cmake/CheckExports.cmake
foreach(var NM LIBRARY EXPORTS INCLUDE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckExports: ${var} not given")
  endif()
endforeach()

file(STRINGS "${EXPORTS}" listed REGEX "^[A-Za-z_]")
list(SORT listed)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${NM} -D ${LIBRARY} failed (${nm_rc})")
endif()
string(REGEX MATCHALL "[^\n]+" nm_lines "${nm_out}")
set(exported_names)
foreach(line IN LISTS nm_lines)
  # "address type name"; the version script is anonymous, so no name carries a version.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND exported_names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported_names)

file(GLOB headers "${INCLUDE_DIR}/*.h")
set(declared)
foreach(header IN LISTS headers)
  # Declarations start a line with ZRSYS_API; the macro's own #define does not.
  file(READ "${header}" text)
  string(REGEX MATCHALL "\nZRSYS_API[^;(]*\\(" decls "\n${text}")
  foreach(decl IN LISTS decls)
    if(decl MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\($")
      list(APPEND declared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(SORT declared)

function(zr_report_difference title from to)
  set(extra ${${from}})
  if(${to})
    list(REMOVE_ITEM extra ${${to}})
  endif()
  if(extra)
    list(JOIN extra "\n  " lines)
    message(SEND_ERROR "${title}:\n  ${lines}")
    set(zr_exports_differ TRUE PARENT_SCOPE)
  endif()
endfunction()
zr_report_difference("exported by ${LIBRARY} but not in the export list" exported_names listed)
zr_report_difference("in the export list but not exported by ${LIBRARY}" listed exported_names)
zr_report_difference("declared with ZRSYS_API but not in the export list" declared listed)
zr_report_difference("in the export list but not declared with ZRSYS_API" listed declared)
list(LENGTH listed count)
if(NOT zr_exports_differ)
  message(STATUS "CheckExports: ${count} exports, as listed and declared")
endif()
