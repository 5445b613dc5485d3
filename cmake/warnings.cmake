# Warnings as errors on our own targets only; third-party code is included as SYSTEM.
function(norvale_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                                                 _WIN32_WINNT=0x0A00 WINVER=0x0A00)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

if(NORVALE_SANITIZE)
  add_compile_options(-fsanitize=${NORVALE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NORVALE_SANITIZE})
  if(NORVALE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's fences are invisible to ThreadSanitizer; GCC says so for every use. The
    # synchronisation that matters to us goes through mutexes and strands, which it does see.
    add_compile_options(-Wno-tsan)
  endif()
endif()
