# Precompiled headers: the heavy library headers (JSON, formatting, the toolkit and the web
# view, the test framework) are parsed once per target instead of once per source, in the plain
# and in the sanitizer build alike. They are chosen among the headers most sources of the target
# include anyway, and never a platform header outside the backend. scripts/tidy analyses every
# source without them, so a source that leans on a header it does not include still fails there.
option(TOLVANE_PCH "Precompile the heavy library headers of each target" ON)
if(NOT TOLVANE_PCH)
  return()
endif()

set(tolvane_pch_std <algorithm> <expected> <filesystem> <functional> <map> <memory> <optional>
                    <span> <string> <string_view> <utility> <vector>)

target_precompile_headers(casement PRIVATE ${tolvane_pch_std} <nlohmann/json.hpp> <fmt/format.h>)
# g++ 12, inlining the string move of file_text() differently with the headers precompiled, warns
# of a copy past the string's end that cannot happen (its -Warray-bounds false positive on
# std::string): this source compiles on its own headers.
set_source_files_properties(${PROJECT_SOURCE_DIR}/casement/src/updater/updater_signature.cpp
  TARGET_DIRECTORY casement PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_precompile_headers(casement_backend PRIVATE
  ${tolvane_pch_std} <nlohmann/json.hpp> <gtk/gtk.h> <webkit2/webkit2.h>)
target_precompile_headers(casement_codegen PRIVATE ${tolvane_pch_std} <nlohmann/json.hpp>)
target_precompile_headers(tolvane_core PRIVATE ${tolvane_pch_std} <nlohmann/json.hpp> <fmt/format.h>)

# The unit tests come in three sets of compile options: those that link the shell (tolvane_core
# and GoogleTest), those that also take the platform's headers, and the walker's and the
# watcher's, which link their own library alone. One precompiled header serves each set (g++
# takes it only with the very options it was made with).
function(tolvane_test_pch name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK;HEADERS")
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest ${arg_LINK})
  target_precompile_headers(${name} PRIVATE ${tolvane_pch_std} <gtest/gtest.h> ${arg_HEADERS})
endfunction()
set(tolvane_pch_shell <nlohmann/json.hpp> <fmt/format.h>)
tolvane_test_pch(tolvane_test_pch LINK tolvane_core tolvane_context HEADERS ${tolvane_pch_shell})
tolvane_test_pch(tolvane_test_platform_pch
  LINK tolvane_core tolvane_context casement_platform HEADERS ${tolvane_pch_shell})
tolvane_test_pch(tolvane_test_alone_pch)
get_property(tolvane_tests DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
foreach(test IN LISTS tolvane_tests)
  if(test MATCHES "_test$")
    get_target_property(libraries ${test} LINK_LIBRARIES)
    if(casement_platform IN_LIST libraries)
      target_precompile_headers(${test} REUSE_FROM tolvane_test_platform_pch)
    elseif(tolvane_core IN_LIST libraries)
      target_precompile_headers(${test} REUSE_FROM tolvane_test_pch)
    else()
      target_precompile_headers(${test} REUSE_FROM tolvane_test_alone_pch)
    endif()
  endif()
endforeach()
