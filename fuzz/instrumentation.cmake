# Coverage and sanitizer instrumentation for the fuzz build. Everything compiled in this build
# (the library under test included) carries libFuzzer's coverage hooks and ASan with UBSan; only
# the fuzz targets themselves link libFuzzer's driver.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NORVALE_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
endif()
# clang 14 cannot emit the indirect-call type check of -fsanitize=function together with the
# coverage hooks in coroutine frames ("Cannot represent a difference across sections"), so that
# one check of the undefined-behaviour set stays off here.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                    -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)
