# Makes the local signature database: the hex dump of the test file's text, by sigtool,
# as one body signature of any file type at any offset (ClamAV's .ndb format).
#   cmake -DGENERATOR=<make_test_string> -DSIGTOOL=<sigtool> -DOUT=<file.ndb> -P make_test_db.cmake
execute_process(
  COMMAND ${GENERATOR}
  COMMAND ${SIGTOOL} --hex-dump
  OUTPUT_VARIABLE hex
  RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT hex MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "sigtool --hex-dump failed (${result}): ${hex}")
endif()
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT} "Eicar-Test-Signature:0:*:${hex}\n")
