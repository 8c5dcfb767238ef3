# Configures the project as a package that ships the player library, with no library found and
# no digest given: the configure step must fail, and say why.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G Ninja -DZX_BUILD_TESTS=OFF
          -DZX_BUNDLED_PLAYER_LIBRARY=ON -DZX_MPV_SHA256= -DZX_LIBMPV_FILE=/nonexistent/libmpv.so.2
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "a bundled build configured without a player library digest:\n${out}")
endif()
if(NOT err MATCHES "A bundled build needs the SHA-256 of the libmpv.so.2 it ships")
  message(FATAL_ERROR "the configure step failed for another reason:\n${err}")
endif()
